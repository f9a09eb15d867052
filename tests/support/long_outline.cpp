/*
 * Writes a PDF with a flat chain of bookmarks, and counts bookmarks through qpdf as an outside
 * reader. Neither half recurses: the writer derives each sibling link from the item's index, and
 * the counter keeps the levels it has yet to visit in a vector.
 */
#include "long_outline.h"

#include "pdf_builder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <vector>

namespace vivuruzoriz::test {

// Needs at least one page and one bookmark: targets are taken modulo pages, and /First and /Last
// must name real items.
QByteArray flat_outline_pdf(int items, int pages)
{
    // 1 catalog, 2 page tree, 3 font, then page + content pairs, the outline's root and its items.
    const int root = 4 + 2 * pages;
    const auto ref = [](int num) { return QByteArray::number(num) + " 0 R"; };
    QByteArray kids;
    for (int i = 0; i < pages; ++i)
        kids += ref(4 + 2 * i) + " ";
    QList<QByteArray> objs = {
        "<< /Type /Catalog /Pages 2 0 R /Outlines " + ref(root) + " >>",
        "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    objs.reserve(root + items);
    for (int i = 0; i < pages; ++i) {
        objs << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                "/Contents " +
                    ref(5 + 2 * i) + " >>";
        objs << raw_stream_object({}, "BT /F1 24 Tf 72 720 Td (Page " + QByteArray::number(i + 1) + ") Tj ET");
    }
    objs << "<< /Type /Outlines /First " + ref(root + 1) + " /Last " + ref(root + items) + " /Count " +
                QByteArray::number(items) + " >>";
    // Bookmark i is object root + 1 + i. With 3 pages the root is 10, so bookmark 1 is object 12,
    // with /Prev 11 and /Next 13.
    for (int i = 0; i < items; ++i) {
        QByteArray item = "<< /Title (B" + QByteArray::number(i) + ") /Parent " + ref(root) + " /Dest [" +
                          ref(4 + 2 * (i % pages)) + " /XYZ 0 792 null]";
        if (i > 0)
            item += " /Prev " + ref(root + i);
        if (i + 1 < items)
            item += " /Next " + ref(root + i + 2);
        objs << item + " >>";
    }
    return pdf_from_objects(objs);
}

qsizetype qpdf_outline_count(const QString& path, const QString& title, bool* title_found)
{
    *title_found = false;
    QByteArray out;
    // Any result but 0 counts as unreadable. A file without bookmarks gives 0, not -1, because a
    // missing key reads as an empty array.
    if (run_tool(QStringLiteral("qpdf"), {"--json", "--json-key=outlines", path}, &out) != 0)
        return -1;
    const QJsonDocument json = QJsonDocument::fromJson(out);
    if (!json.isObject())
        return -1;
    qsizetype count = 0;
    std::vector<QJsonArray> left{json.object().value("outlines").toArray()};
    while (!left.empty()) {
        // Taken out before the loop, since push_back changes the vector while the items are
        // walked.
        const QJsonArray level = std::move(left.back());
        left.pop_back();
        for (const QJsonValue& item : level) {
            ++count;
            const QJsonObject o = item.toObject();
            if (o.value("title").toString() == title)
                *title_found = true;
            if (const QJsonArray kids = o.value("kids").toArray(); !kids.isEmpty())
                left.push_back(kids);
        }
    }
    return count;
}

}  // namespace vivuruzoriz::test
