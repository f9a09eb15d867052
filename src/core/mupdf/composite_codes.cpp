/*
 * Finds codes for a text by reading the font's ToUnicode map backwards: it scans the CIDs upward
 * and notes the first usable one for each wanted character. Under Identity-H the code is the CID
 * itself, so the CID is written out directly. A partial match leaves complete false and gives
 * none.
 */
#include "core/mupdf/composite_codes.h"

#include "core/mupdf/font_desc.h"
#include "core/mupdf/guard.h"

#include <QHash>

namespace vivuruzoriz::mupdf {

std::optional<CompositeText> identity_font_text(Document& doc, const Obj& resources, const Obj& font,
                                                const QString& text)
{
    const Obj dict = font.resolve();
    if (dict.get("Subtype").name() != "Type0" || !dict.get("Encoding").is_name("Identity-H"))
        return std::nullopt;
    const QList<uint> wanted = text.toUcs4();
    if (wanted.isEmpty())
        return std::nullopt;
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
            // Counts distinct characters: "noon" needs two, and the scan stops as soon as both are
            // found.
            qsizetype missing = code_of.size();
            for (int cid = 1; cid < 65536 && missing > 0; ++cid) {
                int many[8];
                // A code that maps to several characters, such as a ligature's "fi", can't stand
                // for one wanted character and is passed over.
                if (pdf_lookup_cmap_full(desc->to_unicode, unsigned(cid), many) != 1 || many[0] <= 0)
                    continue;
                const auto it = code_of.find(char32_t(many[0]));
                if (it == code_of.end() || it.value() >= 0)
                    continue;
                const int gid = pdf_font_cid_to_gid(c, desc, cid);
                if (gid <= 0)
                    continue;
                // Spaces are exempt, since their outline is rightly empty.
                if (!QChar::isSpace(many[0]) && fz_is_empty_rect(fz_bound_glyph(c, desc->font, gid, fz_identity)))
                    continue;
                it.value() = cid;
                --missing;
            }
            if (missing > 0)
                return;
            for (const uint u : wanted) {
                const int cid = code_of.value(char32_t(u));
                // High byte first: CID 0x0123 becomes the bytes 01 23.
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
