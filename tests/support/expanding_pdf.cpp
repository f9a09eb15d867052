/*
 * Builds small PDFs whose page contents or pictures are huge once decoded, or whose picture data
 * merely declares its size. The deflated ones go through deflated_repeats, which compresses a
 * block once, appends the compressed bytes as often as needed and works out the checksum without
 * running over the whole data. The JBIG2 and JPEG 2000 data state their size in a few header bytes
 * instead. Each stream is wrapped in an object and placed by two_pages or picture_page, where the
 * position in the list must match the object numbers written in the page dictionaries.
 */
#include "expanding_pdf.h"

#include "pdf_builder.h"

#include <zlib.h>

#include <stdexcept>

namespace vivuruzoriz::test {
namespace {

constexpr qint64 BLOCK = qint64(16) << 20;

// Feeds one piece of input to a running stream and returns the output it causes. The z_stream
// carries its state from call to call, so the order of calls is the order of the data.
QByteArray deflate_step(z_stream& z, const QByteArray& in, int flush)
{
    QByteArray out;
    // zlib may declare next_in without const, but deflate only reads through it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    z.avail_in = uInt(in.size());
    char buf[1 << 16];
    // A full output buffer may mean that more is waiting, so the loop ends only when deflate
    // leaves room.
    do {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        // Z_BUF_ERROR is let through: it can come when the round before filled the buffer exactly
        // and nothing is left to write.
        if (deflate(&z, flush) == Z_STREAM_ERROR)
            throw std::runtime_error("deflate failed");
        out.append(buf, qsizetype(sizeof buf - z.avail_out));
    } while (z.avail_out == 0);
    return out;
}

QByteArray stream_object(const QByteArray& dict_extra, const QByteArray& data)
{
    return "<< /Length " + QByteArray::number(data.size()) + " /Filter /FlateDecode " + dict_extra + ">>\nstream\n" +
           data + "\nendstream";
}

QByteArray be32(quint32 v)
{
    QByteArray out;
    // Highest byte first: 612 is 0x264 and gives 00 00 02 64.
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((v >> shift) & 0xff);
    return out;
}

QByteArray be16(quint16 v) { return QByteArray(1, char(v >> 8)) + char(v & 0xff); }

// Number, type, no referred segments, page 1, data length, data.
QByteArray jbig2_segment(quint32 number, char type, const QByteArray& data)
{
    return be32(number) + type + char(0) + char(1) + be32(quint32(data.size())) + data;
}

// The second page's contents: picture /Im1 over the whole page.
QByteArray picture_contents()
{
    const QByteArray draw = "q 612 0 0 792 0 0 cm /Im1 Do Q";
    const QByteArray contents = "<< /Length " + QByteArray::number(draw.size()) + " >>\nstream\n" + draw + "\nendstream";
    return contents;
}

QByteArray two_pages(const QByteArray& second_resources, const QByteArray& second_contents,
                     const QByteArray& extra_object = {})
{
    const QByteArray first = "BT /F1 24 Tf 72 700 Td (Page 1) Tj ET";
    QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>",
        "<< /Length " + QByteArray::number(first.size()) + " >>\nstream\n" + first + "\nendstream",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R /Resources << " + second_resources +
            " >> >>",
        second_contents,
    };
    // It becomes object 7, the number a caller has to use in second_resources.
    if (!extra_object.isEmpty())
        objects << extra_object;
    return pdf_from_objects(objects);
}

// One page drawn by `contents` with picture /Im1, object 5.
QByteArray picture_page(const QByteArray& contents, const QByteArray& picture)
{
    return pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        "/Resources << /XObject << /Im1 5 0 R >> >> >>",
        contents,
        picture,
    });
}

}  // namespace

QByteArray deflated_repeats(const QByteArray& head, const QByteArray& unit, qint64 total)
{
    QByteArray block;
    block.reserve(qsizetype(BLOCK));
    // Only whole units go in, so a 3-byte unit gives 16777215 bytes, one short of BLOCK. The unit
    // must have from 1 byte to 16 MiB: an empty one would never fill the block, and a larger one
    // would leave the block empty and the loop over total without progress.
    while (block.size() + unit.size() <= BLOCK)
        block += unit;
    z_stream z{};
    if (deflateInit(&z, Z_BEST_COMPRESSION) != Z_OK)
        throw std::runtime_error("deflateInit failed");
    // The first call also writes the zlib header, even for an empty head. The full flush ends on a
    // byte boundary and drops the match history, so the block's bytes refer to nothing before them
    // and can be appended again and again.
    QByteArray out = deflate_step(z, head, Z_FULL_FLUSH);
    const QByteArray repeat = deflate_step(z, block, Z_FULL_FLUSH);
    // With no input left, this gives the closing block and the four checksum bytes.
    QByteArray end = deflate_step(z, QByteArray(), Z_FINISH);
    deflateEnd(&z);
    uLong adler = adler32(1, reinterpret_cast<const Bytef*>(head.constData()), uInt(head.size()));
    const uLong block_adler = adler32(1, reinterpret_cast<const Bytef*>(block.constData()), uInt(block.size()));
    // With a 3-byte unit and a total of 20000000, two rounds give 33554430 bytes after the head.
    for (qint64 done = 0; done < total; done += block.size()) {
        out += repeat;
        // Joins two checksums from their values and the second length alone, so the repeated data
        // never has to exist in memory.
        adler = adler32_combine(adler, block_adler, z_off_t(block.size()));
    }
    // The check at the end counts every repeat, not the one block deflate saw.
    end.chop(4);
    for (int shift = 24; shift >= 0; shift -= 8)
        end += char((adler >> shift) & 0xff);
    return out + end;
}

QByteArray expanding_contents_pdf(const QByteArray& head, const QByteArray& unit, qint64 total)
{
    // The second page gets an empty resource dictionary, so head and unit can't rely on named
    // fonts or pictures.
    return two_pages({}, stream_object({}, deflated_repeats(head, unit, total)));
}

QByteArray expanding_picture_pdf(int width, int height)
{
    const QByteArray draw = "q 612 0 0 792 0 0 cm /Im1 Do Q";
    const QByteArray contents = "<< /Length " + QByteArray::number(draw.size()) + " >>\nstream\n" + draw + "\nendstream";
    // The product is taken in 64 bits, since 30000 x 30000 x 3 is 2700000000 and passes the range
    // of a 32-bit int. Whole blocks may make the data run past the last pixel.
    const QByteArray picture = stream_object(
        "/Type /XObject /Subtype /Image /Width " + QByteArray::number(width) + " /Height " +
            QByteArray::number(height) + " /ColorSpace /DeviceRGB /BitsPerComponent 8 ",
        deflated_repeats({}, QByteArray(3, char(0xff)), qint64(width) * height * 3));
    return two_pages("/XObject << /Im1 7 0 R >>", contents, picture);
}

QByteArray jbig2_picture_pdf(int width, int height)
{
    const quint32 w = quint32(width);
    const quint32 h = quint32(height);
    // Width, height, resolutions, flags, striping.
    const QByteArray page_info = be32(w) + be32(h) + be32(0) + be32(0) + char(0) + be16(0);
    // Region information (width, height, x, y, combination), flags (template 0, arithmetic,
    // no typical prediction), the four adaptive pixels of template 0, then the coded data.
    const QByteArray region = be32(w) + be32(h) + be32(0) + be32(0) + char(0) + char(0) +
                              QByteArray::fromHex("03fffdff02fefefe") + QByteArray(2000, '\0');
    // Only the size fields vary: the two segments together take 2067 bytes at any width and
    // height.
    const QByteArray data = jbig2_segment(0, 48, page_info) + jbig2_segment(1, 39, region);
    const QByteArray picture = raw_stream_object(
        "/Type /XObject /Subtype /Image /Width " + QByteArray::number(width) + " /Height " +
            QByteArray::number(height) + " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode ",
        data);
    return picture_page(picture_contents(), picture);
}

QByteArray jpx_header(int width, int height, int components)
{
    // The segment length counts itself: 38 fixed bytes and 3 a component, so 47 for three. The
    // picture size is written a second time as the tile size, so one tile covers it all.
    QByteArray siz = be16(quint16(38 + 3 * components)) + be16(0) + be32(quint32(width)) + be32(quint32(height)) +
                     be32(0) + be32(0) + be32(quint32(width)) + be32(quint32(height)) + be32(0) + be32(0) +
                     be16(quint16(components));
    for (int c = 0; c < components; ++c)
        siz += QByteArray::fromHex("070101");
    return QByteArray::fromHex("ff4fff51") + siz;
}

QByteArray jpx_picture_pdf(const QByteArray& jpx, int width, int height, bool rgb)
{
    // The dictionary takes the caller's width, height and colour space without comparing them with
    // what jpx declares, so the two can differ.
    const QByteArray picture = raw_stream_object(
        "/Type /XObject /Subtype /Image /Width " + QByteArray::number(width) + " /Height " +
            QByteArray::number(height) + (rgb ? " /ColorSpace /DeviceRGB" : " /ColorSpace /DeviceGray") +
            " /BitsPerComponent 8 /Filter /JPXDecode ",
        jpx);
    return picture_page(picture_contents(), picture);
}

}  // namespace vivuruzoriz::test
