#include "core/output/page_flow.h"

#include "core/mupdf/page_rulings.h"
#include "core/navigation/links.h"
#include "core/output/table_finder.h"
#include "core/text/reading_order.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace vivuruzoriz::output {
namespace {

// The size most of the page's letters have.
double body_size(const mupdf::StructuredText& page)
{
    QHash<int, qsizetype> letters_at;
    for (const mupdf::PageBlock& block : page.blocks)
        for (const mupdf::PageLine& line : block.lines)
            for (const mupdf::PageSpan& span : line.spans)
                letters_at[int(std::lround(span.size * 2))] += span.text.trimmed().size();
    double body = 0;
    qsizetype most = -1;
    for (auto it = letters_at.constBegin(); it != letters_at.constEnd(); ++it)
        if (it.value() > most || (it.value() == most && it.key() / 2.0 < body)) {
            most = it.value();
            body = it.key() / 2.0;
        }
    return body;
}

bool right_to_left(const QList<FlowRun>& runs)
{
    for (const FlowRun& run : runs)
        for (QChar ch : run.text)
            switch (ch.direction()) {
            case QChar::DirR:
            case QChar::DirAL: return true;
            case QChar::DirL: return false;
            default: break;
            }
    return false;
}

// Blanks at both ends of the paragraph go, and runs left empty by that.
void trim_runs(QList<FlowRun>& runs)
{
    while (!runs.isEmpty()) {
        QString& t = runs.front().text;
        qsizetype k = 0;
        while (k < t.size() && t[k].isSpace())
            ++k;
        t.remove(0, k);
        if (!t.isEmpty())
            break;
        runs.removeFirst();
    }
    while (!runs.isEmpty()) {
        QString& t = runs.back().text;
        qsizetype k = t.size();
        while (k > 0 && t[k - 1].isSpace())
            --k;
        t.truncate(k);
        if (!t.isEmpty())
            break;
        runs.removeLast();
    }
}

}  // namespace

PageFlow page_flow(const mupdf::Document& doc, int index)
{
    mupdf::StructuredTextOptions opts;
    opts.images = true;
    opts.image_bytes = true;
    const mupdf::StructuredText page = mupdf::structured_text(doc, index, opts);
    PageFlow flow;
    flow.size = page.size;
    QList<FoundTable> tables;
    try {
        tables = find_tables(mupdf::page_rulings(doc, index), page);
    } catch (const std::exception&) {
        tables.clear();  // a page whose drawing can't be read is taken as text only
    }
    QList<QRectF> link_areas;
    for (const RawLink& link : raw_links(doc, index)) {
        FlowLink target;
        if (link.kind == RawLink::Kind::URI && !link.uri.isEmpty())
            target.uri = link.uri;
        else if (link.kind == RawLink::Kind::GOTO && link.page >= 0)
            target.page = link.page;
        else
            continue;
        link_areas.append(link.from.normalized());
        flow.links.append(target);
    }
    const double body = body_size(page);

    // Tables, pictures and text lines outside the tables in one reading order.
    struct Piece {
        int table = -1;
        int block = -1;
        int line = -1;  // -1: a picture block
    };
    QList<ReadingPiece> pieces;
    QList<Piece> what;
    for (int t = 0; t < tables.size(); ++t) {
        pieces.append({tables[t].box, true});
        what.append({t, -1, -1});
    }
    for (int b = 0; b < page.blocks.size(); ++b) {
        const mupdf::PageBlock& block = page.blocks[b];
        if (block.kind == mupdf::PageBlockKind::Image) {
            if (!block.image.isEmpty()) {
                pieces.append({block.box, true});
                what.append({-1, b, -1});
            }
            continue;
        }
        if (block.kind != mupdf::PageBlockKind::Text)
            continue;
        for (int l = 0; l < block.lines.size(); ++l) {
            QRectF ink;
            for (const mupdf::PageSpan& span : block.lines[l].spans)
                if (!span.text.trimmed().isEmpty())
                    ink = ink.isNull() ? span.box : ink.united(span.box);
            // The table holds its own text; a block can run on past the table's edge.
            if (ink.isNull() || std::any_of(tables.begin(), tables.end(),
                                            [&](const FoundTable& t) { return t.box.contains(ink.center()); }))
                continue;
            pieces.append({ink, false});
            what.append({-1, b, l});
        }
    }

    const QList<ReadingLine> lines = reading_order(pieces);

    // Printed lines whose cells stand under common columns are a table without rules. A
    // line with a link stays text, so the link does too (a contents list is such lines).
    QHash<qsizetype, UnruledTable> unruled;  // by its first line
    {
        QList<std::optional<QList<PlacedCell>>> cells;
        for (const ReadingLine& line : lines) {
            QList<const mupdf::PageLine*> parts;
            for (int p : line.pieces)
                if (what[p].line >= 0)
                    parts << &page.blocks[what[p].block].lines[what[p].line];
            cells << (parts.isEmpty() ? std::nullopt : std::optional(placed_cells(parts)));
        }
        const auto linked = [&](const ReadingLine& line) {
            for (int p : line.pieces)
                for (const mupdf::PageSpan& span : page.blocks[what[p].block].lines[what[p].line].spans)
                    if (!span.text.trimmed().isEmpty() &&
                        std::any_of(link_areas.begin(), link_areas.end(),
                                    [&](const QRectF& area) { return area.contains(span.box.center()); }))
                        return true;
            return false;
        };
        for (const UnruledTable& t : unruled_tables(cells))
            if (reads_as_table(t) && std::none_of(lines.begin() + t.first, lines.begin() + t.end, linked))
                unruled.insert(t.first, t);
    }

    for (qsizetype i = 0; i < lines.size();) {
        const Piece& first = what[lines[i].pieces.front()];
        if (first.table >= 0) {
            FlowItem item;
            item.kind = FlowKind::Table;
            item.rows = tables[first.table].rows;
            item.ruled = true;
            flow.items.append(item);
            ++i;
            continue;
        }
        if (const auto t = unruled.constFind(i); t != unruled.constEnd()) {
            FlowItem item;
            item.kind = FlowKind::Table;
            for (const QList<PlacedCell>& row : t->rows) {
                QStringList texts;
                for (const PlacedCell& cell : row)
                    texts << cell.text;
                item.rows << texts;
            }
            flow.items.append(item);
            i = t->end;
            continue;
        }
        if (first.line < 0) {
            FlowItem item;
            item.kind = FlowKind::Picture;
            item.picture = page.blocks[first.block];
            flow.items.append(item);
            ++i;
            continue;
        }
        // A paragraph: the printed lines of one paragraph number, run on.
        qsizetype end = i + 1;
        while (end < lines.size() && lines[end].paragraph == lines[i].paragraph && what[lines[end].pieces.front()].line >= 0 &&
               what[lines[end].pieces.front()].table < 0 && !unruled.contains(end))
            ++end;
        FlowItem item;
        QString text;  // the paragraph so far
        double largest = 0;
        bool all_bold = true;
        for (qsizetype l = i; l < end; ++l) {
            bool line_start = true;
            for (int p : lines[l].pieces) {
                const mupdf::PageLine& part = page.blocks[what[p].block].lines[what[p].line];
                bool first_span = true;
                for (const mupdf::PageSpan& span : part.spans) {
                    QString piece = span.text;
                    if (piece.isEmpty())
                        continue;
                    if (!piece.trimmed().isEmpty()) {
                        largest = std::max(largest, span.size);
                        all_bold = all_bold && (span.flags & mupdf::SPAN_BOLD);
                    }
                    // Lines and the pieces of a printed line are joined by one blank, a word
                    // broken at a line end by nothing.
                    if (first_span && !text.isEmpty() && !text.back().isSpace()) {
                        if (line_start && text.endsWith(QLatin1Char('-')) && piece.front().isLower()) {
                            text.chop(1);
                            for (qsizetype r = item.runs.size() - 1; r >= 0; --r)
                                if (!item.runs[r].text.isEmpty()) {
                                    item.runs[r].text.chop(1);
                                    break;
                                }
                        } else if (!piece.front().isSpace()) {
                            piece.prepend(QLatin1Char(' '));
                        }
                    }
                    first_span = false;
                    int link = -1;
                    const QPointF centre = span.box.center();
                    for (int k = 0; k < link_areas.size(); ++k)
                        if (link_areas[k].contains(centre))
                            link = k;
                    text += piece;
                    item.runs.append(FlowRun{piece, span.font, span.size, span.flags, span.srgb, link});
                }
                line_start = false;
            }
        }
        trim_runs(item.runs);
        if (!item.runs.isEmpty()) {
            if (body > 0 && largest >= 1.6 * body)
                item.level = 1;
            else if (body > 0 && largest >= 1.3 * body)
                item.level = 2;
            else if (body > 0 && largest >= 1.1 * body && all_bold)
                item.level = 3;
            if (item.level > 0) {
                item.kind = FlowKind::Heading;
                item.heading_size = largest;
                // A heading in bold throughout needs no bold of its own.
                if (all_bold)
                    for (FlowRun& run : item.runs)
                        run.flags &= ~mupdf::SPAN_BOLD;
            }
            item.right_to_left = right_to_left(item.runs);
            flow.items.append(item);
        }
        i = end;
    }
    return flow;
}

void HeadingLevels::add(const PageFlow& flow)
{
    for (const FlowItem& item : flow.items) {
        if (item.kind != FlowKind::Heading)
            continue;
        const int size = int(std::lround(item.heading_size));
        if (!sizes_.contains(size)) {
            sizes_.append(size);
            std::sort(sizes_.begin(), sizes_.end(), std::greater<int>());
        }
    }
}

int HeadingLevels::level(const FlowItem& heading) const
{
    const qsizetype rank = sizes_.indexOf(int(std::lround(heading.heading_size)));
    return rank < 0 ? heading.level : int(std::min<qsizetype>(rank + 1, 3));
}

}  // namespace vivuruzoriz::output
