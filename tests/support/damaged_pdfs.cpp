/*
 * Writes the same eight small objects either with a plain cross-reference table or with an object
 * stream and cross-reference stream, and makes one recorded position wrong. In the table the
 * finished file is patched; in the stream form the recorded offsets are altered before the rows
 * are written. The second half asks pdfinfo and qpdf about a saved file and turns their output
 * into values a test can compare. misplaced_number() links the two sides, telling both
 * table_file() and the tests which object is hit.
 */
#include "damaged_pdfs.h"

#include "pdf_builder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QRegularExpression>

namespace vivuruzoriz::test {

namespace {

QByteArray page(const QByteArray& contents)
{
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents " + contents +
           " /Resources << /Font << /F1 7 0 R >> >> >>";
}

QByteArray content(const QByteArray& word)
{
    const QByteArray ops = "BT /F1 24 Tf 20 100 Td (" + word + ") Tj ET";
    return "<< /Length " + QByteArray::number(ops.size()) + " >>\nstream\n" + ops + "\nendstream";
}

// An object's number is its place in this list plus one, and the references inside the texts rely
// on that order.
QList<QByteArray> bodies()
{
    return {"<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
            page("5 0 R"),
            page("6 0 R"),
            content("One"),
            content("Two"),
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
            "<< /Producer (an older version) /Note (nothing refers to this) >>"};
}

QByteArray table_file(Misplacement damage)
{
    QByteArray file = pdf_from_objects(bodies());
    // The leading line break keeps "startxref" from matching; adding 1 steps over it to the word
    // itself.
    const qsizetype xref = file.lastIndexOf("\nxref\n") + 1;
    // Skips two lines, "xref" and the range header, to reach the entry of object 0.
    const qsizetype first_entry = file.indexOf('\n', file.indexOf('\n', xref) + 1) + 1;
    // Table entries are 20 bytes each, so an object's entry is found by multiplying.
    const auto entry_at = [&](int num) { return first_entry + 20 * num; };
    const int num = misplaced_number(damage);
    if (num == 0)
        return file;
    const qint64 right = file.mid(entry_at(num), 10).toLongLong();
    const qint64 wrong = damage == Misplacement::AtOtherObject ? file.mid(entry_at(5), 10).toLongLong() : right + 3;
    // Padded to the same ten digits, so the file keeps its length and the other offsets stay
    // right: 0000000123 becomes 0000000126 when shifted.
    file.replace(entry_at(num), 10, QByteArray::number(wrong).rightJustified(10, '0'));
    return file;
}

QByteArray stream_file(Misplacement damage)
{
    const QList<QByteArray> objs = bodies();
    // The order here gives each object its index in the object stream, so the font, when packed,
    // has index 4.
    QList<int> packed{1, 2, 3, 4};
    if (damage != Misplacement::NotInItsStream)
        packed << 7;
    QByteArray head;
    QByteArray data;
    for (int num : packed) {
        // The header holds pairs of number and offset, counted from the start of data, so the size
        // must be read before the body is appended.
        head += QByteArray::number(num) + ' ' + QByteArray::number(data.size()) + ' ';
        data += objs[num - 1] + '\n';
    }
    head += '\n';
    const QByteArray stm = head + data;

    QByteArray out = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
    QMap<int, qint64> at;
    // Notes the offset before writing, so that it points at the object's "N 0 obj" line.
    const auto put = [&](int num, const QByteArray& body) {
        at[num] = out.size();
        out += QByteArray::number(num) + " 0 obj\n" + body + "\nendobj\n";
    };
    put(5, objs[4]);
    put(6, objs[5]);
    if (damage == Misplacement::NotInItsStream)
        put(7, objs[6]);
    put(8, objs[7]);
    put(9, "<< /Type /ObjStm /N " + QByteArray::number(packed.size()) + " /First " + QByteArray::number(head.size()) +
               " /Length " + QByteArray::number(stm.size()) + " >>\nstream\n" + stm + "\nendstream");
    // The true offsets are complete here. The damage changes this map alone, never the objects'
    // bytes.
    at[10] = out.size();
    if (damage == Misplacement::Shifted)
        at[6] += 3;
    else if (damage == Misplacement::AtOtherObject)
        at[6] = at[5];
    else if (damage == Misplacement::OrphanShifted)
        at[8] += 3;

    QByteArray rows;
    // Seven bytes to a row, high byte first, to match /W [1 4 2] below.
    const auto row = [&](int type, qint64 field2, int field3) {
        rows += char(type);
        for (int shift = 24; shift >= 0; shift -= 8)
            rows += char((field2 >> shift) & 0xff);
        rows += char((field3 >> 8) & 0xff);
        rows += char(field3 & 0xff);
    };
    row(0, 0, 0xffff);
    for (int num = 1; num <= 10; ++num) {
        // Type 2 means inside object stream 9, with the index as the third field. A font left out
        // of the stream still gets index 4, one past the last of the four packed objects, while
        // its real copy stands in the file.
        if (packed.contains(num) || (num == 7 && damage == Misplacement::NotInItsStream))
            row(2, 9, num == 7 ? 4 : int(packed.indexOf(num)));
        else
            row(1, at[num], 0);
    }
    // Size 11 covers objects 0 to 10, this one included, which makes 11 rows of 7 bytes, 77 in
    // all.
    out += "10 0 obj\n<< /Type /XRef /Size 11 /W [1 4 2] /Root 1 0 R /Length " + QByteArray::number(rows.size()) +
           " >>\nstream\n" + rows + "\nendstream\nendobj\n";
    out += "startxref\n" + QByteArray::number(at[10]) + "\n%%EOF\n";
    return out;
}

}  // namespace

int misplaced_number(Misplacement damage)
{
    switch (damage) {
    case Misplacement::None: return 0;
    case Misplacement::Shifted:
    case Misplacement::AtOtherObject: return 6;
    case Misplacement::NotInItsStream: return 7;
    case Misplacement::OrphanShifted: return 8;
    }
    // Reached only by a value outside the enum. 0 can stand for no damage because object 0 is the
    // free entry.
    return 0;
}

QByteArray misplaced_object_pdf(XrefKind kind, Misplacement damage)
{
    return kind == XrefKind::Table ? table_file(damage) : stream_file(damage);
}

int first_page_rotation(const QString& path) { return page_rotation(path, 1); }

int page_rotation(const QString& path, int page)
{
    QByteArray info;
    const QString number = QString::number(page);
    // The page is given as both first and last, so pdfinfo reports on it alone. A failed run and
    // output without the expected line both give -1.
    if (run_tool(QStringLiteral("pdfinfo"), {"-f", number, "-l", number, path}, &info) != 0)
        return -1;
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Page\\s+%1 rot:\\s+(\\d+)").arg(page)).match(QString::fromUtf8(info));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

QStringList first_page_annotations(const QString& path) { return page_annotations(path, 1); }

QStringList page_annotations(const QString& path, int page)
{
    QByteArray json;
    if (run_tool(QStringLiteral("qpdf"), {"--json=2", "--json-key=pages", "--json-key=qpdf", path}, &json) != 0)
        return {QStringLiteral("qpdf failed")};
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    QJsonObject objects;
    // The "qpdf" array is flattened into one map from names such as "obj:4 0 R" to their values.
    // Entries without a "value", such as streams, add nothing, because inserting an undefined
    // value into a QJsonObject leaves the key out.
    for (const QJsonValue& part : root.value("qpdf").toArray()) {
        const QJsonObject some = part.toObject();
        for (auto it = some.begin(); it != some.end(); ++it)
            objects.insert(it.key(), it.value().toObject().value("value"));
    }
    // References appear in the JSON as text ending in " R". Those are looked up, and anything else
    // is returned as it is, so /Annots and its items may be direct or referenced.
    const auto resolved = [&](const QJsonValue& v) {
        return v.isString() && v.toString().endsWith(QLatin1String(" R"))
                   ? objects.value(QStringLiteral("obj:") + v.toString())
                   : v;
    };
    // Pages count from 1 and the array from 0. A page past the end gives an undefined value and so
    // an empty list, not the "qpdf failed" item.
    const QString object = root.value("pages").toArray().at(page - 1).toObject().value("object").toString();
    const QJsonValue annots = resolved(objects.value(QStringLiteral("obj:") + object).toObject().value("/Annots"));
    QStringList out;
    for (const QJsonValue& ref : annots.toArray()) {
        const QJsonObject dict = resolved(ref).toObject();
        // An annotation without /Contents still gives an item, with nothing after the bar.
        out << dict.value("/Subtype").toString() + QLatin1Char('|') + dict.value("/Contents").toString();
    }
    return out;
}

}  // namespace vivuruzoriz::test
