/*
 * Decodes a picture held in memory and writes it out again as PNG, all within one guarded call.
 * The size check comes between opening the image and fetching its pixmap, so a refusal costs no
 * decoding. Everything but the PNG buffer is released in the cleanup step; take_buffer then turns
 * that buffer into the result's bytes.
 */
#include "core/mupdf/picture_file.h"

#include "core/mupdf/guard.h"

namespace vivuruzoriz::mupdf {

FilePicture picture_file_png(const QByteArray& data, double max_pixels)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    const size_t size = size_t(data.size());
    fz_buffer* in = nullptr;
    fz_image* image = nullptr;
    fz_pixmap* pix = nullptr;
    fz_pixmap* rgb = nullptr;
    fz_buffer* buf = nullptr;
    FilePicture out;
    guarded(
        [&](fz_context* c) {
            in = fz_new_buffer_from_copied_data(c, bytes, size);
            image = fz_new_image_from_buffer(c, in);
            // The header is read; the pixels are not decoded yet.
            if (double(image->w) * double(image->h) > max_pixels)
                fz_throw(c, FZ_ERROR_LIMIT, "the picture has too many pixels (%d x %d)", image->w, image->h);
            out.xres = image->xres;
            out.yres = image->yres;
            pix = fz_get_pixmap_from_image(c, image, nullptr, nullptr, nullptr, nullptr);
            // A null result means pix can be written as it is, so the size and the PNG come from
            // whichever pixmap is picked below.
            rgb = png_ready_pixmap(c, pix);
            fz_pixmap* picture = rgb ? rgb : pix;
            out.width = fz_pixmap_width(c, picture);
            out.height = fz_pixmap_height(c, picture);
            buf = fz_new_buffer_from_pixmap_as_png(c, picture, fz_default_color_params);
        },
        [&](fz_context* c) {
            fz_drop_pixmap(c, rgb);
            fz_drop_pixmap(c, pix);
            fz_drop_image(c, image);
            fz_drop_buffer(c, in);
        });
    out.png = take_buffer(buf);
    return out;
}

}  // namespace vivuruzoriz::mupdf
