#pragma once
// Pictures the user adds to a page: read from a file, made PNG, and sized for placing.
#include <QByteArray>
#include <QSizeF>
#include <QString>

namespace vivuruzoriz {


struct PictureFile {
    QByteArray png;
    int width = 0;  // pixels
    int height = 0;
    double dpi = 96;  // horizontal; 96 when the file stores none
};

// Throws PdfError saying why the file can't be used; pictures over MAX_PICTURE_PIXELS
// (ui/markup/markup_controller.h) are refused before their pixels are decoded.
PictureFile read_picture(const QString& path);

// The size in points a new picture takes on the page when it is clicked into place.
QSizeF placing_size(const PictureFile& picture);

}  // namespace vivuruzoriz
