#pragma once
// Blanking the pixels of a page's pictures under redaction boxes in the picture's own
// samples: its colour space, ICC profile, decode and mask stay as they were, and every pixel
// outside the boxes keeps its value. The redaction engine instead decodes the picture into
// a new one of its own (a profile became plain RGB, other pixels moved).
#include "core/mupdf/document.h"

#include <QList>
#include <QRectF>

namespace vivuruzoriz {

// Every use of a picture in the page's content that a box (unrotated page coordinates) meets
// draws a blanked copy of its own, blank only where boxes meet that use; the page's other
// uses of the picture and other pages keep the original. True when it did so for all of
// them; false, with nothing changed, when one is of a kind it leaves to the engine (inline
// pictures, pictures inside forms, patterns or hidden layers, JPEG 2000, four-colour JPEG,
// colour key or stencil masks, Lab, unusual sample sizes).
bool blank_pictures_under(mupdf::Document& doc, int page, const QList<QRectF>& rects);

}  // namespace vivuruzoriz
