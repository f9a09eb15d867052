#include "core/base/picture_decode_cost.h"

#include <cstdint>

namespace vivuruzoriz::mupdf {
namespace {

// Measured with MuPDF 1.25 on a shared 8-core machine under full load (about half its idle
// speed), with half as much again for a slower machine. jbig2dec spends its time on the
// regions' pixels (arithmetic or MMR decoding); its page is only cleared and read out.
// OpenJPEG's time grows with the pixels of every component and with the entropy-coded
// bytes, which a lossless picture has many of.
constexpr double JBIG2_REGION_SECONDS_PER_MEGAPIXEL = 0.014;
constexpr double JBIG2_PAGE_SECONDS_PER_MEGAPIXEL = 0.003;
constexpr double JPX_SECONDS_PER_MEGAPIXEL = 0.063;  // of one component
constexpr double JPX_SECONDS_PER_MEGABYTE = 0.35;

class Bytes {
public:
    Bytes(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    std::size_t size() const { return size_; }
    bool has(std::size_t at, std::size_t n) const { return at <= size_ && n <= size_ - at; }
    std::uint64_t big_endian(std::size_t at, std::size_t n) const
    {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i)
            v = (v << 8) | data_[at + i];
        return v;
    }
    std::uint8_t at(std::size_t i) const { return data_[i]; }

private:
    const unsigned char* data_;
    std::size_t size_;
};

double megapixels(std::uint64_t w, std::uint64_t h) { return double(w) * double(h) / 1e6; }

struct Jbig2Segment {
    unsigned type = 0;
    std::uint64_t length = 0;  // 0xffffffff: not known ahead
};

constexpr std::uint64_t UNKNOWN_LENGTH = 0xffffffff;

// Reads one segment header at `at`; false when it does not fit.
bool jbig2_header(const Bytes& b, std::size_t& at, Jbig2Segment& seg)
{
    if (!b.has(at, 6))
        return false;
    const std::uint64_t number = b.big_endian(at, 4);
    const unsigned flags = b.at(at + 4);
    seg.type = flags & 63;
    at += 5;
    std::uint64_t referred = b.at(at) >> 5;
    if (referred == 7) {
        if (!b.has(at, 4))
            return false;
        referred = b.big_endian(at, 4) & 0x1fffffff;
        at += 4 + (referred + 8) / 8;
    } else {
        at += 1;
    }
    const std::uint64_t ref_size = number <= 256 ? 1 : number <= 65536 ? 2 : 4;
    const std::uint64_t rest = referred * ref_size + ((flags & 64) ? 4 : 1);
    if (at > b.size() || rest > b.size() - at)
        return false;
    at += std::size_t(rest);
    if (!b.has(at, 4))
        return false;
    seg.length = b.big_endian(at, 4);
    at += 4;
    return true;
}

bool is_region(unsigned type)
{
    switch (type) {
    case 4: case 6: case 7:     // text
    case 20: case 22: case 23:  // halftone
    case 36: case 38: case 39:  // generic
    case 40: case 42: case 43:  // generic refinement
        return true;
    default:
        return false;
    }
}

// An immediate generic region may leave its length open: its data then ends at a marker
// (two zero bytes for MMR data, else 0xFF 0xAC) followed by a four-byte row count.
bool open_length(const Bytes& b, std::size_t data, std::uint64_t& length)
{
    if (!b.has(data, 18))
        return false;
    const bool mmr = b.at(data + 17) & 1;
    const unsigned char first = mmr ? 0x00 : 0xff;
    const unsigned char second = mmr ? 0x00 : 0xac;
    for (std::size_t i = data + 18; b.has(i, 6); ++i) {
        if (b.at(i) == first && b.at(i + 1) == second) {
            length = i + 6 - data;
            return true;
        }
    }
    return false;
}

// Adds what one segment's data declares.
void jbig2_count(const Bytes& b, const Jbig2Segment& seg, std::size_t data, double& page, double& regions)
{
    if (!b.has(data, 8))
        return;
    const std::uint64_t w = b.big_endian(data, 4);
    std::uint64_t h = b.big_endian(data + 4, 4);
    if (seg.type == 48) {
        if (h == 0xffffffff)
            h = 0;  // striped: the page grows with its regions
        page += megapixels(w, h);
    } else if (is_region(seg.type)) {
        regions += megapixels(w, h);
    }
}

}  // namespace

double jbig2_decode_seconds(const unsigned char* data, std::size_t size, bool embedded) noexcept
{
    const Bytes b(data, size);
    std::size_t at = 0;
    bool sequential = true;
    if (!embedded) {
        static constexpr unsigned char ID[8] = {0x97, 0x4a, 0x42, 0x32, 0x0d, 0x0a, 0x1a, 0x0a};
        if (!b.has(0, 9))
            return 0;
        for (std::size_t i = 0; i < 8; ++i)
            if (b.at(i) != ID[i])
                return 0;
        const unsigned flags = b.at(8);
        sequential = flags & 1;
        at = 9 + ((flags & 2) ? 0 : 4);
    }
    double page = 0;
    double regions = 0;
    Jbig2Segment seg;
    if (sequential) {
        while (jbig2_header(b, at, seg)) {
            if (seg.length == UNKNOWN_LENGTH && !open_length(b, at, seg.length)) {
                jbig2_count(b, seg, at, page, regions);
                break;
            }
            jbig2_count(b, seg, at, page, regions);
            if (seg.type == 51 || at > b.size() || seg.length > b.size() - at)
                break;
            at += std::size_t(seg.length);
        }
    } else {
        // Every header first, up to the end of the file, then the data in the same order.
        std::size_t data = at;
        int count = 0;
        for (std::size_t next = at; jbig2_header(b, next, seg); data = next) {
            ++count;
            if (seg.type == 51) {
                data = next;
                break;
            }
        }
        for (int i = 0; i < count && jbig2_header(b, at, seg); ++i) {
            jbig2_count(b, seg, data, page, regions);
            if (seg.length == UNKNOWN_LENGTH || data > b.size() || seg.length > b.size() - data)
                break;
            data += std::size_t(seg.length);
        }
    }
    return page * JBIG2_PAGE_SECONDS_PER_MEGAPIXEL + regions * JBIG2_REGION_SECONDS_PER_MEGAPIXEL;
}

double jpx_decode_seconds(const unsigned char* data, std::size_t size) noexcept
{
    const Bytes b(data, size);
    std::size_t at = 0;
    if (!(b.has(0, 2) && b.at(0) == 0xff && b.at(1) == 0x4f)) {
        // A JP2 file: its codestream is the content of the 'jp2c' box.
        bool found = false;
        while (b.has(at, 8)) {
            std::uint64_t length = b.big_endian(at, 4);
            const std::uint64_t type = b.big_endian(at + 4, 4);
            std::size_t header = 8;
            if (length == 1) {
                if (!b.has(at, 16))
                    return 0;
                length = b.big_endian(at + 8, 8);
                header = 16;
            } else if (length == 0) {
                length = size - at;
            }
            if (type == 0x6a703263) {  // 'jp2c'
                at += header;
                found = true;
                break;
            }
            if (length < header || length > size - at)
                return 0;
            at += std::size_t(length);
        }
        if (!found)
            return 0;
    }
    // SOC, then SIZ: Lsiz, Rsiz, the image and tile grids, and each component's sampling.
    if (!b.has(at, 42) || b.big_endian(at, 4) != 0xff4fff51)
        return 0;
    const std::uint64_t x1 = b.big_endian(at + 8, 4);
    const std::uint64_t y1 = b.big_endian(at + 12, 4);
    const std::uint64_t x0 = b.big_endian(at + 16, 4);
    const std::uint64_t y0 = b.big_endian(at + 20, 4);
    const std::uint64_t components = b.big_endian(at + 40, 2);
    if (x0 >= x1 || y0 >= y1)
        return 0;
    double pixels = 0;
    for (std::uint64_t c = 0; c < components && b.has(at + 42 + 3 * c, 3); ++c) {
        const std::uint64_t dx = b.at(at + 43 + 3 * c);
        const std::uint64_t dy = b.at(at + 44 + 3 * c);
        if (dx == 0 || dy == 0)
            continue;
        pixels += megapixels((x1 + dx - 1) / dx - (x0 + dx - 1) / dx, (y1 + dy - 1) / dy - (y0 + dy - 1) / dy);
    }
    return pixels * JPX_SECONDS_PER_MEGAPIXEL + double(size) / 1e6 * JPX_SECONDS_PER_MEGABYTE;
}

}  // namespace vivuruzoriz::mupdf
