/*
 * Loads a picture file into PNG bytes with its pixel size and resolution, and works out how large
 * it lands on a page. read_picture looks at the leading bytes, not the file name: WebP goes
 * through Qt, the rest through MuPDF. Both ways give a dpi above zero, which placing_size divides
 * by.
 */
#include "ui/editing/picture_reading.h"

#include "core/base/errors.h"
#include "core/mupdf/picture_file.h"
#include "ui/markup/markup_controller.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <algorithm>

namespace vivuruzoriz {

namespace {

bool is_webp(const QByteArray& data)
{
    return data.size() >= 12 && data.startsWith("RIFF") && data.mid(8, 4) == "WEBP";
}

// MuPDF has no WebP reader; Qt's image plugin may.
PictureFile read_webp(const QByteArray& data)
{
    if (!QImageReader::supportedImageFormats().contains("webp"))
        throw PdfError(QStringLiteral("WebP pictures need Qt's WebP image plugin, which isn't installed. "
                                      "Save the picture as PNG or JPEG first."));
    QBuffer buffer;
    buffer.setData(data);
    QImageReader reader(&buffer, "webp");
    const QSize size = reader.size();
    // The size is asked for before read() decodes the pixels. The product is taken in 64 bits:
    // 50000 x 50000 is 2.5 billion, past a 32-bit int.
    if (size.isValid() && qint64(size.width()) * size.height() > MAX_PICTURE_PIXELS)
        throw PdfError(QStringLiteral("the picture has too many pixels (%1 x %2)").arg(size.width()).arg(size.height()));
    QImage image;
    if (!reader.read(&image))
        throw PdfError(reader.errorString());
    image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    PictureFile out;
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    image.save(&png, "PNG");
    out.png = png.data();
    out.width = image.width();
    out.height = image.height();
    // Qt's default when the file says nothing is about 72 dpi; a stored value differs.
    const int dpm = image.dotsPerMeterX();
    // Dots per metre times 0.0254 is dots per inch: 11811 gives about 300. 2835 (72 dpi) counts as
    // not stored and becomes 96.
    out.dpi = dpm > 0 && dpm != 2835 ? dpm * 0.0254 : 96.0;
    return out;
}

}  // namespace

PictureFile read_picture(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw PdfError(file.errorString());
    const QByteArray data = file.readAll();
    if (data.isEmpty())
        throw PdfError(QStringLiteral("the file is empty"));
    if (is_webp(data))
        return read_webp(data);
    const mupdf::FilePicture picture = mupdf::picture_file_png(data, double(MAX_PICTURE_PIXELS));
    PictureFile out;
    out.png = picture.png;
    out.width = picture.width;
    out.height = picture.height;
    out.dpi = picture.xres > 0 ? picture.xres : 96.0;
    return out;
}

QSizeF placing_size(const PictureFile& picture)
{
    // Pixels become points at 72 to the inch, held between 1 and 300 wide; the height follows the
    // proportions. At 96 dpi, 1200 x 800 pixels would be 900 points wide, so the result is 300 x
    // 200.
    const double width = std::max(1.0, std::min(300.0, picture.width * 72.0 / picture.dpi));
    const double height = picture.width > 0 ? width * picture.height / picture.width : width;
    return {width, height};
}

}  // namespace vivuruzoriz
