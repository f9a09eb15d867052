#pragma once
// The texts a tagged page's structure gives its content: a picture's alternate text, the
// actual text of letters, an abbreviation's expansion, an element's title. Readers and
// assistive tools show them, so content removed from a page takes them along.
#include "core/mupdf/document.h"

#include <QList>
#include <QRectF>
#include <QStringList>

namespace vivuruzoriz {

// For every piece of the page's content (letters by their centre, pictures, drawings and
// shadings by their box) that meets `rects` (unrotated page coordinates): the nearest
// structure element up its tags that carries /Alt, /ActualText or /E, else the piece's own
// element, loses /Alt, /ActualText, /E and /T. Returns the texts removed, each once.
QStringList take_tag_texts(mupdf::Document& doc, int index, const QList<QRectF>& rects);

}  // namespace vivuruzoriz
