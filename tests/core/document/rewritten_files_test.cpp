// Files other programs read and rewrite are saved too: encrypted with AES-256 and an empty
// user password, or with stream lengths that are wrong. Each is changed, saved in place and
// as a copy, and the results are read back by qpdf and poppler.
#include "core/document/session.h"
#include "core/mupdf/document.h"
#include "core/pages/page_structure.h"
#include "pdf_builder.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;

namespace {

// page 1 drawn by a content stream whose /Length is `length` (its real length when none).
QByteArray page_with_length(const QByteArray& content, const QByteArray& length)
{
    return test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R >>",
        "<< /Length " + length + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>",
    });
}

int pdfinfo_pages(const QString& path, const QString& password = {})
{
    QByteArray out;
    QStringList args;
    if (!password.isNull())
        args << QStringLiteral("-upw") << password;
    args << path;
    if (test::run_tool(QStringLiteral("pdfinfo"), args, &out) != 0)
        return -1;
    for (const QByteArray& line : out.split('\n'))
        if (line.startsWith("Pages:"))
            return line.mid(6).trimmed().toInt();
    return -1;
}

// Rotates page 1, saves in place, then saves a copy; both read back by the outside tools.
void rotate_save_and_check(const QString& path, const QString& copy, const QStringList& qpdf_password)
{
    auto session = PdfSession::open(path);
    ASSERT_EQ(session->page_count(), 2);
    rotate_pages(*session, {0}, 90);
    session->save();
    session->save_as(copy);
    for (const QString& file : {path, copy}) {
        SCOPED_TRACE(file.toStdString());
        // 0, or 3 for warnings only: the bytes a wrong length swept into a page's content
        // stay there, as every reader that rewrites such a file keeps them.
        QByteArray out;
        const int rc =
            test::run_tool(QStringLiteral("qpdf"), qpdf_password + QStringList{QStringLiteral("--check"), file}, &out);
        EXPECT_TRUE(rc == 0 || rc == 3) << rc << out.toStdString();
        EXPECT_EQ(pdfinfo_pages(file, qpdf_password.isEmpty() ? QString() : QStringLiteral("")), 2);
        auto back = PdfSession::open(file);
        EXPECT_EQ(back->doc().page_object(0).get("Rotate").to_int(), 90);
    }
}

}  // namespace

TEST(RewrittenFiles, AnAes256FileWithAnEmptyUserPasswordIsSavedAndStaysEncrypted)
{
    if (!test::tool_available(QStringLiteral("qpdf")) || !test::tool_available(QStringLiteral("pdfinfo")))
        GTEST_SKIP() << "qpdf and pdfinfo are needed to make and read back the encrypted files";
    QTemporaryDir dir;
    const QString plain = test::write_file(dir, QStringLiteral("plain.pdf"), test::numbered_pdf(2));
    for (const char* streams : {"preserve", "generate"}) {
        SCOPED_TRACE(streams);
        const QString path = dir.filePath(QStringLiteral("aes-%1.pdf").arg(QLatin1String(streams)));
        ASSERT_EQ(test::run_tool(QStringLiteral("qpdf"),
                                 {QStringLiteral("--object-streams=%1").arg(QLatin1String(streams)),
                                  QStringLiteral("--encrypt"), QString(), QStringLiteral("owner"), QStringLiteral("256"),
                                  QStringLiteral("--"), plain, path}),
                  0);
        ASSERT_TRUE(test::read_file(path).contains("/ExtensionLevel 8"));
        rotate_save_and_check(path, path + QStringLiteral(".copy.pdf"), {QStringLiteral("--password=")});
        QByteArray shown;
        test::run_tool(QStringLiteral("qpdf"), {QStringLiteral("--show-encryption"), QStringLiteral("--password="), path},
                       &shown);
        EXPECT_TRUE(shown.contains("R = 6")) << shown.toStdString();
    }
}

TEST(RewrittenFiles, FilesWithWrongStreamLengthsAreSaved)
{
    if (!test::tool_available(QStringLiteral("qpdf")) || !test::tool_available(QStringLiteral("pdfinfo")))
        GTEST_SKIP() << "qpdf and pdfinfo are needed to read the saved files back";
    const QByteArray content = "0 0 1 rg 20 20 200 200 re f";
    const QByteArray real = QByteArray::number(content.size());
    struct Case {
        const char* name;
        QByteArray length;
    };
    const QList<Case> cases{
        {"too long, into the next object", "99"},
        {"too short", "10"},
        {"past the end of the file", "999999"},
        {"zero", "0"},
        {"a reference to nothing", "40 0 R"},
    };
    QTemporaryDir dir;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = test::write_file(dir, QStringLiteral("len%1.pdf").arg(++n), page_with_length(content, c.length));
        rotate_save_and_check(path, path + QStringLiteral(".copy.pdf"), {});
    }
}
