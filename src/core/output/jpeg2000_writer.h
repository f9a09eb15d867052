#pragma once
// JPEG 2000 (JP2 file format) through OpenJPEG: one quality layer at a fixed compression
// ratio, irreversible wavelet.
#include "core/mupdf/render.h"

#include <QString>

namespace vivuruzoriz::output {

// The compression ratio for a JPEG quality: max(1, (100 - quality) / 2.5).
double jpeg2000_ratio(int jpeg_quality);

// Throws PdfError when OpenJPEG can't write the file.
void write_jpeg2000(const mupdf::RgbPixels& picture, double ratio, const QString& path);

}  // namespace vivuruzoriz::output
