/*
 * Decodes a PDF picture object into an OpenCV array and stores arrays as new picture objects.
 * Colour is blue, green, red in memory but red, green, blue in the PDF, so each direction swaps
 * the channels. Writing packs the rows first, then compresses them.
 */
#include "core/recognition/scan_pictures.h"

#include "core/base/errors.h"
#include "core/mupdf/image_rewrite.h"

#include <opencv2/imgproc.hpp>

namespace vivuruzoriz::scans {

cv::Mat load_picture(const mupdf::Document& doc, int xref)
{
    const mupdf::Obj image = doc.object(xref).resolve();
    // Multiplied as doubles because 50000 x 50000 is 2.5 billion, past a 32-bit int; checked
    // before decoding, so an oversized picture costs no pixel memory.
    const double pixels =
        double(image.get("Width").resolve().to_int()) * double(image.get("Height").resolve().to_int());
    if (pixels > MAX_PICTURE_PIXELS)
        throw PdfError(QStringLiteral("The picture is too large to clean up."));
    const std::optional<mupdf::PicturePixels> px = mupdf::picture_pixels(doc, xref);
    if (!px || px->width <= 0 || px->height <= 0 || (px->channels != 1 && px->channels != 3))
        throw PdfError(QStringLiteral("The picture couldn't be decoded."));
    // Only borrows the bytes of px, so the clone or colour conversion below must give the result
    // its own memory.
    cv::Mat wrapped(px->height, px->width, px->channels == 1 ? CV_8UC1 : CV_8UC3,
                    const_cast<char*>(px->pixels.constData()));
    cv::Mat out;
    if (px->channels == 1)
        out = wrapped.clone();
    else
        cv::cvtColor(wrapped, out, cv::COLOR_RGB2BGR);
    return out;
}

QByteArray packed_pixels(const cv::Mat& picture)
{
    cv::Mat plain;
    // A gray view cut from a larger array has gaps between rows; cloning closes them.
    if (picture.channels() == 3)
        cv::cvtColor(picture, plain, cv::COLOR_BGR2RGB);
    else
        plain = picture.isContinuous() ? picture : picture.clone();
    return QByteArray(reinterpret_cast<const char*>(plain.data), qsizetype(plain.total() * plain.elemSize()));
}

mupdf::Obj add_picture(mupdf::Document& doc, const cv::Mat& picture, bool jpeg, int quality)
{
    const bool gray = picture.channels() == 1;
    const QByteArray raw = packed_pixels(picture);
    QByteArray data;
    mupdf::Obj dict = doc.new_dict(8);
    dict.put_name("Type", "XObject");
    dict.put_name("Subtype", "Image");
    dict.put_int("Width", picture.cols);
    dict.put_int("Height", picture.rows);
    dict.put_int("BitsPerComponent", 8);
    dict.put_name("ColorSpace", gray ? "DeviceGray" : "DeviceRGB");
    if (jpeg) {
        data = gray ? mupdf::encode_gray_jpeg(picture.cols, picture.rows, raw, quality)
                    : mupdf::encode_rgb_jpeg(picture.cols, picture.rows, raw, quality);
        dict.put_name("Filter", "DCTDecode");
    } else {
        // qCompress puts a four-byte length before the zlib data, which FlateDecode doesn't
        // expect.
        data = qCompress(raw, 6).mid(4);
        dict.put_name("Filter", "FlateDecode");
    }
    return doc.add_stream(data, dict, true);
}

}  // namespace vivuruzoriz::scans
