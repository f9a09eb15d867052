/*
 * Collects font facts from a PDF in two styles. Single pages and single fonts are read through Obj
 * handles, whose failures arrive as MupdfError. Passes over many pages or objects instead make raw
 * MuPDF calls in one guarded block, which may only fill plain storage; the Qt lists are built from
 * that storage once the block has ended. Both ways of listing page fonts meet in font_record, and
 * the bulk one hands each page it can't describe to page_fonts. Text by font, text widths and
 * glyph name lookups stand apart from these, and nothing is kept between calls.
 */
#include "core/mupdf/fonts_pages.h"

#include "core/mupdf/guard.h"
#include "core/mupdf/object_places.h"
#include "core/mupdf/stext_unrotated.h"
#include "core/base/error_log.h"

#include <QHash>

#include <algorithm>
#include <cstring>
#include <vector>

namespace vivuruzoriz::mupdf {

namespace {

// PDF names are bytes with no stated encoding. A lone byte E9 is invalid UTF-8 and decodes to the
// replacement character, so the whole name is read again as Latin-1 and gives "é".
QString name_text(const QByteArray& raw)
{
    QString s = QString::fromUtf8(raw);
    if (s.contains(QChar::ReplacementCharacter))
        s = QString::fromLatin1(raw);
    return s;
}

// Tells the program's format from the descriptor key that holds it, not from the program's bytes.
// A key counts only when its value is a stream. Reading a damaged object may throw, which
// font_record catches.
QByteArray program_ext(const Obj& font)
{
    // A composite font has no descriptor of its own; its descendant carries it.
    Obj dict = font;
    if (font.get("Subtype").is_name("Type0"))
        dict = font.get("DescendantFonts").resolve().at(0).resolve();
    const Obj desc = dict.get("FontDescriptor").resolve();
    if (!desc.is_dict())
        return "n/a";
    if (desc.get("FontFile").is_stream())
        return "pfa";
    if (desc.get("FontFile2").is_stream())
        return "ttf";
    // FontFile3 covers several formats, told apart by the stream's own Subtype. Whatever isn't
    // OpenType is reported as bare CFF.
    const Obj ff3 = desc.get("FontFile3");
    if (ff3.is_stream()) {
        const Obj sub = ff3.resolve().get("Subtype");
        if (sub.is_name("OpenType"))
            return "otf";
        return "cff";
    }
    return "n/a";
}

// What a page font's record says of its dictionary; the resource name is the page's own.
PageFont font_record(int num, const Obj& font)
{
    PageFont f;
    f.num = num;
    f.type = font.get("Subtype").name();
    f.base_font = name_text(font.get("BaseFont").name());
    try {
        f.ext = program_ext(font);
    } catch (const MupdfError&) {
        // A descriptor that can't be read costs only the format: the font stays in the list with
        // its name and type.
        f.ext = "n/a";
    }
    return f;
}

// The fonts of the resources and of the forms they draw, forms followed 12 levels deep
// with a list of their own (each form once), in the order a recursive walk would meet them.
void collect_fonts(const Obj& top, QList<PageFont>& out, QSet<int>& seen_fonts, QSet<int>& seen_forms)
{
    // Used as a stack, so deep nesting of forms takes no call depth.
    QList<std::pair<Obj, int>> xobjects_left;  // an XObject entry and the level it is on
    const auto take = [&](const Obj& resources, int depth) {
        // The page's own resources are level 0, so forms on levels 1 to 12 are read and level 13
        // is turned away here.
        if (!resources.is_dict() || depth > 12)
            return;
        const Obj fonts = resources.get("Font").resolve();
        for (int i = 0, n = fonts.dict_len(); i < n; ++i) {
            const Obj ref = fonts.value_at(i);
            // A direct font has no number to be known by, so it gets 0 and is listed each time it
            // is met.
            const int num = ref.is_indirect() ? ref.num() : 0;
            if (num && seen_fonts.contains(num))
                continue;
            // Marked before the dictionary check, so a number that leads to something else isn't
            // resolved again.
            if (num)
                seen_fonts.insert(num);
            const Obj font = ref.resolve();
            if (!font.is_dict())
                continue;
            PageFont f = font_record(num, font);
            f.resource = name_text(fonts.key_at(i));
            out.append(f);
        }
        const Obj xobjects = resources.get("XObject").resolve();
        // Pushed backwards because takeLast takes from the end. With forms A and B on the page and
        // C inside A, the stack goes from B, A to B, C, so the order read is A, C, B, as in a
        // recursion.
        for (int i = xobjects.dict_len() - 1; i >= 0; --i)
            xobjects_left.append({xobjects.value_at(i), depth});
    };
    take(top, 0);
    while (!xobjects_left.isEmpty()) {
        const auto [ref, depth] = xobjects_left.takeLast();
        const int num = ref.num();
        if (num && seen_forms.contains(num))
            continue;
        // Marking before the form's resources are read ends the walk for a form that names itself,
        // directly or through another one. Images are marked as well, which saves resolving them
        // twice.
        seen_forms.insert(num);
        const Obj x = ref.resolve();
        if (x.get("Subtype").is_name("Form"))
            take(x.get("Resources").resolve(), depth + 1);
    }
}

}  // namespace

QList<PageFont> page_fonts(Document& doc, int page)
{
    QList<PageFont> out;
    QSet<int> seen_fonts, seen_forms;
    // A page may leave out Resources and take them from a parent node of the page tree.
    const Obj resources = doc.page_object(page).get_inheritable("Resources").resolve();
    collect_fonts(resources, out, seen_fonts, seen_forms);
    return out;
}

namespace {

// Grown inside a guarded block, so plain memory of the context's; let go of when done.
struct FoundFonts {
    // Three parallel arrays: entry i is nums[i], flags[i] and names[i]. Each name is a string of
    // its own, freed before the array that points to it.
    int* nums = nullptr;
    int* flags = nullptr;
    char** names = nullptr;
    // Entries filled in completely; cap is the room allocated.
    int count = 0;
    int cap = 0;
    FoundFonts() = default;
    FoundFonts(const FoundFonts&) = delete;
    FoundFonts& operator=(const FoundFonts&) = delete;
    ~FoundFonts()
    {
        let_go([names = names, nums = nums, flags = flags, count = count](fz_context* c) {
            for (int i = 0; i < count; ++i)
                fz_free(c, names[i]);
            fz_free(c, names);
            fz_free(c, nums);
            fz_free(c, flags);
        });
    }
};

// Any value that isn't null counts as a program here, stream or not, unlike in program_ext.
int has_program(fz_context* c, pdf_obj* desc)
{
    return !pdf_is_null(c, pdf_dict_get(c, desc, PDF_NAME(FontFile))) ||
           !pdf_is_null(c, pdf_dict_get(c, desc, PDF_NAME(FontFile2))) ||
           !pdf_is_null(c, pdf_dict_get(c, desc, PDF_NAME(FontFile3)));
}

// Any call here may jump out to the try in find_unembedded, so the struct has to be fit to free
// after every line.
void note_font(fz_context* c, FoundFonts* found, int num, pdf_obj* font, pdf_obj* desc)
{
    if (found->count == found->cap) {
        // Room grows 16, 32, 64 and so on. Each pointer is stored as soon as its array has moved,
        // and cap rises only after all three have grown; a failure between them leaves valid
        // pointers and a cap no array falls short of.
        const int cap = found->cap ? found->cap * 2 : 16;
        found->nums = static_cast<int*>(fz_realloc(c, found->nums, size_t(cap) * sizeof(int)));
        found->flags = static_cast<int*>(fz_realloc(c, found->flags, size_t(cap) * sizeof(int)));
        found->names = static_cast<char**>(fz_realloc(c, found->names, size_t(cap) * sizeof(char*)));
        found->cap = cap;
    }
    // Copied because the name belongs to the font object, while the list is read after the block
    // has ended.
    found->names[found->count] = fz_strdup(c, pdf_to_name(c, pdf_dict_get(c, font, PDF_NAME(BaseFont))));
    found->nums[found->count] = num;
    found->flags[found->count] = pdf_is_dict(c, desc) ? pdf_dict_get_int(c, desc, PDF_NAME(Flags)) : 0;
    // Raised last, so an entry that failed part way is never read and its slot is used again.
    ++found->count;
}

// Each object costs a few MuPDF calls and a long document has tens of thousands, so the
// whole pass is one guarded block; each object in it has a try of its own.
void find_unembedded(fz_context* c, pdf_document* p, FoundFonts* found)
{
    const int len = pdf_xref_len(c, p);
    // Object 0 heads the list of free entries and is never a font.
    for (int num = 1; num < len; ++num) {
        pdf_obj* ref = nullptr;
        // Keeps the value of ref dependable after a longjmp, so that fz_always drops the reference
        // really made.
        fz_var(ref);
        fz_try(c) {
            ref = pdf_new_indirect(c, p, num, 0);
            pdf_obj* font = pdf_resolve_indirect_chain(c, ref);
            pdf_obj* subtype = pdf_dict_get(c, font, PDF_NAME(Subtype));
            if (pdf_is_dict(c, font) && pdf_name_eq(c, pdf_dict_get(c, font, PDF_NAME(Type)), PDF_NAME(Font)) &&
                (pdf_name_eq(c, subtype, PDF_NAME(Type1)) || pdf_name_eq(c, subtype, PDF_NAME(TrueType)) ||
                 pdf_name_eq(c, subtype, PDF_NAME(MMType1)))) {
                pdf_obj* desc_ref = pdf_dict_get(c, font, PDF_NAME(FontDescriptor));
                pdf_obj* desc = pdf_resolve_indirect_chain(c, desc_ref);
                // Passed over only when the descriptor is an indirect object with a program. A
                // font with no descriptor at all is therefore noted, with flags 0.
                if (!(pdf_is_indirect(c, desc_ref) && has_program(c, desc)))
                    note_font(c, found, num, font, desc);
            }
        }
        fz_always(c) {
            pdf_drop_obj(c, ref);
        }
        // The error ends here, so one damaged object doesn't stop the pass.
        fz_catch(c) {
            fz_report_error(c);
        }
    }
}

}  // namespace

QList<UnembeddedFont> unembedded_simple_fonts(Document& doc)
{
    QList<UnembeddedFont> fonts;
    pdf_document* p = doc.pdf();
    if (!p)
        return fonts;
    // Lives outside the guarded block, so its destructor also runs when guarded throws.
    FoundFonts found;
    FoundFonts* into = &found;
    // Every object is read: a damaged one reads as missing rather than starting a repair.
    const RepairBlocked blocked(p);
    guarded([&](fz_context* c) { find_unembedded(c, p, into); });
    fonts.reserve(found.count);
    // QByteArray copies the characters, so the list doesn't depend on the strings freed with
    // found.
    for (int i = 0; i < found.count; ++i)
        fonts.append({found.nums[i], QByteArray(found.names[i]), found.flags[i]});
    return fonts;
}

QList<QList<PageFont>> fonts_of_pages(Document& doc, const QList<int>& pages)
{
    // Each page's indirect fonts in a few slots, their resource names copied (a later load
    // may repair the file and free the objects they were read from); a page with more fonts
    // or a longer name, with XObjects (forms may name fonts), with a direct font or that
    // fails is read by page_fonts instead.
    constexpr int SLOTS = 8;
    // Bytes for each name with its end mark, so up to 31 characters fit. Font k=3 of page i=2 has
    // slot 2 * 8 + 3 = 19, and its name starts at byte 19 * 32 = 608.
    constexpr size_t NAME = 32;
    const int n = int(pages.size());
    // A count of -1 sends the page to page_fonts. It is the starting value, so pages the block
    // never finishes go there too; 0 means a page truly without fonts.
    std::vector<int> counts(size_t(n), -1);
    std::vector<int> nums(size_t(n) * SLOTS, 0);
    std::vector<char> keys(size_t(n) * SLOTS * NAME, 0);
    pdf_document* pdf = doc.pdf();
    if (pdf) {
        const int* wanted = pages.constData();
        int* count_out = counts.data();
        int* num_out = nums.data();
        char* key_out = keys.data();
        guarded([&](fz_context* c) {
            for (int i = 0; i < n; ++i) {
                fz_try(c) {
                    pdf_obj* page = pdf_lookup_page_obj(c, pdf, wanted[i]);
                    pdf_obj* res = pdf_dict_get_inheritable(c, page, PDF_NAME(Resources));
                    pdf_obj* fonts = pdf_dict_get(c, res, PDF_NAME(Font));
                    const int len = pdf_dict_len(c, fonts);
                    int found = 0;
                    // This break leaves the fz_try, not the loop over pages, so the count stays -1
                    // and the next page follows.
                    if (!page || (res && !pdf_is_dict(c, res)) || len > SLOTS ||
                        pdf_dict_len(c, pdf_dict_get(c, res, PDF_NAME(XObject))) > 0)
                        break;
                    for (int k = 0; k < len; ++k) {
                        pdf_obj* val = pdf_dict_get_val(c, fonts, k);
                        if (!pdf_is_indirect(c, val)) {
                            found = -1;
                            break;
                        }
                        num_out[i * SLOTS + k] = pdf_to_num(c, val);
                        // fz_strlcpy returns the full length of the source, so 32 or more means
                        // the name was cut short.
                        if (fz_strlcpy(key_out + (size_t(i) * SLOTS + k) * NAME,
                                       pdf_to_name(c, pdf_dict_get_key(c, fonts, k)), NAME) >= NAME) {
                            found = -1;
                            break;
                        }
                        ++found;
                    }
                    // The breaks in the loop above end only that loop and arrive here with found
                    // at -1, which discards the slots already filled.
                    count_out[i] = found;
                }
                fz_catch(c) {
                    fz_ignore_error(c);
                    count_out[i] = -1;
                }
            }
        });
    }
    QList<QList<PageFont>> out;
    out.reserve(n);
    // Records by object number, without a resource name, since that differs from page to page.
    QHash<int, PageFont> known;
    for (int i = 0; i < n; ++i) {
        if (counts[size_t(i)] < 0) {
            out.append(page_fonts(doc, pages[i]));
            continue;
        }
        QList<PageFont> fonts;
        const int* page_nums = nums.data() + size_t(i) * SLOTS;
        for (int k = 0; k < counts[size_t(i)]; ++k) {
            const int num = page_nums[k];
            // One font under two names on a page is listed once, under the first, as page_fonts
            // does through its set of seen numbers.
            if (std::find(page_nums, page_nums + k, num) != page_nums + k)
                continue;
            auto at = known.find(num);
            if (at == known.end()) {
                const Obj font = doc.object(num).resolve();
                // An empty record, with num 0, remembers that this object is no dictionary, so
                // later pages needn't resolve it again.
                at = known.insert(num, font.is_dict() ? font_record(num, font) : PageFont{});
            }
            if (at->num == 0)
                continue;  // not a dictionary: page_fonts leaves it out too
            // A copy, so this page's resource name doesn't get into the shared record.
            PageFont f = *at;
            f.resource = name_text(QByteArray(keys.data() + (size_t(i) * SLOTS + k) * NAME));
            fonts.append(f);
        }
        out.append(fonts);
    }
    return out;
}

QByteArray font_program(Document& doc, int font_num)
{
    try {
        Obj font = doc.object(font_num).resolve();
        if (font.get("Subtype").is_name("Type0"))
            font = font.get("DescendantFonts").resolve().at(0).resolve();
        const Obj desc = font.get("FontDescriptor").resolve();
        for (const char* key : {"FontFile2", "FontFile3", "FontFile"}) {
            const Obj file = desc.get(key);
            if (file.is_stream())
                return file.read_stream();
        }
    } catch (const MupdfError&) {
        log_recovered(QStringLiteral("Reading an embedded font file"), std::current_exception(),
                      QStringLiteral("The font is treated as not embedded."));
    }
    return {};
}

QMap<QString, QSet<char32_t>> page_text_by_font(Document& doc, int page_index)
{
    fz_stext_options opts;
    std::memset(&opts, 0, sizeof(opts));
    // Ligatures stay single characters, no spaces are added where glyphs merely stand apart, and
    // ActualText replacements are ignored, so the sets hold what the fonts' own codes map to.
    opts.flags = FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_PRESERVE_WHITESPACE | FZ_STEXT_INHIBIT_SPACES |
                 FZ_STEXT_IGNORE_ACTUALTEXT;
    // Where the characters stand does not matter here, only the page's own content.
    const detail::StextPage text = detail::unrotated_stext_page(doc, page_index, opts, /*contents_only=*/true);
    // Walking the finished text page calls nothing that can fail.
    QMap<QString, QSet<char32_t>> out;
    fz_context* c = ctx();
    for (fz_stext_block* b = text->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT)
            continue;
        for (fz_stext_line* l = b->u.t.first_line; l; l = l->next)
            for (fz_stext_char* ch = l->first_char; ch; ch = ch->next) {
                if (ch->c <= 0 || !ch->font)
                    continue;
                QString name = QString::fromUtf8(fz_font_name(c, ch->font));
                // "ABCDEF+Arial" becomes "Arial". Without a plus lastIndexOf gives -1 and the name
                // stays whole. Subsets of the same font thus share one entry.
                name = name.mid(name.lastIndexOf('+') + 1);
                out[name].insert(char32_t(ch->c));
            }
    }
    return out;
}

double base14_text_width(const QByteArray& short_name, const QString& text, double size)
{
    static const char* const names[][2] = {
        {"helv", "Helvetica"},        {"hebo", "Helvetica-Bold"},
        {"heit", "Helvetica-Oblique"}, {"hebi", "Helvetica-BoldOblique"},
        {"tiro", "Times-Roman"},      {"tibo", "Times-Bold"},
        {"tiit", "Times-Italic"},     {"tibi", "Times-BoldItalic"},
        {"cour", "Courier"},          {"cobo", "Courier-Bold"},
        {"coit", "Courier-Oblique"},  {"cobi", "Courier-BoldOblique"},
        {"symb", "Symbol"},           {"zadb", "ZapfDingbats"}};
    // Stays in force when the short name isn't in the table.
    const char* full = "Helvetica";
    for (const auto& n : names)
        if (short_name == n[0])
            full = n[1];
    // Whole code points, so a character outside the basic plane is measured once and not as two
    // surrogates. The list is made before the guarded block, which then sees only a raw pointer
    // and a count.
    const QList<uint> codes = text.toUcs4();
    const uint* cp = codes.constData();
    const int n = int(codes.size());
    fz_font* font = nullptr;
    float total = 0;
    guarded(
        [&](fz_context* c) {
            font = fz_new_base14_font(c, full);
            for (int i = 0; i < n; ++i) {
                const int gid = fz_encode_character(c, font, int(cp[i]));
                // Advances are fractions of the font size, added without kerning: 0.5 and 0.25
                // make 0.75, which at size 12 is 9 points.
                total += fz_advance_glyph(c, font, gid, 0);
            }
        },
        [&](fz_context* c) { fz_drop_font(c, font); });
    return double(total) * size;
}

char32_t unicode_from_glyph_name(const QByteArray& glyph_name)
{
    const int u = fz_unicode_from_glyph_name_strict(glyph_name.constData());
    return u > 0 ? char32_t(u) : 0;
}

const char* standard_encoding_glyph(int code)
{
    // The table has one entry for each of the 256 byte values, so the range test has to come
    // before the lookup.
    return code >= 0 && code < 256 ? fz_glyph_name_from_adobe_standard[code] : nullptr;
}

const char* mac_roman_glyph(int code)
{
    return code >= 0 && code < 256 ? fz_glyph_name_from_mac_roman[code] : nullptr;
}

char32_t windows_1252_unicode(int code)
{
    if (code < 0 || code > 255)
        return 0;
    // Codes the page leaves undefined.
    if (code == 0x81 || code == 0x8D || code == 0x8F || code == 0x90 || code == 0x9D)
        return 0;
    return char32_t(fz_unicode_from_windows_1252[code]);
}

}  // namespace vivuruzoriz::mupdf
