#pragma once
// TIFF files through libtiff: 8-bit RGB, LZW, one frame per page added.
#include "core/mupdf/render.h"

#include <QString>

typedef struct tiff TIFF;

namespace vivuruzoriz::output {

class TiffWriter {
public:
    explicit TiffWriter(const QString& path);
    ~TiffWriter();
    TiffWriter(const TiffWriter&) = delete;
    TiffWriter& operator=(const TiffWriter&) = delete;

    void add_page(const mupdf::RgbPixels& pixels, int dpi);
    // Finishes the file; a failure to write it out is reported here.
    void close();

private:
    TIFF* tif_ = nullptr;
    QString path_;
};

}  // namespace vivuruzoriz::output
