/*
 * Moves pictures between MuPDF and PNG bytes: one function decodes an image object of a PDF, the
 * other turns or mirrors PNG or other picture bytes already in memory. Both follow the same path,
 * from image to pixmap to a new pixmap where needed to an encoded buffer. MuPDF calls run in a
 * guarded block whose second lambda drops the intermediates, and the encoded buffer goes to
 * take_buffer after that block.
 */
#include "core/mupdf/image_objects.h"

#include "core/mupdf/guard.h"

#include <cmath>
#include <cstring>

namespace vivuruzoriz::mupdf {

PngPicture image_object_png(const Document& doc, int xref, const std::optional<std::array<double, 3>>& stencil)
{
    const std::array<double, 3> ink = stencil.value_or(std::array<double, 3>{0, 0, 0});
    // Ink components are expected in 0 to 1 and are rounded to the nearest byte, so 0.5 gives
    // lround(127.5) = 128.
    const unsigned char ink_bytes[3] = {static_cast<unsigned char>(std::lround(ink[0] * 255)),
                                        static_cast<unsigned char>(std::lround(ink[1] * 255)),
                                        static_cast<unsigned char>(std::lround(ink[2] * 255))};
    pdf_document* p = doc.pdf();
    pdf_obj* obj = nullptr;
    fz_image* image = nullptr;
    fz_pixmap* pix = nullptr;
    fz_pixmap* mask = nullptr;
    fz_pixmap* joined = nullptr;
    fz_pixmap* rgb = nullptr;
    fz_buffer* buf = nullptr;
    int w = 0;
    int h = 0;
    guarded(
        [&](fz_context* c) {
            if (!p)
                fz_throw(c, FZ_ERROR_ARGUMENT, "not a PDF");
            obj = pdf_new_indirect(c, p, xref, 0);
            image = pdf_load_image(c, p, obj);
            pix = fz_get_pixmap_from_image(c, image, nullptr, nullptr, nullptr, nullptr);
            // `picture` is only an alias for whichever pixmap will be encoded, so it is never
            // dropped itself; pix, joined and rgb hold the references.
            fz_pixmap* picture = pix;
            if (image->imagemask) {
                // The mask's samples are its coverage; the ink goes in premultiplied.
                const int w0 = fz_pixmap_width(c, pix);
                const int h0 = fz_pixmap_height(c, pix);
                // Device RGB plus one alpha channel makes four bytes per pixel, which is the step
                // of 4 used for px below.
                joined = fz_new_pixmap(c, fz_device_rgb(c), w0, h0, nullptr, 1);
                const unsigned char* src = fz_pixmap_samples(c, pix);
                unsigned char* dst = fz_pixmap_samples(c, joined);
                const ptrdiff_t in_stride = fz_pixmap_stride(c, pix);
                const ptrdiff_t out_stride = fz_pixmap_stride(c, joined);
                const int n0 = fz_pixmap_components(c, pix);
                for (int y = 0; y < h0; ++y)
                    for (int x = 0; x < w0; ++x) {
                        const unsigned a = src[y * in_stride + x * n0];
                        unsigned char* px = dst + y * out_stride + x * 4;
                        // Premultiplying scales the ink by the coverage: an ink byte of 128 at
                        // coverage 100 is stored as 128 * 100 / 255 = 50, with 100 as its alpha.
                        for (int k = 0; k < 3; ++k)
                            px[k] = static_cast<unsigned char>(ink_bytes[k] * a / 255);
                        px[3] = static_cast<unsigned char>(a);
                    }
                picture = joined;
            } else if (image->mask && !fz_pixmap_alpha(c, pix)) {
                // This inner try keeps a broken soft mask from failing the whole picture. An error
                // here, or a mask of another size, leaves joined null and the picture is encoded
                // from pix alone.
                fz_try(c)
                {
                    mask = fz_get_pixmap_from_image(c, image->mask, nullptr, nullptr, nullptr, nullptr);
                    if (fz_pixmap_width(c, mask) == fz_pixmap_width(c, pix) &&
                        fz_pixmap_height(c, mask) == fz_pixmap_height(c, pix))
                        joined = fz_new_pixmap_from_color_and_mask(c, pix, mask);
                }
                fz_catch(c) fz_ignore_error(c);
                if (joined)
                    picture = joined;
            }
            // A null result means the pixmap can be encoded as it is; otherwise the converted one
            // replaces it, so this has to come after the alpha has been joined.
            rgb = png_ready_pixmap(c, picture);
            if (rgb)
                picture = rgb;
            w = fz_pixmap_width(c, picture);
            h = fz_pixmap_height(c, picture);
            buf = fz_new_buffer_from_pixmap_as_png(c, picture, fz_default_color_params);
        },
        [&](fz_context* c) {
            // The pointers start as null and the drop functions accept null, so this list is right
            // however far the body got. buf is left out because take_buffer needs it afterwards.
            fz_drop_pixmap(c, rgb);
            fz_drop_pixmap(c, joined);
            fz_drop_pixmap(c, mask);
            fz_drop_pixmap(c, pix);
            fz_drop_image(c, image);
            pdf_drop_obj(c, obj);
        });
    return {take_buffer(buf), w, h};
}

QByteArray turned_png(const QByteArray& picture, PictureTurn turn)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(picture.constData());
    const size_t size = size_t(picture.size());
    // A quarter turn swaps width and height, and the output pixmap is allocated with the swapped
    // size.
    const bool sideways = turn == PictureTurn::rotate_cw || turn == PictureTurn::rotate_ccw;
    const int op = int(turn);
    fz_buffer* in = nullptr;
    fz_image* image = nullptr;
    fz_pixmap* pix = nullptr;
    fz_pixmap* out = nullptr;
    fz_buffer* buf = nullptr;
    guarded(
        [&](fz_context* c) {
            in = fz_new_buffer_from_copied_data(c, bytes, size);
            image = fz_new_image_from_buffer(c, in);
            pix = fz_get_pixmap_from_image(c, image, nullptr, nullptr, nullptr, nullptr);
            const int w = fz_pixmap_width(c, pix);
            const int h = fz_pixmap_height(c, pix);
            const int n = fz_pixmap_components(c, pix);
            out = fz_new_pixmap(c, fz_pixmap_colorspace(c, pix), sideways ? h : w, sideways ? w : h, nullptr,
                                fz_pixmap_alpha(c, pix));
            const unsigned char* src = fz_pixmap_samples(c, pix);
            unsigned char* dst = fz_pixmap_samples(c, out);
            const ptrdiff_t in_stride = fz_pixmap_stride(c, pix);
            const ptrdiff_t out_stride = fz_pixmap_stride(c, out);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    // Each source pixel (x, y) is sent to (nx, ny). In a picture 3 wide and 2
                    // high, the top left pixel goes to (1, 0) clockwise, to (0, 2)
                    // counterclockwise and to (2, 0) with flip_h; the last branch serves flip_v
                    // and sends it to (0, 1).
                    int nx = x;
                    int ny = y;
                    if (op == int(PictureTurn::rotate_cw)) {
                        nx = h - 1 - y;
                        ny = x;
                    } else if (op == int(PictureTurn::rotate_ccw)) {
                        nx = y;
                        ny = w - 1 - x;
                    } else if (op == int(PictureTurn::flip_h)) {
                        nx = w - 1 - x;
                    } else {
                        ny = h - 1 - y;
                    }
                    // n counts alpha along with the colour channels, so a pixel moves as one unit
                    // and its samples need no conversion. Offsets use each pixmap's own stride,
                    // since the two row lengths differ after a quarter turn.
                    memcpy(dst + ny * out_stride + nx * n, src + y * in_stride + x * n, size_t(n));
                }
            }
            buf = fz_new_buffer_from_pixmap_as_png(c, out, fz_default_color_params);
        },
        [&](fz_context* c) {
            fz_drop_pixmap(c, out);
            fz_drop_pixmap(c, pix);
            fz_drop_image(c, image);
            fz_drop_buffer(c, in);
        });
    return take_buffer(buf);
}

}  // namespace vivuruzoriz::mupdf
