#pragma once
// A page's words in reading order, and the text and line boxes of a run of them.
#include "core/document/session.h"

#include <QList>
#include <QRectF>
#include <QString>

namespace vivuruzoriz {

struct Word {
    QRectF rect;  // unrotated page coordinates
    QString text;
    int block = 0;  // the paragraph it belongs to, in reading order
    int line = 0;   // the printed line it stands on, counted through the page in reading order

    bool operator==(const Word&) const = default;
};

// The page's reading order (columns one after the other, each from the top down), words
// left to right within a printed line, or in the line's reading order where it holds
// right-to-left letters (from its right end, a number or Latin name inside it left to right).
// A text selection is an index range into this list, so every producer must use this order.
QList<Word> page_words(PdfSession& session, int index);
QList<Word> reading_words(const mupdf::Document& doc, int index);
// Words of one line joined by blanks, lines by a line break, a wide gap by a blank line.
QString selection_text(const QList<Word>& words);
// One box per (block, line), in the order of each line's first word.
QList<QRectF> line_rects(const QList<Word>& words);

}  // namespace vivuruzoriz
