/*
 * Assembles a PDF in memory: object numbers are fixed first, dictionaries are collected in
 * `packed`, and only then are bytes appended while `offsets` and `index` record where each object
 * landed. The cross-reference rows are made last from those two maps, so an added object has to be
 * recorded in one of them before the row loop or it gets a free row.
 */
#include "object_stream_pdf.h"

#include <QList>
#include <QMap>

#include <algorithm>

namespace vivuruzoriz::test {
namespace {

QByteArray ref(int num) { return QByteArray::number(num) + " 0 R"; }

// Big-endian, as cross-reference stream fields are read: 300 in width 2 gives the bytes 0x01 0x2c.
// Bits above `width` bytes are dropped without notice.
void put_be(QByteArray& out, qint64 value, int width)
{
    for (int i = width - 1; i >= 0; --i)
        out += char((value >> (8 * i)) & 0xff);
}

}  // namespace

QByteArray object_stream_pdf(int pages, bool reuse_xref_number)
{
    // 1 catalog, 2 root, 3-5 inner nodes, then the pages, their contents, the font, the
    // object stream and the cross-reference stream.
    constexpr int inner_nodes = 3;
    // With 30 pages: pages 6-35, contents 36-65, font 66, object stream 67, cross-reference stream
    // 68.
    const int first_page = 2 + inner_nodes + 1;
    const int first_content = first_page + pages;
    const int font = first_content + pages;
    const int objstm = font + 1;
    const int xref = objstm + 1;
    QList<int> page_num;
    for (int i = 0; i < pages; ++i)
        page_num.append(first_page + i);
    // Reuse needs at least one page, or the index would be -1. With 30 pages the 27th becomes
    // object 68, and 32 gets a free row.
    const int reused = std::min(26, pages - 1);
    if (reuse_xref_number)
        page_num[reused] = xref;  // its own number stays unused

    QMap<int, QByteArray> packed;
    packed[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    // Rounded up, so 4 pages spread as 2, 2 and 0: a node may stay empty.
    const int per_node = (pages + inner_nodes - 1) / inner_nodes;
    QByteArray root_kids;
    for (int k = 0; k < inner_nodes; ++k) {
        const int node = 3 + k;
        root_kids += ref(node) + " ";
        QByteArray kids;
        int count = 0;
        for (int i = k * per_node; i < std::min(pages, (k + 1) * per_node); ++i, ++count) {
            kids += ref(page_num[i]) + " ";
            packed[page_num[i]] = "<< /Type /Page /Parent " + ref(node) + " /Contents " + ref(first_content + i) +
                                  " /Resources << /Font << /F1 " + ref(font) + " >> >> >>";
        }
        packed[node] = "<< /Type /Pages /Parent 2 0 R /Kids [" + kids + "] /Count " + QByteArray::number(count) + " >>";
    }
    packed[2] = "<< /Type /Pages /Kids [" + root_kids + "] /Count " + QByteArray::number(pages) +
                " /MediaBox [0 0 300 200] >>";
    packed[font] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

    QByteArray out = "%PDF-1.5\n%\xe2\xe3\xcf\xd3\n";
    QMap<int, qint64> offsets;
    for (int i = 0; i < pages; ++i) {
        const QByteArray text = "BT /F1 24 Tf 40 100 Td (Potato " + QByteArray::number(i + 1) + ") Tj ET";
        offsets[first_content + i] = out.size();
        out += QByteArray::number(first_content + i) + " 0 obj\n<< /Length " + QByteArray::number(text.size()) +
               " >>\nstream\n" + text + "\nendstream\nendobj\n";
    }
    // The object stream, left unfiltered.
    QByteArray head, body;
    QMap<int, int> index;
    for (auto it = packed.cbegin(); it != packed.cend(); ++it) {
        // The size is read before operator[] inserts the key, as C++17 evaluates the right side
        // first, so indexes run from 0.
        index[it.key()] = int(index.size());
        // Offsets count from /First: the catalog takes 34 bytes with its newline, so `head` starts
        // "1 0 2 34 ".
        head += QByteArray::number(it.key()) + " " + QByteArray::number(body.size()) + " ";
        body += it.value() + "\n";
    }
    offsets[objstm] = out.size();
    out += QByteArray::number(objstm) + " 0 obj\n<< /Type /ObjStm /N " + QByteArray::number(packed.size()) +
           " /First " + QByteArray::number(head.size()) + " /Length " + QByteArray::number(head.size() + body.size()) +
           " >>\nstream\n" + head + body + "\nendstream\nendobj\n";

    offsets[xref] = out.size();
    QByteArray rows;
    for (int n = 0; n <= xref; ++n) {
        if (n == 0) {
            rows += char(0);
            put_be(rows, 0, 4);
            put_be(rows, 0xffff, 2);
        } else if (index.contains(n)) {
            // A page that took the cross-reference stream's number is in both maps; asking `index`
            // first makes its row point into the object stream.
            rows += char(2);
            put_be(rows, objstm, 4);
            put_be(rows, index[n], 2);
        } else if (offsets.contains(n)) {
            rows += char(1);
            put_be(rows, offsets[n], 4);
            put_be(rows, 0, 2);
        } else {
            rows += char(0);
            put_be(rows, 0, 4);
            put_be(rows, 0, 2);
        }
    }
    out += QByteArray::number(xref) + " 0 obj\n<< /Type /XRef /Size " + QByteArray::number(xref + 1) +
           " /W [1 4 2] /Root 1 0 R /Length " + QByteArray::number(rows.size()) + " >>\nstream\n" + rows +
           "\nendstream\nendobj\nstartxref\n" + QByteArray::number(offsets[xref]) + "\n%%EOF\n";
    return out;
}

}  // namespace vivuruzoriz::test
