#include "core/text/words.h"

#include "core/mupdf/marked_text.h"
#include "core/mupdf/text_page.h"
#include "core/text/bidi_line.h"
#include "core/text/reading_order.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace vivuruzoriz {
namespace {

QRectF unite(const QRectF& a, const QRectF& b)
{
    return QRectF(QPointF(std::min(a.left(), b.left()), std::min(a.top(), b.top())),
                  QPointF(std::max(a.right(), b.right()), std::max(a.bottom(), b.bottom())));
}

bool is_space(char32_t c) { return QChar::isSpace(c); }

// The line's words, cut at blanks.
void cut_words(const mupdf::TextLine& line, int block, int index, QList<Word>& words)
{
    Word current;
    bool open = false;
    for (const mupdf::TextChar& ch : line.chars) {
        if (is_space(ch.c)) {
            if (open)
                words.append(current);
            open = false;
            continue;
        }
        if (!open) {
            current = Word{ch.box, QString(), block, index};
            open = true;
        } else {
            current.rect = unite(current.rect, ch.box);
        }
        current.text += QString::fromUcs4(&ch.c, 1);
    }
    if (open)
        words.append(current);
}

QList<Word> words_of(const mupdf::PageText& text)
{
    QList<Word> words;
    for (int b = 0; b < text.blocks.size(); ++b) {
        const auto& lines = text.blocks[b].lines;
        for (int l = 0; l < lines.size(); ++l)
            cut_words(lines[l], b, l, words);
    }
    return words;
}

// The letters of a text that show on a page, sorted: no blanks, no direction marks.
QList<char32_t> inked(const QString& text)
{
    QList<char32_t> out;
    for (const uint c : text.toUcs4())
        if (!QChar::isSpace(char32_t(c)) && QChar::category(char32_t(c)) != QChar::Other_Format)
            out.append(char32_t(c));
    std::sort(out.begin(), out.end());
    return out;
}

bool right_to_left(const QString& text)
{
    for (const uint c : text.toUcs4()) {
        const QChar::Direction d = QChar::direction(char32_t(c));
        if (d == QChar::DirL)
            return false;
        if (d == QChar::DirR || d == QChar::DirAL)
            return true;
    }
    return false;
}

// A line drawn in a marked span described by its own letters in another order (a line of
// mixed directions as this program writes it) gives the words of that description, in its
// order, each boxed by its share of the line from the side the description starts on.
void describe_marked(QList<Word>& words, const QList<mupdf::MarkedText>& marked)
{
    for (const mupdf::MarkedText& m : marked) {
        if (m.alt.isEmpty())
            continue;
        qsizetype first = -1;
        qsizetype last = -1;
        QString letters;
        for (qsizetype i = 0; i < words.size(); ++i) {
            if (!m.box.contains(words[i].rect.center()))
                continue;
            if (first >= 0 && i != last + 1)
                break;
            if (first < 0)
                first = i;
            last = i;
            letters += words[i].text;
        }
        if (first < 0 || inked(letters) != inked(m.alt) || inked(m.actual) != inked(m.alt))
            continue;
        const QString text = m.alt.simplified();
        QRectF box = words[first].rect;
        for (qsizetype i = first + 1; i <= last; ++i)
            box = box.united(words[i].rect);
        const bool rtl = right_to_left(text);
        const Word like = words[first];
        QList<Word> own;
        qsizetype at = 0;
        for (const QString& w : text.split(' ', Qt::SkipEmptyParts)) {
            at = text.indexOf(w, at);
            const double from = box.width() * double(at) / double(text.size());
            const double to = box.width() * double(at + w.size()) / double(text.size());
            const QRectF slice = rtl ? QRectF(QPointF(box.right() - to, box.top()), QPointF(box.right() - from, box.bottom()))
                                     : QRectF(QPointF(box.left() + from, box.top()), QPointF(box.left() + to, box.bottom()));
            own.append(Word{slice, w, like.block, like.line});
            at += w.size();
        }
        words.remove(first, last - first + 1);
        for (qsizetype i = 0; i < own.size(); ++i)
            words.insert(first + i, own[i]);
    }
}

}  // namespace

QList<Word> page_words(PdfSession& session, int index)
{
    return reading_words(std::as_const(session).doc(), index);
}

QList<Word> reading_words(const mupdf::Document& doc, int index)
{
    const mupdf::PageText text = mupdf::extract_text(doc, index);
    const QList<Word> words = words_of(text);
    // Each line of the extraction is a piece of the order, boxed by its words.
    QList<ReadingPiece> pieces;
    QList<qsizetype> first;  // the piece's first word
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (i == 0 || words[i].block != words[i - 1].block || words[i].line != words[i - 1].line) {
            pieces.append({words[i].rect, false, text.blocks[words[i].block].element});
            first.append(i);
        } else {
            pieces.last().box = unite(pieces.last().box, words[i].rect);
        }
    }
    first.append(words.size());
    // The words of a printed line left to right, or in reading order when it holds
    // right-to-left letters, so that a selection and its copy follow the reading. A word's
    // block and line become the number of its paragraph and of its printed line in the
    // reading order, so the pieces of one printed line make one line in copies and line boxes.
    QList<Word> ordered;
    ordered.reserve(words.size());
    const QList<ReadingLine> lines = reading_order(pieces);
    QHash<int, std::pair<QRectF, int>> paragraphs;  // box and number of lines
    for (const ReadingLine& line : lines) {
        auto& [box, count] = paragraphs[line.paragraph];
        box = box.isNull() ? line.box : box.united(line.box);
        ++count;
    }
    for (int l = 0; l < lines.size(); ++l) {
        QList<Word> line;
        for (int p : lines[l].pieces)
            for (qsizetype w = first[p]; w < first[p + 1]; ++w)
                line.append(words[w]);
        QString letters;
        for (const Word& w : line)
            letters += w.text;
        if (has_right_to_left(letters)) {
            // The printed line's letters read together in the line's order, so that a word
            // written in pieces (its number or full stop apart) comes out whole and in order.
            mupdf::TextLine all;
            for (int p : lines[l].pieces)
                all.chars += text.blocks[words[first[p]].block].lines[words[first[p]].line].chars;
            // The side it keeps to within its paragraph, or on the page when alone in it.
            const auto [frame, in_paragraph] = paragraphs.value(lines[l].paragraph);
            to_reading_order(all, aligned_side(lines[l].box, in_paragraph > 1 ? frame : text.bounds));
            line.clear();
            cut_words(all, 0, 0, line);
        } else {
            std::stable_sort(line.begin(), line.end(),
                             [](const Word& a, const Word& b) { return a.rect.left() < b.rect.left(); });
        }
        for (Word& w : line) {
            w.block = lines[l].paragraph;
            w.line = l;
            ordered.append(w);
        }
    }
    describe_marked(ordered, mupdf::marked_texts(doc, index));
    return ordered;
}

QString selection_text(const QList<Word>& words)
{
    QString out;
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (i > 0) {
            const Word& prev = words[i - 1];
            const Word& w = words[i];
            if (prev.block == w.block && prev.line == w.line) {
                out += QLatin1Char(' ');
            } else {
                const double height = prev.rect.bottom() - prev.rect.top();
                const double gap = w.rect.top() - prev.rect.bottom();
                out += gap > 0.9 * height ? QStringLiteral("\n\n") : QStringLiteral("\n");
            }
        }
        out += words[i].text;
    }
    return out;
}

QList<QRectF> line_rects(const QList<Word>& words)
{
    QList<QRectF> rects;
    QHash<QPair<int, int>, qsizetype> slot;
    for (const Word& w : words) {
        const QPair<int, int> key(w.block, w.line);
        const auto it = slot.constFind(key);
        if (it == slot.constEnd()) {
            slot.insert(key, rects.size());
            rects.append(w.rect);
        } else {
            rects[*it] = unite(rects[*it], w.rect);
        }
    }
    return rects;
}

void order_hits(PdfSession& session, QList<SearchHit>& hits)
{
    order_hits(std::as_const(session).doc(), hits);
}

void order_hits(const mupdf::Document& doc, QList<SearchHit>& hits)
{
    for (qsizetype from = 0; from < hits.size();) {
        qsizetype to = from + 1;
        while (to < hits.size() && hits[to].page == hits[from].page)
            ++to;
        if (to - from > 1) {
            const QList<Word> words = reading_words(doc, hits[from].page);
            // A hit's place is that of the first word that shares most of its first box.
            const auto place = [&](const SearchHit& hit) {
                if (hit.rects.isEmpty())
                    return words.size();
                const QRectF first = hit.rects.front();
                for (qsizetype i = 0; i < words.size(); ++i) {
                    const QRectF both = words[i].rect.intersected(first);
                    const double smaller = std::min(first.width() * first.height(),
                                                    words[i].rect.width() * words[i].rect.height());
                    if (!both.isEmpty() && both.width() * both.height() > 0.25 * smaller)
                        return i;
                }
                return words.size();
            };
            QList<std::pair<qsizetype, SearchHit>> keyed;
            for (qsizetype i = from; i < to; ++i)
                keyed.append({place(hits[i]), hits[i]});
            std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            for (qsizetype i = from; i < to; ++i)
                hits[i] = keyed[i - from].second;
        }
        from = to;
    }
}

}  // namespace vivuruzoriz
