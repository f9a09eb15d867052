#pragma once
// Letters lifted off a page exactly as they are drawn (the page's own font objects and codes,
// Type 3 glyphs and accents included) and put down again shifted, so that a move changes
// nothing but the position and adds no font to the file.
#include "core/editing/remove_lines.h"
#include "core/mupdf/page_paths.h"

#include <QList>
#include <QPointF>

#include <array>

#include <optional>

namespace vivuruzoriz::editing {

struct CarriedLetters {
    int page = 0;
    mupdf::LiftedLetters lifted;
};

// The glyphs as drawn on the page, and the spaces drawn at blanks (origins) with them; none
// when the page's content does not give back exactly those glyphs (each at its own origin).
std::optional<CarriedLetters> carry_glyphs(mupdf::Document& doc, int page, const QList<Glyph>& glyphs,
                                           const QList<QPointF>& blanks = {});
// Draws carried letters on page target, moved by (dx, dy) unrotated page points from where
// they stood; on another page they keep their unrotated coordinates plus the offset.
void put_carried(mupdf::Document& doc, const CarriedLetters& letters, int target, double dx, double dy);
// Draws carried letters on their own page at `scale` times their size about `origin`
// (unrotated), in `color` when one is given: the line's own fonts, codes and spacing stay.
void put_restyled(mupdf::Document& doc, const CarriedLetters& letters, const QPointF& origin, double scale,
                  const std::optional<std::array<double, 3>>& color);

}  // namespace vivuruzoriz::editing
