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
// Whether the line, running on to `end` along its direction, ends where the furthest lines
// of its column end and another line ends there too: a full line of a justified paragraph.
bool ends_at_measure(const mupdf::Document& doc, const TextLine& line, double end);
// The gaps before each of the line's followers when the line with them ends at its measure;
// none when it is ragged.
QList<double> measure_gaps(const mupdf::Document& doc, const TextLine& now, const QList<TextLine>& followers);
// How far each word run after a retyped stretch moves when the stretch grew by `change` and
// the line keeps its measure: the gaps before the runs share the change and the last run
// stays; a run that touches the one before moves with it. None when a gap would close up
// below a narrow word space.
std::optional<QList<double>> measure_shifts(const QList<double>& gaps, double change, double size);

}  // namespace vivuruzoriz::editing
