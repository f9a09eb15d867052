/*
 * Embeds a picture in a PDF inside one guarded block, whose cleanup runs whether or not a call
 * fails.
 */
#include "core/mupdf/convert_image.h"

#include "core/mupdf/guard.h"

namespace vivuruzoriz::mupdf {

AddedImage add_image(const Document& doc, const QByteArray& data)
{
    // Null until made, so the cleanup can drop whatever exists when a call fails midway: a drop of
    // null does nothing.
    fz_buffer* buf = nullptr;
    fz_image* image = nullptr;
    pdf_obj* ref = nullptr;
    int w = 0;
    int h = 0;
    pdf_document* p = doc.pdf();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    const size_t n = size_t(data.size());
    guarded(
        [&](fz_context* c) {
            buf = fz_new_buffer_from_copied_data(c, bytes, n);
            image = fz_new_image_from_buffer(c, buf);
            w = image->w;
            h = image->h;
            ref = pdf_add_image(c, p, image);
        },
        [&](fz_context* c) {
            fz_drop_image(c, image);
            fz_drop_buffer(c, buf);
        });
    return AddedImage{Obj::adopt(ref), w, h};
}

}  // namespace vivuruzoriz::mupdf
