#include "core/output/page_flow.h"

#include "core/navigation/links.h"
#include "core/output/font_kinds.h"
#include "core/output/page_rulings.h"
#include "core/output/page_text_tidy.h"
#include "core/output/table_finder.h"
#include "core/text/bidi_line.h"
#include "core/text/reading_order.h"

#include <QHash>
#include <QSet>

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

// A footnote's mark: a number of up to three digits, or one of the signs set for notes.
bool note_mark(const QString& text)
{
    if (text.isEmpty() || text.size() > 3)
        return false;
    if (std::all_of(text.begin(), text.end(), [](QChar ch) { return ch.isDigit(); }))
        return true;
    return text.size() == 1 && QStringLiteral("*\u2020\u2021\u00a7\u00b6").contains(text[0]);
}

// The line's span of the largest letters, or none when it holds only blanks.
const mupdf::PageSpan* largest_span(const mupdf::PageLine& line)
{
    const mupdf::PageSpan* big = nullptr;
    for (const mupdf::PageSpan& span : line.spans)
        if (!span.text.trimmed().isEmpty() && (!big || span.size > big->size))
            big = &span;
    return big;
}

// A note's mark set small and raised against the line's largest letters.
bool raised_mark(const mupdf::PageSpan& span, const mupdf::PageSpan& big)
{
    return note_mark(span.text.trimmed()) && span.size <= 0.8 * big.size &&
           span.box.bottom() < big.box.bottom() - 0.2 * big.size;
}

// The footnotes at a page's foot: small lines, below the text, each note starting with a mark
// that a line above carries raised (smaller, and standing higher than the letters beside it).
struct Footnotes {
    QHash<qsizetype, int> starts;                 // printed line -> note
    QSet<qsizetype> lines;                        // every printed line of the notes
    QHash<const mupdf::PageSpan*, int> marks;     // a raised mark above -> its note
    QStringList mark_texts;                       // per note
};

Footnotes find_footnotes(const QList<ReadingLine>& lines, const QList<QList<const mupdf::PageLine*>>& parts,
                         double body, double page_height)
{
    struct Raised {
        qsizetype line;
        const mupdf::PageSpan* span;
        QString mark;
    };
    QList<Raised> raised;
    QList<double> largest(lines.size(), 0);
    QList<QString> leading(lines.size());
    for (qsizetype l = 0; l < lines.size(); ++l) {
        const mupdf::PageSpan* big = nullptr;
        const mupdf::PageSpan* first = nullptr;
        for (const mupdf::PageLine* part : parts[l])
            for (const mupdf::PageSpan& span : part->spans) {
                if (span.text.trimmed().isEmpty())
                    continue;
                if (!first)
                    first = &span;
                if (!big || span.size > big->size)
                    big = &span;
            }
        if (!big)
            continue;
        largest[l] = big->size;
        const QString head = first->text.trimmed();
        if (note_mark(head))
            leading[l] = head;
        else if (const QString word = head.section(QLatin1Char(' '), 0, 0); word != head && note_mark(word))
            leading[l] = word;
        // A mark alone (a page number at the foot) starts no note.
        if (first == big && head == leading[l]) {
            bool more = false;
            for (const mupdf::PageLine* part : parts[l])
                for (const mupdf::PageSpan& span : part->spans)
                    more = more || (&span != first && !span.text.trimmed().isEmpty());
            if (!more)
                leading[l].clear();
        }
        for (const mupdf::PageLine* part : parts[l])
            for (const mupdf::PageSpan& span : part->spans)
                if (raised_mark(span, *big))
                    raised.append({l, &span, span.text.trimmed()});
    }
    Footnotes notes;
    if (body <= 0)
        return notes;
    const auto small = [&](qsizetype l) { return largest[l] > 0 && largest[l] <= 0.9 * body; };
    // The notes' lines, top down: small ones from the first note on, until a wide gap.
    QList<qsizetype> order;
    for (qsizetype l = 0; l < lines.size(); ++l)
        if (small(l) && lines[l].box.top() > 0.4 * page_height)
            order.append(l);
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b) { return lines[a].box.top() < lines[b].box.top(); });
    QSet<int> used;
    const auto mark_above = [&](qsizetype l) -> int {
        if (leading[l].isEmpty())
            return -1;
        for (int r = 0; r < raised.size(); ++r)
            if (!used.contains(r) && raised[r].mark == leading[l] && !notes.lines.contains(raised[r].line) &&
                lines[raised[r].line].box.bottom() <= lines[l].box.top() + 1)
                return r;
        return -1;
    };
    double last_bottom = 0;
    for (qsizetype l : order) {
        const QRectF& box = lines[l].box;
        if (!notes.lines.isEmpty() && box.top() - last_bottom > 1.5 * box.height())
            break;
        const int r = mark_above(l);
        if (r < 0) {
            if (notes.lines.isEmpty())
                continue;  // small text above the first note is the page's own
        } else {
            used.insert(r);
            const int note = int(notes.mark_texts.size());
            notes.mark_texts.append(raised[r].mark);
            notes.marks.insert(raised[r].span, note);
            notes.starts.insert(l, note);
        }
        notes.lines.insert(l);
        last_bottom = std::max(last_bottom, box.bottom());
    }
    return notes;
}

// What a printed line's piece is: a table, a picture block, or a text line of a block.
struct Piece {
    int table = -1;
    int block = -1;
    int line = -1;  // -1: a picture block
};

// The page taken apart: its tables, the areas of its links, and its pieces in reading order.
struct PageParts {
    const mupdf::StructuredText& page;
    QList<FoundTable> tables;
    QList<QRectF> link_areas;
    QList<Piece> what;                            // per reading piece
    QList<ReadingLine> lines;                     // printed lines in reading order
    QList<QList<const mupdf::PageLine*>> parts;  // per printed line, its text lines
    QList<QList<QRectF>> pieces;                  // per printed line, its pieces' boxes in order
    Footnotes notes;
    QHash<qsizetype, UnruledTable> unruled;  // by its first line

    const mupdf::PageLine& text_line(int piece) const { return page.blocks[what[piece].block].lines[what[piece].line]; }
};

QList<FoundTable> ruled_tables(const mupdf::Document& doc, int index, const mupdf::StructuredText& page)
{
    try {
        return find_tables(page_rulings(doc, index), page);
    } catch (const std::exception&) {
        return {};  // a page whose drawing can't be read is taken as text only
    }
}

// The page's tables: those its structure tags, as tagged (ruled when a grid is drawn over
// them), and the ruled ones found elsewhere.
QList<FoundTable> page_tables(const mupdf::Document& doc, int index, const mupdf::StructuredText& page)
{
    QList<FoundTable> tables = tagged_tables(page);
    const qsizetype tagged = tables.size();
    for (const FoundTable& ruled : ruled_tables(doc, index, page)) {
        bool same = false;
        for (qsizetype t = 0; t < tagged; ++t) {
            const QRectF both = tables[t].box.intersected(ruled.box);
            const double smaller = std::min(tables[t].box.width() * tables[t].box.height(), ruled.box.width() * ruled.box.height());
            if (!both.isEmpty() && both.width() * both.height() > 0.5 * smaller) {
                tables[t].ruled = true;
                same = true;
            }
        }
        if (!same)
            tables << ruled;
    }
    std::stable_sort(tables.begin(), tables.end(), [](const FoundTable& a, const FoundTable& b) { return a.box.top() < b.box.top(); });
    return tables;
}

// The page's links that lead somewhere: their targets into `links`, their areas returned.
QList<QRectF> page_links(const mupdf::Document& doc, int index, QList<FlowLink>& links)
{
    QList<QRectF> areas;
    for (const RawLink& link : raw_links(doc, index)) {
        FlowLink target;
        if (link.kind == RawLink::Kind::URI && !link.uri.isEmpty())
            target.uri = link.uri;
        else if (link.kind == RawLink::Kind::GOTO && link.page >= 0)
            target.page = link.page;
        else
            continue;
        areas.append(link.from.normalized());
        links.append(target);
    }
    return areas;
}

// The part of a text line that sets its height: without raised marks. A raised mark doesn't
// make the printed line taller, which would part it from its paragraph's next line: neither
// itself, nor the blank after it that MuPDF boxes from the mark's height down to the line.
QRectF line_ink(const mupdf::PageLine& line)
{
    const mupdf::PageSpan* big = largest_span(line);
    QRectF ink;
    bool raised = false;
    for (const mupdf::PageSpan& span : line.spans) {
        if (span.text.trimmed().isEmpty())
            continue;
        if (raised_mark(span, *big))
            raised = true;
        else
            ink = ink.isNull() ? span.box : ink.united(span.box);
    }
    if (raised) {
        QRectF level = ink;
        for (const mupdf::PageSpan& span : line.spans)
            if (span.size >= 0.95 * big->size && !span.text.trimmed().isEmpty()) {
                level.setTop(std::max(level.top(), span.box.top()));
                level.setBottom(std::min(level.bottom(), span.box.bottom()));
            }
        if (level.height() > 0)
            ink = level;
    }
    return ink;
}

// A right-to-left page read as its mirror image: columns from the right, a line's pieces
// from its right end, a first line indented from the right.
QRectF mirrored(const QRectF& r)
{
    return QRectF(-r.right(), r.top(), r.width(), r.height());
}

// The pieces of a printed line in its reading order: a right-to-left line from its right
// end, a run of left-to-right pieces (a name, a number in another font) kept in its own order.
void pieces_in_reading_order(const PageParts& p, QList<int>& pieces, const QList<ReadingPiece>& boxes)
{
    std::stable_sort(pieces.begin(), pieces.end(),
                     [&](int a, int b) { return boxes[a].box.center().x() < boxes[b].box.center().x(); });
    QStringList texts;
    for (int piece : pieces) {
        QString text;
        if (p.what[piece].line >= 0)
            for (const mupdf::PageSpan& span : p.text_line(piece).spans)
                text += span.text;
        texts.append(text);
    }
    QList<int> ordered;
    for (const int k : reading_sequence(texts).order)
        ordered.append(pieces[k]);
    pieces = ordered;
}

QString piece_text(const PageParts& p, int piece)
{
    QString text;
    if (p.what[piece].line >= 0)
        for (const mupdf::PageSpan& span : p.text_line(piece).spans)
            text += span.text;
    return text;
}

// Pieces of one paragraph on one height are one printed line, in whatever order they came
// (a structure tree can give a line's full stop, set apart, before the line's letters).
void join_side_by_side(PageParts& p, const QList<ReadingPiece>& pieces)
{
    const auto text = [&](const ReadingLine& line) {
        return std::all_of(line.pieces.begin(), line.pieces.end(), [&](int k) { return p.what[k].line >= 0; });
    };
    QList<ReadingLine> out;
    for (const ReadingLine& line : p.lines) {
        if (!out.isEmpty() && out.back().paragraph == line.paragraph && text(out.back()) && text(line)) {
            ReadingLine& last = out.back();
            const double share = std::min(last.box.bottom(), line.box.bottom()) - std::max(last.box.top(), line.box.top());
            const bool apart = std::all_of(line.pieces.begin(), line.pieces.end(), [&](int k) {
                return std::none_of(last.pieces.begin(), last.pieces.end(), [&](int j) {
                    // Touching boxes (a full stop against its word) aren't in each other's way.
                    return pieces[k].box.left() < pieces[j].box.right() - 1 && pieces[j].box.left() < pieces[k].box.right() - 1;
                });
            });
            if (apart && share > 0.5 * std::min(last.box.height(), line.box.height())) {
                last.pieces += line.pieces;
                last.box = last.box.united(line.box);
                continue;
            }
        }
        out.append(line);
    }
    p.lines = out;
}

// Tables, pictures and text lines outside the tables in one reading order.
void order_pieces(PageParts& p)
{
    QList<ReadingPiece> pieces;
    for (int t = 0; t < p.tables.size(); ++t) {
        pieces.append({p.tables[t].box, true});
        p.what.append({t, -1, -1});
    }
    for (int b = 0; b < p.page.blocks.size(); ++b) {
        const mupdf::PageBlock& block = p.page.blocks[b];
        if (block.kind == mupdf::PageBlockKind::Image) {
            if (!block.image.isEmpty()) {
                pieces.append({block.box, true, block.element});
                p.what.append({-1, b, -1});
            }
            continue;
        }
        if (block.kind != mupdf::PageBlockKind::Text)
            continue;
        for (int l = 0; l < block.lines.size(); ++l) {
            const QRectF ink = line_ink(block.lines[l]);
            // The table holds its own text; a block can run on past the table's edge.
            if (ink.isNull() || std::any_of(p.tables.begin(), p.tables.end(),
                                            [&](const FoundTable& t) { return t.box.contains(ink.center()); }))
                continue;
            pieces.append({ink, false, block.element});
            p.what.append({-1, b, l});
        }
    }
    QString all;
    for (int i = 0; i < pieces.size(); ++i)
        all += piece_text(p, i);
    const bool rtl_page = reads_right_to_left(all);
    QList<ReadingPiece> seen = pieces;
    if (rtl_page)
        for (ReadingPiece& piece : seen)
            piece.box = mirrored(piece.box);
    p.lines = reading_order(seen);
    join_side_by_side(p, pieces);
    for (ReadingLine& line : p.lines) {
        if (rtl_page)
            line.box = mirrored(line.box);
        QString text;
        for (int piece : line.pieces)
            text += piece_text(p, piece);
        if (has_right_to_left(text))
            pieces_in_reading_order(p, line.pieces, pieces);
        else
            std::stable_sort(line.pieces.begin(), line.pieces.end(),
                             [&](int a, int b) { return pieces[a].box.left() < pieces[b].box.left(); });
        p.pieces.append(QList<QRectF>());
        p.parts.append(QList<const mupdf::PageLine*>());
        for (int piece : line.pieces) {
            p.pieces.back() << pieces[piece].box;
            if (p.what[piece].line >= 0)
                p.parts.back() << &p.text_line(piece);
        }
    }
}

// The width of a printed line's first word (in its reading order), 0 when unknown. Chinese
// and Japanese lines break after any letter: their first word is one letter.
double first_word_width(const PageParts& p, qsizetype l)
{
    QRectF word;
    for (const mupdf::PageLine* part : p.parts[l])
        for (const mupdf::PageSpan& span : part->spans)
            for (qsizetype i = 0; i < span.text.size() && i < span.chars.size(); ++i) {
                if (span.text[i].isSpace()) {
                    if (!word.isNull())
                        return word.width();
                    continue;
                }
                if (word.isNull() && is_cjk(span.text[i]))
                    return span.chars[i].width();
                word = word.isNull() ? span.chars[i] : word.united(span.chars[i]);
            }
    return word.isNull() ? 0 : word.width();
}

// Lines of one paragraph stand as close as the page's lines usually do, and each but the
// last runs on until the next line's first word would not have fitted: a line set further
// from the one before, or after a line that ends short, starts a paragraph of its own
// (paragraph spacing smaller than half a line, or none).
void split_spaced_paragraphs(PageParts& p)
{
    const auto text_line = [&](qsizetype l) { return !p.parts[l].isEmpty(); };
    const auto similar = [&](qsizetype a, qsizetype b) {
        const double ha = p.lines[a].box.height(), hb = p.lines[b].box.height();
        return std::abs(ha - hb) < 0.2 * std::max(ha, hb);
    };
    std::vector<double> gaps;
    QHash<int, std::pair<double, double>> extent;  // paragraph -> its lines' left and right ends
    for (qsizetype l = 0; l < p.lines.size(); ++l) {
        const QRectF& box = p.lines[l].box;
        auto it = extent.find(p.lines[l].paragraph);
        if (it == extent.end())
            extent.insert(p.lines[l].paragraph, {box.left(), box.right()});
        else
            *it = {std::min(it->first, box.left()), std::max(it->second, box.right())};
        if (l + 1 < p.lines.size() && p.lines[l].paragraph == p.lines[l + 1].paragraph && text_line(l) &&
            text_line(l + 1) && similar(l, l + 1))
            gaps.push_back(p.lines[l + 1].box.top() - p.lines[l].box.bottom());
    }
    std::sort(gaps.begin(), gaps.end());
    const double usual = gaps.empty() ? 0 : gaps[(gaps.size() - 1) / 2];
    // The edges most of a paragraph's lines keep to: a line ends short on the other side,
    // whichever way it reads (some producers set right-to-left text flush left).
    QHash<int, std::pair<int, int>> flush;  // paragraph -> lines at its left end, at its right end
    QHash<int, int> counted;
    for (qsizetype l = 0; l < p.lines.size(); ++l) {
        const QRectF& box = p.lines[l].box;
        const auto [left, right] = extent.value(p.lines[l].paragraph);
        auto& [at_left, at_right] = flush[p.lines[l].paragraph];
        at_left += box.left() - left < 0.5 * box.height() ? 1 : 0;
        at_right += right - box.right() < 0.5 * box.height() ? 1 : 0;
        ++counted[p.lines[l].paragraph];
    }
    QList<int> found;  // the paragraphs as the reading order found them
    for (const ReadingLine& line : p.lines)
        found.append(line.paragraph);
    int shift = 0;
    for (qsizetype l = 1; l < p.lines.size(); ++l) {
        const int paragraph = found[l];
        p.lines[l].paragraph += shift;
        if (paragraph != found[l - 1] || !text_line(l) || !text_line(l - 1) || !similar(l - 1, l))
            continue;
        const QRectF& above = p.lines[l - 1].box;
        const QRectF& box = p.lines[l].box;
        const double h = std::min(above.height(), box.height());
        const auto [left, right] = extent.value(paragraph);
        QString text;
        for (const mupdf::PageLine* part : p.parts[l - 1])
            for (const mupdf::PageSpan& span : part->spans)
                text += span.text;
        const auto [at_left, at_right] = flush.value(paragraph);
        const int most = counted.value(paragraph) / 2;
        const bool left_flush = at_left > most, right_flush = at_right > most;
        const bool from_right = left_flush == right_flush ? reads_right_to_left(text) : right_flush;
        const double room = from_right ? above.left() - left : right - above.right();
        const double word = first_word_width(p, l);
        const bool spaced = !gaps.empty() && box.top() - above.bottom() > usual + 0.3 * h;
        const bool ended = word > 0 && room > word + 0.5 * h;
        if (spaced || ended) {
            ++shift;
            ++p.lines[l].paragraph;
        }
    }
}

// Printed lines whose cells stand under common columns are a table without rules. A line
// with a link stays text, so the link does too (a contents list is such lines).
void find_unruled_tables(PageParts& p)
{
    QList<std::optional<QList<PlacedCell>>> cells;
    for (qsizetype l = 0; l < p.lines.size(); ++l)
        cells << (p.parts[l].isEmpty() || p.notes.lines.contains(l) ? std::nullopt
                                                                     : std::optional(placed_cells(p.parts[l])));
    const auto linked = [&](const ReadingLine& line) {
        for (int piece : line.pieces)
            for (const mupdf::PageSpan& span : p.text_line(piece).spans)
                if (!span.text.trimmed().isEmpty() &&
                    std::any_of(p.link_areas.begin(), p.link_areas.end(),
                                [&](const QRectF& area) { return area.contains(span.box.center()); }))
                    return true;
        return false;
    };
    for (const UnruledTable& t : unruled_tables(cells))
        if (reads_as_table(t) && std::none_of(p.lines.begin() + t.first, p.lines.begin() + t.end, linked))
            p.unruled.insert(t.first, t);
}

// The runs of printed lines [from, end), with the size of their largest letters and whether
// every letter is bold.
struct JoinedText {
    QList<FlowRun> runs;
    double largest = 0;
    bool all_bold = true;
};

// Whether a blank goes between text that ends with `before` and a piece starting with
// `after`: not inside Chinese, Japanese or Korean text, which sets no blanks, and between the
// pieces of one printed line only where the page leaves a gap.
bool blank_between(QChar before, QChar after, bool line_start, double gap, double height)
{
    if (is_cjk(before) && is_cjk(after) && (line_start || gap < 0.5 * height))
        return false;
    if (!line_start && gap < 0.1 * height)
        return false;
    return !after.isSpace();
}

JoinedText join_lines(const PageParts& p, qsizetype from, qsizetype end)
{
    JoinedText joined;
    QString text;  // the paragraph so far
    for (qsizetype l = from; l < end; ++l) {
        bool line_start = true;
        QRectF last_box;
        const mupdf::PageSpan* big = nullptr;  // the printed line's largest letters
        for (const mupdf::PageLine* part : p.parts[l])
            if (const mupdf::PageSpan* s = largest_span(*part); s && (!big || s->size > big->size))
                big = s;
        for (qsizetype k = 0; k < p.lines[l].pieces.size(); ++k) {
            const int piece_index = p.lines[l].pieces[k];
            const mupdf::PageLine& part = p.text_line(piece_index);
            const QRectF& box = p.pieces[l][k];
            const QRectF before = last_box;
            const double gap = before.isNull() ? 0 : gap_between(before, box);
            last_box = box;
            bool first_span = true;
            for (const mupdf::PageSpan& span : part.spans) {
                QString piece = span.text;
                if (piece.isEmpty())
                    continue;
                if (!piece.trimmed().isEmpty()) {
                    joined.largest = std::max(joined.largest, span.size);
                    joined.all_bold = joined.all_bold && (span.flags & mupdf::SPAN_BOLD);
                }
                // Lines and the pieces of a printed line are joined by one blank, a word
                // broken at a line end by nothing.
                if (first_span && !text.isEmpty() && !text.back().isSpace()) {
                    if (line_start && broken_word(text, piece)) {
                        text.chop(1);
                        for (qsizetype r = joined.runs.size() - 1; r >= 0; --r)
                            if (!joined.runs[r].text.isEmpty()) {
                                joined.runs[r].text.chop(1);
                                break;
                            }
                    } else if (blank_between(text.back(), piece.front(), line_start, gap,
                                             std::min(box.height(), before.height()))) {
                        piece.prepend(QLatin1Char(' '));
                    }
                }
                first_span = false;
                int link = -1;
                const QPointF centre = span.box.center();
                for (int n = 0; n < p.link_areas.size(); ++n)
                    if (p.link_areas[n].contains(centre))
                        link = n;
                if (p.notes.marks.contains(&span))
                    link = -1;  // a note's mark leads to its note by itself
                text += piece;
                FlowRun run{piece, span.font, span.size, span.flags, span.srgb, link, p.notes.marks.value(&span, -1)};
                run.raised = big && &span != big && raised_mark(span, *big);
                joined.runs.append(run);
            }
            line_start = false;
        }
    }
    trim_runs(joined.runs);
    return joined;
}

// Where a paragraph that starts at printed line i ends: the printed lines of one paragraph
// number, run on; a footnote: its lines up to the next note.
qsizetype paragraph_end(const PageParts& p, qsizetype i, bool note)
{
    qsizetype end = i + 1;
    if (note)
        while (end < p.lines.size() && p.notes.lines.contains(end) && !p.notes.starts.contains(end))
            ++end;
    else
        while (end < p.lines.size() && p.lines[end].paragraph == p.lines[i].paragraph &&
               p.what[p.lines[end].pieces.front()].line >= 0 && p.what[p.lines[end].pieces.front()].table < 0 &&
               !p.unruled.contains(end) && !p.notes.lines.contains(end))
            ++end;
    return end;
}

// The lines of a footnote starting at printed line i go to their note, without the note's
// own mark: the writers give the note its mark.
void add_to_note(PageFlow& flow, const PageParts& p, qsizetype i, QList<FlowRun> runs, int& current_note)
{
    const auto start = p.notes.starts.constFind(i);
    if (start != p.notes.starts.constEnd()) {
        current_note = *start;
        if (!runs.isEmpty() && runs.front().text.startsWith(flow.notes[current_note].mark)) {
            runs.front().text.remove(0, flow.notes[current_note].mark.size());
            trim_runs(runs);
        }
    }
    // Lines the reading order sets apart from their note's start go on with it.
    if (current_note >= 0) {
        if (!flow.notes[current_note].runs.isEmpty() && !runs.isEmpty())
            runs.front().text.prepend(QLatin1Char(' '));
        flow.notes[current_note].runs += runs;
    }
}

// A paragraph of letters larger than the body's (or a little larger and bold throughout) is
// a heading. Word processors set their smallest headings a point above the body (12 over 11,
// 13 over 12), bold.
void set_heading_level(FlowItem& item, const JoinedText& joined, double body)
{
    if (body > 0 && joined.largest >= 1.6 * body)
        item.level = 1;
    else if (body > 0 && joined.largest >= 1.3 * body)
        item.level = 2;
    else if (body > 0 && joined.largest >= 1.05 * body && joined.all_bold)
        item.level = 3;
    if (item.level > 0) {
        item.kind = FlowKind::Heading;
        item.heading_size = joined.largest;
        // A heading in bold throughout needs no bold of its own.
        if (joined.all_bold)
            for (FlowRun& run : item.runs)
                run.flags &= ~mupdf::SPAN_BOLD;
    }
}

FlowItem unruled_table_item(const UnruledTable& t)
{
    FlowItem item;
    item.kind = FlowKind::Table;
    for (const QList<PlacedCell>& row : t.rows) {
        QStringList texts;
        for (const PlacedCell& cell : row)
            texts << cell.text;
        item.rows << texts;
    }
    return item;
}

// The printed lines as items: tables, pictures, paragraphs and headings; footnotes' lines
// go to their notes.
void lay_out_items(PageFlow& flow, const PageParts& p, double body)
{
    int current_note = -1;
    for (qsizetype i = 0; i < p.lines.size();) {
        const Piece& first = p.what[p.lines[i].pieces.front()];
        if (first.table >= 0) {
            FlowItem item;
            item.kind = FlowKind::Table;
            item.rows = rows_in_reading_order(p.tables[first.table], &item.right_to_left);
            item.ruled = p.tables[first.table].ruled;
            flow.items.append(item);
            ++i;
            continue;
        }
        if (const auto t = p.unruled.constFind(i); t != p.unruled.constEnd()) {
            flow.items.append(unruled_table_item(*t));
            i = t->end;
            continue;
        }
        if (first.line < 0) {
            FlowItem item;
            item.kind = FlowKind::Picture;
            item.picture = p.page.blocks[first.block];
            flow.items.append(item);
            ++i;
            continue;
        }
        const bool note = p.notes.lines.contains(i);
        const qsizetype end = paragraph_end(p, i, note);
        const JoinedText joined = join_lines(p, i, end);
        if (note) {
            add_to_note(flow, p, i, joined.runs, current_note);
        } else if (!joined.runs.isEmpty()) {
            FlowItem item;
            item.runs = joined.runs;
            set_heading_level(item, joined, body);
            item.right_to_left = right_to_left(item.runs);
            flow.items.append(item);
        }
        i = end;
    }
}

// A note whose mark didn't come out among the runs (it stands in a table's cell) follows the
// page's text as a paragraph of its own, mark first; the notes left are numbered anew.
void place_unmarked_notes(PageFlow& flow)
{
    QList<bool> referenced(flow.notes.size(), false);
    for (const FlowItem& item : flow.items)
        for (const FlowRun& run : item.runs)
            if (run.note >= 0)
                referenced[run.note] = true;
    QList<int> renumbered(flow.notes.size(), -1);
    QList<FlowNote> kept;
    for (int n = 0; n < flow.notes.size(); ++n) {
        if (referenced[n]) {
            renumbered[n] = int(kept.size());
            kept.append(flow.notes[n]);
            continue;
        }
        FlowItem item;
        item.runs = flow.notes[n].runs;
        if (item.runs.isEmpty())
            item.runs.append(FlowRun{});
        item.runs.front().text.prepend(flow.notes[n].mark + QLatin1Char(' '));
        flow.items.append(item);
    }
    for (FlowItem& item : flow.items)
        for (FlowRun& run : item.runs)
            if (run.note >= 0)
                run.note = renumbered[run.note];
    flow.notes = kept;
}

}  // namespace

PageFlow page_flow(const mupdf::Document& doc, int index, FontKinds* kinds)
{
    mupdf::StructuredTextOptions opts;
    opts.images = true;
    opts.image_bytes = true;
    mupdf::StructuredText page = mupdf::structured_text(doc, index, opts);
    tidy_page_text(page);
    if (kinds) {
        kinds->apply(index, page);
        // Runs name their face as the program names its family (Liberation Sans, not
        // LiberationSans-Bold), so a reader finds the installed face and its kind.
        for (mupdf::PageBlock& block : page.blocks)
            for (mupdf::PageLine& line : block.lines)
                for (mupdf::PageSpan& span : line.spans)
                    if (const QString family = kinds->family(span.font); !family.isEmpty())
                        span.font = family;
    }
    PageFlow flow;
    flow.size = page.size;
    PageParts parts{.page = page};
    parts.tables = page_tables(doc, index, page);
    parts.link_areas = page_links(doc, index, flow.links);
    const double body = body_size(page);
    order_pieces(parts);
    split_spaced_paragraphs(parts);
    parts.notes = find_footnotes(parts.lines, parts.parts, body, page.size.height());
    flow.notes.resize(parts.notes.mark_texts.size());
    for (int n = 0; n < parts.notes.mark_texts.size(); ++n)
        flow.notes[n].mark = parts.notes.mark_texts[n];
    find_unruled_tables(parts);
    lay_out_items(flow, parts, body);
    place_unmarked_notes(flow);
    return flow;
}

bool broken_word(const QString& before, const QString& next_line)
{
    return before.endsWith(QLatin1Char('-')) && !next_line.isEmpty() && next_line.front().isLower();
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
