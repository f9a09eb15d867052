/*
 * Recompresses CMYK and palette pictures inside an open PDF, replacing each image object's stream
 * and the dictionary keys that describe it. Control starts in resample_cmyk_and_indexed:
 * candidates_of walks each page's resources, pictures shared with kept pages are dropped, and the
 * remaining placements give a resolution per picture. resample_one then takes either the CMYK
 * route through encode_cmyk_jpeg and libjpeg, or the palette route through indices_resampled and
 * deflated. It writes to the document only after the new data has proved smaller. Errors in one
 * page's placements or in one picture are logged there, and the loop goes on.
 */
#include "core/output/picture_resample.h"

#include "core/base/errors.h"
#include "core/mupdf/redact_images.h"
#include "core/base/error_log.h"

#include <QHash>
#include <QSet>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace vivuruzoriz::optimize {

namespace {

// mgr has to stay the first member: libjpeg hands back only a pointer to it, and jpeg_failed casts
// that pointer to the whole struct.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg's error_exit must not return to its caller, so this formats the message and jumps back
// to the setjmp in write_ycck, where the compressor is destroyed.
void jpeg_failed(j_common_ptr info)
{
    auto* err = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, err->message);
    std::longjmp(err->jump, 1);
}

// Plain C on purpose: libjpeg reports errors by longjmp, which must not cross C++ objects.
bool write_ycck(int width, int height, const unsigned char* cmyk, int quality, unsigned char** out,
                unsigned long* size, char* message)
{
    jpeg_compress_struct info;
    JpegError err;
    // The error manager and the jump target are set up before jpeg_create_compress, because
    // creating the compressor can already report an error.
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_failed;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&info);
        // err lives in this stack frame, so the text is copied to the caller's buffer before
        // returning.
        std::snprintf(message, JMSG_LENGTH_MAX, "%s", err.message);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, out, size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    // Reads in_color_space, so that must be set first. For CMYK input it picks plain CMYK storage
    // and a default quality, which is why the colour space and quality calls have to come after
    // it.
    jpeg_set_defaults(&info);
    // Y and K at full resolution, the colour differences at half.
    jpeg_set_colorspace(&info, JCS_YCCK);
    jpeg_set_quality(&info, quality, TRUE);
    // Builds the Huffman tables from this picture instead of using the standard ones, which costs
    // an extra pass and makes a smaller file.
    info.optimize_coding = TRUE;
    jpeg_start_compress(&info, TRUE);
    const size_t row = size_t(width) * 4;
    // jpeg_write_scanlines advances next_scanline itself, so the loop has no counter of its own.
    while (info.next_scanline < info.image_height) {
        JSAMPROW line = const_cast<JSAMPROW>(cmyk + size_t(info.next_scanline) * row);
        jpeg_write_scanlines(&info, &line, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

bool is_cmyk(const mupdf::Obj& cs)
{
    const mupdf::Obj c = cs.resolve();
    if (c.is_name())
        return c.is_name("DeviceCMYK") || c.is_name("CMYK");
    // An ICC profile counts as CMYK by its component count N alone. The length test comes first,
    // so at(1) is only read from a two-entry array.
    return c.is_array() && c.len() == 2 && c.at(0).resolve().is_name("ICCBased") &&
           c.at(1).resolve().get("N").resolve().to_int() == 4;
}

// The base colour space isn't looked at: resampling picks existing indices and never mixes
// colours, so the palette stays valid whatever it holds.
bool is_indexed(const mupdf::Obj& cs)
{
    const mupdf::Obj c = cs.resolve();
    return c.is_array() && c.len() == 4 && (c.at(0).resolve().is_name("Indexed") || c.at(0).resolve().is_name("I"));
}

enum class Kind { None, Cmyk, Indexed };

// Sorts an image by what can be rewritten. CMYK is accepted at any bit depth and with a Decode
// array, because its pixels come from scaled_picture_pixels. Palette pictures are unpacked by hand
// here, so they must have 1, 2, 4 or 8 bits per index and no Decode array that would remap the
// indices.
Kind kind_of(const mupdf::Obj& image)
{
    if (!image.get("Subtype").resolve().is_name("Image"))
        return Kind::None;
    const mupdf::Obj mask_flag = image.get("ImageMask").resolve();
    // Colour-key masking names exact sample values, which neither form keeps.
    if ((mask_flag.is_bool() && mask_flag.to_bool()) || image.get("Mask").resolve().is_array())
        return Kind::None;
    const mupdf::Obj cs = image.get("ColorSpace");
    if (is_cmyk(cs))
        return Kind::Cmyk;
    const long long bpc = image.get("BitsPerComponent").resolve().to_int();
    if (is_indexed(cs) && !image.get("Decode").resolve() && (bpc == 1 || bpc == 2 || bpc == 4 || bpc == 8))
        return Kind::Indexed;
    return Kind::None;
}

// Candidate pictures a resource dictionary names, forms followed 20 levels deep with a list
// of their own.
void candidates_of(const mupdf::Obj& top, QHash<int, Kind>& out, QSet<int>& forms)
{
    QList<std::pair<mupdf::Obj, int>> left{{top, 0}};  // resources and the level they are on
    while (!left.isEmpty()) {
        // The entry is taken out by value, so appending to the list further down can't invalidate
        // it.
        const auto [resources, depth] = left.takeLast();
        const mupdf::Obj xobjects = resources.get("XObject").resolve();
        for (int i = 0; depth <= 20 && xobjects.is_dict() && i < xobjects.dict_len(); ++i) {
            const mupdf::Obj ref = xobjects.value_at(i);
            // Pictures are keyed by object number, which only an indirect reference has.
            if (!ref.is_indirect())
                continue;
            const mupdf::Obj x = ref.resolve();
            if (x.get("Subtype").resolve().is_name("Form")) {
                // Marking a form before its resources are queued ends the walk when forms name
                // each other in a circle.
                if (!forms.contains(ref.num())) {
                    forms.insert(ref.num());
                    left.append({x.get("Resources").resolve(), depth + 1});
                }
                continue;
            }
            const Kind kind = kind_of(x);
            if (kind != Kind::None)
                out.insert(ref.num(), kind);
        }
    }
}

// The palette picture's indices, nearest pixel, at the new size; rows packed as before.
QByteArray indices_resampled(const QByteArray& packed, int width, int height, int bpc, int new_width,
                             int new_height)
{
    // Rows start on a byte boundary, so bits are rounded up: 5 pixels at 2 bits are 10 bits, which
    // take 2 bytes.
    const qsizetype in_row = (qsizetype(width) * bpc + 7) / 8;
    const qsizetype out_row = (qsizetype(new_width) * bpc + 7) / 8;
    // Must start as zeros, since the loop below ORs each index into its byte.
    QByteArray out(out_row * new_height, '\0');
    const auto* src = reinterpret_cast<const uchar*>(packed.constData());
    auto* dst = reinterpret_cast<uchar*>(out.data());
    const int per_byte = 8 / bpc;
    const int mask = (1 << bpc) - 1;
    for (int y = 0; y < new_height; ++y) {
        // Samples at the centre of the new row. From 10 rows to 4, the centres fall at 1.25, 3.75,
        // 6.25 and 8.75, so rows 1, 3, 6 and 8 are taken. The min keeps rounding from running past
        // the last row.
        const int sy = std::min(height - 1, int((y + 0.5) * height / new_height));
        const uchar* in = src + sy * in_row;
        uchar* o = dst + y * out_row;
        for (int x = 0; x < new_width; ++x) {
            const int sx = std::min(width - 1, int((x + 0.5) * width / new_width));
            // The leftmost pixel sits in the highest bits. At 2 bits there are 4 pixels to a byte,
            // so pixel 5 is in byte 1 at place 1 and is shifted down by (4 - 1 - 1) * 2 = 4 bits.
            const int v = (in[sx / per_byte] >> ((per_byte - 1 - sx % per_byte) * bpc)) & mask;
            o[x / per_byte] = uchar(o[x / per_byte] | (v << ((per_byte - 1 - x % per_byte) * bpc)));
        }
    }
    return out;
}

// The new stream of one picture, or nothing when its old form is as small.
void resample_one(mupdf::Document& doc, int xref, Kind kind, double dpi, const mupdf::ImageRewrite& options,
                  Resampled& done)
{
    const mupdf::Obj ref = doc.object(xref);
    mupdf::Obj image = ref.resolve();
    const int width = int(image.get("Width").resolve().to_int());
    const int height = int(image.get("Height").resolve().to_int());
    if (width <= 0 || height <= 0)
        return;
    int new_width = width;
    int new_height = height;
    // Both sides shrink by the same factor and are rounded: 1200 pixels at 300 dpi with a target
    // of 150 become 600. The max keeps a very thin picture at least one pixel wide and high.
    if (dpi > options.threshold_dpi) {
        new_width = std::max(1, int(width * options.target_dpi / dpi + 0.5));
        new_height = std::max(1, int(height * options.target_dpi / dpi + 0.5));
    }
    // A palette picture that keeps its size is left alone. A CMYK one goes on, since storing it as
    // JPEG at full size may still save space.
    if (kind == Kind::Indexed && new_width == width && new_height == height)
        return;
    QByteArray data;
    int bpc = 8;
    if (kind == Kind::Cmyk) {
        const std::optional<mupdf::PicturePixels> px = mupdf::scaled_picture_pixels(doc, xref, new_width, new_height);
        if (!px || px->channels != 4)
            return;
        data = encode_cmyk_jpeg(px->width, px->height, px->pixels, options.jpeg_quality);
    } else {
        bpc = int(image.get("BitsPerComponent").resolve().to_int());
        const QByteArray packed = ref.read_stream();
        // indices_resampled reads by the declared size without checking, so a stream shorter than
        // all its rows is refused here. Extra bytes at the end do no harm.
        if (packed.size() < (qsizetype(width) * bpc + 7) / 8 * height)
            return;
        data = deflated(indices_resampled(packed, width, height, bpc, new_width, new_height));
    }
    // Compares with the stream as stored, still compressed. Nothing has been changed up to this
    // point, so each return above leaves the picture as it was.
    if (data.size() >= ref.read_raw_stream().size())
        return;
    doc.update_stream(ref, data, true);
    // These keys describe the old data and would make a reader decode the new stream wrongly. A
    // palette picture has no Decode to lose, as kind_of required.
    for (const char* key : {"Filter", "DecodeParms", "Decode"})
        image.del(key);
    image.put_name("Filter", kind == Kind::Cmyk ? "DCTDecode" : "FlateDecode");
    image.put_int("Width", new_width);
    image.put_int("Height", new_height);
    image.put_int("BitsPerComponent", bpc);
    ++(kind == Kind::Cmyk ? done.cmyk : done.indexed);
}

}  // namespace

QByteArray deflated(const QByteArray& data)
{
    // compressBound gives the worst case, so the buffer is large enough. compress2 then sets
    // length to the real size, to which the result is cut.
    uLongf length = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(length), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(data.constData()),
                  uLong(data.size()), Z_BEST_COMPRESSION) != Z_OK)
        throw PdfError(QStringLiteral("The picture couldn't be compressed."));
    out.truncate(qsizetype(length));
    return out;
}

QByteArray encode_cmyk_jpeg(int width, int height, const QByteArray& cmyk, int quality)
{
    // write_ycck walks width * 4 bytes per row by pointer, so a buffer that is too short has to be
    // refused here. The product is taken in qsizetype to keep large pictures from overflowing int.
    if (width <= 0 || height <= 0 || cmyk.size() < qsizetype(width) * height * 4)
        throw PdfError(QStringLiteral("The picture is empty."));
    unsigned char* out = nullptr;
    unsigned long size = 0;
    char message[JMSG_LENGTH_MAX] = {};
    const bool ok = write_ycck(width, height, reinterpret_cast<const unsigned char*>(cmyk.constData()), quality, &out,
                               &size, message);
    // QByteArray makes its own copy, so the bytes outlast the buffer that libjpeg allocated.
    QByteArray bytes = ok && out ? QByteArray(reinterpret_cast<const char*>(out), qsizetype(size)) : QByteArray();
    std::free(out);
    if (!ok)
        throw PdfError(QStringLiteral("The CMYK picture couldn't be encoded: %1").arg(QString::fromLatin1(message)));
    return bytes;
}

Resampled resample_cmyk_and_indexed(mupdf::Document& doc, const QList<int>& kept_pages,
                                    const mupdf::ImageRewrite& options)
{
    const QSet<int> kept(kept_pages.begin(), kept_pages.end());
    QHash<int, Kind> candidates;
    QSet<int> on_kept_pages;
    QList<int> pages;
    for (int p = 0; p < doc.page_count(); ++p) {
        QHash<int, Kind> found;
        // A fresh set for each page: with one set for all pages, a form already seen on a
        // rewritten page would be skipped on a kept page, and its pictures would lose their
        // protection.
        QSet<int> forms;
        candidates_of(doc.page_object(p).get_inheritable("Resources").resolve(), found, forms);
        if (found.isEmpty())
            continue;
        if (kept.contains(p)) {
            for (auto it = found.constBegin(); it != found.constEnd(); ++it)
                on_kept_pages.insert(it.key());
            continue;
        }
        candidates.insert(found);
        pages.append(p);
    }
    // Has to wait until all pages are read, as a kept page may come after a rewritten one. A
    // picture drawn by pages 0 and 5 with page 5 kept is one shared object, so changing it would
    // change page 5 too.
    for (const int xref : on_kept_pages)
        candidates.remove(xref);
    Resampled done;
    if (candidates.isEmpty())
        return done;
    // The lowest resolution each is drawn at, as the rewriter reckons it.
    QHash<int, double> dpi;
    for (const int p : pages) {
        try {
            for (const mupdf::ImagePlacement& placement : mupdf::image_placements(doc, p)) {
                if (!candidates.contains(placement.xref))
                    continue;
                const mupdf::Obj image = doc.object(placement.xref).resolve();
                const double w = double(image.get("Width").resolve().to_int());
                const double h = double(image.get("Height").resolve().to_int());
                const mupdf::Matrix& m = placement.matrix;
                // The matrix maps the unit square to points, so the lengths of its two axis
                // vectors are the drawn width and height even when the picture is rotated. 600
                // pixels across 144 points give 600 * 72 / 144 = 300 dpi. A zero length counts as
                // 1 to avoid dividing by zero.
                const double across = std::hypot(m.a, m.b);
                const double down = std::hypot(m.c, m.d);
                const double d = std::min(w * 72 / (across == 0 ? 1 : across), h * 72 / (down == 0 ? 1 : down));
                // The largest drawing decides: a picture shown at 600 dpi in one place and 150 in
                // another counts as 150, so it isn't shrunk too far for the second.
                dpi[placement.xref] = dpi.contains(placement.xref) ? std::min(dpi[placement.xref], d) : d;
            }
        } catch (const std::exception&) {
            log_recovered(QStringLiteral("Finding where pictures are drawn before recompressing"),
                          std::current_exception(), QStringLiteral("Their pictures go to the rewriter as they are."));
        }
    }
    // Only pictures with a known placement are in dpi, so a candidate that is named in resources
    // but not found drawn is left alone.
    for (auto it = dpi.constBegin(); it != dpi.constEnd(); ++it) {
        try {
            resample_one(doc, it.key(), candidates.value(it.key()), it.value(), options, done);
        } catch (const std::exception&) {
            log_recovered(QStringLiteral("Resampling a CMYK or palette picture"), std::current_exception(),
                          QStringLiteral("This picture stays as it was; the others still get their turn."));
        }
    }
    return done;
}

}  // namespace vivuruzoriz::optimize
