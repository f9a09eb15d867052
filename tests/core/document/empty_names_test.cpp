// The empty name `/` is a name like any other: a file that uses it in a font's
// /Differences and as a resource key reads the same after every kind of write, in poppler
// and in qpdf.
#include "core/document/combine.h"
#include "core/document/session.h"
#include "core/mupdf/document.h"
#include "core/pages/page_structure.h"
#include "pdf_builder.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

using namespace vivuruzoriz;

namespace {

// Code 65 draws B, 66 the empty name, 70 draws C: "(AF)" reads "BC". Read as /70 instead,
// the codes shift and "(AF)" reads "BF". The font itself is found under the key `/`.
QByteArray empty_name_pdf()
{
    // The references rely on list order: the second string is object 2, and so on to the content
    // stream as object 5. In /Differences a number sets the code and the names after it count up
    // from there, so `/` takes 66 and 70 starts afresh. With /70 read as a name, C lands on 67,
    // and code 70 falls back to the F of WinAnsiEncoding.
    return test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << / 4 0 R >> >> "
        "/Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Type /Encoding "
        "/BaseEncoding /WinAnsiEncoding /Differences [65 /B / 70 /C] >> >>",
        test::raw_stream_object({}, "BT / 24 Tf 20 100 Td (AF) Tj ET"),
    });
}

// Every object of the file as qpdf reads it, with streams' dictionaries.
QList<QJsonValue> qpdf_objects(const QString& path)
{
    QByteArray out;
    // A failed run gives an empty list. The caller then compares empty names with the expected
    // ones and fails, so the error can't pass unnoticed.
    if (test::run_tool(QStringLiteral("qpdf"), {QStringLiteral("--json=2"), QStringLiteral("--json-key=qpdf"), path},
                       &out) != 0)
        return {};
    // In this JSON format "qpdf" holds an array of two: a header first, then the map of objects,
    // which is the part wanted here.
    const QJsonObject objects = QJsonDocument::fromJson(out).object()[QStringLiteral("qpdf")].toArray()[1].toObject();
    QList<QJsonValue> found;
    for (const QJsonValue& entry : objects) {
        const QJsonObject o = entry.toObject();
        found << (o.contains(QStringLiteral("stream")) ? o[QStringLiteral("stream")].toObject()[QStringLiteral("dict")]
                                                       : o[QStringLiteral("value")]);
    }
    return found;
}

// The font's /Differences and the keys of the page's /Font dictionary, wherever they are.
void find_names(const QList<QJsonValue>& objects, QJsonArray& differences, QStringList& font_keys)
{
    // A work list instead of recursion. References appear in the JSON as plain strings such as "4
    // 0 R", so the walk can't run in circles, and nothing is missed by not following them because
    // all objects are in the list from the start.
    QList<QJsonValue> todo = objects;
    while (!todo.isEmpty()) {
        const QJsonValue v = todo.takeLast();
        if (v.isArray()) {
            for (const QJsonValue& item : v.toArray())
                todo << item;
        } else if (v.isObject()) {
            const QJsonObject o = v.toObject();
            if (o.contains(QStringLiteral("/Differences")))
                differences = o[QStringLiteral("/Differences")].toArray();
            // The test for an object matters: without it, a dictionary lacking /Font would replace
            // keys found earlier with an empty list.
            if (o[QStringLiteral("/Font")].isObject())
                font_keys = o[QStringLiteral("/Font")].toObject().keys();
            for (const QJsonValue& item : o)
                todo << item;
        }
    }
}

// An ASSERT that fails in here ends this function alone, so the calling test goes on to its next
// case.
void expect_names_kept(const QString& path)
{
    SCOPED_TRACE(path.toStdString());
    QByteArray text;
    ASSERT_EQ(test::run_tool(QStringLiteral("pdftotext"), {path, QStringLiteral("-")}, &text), 0);
    EXPECT_EQ(text.trimmed(), "BC");
    QByteArray check;
    EXPECT_EQ(test::run_tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), path}, &check), 0)
        << check.toStdString();
    EXPECT_FALSE(check.contains("WARNING")) << check.toStdString();
    QJsonArray differences;
    QStringList font_keys;
    find_names(qpdf_objects(path), differences, font_keys);
    // The whole array is compared. Had `/ 70` been read as the name /70, it would hold four items
    // instead of five.
    EXPECT_EQ(differences, (QJsonArray{65, QStringLiteral("/B"), QStringLiteral("/"), 70, QStringLiteral("/C")}));
    EXPECT_EQ(font_keys, QStringList{QStringLiteral("/")});
}

}  // namespace

TEST(EmptyNames, EveryWriteKeepsTheEmptyName)
{
    if (const QString tool = test::missing_tool({"qpdf", "pdftotext"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " is needed to read the written files back";
    QTemporaryDir dir;
    const QString original = test::write_file(dir, QStringLiteral("original.pdf"), empty_name_pdf());
    // The source is checked before any write, so a fault in the fixture or the tools isn't blamed
    // on a writer.
    expect_names_kept(original);

    struct Case {
        const char* name;
        std::function<void(const QString& source, const QString& target)> write;
    };
    // Each changes the page first, so its objects are written again, not copied.
    const auto changed = [](const QString& source) {
        auto session = PdfSession::open(source);
        rotate_pages(*session, {0}, 90);
        return session;
    };
    const auto write_doc = [&](mupdf::WriteOptions options) {
        // The options are captured by value because this lambda outlives the call of write_doc
        // that received them.
        return [=](const QString& source, const QString& target) {
            auto session = changed(source);
            session->doc().save(target, options);
        };
    };
    const QList<Case> cases{
        {"save as", [&](const QString& source, const QString& target) { changed(source)->save_as(target); }},
        {"save in place",
         [&](const QString& source, const QString& target) {
             // Saving in place overwrites the file it opened, so it works on a copy: the later
             // cases still read the original.
             QFile::copy(source, target);
             changed(target)->save();
         }},
        {"incremental", write_doc({.incremental = true})},
        {"compact, compressed", write_doc({.garbage = 2, .compress = true})},
        {"object streams", write_doc({.garbage = 2, .compress = true, .use_objstms = true})},
        {"object streams, uncompressed", write_doc({.garbage = 1, .use_objstms = true})},
        {"recovery copy",
         [&](const QString& source, const QString& target) {
             QFile out(target);
             // A failed ASSERT leaves just this lambda. On the normal way out the QFile closes as
             // it goes out of scope, which flushes the bytes before they are read back.
             ASSERT_TRUE(out.open(QIODevice::WriteOnly));
             out.write(changed(source)->recovery_bytes());
         }},
        {"combine", [&](const QString& source, const QString& target) { combine_files({source}, target); }},
        {"export to PDF",
         [&](const QString& source, const QString& target) {
             export_pages(*changed(source), {0}, target);
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh name for each case, from written1.pdf up, so a writer that produces nothing
        // can't be passed by the file of the case before.
        const QString target = dir.filePath(QStringLiteral("written%1.pdf").arg(++n));
        c.write(original, target);
        expect_names_kept(target);
    }
}
