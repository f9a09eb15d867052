/*
 * Finds out what a font can show: whether a glyph leaves ink, whether the font can be written, and
 * how characters, codes and glyphs match. The first three functions ask a TextFont directly. The
 * last two take a font dictionary from the PDF and read MuPDF's font description inside the
 * load_font_desc callback, filling results declared outside it. Both accept a ToUnicode entry only
 * if it gives exactly one character, so a ligature code that stands for several is not matched
 * that way.
 */
#include "core/mupdf/font_codes.h"

#include "core/mupdf/font_desc.h"
#include "core/mupdf/guard.h"

#include <QHash>

namespace vivuruzoriz::mupdf {

bool glyph_inks(const TextFont& font, int glyph)
{
    fz_font* f = font.raw();
    fz_pixmap* pix = nullptr;
    fz_device* dev = nullptr;
    fz_text* text = nullptr;
    int dark = 0;
    guarded(
        [&](fz_context* c) {
            // A 40 x 40 pt page at 36 dpi; the letter at (6, 30) pt, 24 pt high.
            pix = fz_new_pixmap(c, fz_device_gray(c), 20, 20, nullptr, 0);
            fz_clear_pixmap_with_value(c, pix, 255);
            dev = fz_new_draw_device(c, fz_identity, pix);
            text = fz_new_text(c);
            // At 36 dpi a point is half a pixel, so 24 pt becomes 12 and (6, 30) becomes (3, 15).
            // The minus sign flips the glyph, whose y axis points up while the pixmap's points
            // down.
            fz_show_glyph(c, text, f, fz_make_matrix(12, 0, 0, -12, 3, 15), glyph, 0, 0, 0, FZ_BIDI_LTR,
                          FZ_LANG_UNSET);
            const float black = 0;
            fz_fill_text(c, dev, text, fz_identity, fz_device_gray(c), &black, 1, fz_default_color_params);
            fz_close_device(c, dev);
            const unsigned char* s = fz_pixmap_samples(c, pix);
            const int n = fz_pixmap_stride(c, pix) * fz_pixmap_height(c, pix);
            // Black on white leaves about 255 minus the coverage: a half-covered pixel is near 127
            // and counts as ink, a fifth-covered one is near 204 and doesn't. The loop stops at
            // the first dark sample.
            for (int i = 0; i < n && !dark; ++i)
                dark = s[i] < 160;
        },
        [&](fz_context* c) {
            fz_drop_text(c, text);
            fz_drop_device(c, dev);
            fz_drop_pixmap(c, pix);
        });
    return dark != 0;
}

bool can_write_font(const TextFont& font)
{
    int ok = 0;
    fz_font* f = font.raw();
    guarded([&](fz_context* c) { ok = pdf_font_writing_supported(c, f); });
    return ok != 0;
}

std::vector<int> unicode_glyphs(const TextFont& font, char32_t limit)
{
    // The index is the code point, from 0 up to but not including limit; 0 means the font has no
    // glyph for it.
    std::vector<int> out(limit, 0);
    int* g = out.data();
    const int n = int(limit);
    fz_font* f = font.raw();
    guarded([&](fz_context* c) {
        for (int u = 0; u < n; ++u)
            g[u] = fz_encode_character(c, f, u);
    });
    return out;
}

std::vector<SimpleFontCode> simple_font_codes(Document& doc, const Obj& resources, const Obj& font)
{
    const Obj dict = font.resolve();
    const QByteArray subtype = dict.get("Subtype").name();
    // Other kinds, such as Type0 and Type3, give an empty list, not 256 blank entries.
    if (subtype != "Type1" && subtype != "TrueType" && subtype != "MMType1")
        return {};
    std::vector<SimpleFontCode> codes(256);
    SimpleFontCode* out = codes.data();
    load_font_desc(doc, resources, font, [&](fz_context* c, pdf_font_desc* desc) {
        for (int code = 0; code < 256; ++code) {
            int u = 0;
            if (desc->to_unicode) {
                int many[8];
                if (pdf_lookup_cmap_full(desc->to_unicode, unsigned(code), many) == 1)
                    u = many[0];
            }
            // The second source is used only when ToUnicode gave no single character. The table
            // can be shorter than 256, hence the length check.
            if (u <= 0 && desc->cid_to_ucs && size_t(code) < desc->cid_to_ucs_len) {
                u = desc->cid_to_ucs[code];
            }
            // U+FFFD means the character is unknown, so it is reported as 0 like a missing one.
            if (u == FZ_REPLACEMENT_CHARACTER)
                u = 0;
            out[code].unicode = char32_t(u > 0 ? u : 0);
            // This records only whether the code reaches a glyph other than 0, not which one.
            // Without a table entry the font itself is asked, which needs a loaded face.
            out[code].glyph = desc->cid_to_gid && size_t(code) < desc->cid_to_gid_len
                                  ? desc->cid_to_gid[code] != 0
                                  : desc->font && desc->font->ft_face && pdf_font_cid_to_gid(c, desc, code) != 0;
            out[code].width = pdf_lookup_hmtx(c, desc, code).w;
        }
    });
    return codes;
}

std::optional<CompositeText> identity_font_text(Document& doc, const Obj& resources, const Obj& font,
                                                const QString& text)
{
    const Obj dict = font.resolve();
    // With Identity-H a code is the CID itself in two bytes, so a CID found below can be written
    // directly as a code.
    if (dict.get("Subtype").name() != "Type0" || !dict.get("Encoding").is_name("Identity-H"))
        return std::nullopt;
    const QList<uint> wanted = text.toUcs4();
    if (wanted.isEmpty())
        return std::nullopt;
    // Holds each distinct character once, with -1 until a CID is found: "abba" makes two entries,
    // so missing starts at 2.
    QHash<char32_t, int> code_of;
    for (const uint u : wanted)
        code_of.insert(char32_t(u), -1);
    CompositeText out;
    bool complete = false;
    load_font_desc(
        doc, resources, font,
        [&](fz_context* c, pdf_font_desc* desc) {
            if (!desc->to_unicode || !desc->font)
                return;
            qsizetype missing = code_of.size();
            // CID 0 is the missing-glyph slot and is passed over. The lowest usable CID wins, and
            // the search ends once every character has one.
            for (int cid = 1; cid < 65536 && missing > 0; ++cid) {
                int many[8];
                if (pdf_lookup_cmap_full(desc->to_unicode, unsigned(cid), many) != 1 || many[0] <= 0)
                    continue;
                const auto it = code_of.find(char32_t(many[0]));
                if (it == code_of.end() || it.value() >= 0)
                    continue;
                const int gid = pdf_font_cid_to_gid(c, desc, cid);
                if (gid <= 0)
                    continue;
                // A visible character must have an outline; if this glyph is empty, a later CID
                // may still serve. Spaces are allowed to be empty.
                if (!QChar::isSpace(many[0]) && fz_is_empty_rect(fz_bound_glyph(c, desc->font, gid, fz_identity)))
                    continue;
                it.value() = cid;
                --missing;
            }
            // One character without a CID fails the whole text, so the caller never gets part of
            // it.
            if (missing > 0)
                return;
            // Walks the text, not the map, to keep order and repeats. The high byte goes first:
            // CID 0x0123 becomes 01 23.
            for (const uint u : wanted) {
                const int cid = code_of.value(char32_t(u));
                out.codes += char((cid >> 8) & 0xff);
                out.codes += char(cid & 0xff);
                out.width += pdf_lookup_hmtx(c, desc, cid).w;
            }
            complete = true;
        });
    if (!complete)
        return std::nullopt;
    return out;
}

}  // namespace vivuruzoriz::mupdf
