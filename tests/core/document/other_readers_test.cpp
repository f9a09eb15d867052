// Unusual but valid files that other readers show: the program opens them, mending what
// it must and saying so, and a save gives a file qpdf and poppler read without complaint.
#include "core/base/errors.h"
#include "core/document/session.h"
#include "core/markup/markup.h"
#include "core/output/attachments.h"
#include "core/pages/page_structure.h"
#include "core/text/words.h"
#include "attachment_crypt.h"
#include "damaged_pdfs.h"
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
        if (qpdf) {
            EXPECT_EQ(test::run_tool("qpdf", {"--check", saved}, &out), 0) << out.toStdString();
        }
        if (pdftotext) {
            for (int i = 0; i < c.texts.size(); ++i)
                EXPECT_EQ(text_of(saved, i + 1), c.texts[i]);
        }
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

namespace {

// `base` with an update appended (a new /Info) whose trailer's /Prev is `prev`, or the
// update's own offset when `prev` is empty.
QByteArray with_update(const QByteArray& base, int size, QByteArray prev)
{
    const qsizetype at_start = base.lastIndexOf("startxref");
    const QByteArray base_xref = base.mid(at_start + 9).trimmed().split('\n').value(0).trimmed();
    QByteArray out = base;
    const qsizetype info = out.size();
    const QByteArray num = QByteArray::number(size);
    out += num + " 0 obj\n<< /Title (Updated) >>\nendobj\n";
    const QByteArray xref = QByteArray::number(out.size());
    out += "xref\n" + num + " 1\n" + QByteArray::number(info).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(size + 1) + " /Root 1 0 R /Info " + num + " 0 R /Prev " +
           (prev.isEmpty() ? xref : prev.replace("BASE", base_xref)) + " >>\nstartxref\n" + xref + "\n%%EOF\n";
    return out;
}

// Pages saying "Leaf 1", "Leaf 2", …: objects 1 catalog, 2 tree, 3 font, then page and
// content pairs.
QList<QByteArray> leaves(int count)
{
    QList<QByteArray> objs = test::catalog_and_pages(count, 4, 2);
    objs << FONT;
    for (int i = 0; i < count; ++i)
        objs << page_dict(5 + 2 * i, "/Parent 2 0 R") << content("Leaf " + QByteArray::number(i + 1));
    return objs;
}

// The tree lists page 3 twice; the page holds a note with its pop-up.
QByteArray page_listed_twice()
{
    return test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Count 2 /Kids [3 0 R 3 0 R] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 4 0 R >> >> "
        "/Contents 5 0 R /Annots 6 0 R >>",
        FONT,
        content("Twin"),
        "[7 0 R 8 0 R]",
        "<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /Contents (old) /P 3 0 R /Popup 8 0 R /AP << /N 9 0 R >> >>",
        "<< /Type /Annot /Subtype /Popup /Rect [40 10 140 60] /P 3 0 R /Parent 7 0 R >>",
        "<< /Type /XObject /Subtype /Form /BBox [0 0 20 20] /Length 19 >>\nstream\n0 0 20 20 re f\nendstream",
    });
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

}  // namespace

// Files whose cross-references lead away from their pages, or whose catalog names the page
// itself as the page tree, open with the pages poppler shows, whether the tree is checked
// at the open or later.
TEST(OtherReaders, FilesOtherReadersRebuildOpenWithTheirPages)
{
    QList<QByteArray> lone = leaves(1);
    lone[0] = "<< /Type /Catalog /Pages 4 0 R >>";
    lone[1] = "null";
    lone[3] = page_dict(5, {});
    struct Case {
        const char* name;
        QByteArray bytes;
        int pages;
        bool repaired;
    };
    const QList<Case> cases = {
        {"the last section names itself as the one before", with_update(test::pdf_from_objects(leaves(30)), 64, {}),
         30, true},
        {"the last section's /Prev is an array", with_update(test::pdf_from_objects(leaves(1)), 6, "[BASE]"), 1, true},
        {"the catalog's /Pages is the page", test::pdf_from_objects(lone), 1, true},
        {"a page listed twice", page_listed_twice(), 2, false},
    };
    const bool pdfinfo = test::tool_available("pdfinfo");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = test::write_file(dir, "in.pdf", c.bytes);
        QByteArray out;
        if (pdfinfo) {
            test::run_tool("pdfinfo", {path}, &out);
            EXPECT_TRUE(out.contains("Pages:           " + QByteArray::number(c.pages))) << out.toStdString();
        }
        for (const auto tree : {mupdf::Document::PageTree::Check, mupdf::Document::PageTree::Later}) {
            auto s = PdfSession::open(path, std::nullopt, tree);
            ASSERT_EQ(s->page_count(), c.pages);
            EXPECT_EQ(s->was_repaired(), c.repaired);
            EXPECT_FALSE(s->is_modified());
            const QString first = selection_text(page_words(*s, 0)).simplified();
            EXPECT_TRUE(first == "Leaf 1" || first == "Twin") << first.toStdString();
            if (c.pages == 30) {
                EXPECT_EQ(selection_text(page_words(*s, 29)).simplified(), QStringLiteral("Leaf 30"));
            }
        }
    }
}

// A page the tree lists twice is two pages: turning the first and putting a note on it
// changes it alone, in memory and in the saved file as poppler and qpdf read it, and the
// second keeps its own note, whose pop-up stays its own.
TEST(OtherReaders, PageListedTwiceIsChangedOnlyWhereChanged)
{
    QTemporaryDir dir;
    const QString path = test::write_file(dir, "twice.pdf", page_listed_twice());
    auto s = PdfSession::open(path);
    ASSERT_EQ(s->page_count(), 2);
    const mupdf::Obj second = s->doc().page_object(1);
    EXPECT_NE(s->doc().page_object(0).num(), second.num());
    EXPECT_EQ(second.get("Parent").num(), 2);
    const mupdf::Obj note = second.get("Annots").at(0);
    const mupdf::Obj popup = second.get("Annots").at(1);
    EXPECT_NE(note.num(), 7);
    EXPECT_EQ(note.get("P").num(), second.num());
    EXPECT_EQ(note.get("Popup").num(), popup.num());
    EXPECT_EQ(popup.get("Parent").num(), note.num());
    EXPECT_NE(note.get("AP").get("N").num(), 9);

    rotate_pages(*s, {0}, 90);
    MarkupSpec spec{.mark_id = new_id(), .page = 0, .kind = Kind::NOTE, .rect = {100, 100, 120, 120}};
    spec.text = QStringLiteral("look");
    add_markup(*s, spec);
    s->mark_modified();
    EXPECT_EQ(s->doc().page_object(1).get("Rotate").to_int(), 0);
    EXPECT_EQ(s->doc().page_object(1).get("Annots").len(), 2);
    s->save();

    auto again = PdfSession::open(path);
    ASSERT_EQ(again->page_count(), 2);
    EXPECT_EQ(again->doc().page_object(0).get("Rotate").to_int(), 90);
    EXPECT_EQ(again->doc().page_object(1).get("Rotate").to_int(), 0);
    if (test::tool_available("pdfinfo")) {
        EXPECT_EQ(test::page_rotation(path, 1), 90);
        EXPECT_EQ(test::page_rotation(path, 2), 0);
    }
    if (test::tool_available("qpdf")) {
        QByteArray out;
        EXPECT_EQ(test::run_tool("qpdf", {"--check", path}, &out), 0) << out.toStdString();
        // The new note comes with a pop-up of its own.
        EXPECT_EQ(sorted(test::page_annotations(path, 1)).join(' ').toStdString(), "/Popup| /Popup| /Text|u:look /Text|u:old");
        EXPECT_EQ(sorted(test::page_annotations(path, 2)).join(' ').toStdString(), "/Popup| /Text|u:old");
    }
}

// Form fields on a page listed twice: a widget of a field gets a copy listed among the
// field's widgets on the second page; a field that is its own widget stays one field.
TEST(OtherReaders, FieldsOfAPageListedTwiceStayFieldsOfTheForm)
{
    QTemporaryDir dir;
    const QString path = test::write_file(dir, "form.pdf",
                                          test::pdf_from_objects({
                                              "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 6 0 R] >> >>",
                                              "<< /Type /Pages /Count 2 /Kids [3 0 R 3 0 R] >>",
                                              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] "
                                              "/Annots [4 0 R 6 0 R] >>",
                                              "<< /Type /Annot /Subtype /Widget /Rect [10 10 90 30] /P 3 0 R "
                                              "/Parent 5 0 R >>",
                                              "<< /FT /Tx /T (name) /Kids [4 0 R] >>",
                                              "<< /Type /Annot /Subtype /Widget /FT /Tx /T (solo) /Rect [10 50 90 70] "
                                              "/P 3 0 R >>",
                                          }));
    auto s = PdfSession::open(path);
    ASSERT_EQ(s->page_count(), 2);
    const mupdf::Obj second = s->doc().page_object(1);
    const mupdf::Obj widget = second.get("Annots").at(0);
    EXPECT_NE(widget.num(), 4);
    EXPECT_EQ(widget.get("P").num(), second.num());
    EXPECT_EQ(widget.get("Parent").num(), 5);
    const mupdf::Obj kids = s->doc().object(5).get("Kids");
    ASSERT_EQ(kids.len(), 2);
    EXPECT_EQ(kids.at(1).num(), widget.num());
    EXPECT_EQ(second.get("Annots").at(1).num(), 6);
    EXPECT_EQ(s->doc().catalog().get("AcroForm").get("Fields").len(), 2);
}
