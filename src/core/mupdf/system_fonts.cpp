#include "core/mupdf/system_fonts.h"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <fontconfig/fontconfig.h>

#include <cstring>
#include <mutex>

namespace vivuruzoriz::mupdf {
namespace {

// A sample of the characters a font must have: Latin letters and the rest alike, since a font
// chosen for a line's few rare characters alone may lack its ordinary ones.
constexpr int MAX_WANTED = 512;

struct Wanted {
    int count = 0;
    int chars[MAX_WANTED];
    // The descriptor's kind of face, for a name no installed font answers to.
    bool serif = false;
    bool fixed = false;
};

// Set around loading one font on this thread, read by the loader MuPDF calls back.
thread_local const Wanted* t_wanted = nullptr;

void add_wanted(Wanted& w, unsigned int c)
{
    // Controls and blanks tell nothing about a font.
    if (c <= 0x20 || (c >= 0x7F && c <= 0xA0) || (c >= 0xD800 && c < 0xE000) || c == 0xFFFD || c > 0x10FFFF ||
        w.count >= MAX_WANTED)
        return;
    for (int i = 0; i < w.count; ++i)
        if (w.chars[i] == int(c))
            return;
    w.chars[w.count++] = int(c);
}

// The characters of a Type0 font that names glyphs by number (Identity-H or -V) but
// carries no font program: only its ToUnicode map says what they are. Nothing on errors.
void wanted_characters(fz_context* ctx, pdf_document* doc, pdf_obj* dict, Wanted& out)
{
    pdf_cmap* cmap = nullptr;
    fz_var(cmap);
    fz_try(ctx) {
        if (!pdf_name_eq(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Subtype)), PDF_NAME(Type0)))
            break;
        pdf_obj* encoding = pdf_dict_get(ctx, dict, PDF_NAME(Encoding));
        if (!pdf_is_name(ctx, encoding) || std::strncmp(pdf_to_name(ctx, encoding), "Identity-", 9) != 0)
            break;
        pdf_obj* cid_font = pdf_array_get(ctx, pdf_dict_get(ctx, dict, PDF_NAME(DescendantFonts)), 0);
        pdf_obj* descriptor = pdf_dict_get(ctx, cid_font, PDF_NAME(FontDescriptor));
        if (pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile)) || pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile2)) ||
            pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile3)))
            break;
        pdf_obj* to_unicode = pdf_dict_get(ctx, dict, PDF_NAME(ToUnicode));
        if (!pdf_is_stream(ctx, to_unicode))
            break;
        const int flags = pdf_dict_get_int(ctx, descriptor, PDF_NAME(Flags));
        out.fixed = (flags & 1) != 0;
        out.serif = (flags & 2) != 0;
        cmap = pdf_load_embedded_cmap(ctx, doc, to_unicode);
        for (int i = 0; i < cmap->rlen && out.count < MAX_WANTED; ++i)
            for (unsigned int k = 0; k <= unsigned(cmap->ranges[i].high - cmap->ranges[i].low) && k < MAX_WANTED; ++k)
                add_wanted(out, cmap->ranges[i].out + k);
        for (int i = 0; i < cmap->xlen && out.count < MAX_WANTED; ++i)
            for (unsigned int k = 0; k <= cmap->xranges[i].high - cmap->xranges[i].low && k < MAX_WANTED; ++k)
                add_wanted(out, cmap->xranges[i].out + k);
        for (int i = 0; i < cmap->mlen && out.count < MAX_WANTED; ++i) {
            const unsigned int at = cmap->mranges[i].out;
            if (int(at) < cmap->dlen && cmap->dict[at] > 0 && int(at) + 1 < cmap->dlen)
                add_wanted(out, unsigned(cmap->dict[at + 1]));
        }
    }
    fz_always(ctx) {
        if (cmap)
            pdf_drop_cmap(ctx, cmap);
    }
    fz_catch(ctx) {
        out.count = 0;
        fz_ignore_error(ctx);
    }
}

std::mutex& fontconfig_lock()
{
    static std::mutex lock;
    return lock;
}

// The installed file (and face index) that has the most of `wanted`, the family asked
// for preferred among equals; empty when none has any of them.
bool find_font_file(const char* family, bool bold, bool italic, const Wanted& wanted, char* path, size_t path_size,
                    int& index)
{
    const std::lock_guard hold(fontconfig_lock());
    FcConfig* config = FcConfigGetCurrent();
    if (!config)
        return false;
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* charset = FcCharSetCreate();
    for (int i = 0; i < wanted.count; ++i)
        FcCharSetAddChar(charset, FcChar32(wanted.chars[i]));
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    // Behind the name, the kind of face the file describes, as poppler substitutes it.
    const char* kind = wanted.fixed ? "monospace" : wanted.serif ? "serif" : "sans-serif";
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(kind));
    FcPatternAddCharSet(pattern, FC_CHARSET, charset);
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcFontSet* sorted = FcFontSort(config, pattern, FcFalse, nullptr, &result);
    bool found = false;
    int best = 0;
    for (int f = 0; sorted && f < sorted->nfont; ++f) {
        FcCharSet* has = nullptr;
        if (FcPatternGetCharSet(sorted->fonts[f], FC_CHARSET, 0, &has) != FcResultMatch)
            continue;
        int covered = 0;
        for (int i = 0; i < wanted.count; ++i)
            covered += FcCharSetHasChar(has, FcChar32(wanted.chars[i])) ? 1 : 0;
        FcChar8* file = nullptr;
        if (covered <= best || FcPatternGetString(sorted->fonts[f], FC_FILE, 0, &file) != FcResultMatch)
            continue;
        int face = 0;
        FcPatternGetInteger(sorted->fonts[f], FC_INDEX, 0, &face);
        std::snprintf(path, path_size, "%s", reinterpret_cast<const char*>(file));
        index = face;
        best = covered;
        found = true;
        if (covered == wanted.count)
            break;
    }
    if (sorted)
        FcFontSetDestroy(sorted);
    FcCharSetDestroy(charset);
    FcPatternDestroy(pattern);
    return found;
}

// MuPDF's hook: a font only for a font being loaded whose characters are known from its
// ToUnicode map alone (the installed font that has the most of them); otherwise MuPDF keeps
// its usual choice.
fz_font* load_system_font(fz_context* ctx, const char* name, int bold, int italic, int)
{
    const Wanted* wanted = t_wanted;
    if (!wanted || wanted->count == 0 || !name)
        return nullptr;
    char family[128];
    std::snprintf(family, sizeof family, "%s", name);
    // "ABCDEF+Arial,Bold": the subset tag and the style words are no part of the family.
    if (char* plus = std::strchr(family, '+'); plus && plus - family == 6)
        std::memmove(family, plus + 1, std::strlen(plus + 1) + 1);
    for (char* p = family; *p; ++p)
        if (*p == ',' || *p == '-') {
            *p = 0;
            break;
        }
    char path[4096];
    int index = 0;
    if (!find_font_file(family, bold != 0, italic != 0, *wanted, path, sizeof path, index))
        return nullptr;
    fz_font* font = nullptr;
    fz_var(font);
    fz_try(ctx) {
        font = fz_new_font_from_file(ctx, name, path, index, 0);
    }
    fz_catch(ctx) {
        font = nullptr;
        fz_ignore_error(ctx);
    }
    return font;
}

// Whether the font is a Type0 font whose CIDFont has no FontDescriptor. MuPDF refuses such a
// font and draws its codes a byte at a time in a Latin stand-in; poppler takes the font from
// its name and ordering (producers leave the descriptor out for the standard CJK fonts).
bool lacks_descriptor(fz_context* ctx, pdf_obj* dict)
{
    int lacking = 0;
    fz_var(lacking);
    fz_try(ctx) {
        if (!pdf_name_eq(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Subtype)), PDF_NAME(Type0)))
            break;
        pdf_obj* cid_font = pdf_array_get(ctx, pdf_dict_get(ctx, dict, PDF_NAME(DescendantFonts)), 0);
        lacking = pdf_is_dict(ctx, cid_font) && !pdf_dict_get(ctx, cid_font, PDF_NAME(FontDescriptor));
    }
    fz_catch(ctx) {
        lacking = 0;
        fz_ignore_error(ctx);
    }
    return lacking != 0;
}

// A private copy of the font whose CIDFont has a plain descriptor naming its font. The copy
// is linked into no object of the file, so the document is unchanged.
pdf_obj* described_copy(fz_context* ctx, pdf_document* doc, pdf_obj* dict)
{
    pdf_obj* type0 = nullptr;
    pdf_obj* cid_font = nullptr;
    pdf_obj* descendants = nullptr;
    pdf_obj* descriptor = nullptr;
    fz_var(type0);
    fz_var(cid_font);
    fz_var(descendants);
    fz_var(descriptor);
    fz_try(ctx) {
        pdf_obj* original = pdf_array_get(ctx, pdf_dict_get(ctx, dict, PDF_NAME(DescendantFonts)), 0);
        type0 = pdf_copy_dict(ctx, dict);
        cid_font = pdf_copy_dict(ctx, original);
        descriptor = pdf_new_dict(ctx, doc, 3);
        pdf_dict_put(ctx, descriptor, PDF_NAME(Type), PDF_NAME(FontDescriptor));
        pdf_obj* base = pdf_dict_get(ctx, original, PDF_NAME(BaseFont));
        if (pdf_is_name(ctx, base))
            pdf_dict_put(ctx, descriptor, PDF_NAME(FontName), base);
        pdf_dict_put_int(ctx, descriptor, PDF_NAME(Flags), 4);
        pdf_dict_put(ctx, cid_font, PDF_NAME(FontDescriptor), descriptor);
        descendants = pdf_new_array(ctx, doc, 1);
        pdf_array_push(ctx, descendants, cid_font);
        pdf_dict_put(ctx, type0, PDF_NAME(DescendantFonts), descendants);
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, descriptor);
        pdf_drop_obj(ctx, descendants);
        pdf_drop_obj(ctx, cid_font);
    }
    fz_catch(ctx) {
        pdf_drop_obj(ctx, type0);
        fz_rethrow(ctx);
    }
    return type0;
}

}  // namespace

void install_system_font_loader(fz_context* ctx)
{
    fz_install_load_system_font_funcs(ctx, load_system_font, nullptr, nullptr);
}

}  // namespace vivuruzoriz::mupdf

// The interpreter loads each font through here (a link-time wrap): the characters a
// number-only font needs are noted for the loader above while the font loads.
extern "C" pdf_font_desc* __real_pdf_load_font(fz_context* ctx, pdf_document* doc, pdf_obj* rdb, pdf_obj* dict);

namespace {

// A font whose CIDFont lacks its descriptor: loaded from a described copy once, then kept in
// MuPDF's store under the file's own font, where the next load finds it.
pdf_font_desc* load_undescribed(fz_context* ctx, pdf_document* doc, pdf_obj* rdb, pdf_obj* dict)
{
    pdf_font_desc* desc = nullptr;
    pdf_obj* copy = nullptr;
    fz_var(desc);
    fz_var(copy);
    fz_try(ctx) {
        desc = __real_pdf_load_font(ctx, doc, rdb, dict);  // found in the store after the first time
    }
    fz_catch(ctx) {
        fz_rethrow_if(ctx, FZ_ERROR_TRYLATER);
        fz_rethrow_if(ctx, FZ_ERROR_SYSTEM);
        fz_ignore_error(ctx);
        desc = nullptr;
    }
    if (desc)
        return desc;
    fz_try(ctx) {
        copy = vivuruzoriz::mupdf::described_copy(ctx, doc, dict);
        desc = __real_pdf_load_font(ctx, doc, rdb, copy);
        pdf_store_item(ctx, dict, desc, desc->size);
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, copy);
    }
    fz_catch(ctx) {
        pdf_drop_font(ctx, desc);
        fz_rethrow(ctx);
    }
    return desc;
}

}  // namespace

extern "C" pdf_font_desc* __wrap_pdf_load_font(fz_context* ctx, pdf_document* doc, pdf_obj* rdb, pdf_obj* dict)
{
    using namespace vivuruzoriz::mupdf;
    Wanted wanted;  // trivially destructible: MuPDF's errors may jump past this frame
    wanted_characters(ctx, doc, dict, wanted);
    const bool undescribed = lacks_descriptor(ctx, dict);
    const Wanted* before = t_wanted;
    t_wanted = wanted.count > 0 ? &wanted : nullptr;
    pdf_font_desc* desc = nullptr;
    fz_var(desc);
    fz_try(ctx) {
        desc = undescribed ? load_undescribed(ctx, doc, rdb, dict) : __real_pdf_load_font(ctx, doc, rdb, dict);
    }
    fz_always(ctx) {
        t_wanted = before;
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
    return desc;
}
