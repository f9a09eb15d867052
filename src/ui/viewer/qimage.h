#pragma once
// Rendered pages and stored pictures as Qt images and pixmaps.
#include "core/mupdf/render.h"
#include "core/pages/render.h"

#include <QByteArray>
#include <QImage>
#include <QPixmap>

namespace vivuruzoriz {

// An image owning a copy of the samples; safe to make on any thread.
QImage to_image(const mupdf::RgbPixels& page);
QImage to_image(const RenderedPage& page);
// The one way a rendered page becomes a pixmap (GUI thread only).
QPixmap to_pixmap(const mupdf::RgbPixels& page);
// The first page of a one-page PDF fitted into the box, on a transparent background.
// Bytes that are not a PDF raise the library's error.
QPixmap pdf_preview(const QByteArray& pdf, int max_width, int max_height);
// A PNG picture fitted into the box; an empty pixmap when the bytes are no PNG.
QPixmap png_preview(const QByteArray& png, int max_width, int max_height);

}  // namespace vivuruzoriz
