/*
 * Feeds a font program to HarfBuzz's subsetter with a prepared input of glyphs, characters, names
 * and tables to drop. The result then goes through sfnt::Font, which checks that it still parses
 * and refreshes the bounding box in its head table. Only a result that passes comes back.
 */
#include "core/fonts/glyph_subset.h"

#include "core/fonts/sfnt.h"

#include <hb-subset.h>
#include <hb.h>

namespace vivuruzoriz {

std::optional<QByteArray> keep_glyphs(const QByteArray& program, const QSet<int>& glyphs, const QSet<char32_t>& chars)
{
    // The blob borrows program's bytes without copying them, so it is destroyed before this call
    // returns.
    hb_blob_t* blob =
        hb_blob_create(program.constData(), unsigned(program.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, 0);
    hb_subset_input_t* input = hb_subset_input_create_or_fail();
    std::optional<QByteArray> out;
    // Bytes that HarfBuzz cannot read give a face with no glyphs, which ends in none.
    if (input && hb_face_get_glyph_count(face) > 0) {
        hb_set_t* gids = hb_subset_input_glyph_set(input);
        hb_set_add(gids, 0);
        for (const int g : glyphs)
            hb_set_add(gids, hb_codepoint_t(g));
        hb_set_t* unicodes = hb_subset_input_unicode_set(input);
        for (const char32_t c : chars)
            hb_set_add(unicodes, c);
        // RETAIN_GIDS leaves gaps instead of renumbering: glyph 40 stays 40 even when 1 to 39 go.
        // NOTDEF_OUTLINE keeps the shape of glyph 0, which would otherwise be emptied.
        hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NOTDEF_OUTLINE);
        // Layout tables are of no use to a PDF reader; the names that identify the font stay.
        hb_set_t* names = hb_subset_input_set(input, HB_SUBSET_SETS_NAME_ID);
        // The input starts with default name ids, so they are cleared first.
        hb_set_clear(names);
        for (const hb_codepoint_t id : {1u, 2u, 3u, 4u, 6u})
            hb_set_add(names, id);
        hb_set_t* drop = hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG);
        for (const char* tag : {"DSIG", "GSUB", "GPOS", "GDEF", "kern", "hdmx", "VDMX", "LTSH", "JSTF"})
            hb_set_add(drop, hb_tag_from_string(tag, 4));
        if (hb_face_t* result = hb_subset_or_fail(face, input)) {
            hb_blob_t* data = hb_face_reference_blob(result);
            unsigned len = 0;
            const char* bytes = hb_blob_get_data(data, &len);
            if (bytes && len) {
                // Copied, because the blob owning these bytes is destroyed below.
                QByteArray cut(bytes, qsizetype(len));
                try {
                    sfnt::Font parsed = sfnt::Font::parse(cut);
                    // Fonts without glyf outlines keep the bytes as HarfBuzz wrote them.
                    if (parsed.has_glyf()) {
                        parsed.recalc_bbox();
                        cut = parsed.save();
                    }
                    out = cut;
                } catch (const sfnt::ParseError&) {
                    out.reset();
                }
            }
            hb_blob_destroy(data);
            hb_face_destroy(result);
        }
    }
    if (input)
        hb_subset_input_destroy(input);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    return out;
}

}  // namespace vivuruzoriz
