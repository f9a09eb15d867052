#include "core/output/page_text_tidy.h"

#include "core/text/bidi_line.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vivuruzoriz::output {
namespace {

bool blank(QChar ch)
{
    return ch.isSpace();
}

// One gap, one blank: a blank right after a blank goes, across the line's spans too.
void single_blanks(mupdf::PageLine& line)
{
    bool after_blank = false;
    for (mupdf::PageSpan& span : line.spans) {
        QString text;
        QList<QRectF> chars;
        const bool boxed = span.chars.size() == span.text.size();
        for (qsizetype i = 0; i < span.text.size(); ++i) {
            const QChar ch = span.text[i];
            if (ch == QLatin1Char(' ') && after_blank)
                continue;
            after_blank = blank(ch);
            text += ch;
            if (boxed)
                chars.append(span.chars[i]);
        }
        if (text.size() != span.text.size()) {
            span.text = text;
            if (boxed)
                span.chars = chars;
        }
    }
}

// A mark keeps its place after its letter (the letters one glyph draws together are put in
// order with the rest of the line's by to_reading_order).
void mark_after_letter(mupdf::PageSpan& span)
{
    if (span.chars.size() != span.text.size())
        return;
    constexpr double SAME_EDGE = 0.05;
    // A mark on the line's last letter can come out first, with nothing to sit on: it stands
    // at the line's left end, where a right-to-left line ends.
    if (span.text.size() > 1 && span.text[0].category() == QChar::Mark_NonSpacing && reads_right_to_left(span.text)) {
        double leftmost = span.chars[1].left();
        for (qsizetype i = 2; i < span.chars.size(); ++i)
            leftmost = std::min(leftmost, span.chars[i].left());
        if (span.chars[0].left() <= leftmost + SAME_EDGE) {
            span.text.append(span.text[0]);
            span.text.remove(0, 1);
            span.chars.append(span.chars[0]);
            span.chars.removeFirst();
        }
    }
}

// Letters set wide apart (a letter-spaced heading) come out with a blank after each; the
// blanks between words are then wider, often doubled. Within such a stretch of single letters
// the narrow blanks go, so the words come back whole.
void letter_spaced_words(mupdf::PageLine& line)
{
    struct At {
        qsizetype span, index;
    };
    QList<At> all;
    for (qsizetype s = 0; s < line.spans.size(); ++s)
        if (line.spans[s].chars.size() == line.spans[s].text.size())
            for (qsizetype i = 0; i < line.spans[s].text.size(); ++i)
                all.append({s, i});
        else
            return;  // without the letters' boxes there is nothing to measure
    const auto ch = [&](qsizetype k) { return line.spans[all[k].span].text[all[k].index]; };
    const auto box = [&](qsizetype k) { return line.spans[all[k].span].chars[all[k].index]; };
    // Tokens: runs of non-blanks, as [first, end) into all.
    QList<std::pair<qsizetype, qsizetype>> tokens;
    for (qsizetype k = 0; k < all.size();) {
        if (blank(ch(k))) {
            ++k;
            continue;
        }
        qsizetype end = k + 1;
        while (end < all.size() && !blank(ch(end)))
            ++end;
        tokens.append({k, end});
        k = end;
    }
    constexpr int MIN_LETTERS = 4;
    QSet<qsizetype> gone;
    for (qsizetype t = 0; t < tokens.size();) {
        qsizetype end = t;
        while (end < tokens.size() && tokens[end].second - tokens[end].first == 1 && ch(tokens[end].first).isLetterOrNumber())
            ++end;
        if (end - t < MIN_LETTERS) {
            t = std::max(end, t + 1);
            continue;
        }
        std::vector<double> gaps;
        for (qsizetype k = t; k + 1 < end; ++k)
            gaps.push_back(box(tokens[k + 1].first).left() - box(tokens[k].first).right());
        std::vector<double> sorted = gaps;
        std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
        const double usual = sorted[sorted.size() / 2];
        for (qsizetype k = t; k + 1 < end; ++k) {
            const bool single = tokens[k + 1].first - tokens[k].second == 1;
            if (single && gaps[size_t(k - t)] <= 1.5 * usual + 0.01)
                gone.insert(tokens[k].second);
        }
        t = end;
    }
    if (gone.isEmpty())
        return;
    for (qsizetype k = all.size() - 1; k >= 0; --k)
        if (gone.contains(k)) {
            mupdf::PageSpan& span = line.spans[all[k].span];
            span.text.remove(all[k].index, 1);
            span.chars.removeAt(all[k].index);
        }
}

QString line_text(const mupdf::PageLine& line)
{
    QString text;
    for (const mupdf::PageSpan& span : line.spans)
        text += span.text;
    return text;
}

// The box of the line's visible letters; null for a line of blanks.
QRectF ink_of(const mupdf::PageLine& line)
{
    QRectF ink;
    for (const mupdf::PageSpan& span : line.spans)
        if (!span.text.trimmed().isEmpty())
            ink = ink.isNull() ? span.box : ink.united(span.box);
    return ink;
}

bool only_punctuation(const QString& text)
{
    const QString shown = text.trimmed();
    return !shown.isEmpty() &&
           std::none_of(shown.begin(), shown.end(), [](QChar ch) { return ch.isLetterOrNumber(); });
}

struct LineRef {
    int block = -1;
    int line = -1;
};

// Where in the host's letters (in their reading order) a piece standing at x goes: the place
// with the fewest letters on the wrong side of it.
qsizetype insertion_point(const mupdf::PageLine& host, double x, bool rtl)
{
    std::vector<double> centres;
    for (const mupdf::PageSpan& span : host.spans)
        for (qsizetype i = 0; i < span.text.size(); ++i)
            centres.push_back(i < span.chars.size() ? span.chars[i].center().x() : span.box.center().x());
    const auto before = [&](double c) { return rtl ? c > x : c < x; };
    // wrong(k) = letters before k that belong after x + letters from k on that belong before.
    qsizetype after_wrong = 0;
    for (double c : centres)
        after_wrong += before(c) ? 1 : 0;
    qsizetype best = 0, best_wrong = after_wrong, before_wrong = 0;
    for (size_t k = 0; k < centres.size(); ++k) {
        if (before(centres[k]))
            --after_wrong;
        else
            ++before_wrong;
        if (before_wrong + after_wrong < best_wrong) {
            best_wrong = before_wrong + after_wrong;
            best = qsizetype(k + 1);
        }
    }
    return best;
}

// Puts the punctuation of `guest` into `host` at its place; closing marks keep to the word
// before them, opening ones to the word after.
void splice(mupdf::PageLine& host, mupdf::PageLine& guest, const QRectF& ink)
{
    const bool rtl = reads_right_to_left(line_text(host));
    qsizetype k = insertion_point(host, ink.center().x(), rtl);
    QString text;
    for (const mupdf::PageSpan& span : guest.spans)
        text += span.text;
    text = text.trimmed();
    if (rtl)  // neutral marks take the line's direction: drawn in the reverse of their order
        std::reverse(text.begin(), text.end());
    const QString all = line_text(host);
    const QChar::Category first = text.front().category();
    const bool opening = first == QChar::Punctuation_Open || first == QChar::Punctuation_InitialQuote;
    if (opening) {
        while (k < all.size() && blank(all[k]))
            ++k;
    } else {
        while (k > 0 && blank(all[k - 1]))
            --k;
    }
    // The marks join the letters' span at k: they read as part of its text.
    qsizetype at = 0;
    for (mupdf::PageSpan& span : host.spans) {
        if (k > at + span.text.size()) {
            at += span.text.size();
            continue;
        }
        const qsizetype offset = k - at;
        const bool boxed = span.chars.size() == span.text.size();
        span.text.insert(offset, text);
        if (boxed)
            for (qsizetype i = 0; i < text.size(); ++i)
                span.chars.insert(offset, ink);
        guest.spans.clear();
        return;
    }
}

void splice_punctuation(mupdf::StructuredText& page)
{
    QList<LineRef> hosts, guests;
    for (int b = 0; b < page.blocks.size(); ++b) {
        const mupdf::PageBlock& block = page.blocks[b];
        if (block.kind != mupdf::PageBlockKind::Text)
            continue;
        for (int l = 0; l < block.lines.size(); ++l) {
            const QString text = line_text(block.lines[l]);
            if (only_punctuation(text))
                guests.append({b, l});
            else if (std::any_of(text.begin(), text.end(), [](QChar ch) { return ch.isLetter(); }))
                hosts.append({b, l});
        }
    }
    for (const LineRef& g : guests) {
        mupdf::PageLine& guest = page.blocks[g.block].lines[g.line];
        const QRectF ink = ink_of(guest);
        if (ink.isNull())
            continue;
        mupdf::PageLine* host = nullptr;
        double area = 0;
        for (const LineRef& h : hosts) {
            mupdf::PageLine& line = page.blocks[h.block].lines[h.line];
            const QRectF& box = line.box;
            // Inside the line, between its letters: not before or after it.
            if (ink.center().y() < box.top() || ink.center().y() > box.bottom() || ink.height() > box.height() ||
                ink.left() < box.left() + 0.5 || ink.right() > box.right() - 0.5)
                continue;
            if (!host || box.width() * box.height() < area) {
                host = &line;
                area = box.width() * box.height();
            }
        }
        if (host)
            splice(*host, guest, ink);
    }
}

}  // namespace

bool reads_right_to_left(const QString& text)
{
    int rtl = 0, ltr = 0;
    for (QChar ch : text) {
        const QChar::Direction d = ch.direction();
        if (d == QChar::DirR || d == QChar::DirAL)
            ++rtl;
        else if (d == QChar::DirL)
            ++ltr;
    }
    return rtl > ltr;
}

bool is_cjk(QChar ch)
{
    const char16_t u = ch.unicode();
    return (u >= 0x2E80 && u <= 0x9FFF) || (u >= 0xAC00 && u <= 0xD7AF) || (u >= 0xF900 && u <= 0xFAFF) ||
           (u >= 0xFF00 && u <= 0xFFEF);
}

bool in_reading_direction(const mupdf::StructuredText& page, OrderedLine& line)
{
    QStringList texts;
    for (const TextLineRef& ref : line.parts)
        texts.append(ref.line >= 0 ? output::line_text(page.blocks[ref.block].lines[ref.line]) : QString());
    const LineOrder reading = reading_sequence(texts);
    QList<TextLineRef> parts;
    for (const int k : reading.order)
        parts.append(line.parts[k]);
    line.parts = parts;
    return reading.right_to_left;
}

QString line_text_in_order(const mupdf::StructuredText& page, OrderedLine line)
{
    in_reading_direction(page, line);
    QString out;
    QRectF before;
    for (const TextLineRef& ref : line.parts) {
        if (ref.line < 0)
            continue;
        const mupdf::PageLine& part = page.blocks[ref.block].lines[ref.line];
        const QString text = output::line_text(part);
        if (!out.isEmpty() && !out.back().isSpace() && !text.isEmpty() && !text.front().isSpace() &&
            gap_between(before, part.box) > 0.1 * std::max(before.height(), part.box.height()))
            out += QLatin1Char(' ');
        out += text;
        before = part.box;
    }
    return out;
}

// Pieces of one printed line that touch or stand a blank apart (a producer that writes a
// right-to-left line word by word, its numbers and punctuation apart) are one line: only the
// whole line can be put in reading order. Pieces further apart (a table's cells) stay.
void join_right_to_left_pieces(mupdf::StructuredText& page)
{
    for (const QList<OrderedLine>& paragraph : ordered_paragraphs(page))
        for (const OrderedLine& printed : paragraph) {
            if (printed.picture() || printed.parts.size() < 2)
                continue;
            QString text;
            for (const TextLineRef& ref : printed.parts)
                text += line_text(page.blocks[ref.block].lines[ref.line]);
            if (!has_right_to_left(text))
                continue;
            QList<mupdf::PageLine*> parts;
            for (const TextLineRef& ref : printed.parts)
                parts.append(&page.blocks[ref.block].lines[ref.line]);
            std::stable_sort(parts.begin(), parts.end(),
                             [](const mupdf::PageLine* a, const mupdf::PageLine* b) { return a->box.left() < b->box.left(); });
            mupdf::PageLine* host = parts.front();
            for (qsizetype k = 1; k < parts.size(); ++k) {
                mupdf::PageLine* part = parts[k];
                const double height = std::max(host->box.height(), part->box.height());
                if (part->box.left() - host->box.right() > 0.6 * height) {
                    host = part;
                    continue;
                }
                host->spans += part->spans;
                host->box = host->box.united(part->box);
                part->spans.clear();
            }
        }
}

void tidy_page_text(mupdf::StructuredText& page)
{
    join_right_to_left_pieces(page);
    for (mupdf::PageBlock& block : page.blocks)
        for (mupdf::PageLine& line : block.lines) {
            to_reading_order(line, aligned_side(page, block, line.box));
            for (mupdf::PageSpan& span : line.spans)
                mark_after_letter(span);
            letter_spaced_words(line);
            single_blanks(line);
        }
    splice_punctuation(page);
}

}  // namespace vivuruzoriz::output
