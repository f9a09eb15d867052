/*
 * Decides whether a scanned page can be stored as black and white, encodes it as CCITT Group 4,
 * and swaps the new data into a PDF picture object. The decision tests a reduced copy for colour,
 * then weighs the gray levels through a 256-entry histogram, which the Otsu threshold also uses.
 * The encoder has libtiff write a one-strip TIFF to a byte array, reopens it and cuts out the bare
 * strip, since PDF wants the fax data without the TIFF around it. The resulting data and its keys
 * have the shape the last function takes. Pixel buffers must hold as many bytes as their width and
 * height imply; nothing here checks that.
 */
#include "core/recognition/scan_encoding.h"

#include "core/base/errors.h"
#include "core/mupdf/content_objects.h"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>

namespace vivuruzoriz::scans {

namespace {

constexpr int COLOR_SIDE = 900;

using Histogram = std::array<qint64, 256>;

Histogram histogram(const GrayImage& gray)
{
    Histogram h{};
    const auto* p = reinterpret_cast<const uchar*>(gray.pixels.constData());
    const qsizetype n = qsizetype(gray.width) * gray.height;
    for (qsizetype i = 0; i < n; ++i)
        ++h[p[i]];
    return h;
}

// The level at sorted position rank (0-based) of the histogram's values.
int level_at(const Histogram& h, qint64 rank)
{
    // Counts are added up until they pass the rank: with 3 pixels at level 10 and 2 at level 200,
    // rank 2 gives 10 and rank 3 gives 200. A rank past the last pixel ends at 255.
    qint64 seen = 0;
    for (int v = 0; v < 256; ++v) {
        seen += h[size_t(v)];
        if (seen > rank)
            return v;
    }
    return 255;
}

// Percentile q (0-1) with linear interpolation between neighbouring ranks.
double percentile(const Histogram& h, qint64 count, double q)
{
    // Needs a count of at least 1. For 10 pixels and q 0.9 the position is 8.1, so the result lies
    // a tenth of the way from rank 8 to rank 9.
    const double pos = q * double(count - 1);
    const auto lo = qint64(std::floor(pos));
    const auto hi = qint64(std::ceil(pos));
    const double a = level_at(h, lo);
    const double b = level_at(h, hi);
    return a + (b - a) * (pos - double(lo));
}

// The colour picture reduced (never enlarged) to fit the box, each new pixel the mean of
// the pixels it covers.
RgbImage reduced(const RgbImage& rgb, int side)
{
    const double scale = std::min({1.0, double(side) / rgb.width, double(side) / rgb.height});
    if (scale >= 1.0)
        return rgb;
    // A very thin picture would round to nothing: 10000 x 4 at scale 0.09 gives a height of 0.36,
    // kept at 1.
    const int w = std::max(1, int(std::lround(rgb.width * scale)));
    const int h = std::max(1, int(std::lround(rgb.height * scale)));
    RgbImage out{w, h, QByteArray(qsizetype(w) * h * 3, Qt::Uninitialized)};
    const auto* src = reinterpret_cast<const uchar*>(rgb.pixels.constData());
    auto* dst = reinterpret_cast<uchar*>(out.pixels.data());
    for (int y = 0; y < h; ++y) {
        // Each cell ends where the next begins, so no source row is skipped or counted twice: 10
        // rows reduced to 4 split at 0, 2, 5, 7 and 10. The product is taken in 64 bits before
        // dividing.
        const int y0 = int(qint64(y) * rgb.height / h);
        const int y1 = std::max(y0 + 1, int(qint64(y + 1) * rgb.height / h));
        for (int x = 0; x < w; ++x) {
            const int x0 = int(qint64(x) * rgb.width / w);
            const int x1 = std::max(x0 + 1, int(qint64(x + 1) * rgb.width / w));
            std::array<qint64, 3> sum{};
            for (int sy = y0; sy < y1; ++sy) {
                const uchar* row = src + (qsizetype(sy) * rgb.width + x0) * 3;
                for (int sx = x0; sx < x1; ++sx, row += 3)
                    for (int c = 0; c < 3; ++c)
                        sum[size_t(c)] += row[c];
            }
            // Adding half the pixel count before the division below rounds the mean to the nearest
            // level instead of down.
            const qint64 n = qint64(y1 - y0) * (x1 - x0);
            for (int c = 0; c < 3; ++c)
                dst[(qsizetype(y) * w + x) * 3 + c] = uchar((sum[size_t(c)] + n / 2) / n);
        }
    }
    return out;
}

bool colourful(const RgbImage& rgb)
{
    // Averaging first dilutes lone coloured pixels and bounds the work: a 2480 x 3508 page is
    // tested at 636 x 900.
    const RgbImage small = reduced(rgb, COLOR_SIDE);
    const auto* p = reinterpret_cast<const uchar*>(small.pixels.constData());
    const qsizetype n = qsizetype(small.width) * small.height;
    qsizetype count = 0;
    for (qsizetype i = 0; i < n; ++i, p += 3) {
        const int mx = std::max({p[0], p[1], p[2]});
        const int mn = std::min({p[0], p[1], p[2]});
        // Saturation on a 0-255 scale: (200, 150, 140) gives 76 and counts as colour, (200, 170,
        // 160) gives 51 and doesn't. Near-black pixels score high on tiny differences, (10, 5, 5)
        // reaching 127, hence the brightness test beside it.
        const int saturation = mx == 0 ? 0 : (mx - mn) * 255 / mx;
        if (saturation > 60 && mx > 60)
            ++count;
    }
    return n > 0 && double(count) / double(n) > 0.003;
}

// Share of 48 x 48 blocks whose median level is a shade between paper and ink.
double shaded_share(const GrayImage& gray, double paper)
{
    constexpr int B = 48;
    // Only whole blocks count; a strip narrower than 48 pixels at the right or bottom is left out.
    const int across = gray.width / B;
    const int down = gray.height / B;
    if (across < 1 || down < 1)
        return 0;
    const auto* p = reinterpret_cast<const uchar*>(gray.pixels.constData());
    qint64 shaded = 0;
    for (int by = 0; by < down; ++by) {
        for (int bx = 0; bx < across; ++bx) {
            Histogram h{};
            for (int y = by * B; y < (by + 1) * B; ++y) {
                const uchar* row = p + qsizetype(y) * gray.width + bx * B;
                for (int x = 0; x < B; ++x)
                    ++h[row[x]];
            }
            // A block has 2304 pixels, an even number, so the median is the mean of ranks 1151 and
            // 1152. Sparse text leaves it at the paper's level; a tint or photo pulls it down.
            const double median = (level_at(h, B * B / 2 - 1) + level_at(h, B * B / 2)) / 2.0;
            if (median < paper - 25 && median > 60)
                ++shaded;
        }
    }
    return double(shaded) / double(qint64(across) * down);
}

// ---- TIFF in memory -------------------------------------------------------------------

struct MemoryFile {
    QByteArray data;
    // Shared by reads, writes and seeks, as in an ordinary file; a seek may put it past the end of
    // data.
    qint64 pos = 0;
};

tmsize_t mem_read(thandle_t h, void* buf, tmsize_t size)
{
    auto* f = static_cast<MemoryFile*>(h);
    // Past the end the difference is negative; the clamp makes that a read of 0 bytes.
    const qint64 n = std::max<qint64>(0, std::min<qint64>(size, f->data.size() - f->pos));
    std::memcpy(buf, f->data.constData() + f->pos, size_t(n));
    f->pos += n;
    return tmsize_t(n);
}

tmsize_t mem_write(thandle_t h, void* buf, tmsize_t size)
{
    auto* f = static_cast<MemoryFile*>(h);
    // Grows only when the write passes the end: libtiff also goes back to fill in offsets, which
    // must overwrite bytes in place.
    if (f->pos + size > f->data.size())
        f->data.resize(qsizetype(f->pos + size));
    std::memcpy(f->data.data() + f->pos, buf, size_t(size));
    f->pos += size;
    return size;
}

toff_t mem_seek(thandle_t h, toff_t off, int whence)
{
    auto* f = static_cast<MemoryFile*>(h);
    qint64 base = 0;
    if (whence == SEEK_CUR)
        base = f->pos;
    else if (whence == SEEK_END)
        base = f->data.size();
    f->pos = base + qint64(off);
    return toff_t(f->pos);
}

// Nothing to release: the caller owns the MemoryFile and still needs its data after the handle
// closes.
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return toff_t(static_cast<MemoryFile*>(h)->data.size()); }
// Returning 0 says the file can't be mapped, so libtiff uses the read and seek callbacks.
int mem_map(thandle_t, void**, toff_t*) { return 0; }
void mem_unmap(thandle_t, void*, toff_t) {}

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// libtiff keeps the address of file, so it must outlive the handle and not move meanwhile.
TiffHandle open_memory(MemoryFile& file, const char* mode)
{
    return TiffHandle(TIFFClientOpen("memory", mode, &file, mem_read, mem_write, mem_seek, mem_close, mem_size,
                                     mem_map, mem_unmap));
}

}  // namespace

ColorClass classify(const GrayImage& gray, const std::optional<RgbImage>& rgb)
{
    if (rgb && rgb->width > 0 && rgb->height > 0 && colourful(*rgb))
        return ColorClass::COLOR;
    const qint64 n = qint64(gray.width) * gray.height;
    if (n <= 0)
        return ColorClass::GRAY;
    const Histogram h = histogram(gray);
    const double paper = percentile(h, n, 0.9);
    // Ink is below 80 on bright paper, but at least 60 levels darker than dim paper: paper at 120
    // puts the limit at 60.
    const double ink_below = std::min(80.0, paper - 60);
    qint64 ink = 0;
    qint64 mid = 0;
    for (int v = 0; v < 256; ++v) {
        if (v < ink_below)
            ink += h[size_t(v)];
        if (v >= 80 && v < paper - 40)
            mid += h[size_t(v)];
    }
    // With paper at 240, levels 80 to 199 are midtones; over 8% of them means gray. So does under
    // 0.1% ink, which keeps a blank or faint page from being thresholded.
    if (double(mid) / double(n) > 0.08 || double(ink) / double(n) < 0.001)
        return ColorClass::GRAY;
    // Catches shading the midtone share misses: small patches, or a light tint such as 210 on
    // paper at 240, which is above the midtone limit of 200 but below the block limit of 215.
    if (shaded_share(gray, paper) > 0.01)
        return ColorClass::GRAY;
    return ColorClass::BW;
}

int otsu_threshold(const GrayImage& gray)
{
    const Histogram h = histogram(gray);
    qint64 total = 0;
    double total_sum = 0;
    for (int v = 0; v < 256; ++v) {
        total += h[size_t(v)];
        total_sum += double(v) * double(h[size_t(v)]);
    }
    int best = -1;
    double best_score = -1;
    qint64 low = 0;
    double low_sum = 0;
    for (int t = 0; t < 256; ++t) {
        low += h[size_t(t)];
        low_sum += double(t) * double(h[size_t(t)]);
        const qint64 high = total - low;
        // With one side empty there is no split to score, and its mean would divide by zero.
        if (low == 0 || high == 0)
            continue;
        const double diff = low_sum / double(low) - (total_sum - low_sum) / double(high);
        // Proportional to the variance between the two sides, which is enough to compare splits.
        // Ties keep the lowest level: a picture of only 0 and 255 gives 0, so pixels at or below
        // the threshold are the dark side.
        const double score = double(low) * double(high) * diff * diff;
        if (score > best_score) {
            best_score = score;
            best = t;
        }
    }
    return best < 0 ? 128 : best;
}

Group4 group4(const GrayImage& gray)
{
    if (gray.width <= 0 || gray.height <= 0)
        throw PdfError(QStringLiteral("The picture is empty."));
    const int threshold = otsu_threshold(gray);
    MemoryFile file;
    {
        // The block closes the writer before the same bytes are opened for reading.
        TiffHandle tif = open_memory(file, "w");
        if (!tif)
            throw PdfError(QStringLiteral("The black-and-white picture couldn't be made."));
        TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, uint32_t(gray.width));
        TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, uint32_t(gray.height));
        TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, uint16_t(1));
        TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
        TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_CCITTFAX4));
        // Ink as 1 bits: the fax coder writes them as black runs.
        TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISWHITE));
        TIFFSetField(tif.get(), TIFFTAG_FILLORDER, uint16_t(FILLORDER_MSB2LSB));
        // One strip for the whole height, because a PDF stream holds a single run of fax data; the
        // count is checked after reopening.
        TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, uint32_t(gray.height));
        TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
        QByteArray row((gray.width + 7) / 8, '\0');
        const auto* p = reinterpret_cast<const uchar*>(gray.pixels.constData());
        for (int y = 0; y < gray.height; ++y) {
            // The loop below only sets bits, so the previous row's ink has to be cleared first.
            row.fill('\0');
            const uchar* src = p + qsizetype(y) * gray.width;
            for (int x = 0; x < gray.width; ++x)
                if (src[x] <= threshold)
                    row[x / 8] = char(uchar(row[x / 8]) | (0x80 >> (x % 8)));
            if (TIFFWriteScanline(tif.get(), row.data(), uint32_t(y), 0) < 0)
                throw PdfError(QStringLiteral("The black-and-white picture couldn't be made."));
        }
        if (!TIFFWriteDirectory(tif.get()))
            throw PdfError(QStringLiteral("The black-and-white picture couldn't be made."));
    }
    // The writer left the position elsewhere, and the header is read from byte 0.
    file.pos = 0;
    TiffHandle tif = open_memory(file, "r");
    if (!tif)
        throw PdfError(QStringLiteral("The black-and-white picture couldn't be read back."));
    if (TIFFNumberOfStrips(tif.get()) != 1)
        throw PdfError(QStringLiteral("The black-and-white picture couldn't be read back."),
                       QStringLiteral("the G4 encoder wrote %1 strips, not one").arg(TIFFNumberOfStrips(tif.get())));
    // Both arrays belong to the TIFF handle and are valid only while it is open.
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    uint16_t photometric = 0;
    if (!TIFFGetField(tif.get(), TIFFTAG_STRIPOFFSETS, &offsets) ||
        !TIFFGetField(tif.get(), TIFFTAG_STRIPBYTECOUNTS, &counts) ||
        !TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric) || !offsets || !counts ||
        offsets[0] + counts[0] > uint64_t(file.data.size()))
        throw PdfError(QStringLiteral("The black-and-white picture couldn't be read back."));
    return Group4{file.data.mid(qsizetype(offsets[0]), qsizetype(counts[0])), photometric == PHOTOMETRIC_MINISBLACK,
                  gray.width, gray.height};
}

PictureKeys Group4::keys() const
{
    // /K -1 selects Group 4. With /BlackIs1 false the decoder turns black runs into 0 bits, which
    // DeviceGray shows as black.
    return {{"Filter", "/CCITTFaxDecode"},
            {"BitsPerComponent", "1"},
            {"ColorSpace", "/DeviceGray"},
            {"DecodeParms", "<< /K -1 /Columns " + QByteArray::number(width) + " /Rows " + QByteArray::number(height) +
                                " /BlackIs1 " + (black_is_1 ? "true" : "false") + " >>"}};
}

void replace_picture(mupdf::Document& doc, int xref, const QByteArray& data, const PictureKeys& keys)
{
    const mupdf::Obj ref = doc.object(xref);
    doc.update_stream(ref, data, true);
    mupdf::Obj dict = ref.resolve();
    // Removed before the new keys go in, so that a new Filter or DecodeParms isn't deleted again.
    // A leftover Decode or mask would alter how the new data shows. Width and Height are not
    // touched here, so data of another size needs them among the keys.
    for (const char* key : {"Decode", "SMask", "Mask", "Intent", "DecodeParms", "Filter"})
        dict.del(key);
    for (const auto& [key, value] : keys)
        dict.put(key.constData(), mupdf::parse_object(doc, value));
}

}  // namespace vivuruzoriz::scans
