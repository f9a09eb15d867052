#pragma once
// The artwork styles of text stamps: a shaded tile, an arrow flag, and check and cross marks.
#include "core/markup/stamps.h"

#include <QByteArray>
#include <QStringList>

namespace vivuruzoriz::stamp_art {

// Points.
inline constexpr double BIG_SIZE = 24;    // the large tile line
inline constexpr double SMALL_SIZE = 9;   // the other tile lines
inline constexpr double FLAG_SIZE = 15;   // flag text
inline constexpr double PAD_X = 9;
inline constexpr double PAD_Y = 4;
inline constexpr int STRIPS = 80;  // strips of a gradient fill

// Border, text, fill left and fill right of the stamp.
Palette palette_of(const StampSpec& spec);

// The upright source PDF of a tile, flag, check or cross stamp (any other style draws the
// tile); lines have their tokens filled in. Throws PdfError for a tile without lines.
QByteArray render(const StampSpec& spec, const QStringList& lines);

}  // namespace vivuruzoriz::stamp_art
