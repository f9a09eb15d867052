#include "core/text/words.h"

#include "core/mupdf/text_page.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace vivuruzoriz {
namespace {

// How far a word's top or bottom may lie from a line's and still belong to it.
constexpr double LINE_TOLERANCE = 3.0;

QRectF unite(const QRectF& a, const QRectF& b)
{
    return QRectF(QPointF(std::min(a.left(), b.left()), std::min(a.top(), b.top())),
                  QPointF(std::max(a.right(), b.right()), std::max(a.bottom(), b.bottom())));
}

bool is_space(char32_t c) { return QChar::isSpace(c); }

QList<Word> words_of(const mupdf::PageText& text)
{
    QList<Word> words;
    for (int b = 0; b < text.blocks.size(); ++b) {
        const auto& lines = text.blocks[b].lines;
        for (int l = 0; l < lines.size(); ++l) {
            Word current;
            bool open = false;
            for (const mupdf::TextChar& ch : lines[l].chars) {
                if (is_space(ch.c)) {
                    if (open)
                        words.append(current);
                    open = false;
                    continue;
                }
                if (!open) {
                    current = Word{ch.box, QString(), b, l};
                    open = true;
                } else {
                    current.rect = unite(current.rect, ch.box);
                }
                current.text += QString::fromUcs4(&ch.c, 1);
            }
            if (open)
                words.append(current);
        }
    }
    return words;
}

bool same_line(const Word& first, const Word& w)
{
    const double overlap = std::min(first.rect.bottom(), w.rect.bottom()) - std::max(first.rect.top(), w.rect.top());
    return overlap > 0 && (std::abs(first.rect.top() - w.rect.top()) <= LINE_TOLERANCE ||
                           std::abs(first.rect.bottom() - w.rect.bottom()) <= LINE_TOLERANCE);
}

}  // namespace

QList<Word> page_words(PdfSession& session, int index)
{
    QList<Word> words = words_of(mupdf::extract_text(session.doc(), index));
    std::stable_sort(words.begin(), words.end(), [](const Word& a, const Word& b) {
        if (a.rect.bottom() != b.rect.bottom())
            return a.rect.bottom() < b.rect.bottom();
        return a.rect.left() < b.rect.left();
    });
    // Gather lines greedily from the top; each line keeps its first word as the measure.
    QList<QList<Word>> lines;
    for (const Word& w : words) {
        bool placed = false;
        for (qsizetype i = lines.size() - 1; i >= 0 && i >= lines.size() - 3; --i) {
            if (same_line(lines[i].front(), w)) {
                lines[i].append(w);
                placed = true;
                break;
            }
        }
        if (!placed)
            lines.append({w});
    }
    QList<Word> ordered;
    ordered.reserve(words.size());
    for (QList<Word>& line : lines) {
        std::stable_sort(line.begin(), line.end(),
                         [](const Word& a, const Word& b) { return a.rect.left() < b.rect.left(); });
        ordered += line;
    }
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

}  // namespace vivuruzoriz
