/*
 * Shapes a run of characters with HarfBuzz and returns its glyphs from left to right, with
 * advances and offsets as fractions of the em. Each cluster's characters go to its first glyph in
 * that order, so the texts together hold every character once.
 */
#include "core/editing/shaped_text.h"

#include "core/base/errors.h"

#include <hb.h>

#include <memory>
#include <vector>

namespace vivuruzoriz::editing {

QList<ShapedGlyph> shape(const QByteArray& program, const QList<char32_t>& text, bool right_to_left)
{
    // The blob borrows the bytes without copying, so program must outlive it.
    std::unique_ptr<hb_blob_t, decltype(&hb_blob_destroy)> blob(
        hb_blob_create(program.constData(), unsigned(program.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr),
        hb_blob_destroy);
    std::unique_ptr<hb_face_t, decltype(&hb_face_destroy)> face(hb_face_create(blob.get(), 0), hb_face_destroy);
    const unsigned upem = hb_face_get_upem(face.get());
    // HarfBuzz gives an empty face, not null, for data it cannot parse, so the glyph count shows
    // the failure.
    if (hb_face_get_glyph_count(face.get()) == 0 || upem == 0)
        throw PdfError(QStringLiteral("The font can't be read."));
    std::unique_ptr<hb_font_t, decltype(&hb_font_destroy)> font(hb_font_create(face.get()), hb_font_destroy);
    std::unique_ptr<hb_buffer_t, decltype(&hb_buffer_destroy)> buffer(hb_buffer_create(), hb_buffer_destroy);
    std::vector<uint32_t> codes(text.cbegin(), text.cend());
    hb_buffer_add_utf32(buffer.get(), codes.data(), int(codes.size()), 0, int(codes.size()));
    hb_buffer_set_direction(buffer.get(), right_to_left ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    // Marks keep clusters of their own instead of joining their base letter's, so text is split as
    // finely as shaping allows.
    hb_buffer_set_cluster_level(buffer.get(), HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
    // Fills in only script and language, as the direction is already set.
    hb_buffer_guess_segment_properties(buffer.get());
    hb_shape(font.get(), buffer.get(), nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer.get(), &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer.get(), nullptr);
    // Glyphs come left to right; a right-to-left stretch has its clusters descending.
    std::vector<unsigned> cluster_end(count, unsigned(codes.size()));
    for (unsigned i = 0; i < count; ++i) {
        unsigned end = unsigned(codes.size());
        // The next higher cluster ends this one: with clusters 0, 1, 4 the middle glyph, an ffi
        // ligature, covers characters 1 to 3.
        for (unsigned j = 0; j < count; ++j)
            if (info[j].cluster > info[i].cluster && info[j].cluster < end)
                end = info[j].cluster;
        cluster_end[i] = end;
    }
    QList<ShapedGlyph> out;
    QList<unsigned> told;
    for (unsigned i = 0; i < count; ++i) {
        ShapedGlyph g;
        g.glyph = int(info[i].codepoint);
        g.advance = double(pos[i].x_advance) / upem;
        g.dx = double(pos[i].x_offset) / upem;
        g.dy = double(pos[i].y_offset) / upem;
        // Further glyphs of a cluster keep an empty text.
        if (!told.contains(info[i].cluster)) {
            told.append(info[i].cluster);
            for (unsigned k = info[i].cluster; k < cluster_end[i]; ++k)
                g.text += QString::fromUcs4(reinterpret_cast<const char32_t*>(&codes[k]), 1);
        }
        out.append(g);
    }
    return out;
}

}  // namespace vivuruzoriz::editing
