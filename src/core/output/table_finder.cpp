/*
 * Finds the tables of a page in three ways. find_tables joins drawn lines into grids and drops the
 * text into their cells; tagged_tables goes by the table, row and cell numbers the text blocks
 * carry. For text with neither, placed_cells cuts a line into cells at its wide gaps,
 * unruled_tables gathers neighbouring lines and lines up their columns, and reads_as_table judges
 * whether the outcome is a table rather than a list, a contents page or running text. The first
 * two give rows from left to right as they stand on the page; rows_in_reading_order turns them
 * round for right-to-left text.
 */
#include "core/output/table_finder.h"

#include "core/output/page_flow.h"
#include "core/output/page_text_tidy.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace vivuruzoriz::output {
namespace {

// Lines this close count as touching or as one line.
constexpr double SNAP = 2.0;

// A horizontal or vertical line. from is never greater than to, which merged and crosses count on.
struct Rule {
    bool horizontal;
    double at;  // y of a horizontal, x of a vertical
    double from, to;
};

// Collinear pieces that overlap or nearly touch become one rule.
std::vector<Rule> merged(std::vector<Rule> rules)
{
    std::sort(rules.begin(), rules.end(), [](const Rule& a, const Rule& b) {
        if (a.horizontal != b.horizontal)
            return a.horizontal;
        if (std::abs(a.at - b.at) > SNAP / 2)
            return a.at < b.at;
        return a.from < b.from;
    });
    std::vector<Rule> out;
    for (const Rule& r : rules) {
        if (!out.empty()) {
            Rule& last = out.back();
            // Only the last rule kept is looked at, as the sort puts pieces of one line next to
            // each other by their start. Pieces from 0 to 50 and from 51.5 to 100 make one rule
            // from 0 to 100.
            if (last.horizontal == r.horizontal && std::abs(last.at - r.at) <= SNAP / 2 && r.from <= last.to + SNAP) {
                last.to = std::max(last.to, r.to);
                continue;
            }
        }
        out.push_back(r);
    }
    return out;
}

// Lines count as crossing even when one stops up to SNAP short of the other: a horizontal from 10
// to 100 meets a vertical at 101.5, if the heights agree as well.
bool crosses(const Rule& h, const Rule& v)
{
    return v.at >= h.from - SNAP && v.at <= h.to + SNAP && h.at >= v.from - SNAP && h.at <= v.to + SNAP;
}

// The rule that stands for the group i belongs to; a root is its own parent. Each step also hooks
// i to its grandparent, so later walks are shorter.
int find_root(std::vector<int>& parent, int i)
{
    while (parent[size_t(i)] != i)
        i = parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
    return i;
}

// Sorted positions with those within SNAP of each other made one.
std::vector<double> clustered(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    std::vector<double> out;
    for (double x : v) {
        // Measured from the first position of a cluster, not the last one dropped, so clusters
        // can't creep: 10, 11.5 and 13 give 10 and 13.
        if (out.empty() || x - out.back() > SNAP)
            out.push_back(x);
    }
    return out;
}

// The row or column v falls into, or -1 outside the edges. With edges 0, 50 and 100, a v of 50 is
// in slot 1 and a v of 100 in none.
int slot(const std::vector<double>& edges, double v)
{
    for (size_t i = 0; i + 1 < edges.size(); ++i) {
        if (v >= edges[i] && v < edges[i + 1])
            return int(i);
    }
    return -1;
}

double overlap(double a0, double a1, double b0, double b1)
{
    return std::min(a1, b1) - std::max(a0, b0);
}

// Puts the cells of each row under the columns of the fullest rows (see unruled_tables).
void align_columns(UnruledTable& table)
{
    QList<QList<PlacedCell>>& rows = table.rows;
    const qsizetype columns = std::accumulate(rows.begin(), rows.end(), qsizetype(0),
                                              [](qsizetype m, const QList<PlacedCell>& r) { return std::max(m, r.size()); });
    if (columns < 2)
        return;
    QList<std::pair<double, double>> spans(columns, {1e300, -1e300});
    for (const QList<PlacedCell>& row : rows) {
        if (row.size() != columns)
            continue;
        for (qsizetype c = 0; c < columns; ++c)
            spans[c] = {std::min(spans[c].first, row[c].left), std::max(spans[c].second, row[c].right)};
    }
    for (qsizetype c = 0; c + 1 < columns; ++c)
        if (spans[c].second >= spans[c + 1].first)
            return;  // the fullest rows don't agree on their columns
    table.columns = int(columns);
    table.every_row_fits = true;
    for (QList<PlacedCell>& row : rows) {
        if (row.size() == columns)
            continue;
        QList<qsizetype> column_of;
        bool fits = true;
        // A cell that reaches over two columns, or doesn't come right of the cell before it, can't
        // be placed. With columns at 0 to 50, 100 to 150 and 200 to 250, cells at 110 to 140 and
        // 210 to 240 get columns 1 and 2, and column 0 is left blank.
        for (const PlacedCell& cell : row) {
            qsizetype best = -1;
            double best_share = 0;
            int touched = 0;
            for (qsizetype c = 0; c < columns; ++c) {
                const double share = overlap(cell.left, cell.right, spans[c].first, spans[c].second);
                if (share > 0)
                    ++touched;
                if (share > best_share) {
                    best_share = share;
                    best = c;
                }
            }
            if (best < 0) {  // in a gap: the column whose middle is nearest
                double nearest = 1e300;
                for (qsizetype c = 0; c < columns; ++c) {
                    const double d = std::abs((cell.left + cell.right) / 2 - (spans[c].first + spans[c].second) / 2);
                    if (d < nearest) {
                        nearest = d;
                        best = c;
                    }
                }
            }
            if (touched > 1 || (!column_of.isEmpty() && best <= column_of.back())) {
                fits = false;
                break;
            }
            column_of.append(best);
        }
        if (!fits) {
            // The row keeps its own number of cells, so from here on it must not be indexed by
            // column; reads_as_table checks the flag first.
            table.every_row_fits = false;
            continue;
        }
        QList<PlacedCell> placed(columns);
        for (qsizetype k = 0; k < row.size(); ++k)
            placed[column_of[k]] = row[k];
        row = placed;
    }
}

// A bullet, or a number or letter closed by a point or a bracket: what starts a list item.
bool list_mark(const QString& text)
{
    // Takes 12. and (b) and xiv) but not 1234. or a bare 12.
    static const QRegularExpression numbered(QStringLiteral("^\\(?([0-9]{1,3}|[A-Za-z]|[ivxlcIVXLC]{1,6})[.)]$"));
    if (text.size() == 1)
        return !text[0].isLetterOrNumber();
    return numbered.match(text).hasMatch();
}

}  // namespace

// Lines that cross, directly or through others, form one group, and each group whose edges make at
// least two cells becomes a table. Text is then shared out by position.
QList<FoundTable> find_tables(const QList<QLineF>& rulings, const mupdf::StructuredText& page)
{
    std::vector<Rule> raw;
    for (const QLineF& l : rulings) {
        if (std::abs(l.y1() - l.y2()) < 0.01)
            raw.push_back({true, l.y1(), std::min(l.x1(), l.x2()), std::max(l.x1(), l.x2())});
        else if (std::abs(l.x1() - l.x2()) < 0.01)
            raw.push_back({false, l.x1(), std::min(l.y1(), l.y2()), std::max(l.y1(), l.y2())});
    }
    const std::vector<Rule> rules = merged(std::move(raw));
    const int n = int(rules.size());
    std::vector<int> parent(static_cast<size_t>(n));
    std::iota(parent.begin(), parent.end(), 0);
    for (int i = 0; i < n; ++i) {
        if (!rules[size_t(i)].horizontal)
            continue;
        for (int j = 0; j < n; ++j) {
            if (!rules[size_t(j)].horizontal && crosses(rules[size_t(i)], rules[size_t(j)]))
                parent[size_t(find_root(parent, i))] = find_root(parent, j);
        }
    }
    QList<FoundTable> tables;
    for (int root = 0; root < n; ++root) {
        if (find_root(parent, root) != root)
            continue;
        std::vector<double> ys, xs;
        QRectF box;
        for (int i = 0; i < n; ++i) {
            if (find_root(parent, i) != root)
                continue;
            const Rule& r = rules[size_t(i)];
            (r.horizontal ? ys : xs).push_back(r.at);
            const QRectF extent = r.horizontal ? QRectF(QPointF(r.from, r.at), QPointF(r.to, r.at))
                                               : QRectF(QPointF(r.at, r.from), QPointF(r.at, r.to));
            // isNull needs both width and height to be zero; isEmpty would also hold for every
            // flat rule and lose its extent.
            box = box.isNull() ? extent : box.united(extent);
        }
        const std::vector<double> row_edges = clustered(ys);
        const std::vector<double> col_edges = clustered(xs);
        // Two edges each way make a single cell, a plain frame, which is not taken for a table.
        if (row_edges.size() < 2 || col_edges.size() < 2 || (row_edges.size() - 1) * (col_edges.size() - 1) < 2)
            continue;
        const int rows = int(row_edges.size()) - 1;
        const int cols = int(col_edges.size()) - 1;
        // Per cell: (line key, text) pieces in page order.
        std::vector<std::vector<std::pair<int, QString>>> cells(size_t(rows * cols));
        // Tells pieces of one line from those of another: when a cell is put together below, a
        // blank is added only between lines.
        int line_key = 0;
        for (const mupdf::PageBlock& block : page.blocks) {
            if (block.kind != mupdf::PageBlockKind::Text)
                continue;
            for (const mupdf::PageLine& line : block.lines) {
                ++line_key;
                for (const mupdf::PageSpan& span : line.spans) {
                    const double y = span.box.center().y();
                    const int r = slot(row_edges, y);
                    if (r < 0)
                        continue;
                    // The text of neighbouring cells can come as one span when it has the
                    // same style: its words go to the cells they stand in, their places
                    // taken as the span's width shared evenly among its letters.
                    const int first = slot(col_edges, span.box.left() + SNAP);
                    // Both ends are drawn in by SNAP, so text that slightly overlaps a ruling
                    // still counts as inside one cell.
                    const int last = slot(col_edges, span.box.right() - SNAP);
                    // A span within one column goes in whole, and so does one with an end outside
                    // the grid, if its middle is in a column.
                    if (first == last || first < 0 || last < 0 || span.text.isEmpty()) {
                        const int c = slot(col_edges, span.box.center().x());
                        if (c >= 0)
                            cells[size_t(r * cols + c)].push_back({line_key, span.text});
                        continue;
                    }
                    if (span.chars.size() == span.text.size()) {
                        // Each letter goes to the cell it stands in (text without blanks,
                        // as Chinese and Japanese are set, is no word to place whole).
                        int current = -1;
                        QString piece;
                        const auto flush = [&] {
                            if (current >= 0 && !piece.trimmed().isEmpty())
                                cells[size_t(r * cols + current)].push_back({line_key, piece});
                            piece.clear();
                        };
                        for (qsizetype i = 0; i < span.text.size(); ++i) {
                            // A blank stays with the cell before it, so it doesn't end a piece;
                            // letters outside the grid get -1 and flush drops them.
                            const int c = span.text[i].isSpace() ? current : slot(col_edges, span.chars[i].center().x());
                            if (c != current) {
                                flush();
                                current = c;
                            }
                            piece += span.text[i];
                        }
                        flush();
                        continue;
                    }
                    const double step = span.box.width() / double(span.text.size());
                    qsizetype at = 0;
                    while (at < span.text.size()) {
                        qsizetype end = at;
                        while (end < span.text.size() && !span.text[end].isSpace())
                            ++end;
                        if (end > at) {
                            // In a span 100 wide with 10 letters, a word from letter 3 (counted
                            // from 0) to the end has its middle 10 * (3 + 10) / 2 = 65 from the
                            // left.
                            const int c = slot(col_edges, span.box.left() + step * double(at + end) / 2);
                            if (c >= 0)
                                cells[size_t(r * cols + c)].push_back({line_key, span.text.mid(at, end - at) + QLatin1Char(' ')});
                        }
                        at = end + 1;
                    }
                }
            }
        }
        FoundTable table;
        table.box = box;
        for (int r = 0; r < rows; ++r) {
            QStringList row;
            for (int c = 0; c < cols; ++c) {
                QString text;
                int last_line = -1;
                for (const auto& [key, piece] : cells[size_t(r * cols + c)]) {
                    if (last_line >= 0 && key != last_line)
                        text += QLatin1Char(' ');
                    text += piece;
                    last_line = key;
                }
                text.replace(QLatin1Char('\n'), QLatin1Char(' '));
                row << text.trimmed();
            }
            table.rows << row;
        }
        tables << table;
    }
    std::sort(tables.begin(), tables.end(), [](const FoundTable& a, const FoundTable& b) { return a.box.top() < b.box.top(); });
    return tables;
}

namespace {

// cell is the number from the tags until place_short_rows has run, and the column after that.
struct TaggedCell {
    QString text;
    int row = 0;
    int cell = 0;
    QRectF box;
};

// Some producers leave an empty cell out of the tags, so the cells after it move left: a row
// with fewer cells than the table, numbered without a gap, has its cells put under the
// columns they stand in (as the full rows set them out), where each finds a column of its own.
void place_short_rows(QList<TaggedCell>& cells, int rows, int columns)
{
    QList<QList<int>> in_row(rows);
    for (int i = 0; i < cells.size(); ++i)
        in_row[cells[i].row].append(i);
    QList<std::pair<double, double>> extent(columns, {0.0, -1.0});
    for (const QList<int>& row : in_row) {
        // Cells are unique by row and number here, so a row with as many cells as columns has one
        // in each, and a single such row sets every extent.
        if (row.size() != columns)
            continue;
        for (int i : row) {
            auto& [left, right] = extent[cells[i].cell];
            const QRectF& box = cells[i].box;
            if (right < left)
                extent[cells[i].cell] = {box.left(), box.right()};
            else
                extent[cells[i].cell] = {std::min(left, box.left()), std::max(right, box.right())};
        }
    }
    if (std::any_of(extent.begin(), extent.end(), [](const auto& e) { return e.second < e.first; }))
        return;  // no full row shows where every column stands
    for (const QList<int>& row : in_row) {
        if (row.isEmpty() || row.size() >= columns)
            continue;
        bool gapless = true;
        // A jump in the numbers shows that the tags do count the empty cell, so the row is left as
        // it stands.
        for (int k = 0; k < row.size(); ++k)
            gapless = gapless && cells[row[k]].cell == k;
        if (!gapless)
            continue;
        QList<int> placed;
        for (int i : row) {
            const QRectF& box = cells[i].box;
            // A cell that shares no width with a column keeps -1, and the whole row is then left
            // alone.
            int best = -1;
            double most = 0;
            for (int c = 0; c < columns; ++c) {
                const double shared = std::min(box.right(), extent[c].second) - std::max(box.left(), extent[c].first);
                if (shared > most) {
                    most = shared;
                    best = c;
                }
            }
            placed.append(best);
        }
        // The row moves only when each cell has a column to itself. With columns at 0 to 50, 60 to
        // 110 and 120 to 170, cells 0 and 1 standing at 0 to 40 and 125 to 165 become 0 and 2.
        QList<int> sorted = placed;
        std::sort(sorted.begin(), sorted.end());
        if (sorted.contains(-1) || std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
            continue;
        for (int k = 0; k < row.size(); ++k)
            cells[row[k]].cell = placed[k];
    }
}

// Whether each column stands left of the one before it.
bool columns_run_leftward(const QList<TaggedCell>& cells, int columns)
{
    // Compares the average middle of neighbouring columns; one pair that runs rightward or stands
    // level settles it as false, and so does having no pair to compare.
    QList<double> sum(columns, 0);
    QList<int> count(columns, 0);
    for (const TaggedCell& c : cells) {
        sum[c.cell] += c.box.center().x();
        ++count[c.cell];
    }
    int compared = 0;
    for (int c = 0; c + 1 < columns; ++c) {
        if (count[c] == 0 || count[c + 1] == 0)
            continue;
        if (sum[c] / count[c] <= sum[c + 1] / count[c + 1])
            return false;
        ++compared;
    }
    return compared > 0;
}

}  // namespace

QList<FoundTable> tagged_tables(const mupdf::StructuredText& page)
{
    QList<QRectF> boxes;
    QList<QList<TaggedCell>> cells;  // per table, in the order met
    for (const mupdf::PageBlock& block : page.blocks) {
        if (block.table < 0 || block.row < 0 || block.cell < 0)
            continue;
        // Numbers may come out of order or skip; a number without blocks leaves an empty list,
        // which is dropped below.
        if (block.table >= boxes.size()) {
            boxes.resize(block.table + 1);
            cells.resize(block.table + 1);
        }
        QRectF& box = boxes[block.table];
        box = box.isNull() ? block.box : box.united(block.box);
        QList<TaggedCell>& met = cells[block.table];
        // Only the last cell met is compared, so a cell the page comes back to gets a second
        // entry, joined further down.
        if (met.isEmpty() || met.back().row != block.row || met.back().cell != block.cell)
            met.append({QString(), block.row, block.cell, block.box});
        TaggedCell& cell = met.back();
        cell.box = cell.box.united(block.box);
        for (const mupdf::PageLine& line : block.lines) {
            QString piece;
            for (const mupdf::PageSpan& span : line.spans)
                piece += span.text;
            piece = piece.simplified();
            if (piece.isEmpty())
                continue;
            if (broken_word(cell.text, piece))
                cell.text.chop(1);
            else if (!cell.text.isEmpty())
                cell.text += QLatin1Char(' ');
            cell.text += piece;
        }
    }
    QList<FoundTable> tables;
    for (qsizetype t = 0; t < cells.size(); ++t) {
        // A cell met twice (its content drawn in two runs) is one cell.
        QList<TaggedCell> merged;
        for (const TaggedCell& c : cells[t]) {
            auto same = std::find_if(merged.begin(), merged.end(),
                                     [&](const TaggedCell& m) { return m.row == c.row && m.cell == c.cell; });
            if (same == merged.end()) {
                merged.append(c);
            } else {
                same->box = same->box.united(c.box);
                if (!c.text.isEmpty())
                    same->text = same->text.isEmpty() ? c.text : same->text + QLatin1Char(' ') + c.text;
            }
        }
        if (merged.size() < 2)
            continue;
        // Sizes come from the highest numbers, so a number the tags skip becomes an empty row or
        // column.
        int rows = 0, columns = 0;
        for (const TaggedCell& c : merged) {
            rows = std::max(rows, c.row + 1);
            columns = std::max(columns, c.cell + 1);
        }
        // Must come before the rows are filled and the direction is judged, as it changes the cell
        // numbers both go by.
        place_short_rows(merged, rows, columns);
        FoundTable table;
        table.box = boxes[t];
        table.ruled = false;
        table.rows = QList<QStringList>(rows, QStringList(columns));
        for (const TaggedCell& c : merged)
            table.rows[c.row][c.cell] = c.text;
        // A right-to-left table is tagged from its right end: its cells go left to right, as
        // the tables found on the page do.
        if (columns_run_leftward(merged, columns))
            for (QStringList& row : table.rows)
                std::reverse(row.begin(), row.end());
        tables << table;
    }
    return tables;
}

namespace {

// A span cut where its letters stand apart by `apart(size)` or more: the text of two cells
// can come as one span when it has one style.
struct SpanPiece {
    QString text;
    QRectF box;
    double size = 0;
};

QList<SpanPiece> span_pieces(const mupdf::PageSpan& span)
{
    // Without a box for each letter there is nothing to measure, so the span stays whole.
    if (span.chars.size() != span.text.size())
        return {{span.text, span.box, span.size}};
    QList<SpanPiece> out;
    double last_right = 0;
    for (qsizetype i = 0; i < span.text.size(); ++i) {
        const QChar ch = span.text[i];
        const QRectF& box = span.chars[i];
        const bool shown = !ch.isSpace();
        // last_right moves only on visible letters, so blanks count as part of the gap. At size
        // 10, after a letter ending at 100, a letter at 110 starts a new piece; one at 106 does so
        // only where is_cjk holds.
        if (shown && !out.isEmpty() && !out.back().text.trimmed().isEmpty() &&
            box.left() - last_right >= (is_cjk(ch) || is_cjk(out.back().text.back()) ? 0.5 : 1.0) * span.size)
            out.append({QString(), QRectF(), span.size});
        if (out.isEmpty())
            out.append({QString(), QRectF(), span.size});
        out.back().text += ch;
        if (shown) {
            out.back().box = out.back().box.isNull() ? box : out.back().box.united(box);
            last_right = box.right();
        }
    }
    return out;
}

}  // namespace

QList<QStringList> rows_in_reading_order(const FoundTable& table, bool* right_to_left)
{
    QString all;
    qsizetype columns = 0;
    for (const QStringList& row : table.rows) {
        all += row.join(QLatin1Char(' ')) + QLatin1Char(' ');
        columns = std::max(columns, row.size());
    }
    const bool rtl = reads_right_to_left(all);
    if (right_to_left)
        *right_to_left = rtl;
    if (!rtl)
        return table.rows;
    QList<QStringList> out;
    for (QStringList row : table.rows) {
        // Filled up before turning, or a short row would shift: A, B in three columns must become
        // blank, B, A, not B, A.
        while (row.size() < columns)
            row.append(QString());
        std::reverse(row.begin(), row.end());
        out << row;
    }
    return out;
}

// Expects the parts of one line from left to right, as each gap is measured from the right end of
// the piece before; a piece starting farther left gives a negative gap and joins the last cell.
QList<PlacedCell> placed_cells(const QList<const mupdf::PageLine*>& parts)
{
    QList<PlacedCell> out;
    double last_right = 0;
    for (const mupdf::PageLine* line : parts) {
        for (const mupdf::PageSpan& span : line->spans) {
            for (const SpanPiece& piece : span_pieces(span)) {
                const QString text = piece.text.simplified();
                if (text.isEmpty())
                    continue;
                const double gap = piece.box.left() - last_right;
                // Chinese and Japanese set no blanks, so a gap of half a letter beside them
                // parts cells.
                const bool cjk = !out.isEmpty() && (is_cjk(out.back().text.back()) || is_cjk(text.front()));
                // At size 12 a gap of 5 joins the cell before, and one of 12 or more starts a new
                // cell; beside Chinese or Japanese 6 is enough.
                if (!out.isEmpty() && gap < (cjk ? 0.5 : 1.0) * piece.size) {
                    PlacedCell& cell = out.back();
                    // Chinese and Japanese run on without a blank, and so do marks that touch
                    // the word they follow (a full stop set in a font of its own).
                    const bool touching = gap < 0.15 * piece.size && text.front().isPunct() &&
                                          text.front().category() != QChar::Punctuation_Open;
                    if (!(is_cjk(out.back().text.back()) && is_cjk(text.front())) && !touching)
                        cell.text += QLatin1Char(' ');
                    cell.text += text;
                    cell.left = std::min(cell.left, piece.box.left());
                    cell.right = std::max(cell.right, piece.box.right());
                    cell.size = std::max(cell.size, piece.size);
                } else {
                    out.append({text, piece.box.left(), piece.box.right(), piece.size});
                }
                last_right = piece.box.right();
            }
        }
    }
    return out;
}

QList<UnruledTable> unruled_tables(const QList<std::optional<QList<PlacedCell>>>& lines)
{
    auto several = [&](qsizetype k) { return k < lines.size() && lines[k] && lines[k]->size() >= 2; };
    auto single = [&](qsizetype k) { return k < lines.size() && lines[k] && lines[k]->size() == 1; };
    QList<UnruledTable> out;
    for (qsizetype i = 0; i < lines.size();) {
        if (!several(i)) {
            ++i;
            continue;
        }
        qsizetype end = i + 1;
        // A line with a single cell is taken in only when a line of several follows, so a table
        // never ends on one. With 2, 3, 1, 2, 1, 1 cells in the lines, the table is the first
        // four.
        while (several(end) || (single(end) && several(end + 1)))
            ++end;
        UnruledTable table;
        table.first = i;
        table.end = end;
        for (qsizetype k = i; k < end; ++k)
            table.rows << *lines[k];
        align_columns(table);
        // A single line can come out as a table here; reads_as_table turns it down.
        out << table;
        i = end;
    }
    return out;
}

bool reads_as_table(const UnruledTable& table)
{
    // every_row_fits also means that each row has as many cells as there are columns, which row[c]
    // below needs.
    if (table.columns < 2 || !table.every_row_fits)
        return false;
    const qsizetype columns = table.columns;
    int full = 0;
    for (const QList<PlacedCell>& row : table.rows)
        full += std::count_if(row.begin(), row.end(), [](const PlacedCell& c) { return !c.text.isEmpty(); }) >= 2 ? 1 : 0;
    if (full < 2)
        return false;
    static const QRegularExpression leader(QStringLiteral("(\\.\\s*){3,}$|\u2026$"));
    bool short_column = false;
    bool marks_first = true;
    bool numbers_last = true;  // page numbers, going up, after a single cell of text
    int last_number = -1;
    for (qsizetype c = 0; c < columns; ++c) {
        int cells = 0, narrow = 0;
        for (const QList<PlacedCell>& row : table.rows) {
            const PlacedCell& cell = row[c];
            if (cell.text.isEmpty())
                continue;
            ++cells;
            if (cell.right - cell.left < 8 * cell.size)
                ++narrow;
            // A cell ending in three or more points, or in an ellipsis, is taken for a contents
            // line leading to its page number, and one is enough to refuse.
            if (leader.match(cell.text).hasMatch())
                return false;
            if (c == 0 && !list_mark(cell.text))
                marks_first = false;
            if (c == columns - 1) {
                bool whole = false;
                const int n = cell.text.toInt(&whole);
                // 1, 3, 3, 7 passes; 5, 2 doesn't, nor does a cell that isn't a whole number.
                numbers_last = numbers_last && whole && n >= last_number;
                last_number = n;
            }
        }
        // More than half: 3 narrow cells of 5 will do, 2 of 4 won't.
        if (cells > 0 && narrow * 2 > cells)
            short_column = true;
    }
    // A first column of nothing but list marks is a list, and text with rising numbers in just two
    // columns is a contents page; with three columns the same numbers don't count against the
    // table.
    if (marks_first || (columns == 2 && numbers_last))
        return false;
    // Without a column of mostly short cells it is taken for running text set in columns.
    return short_column;
}

}  // namespace vivuruzoriz::output
