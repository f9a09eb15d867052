/*
 * Converts between picture files and tightly packed RGBA bytes whose colour is independent of
 * alpha. Decoding goes from bytes to image to pixmap to RGB, then divides the alpha out; encoding
 * multiplies it back in before MuPDF writes the PNG. Both directions round to whole bytes, so a
 * colour under partial alpha can shift slightly on a round trip.
 */
#include "mupdf/picture_pixels.h"

#include "mupdf/guard.h"

#include <cstring>

namespace vivuruzoriz::mupdf {

StraightRgba decode_rgba(const QByteArray& data)
{
    fz_buffer* buf = nullptr;
    fz_image* image = nullptr;
    fz_pixmap* pix = nullptr;
    fz_pixmap* rgb = nullptr;
    int png = 0;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    const size_t n = size_t(data.size());
    unsigned char head[8] = {0};
    // Input shorter than 8 bytes leaves zeros at the end, so the format check has a full header to
    // look at.
    std::memcpy(head, bytes, n < 8 ? n : 8);
    guarded(
        [&](fz_context* c) {
            png = fz_recognize_image_format(c, head) == FZ_IMAGE_PNG;
            buf = fz_new_buffer_from_copied_data(c, bytes, n);
            image = fz_new_image_from_buffer(c, buf);
            pix = fz_get_pixmap_from_image(c, image, nullptr, nullptr, nullptr, nullptr);
            // Only plain RGB without spot channels can be used directly. Other pixmaps, including
            // those with no colour space, are converted, because the loop below reads exactly
            // three colour bytes. Either way rgb holds its own reference and the cleanup can drop
            // pix.
            if (pix->colorspace && fz_colorspace_type(c, pix->colorspace) == FZ_COLORSPACE_RGB && pix->s == 0)
                rgb = fz_keep_pixmap(c, pix);
            else
                rgb = fz_convert_pixmap(c, pix, fz_device_rgb(c), nullptr, nullptr, fz_default_color_params, 1);
        },
        [&](fz_context* c) {
            fz_drop_pixmap(c, pix);
            fz_drop_image(c, image);
            fz_drop_buffer(c, buf);
        });

    StraightRgba out;
    out.was_png = png != 0;
    out.width = rgb->w;
    out.height = rgb->h;
    out.samples.resize(qsizetype(out.width) * out.height * 4);
    const int comps = rgb->n;  // 3, or 4 with alpha
    unsigned char* dst = reinterpret_cast<unsigned char*>(out.samples.data());
    for (int y = 0; y < out.height; ++y) {
        const unsigned char* row = rgb->samples + ptrdiff_t(y) * rgb->stride;
        for (int x = 0; x < out.width; ++x) {
            const unsigned char* p = row + x * comps;
            const int a = rgb->alpha ? p[comps - 1] : 255;
            // Adding half of alpha rounds to nearest: a stored 64 under alpha 128 becomes (16320 +
            // 64) / 128 = 128.
            for (int k = 0; k < 3; ++k) {
                // Decoded pixels carry premultiplied alpha.
                const int v = rgb->alpha ? (a == 0 ? 0 : (p[k] * 255 + a / 2) / a) : p[k];
                // A stored colour larger than its alpha would come out above 255: 200 under alpha
                // 100 gives 510.
                dst[k] = static_cast<unsigned char>(v > 255 ? 255 : v);
            }
            dst[3] = static_cast<unsigned char>(a);
            dst += 4;
        }
    }
    // Released here and not in the cleanup above, since the loops read its samples after the
    // guarded call.
    fz_drop_pixmap(ctx(), rgb);
    return out;
}

// Reads width * height * 4 bytes, so samples must hold at least that many.
QByteArray encode_png(const StraightRgba& pixels)
{
    fz_pixmap* pix = nullptr;
    fz_buffer* buf = nullptr;
    const int w = pixels.width;
    const int h = pixels.height;
    guarded([&](fz_context* c) { pix = fz_new_pixmap(c, fz_device_rgb(c), w, h, nullptr, 1); });
    const unsigned char* src = reinterpret_cast<const unsigned char*>(pixels.samples.constData());
    for (int y = 0; y < h; ++y) {
        unsigned char* row = pix->samples + ptrdiff_t(y) * pix->stride;
        for (int x = 0; x < w * 4; x += 4) {
            // Colour 200 under alpha 128 is stored as (25600 + 127) / 255 = 100.
            const int a = src[x + 3];
            // The PNG writer expects premultiplied pixels and undoes the premultiplication.
            for (int k = 0; k < 3; ++k)
                row[x + k] = static_cast<unsigned char>((src[x + k] * a + 127) / 255);
            row[x + 3] = static_cast<unsigned char>(a);
        }
        // The source rows are packed, while the pixmap's rows are found by its own stride.
        src += w * 4;
    }
    guarded([&](fz_context* c) { buf = fz_new_buffer_from_pixmap_as_png(c, pix, fz_default_color_params); },
            [&](fz_context* c) { fz_drop_pixmap(c, pix); });
    unsigned char* data = nullptr;
    size_t len = 0;
    guarded([&](fz_context* c) { len = fz_buffer_storage(c, buf, &data); });
    // data points into buf, so the bytes are copied before buf is dropped.
    QByteArray out(reinterpret_cast<const char*>(data), qsizetype(len));
    fz_drop_buffer(ctx(), buf);
    return out;
}

}  // namespace vivuruzoriz::mupdf
