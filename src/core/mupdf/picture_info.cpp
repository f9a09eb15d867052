/*
 * Opens a picture file by its path and returns its pixel count.
 */
#include "core/mupdf/picture_info.h"

#include "core/mupdf/guard.h"

namespace vivuruzoriz::mupdf {

double picture_pixels(const QString& path)
{
    const QByteArray file = path.toUtf8();
    const char* file_c = file.constData();
    fz_image* image = nullptr;
    int w = 0;
    int h = 0;
    guarded(
        [&](fz_context* c) {
            image = fz_new_image_from_file(c, file_c);
            w = image->w;
            h = image->h;
        },
        [&](fz_context* c) { fz_drop_image(c, image); });
    // Multiplied as doubles because 50000 x 50000 is 2,500,000,000, more than a 32-bit int holds.
    return double(w) * double(h);
}

}  // namespace vivuruzoriz::mupdf
