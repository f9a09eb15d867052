/*
 * Decodes pictures to packed RGBA with straight alpha, turns them upright on request, and encodes
 * them as PNG. MuPDF's side of each conversion is premultiplied, so decode_picture and
 * straight_rgba divide alpha out and encode_png multiplies it in. The turning helpers copy whole
 * 4-byte pixels and rely on rows without padding.
 */
#include "core/mupdf/rgba_pictures.h"

#include "core/mupdf/guard.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vivuruzoriz::mupdf {
namespace {

// MuPDF keeps colour premultiplied by alpha in pixmaps that carry alpha.
void unpremultiply(uchar* p, qsizetype pixels)
{
    for (qsizetype i = 0; i < pixels; ++i, p += 4) {
        const int a = p[3];
        // Fully transparent pixels become black, as their colour cannot be recovered. Otherwise 51
        // under alpha 51 gives (13005 + 25) / 51 = 255; the cap catches colours stored larger than
        // their alpha.
        for (int k = 0; k < 3; ++k)
            p[k] = a == 0 ? 0 : uchar(std::min(255, (p[k] * 255 + a / 2) / a));
    }
}

// Works in place and leaves alpha as it is. Adding 127 rounds to nearest: 255 under alpha 51 gives
// (13005 + 127) / 255 = 51.
void premultiply(uchar* p, qsizetype pixels)
{
    for (qsizetype i = 0; i < pixels; ++i, p += 4) {
        const int a = p[3];
        for (int k = 0; k < 3; ++k)
            p[k] = uchar((p[k] * a + 127) / 255);
    }
}

// The picture turned a quarter counter-clockwise.
RgbaPicture turned_left(const RgbaPicture& in)
{
    // Width and height swap. Column x becomes row width - 1 - x, and row y becomes column y: in a
    // 3 x 2 picture the top right pixel (2, 0) lands at the top left (0, 0).
    RgbaPicture out{in.height, in.width, QByteArray(in.samples.size(), 0)};
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x)
            std::memcpy(out.samples.data() + (qsizetype(in.width - 1 - x) * out.width + y) * 4,
                        in.samples.constData() + (qsizetype(y) * in.width + x) * 4, 4);
    return out;
}

// Flips each row left to right: in a row of 4, pixel 0 goes to place 3.
RgbaPicture mirrored(const RgbaPicture& in)
{
    RgbaPicture out{in.width, in.height, QByteArray(in.samples.size(), 0)};
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x)
            std::memcpy(out.samples.data() + (qsizetype(y) * in.width + in.width - 1 - x) * 4,
                        in.samples.constData() + (qsizetype(y) * in.width + x) * 4, 4);
    return out;
}

// Cameras store the sensor's rows and name the turn a viewer must apply; MuPDF reports it
// as 1-4 (0, 90, 180, 270 degrees counter-clockwise) and 5-8 (the same after a mirror).
RgbaPicture upright(RgbaPicture pic, int orientation)
{
    // Values outside 1-8, such as 0, leave the picture as stored.
    if (orientation < 1 || orientation > 8)
        return pic;
    // The mirror has to come before the turns; the other order gives a different picture for 6 and
    // 8.
    if (orientation >= 5)
        pic = mirrored(pic);
    // Orientation 7 is mirrored and then turned (7 - 1) % 4 = 2 times; 1 and 5 need no turn.
    for (int turns = (orientation - 1) % 4; turns > 0; --turns)
        pic = turned_left(pic);
    return pic;
}

}  // namespace

RgbaPicture decode_picture(const QByteArray& data, PictureRows rows)
{
    fz_buffer* buf = nullptr;
    fz_image* image = nullptr;
    fz_pixmap* decoded = nullptr;
    fz_pixmap* rgb = nullptr;
    int orientation = 0;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    const size_t n = size_t(data.size());
    guarded(
        [&](fz_context* c) {
            buf = fz_new_buffer_from_copied_data(c, bytes, n);
            image = fz_new_image_from_buffer(c, buf);
            // Taken from the image, because the pixels fetched next are still in stored order.
            orientation = fz_image_orientation(c, image);
            decoded = fz_get_pixmap_from_image(c, image, nullptr, nullptr, nullptr, nullptr);
            // A pixmap that is already RGB without spots is shared by a second reference, so the
            // cleanup can drop decoded in both cases.
            if (fz_pixmap_colorspace(c, decoded) == fz_device_rgb(c) && fz_pixmap_spots(c, decoded) == 0)
                rgb = fz_keep_pixmap(c, decoded);
            else
                rgb = fz_convert_pixmap(c, decoded, fz_device_rgb(c), nullptr, nullptr, fz_default_color_params, 1);
        },
        [&](fz_context* c) {
            fz_drop_pixmap(c, decoded);
            fz_drop_image(c, image);
            fz_drop_buffer(c, buf);
        });
    fz_context* c = ctx();
    RgbaPicture out;
    out.width = fz_pixmap_width(c, rgb);
    out.height = fz_pixmap_height(c, rgb);
    const int comps = fz_pixmap_components(c, rgb);
    const bool alpha = fz_pixmap_alpha(c, rgb) != 0;
    const qsizetype stride = qsizetype(fz_pixmap_stride(c, rgb));
    const uchar* src = fz_pixmap_samples(c, rgb);
    // Filled with 255 so that pixels copied without alpha, three bytes each, end up opaque.
    out.samples = QByteArray(qsizetype(out.width) * out.height * 4, char(255));
    uchar* dst = reinterpret_cast<uchar*>(out.samples.data());
    for (int y = 0; y < out.height; ++y) {
        const uchar* row = src + y * stride;
        uchar* to = dst + qsizetype(y) * out.width * 4;
        for (int x = 0; x < out.width; ++x) {
            std::memcpy(to + 4 * x, row + x * comps, alpha ? 4 : 3);
        }
    }
    fz_drop_pixmap(c, rgb);
    // Without alpha the colours were never multiplied, so there is nothing to undo.
    if (alpha)
        unpremultiply(dst, qsizetype(out.width) * out.height);
    if (rows == PictureRows::as_stored)
        return out;
    return upright(std::move(out), orientation);
}

bool is_png(const QByteArray& data)
{
    // Zeros fill the header when the data has fewer than 8 bytes.
    unsigned char head[8] = {0};
    std::memcpy(head, data.constData(), size_t(std::min<qsizetype>(data.size(), 8)));
    int png = 0;
    guarded([&](fz_context* c) { png = fz_recognize_image_format(c, head) == FZ_IMAGE_PNG; });
    return png != 0;
}

QByteArray encode_png(const RgbaPicture& picture)
{
    const int w = picture.width;
    const int h = picture.height;
    // Only this copy is changed: the array is implicitly shared, and the non-const data() detaches
    // it from the caller's picture.
    QByteArray premultiplied = picture.samples;
    const qsizetype pixels = qsizetype(w) * h;
    // A zero size or too few bytes clears the copy, and the guarded call below then reports it as
    // a MuPDF error before anything is read.
    if (w > 0 && h > 0 && premultiplied.size() >= pixels * 4)
        premultiply(reinterpret_cast<uchar*>(premultiplied.data()), pixels);
    else
        premultiplied.clear();
    const unsigned char* src = reinterpret_cast<const unsigned char*>(premultiplied.constData());
    const bool valid = !premultiplied.isEmpty();
    fz_pixmap* pix = nullptr;
    fz_buffer* buf = nullptr;
    guarded(
        [&](fz_context* c) {
            if (!valid)
                fz_throw(c, FZ_ERROR_ARGUMENT, "empty picture");
            pix = fz_new_pixmap(c, fz_device_rgb(c), w, h, nullptr, 1);
            // One copy is enough because a pixmap made by fz_new_pixmap has rows of exactly w * 4
            // bytes here.
            std::memcpy(fz_pixmap_samples(c, pix), src, size_t(w) * size_t(h) * 4);
            buf = fz_new_buffer_from_pixmap_as_png(c, pix, fz_default_color_params);
        },
        [&](fz_context* c) { fz_drop_pixmap(c, pix); });
    return take_buffer(buf);
}

RgbaPicture straight_rgba(const RgbaPixels& pixels)
{
    RgbaPicture out{pixels.width, pixels.height, QByteArray(qsizetype(pixels.width) * pixels.height * 4, 0)};
    // Copied row by row because the rendered rows are stride bytes apart, while the result's rows
    // are width * 4.
    for (int y = 0; y < pixels.height; ++y)
        std::memcpy(out.samples.data() + qsizetype(y) * pixels.width * 4,
                    pixels.samples.constData() + qsizetype(y) * pixels.stride, size_t(pixels.width) * 4);
    unpremultiply(reinterpret_cast<uchar*>(out.samples.data()), qsizetype(pixels.width) * pixels.height);
    return out;
}

}  // namespace vivuruzoriz::mupdf
