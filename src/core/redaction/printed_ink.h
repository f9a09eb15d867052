#pragma once
// The printed ink of words on scanned pages. A recognizer lays invisible text over the
// page's picture, placed only roughly (every letter of a word as wide as the others), so a
// box made from that text can leave letters of the printed word in sight. Marks made from
// such text are widened to the ink they stand for, and the check of a written file looks
// at that ink again.
#include "core/mupdf/document.h"
#include "core/text/text_search.h"

#include <QByteArray>
#include <QList>
#include <QRect>
#include <QRectF>
#include <QString>

#include <utility>

namespace vivuruzoriz {

// Each hit whose text is invisible text lying over a picture gets rectangles that cover the
// printed ink of its letters, with a margin measured in the picture's pixels; other hits
// stay as they are. Each page is drawn once.
void cover_printed_ink(const mupdf::Document& doc, QList<SearchHit>& hits);
// The same for the rectangles of one page.
QList<RectTuple> cover_printed_ink(const mupdf::Document& doc, int page, const QList<RectTuple>& rects);

// The ink of the recognized letters under one area, as the page showed it before anything
// was removed: which pixels of a drawing of the page at `scale` were that ink.
struct PrintedInk {
    int page = 0;
    int area = 0;       // index into the areas it was read for
    double scale = 1;   // pixels per point of the drawing
    QRect box;          // the pixels kept: displayed page points times scale
    int threshold = 0;  // grey darker than this is ink
    QByteArray mask;    // box.width() x box.height(), non-zero where the letters' ink was
    QString text;       // the letters, for the report

    bool operator==(const PrintedInk&) const = default;
};

// For every area (page index, unrotated rectangle) over recognized letters on a picture.
QList<PrintedInk> printed_ink_under(const mupdf::Document& doc, const QList<std::pair<int, RectTuple>>& areas);

// How many pixels of the recorded ink still show as ink in `doc` outside every area of the
// page (a box's own fill is no leftover), and the box around them in unrotated page
// coordinates. One entry per record, in order.
struct InkLeft {
    int pixels = 0;
    RectTuple where;
};
QList<InkLeft> ink_left(const mupdf::Document& doc, const QList<PrintedInk>& ink,
                        const QList<std::pair<int, RectTuple>>& areas);

}  // namespace vivuruzoriz
