#pragma once
// The texts a tagged page gives its content: a picture's alternate text, the actual text of
// letters, an abbreviation's expansion, an element's title, whether they stand in the
// structure tree or in the marked content of the page itself. Readers and assistive tools
// show them, so content removed from a page takes them along.
#include "core/mupdf/document.h"

#include <QByteArray>
#include <QList>
#include <QRectF>
#include <QStringList>

#include <functional>

namespace vivuruzoriz {

struct TakenTagTexts {
    QStringList texts;       // the texts removed, each once
    QList<int> inline_spans;  // BDC operators of the page's content whose own lists still hold texts to remove
};

// A described structure element that owns no content of its own but says where it stands
// (a picture some producers draw as an artifact and tag apart from it).
struct PlacedElement {
    mupdf::Obj element;
    mupdf::Obj page;  // its /Pg, resolved
    QRectF box;       // its layout box, PDF space
};

// Every such element of the structure tree, found in one walk.
QList<PlacedElement> placed_elements(const mupdf::Document& doc);

// For every piece of the page's content (letters by their centre, pictures, drawings and
// shadings by their box) that meets `rects` (unrotated page coordinates): the structure
// element owning it (through its marked-content id) or the nearest one up its tags carrying
// /Alt, /ActualText or /E loses /Alt, /ActualText, /E and /T, and so do the property lists
// named in /Properties around it, and so do the `placed` elements of this page whose box
// meets `rects`. Inline property lists are left to without_span_texts.
TakenTagTexts take_tag_texts(mupdf::Document& doc, int index, const QList<QRectF>& rects,
                             const QList<PlacedElement>& placed = {});

// `content` with /ActualText, /Alt and /E taken out of the inline property lists of the
// BDC operators numbered in `spans` (counted from 0 through the content); the texts taken
// are added to `removed`, each once.
QByteArray without_span_texts(const mupdf::Document& doc, const QByteArray& content, const QList<int>& spans,
                              QStringList* removed);

// `content` with the /ActualText of the inline property lists of the BDC operators numbered in
// `spans` as `edit` makes it from the old text: the same text leaves the entry alone, an
// empty one takes the entry out.
QByteArray with_span_actual_texts(const mupdf::Document& doc, const QByteArray& content, const QList<int>& spans,
                                  const std::function<QString(const QString&)>& edit);

}  // namespace vivuruzoriz
