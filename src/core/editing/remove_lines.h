#pragma once
// Removing chosen page text lines exactly: MuPDF's text redaction takes every letter in an
// area, so the letters around the lines are noted first and those that vanished without
// belonging to the lines are drawn back where they were, in their own fonts.
#include "core/document/session.h"
#include "core/editing/text_fonts.h"
#include "core/editing/text_lines.h"

#include <QList>
#include <QPointF>
#include <QSet>
#include <QString>

#include <array>
#include <optional>
#include <tuple>
#include <utility>

namespace vivuruzoriz::editing {

// One glyph of page text: a letter, or a ligature standing for c and the letters in tail.
struct Glyph {
    char32_t c = 0;
    QString tail;
    QPointF at;  // baseline origin, unrotated
    double size = 0;
    std::array<double, 3> color{0, 0, 0};
    QString font;
    int flags = 0;
    QPointF direction{1, 0};
    bool invisible = false;
    QRectF box;  // the letter's box, unrotated
    double advance = 0;  // from `at` to the letter's end along its baseline

    bool operator==(const Glyph&) const = default;
    // The same letter before and after a redaction: character and origin to 0.1 pt.
    std::tuple<char32_t, qint64, qint64> key() const;
};

// Where the glyph ends along direction d. A letter of a slanted line has a box that reaches
// past its end (its top corner leans forward): its origin and advance tell instead.
double glyph_end(const Glyph& g, const QPointF& d);

// Font choices by position in a letter list.
using GlyphFonts = QList<FontChoice>;

// The non-blank glyphs of the page's own text in MuPDF's order; with a clip only those
// whose box centre lies inside.
QList<Glyph> page_glyphs(const mupdf::Document& doc, int page, const std::optional<QRectF>& clip = std::nullopt);
// The visible letters of one line, along its direction.
QList<Glyph> line_glyphs(const mupdf::Document& doc, int page, const TextLine& line);
// The line's letters and their fonts; none when the letters do not read back as its text.
// spaced, when given, gets the letters the text has a space after.
std::optional<std::pair<QList<Glyph>, GlyphFonts>> moving_glyphs(mupdf::Document& doc, const TextLine& line,
                                                                 QSet<int>* spaced = nullptr);
// The font of each letter: the copy of its font that draws it best, else a standard font
// (below U+0100) or Noto Sans. Throws FontError when Noto Sans is needed and unreadable.
GlyphFonts glyph_fonts(mupdf::Document& doc, int page, const QList<Glyph>& letters);
// Draws letters back, moved by (dx, dy); indices picks letters and their order. A space is
// written after each letter of spaced.
void put_glyphs(mupdf::Document& doc, int page, const QList<Glyph>& letters, const GlyphFonts& fonts, double dx = 0,
                double dy = 0, const std::optional<QList<int>>& indices = std::nullopt, const QSet<int>& spaced = {});
// Removes the lines (at least one) from page `index`. The user's redaction marks on the page
// stay unapplied; letters of other text that the removal took are drawn back. Throws PdfError,
// changing nothing, when the removal would take a letter of other text whose character the
// document does not tell (U+FFFD), since it could not be drawn back as itself.
void remove_lines(PdfSession& session, int index, const QList<TextLine>& lines);

}  // namespace vivuruzoriz::editing
