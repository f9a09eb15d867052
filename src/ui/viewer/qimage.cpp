/*
 * Wraps rendered pixel buffers in a QImage without copying, takes a deep copy so the result
 * outlives the buffer, and scales PDF or PNG bytes to fit a preview box.
 */
#include "ui/viewer/qimage.h"

#include "core/mupdf/document.h"


#include <algorithm>

namespace vivuruzoriz {

namespace {
template <class Rgb>
QImage rgb_image(const Rgb& page)
{
    if (page.width <= 0 || page.height <= 0)
        return {};
    // This constructor borrows the sample memory, and the explicit stride lets rows carry padding.
    const QImage wrapped(reinterpret_cast<const uchar*>(page.samples.constData()), page.width, page.height,
                         page.stride, QImage::Format_RGB888);
    return wrapped.copy();
}
}  // namespace

QImage to_image(const mupdf::RgbPixels& page) { return rgb_image(page); }

QImage to_image(const RenderedPage& page) { return rgb_image(page); }

QPixmap to_pixmap(const mupdf::RgbPixels& page) { return QPixmap::fromImage(to_image(page)); }

QPixmap pdf_preview(const QByteArray& pdf, int max_width, int max_height)
{
    mupdf::Document doc = mupdf::Document::open_bytes(pdf);
    const QSizeF size = doc.page_bounds(0).size();
    // The smaller ratio makes both sides fit: a 612 by 792 page in a 200 by 200 box gets
    // min(0.327, 0.253) = 0.253, about 155 by 200. The floor of 1.0 keeps an empty page from
    // dividing by zero.
    const double zoom = std::min(max_width / std::max(size.width(), 1.0), max_height / std::max(size.height(), 1.0));
    const mupdf::RgbaPixels px = mupdf::render_page_rgba(doc, 0, zoom);
    const QImage wrapped(reinterpret_cast<const uchar*>(px.samples.constData()), px.width, px.height, px.stride,
                         QImage::Format_RGBA8888_Premultiplied);
    QPixmap out = QPixmap::fromImage(wrapped.copy());
    doc.close();
    return out;
}

QPixmap png_preview(const QByteArray& png, int max_width, int max_height)
{
    QImage image;
    if (!image.loadFromData(png, "PNG"))
        return {};
    return QPixmap::fromImage(
        image.scaled(QSize(max_width, max_height), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

}  // namespace vivuruzoriz
