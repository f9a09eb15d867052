#include "expanding_pdf.h"

#include "pdf_builder.h"

#include <zlib.h>

#include <stdexcept>

namespace vivuruzoriz::test {
namespace {

constexpr qint64 BLOCK = qint64(16) << 20;

QByteArray deflate_step(z_stream& z, const QByteArray& in, int flush)
{
    QByteArray out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    z.avail_in = uInt(in.size());
    char buf[1 << 16];
    do {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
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
    if (!extra_object.isEmpty())
        objects << extra_object;
    return pdf_from_objects(objects);
}

}  // namespace

QByteArray deflated_repeats(const QByteArray& head, const QByteArray& unit, qint64 total)
{
    QByteArray block;
    block.reserve(qsizetype(BLOCK));
    while (block.size() + unit.size() <= BLOCK)
        block += unit;
    z_stream z{};
    if (deflateInit(&z, Z_BEST_COMPRESSION) != Z_OK)
        throw std::runtime_error("deflateInit failed");
    QByteArray out = deflate_step(z, head, Z_FULL_FLUSH);
    const QByteArray repeat = deflate_step(z, block, Z_FULL_FLUSH);
    QByteArray end = deflate_step(z, QByteArray(), Z_FINISH);
    deflateEnd(&z);
    uLong adler = adler32(1, reinterpret_cast<const Bytef*>(head.constData()), uInt(head.size()));
    const uLong block_adler = adler32(1, reinterpret_cast<const Bytef*>(block.constData()), uInt(block.size()));
    for (qint64 done = 0; done < total; done += block.size()) {
        out += repeat;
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
    return two_pages({}, stream_object({}, deflated_repeats(head, unit, total)));
}

QByteArray expanding_picture_pdf(int width, int height)
{
    const QByteArray draw = "q 612 0 0 792 0 0 cm /Im1 Do Q";
    const QByteArray contents = "<< /Length " + QByteArray::number(draw.size()) + " >>\nstream\n" + draw + "\nendstream";
    const QByteArray picture = stream_object(
        "/Type /XObject /Subtype /Image /Width " + QByteArray::number(width) + " /Height " +
            QByteArray::number(height) + " /ColorSpace /DeviceRGB /BitsPerComponent 8 ",
        deflated_repeats({}, QByteArray(3, char(0xff)), qint64(width) * height * 3));
    return two_pages("/XObject << /Im1 7 0 R >>", contents, picture);
}

}  // namespace vivuruzoriz::test
