#include "core/forms/form_detect.h"
#include "core/forms/form_detect_internal.h"
#include "core/forms/form_detect_parts.h"
#include "core/mupdf/text_page.h"

#include <optional>

namespace vivuruzoriz::forms::detect {

static bool same_box(const R& a, const R& b)
{
    return std::abs(a.x0 - b.x0) < JOIN_SLACK && std::abs(a.y0 - b.y0) < JOIN_SLACK &&
           std::abs(a.x1 - b.x1) < JOIN_SLACK && std::abs(a.y1 - b.y1) < JOIN_SLACK;
}

// The next check box of a row ends the label of the one before it, also where recognition
// reads that box as a letter ("Student O Senior").
static bool on_another_box(const DWord& w, const R& box, const QList<R>& others)
{
    return std::any_of(others.begin(), others.end(), [&](const R& o) {
        return !same_box(o, box) && o.w() <= CHECK_MAX && overlaps(w.r, o);
    });
}

QString label_right(const Words& words, const R& box, const QList<R>& others)
{
    const double centre = (box.y0 + box.y1) / 2;
    QList<DWord> near;
    words.each(centre - LABEL_BESIDE, centre + LABEL_BESIDE + words.tallest() / 2, [&](const DWord& w) {
        if (w.r.x0 >= box.x1 - 1 && std::abs((w.r.y0 + w.r.y1) / 2 - centre) <= LABEL_BESIDE)
            near.append(w);
    });
    std::stable_sort(near.begin(), near.end(), [](const DWord& a, const DWord& b) { return a.r.x0 < b.r.x0; });
    QStringList taken;
    double edge = box.x1;
    for (const DWord& w : near) {
        if (taken.size() >= SHORT_LABEL_WORDS || w.r.x0 - edge > LABEL_WORD_GAP || w.text.startsWith(QLatin1Char('(')) ||
            on_another_box(w, box, others))
            break;
        taken.append(w.text);
        edge = std::max(edge, w.r.x1);
    }
    return taken.join(QLatin1Char(' '));
}

// The words left of a small box on its middle, nearest first while the gaps stay small:
// its label when it stands there ("Vegetarian [ ]"). Also gives the gap to the box.
static QString label_left_of_box(const Words& words, const R& box, const QList<R>& others, double* gap)
{
    const double centre = (box.y0 + box.y1) / 2;
    QList<DWord> near;
    words.each(centre - LABEL_BESIDE, centre + LABEL_BESIDE + words.tallest() / 2, [&](const DWord& w) {
        if (w.r.x1 <= box.x0 + 1 && std::abs((w.r.y0 + w.r.y1) / 2 - centre) <= LABEL_BESIDE)
            near.append(w);
    });
    std::stable_sort(near.begin(), near.end(), [](const DWord& a, const DWord& b) { return a.r.x1 > b.r.x1; });
    QList<DWord> taken;
    double edge = box.x0;
    for (const DWord& w : near) {
        if (taken.size() >= SHORT_LABEL_WORDS || edge - w.r.x1 > LABEL_WORD_GAP || w.text.endsWith(QLatin1Char(')')) ||
            on_another_box(w, box, others))
            break;
        if (taken.isEmpty() && gap)
            *gap = box.x0 - w.r.x1;
        taken.append(w);
        edge = std::min(edge, w.r.x0);
    }
    return join_left_to_right(taken);
}

// A small box's label: the words right of it, or left of it when those are nearer or there
// are none on the right.
static QString box_label(const Words& words, const R& box, const QList<R>& others)
{
    const QString right = label_right(words, box, others);
    double right_gap = 1e300;
    if (!right.isEmpty()) {
        const double centre = (box.y0 + box.y1) / 2;
        words.each(centre - LABEL_BESIDE, centre + LABEL_BESIDE + words.tallest() / 2, [&](const DWord& w) {
            if (w.r.x0 >= box.x1 - 1 && std::abs((w.r.y0 + w.r.y1) / 2 - centre) <= LABEL_BESIDE)
                right_gap = std::min(right_gap, w.r.x0 - box.x1);
        });
    }
    double left_gap = 1e300;
    const QString left = label_left_of_box(words, box, others, &left_gap);
    if (!left.isEmpty() && (right.isEmpty() || left_gap + 2 < right_gap))
        return left;
    return right;
}

static QList<R> dedupe_boxes(QList<R> boxes)
{
    std::stable_sort(boxes.begin(), boxes.end(),
                     [](const R& a, const R& b) { return a.y0 != b.y0 ? a.y0 < b.y0 : a.x0 < b.x0; });
    QList<R> kept;
    for (const R& b : boxes) {
        const bool same = std::any_of(kept.begin(), kept.end(), [&](const R& k) { return same_box(k, b); });
        if (!same)
            kept.append(b);
    }
    // A tick splits a check box's inside into smaller boxes of its own: the box is the one.
    const auto small = [](const R& b) { return b.w() <= CHECK_MAX && b.h() <= CHECK_MAX; };
    kept.removeIf([&](const R& b) {
        return small(b) && std::any_of(kept.begin(), kept.end(), [&](const R& o) {
                   return small(o) && !same_box(o, b) && o.x0 <= b.x0 + 1 && o.y0 <= b.y0 + 1 && o.x1 >= b.x1 - 1 &&
                          o.y1 >= b.y1 - 1;
               });
    });
    return kept;
}

// Recognition reads a small square as a "word" of its own.
static bool is_the_box(const DWord& w, const R& box)
{
    if (w.text.size() > 3 || box.w() > CHECK_MAX)
        return false;
    const double iw = std::max(0.0, h_overlap(w.r.x0, w.r.x1, box.x0, box.x1));
    const double ih = std::max(0.0, std::min(w.r.y1, box.y1) - std::max(w.r.y0, box.y0));
    const double area = w.r.w() * w.r.h();
    // On a page scanned askew the word and the box it was read from shift apart a little.
    const double cx = (w.r.x0 + w.r.x1) / 2;
    const double cy = (w.r.y0 + w.r.y1) / 2;
    const bool centred = cx > box.x0 && cx < box.x1 && cy > box.y0 && cy < box.y1;
    return area > 0 && (iw * ih > 0.6 * area || centred);
}

// On a scan, recognition reads a box close to its label as part of the word ("]Student",
// "LIStudent"): a word that starts in the box and goes on past it is the box and its label.
// Gives the label's part of it.
static std::optional<DWord> label_glued_to(const DWord& w, const R& box)
{
    const double centre = (box.y0 + box.y1) / 2;
    if (w.r.x0 < box.x0 - JOIN_SLACK || w.r.x0 >= box.x1 || w.r.x1 < box.x1 + 4 ||
        std::abs((w.r.y0 + w.r.y1) / 2 - centre) > LABEL_BESIDE)
        return std::nullopt;
    QString text = w.text;
    while (!text.isEmpty() && !text.front().isLetterOrNumber())
        text.remove(0, 1);
    // Box edges read as letters come before the label's capital.
    static const QString EDGES = QStringLiteral("LIlJ1|DOoC0");
    for (int k = 2; k >= 1; --k) {
        const bool edges = k < text.size() && EDGES.contains(text[0]) && (k == 1 || EDGES.contains(text[1]));
        if (edges && text[k].isUpper() && text.size() - k >= 2) {
            text.remove(0, k);
            break;
        }
    }
    // A word read whole, nothing of it the box's side, has the "box" as its first letter (a
    // clear "D" outlines four corners too).
    if (text.isEmpty() || !text.front().isLetter() || text == w.text)
        return std::nullopt;
    return DWord{R{box.x1 + 1, w.r.y0, w.r.x1, w.r.y1}, text};
}

// The words written in a box, left to right.
static QString text_in(const Words& words, const R& box)
{
    QList<DWord> inside;
    words.each(box.y0, box.y1 + words.tallest(), [&](const DWord& w) {
        const double cx = (w.r.x0 + w.r.x1) / 2;
        const double cy = (w.r.y0 + w.r.y1) / 2;
        if (cx > box.x0 && cx < box.x1 && cy > box.y0 && cy < box.y1)
            inside.append(w);
    });
    return join_left_to_right(inside);
}

enum class Side { ABOVE, BELOW, LEFT, RIGHT };

// The cell of a table that shares `at`'s edge on that side.
static const R* neighbour(const QList<R>& boxes, const R& at, Side side)
{
    const auto near = [](double a, double b) { return std::abs(a - b) < JOIN_SLACK; };
    const auto next = std::find_if(boxes.begin(), boxes.end(), [&](const R& b) {
        switch (side) {
        case Side::ABOVE: return near(b.x0, at.x0) && near(b.x1, at.x1) && near(b.y1, at.y0) && b.y0 < at.y0 - JOIN_SLACK;
        case Side::BELOW: return near(b.x0, at.x0) && near(b.x1, at.x1) && near(b.y0, at.y1) && b.y1 > at.y1 + JOIN_SLACK;
        case Side::LEFT: return near(b.y0, at.y0) && near(b.y1, at.y1) && near(b.x1, at.x0) && b.x0 < at.x0 - JOIN_SLACK;
        case Side::RIGHT: return near(b.y0, at.y0) && near(b.y1, at.y1) && near(b.x0, at.x1) && b.x1 > at.x1 + JOIN_SLACK;
        }
        return false;
    });
    return next == boxes.end() ? nullptr : &*next;
}

// The cells from `cell` on to the table's edge on that side, nearest first.
static QList<R> cells_towards(const QList<R>& boxes, const R& cell, Side side)
{
    QList<R> path;
    const R* at = &cell;
    for (qsizetype steps = 0; steps < boxes.size(); ++steps) {
        at = neighbour(boxes, *at, side);
        if (!at)
            break;
        path.append(*at);
    }
    return path;
}

// A table cell's name: its column's head (what the column's top cell says) and its row's (what
// the first column says, when that is a column of printed words: every cell under the head
// holds some), else its row's number under the head. Words written in other cells are answers
// and name nothing. Boxes stacked one over another are no table: a table has cells side by
// side. Empty for a box that is no table cell, or a cell without heads.
static QString cell_name(const Words& words, const QList<R>& boxes, const R& cell)
{
    const QList<R> left = cells_towards(boxes, cell, Side::LEFT);
    if (left.isEmpty() && !neighbour(boxes, cell, Side::RIGHT))
        return {};
    const QList<R> above = cells_towards(boxes, cell, Side::ABOVE);
    const R& top = above.isEmpty() ? cell : above.last();
    // A head written close under the table's top rule may break its cell's outline on a scan:
    // when another column's cell of the row above is found, this column's head lies in that
    // row too, and the top cell found is one of the body.
    QList<R> row_cells = cells_towards(boxes, top, Side::LEFT) + cells_towards(boxes, top, Side::RIGHT);
    row_cells.append(top);
    double row_left = top.x0;
    double row_right = top.x1;
    for (const R& c : row_cells) {
        row_left = std::min(row_left, c.x0);
        row_right = std::max(row_right, c.x1);
    }
    const auto lost_head = std::find_if(boxes.begin(), boxes.end(), [&](const R& b) {
        return std::abs(b.y1 - top.y0) < JOIN_SLACK && b.y0 < top.y0 - JOIN_SLACK && h_overlap(b.x0, b.x1, top.x0, top.x1) <= 0 &&
               b.x0 > row_left - JOIN_SLACK && b.x1 < row_right + JOIN_SLACK;
    });
    QString column;
    qsizetype number = above.size();
    if (lost_head != boxes.end()) {
        column = text_in(words, R{top.x0, lost_head->y0, top.x1, top.y0});
        ++number;
    } else if (!above.isEmpty()) {
        column = text_in(words, top);
    }
    QString row;
    if (!left.isEmpty()) {
        const R& first = left.last();
        QList<R> column_cells = cells_towards(boxes, first, Side::ABOVE);
        if (!column_cells.isEmpty())
            column_cells.removeLast();  // the head
        column_cells += first;
        column_cells += cells_towards(boxes, first, Side::BELOW);
        const bool printed = std::all_of(column_cells.begin(), column_cells.end(),
                                         [&](const R& c) { return !text_in(words, c).isEmpty(); });
        if (printed)
            row = text_in(words, first);
    }
    if (column.isEmpty())
        return row;
    if (row.isEmpty())
        return QStringLiteral("%1 %2").arg(column).arg(number);
    return column + QLatin1Char(' ') + row;
}

// The short row of words right over a box, starting above it: the box's label ("Email" over
// the box that asks for it), with or without a colon.
static QString heading_over(const Words& words, const R& box)
{
    QList<DWord> row;
    double lowest = -1e300;
    // Descenders may reach the box's top edge, and further on a page scanned askew.
    const double top = box.y0 + 1 + 0.02 * box.w();
    words.each(box.y0 - LABEL_REACH, top, [&](const DWord& w) {
        if (h_overlap(w.r.x0, w.r.x1, box.x0, box.x1) > -LABEL_REACH) {
            row.append(w);
            lowest = std::max(lowest, w.r.y1);
        }
    });
    QList<DWord> taken;
    double height = 0;
    for (const DWord& w : row)
        if (std::abs(w.r.y1 - lowest) <= SAME_LINE) {
            taken.append(w);
            height = std::max(height, w.r.h());
        }
    if (taken.isEmpty() || taken.size() > SHORT_LABEL_WORDS || box.y0 - lowest > std::max(HEADING_GAP, 0.8 * height))
        return {};
    const double left = std::min_element(taken.begin(), taken.end(), [](const DWord& a, const DWord& b) {
                            return a.r.x0 < b.r.x0;
                        })->r.x0;
    if (left < box.x0 - LABEL_BESIDE || left >= box.x1)
        return {};
    return join_left_to_right(taken);
}

// Blanks in boxes that nothing is written in: a small square is a checkbox labelled by the
// words right of it; a larger box is a field when words left of it, a prompt or short heading
// right above it, or its table's column and row heads label it, or when it is tall and
// stands under a short heading.
void blanks_in_boxes(const Words& words, const QList<R>& boxes, int page, double page_width, bool signatures,
                     QList<Found>& found)
{
    const QList<R> all = dedupe_boxes(boxes);
    for (const R& box : all) {
        const bool square = box.w() <= CHECK_MAX && box.h() <= CHECK_MAX && std::abs(box.w() - box.h()) < 4;
        bool covered = false;
        std::optional<DWord> glued;
        words.each(box.y0, box.y1 + words.tallest(), [&](const DWord& w) {
            // A word written in the box, not one that reaches over its edge by less than half
            // its height (a label close above a box scanned askew).
            const double inside = std::min(w.r.y1, box.y1) - std::max(w.r.y0, box.y0);
            // A letter's loop is no box: it lies within its word, which starts left of it.
            const bool letter = box.x0 >= w.r.x0 + JOIN_SLACK && box.x1 <= w.r.x1 + 1 && box.y0 >= w.r.y0 - 1 &&
                                box.y1 <= w.r.y1 + 1;
            if (covered || !overlaps(w.r, box) || (inside < 0.5 * w.r.h() && !letter) || is_the_box(w, box))
                return;
            if (square && !glued && (glued = label_glued_to(w, box)))
                return;
            covered = true;
        });
        if (covered)
            continue;
        if (square) {
            QString text = box_label(words, box, all);
            if (glued) {
                const R after{box.x0, box.y0, glued->r.x1, box.y1};
                text = (glued->text + QLatin1Char(' ') + label_right(words, after, all)).trimmed();
            }
            const QString label = _clean(text);
            if (!label.isEmpty())
                found.append({label, Blank{page, box, FieldKind::CHECKBOX, false, Probe::TICK}});
            continue;
        }
        if (box.w() >= MIN_LINE && box.h() >= 10 && box.h() <= 300 && box.w() < 0.95 * page_width) {
            const R inset{box.x0 + 1, box.y0 + 1, box.x1 - 1, box.y1 - 1};
            const bool multiline = box.h() > MULTILINE_BOX;
            const QString cell = cell_name(words, all, box);
            const QString over = cell.isEmpty() ? heading_over(words, box) : QString();
            if (!cell.isEmpty() || !over.isEmpty()) {
                const QString label = _clean(cell.isEmpty() ? over : cell);
                found.append({label, Blank{page, inset, _kind_for(label, signatures), multiline}});
                continue;
            }
            const QString left = label_left(words, box.x0, box.y1 - BOX_LABEL_LIFT);
            // A heading's descenders may reach the box's top edge, and further on a page
            // scanned askew, whose box is found by its bounds.
            const QString above = label_above(words, box.x0, box.x1, box.y0 + 5 + 0.02 * box.w());
            // A box of several lines under a short heading ("Comments") is there to be written in.
            const qsizetype heading = above.split(QLatin1Char(' '), Qt::SkipEmptyParts).size();
            const bool under_heading = box.h() > MULTILINE_BOX && heading > 0 && heading <= SHORT_LABEL_WORDS;
            if (left.isEmpty() && !ends_with_prompt(above) && !under_heading)
                continue;
            const QString label = _clean(left.isEmpty() ? above : left);
            found.append({label, Blank{page, inset, _kind_for(label, signatures), multiline}});
        }
    }
}

// Checkboxes typed as text: "( )" with room inside, and box glyphs.
QList<R> bracket_and_glyph_boxes(const mupdf::PageText& text)
{
    QList<R> brackets;
    QList<R> glyphs;
    for (const mupdf::TextBlock& block : text.blocks) {
        for (const mupdf::TextLine& line : block.lines) {
            const auto& chars = line.chars;
            for (qsizetype i = 0; i < chars.size(); ++i) {
                if (is_box_glyph(chars[i].c))
                    glyphs.append(r_of(chars[i].box));
                if (chars[i].c != U'(')
                    continue;
                const R open = r_of(chars[i].box);
                for (qsizetype j = i + 1; j < chars.size() && j <= i + 7; ++j) {
                    if (chars[j].c == U')') {
                        const R close = r_of(chars[j].box);
                        const double gap = close.x0 - open.x1;
                        if (gap >= 4) {
                            const double side = std::min(open.h(), BRACKET_BOX_MAX);
                            const double cx = (open.x1 + close.x0) / 2;
                            const double cy = (open.y0 + open.y1) / 2;
                            brackets.append({cx - side / 2, cy - side / 2, cx + side / 2, cy + side / 2});
                        }
                        break;
                    }
                    if (!QChar::isSpace(chars[j].c))
                        break;
                }
            }
        }
    }
    return brackets + glyphs;
}

}  // namespace vivuruzoriz::forms::detect
