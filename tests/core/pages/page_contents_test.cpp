#include "core/document/session.h"
#include "core/mupdf/content_objects.h"
#include "core/mupdf/render.h"
#include "core/pages/page_contents.h"
#include "pdf_builder.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using mupdf::Obj;

namespace {

QByteArray stream(const QByteArray& data)
{
    return "<< /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

QByteArray text_content(const QByteArray& text)
{
    return "BT /F1 24 Tf 40 200 Td (" + text + ") Tj ET";
}

// Two pages sharing one indirect resources dictionary; object 9 is unused, so a full
// rewrite with garbage collection renumbers what follows it.
QByteArray two_page_pdf(bool shared_content)
{
    const QByteArray second = shared_content ? "7" : "8";
    return test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources 5 0 R /Contents 7 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources 5 0 R /Contents " + second + " 0 R >>",
        "<< /Font << /F1 6 0 R >> >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        stream(text_content("First")),
        stream(text_content("Second")),
        "<< /Unused true >>",
    });
}

QByteArray page_data(const mupdf::Document& doc, int index)
{
    QByteArray out;
    const Obj contents = doc.page_object(index).get("Contents");
    if (contents.resolve().is_array()) {
        for (int i = 0; i < contents.resolve().len(); ++i)
            out += contents.resolve().at(i).read_stream();
    } else {
        out = contents.read_stream();
    }
    return out;
}

QByteArray pixels(const mupdf::Document& doc, int index) { return mupdf::render_page(doc, index, 0.5).samples; }

// A change of the kind page marks make: new content in new streams, a new resource in the
// shared resources object, a smaller crop box.
void change_page(PdfSession& s, int index)
{
    mupdf::Document& doc = s.doc();
    replace_contents(doc, index, "q 0 0 1 rg 10 10 100 100 re f Q " + text_content("Changed"));
    const Obj res = doc.page_object(index).get("Resources").resolve();
    Obj fonts = res.get("Font");
    fonts.put("F9", doc.add_object(mupdf::parse_object(doc, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>")));
    Obj box = mupdf::parse_object(doc, "[10 10 200 200]");
    doc.page_object(index).put("CropBox", box);
}

// A retype's kind of change on a page with its own resources: new content drawing the page's
// picture, and a new font put on the page.
void change_page_direct(PdfSession& s, const QByteArray& draw)
{
    mupdf::Document& doc = s.doc();
    replace_contents(doc, 0, draw + " BT /F9 12 Tf 40 20 Td (Typed) Tj ET");
    Obj res = doc.page_object(0).get("Resources").resolve();
    Obj fonts = doc.new_dict();
    fonts.put("F9", doc.add_object(mupdf::parse_object(doc, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>")));
    res.put("Font", fonts);
}

// A full rewrite with garbage collection and merging, then opening the result in place of
// the session's document, as saving does.
void rewrite_and_reopen(PdfSession& s)
{
    const QByteArray bytes = s.doc().write({.garbage = 3, .compress = true});
    s.doc() = mupdf::Document::open_bytes(bytes);
}

class PageContents : public ::testing::Test {
protected:
    std::unique_ptr<PdfSession> open(const QByteArray& pdf)
    {
        return PdfSession::open(test::write_file(dir_, "in.pdf", pdf));
    }
    QTemporaryDir dir_;
};

}  // namespace

TEST_F(PageContents, ReplacingOnePageOfASharedStreamLeavesTheOther)
{
    auto s = open(two_page_pdf(true));
    const QByteArray before = pixels(s->doc(), 1);
    const int num = replace_contents(s->doc(), 0, text_content("New"));
    EXPECT_NE(num, 7);
    EXPECT_EQ(s->doc().page_object(0).get("Contents").num(), num);
    EXPECT_EQ(page_data(s->doc(), 0), text_content("New"));
    EXPECT_EQ(page_data(s->doc(), 1), text_content("First"));
    EXPECT_EQ(pixels(s->doc(), 1), before);

    // A long repetitive stream is stored compressed and reads back the same.
    const QByteArray big = QByteArray("0 0 m 10 10 l S\n").repeated(200);
    const int big_num = replace_contents(s->doc(), 1, big);
    EXPECT_TRUE(s->doc().object(big_num).resolve().get("Filter").is_name("FlateDecode"));
    EXPECT_EQ(page_data(s->doc(), 1), big);
}

TEST_F(PageContents, RestoreBringsBackContentsResourcesAndCropBoxInPlace)
{
    auto s = open(two_page_pdf(false));
    const QByteArray first = pixels(s->doc(), 0);
    const QByteArray second = pixels(s->doc(), 1);
    const int page_num = s->doc().page_object(0).num();
    const QList<PageSnapshot> snaps = take(*s, {0});
    ASSERT_EQ(snaps.size(), 1);
    EXPECT_EQ(snaps[0].contents, QList<int>{7});
    EXPECT_EQ(snaps[0].resources.first, ResourcesKind::Indirect);
    EXPECT_EQ(snaps[0].resources.second, "5 0 R");
    EXPECT_EQ(snaps[0].cropbox, QRectF(0, 0, 300, 300));
    EXPECT_FALSE(s->is_modified());

    change_page(*s, 0);
    ASSERT_NE(pixels(s->doc(), 0), first);
    restore(*s, snaps);

    EXPECT_TRUE(s->is_modified());
    EXPECT_EQ(s->doc().page_object(0).num(), page_num);
    EXPECT_EQ(s->doc().page_object(0).get("Contents").num(), 7);
    EXPECT_EQ(s->doc().page_object(0).get("Resources").num(), 5);
    EXPECT_FALSE(s->doc().object(5).resolve().get("Font").get("F9"));
    EXPECT_EQ(pixels(s->doc(), 0), first);
    EXPECT_EQ(pixels(s->doc(), 1), second);
}

// The snapshot was taken before a full rewrite renumbered the objects: page 0's old content
// stream is gone and page 1's content now carries its number. Restoring must bring back
// page 0 without touching page 1.
TEST_F(PageContents, RestoreAfterRewriteNeverWritesIntoRenumberedObjects)
{
    auto s = open(two_page_pdf(false));
    const QByteArray first = pixels(s->doc(), 0);
    const QByteArray second = pixels(s->doc(), 1);
    const QList<PageSnapshot> snaps = take(*s, {0});
    change_page(*s, 0);
    rewrite_and_reopen(*s);
    // The renumbering this guards against did happen.
    ASSERT_EQ(s->doc().object(7).read_stream(), text_content("Second"));

    restore(*s, snaps);
    EXPECT_EQ(page_data(s->doc(), 0), text_content("First"));
    EXPECT_EQ(page_data(s->doc(), 1), text_content("Second"));
    EXPECT_FALSE(s->doc().page_object(0).get("Resources").resolve().get("Font").get("F9"));
    EXPECT_EQ(pixels(s->doc(), 0), first);
    EXPECT_EQ(pixels(s->doc(), 1), second);

    // Saved again, the file is sound for an independent checker and reads the same.
    const QByteArray saved = s->doc().write({.garbage = 3, .compress = true});
    test::write_file(dir_, "saved.pdf", saved);
    if (test::tool_available("qpdf")) {
        QByteArray out;
        EXPECT_EQ(test::run_tool("qpdf", {"--check", dir_.filePath("saved.pdf")}, &out), 0) << out.constData();
    }
    if (test::tool_available("pdftotext")) {
        QByteArray text;
        ASSERT_EQ(test::run_tool("pdftotext", {dir_.filePath("saved.pdf"), "-"}, &text), 0);
        EXPECT_EQ(text.simplified(), "First Second");
    }
    const mupdf::Document again = mupdf::Document::open_bytes(saved);
    EXPECT_EQ(pixels(again, 0), first);
    EXPECT_EQ(pixels(again, 1), second);
    EXPECT_EQ(again.page_count(), 2);
}

TEST_F(PageContents, DirectResourcesAndPagesWithoutContent)
{
    auto s = open(test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources << /Font << /F1 5 0 R >> >> "
        "/Contents [6 0 R 7 0 R] >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        stream("BT /F1 24 Tf 72 700 Td"),
        stream("(Two) Tj ET"),
    }));
    const QByteArray second = pixels(s->doc(), 1);
    const QList<PageSnapshot> snaps = take(*s, {0, 1});
    ASSERT_EQ(snaps.size(), 2);
    EXPECT_TRUE(snaps[0].contents.isEmpty());
    EXPECT_EQ(snaps[0].resources.first, ResourcesKind::Absent);
    EXPECT_EQ(snaps[1].contents, (QList<int>{6, 7}));
    EXPECT_EQ(snaps[1].resources.first, ResourcesKind::Direct);

    replace_contents(s->doc(), 0, "0 0 m 100 100 l S");
    change_page(*s, 1);
    restore(*s, snaps);
    const Obj contents = s->doc().page_object(0).get("Contents");
    ASSERT_TRUE(contents.is_array());
    EXPECT_EQ(contents.len(), 0);
    EXPECT_FALSE(s->doc().page_object(0).get("Resources"));
    EXPECT_EQ(page_data(s->doc(), 1), "BT /F1 24 Tf 72 700 Td(Two) Tj ET");
    EXPECT_EQ(pixels(s->doc(), 1), second);

    // The same after a rewrite in between.
    const QList<PageSnapshot> again = take(*s, {0, 1});
    change_page(*s, 1);
    rewrite_and_reopen(*s);
    restore(*s, again);
    EXPECT_EQ(s->doc().page_object(0).get("Contents").len(), 0);
    EXPECT_EQ(pixels(s->doc(), 1), second);
}

TEST_F(PageContents, DamagedContentIsTakenAndPutBack)
{
    // Content entries that are no streams or missing, a stream whose compressed data is
    // cut short, and one with an unterminated string.
    auto s = open(test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents [4 0 R 5 0 R 99 0 R 6 0 R] >>",
        "<< /Not /AStream >>",
        "<< /Length 12 /Filter /FlateDecode >>\nstream\nx\x9c\x33\x50\x30\x00\x01\x05\x20\x00\x01\x0b\nendstream",
        stream("0 0 1 rg 10 10 50 50 re f (never closed Tj"),
    }));
    const QByteArray before = pixels(s->doc(), 0);
    const QList<PageSnapshot> snaps = take(*s, {0});
    ASSERT_EQ(snaps.size(), 1);
    EXPECT_EQ(snaps[0].contents, (QList<int>{5, 6}));
    replace_contents(s->doc(), 0, "1 0 0 rg 0 0 300 300 re f");
    restore(*s, snaps);
    EXPECT_EQ(pixels(s->doc(), 0), before);
    rewrite_and_reopen(*s);
    EXPECT_EQ(pixels(s->doc(), 0), before);
}

TEST_F(PageContents, BadPageIndexRaises)
{
    auto s = open(two_page_pdf(false));
    EXPECT_THROW(take(*s, {5}), PdfError);
    EXPECT_THROW(replace_contents(s->doc(), -1, "q Q"), PdfError);
}

TEST_F(PageContents, UndoAndRedoAcrossSavesStoreASharedPictureOnce)
{
    if (!test::tool_available("qpdf"))
        GTEST_SKIP() << "qpdf is not installed";
    // A 64 x 64 picture that both pages draw, named in each page's own resources.
    const QByteArray picture(64 * 64 * 3, '\x80');
    const QByteArray draw = "q 100 0 0 100 50 50 cm /Im1 Do Q";
    auto s = open(test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources << /XObject << /Im1 5 0 R >> >> "
        "/Contents 6 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources << /XObject << /Im1 5 0 R >> >> "
        "/Contents 7 0 R >>",
        "<< /Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
        "/Length " + QByteArray::number(picture.size()) + " >>\nstream\n" + picture + "\nendstream",
        stream(draw),
        stream(draw),
    }));
    const auto pictures = [&](const QString& path) {
        QByteArray plain;
        EXPECT_EQ(test::run_tool("qpdf", {"--qdf", "--object-streams=disable", path, "-"}, &plain), 0);
        return QString::fromLatin1(plain).count(QStringLiteral("/Subtype /Image"));
    };
    const QList<PageSnapshot> before = take(*s, {0});
    change_page_direct(*s, draw);
    const QList<PageSnapshot> after = take(*s, {0});
    struct Step {
        const char* name;
        const QList<PageSnapshot>* restore;
    };
    // Saved after the change, after its undo (which drops what only the change used) and after
    // its redo: the picture stays one object drawn by both pages.
    for (const Step& step : {Step{"changed", nullptr}, Step{"undone", &before}, Step{"redone", &after}}) {
        SCOPED_TRACE(step.name);
        if (step.restore)
            restore(*s, *step.restore);
        const QString path = dir_.filePath(QStringLiteral("%1.pdf").arg(step.name));
        s->save_as(path);
        EXPECT_EQ(test::run_tool("qpdf", {"--check", path}), 0);
        EXPECT_EQ(pictures(path), 1);
    }
    EXPECT_EQ(s->doc().page_object(0).get("Resources").resolve().get("XObject").get("Im1").num(),
              s->doc().page_object(1).get("Resources").resolve().get("XObject").get("Im1").num());
}
