#pragma once
// A page's own text as editable lines: runs of one size and colour on one baseline. A line
// drawn in several fonts (typed letters some font lacked, an italic word) is one line when
// its runs follow each other a word space apart. Invisible text (an OCR layer) and the text
// of annotations are never offered.
#include "core/document/session.h"
#include "core/mupdf/content_text.h"
#include "core/mupdf/marked_text.h"
#include "core/mupdf/page_paths.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <array>
#include <optional>

namespace vivuruzoriz::editing {

// A stretch of a line drawn in one font.
struct LineRun {
    QString font;
    QString text;
    QRectF rect;

    bool operator==(const LineRun&) const = default;
};

struct TextLine {
    int page = 0;
    QRectF rect;  // union of the non-blank spans' boxes, unrotated page coordinates
    QString text;
    QString font;  // as MuPDF names it, subset tag included
    double size = 0;
    std::array<double, 3> color{0, 0, 0};
    int flags = 0;  // 2 italic, 4 serif, 8 monospaced, 16 bold
    QPointF origin;  // baseline start of the first non-blank span
    QPointF direction{1, 0};
    QList<LineRun> runs;  // along the line; one per font change
    double letter_spacing = 0;  // points put after each letter beyond the font's spacing

    bool operator==(const TextLine&) const = default;

    // Whether some of the line's letters are drawn in the font (by name, subset tag aside).
    bool drawn_in(const QString& name) const;

    QString family() const;  // "sans", "serif" or "mono"
    bool bold() const;
    bool italic() const;
};

enum class TextKind { Dict, RawDict };

// The structured text of the page's content (no annotations, no widgets). RawDict adds the
// letters of each span. With a clip, RawDict keeps letters and Dict keeps spans whose box
// centre lies inside; lines and blocks left empty go. sort orders the blocks top to bottom,
// then left to right.
QList<mupdf::StextBlock> page_text(const mupdf::Document& doc, int page, TextKind kind = TextKind::Dict,
                                   const std::optional<QRectF>& clip = std::nullopt, bool sort = false);

// The editable lines of page `index`, in reading order. Reads only. A line drawn inside a
// marked span whose description is its own letters in another order (as this program
// marks a line of mixed directions) reads as that description: the order it was typed in.
QList<TextLine> text_lines(const PdfSession& session, int index);
QList<TextLine> text_lines(const mupdf::Document& doc, int index);
// The same from the page's letters as page_text(doc, index, TextKind::RawDict) gives them,
// for a caller that needs those letters too: the page is read once. `marked` as
// mupdf::marked_texts gives them. No line runs across one of `rules` (cell_rules).
QList<TextLine> text_lines(QList<mupdf::StextBlock> letters, int index, const QList<mupdf::MarkedText>& marked = {},
                           const QList<QRectF>& rules = {});
// The thin upright and level strokes and bars among the page's paths: a table's rules.
QList<QRectF> cell_rules(const QList<mupdf::PagePath>& paths);

// The family the format controls show for the line.
QString line_font(const TextLine& line);

// Positions along a unit writing direction d: along the baseline, across it, and the far
// end of a box.
inline double along(const QPointF& p, const QPointF& d) { return p.x() * d.x() + p.y() * d.y(); }
inline double across(const QPointF& p, const QPointF& d) { return -p.x() * d.y() + p.y() * d.x(); }
double end_along(const QRectF& box, const QPointF& d);

// Span b carries on span a's run: same font, size and colour, same baseline, and it starts
// neither inside a nor more than three font sizes after it.
bool same_run(const mupdf::StextSpan& a, const mupdf::StextSpan& b, const QPointF& d);

bool is_blank(const QString& text);

// One font by name: the same name, or the same name under another subset tag (letters an
// edit wrote again in the line's own font).
bool same_font_name(const QString& a, const QString& b);

// One letter as drawn, for joining accents: its text, box and baseline origin.
struct DrawnLetter {
    QString text;
    QRectF box;
};
// The letters with each spacing accent drawn over or under a letter (TeX's OT1 fonts draw
// "é" as "´" and "e") joined to it as one precomposed letter; every entry of the result
// lists the input letters it came from. Reads along direction d.
struct JoinedLetter {
    QString text;
    QList<int> from;
};
QList<JoinedLetter> join_accents(const QList<DrawnLetter>& letters, const QPointF& d);

}  // namespace vivuruzoriz::editing
