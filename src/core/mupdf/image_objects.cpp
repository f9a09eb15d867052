#include "core/mupdf/image_objects.h"

#include "core/mupdf/guard.h"

namespace vivuruzoriz::mupdf {

PngPicture image_object_png(const Document& doc, int xref)
{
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
            fz_pixmap* picture = pix;
            if (image->mask && !fz_pixmap_alpha(c, pix)) {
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
            if (fz_pixmap_colorants(c, picture) > 3 ||
                (fz_pixmap_colorants(c, picture) == 3 && !fz_colorspace_is_rgb(c, fz_pixmap_colorspace(c, picture)))) {
                rgb = fz_convert_pixmap(c, picture, fz_device_rgb(c), nullptr, nullptr, fz_default_color_params,
                                        fz_pixmap_alpha(c, picture));
                picture = rgb;
            }
            w = fz_pixmap_width(c, picture);
            h = fz_pixmap_height(c, picture);
            buf = fz_new_buffer_from_pixmap_as_png(c, picture, fz_default_color_params);
        },
        [&](fz_context* c) {
            fz_drop_pixmap(c, rgb);
            fz_drop_pixmap(c, joined);
            fz_drop_pixmap(c, mask);
            fz_drop_pixmap(c, pix);
            fz_drop_image(c, image);
            pdf_drop_obj(c, obj);
        });
    fz_context* c = ctx();
    unsigned char* data = nullptr;
    const size_t n = fz_buffer_storage(c, buf, &data);
    PngPicture out{QByteArray(reinterpret_cast<const char*>(data), qsizetype(n)), w, h};
    fz_drop_buffer(c, buf);
    return out;
}

}  // namespace vivuruzoriz::mupdf
