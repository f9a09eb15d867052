#include "core/output/table_finder.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace vivuruzoriz::output {
namespace {

// Lines this close count as touching or as one line.
constexpr double SNAP = 2.0;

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
            if (last.horizontal == r.horizontal && std::abs(last.at - r.at) <= SNAP / 2 && r.from <= last.to + SNAP) {
                last.to = std::max(last.to, r.to);
                continue;
            }
        }
        out.push_back(r);
    }
    return out;
}

bool crosses(const Rule& h, const Rule& v)
{
    return v.at >= h.from - SNAP && v.at <= h.to + SNAP && h.at >= v.from - SNAP && h.at <= v.to + SNAP;
}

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
        if (out.empty() || x - out.back() > SNAP)
            out.push_back(x);
    }
    return out;
}

int slot(const std::vector<double>& edges, double v)
{
    for (size_t i = 0; i + 1 < edges.size(); ++i) {
        if (v >= edges[i] && v < edges[i + 1])
            return int(i);
    }
    return -1;
}

}  // namespace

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
            box = box.isNull() ? extent : box.united(extent);
        }
        const std::vector<double> row_edges = clustered(ys);
        const std::vector<double> col_edges = clustered(xs);
        if (row_edges.size() < 2 || col_edges.size() < 2 || (row_edges.size() - 1) * (col_edges.size() - 1) < 2)
            continue;
        const int rows = int(row_edges.size()) - 1;
        const int cols = int(col_edges.size()) - 1;
        // Per cell: (line key, text) pieces in page order.
        std::vector<std::vector<std::pair<int, QString>>> cells(size_t(rows * cols));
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
                    const int last = slot(col_edges, span.box.right() - SNAP);
                    if (first == last || first < 0 || last < 0 || span.text.isEmpty()) {
                        const int c = slot(col_edges, span.box.center().x());
                        if (c >= 0)
                            cells[size_t(r * cols + c)].push_back({line_key, span.text});
                        continue;
                    }
                    const double step = span.box.width() / double(span.text.size());
                    qsizetype at = 0;
                    while (at < span.text.size()) {
                        qsizetype end = at;
                        while (end < span.text.size() && !span.text[end].isSpace())
                            ++end;
                        if (end > at) {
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

}  // namespace vivuruzoriz::output
