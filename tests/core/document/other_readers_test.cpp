// Unusual but valid files that other readers show: the program opens them, mending what
// it must and saying so, and a save gives a file qpdf and poppler read without complaint.
#include "core/base/errors.h"
#include "core/document/session.h"
#include "core/output/attachments.h"
#include "core/pages/page_structure.h"
#include "core/text/words.h"
#include "attachment_crypt.h"
#include "object_stream_pdf.h"
#include "pdf_builder.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;

namespace {

QByteArray content(const QByteArray& text)
{
    const QByteArray ops = "BT /F1 24 Tf 40 100 Td (" + text + ") Tj ET";
    return "<< /Length " + QByteArray::number(ops.size()) + " >>\nstream\n" + ops + "\nendstream";
}

const QByteArray FONT = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

QByteArray page_dict(int contents, const QByteArray& parent)
{
    return "<< /Type /Page " + parent + " /MediaBox [0 0 300 200] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
           QByteArray::number(contents) + " 0 R >>";
}

// Pages written right inside /Kids instead of as objects of their own.
QByteArray direct_pages()
{
    return test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Count 2 /Kids [" + page_dict(4, "/Parent 2 0 R") + " " + page_dict(5, "/Parent 2 0 R") + "] >>",
        FONT,
        content("Alpha direct"),
        content("Beta direct"),
    });
}

// A hundred nested /Pages nodes above one page that has no /Parent.
QByteArray deep_tree()
{
    constexpr int depth = 100;
    QList<QByteArray> objs{"<< /Type /Catalog /Pages 6 0 R >>", "null", FONT, content("Gamma deep"), "null"};
    for (int d = 0; d < depth; ++d) {
        const int num = 6 + d;
        const QByteArray parent = d == 0 ? QByteArray() : "/Parent " + QByteArray::number(num - 1) + " 0 R ";
        objs << "<< /Type /Pages " + parent + "/Count 1 /Kids [" + QByteArray::number(num + 1) + " 0 R] >>";
    }
    objs << page_dict(4, {});
    return test::pdf_from_objects(objs);
}

QByteArray text_of(const QString& path, int page)
{
    QByteArray out;
    test::run_tool("pdftotext", {"-f", QString::number(page), "-l", QString::number(page), path, "-"}, &out);
    return out.simplified();
}

}  // namespace

// Each file opens with its pages, is told as repaired, and saves to a sound file whose
// pages poppler reads with their text.
TEST(OtherReaders, PageTreesOtherReadersShowAreOpenedMendedAndSavedSound)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        QList<QByteArray> texts;  // one per page
    };
    const QList<Case> cases = {
        {"pages written inside /Kids", direct_pages(), {"Alpha direct", "Beta direct"}},
        {"a hundred nested nodes, no /Parent on the page", deep_tree(), {"Gamma deep"}},
    };
    const bool qpdf = test::tool_available("qpdf");
    const bool pdftotext = test::tool_available("pdftotext");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = test::write_file(dir, "in.pdf", c.bytes);
        auto s = PdfSession::open(path);
        ASSERT_EQ(s->page_count(), c.texts.size());
        EXPECT_TRUE(s->was_repaired());
        EXPECT_EQ(s->page_size(0), QSizeF(300, 200));

        const QString saved = dir.filePath("out.pdf");
        s->mark_modified();
        s->save_as(saved);
        auto again = PdfSession::open(saved);
        EXPECT_EQ(again->page_count(), c.texts.size());
        EXPECT_FALSE(again->was_repaired());
        QByteArray out;
        if (qpdf)
            EXPECT_EQ(test::run_tool("qpdf", {"--check", saved}, &out), 0) << out.toStdString();
        if (pdftotext)
            for (int i = 0; i < c.texts.size(); ++i)
                EXPECT_EQ(text_of(saved, i + 1), c.texts[i]);
    }
}

// The 27th page of the file sits in an object stream under the number the cross-reference
// stream carries, which MuPDF takes for the stream. Other readers see 30 pages; the program
// opens all 30 (whether the tree is checked at the open or later), tells of no repair, and
// a rotated page saved over the file leaves 30 pages that poppler reads.
TEST(OtherReaders, PageStoredUnderTheCrossReferenceStreamsNumberIsRead)
{
    const QByteArray bytes = test::object_stream_pdf(30, true);
    QTemporaryDir dir;
    const QString input = test::write_file(dir, "potatoes.pdf", bytes);
    QByteArray out;
    if (test::tool_available("qpdf")) {
        ASSERT_EQ(test::run_tool("qpdf", {"--show-npages", input}, &out), 0) << out.toStdString();
        EXPECT_EQ(out.trimmed(), "30");
    }
    if (test::tool_available("pdfinfo")) {
        test::run_tool("pdfinfo", {input}, &out);
        EXPECT_TRUE(out.contains("Pages:           30")) << out.toStdString();
    }
    test::run_tool(test::mutool_path(), {"info", input}, &out);
    EXPECT_TRUE(out.contains("Pages: 30")) << out.toStdString();

    const bool pdftotext = test::tool_available("pdftotext");
    for (const auto tree : {mupdf::Document::PageTree::Check, mupdf::Document::PageTree::Later}) {
        SCOPED_TRACE(tree == mupdf::Document::PageTree::Check ? "checked at the open" : "checked later");
        const QString path = test::write_file(dir, "copy.pdf", bytes);
        auto s = PdfSession::open(path, std::nullopt, tree);
        ASSERT_EQ(s->page_count(), 30);
        EXPECT_FALSE(s->was_repaired());
        for (int i : {0, 25, 26, 27, 29})
            EXPECT_EQ(selection_text(page_words(*s, i)).simplified(), QStringLiteral("Potato %1").arg(i + 1));

        rotate_pages(*s, {26}, 90);
        s->save();
        if (test::tool_available("pdfinfo")) {
            test::run_tool("pdfinfo", {"-f", "27", "-l", "27", path}, &out);
            EXPECT_TRUE(out.contains("Pages:           30")) << out.toStdString();
            EXPECT_TRUE(out.contains("Page   27 rot:   90")) << out.toStdString();
        }
        if (test::tool_available("qpdf")) {
            EXPECT_EQ(test::run_tool("qpdf", {"--check", path}, &out), 0) << out.toStdString();
        }
        if (pdftotext) {
            for (int i : {26, 27})
                EXPECT_EQ(text_of(path, i), QStringLiteral("Potato %1").arg(i).toLatin1());
        }
    }
}

// The document opens without a password; its attached file is read only once the password
// is given, and a save keeps the attached file encrypted.
TEST(OtherReaders, OnlyAttachedFilesEncryptedOpensAndAsksForThePasswordAtTheAttachment)
{
    QTemporaryDir dir;
    const QByteArray attached = "Attached minutes: the budget was approved.";
    const QString path = test::write_file(dir, "eff.pdf", test::attachment_only_encrypted_pdf("user-pw", attached));

    auto s = PdfSession::open(path);
    ASSERT_EQ(s->page_count(), 1);
    ASSERT_EQ(attachments(s->doc()).size(), 1);
    EXPECT_EQ(attachments(s->doc())[0], (Attachment{"notes.txt", attached.size()}));
    EXPECT_TRUE(attachments_locked(s->doc()));
    EXPECT_THROW(attachment_data(s->doc(), "notes.txt"), PasswordRequired);
    EXPECT_THROW(unlock_attachments(s->doc(), "wrong"), WrongPassword);
    EXPECT_TRUE(attachments_locked(s->doc()));
    unlock_attachments(s->doc(), "user-pw");
    EXPECT_FALSE(attachments_locked(s->doc()));
    EXPECT_EQ(attachment_data(s->doc(), "notes.txt"), attached);

    const QString saved = dir.filePath("out.pdf");
    s->mark_modified();
    s->save_as(saved);
    QByteArray out;
    QByteArray stored;
    if (test::tool_available("qpdf")) {
        EXPECT_EQ(test::run_tool("qpdf", {"--password=user-pw", "--check", saved}, &out), 0) << out.toStdString();
        // qpdf hands the attached file's bytes out as stored (it applies no /EFF filter): they
        // are the encrypted bytes, stored as they were, with no filter of MuPDF's added.
        EXPECT_EQ(test::run_tool("qpdf", {"--password=user-pw", "--show-attachment=notes.txt", saved}, &out), 0);
        EXPECT_EQ(out.size(), attached.size());
        EXPECT_NE(out, attached);
        EXPECT_EQ(test::run_tool("qpdf", {"--password=user-pw", "--show-attachment=notes.txt", path}, &stored), 0);
        EXPECT_EQ(out, stored);
    }
    if (test::tool_available("pdftotext")) {
        EXPECT_EQ(text_of(saved, 1), "Delta plain");
    }
    auto again = PdfSession::open(saved);
    EXPECT_TRUE(attachments_locked(again->doc()));
    unlock_attachments(again->doc(), "user-pw");
    EXPECT_EQ(attachment_data(again->doc(), "notes.txt"), attached);

    // Without the document's encryption beside them the attached file's bytes could never be
    // read again: a plain copy and removing the protection are refused, and nothing is written.
    EXPECT_THROW(again->doc().write(mupdf::WriteOptions{.encryption = mupdf::WriteOptions::Encryption::None}),
                 PdfError);
    const QString unprotected = dir.filePath("unprotected.pdf");
    again->set_protection(REMOVE_PROTECTION);
    EXPECT_THROW(again->save_as(unprotected), PdfError);
    EXPECT_FALSE(QFileInfo::exists(unprotected));
}
