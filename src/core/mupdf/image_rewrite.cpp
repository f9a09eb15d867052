/*
 * Shrinks and inspects the pictures of a PDF: it runs MuPDF's rewriter over a document, locates
 * inline pictures in a content stream, hashes decoded pixels, and converts between pictures and
 * packed sample rows. The pixel readers share decoded_pixels, which takes one callback to load the
 * image, one to release what loading kept and one to adjust the pixmap, then hands the result to
 * packed_pixels for copying. The JPEG encoders go the other way, from packed rows to a pixmap to a
 * buffer. MuPDF errors reach callers as MupdfError, except in the pixel readers, which turn them
 * into an empty optional.
 */
#include "core/mupdf/image_rewrite.h"

#include "core/mupdf/guard.h"

#include <QByteArrayView>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

namespace vivuruzoriz::mupdf {

void rewrite_images(const Document& doc, const ImageRewrite& options)
{
    if (!doc.is_pdf())
        return;
    pdf_document* p = doc.pdf();
    // The rewriter takes its quality as text and the options keep only a pointer to it, so this
    // array has to live until pdf_rewrite_images returns. Sixteen bytes hold any 32-bit int with
    // its sign and terminator.
    char quality[16];
    std::snprintf(quality, sizeof quality, "%d", options.jpeg_quality);
    pdf_image_rewriter_options o;
    // Zeroing first gives every field not set below, the bitonal ones among them, its zero value.
    std::memset(&o, 0, sizeof o);
    o.color_lossless_image_subsample_method = FZ_SUBSAMPLE_BICUBIC;
    o.color_lossy_image_subsample_method = FZ_SUBSAMPLE_BICUBIC;
    // Two limits avoid resampling for a small gain: with 195 and 150, a picture at 300 dpi is
    // brought down to 150, while one at 180 dpi keeps its pixels and is only considered for
    // recompression.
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

// A plain struct, because it lives in an array grown by fz_realloc_array and cleared with memset.
// The dict reference is owned by the entry until `collect` in inline_pictures adopts it.
struct FoundInline {
    int64_t start;
    int64_t end;
    int64_t data_start;
    pdf_obj* dict;
    unsigned char digest[16];
};

// Inside a guarded block: reads on from just past ID as the interpreter does (the
// picture, then up to EI) and fills in f; drops what it makes.
void read_inline_picture(fz_context* c, pdf_document* p, pdf_obj* resources, fz_stream* stm, FoundInline* f,
                         bool digest)
{
    // One white-space byte separates ID from the data, and a CR LF pair counts as one separator.
    // Swallowing more would eat into binary samples that happen to look like white space.
    int ch = fz_read_byte(c, stm);
    if (ch == '\r' && fz_peek_byte(c, stm) == '\n')
        fz_read_byte(c, stm);
    f->data_start = fz_tell(c, stm);
    // Loading the image also moves the stream past its data, so the search for EI below starts
    // after the samples and can't be misled by an EI inside them.
    fz_image* image = pdf_load_inline_image(c, p, resources, f->dict, stm);
    fz_pixmap* pix = nullptr;
    fz_var(pix);
    fz_try(c)
    {
        // Decoding to a pixmap is needed only for the hash; without it the digest stays zeroed
        // from the caller's memset.
        if (digest) {
            pix = fz_get_pixmap_from_image(c, image, nullptr, nullptr, nullptr, nullptr);
            fz_md5_pixmap(c, pix, f->digest);
        }
    }
    fz_always(c)
    {
        fz_drop_pixmap(c, pix);
        fz_drop_image(c, image);
    }
    fz_catch(c)
        fz_rethrow(c);
    int found = 0;
    ch = fz_read_byte(c, stm);
    do {
        // ch may already hold an E left over from the previous round, and then this loop doesn't
        // advance. That is how "EEI" is matched: the second E, read while looking for I, becomes
        // the next candidate.
        while (ch != 'E' && ch != EOF)
            ch = fz_read_byte(c, stm);
        if (ch == 'E') {
            ch = fz_read_byte(c, stm);
            if (ch == 'I') {
                ch = fz_peek_byte(c, stm);
                // The byte after EI is only peeked at, so it stays in the stream for the lexer.
                // End of stream is negative and passes the `<= 32` test, which lets an EI at the
                // very end of the content count.
                if (ch == ' ' || ch <= 32 || ch == '<' || ch == '/') {
                    found = 1;
                    break;
                }
            }
        }
    } while (ch != EOF);
    if (!found)
        fz_throw(c, FZ_ERROR_SYNTAX, "no EI after an inline picture");
    f->end = fz_tell(c, stm);
}

}  // namespace

// Walks the content token by token, looking only for the BI keyword, and lets read_inline_picture
// consume everything from ID to EI so that picture data is never lexed as operators. Entries
// gather in a C array inside the guarded block and become Qt objects in `collect` outside it. A
// document that isn't a PDF gives an empty list.
QList<InlinePicture> inline_pictures(const Document& doc, const QByteArray& content, const Obj& resources,
                                     bool digests)
{
    if (!doc.is_pdf())
        return {};
    pdf_document* p = doc.pdf();
    pdf_obj* rdb = resources.raw();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(content.constData());
    const size_t n = size_t(content.size());
    fz_buffer* buf = nullptr;
    fz_stream* stm = nullptr;
    FoundInline* found = nullptr;
    int count = 0;
    int cap = 0;
    pdf_lexbuf lex;
    bool lex_ready = false;
    QList<InlinePicture> out;
    // Takes over the dictionaries read, whether or not the reading finished.
    const auto collect = [&] {
        for (int i = 0; i < count; ++i) {
            InlinePicture pic;
            pic.dict = Obj::adopt(found[i].dict);
            pic.start = qsizetype(found[i].start);
            pic.end = qsizetype(found[i].end);
            pic.data_start = qsizetype(found[i].data_start);
            // Stepping back 2 removes the letters EI. For "BI /W 1 ID x EI", end is 15 and
            // data_start 11, so this gives 13, and the space at 12 then lowers it to 12, leaving
            // just the x. The max covers an entry whose reading failed, where end is still 0.
            pic.data_end = std::max(pic.data_start, pic.end - 2);
            // At most one white-space byte is cut, as further ones may belong to the data.
            if (pic.data_end > pic.data_start && QByteArrayView(" \t\r\n\f", 5).contains(content[pic.data_end - 1]))
                --pic.data_end;
            if (digests)
                pic.digest = QByteArray(reinterpret_cast<const char*>(found[i].digest), 16);
            out.append(std::move(pic));
        }
        fz_free(ctx(), found);
        found = nullptr;
    };
    try {
        guarded(
            [&](fz_context* c) {
                buf = fz_new_buffer_from_copied_data(c, bytes, n);
                stm = fz_open_buffer(c, buf);
                pdf_lexbuf_init(c, &lex, PDF_LEXBUF_SMALL);
                lex_ready = true;
                for (;;) {
                    // Taken before lexing, so start includes the white space that the lexer skips
                    // ahead of BI.
                    const int64_t before = fz_tell(c, stm);
                    const pdf_token tok = pdf_lex(c, stm, &lex);
                    if (tok == PDF_TOK_EOF)
                        break;
                    if (tok != PDF_TOK_KEYWORD || std::strcmp(lex.scratch, "BI") != 0)
                        continue;
                    // Capacity goes 8, 16, 32 and so on. Growing can move the array, so f is
                    // fetched again for each picture and never kept across rounds.
                    if (count == cap) {
                        cap = cap ? cap * 2 : 8;
                        found = fz_realloc_array(c, found, cap, FoundInline);
                    }
                    FoundInline* f = &found[count];
                    std::memset(f, 0, sizeof *f);
                    f->start = before;
                    f->dict = pdf_parse_dict(c, p, stm, &lex);
                    // Counted only once the dictionary exists, yet before the data is read: if
                    // read_inline_picture throws, `collect` still sees this entry and releases its
                    // dictionary.
                    ++count;
                    read_inline_picture(c, p, rdb, stm, f, digests);
                }
            },
            [&](fz_context* c) {
                // The lexer buffer may be finished only after it was initialised, and an earlier
                // allocation can fail first. `found` is not freed here because `collect` still has
                // to read it.
                if (lex_ready)
                    pdf_lexbuf_fin(c, &lex);
                fz_drop_stream(c, stm);
                fz_drop_buffer(c, buf);
            });
    } catch (...) {
        // Adopting the dictionaries into Obj values drops them when `out` is destroyed by the
        // rethrow.
        collect();
        throw;
    }
    collect();
    return out;
}

// Decodes with the same default arguments as read_inline_picture, so both hash the full picture in
// its decoded form. The result is 16 raw bytes, not hex text, or empty when the document isn't a
// PDF.
QByteArray picture_digest(const Document& doc, const Obj& image)
{
    if (!doc.is_pdf())
        return {};
    pdf_document* p = doc.pdf();
    pdf_obj* obj = image.raw();
    fz_image* img = nullptr;
    fz_pixmap* pix = nullptr;
    unsigned char digest[16] = {};
    guarded(
        [&](fz_context* c) {
            img = pdf_load_image(c, p, obj);
            pix = fz_get_pixmap_from_image(c, img, nullptr, nullptr, nullptr, nullptr);
            fz_md5_pixmap(c, pix, digest);
        },
        [&](fz_context* c) {
            fz_drop_pixmap(c, pix);
            fz_drop_image(c, img);
        });
    return QByteArray(reinterpret_cast<const char*>(digest), 16);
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
    // A pixmap's stride may be larger than its visible row, so rows are copied one at a time and
    // the padding is left behind.
    const int stride = int(fz_pixmap_stride(c, use));
    const int row = out.width * out.channels;
    out.pixels.resize(qsizetype(row) * out.height);
    const unsigned char* s = fz_pixmap_samples(c, use);
    for (int y = 0; y < out.height; ++y)
        std::memcpy(out.pixels.data() + qsizetype(y) * row, s + qsizetype(y) * stride, size_t(row));
    // The samples have been copied by now; `use` points into one of these two, so neither can be
    // dropped earlier.
    fz_drop_pixmap(c, converted);
    fz_drop_pixmap(c, pix);
    return out;
}

// Inside a guarded block: a gray or RGB copy of pix when it is neither or has alpha.
fz_pixmap* plain_copy(fz_context* c, fz_pixmap* pix)
{
    // A pixmap without a colour space counts as neither gray nor RGB and takes the conversion path
    // to RGB. Gray with alpha stays gray, while CMYK becomes RGB.
    fz_colorspace* cs = fz_pixmap_colorspace(c, pix);
    const bool gray = cs && fz_colorspace_n(c, cs) == 1 && fz_colorspace_type(c, cs) == FZ_COLORSPACE_GRAY;
    const bool rgb = cs && fz_colorspace_type(c, cs) == FZ_COLORSPACE_RGB;
    if (fz_pixmap_alpha(c, pix) || !(gray || rgb))
        return fz_convert_pixmap(c, pix, gray ? fz_device_gray(c) : fz_device_rgb(c), nullptr, nullptr,
                                 fz_default_color_params, 0);
    // Null tells packed_pixels to use the decoded pixmap directly, which saves a second copy in
    // memory.
    return nullptr;
}

}  // namespace

namespace {

// The picture `load` makes, as plain gray or RGB samples, or as `finish` makes them from
// the decoded pixmap (null: as decoded); `release` frees what `load` kept.
using Finish = std::function<fz_pixmap*(fz_context*, fz_pixmap*)>;

// `load` and `finish` run inside the guarded block, so they may throw MuPDF errors; `release` runs
// in its cleanup and has to cope with a `load` that stopped half way. The image can go before the
// samples are read because the pixmap holds its own reference.
std::optional<PicturePixels> decoded_pixels(const std::function<fz_image*(fz_context*)>& load,
                                            const std::function<void(fz_context*)>& release,
                                            const Finish& finish = plain_copy)
{
    fz_image* image = nullptr;
    fz_pixmap* pix = nullptr;
    fz_pixmap* converted = nullptr;
    try {
        guarded(
            [&](fz_context* c) {
                image = load(c);
                pix = fz_get_pixmap_from_image(c, image, nullptr, nullptr, nullptr, nullptr);
                converted = finish(c, pix);
            },
            [&](fz_context* c) {
                fz_drop_image(c, image);
                release(c);
            });
    } catch (const MupdfError&) {
        // A failing `finish` leaves a decoded pixmap behind, as the cleanup above drops only the
        // image. `converted` is still null here, since its assignment is the last step of the
        // body.
        if (pix)
            fz_drop_pixmap(ctx(), pix);
        return std::nullopt;
    }
    return packed_pixels(pix, converted);
}

}  // namespace

namespace {

std::optional<PicturePixels> object_pixels(const Document& doc, int xref, const Finish& finish)
{
    pdf_document* p = doc.pdf();
    if (!p)
        return std::nullopt;
    // Shared by both lambdas: the load stores the reference here and the release drops it, so it
    // has to live outside them.
    pdf_obj* obj = nullptr;
    return decoded_pixels(
        [&](fz_context* c) {
            obj = pdf_new_indirect(c, p, xref, 0);
            fz_image* image = pdf_load_image(c, p, obj);
            // Read once: the picture leaves MuPDF's cache now, so its decoded pixels go too
            // when it is dropped, instead of piling up over a run through many large scans.
            pdf_remove_item(c, fz_drop_image_imp, obj);
            // The reference returned by pdf_load_image keeps the picture alive after the cache has
            // let go of it.
            return image;
        },
        [&](fz_context* c) { pdf_drop_obj(c, obj); }, finish);
}

}  // namespace

std::optional<PicturePixels> picture_pixels(const Document& doc, int xref)
{
    return object_pixels(doc, xref, plain_copy);
}

std::optional<PicturePixels> scaled_picture_pixels(const Document& doc, int xref, int width, int height)
{
    if (width <= 0 || height <= 0)
        return std::nullopt;
    return object_pixels(doc, xref, [width, height](fz_context* c, fz_pixmap* pix) -> fz_pixmap* {
        // Thrown inside the guarded block, so decoded_pixels catches it and the caller gets an
        // empty optional instead of an exception.
        if (fz_pixmap_alpha(c, pix))
            fz_throw(c, FZ_ERROR_ARGUMENT, "the picture has alpha");
        // At the wanted size already, the decoded samples are used untouched rather than filtered
        // once more.
        if (fz_pixmap_width(c, pix) == width && fz_pixmap_height(c, pix) == height)
            return nullptr;
        return fz_scale_pixmap(c, pix, 0, 0, float(width), float(height), nullptr);
    });
}

std::optional<PicturePixels> picture_file_pixels(const QByteArray& data)
{
    // Kept outside the lambdas so that the release can drop this reference, whether or not the
    // image was created from it.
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

// Serves both public encoders, which pass 1 or 3 channels. `pixels` has to hold width * channels *
// height bytes without padding, for example 10 * 3 * 4 = 120 for a 10 by 4 RGB picture.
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
            // The pixmap's rows may be padded while the input's are not, so source and target
            // advance by different steps.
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
