/*
 * Writes page images as 8-bit RGB frames of one TIFF through libtiff. The constructor opens the
 * file, each add_page writes one complete frame, and close() flushes the rest. All share one
 * handle, which close() clears, so it must be the last call. Failures are thrown as a PdfError
 * naming the path.
 */
#include "core/output/tiff_writer.h"

#include "core/base/errors.h"

#include <QFile>

#include <tiffio.h>

namespace vivuruzoriz::output {
namespace {

[[noreturn]] void fail(const QString& path)
{
    throw PdfError(QStringLiteral("The TIFF file %1 couldn't be written (is the disk full?).").arg(path));
}

}  // namespace

TiffWriter::TiffWriter(const QString& path) : path_(path)
{
    // libtiff prints its own complaints to stderr; our message says what failed.
    TIFFSetWarningHandler(nullptr);
    tif_ = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif_)
        fail(path);
}

TiffWriter::~TiffWriter()
{
    // Null after close(), so nothing is closed twice. A failure at this point can't be thrown, so
    // call close() to learn of one.
    if (tif_)
        TIFFClose(tif_);
}

void TiffWriter::add_page(const mupdf::RgbPixels& pixels, int dpi)
{
    TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, uint32_t(pixels.width));
    TIFFSetField(tif_, TIFFTAG_IMAGELENGTH, uint32_t(pixels.height));
    TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
    TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
    TIFFSetField(tif_, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tif_, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_LZW));
    TIFFSetField(tif_, TIFFTAG_PREDICTOR, uint16_t(PREDICTOR_HORIZONTAL));
    TIFFSetField(tif_, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT));
    TIFFSetField(tif_, TIFFTAG_XRESOLUTION, float(dpi));
    TIFFSetField(tif_, TIFFTAG_YRESOLUTION, float(dpi));
    TIFFSetField(tif_, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
    // Comes after the size and sample tags because libtiff derives the default strip from them.
    TIFFSetField(tif_, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif_, 0));
    auto* row = reinterpret_cast<unsigned char*>(const_cast<char*>(pixels.samples.constData()));
    for (int y = 0; y < pixels.height; ++y) {
        if (TIFFWriteScanline(tif_, row + qsizetype(y) * pixels.stride, uint32_t(y), 0) < 0)
            fail(path_);
    }
    // Ends this frame and begins an empty one, which is why every page sets all its tags again.
    if (!TIFFWriteDirectory(tif_))
        fail(path_);
}

void TiffWriter::close()
{
    // Cleared before anything can throw, so the destructor won't close the handle again.
    TIFF* t = tif_;
    tif_ = nullptr;
    if (!TIFFFlush(t)) {
        TIFFClose(t);
        fail(path_);
    }
    TIFFClose(t);
}

}  // namespace vivuruzoriz::output
