#pragma once
// The MuPDF side of exporting: page pictures written as PNG or JPEG files, pages made of
// one picture each, and a page's plain text in reading order.
#include "core/mupdf/display_list.h"
#include "core/mupdf/document.h"
#include "core/mupdf/render.h"

#include <QSizeF>
#include <QString>

namespace vivuruzoriz::mupdf {

// Draws the recorded page at `dpi` (RGB) straight into a PNG file, or a JPEG file when
// quality > 0, without copying the pixels out. Touches no document: any thread.
void save_page_picture(const DisplayList& page, int dpi, int quality, const QString& path);

// Appends a page of `size` points that the picture fills; as JPEG at `quality` when `jpeg`,
// else stored losslessly.
void add_picture_page(const Document& doc, const RgbPixels& pixels, const QSizeF& size, bool jpeg, int quality);

// The page's text: blocks by their lower edge, then their left edge; each line ends with a
// line feed and each block with one more.
QString plain_text(const Document& doc, int index);

}  // namespace vivuruzoriz::mupdf

namespace vivuruzoriz::mupdf {

// The picture as PNG file bytes.
QByteArray png_bytes(const RgbPixels& pixels, int dpi);

}  // namespace vivuruzoriz::mupdf
