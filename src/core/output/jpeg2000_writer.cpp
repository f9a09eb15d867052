/*
 * Encodes an 8-bit RGB picture as a JP2 file through OpenJPEG. The samples are copied into the
 * library's separate colour planes, the parameters are set, and the encoder then writes straight
 * to the path. Library objects are held by smart pointers, so a throw at any step releases them; a
 * file already begun stays on disk for the caller to deal with.
 */
#include "core/output/jpeg2000_writer.h"

#include "core/base/errors.h"

#include <QFile>

#include <openjpeg.h>

#include <algorithm>
#include <memory>

namespace vivuruzoriz::output {
namespace {

struct CodecDeleter {
    void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct ImageDeleter {
    void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};
struct StreamDeleter {
    void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};

// OpenJPEG reports through callbacks; keep the first error for the message.
void keep_error(const char* msg, void* data)
{
    auto* out = static_cast<QString*>(data);
    if (out->isEmpty())
        *out = QString::fromUtf8(msg).trimmed();
}

void quiet(const char*, void*) {}

}  // namespace

double jpeg2000_ratio(int jpeg_quality)
{
    // Quality 75 gives a ratio of 10; 98 would give 0.8 and is raised to 1, which means no forced
    // reduction.
    return std::max(1.0, (100 - jpeg_quality) / 2.5);
}

void write_jpeg2000(const mupdf::RgbPixels& picture, double ratio, const QString& path)
{
    const int w = picture.width;
    const int h = picture.height;
    opj_image_cmptparm_t parts[3]{};
    for (opj_image_cmptparm_t& p : parts) {
        p.dx = 1;
        p.dy = 1;
        p.w = OPJ_UINT32(w);
        p.h = OPJ_UINT32(h);
        p.prec = 8;
        p.sgnd = 0;
    }
    std::unique_ptr<opj_image_t, ImageDeleter> image(opj_image_create(3, parts, OPJ_CLRSPC_SRGB));
    if (!image)
        throw PdfError(QStringLiteral("The JPEG 2000 picture couldn't be made (out of memory)."));
    image->x0 = 0;
    image->y0 = 0;
    image->x1 = OPJ_UINT32(w);
    image->y1 = OPJ_UINT32(h);
    const auto* samples = reinterpret_cast<const unsigned char*>(picture.samples.constData());
    for (int y = 0; y < h; ++y) {
        // Rows are found by stride, which may be larger than three bytes per pixel times the
        // width; the planes written to have no such padding.
        const unsigned char* row = samples + qsizetype(y) * picture.stride;
        for (int x = 0; x < w; ++x) {
            const qsizetype at = qsizetype(y) * w + x;
            for (int k = 0; k < 3; ++k)
                image->comps[k].data[at] = row[x * 3 + k];
        }
    }

    opj_cparameters_t params;
    // Fills in every field, so it has to come before the settings below.
    opj_set_default_encoder_parameters(&params);
    params.tcp_numlayers = 1;
    params.tcp_rates[0] = float(ratio);
    // Makes the encoder share out bytes by the rate given in tcp_rates.
    params.cp_disto_alloc = 1;
    params.irreversible = 1;
    // Fewer resolution levels than the default on small pictures, which OpenJPEG refuses.
    int levels = 1;
    // Each level halves the shorter side, which must stay at least 1. For a side of 5 the halves
    // are 2, 1 and 0, so the count stops at 3.
    while (levels < 6 && (std::min(w, h) >> levels) >= 1)
        ++levels;
    params.numresolution = std::min(params.numresolution, levels);
    // Colour transform for RGB.
    params.tcp_mct = 1;

    // Declared before the codec, whose error handler keeps a pointer to it, so that it is
    // destroyed after the codec.
    QString error;
    std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_compress(OPJ_CODEC_JP2));
    opj_set_error_handler(codec.get(), keep_error, &error);
    opj_set_warning_handler(codec.get(), quiet, nullptr);
    opj_set_info_handler(codec.get(), quiet, nullptr);
    auto fail = [&]() {
        throw PdfError(QStringLiteral("The JPEG 2000 file couldn't be written: %1")
                           .arg(error.isEmpty() ? QStringLiteral("the encoder failed.") : error));
    };
    if (!opj_setup_encoder(codec.get(), &params, image.get()))
        fail();
    const QByteArray name = QFile::encodeName(path);
    // Declared last and so destroyed first, which closes the file while the codec and image still
    // exist.
    std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create_default_file_stream(name.constData(), OPJ_FALSE));
    if (!stream)
        throw PdfError(QStringLiteral("The file %1 couldn't be opened for writing.").arg(path));
    if (!opj_start_compress(codec.get(), image.get(), stream.get()) || !opj_encode(codec.get(), stream.get()) ||
        !opj_end_compress(codec.get(), stream.get()))
        fail();
}

}  // namespace vivuruzoriz::output
