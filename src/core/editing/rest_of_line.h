#pragma once
// The rest of a page line after a retyped stretch: the pieces in other fonts that carry the
// line on, and where the retyped stretch ends, so that the rest moves with it.
#include "core/document/session.h"
#include "core/editing/remove_lines.h"
#include "core/editing/text_lines.h"

#include <QList>

#include <optional>
#include <set>
#include <tuple>

namespace vivuruzoriz::editing {

using GlyphKey = std::tuple<char32_t, qint64, qint64>;

// The lines after `now` on its baseline that carry it on: pieces in other fonts (a bold or an
// italic word), each a word space or so after the one before, with no table rule between and
// no text in the look of the piece before it (which the lines kept apart: another column).
QList<TextLine> line_followers(const PdfSession& session, const TextLine& now);
// The visible letters on the line's baseline from its start on.
QList<Glyph> baseline_glyphs(const mupdf::Document& doc, const TextLine& line);
// Where the line, retyped, now ends: the furthest letter on its baseline that is none of
// `others` (the letters beside it before).
std::optional<double> retyped_end(const mupdf::Document& doc, const TextLine& old, const std::set<GlyphKey>& others);

}  // namespace vivuruzoriz::editing
