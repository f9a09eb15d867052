/*
 * Turns each scan spec into three PDF objects in a row, the page, its content stream and its
 * deflated picture, and hands the whole list to pdf_from_objects. An object's number is its place
 * in that list plus one, so the references hold only while the order of appending stays as it is.
 * Pixels come from the spec's color function or, when it has none, from text_rgb.
 */
#include "scan_builder.h"

#include "pdf_builder.h"

namespace vivuruzoriz::test {

// Ink comes in dashes: on row 10, x = 0 to 4 is dark, 5 and 6 are paper, 7 starts the next dash.
int text_page(int x, int y) { return (y % 20 == 10 && x % 7 < 5) ? 20 : 235; }

std::array<int, 3> text_rgb(int x, int y)
{
    // The top five bits of a wrapping hash: the same pixel gets the same grain on every run. Paper
    // spans 228 to 243, ink 20 to 27.
    const unsigned grain = (unsigned(x) * 2654435761u ^ unsigned(y) * 40503u) >> 27;
    const int v = text_page(x, y) == 235 ? 228 + int(grain % 16) : 20 + int(grain % 8);
    return {v, v, v};
}

QByteArray scan_pdf(const QList<ScanSpec>& scans)
{
    QList<QByteArray> objs{"<< /Type /Catalog /Pages 2 0 R >>", ""};
    QByteArray kids;
    for (const ScanSpec& s : scans) {
        // The first page is object 3, its content 4, its picture 5; the second page is 6.
        const int page = int(objs.size()) + 1;
        kids += QByteArray::number(page) + " 0 R ";
        QByteArray data;
        data.reserve(qsizetype(s.width) * s.height * (s.rgb ? 3 : 1));
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) {
                const auto c = s.color ? s.color(x, y) : text_rgb(x, y);
                if (s.rgb)
                    data.append(char(c[0])).append(char(c[1])).append(char(c[2]));
                else
                    data += char(c[0]);
            }
        // qCompress puts a four-byte length before the zlib stream, which FlateDecode would not
        // understand.
        const QByteArray packed = qCompress(data).mid(4);
        // q and Q confine the cm to the picture, so the text line keeps the page's own
        // coordinates.
        QByteArray content = "q " + s.place + " cm /Im0 Do Q";
        if (s.text_line)
            content += " BT /F1 12 Tf 72 72 Td (Scanned text) Tj ET";
        objs << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im0 " +
                    QByteArray::number(page + 2) + " 0 R >> /Font << /F1 << /Type /Font /Subtype /Type1 "
                    "/BaseFont /Helvetica >> >> >> /Contents " + QByteArray::number(page + 1) + " 0 R >>";
        objs << "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream";
        objs << "<< /Type /XObject /Subtype /Image /Width " + QByteArray::number(s.width) + " /Height " +
                    QByteArray::number(s.height) + " /ColorSpace /" + (s.rgb ? "DeviceRGB" : "DeviceGray") +
                    " /BitsPerComponent 8 /Filter /FlateDecode " + s.extra + " /Length " +
                    QByteArray::number(packed.size()) + " >>\nstream\n" + packed + "\nendstream";
    }
    objs[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(scans.size()) + " >>";
    return pdf_from_objects(objs);
}

}  // namespace vivuruzoriz::test
