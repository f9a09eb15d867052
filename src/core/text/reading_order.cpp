#include "core/text/reading_order.h"

#include "core/text/bidi_line.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace vivuruzoriz {
namespace {

// Measures in units of the page's usual line height.
constexpr double MIN_GUTTER = 0.6;      // a gap between columns is at least this wide
constexpr double MIN_COLUMN_WIDTH = 6;  // each side of a gutter is at least this wide
constexpr int MIN_COLUMN_PIECES = 3;    // ... and holds at least this many lines
constexpr double PARAGRAPH_GAP = 0.5;   // more space than this between lines starts a paragraph
constexpr double INDENT = 0.8;          // a first line stands in this far from a flush line before it
constexpr double HEIGHT_CHANGE = 1.25;  // a line this much taller or smaller is a heading or a note

class Orderer {
public:
    explicit Orderer(const QList<ReadingPiece>& pieces) : pieces_(pieces)
    {
        std::vector<double> heights;
        for (const ReadingPiece& p : pieces)
            if (!p.picture && p.box.height() > 0)
                heights.push_back(p.box.height());
        if (!heights.empty()) {
            std::nth_element(heights.begin(), heights.begin() + long(heights.size() / 2), heights.end());
            unit_ = heights[heights.size() / 2];
        }
    }

    QList<ReadingLine> run()
    {
        QList<int> all(pieces_.size());
        for (int i = 0; i < pieces_.size(); ++i)
            all[i] = i;
        region(all);
        return std::move(out_);
    }

private:
    struct Gutter {
        QList<int> above, left, right, below;
        int score = 0;
        double width = 0;
    };

    const QRectF& box(int i) const { return pieces_[i].box; }

    static double overlap(double a0, double a1, double b0, double b1) { return std::min(a1, b1) - std::max(a0, b0); }

    // Sorted by top edge, the candidate gaps between a piece and the nearest piece to its
    // right on the same height.
    std::vector<std::pair<double, double>> seeds(QList<int> items, std::vector<double>* seed_y) const
    {
        std::sort(items.begin(), items.end(), [&](int a, int b) { return box(a).top() < box(b).top(); });
        std::vector<double> tops;
        double tallest = 0;
        for (int i : items) {
            tops.push_back(box(i).top());
            tallest = std::max(tallest, box(i).height());
        }
        std::vector<std::pair<double, double>> out;
        for (qsizetype i = 0; i < items.size(); ++i) {
            const QRectF& a = box(items[i]);
            double nearest = 0;
            bool found = false;
            // Only pieces starting within the tallest piece's height above can share the line.
            const auto from = std::lower_bound(tops.begin(), tops.end(), a.top() - tallest) - tops.begin();
            for (qsizetype j = from; j < items.size(); ++j) {
                const QRectF& b = box(items[j]);
                if (b.bottom() < a.top())
                    continue;
                if (b.top() > a.bottom())
                    break;
                if (j == i || b.left() < a.right())
                    continue;
                if (overlap(a.top(), a.bottom(), b.top(), b.bottom()) < 0.3 * std::min(a.height(), b.height()))
                    continue;
                if (!found || b.left() < nearest) {
                    nearest = b.left();
                    found = true;
                }
            }
            if (found && nearest - a.right() >= MIN_GUTTER * unit_) {
                out.push_back({a.right(), nearest});
                seed_y->push_back(a.center().y());
            }
        }
        return out;
    }

    // The columns that the gap (x0, x1) at height y divides, when they look like columns.
    std::optional<Gutter> try_gutter(const QList<int>& items, double x0, double x1, double y) const
    {
        // The gap came from one line's end; the other lines of a justified column end a
        // fraction of a point further or shorter, which is no crossing.
        const double slack = std::max(0.01, std::min(0.3 * unit_, 0.25 * (x1 - x0)));
        auto crosses = [&](int i) { return box(i).left() < x1 - slack && box(i).right() > x0 + slack; };
        double top = -1e300, bottom = 1e300;
        for (int i : items) {
            if (!crosses(i))
                continue;
            if (box(i).center().y() <= y)
                top = std::max(top, box(i).bottom());
            else
                bottom = std::min(bottom, box(i).top());
        }
        Gutter g;
        const double middle = (x0 + x1) / 2;
        double left_x0 = 1e300, left_x1 = -1e300, right_x0 = 1e300, right_x1 = -1e300;
        double left_y0 = 1e300, left_y1 = -1e300, right_y0 = 1e300, right_y1 = -1e300;
        for (int i : items) {
            const QRectF& b = box(i);
            const double cy = b.center().y();
            if (!crosses(i) && cy > top && cy < bottom) {
                if (b.center().x() < middle) {
                    g.left.append(i);
                    left_x0 = std::min(left_x0, b.left()), left_x1 = std::max(left_x1, b.right());
                    left_y0 = std::min(left_y0, b.top()), left_y1 = std::max(left_y1, b.bottom());
                } else {
                    g.right.append(i);
                    right_x0 = std::min(right_x0, b.left()), right_x1 = std::max(right_x1, b.right());
                    right_y0 = std::min(right_y0, b.top()), right_y1 = std::max(right_y1, b.bottom());
                }
            } else if (cy <= y) {
                g.above.append(i);
            } else {
                g.below.append(i);
            }
        }
        // Lines under (or over) both columns that happen to stay clear of the gap, such as a
        // short closing line across the page: set apart from the column above them and
        // lower than the other column's end. Lines whose last one runs to the column's end
        // go on at the top of the next column: they are the column's own (the longer column
        // of a balanced pair), and stay.
        const auto trim = [&](QList<int>& side, const QList<int>& other, QList<int>& outside, bool under) {
            double other_end = under ? -1e300 : 1e300;
            for (int i : other)
                other_end = under ? std::max(other_end, box(i).bottom()) : std::min(other_end, box(i).top());
            QList<int> order = side;
            std::sort(order.begin(), order.end(), [&](int a, int b) {
                return under ? box(a).top() > box(b).top() : box(a).bottom() < box(b).bottom();
            });
            // Set apart: more space than the column's own between its lines. Boxes as tall as
            // the font's whole height nearly touch, so the space alone says little.
            const double apart = leading(side) + 0.25 * unit_;
            qsizetype cut = 0;  // how many of order (from the far end) go
            for (qsizetype k = 0; k < order.size(); ++k) {
                const QRectF& b = box(order[k]);
                if (under ? b.top() <= other_end : b.bottom() >= other_end)
                    break;
                if (k + 1 == order.size())
                    break;
                const QRectF& next = box(order[k + 1]);
                if (under ? b.top() - next.bottom() > apart : next.top() - b.bottom() > apart) {
                    if (under && runs_to_end(side, order[cut]))
                        break;
                    cut = k + 1;
                }
            }
            for (qsizetype k = 0; k < cut; ++k) {
                side.removeOne(order[k]);
                outside.append(order[k]);
            }
        };
        if (!g.left.isEmpty() && !g.right.isEmpty()) {
            trim(g.left, g.right, g.below, true);
            trim(g.right, g.left, g.below, true);
            trim(g.left, g.right, g.above, false);
            trim(g.right, g.left, g.above, false);
        }
        if (g.left.size() < MIN_COLUMN_PIECES || g.right.size() < MIN_COLUMN_PIECES)
            return std::nullopt;
        // Columns of a table without rules, not of text: on one side most lines are cells
        // standing apart.
        if (cells_apart(g.left) || cells_apart(g.right))
            return std::nullopt;
        if (left_x1 - left_x0 < MIN_COLUMN_WIDTH * unit_ || right_x1 - right_x0 < MIN_COLUMN_WIDTH * unit_)
            return std::nullopt;
        // Side by side, not one block above the other.
        if (overlap(left_y0, left_y1, right_y0, right_y1) < 2 * unit_)
            return std::nullopt;
        g.width = right_x0 - left_x1;
        if (g.width < MIN_GUTTER * unit_)
            return std::nullopt;
        g.score = int(std::min(g.left.size(), g.right.size()));
        return g;
    }

    // Whether the printed line of piece i runs to the right end of the column of pieces.
    bool runs_to_end(const QList<int>& side, int i) const
    {
        double column_right = -1e300, line_right = -1e300;
        const double y = box(i).center().y();
        for (int k : side) {
            column_right = std::max(column_right, box(k).right());
            if (box(k).top() <= y && box(k).bottom() >= y)
                line_right = std::max(line_right, box(k).right());
        }
        return line_right >= column_right - unit_;
    }

    // The usual space between one line of the pieces and the next (negative where boxes
    // overlap): the median over the lines.
    double leading(const QList<int>& side) const
    {
        QList<int> sorted = side;
        std::sort(sorted.begin(), sorted.end(), [&](int a, int b) { return box(a).top() < box(b).top(); });
        std::vector<double> gaps;
        for (qsizetype k = 1; k < sorted.size(); ++k) {
            const QRectF& a = box(sorted[k - 1]);
            const QRectF& b = box(sorted[k]);
            if (b.top() > a.center().y())  // the next line, not a piece beside this one
                gaps.push_back(b.top() - a.bottom());
        }
        if (gaps.empty())
            return 0;
        std::nth_element(gaps.begin(), gaps.begin() + long(gaps.size() / 2), gaps.end());
        return std::max(gaps[gaps.size() / 2], -0.5 * unit_);
    }

    // Whether most of the lines that the pieces make hold several pieces side by side, too
    // narrow to be columns of text themselves: the cells of a table.
    bool cells_apart(const QList<int>& side) const
    {
        QList<int> sorted = side;
        std::sort(sorted.begin(), sorted.end(), [&](int a, int b) { return box(a).top() < box(b).top(); });
        int lines = 0, several = 0;
        qsizetype pieces = 0, narrow = 0;
        QList<int> line;
        QRectF line_box;
        const auto close = [&] {
            if (line.size() >= 2) {
                ++several;
                pieces += line.size();
                for (int i : line)
                    narrow += box(i).width() < MIN_COLUMN_WIDTH * unit_ ? 1 : 0;
            }
            line.clear();
        };
        for (int i : sorted) {
            const QRectF& b = box(i);
            if (!line.isEmpty() &&
                overlap(line_box.top(), line_box.bottom(), b.top(), b.bottom()) > 0.5 * std::min(line_box.height(), b.height())) {
                line.append(i);
                line_box = line_box.united(b);
                continue;
            }
            close();
            ++lines;
            line = {i};
            line_box = b;
        }
        close();
        return several * 2 > lines && narrow * 2 > pieces;
    }

    void region(const QList<int>& items)
    {
        if (items.size() >= 2 * MIN_COLUMN_PIECES && unit_ > 0) {
            std::vector<double> ys;
            const std::vector<std::pair<double, double>> gaps = seeds(items, &ys);
            std::optional<Gutter> best;
            std::vector<std::pair<double, double>> tried;
            for (size_t s = 0; s < gaps.size(); ++s) {
                const auto [x0, x1] = gaps[s];
                const bool seen = std::any_of(tried.begin(), tried.end(), [&](const auto& t) {
                    return std::abs(t.first - x0) < 0.5 && std::abs(t.second - x1) < 0.5;
                });
                if (seen || tried.size() >= 400)
                    continue;
                tried.push_back({x0, x1});
                std::optional<Gutter> g = try_gutter(items, x0, x1, ys[s]);
                if (g && (!best || g->score > best->score || (g->score == best->score && g->width > best->width)))
                    best = std::move(g);
            }
            if (best) {
                region(best->above);
                region(best->left);
                region(best->right);
                region(best->below);
                return;
            }
        }
        leaf(items);
    }

    // One column: pieces that stand on the same height make a line.
    void leaf(const QList<int>& items)
    {
        if (items.isEmpty())
            return;
        QList<int> sorted = items;
        std::stable_sort(sorted.begin(), sorted.end(), [&](int a, int b) { return box(a).top() < box(b).top(); });
        QList<ReadingLine> lines;
        QList<bool> picture;
        for (int i : sorted) {
            const QRectF& b = box(i);
            bool placed = false;
            if (!pieces_[i].picture) {
                for (qsizetype l = lines.size() - 1; l >= 0 && l >= lines.size() - 4; --l) {
                    if (picture[l])
                        continue;
                    const QRectF& lb = lines[l].box;
                    const double share = overlap(lb.top(), lb.bottom(), b.top(), b.bottom());
                    if (share > 0.5 * std::min(lb.height(), b.height()) ||
                        (b.height() <= 0 && b.center().y() >= lb.top() && b.center().y() <= lb.bottom())) {
                        lines[l].pieces.append(i);
                        lines[l].box = lines[l].box.united(b);
                        placed = true;
                        break;
                    }
                }
            }
            if (!placed) {
                lines.append(ReadingLine{{i}, b, 0});
                picture.append(pieces_[i].picture);
            }
        }
        QList<int> order(lines.size());
        for (int l = 0; l < lines.size(); ++l)
            order[l] = l;
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return lines[a].box.center().y() < lines[b].box.center().y(); });
        double column_left = 1e300, column_right = -1e300;
        for (const ReadingLine& line : lines) {
            column_left = std::min(column_left, line.box.left());
            column_right = std::max(column_right, line.box.right());
        }
        // The column's usual space between lines: boxes as tall as the font's whole height
        // leave a paragraph space smaller than half a line, yet well above the usual.
        std::vector<double> gaps;
        for (qsizetype k = 1; k < order.size(); ++k)
            if (!picture[order[k]] && !picture[order[k - 1]])
                gaps.push_back(lines[order[k]].box.top() - lines[order[k - 1]].box.bottom());
        double usual = 1e300;
        if (gaps.size() >= 3) {
            std::nth_element(gaps.begin(), gaps.begin() + long(gaps.size() / 2), gaps.end());
            usual = gaps[gaps.size() / 2] + 0.3 * unit_;
        }
        const ReadingLine* prev = nullptr;
        bool prev_picture = false;
        for (int l : order) {
            ReadingLine& line = lines[l];
            std::stable_sort(line.pieces.begin(), line.pieces.end(),
                             [&](int a, int b) { return box(a).left() < box(b).left(); });
            bool starts = prev == nullptr || prev_picture || picture[l];
            if (prev == nullptr && !picture[l] && continues_column(line.box, column_left))
                starts = false;
            else if (!starts) {
                const double h = std::max(prev->box.height(), 0.1);
                const double gap = line.box.top() - prev->box.bottom();
                const double ratio = line.box.height() / h;
                const bool indented = line.box.left() - column_left > INDENT * unit_ &&
                                      prev->box.left() - column_left < 0.3 * unit_;
                starts = gap > std::min(PARAGRAPH_GAP * h, usual) || indented || ratio > HEIGHT_CHANGE ||
                         ratio < 1 / HEIGHT_CHANGE;
            }
            if (starts && !out_.isEmpty())
                ++paragraph_;
            line.paragraph = paragraph_;
            out_.append(line);
            prev = &lines[l];
            prev_picture = picture[l];
        }
        last_ = out_.last().box;
        last_picture_ = prev_picture;
        last_right_ = column_right;
    }

    // Whether a column that starts with this line goes on with the paragraph the column
    // before ended with: it starts higher up and to the right, flush, in the same size, and
    // the line before ran to its column's end.
    bool continues_column(const QRectF& first, double column_left) const
    {
        if (out_.isEmpty() || last_picture_)
            return false;
        const double ratio = first.height() / std::max(last_.height(), 0.1);
        return first.top() < last_.top() && first.left() >= last_right_ - 0.5 * unit_ &&
               first.left() - column_left < 0.3 * unit_ && ratio < HEIGHT_CHANGE && ratio > 1 / HEIGHT_CHANGE &&
               last_.right() >= last_right_ - 3 * unit_;
    }

    const QList<ReadingPiece>& pieces_;
    double unit_ = 0;
    QList<ReadingLine> out_;
    int paragraph_ = 0;
    // The last line placed and the column it closed.
    QRectF last_;
    bool last_picture_ = false;
    double last_right_ = 0;
};

// The tree's order: tagged pieces as given, each untagged one after the tagged piece that
// comes before it in the page's geometric order. A printed line is the run of pieces of one
// element that go on to the right on the same height.
QList<ReadingLine> tree_order(const QList<ReadingPiece>& pieces, const QList<ReadingLine>& geometric)
{
    const auto n = pieces.size();
    QList<int> geometric_line(n, -1);
    struct Key {
        int after;     // the tagged piece it follows (itself when tagged), -1 before all
        int rank;      // 0 for the tagged piece itself, then the untagged in geometric order
        int piece;
    };
    std::vector<Key> keys;
    keys.reserve(size_t(n));
    int last_tagged = -1;
    int rank = 0;
    for (int l = 0; l < geometric.size(); ++l)
        for (int p : geometric[l].pieces) {
            geometric_line[p] = l;
            if (pieces[p].element >= 0) {
                last_tagged = p;
                keys.push_back({p, 0, p});
            } else {
                keys.push_back({last_tagged, ++rank, p});
            }
        }
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        return a.after != b.after ? a.after < b.after : a.rank < b.rank;
    });
    // The group a piece's paragraph follows: its element, or its geometric paragraph.
    const auto group = [&](int p) {
        return pieces[p].element >= 0 ? pieces[p].element : -2 - geometric[geometric_line[p]].paragraph;
    };
    QList<ReadingLine> out;
    int paragraph = -1;
    int last = -1;  // the last piece placed
    for (const Key& key : keys) {
        const int p = key.piece;
        const QRectF& b = pieces[p].box;
        if (last >= 0 && !pieces[p].picture && !pieces[last].picture && group(p) == group(last)) {
            ReadingLine& line = out.last();
            const double share = std::min(line.box.bottom(), b.bottom()) - std::max(line.box.top(), b.top());
            const bool same_line = pieces[p].element >= 0
                                       ? share > 0.5 * std::min(line.box.height(), b.height()) &&
                                             b.left() >= pieces[last].box.right() - 0.5 * b.height()
                                       : geometric_line[p] == geometric_line[last];
            if (same_line) {
                line.pieces.append(p);
                line.box = line.box.united(b);
                last = p;
                continue;
            }
            const double h = std::max(line.box.height(), 0.1);
            const bool apart = pieces[p].element >= 0
                                   ? b.top() - line.box.bottom() > PARAGRAPH_GAP * h
                                   : geometric[geometric_line[p]].paragraph != geometric[geometric_line[last]].paragraph;
            if (apart)
                ++paragraph;
        } else {
            ++paragraph;
        }
        out.append(ReadingLine{{p}, b, paragraph});
        last = p;
    }
    return out;
}

}  // namespace

QList<ReadingLine> reading_order(const QList<ReadingPiece>& pieces)
{
    if (pieces.isEmpty())
        return {};
    QList<ReadingLine> geometric = Orderer(pieces).run();
    if (std::none_of(pieces.begin(), pieces.end(), [](const ReadingPiece& p) { return p.element >= 0; }))
        return geometric;
    return tree_order(pieces, geometric);
}

QList<QList<OrderedLine>> ordered_paragraphs(const mupdf::StructuredText& page)
{
    QList<ReadingPiece> pieces;
    QList<TextLineRef> refs;
    for (int b = 0; b < page.blocks.size(); ++b) {
        const mupdf::PageBlock& block = page.blocks[b];
        if (block.kind == mupdf::PageBlockKind::Image) {
            pieces.append({block.box, true, block.element});
            refs.append({b, -1});
            continue;
        }
        if (block.kind != mupdf::PageBlockKind::Text)
            continue;
        for (int l = 0; l < block.lines.size(); ++l) {
            const mupdf::PageLine& line = block.lines[l];
            // The box of the visible letters: a line of blanks alone has no place in the order.
            QRectF ink;
            for (const mupdf::PageSpan& span : line.spans)
                if (!span.text.trimmed().isEmpty())
                    ink = ink.isNull() ? span.box : ink.united(span.box);
            if (ink.isNull())
                continue;
            pieces.append({ink, false, block.element});
            refs.append({b, l});
        }
    }
    QList<QList<OrderedLine>> out;
    int current = -1;
    for (const ReadingLine& line : reading_order(pieces)) {
        if (out.isEmpty() || line.paragraph != current) {
            out.append(QList<OrderedLine>());
            current = line.paragraph;
        }
        OrderedLine ordered;
        ordered.box = line.box;
        for (int p : line.pieces)
            ordered.parts.append(refs[p]);
        out.last().append(ordered);
    }
    return out;
}

QList<int> block_order(const mupdf::StructuredText& page)
{
    QList<int> out;
    QList<bool> met(page.blocks.size(), false);
    for (const QList<OrderedLine>& paragraph : ordered_paragraphs(page))
        for (const OrderedLine& line : paragraph)
            for (const TextLineRef& ref : line.parts)
                if (!met[ref.block]) {
                    met[ref.block] = true;
                    out.append(ref.block);
                }
    QList<int> rest;
    for (int b = 0; b < page.blocks.size(); ++b)
        if (!met[b])
            rest.append(b);
    std::stable_sort(rest.begin(), rest.end(),
                     [&](int a, int b) { return page.blocks[a].box.top() < page.blocks[b].box.top(); });
    return out + rest;
}

QString line_text(const mupdf::StructuredText& page, const OrderedLine& line)
{
    // A line with right-to-left letters is read letter by letter across its pieces: a producer
    // may write its words, numbers and punctuation apart.
    mupdf::PageLine whole;
    for (const TextLineRef& ref : line.parts)
        if (ref.line >= 0)
            whole.spans += page.blocks[ref.block].lines[ref.line].spans;
    QString all;
    for (const mupdf::PageSpan& span : whole.spans)
        all += span.text;
    if (has_right_to_left(all)) {
        to_reading_order(whole, aligned_side(page, page.blocks[line.parts.front().block], line.box));
        all.clear();
        for (const mupdf::PageSpan& span : whole.spans)
            all += span.text;
        return all;
    }
    QStringList texts;
    QList<QRectF> boxes;
    for (const TextLineRef& ref : line.parts) {
        if (ref.line < 0)
            continue;
        const mupdf::PageLine& part = page.blocks[ref.block].lines[ref.line];
        QString text;
        for (const mupdf::PageSpan& span : part.spans)
            text += span.text;
        texts.append(text);
        boxes.append(part.box);
    }
    QString out;
    QRectF before;
    for (qsizetype k = 0; k < texts.size(); ++k) {
        const QString& text = texts[k];
        if (!out.isEmpty() && !out.back().isSpace() && !text.isEmpty() && !text.front().isSpace() &&
            gap_between(before, boxes[k]) > 0.1 * std::max(before.height(), boxes[k].height()))
            out += QLatin1Char(' ');
        out += text;
        before = boxes[k];
    }
    return out;
}

QString spelled_out(const QString& text)
{
    static const char* const LIGATURES[] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};
    QString out;
    out.reserve(text.size());
    for (QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u >= 0xFB00 && u <= 0xFB06)
            out += QLatin1String(LIGATURES[u - 0xFB00]);
        else
            out += ch;
    }
    return out;
}

QString page_plain_text(const mupdf::Document& doc, int index)
{
    QString out;
    for (const QStringList& paragraph : page_paragraph_lines(doc, index)) {
        for (const QString& line : paragraph)
            out += spelled_out(line) + QLatin1Char('\n');
        out += QLatin1Char('\n');
    }
    return out;
}

QList<QStringList> page_paragraph_lines(const mupdf::Document& doc, int index)
{
    const mupdf::StructuredText page = mupdf::structured_text(doc, index);
    QList<QStringList> out;
    for (const QList<OrderedLine>& paragraph : ordered_paragraphs(page)) {
        QStringList lines;
        for (const OrderedLine& line : paragraph)
            if (!line.picture())
                lines.append(line_text(page, line).trimmed());
        if (!lines.isEmpty())
            out.append(lines);
    }
    return out;
}

}  // namespace vivuruzoriz
