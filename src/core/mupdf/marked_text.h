#pragma once
// Marked-content spans of a page's content that say what their text stands for: the
// ActualText a reader takes in place of the letters drawn, and the Alt description beside it.
#include "core/mupdf/document.h"

#include <QList>
#include <QRectF>
#include <QString>

namespace vivuruzoriz::mupdf {

struct MarkedText {
    QString actual;  // the span's ActualText
    QString alt;     // the same span's Alt, empty when it has none
    QRectF box;      // the text drawn inside, unrotated page coordinates

    bool operator==(const MarkedText&) const = default;
};

// The page's own content (no annotations) run once; spans that draw no text are left out.
QList<MarkedText> marked_texts(const Document& doc, int index);

}  // namespace vivuruzoriz::mupdf
