#include "core/mupdf/image_rewrite.h"

#include "core/mupdf/guard.h"

#include <cstdio>
#include <cstring>
#include <functional>

namespace vivuruzoriz::mupdf {

void rewrite_images(const Document& doc, const ImageRewrite& options)
{
    pdf_document* p = doc.pdf();
    if (!p)
        return;
    char quality[16];
    std::snprintf(quality, sizeof quality, "%d", options.jpeg_quality);
    pdf_image_rewriter_options o;
    std::memset(&o, 0, sizeof o);
    o.color_lossless_image_subsample_method = FZ_SUBSAMPLE_BICUBIC;
    o.color_lossy_image_subsample_method = FZ_SUBSAMPLE_BICUBIC;
    o.color_lossless_image_subsample_threshold = options.threshold_dpi;
    o.color_lossless_image_subsample_to = options.target_dpi;
    o.color_lossy_image_subsample_threshold = options.threshold_dpi;
    o.color_lossy_image_subsample_to = options.target_dpi;
    o.color_lossless_image_recompress_method = FZ_RECOMPRESS_JPEG;
    o.color_lossy_image_recompress_method = FZ_RECOMPRESS_JPEG;
    o.color_lossy_image_recompress_quality = quality;
    o.color_lossless_image_recompress_quality = quality;
    o.gray_lossless_image_subsample_method = FZ_SUBSAMPLE_BICUBIC;
    o.gray_lossy_image_subsample_method = FZ_SUBSAMPLE_BICUBIC;
    o.gray_lossless_image_subsample_threshold = options.threshold_dpi;
    o.gray_lossless_image_subsample_to = options.target_dpi;
    o.gray_lossy_image_subsample_threshold = options.threshold_dpi;
    o.gray_lossy_image_subsample_to = options.target_dpi;
    o.gray_lossless_image_recompress_method = FZ_RECOMPRESS_JPEG;
    o.gray_lossy_image_recompress_method = FZ_RECOMPRESS_JPEG;
    o.gray_lossy_image_recompress_quality = quality;
    o.gray_lossless_image_recompress_quality = quality;
    guarded([&](fz_context* c) { pdf_rewrite_images(c, p, &o); });
}

namespace {

// Gray or RGB without alpha, rows packed; takes over (drops) the pixmaps.
PicturePixels packed_pixels(fz_pixmap* pix, fz_pixmap* converted)
{
    fz_context* c = ctx();
    fz_pixmap* use = converted ? converted : pix;
    PicturePixels out;
    out.width = fz_pixmap_width(c, use);
    out.height = fz_pixmap_height(c, use);
    out.channels = fz_pixmap_components(c, use);
    const int stride = int(fz_pixmap_stride(c, use));
    const int row = out.width * out.channels;
    out.pixels.resize(qsizetype(row) * out.height);
    const unsigned char* s = fz_pixmap_samples(c, use);
    for (int y = 0; y < out.height; ++y)
        std::memcpy(out.pixels.data() + qsizetype(y) * row, s + qsizetype(y) * stride, size_t(row));
    fz_drop_pixmap(c, converted);
    fz_drop_pixmap(c, pix);
    return out;
}

// Inside a guarded block: a gray or RGB copy of pix when it is neither or has alpha.
fz_pixmap* plain_copy(fz_context* c, fz_pixmap* pix)
{
    fz_colorspace* cs = fz_pixmap_colorspace(c, pix);
    const bool gray = cs && fz_colorspace_n(c, cs) == 1 && fz_colorspace_type(c, cs) == FZ_COLORSPACE_GRAY;
    const bool rgb = cs && fz_colorspace_type(c, cs) == FZ_COLORSPACE_RGB;
    if (fz_pixmap_alpha(c, pix) || !(gray || rgb))
        return fz_convert_pixmap(c, pix, gray ? fz_device_gray(c) : fz_device_rgb(c), nullptr, nullptr,
                                 fz_default_color_params, 0);
    return nullptr;
}

}  // namespace

namespace {

// The picture `load` makes, as plain gray or RGB samples; `release` frees what `load` kept.
std::optional<PicturePixels> decoded_pixels(const std::function<fz_image*(fz_context*)>& load,
                                            const std::function<void(fz_context*)>& release)
{
    fz_image* image = nullptr;
    fz_pixmap* pix = nullptr;
    fz_pixmap* converted = nullptr;
    try {
        guarded(
            [&](fz_context* c) {
                image = load(c);
                pix = fz_get_pixmap_from_image(c, image, nullptr, nullptr, nullptr, nullptr);
                converted = plain_copy(c, pix);
            },
            [&](fz_context* c) {
                fz_drop_image(c, image);
                release(c);
            });
    } catch (const MupdfError&) {
        if (pix)
            fz_drop_pixmap(ctx(), pix);
        return std::nullopt;
    }
    return packed_pixels(pix, converted);
}

}  // namespace

std::optional<PicturePixels> picture_pixels(const Document& doc, int xref)
{
    pdf_document* p = doc.pdf();
    if (!p)
        return std::nullopt;
    pdf_obj* obj = nullptr;
    return decoded_pixels(
        [&](fz_context* c) {
            obj = pdf_new_indirect(c, p, xref, 0);
            return pdf_load_image(c, p, obj);
        },
        [&](fz_context* c) { pdf_drop_obj(c, obj); });
}

std::optional<PicturePixels> picture_file_pixels(const QByteArray& data)
{
    fz_buffer* buf = nullptr;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    const size_t n = size_t(data.size());
    return decoded_pixels(
        [&](fz_context* c) {
            buf = fz_new_buffer_from_copied_data(c, bytes, n);
            return fz_new_image_from_buffer(c, buf);
        },
        [&](fz_context* c) { fz_drop_buffer(c, buf); });
}

namespace {

QByteArray encode_jpeg(int width, int height, int channels, const QByteArray& pixels, int quality)
{
    fz_pixmap* pix = nullptr;
    fz_buffer* buf = nullptr;
    const unsigned char* src = reinterpret_cast<const unsigned char*>(pixels.constData());
    const size_t row = size_t(width) * size_t(channels);
    guarded(
        [&](fz_context* c) {
            pix = fz_new_pixmap(c, channels == 1 ? fz_device_gray(c) : fz_device_rgb(c), width, height, nullptr, 0);
            unsigned char* dst = fz_pixmap_samples(c, pix);
            const int stride = int(fz_pixmap_stride(c, pix));
            for (int y = 0; y < height; ++y)
                std::memcpy(dst + size_t(y) * size_t(stride), src + size_t(y) * row, row);
            buf = fz_new_buffer_from_pixmap_as_jpeg(c, pix, fz_default_color_params, quality, 0);
        },
        [&](fz_context* c) { fz_drop_pixmap(c, pix); });
    return take_buffer(buf);
}

}  // namespace

QByteArray encode_gray_jpeg(int width, int height, const QByteArray& pixels, int quality)
{
    return encode_jpeg(width, height, 1, pixels, quality);
}

QByteArray encode_rgb_jpeg(int width, int height, const QByteArray& pixels, int quality)
{
    return encode_jpeg(width, height, 3, pixels, quality);
}

}  // namespace vivuruzoriz::mupdf
