// Another program changes the file under an open session: the session goes on reading what
// it read, and a save over the changed file is refused until the user chooses to overwrite
// it. Results are read back by qpdf and poppler.
#include "core/document/session.h"
#include "core/mupdf/document.h"
#include "core/mupdf/object.h"
#include "core/pages/page_structure.h"
#include "pdf_builder.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>

using namespace vivuruzoriz;
using test::read_file;
using test::write_file;

namespace {

// `pages` pages, page i saying "<version> page i+1".
QByteArray version_pdf(const QByteArray& version, int pages)
{
    QList<test::PageSpec> specs;
    for (int i = 0; i < pages; ++i) {
        test::PageSpec page;
        page.items.append({.text = version + " page " + QByteArray::number(i + 1)});
        specs.append(page);
    }
    return test::text_pdf(specs);
}

// What the session's document holds for the page, read from its content stream.
QByteArray page_content(PdfSession& s, int page)
{
    const mupdf::Obj contents = s.doc().page_object(page).get("Contents");
    if (!contents.is_array())
        return contents.read_stream();
    QByteArray out;
    for (int i = 0; i < contents.len(); ++i)
        out += contents.at(i).read_stream();
    return out;
}

QByteArray poppler_text(const QString& path)
{
    QByteArray out;
    test::run_tool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")}, &out);
    return out;
}

enum class Change { Replaced, RewrittenInPlace, Touched, Removed };

// What other programs do to a file: write a new one beside it and rename it over (qpdf
// --replace-input, most editors), write into the same file, only set its time, or delete it.
void change_file(const QTemporaryDir& dir, const QString& path, Change how, const QByteArray& other)
{
    switch (how) {
    case Change::Replaced: {
        ASSERT_TRUE(test::replace_like_another_program(dir, path, other));
        break;
    }
    case Change::RewrittenInPlace: {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(other), other.size());
        break;
    }
    case Change::Touched: {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(f.fileTime(QFileDevice::FileModificationTime).addSecs(-3600),
                                  QFileDevice::FileModificationTime));
        break;
    }
    case Change::Removed:
        ASSERT_TRUE(QFile::remove(path));
        break;
    }
}

// A page whose signature field holds a value: the session counts the file as signed and
// saves it by appending an update.
QByteArray signed_pdf()
{
    return test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /SigFlags 3 >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] >>",
        "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature1) /Rect [0 0 0 0] /F 132 /P 3 0 R /V 5 0 R >>",
        "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 0 0 0] /Contents <00> >>",
    });
}

}  // namespace

// The open file's first page is deleted in the window while another program changes the
// file: nothing is written over that program's work until the user says so, and then the
// window's version is written whole.
TEST(ChangedOnDisk, ASaveOverAChangedFileIsRefusedUntilTheUserOverwritesIt)
{
    if (const QString tool = test::missing_tool({"qpdf", "pdftotext"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " is needed to read the saved files back";
    const struct {
        Change how;
        const char* name;
    } cases[] = {
        {Change::Replaced, "replaced"},
        {Change::RewrittenInPlace, "rewritten in place"},
        {Change::Touched, "only its time set"},
        {Change::Removed, "removed"},
    };
    const QByteArray theirs = version_pdf("Theirs", 4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = write_file(dir, QStringLiteral("doc.pdf"), version_pdf("Mine", 3));
        auto s = PdfSession::open(path);
        EXPECT_FALSE(s->change_on_disk());
        delete_pages(*s, {0});

        change_file(dir, path, c.how, theirs);
        const QByteArray left = c.how == Change::Removed ? QByteArray() : read_file(path);
        const auto seen = s->change_on_disk();
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->exists, c.how != Change::Removed);

        storage::FileStamp found;
        try {
            s->save();
            ADD_FAILURE() << "saved over the other program's file without asking";
        } catch (const FileChangedOnDisk& e) {
            found = e.found();
            EXPECT_EQ(found, *seen);
            if (c.how == Change::Removed)
                EXPECT_EQ(e.message(), "doc.pdf was moved or deleted by another program after it was opened here. "
                                       "Saving now puts this window's version in its place.");
            else
                EXPECT_EQ(e.message(), "doc.pdf was changed by another program after it was opened here. Saving "
                                       "now replaces those changes with this window's version.");
        }
        if (c.how == Change::Removed)
            EXPECT_FALSE(QFile::exists(path));
        else
            EXPECT_EQ(read_file(path), left) << "the other program's file was touched";
        // The window's version is whole: its own pages, none of the other program's.
        ASSERT_EQ(s->page_count(), 2);
        EXPECT_TRUE(page_content(*s, 1).contains("Mine page 3"));

        s->overwrite_changed_file(found);
        s->save();
        EXPECT_EQ(test::qpdf_page_count(path), 2);
        const QByteArray text = poppler_text(path);
        EXPECT_TRUE(text.contains("Mine page 2") && text.contains("Mine page 3")) << text.toStdString();
        EXPECT_FALSE(text.contains("Theirs")) << text.toStdString();
        EXPECT_FALSE(s->change_on_disk());
    }
}

// MuPDF reads a file as it needs its parts: a file rewritten in place would feed the other
// version's bytes into the open document.
TEST(ChangedOnDisk, AFileRewrittenInPlaceNeverMixesIntoTheOpenDocument)
{
    if (!test::tool_available(QStringLiteral("pdftotext")))
        GTEST_SKIP() << "pdftotext is needed to read the copy back";
    QTemporaryDir dir;
    const QString path = write_file(dir, QStringLiteral("doc.pdf"), version_pdf("Mine", 3));
    auto s = PdfSession::open(path);
    change_file(dir, path, Change::RewrittenInPlace, version_pdf("Theirs", 3));

    EXPECT_EQ(s->page_count(), 3);
    for (int page = 0; page < 3; ++page)
        EXPECT_TRUE(page_content(*s, page).contains("Mine page " + QByteArray::number(page + 1))) << page;
    // A copy elsewhere needs no question and holds only what was opened.
    const QString copy = dir.filePath(QStringLiteral("copy.pdf"));
    s->save_as(copy);
    const QByteArray text = poppler_text(copy);
    EXPECT_TRUE(text.contains("Mine page 3")) << text.toStdString();
    EXPECT_FALSE(text.contains("Theirs")) << text.toStdString();
    EXPECT_TRUE(poppler_text(path).contains("Theirs page 3")) << "the other program's file was changed";
}

// The session's own saves, full and appended, are no change by another program.
TEST(ChangedOnDisk, AnUnchangedFileSavesQuietlyAgainAndAgain)
{
    QTemporaryDir dir;
    const QString plain = write_file(dir, QStringLiteral("plain.pdf"), version_pdf("Mine", 3));
    const QString signed_path = write_file(dir, QStringLiteral("signed.pdf"), signed_pdf());
    for (const QString& path : {plain, signed_path}) {
        SCOPED_TRACE(path.toStdString());
        auto s = PdfSession::open(path);
        for (const char* lang : {"en", "de", "fr"}) {
            s->doc().catalog().put_text("Lang", QString::fromLatin1(lang));
            s->mark_modified();
            EXPECT_NO_THROW(s->save());
            EXPECT_FALSE(s->change_on_disk());
        }
        EXPECT_EQ(PdfSession::open(path)->doc().catalog().get("Lang").text(), "fr");
    }
}

// A signed file takes the update appended to the bytes that were opened, so the signed part
// stays what was signed; the permission to overwrite covers only the version the user saw.
TEST(ChangedOnDisk, ASignedFileIsAppendedToOnlyAfterTheUserChoseToOverwrite)
{
    QTemporaryDir dir;
    const QByteArray original = signed_pdf();
    const QString path = write_file(dir, QStringLiteral("signed.pdf"), original);
    auto s = PdfSession::open(path);
    auto unchanged = PdfSession::open(path);
    ASSERT_TRUE(s->has_digital_signatures());

    change_file(dir, path, Change::Replaced, version_pdf("Theirs", 1));
    // Saved elsewhere unchanged, the copy is the signed file as it was opened.
    const QString copy = dir.filePath(QStringLiteral("copy.pdf"));
    unchanged->save_as(copy);
    EXPECT_EQ(read_file(copy), original);

    s->doc().catalog().put_text("Lang", QStringLiteral("en"));
    s->mark_modified();
    storage::FileStamp found;
    try {
        s->save();
        ADD_FAILURE() << "appended to another program's file";
    } catch (const FileChangedOnDisk& e) {
        found = e.found();
    }
    // Changed once more after the question: asked again.
    change_file(dir, path, Change::RewrittenInPlace, version_pdf("Theirs again", 1));
    s->overwrite_changed_file(found);
    EXPECT_THROW(s->save(), FileChangedOnDisk);
    EXPECT_TRUE(read_file(path).contains("Theirs again"));

    s->overwrite_changed_file(*s->change_on_disk());
    s->save();
    const QByteArray saved = read_file(path);
    EXPECT_TRUE(saved.startsWith(original)) << "the update was not appended to the signed bytes";
    EXPECT_GT(saved.size(), original.size());
    EXPECT_TRUE(s->has_digital_signatures());
    EXPECT_EQ(PdfSession::open(path)->doc().catalog().get("Lang").text(), "en");
    if (test::tool_available(QStringLiteral("qpdf"))) {
        QByteArray out;
        EXPECT_EQ(test::run_tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), path}, &out), 0)
            << out.toStdString();
    }
}
