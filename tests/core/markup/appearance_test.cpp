/*
 * Two-coloured PDFs are turned, placed on pages as stamp annotations or as flat content, and then
 * rendered, so that single pixels show where the item lies and which way up it is. The bytes from
 * finish_pdf are the source that rotate_pdf, add_appearance_annot, flatten_source and embed_form
 * take, and read_source gets them back from an annotation. Rectangles passed in are in unrotated
 * page space, while pixels are read in displayed space, after /Rotate. At scale 1.0 one pixel is
 * one point, so page measures serve directly as sample positions.
 */
#include "core/markup/appearance.h"
#include "core/mupdf/content_objects.h"
#include "core/mupdf/render.h"
#include "pdf_builder.h"
#include "ppm.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using mupdf::Document;
using mupdf::Obj;

namespace {

// An upright 200 x 100 item: red left half, blue right half.
QByteArray red_blue_source()
{
    Document doc = Document::create();
    // Page index -1 appends. The halves differ along the width only, so a half turn swaps the
    // colours and a quarter turn puts them one above the other.
    doc.insert_page(-1, QRectF(0, 0, 200, 100), 0, doc.new_dict(),
                    "1 0 0 rg 0 0 100 100 re f 0 0 1 rg 100 0 100 100 re f");
    return finish_pdf(doc);
}

// A 300 x 400 page shown turned by 90 degrees, with a black square in its content.
QByteArray rotated_page()
{
    // Objects are numbered by their place in this list, starting at 1, so the order must fit the
    // references. /Length 22 is the 21 characters of the content and its line break. The square's
    // bottom edge is at 180, so on a page 400 high it lies 200 to 220 from the top.
    return test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Rotate 90 /Contents 4 0 R >>",
        "<< /Length 22 >>\nstream\n0 g 90 180 20 20 re f\nendstream",
    });
}

// OTHER takes blended edge pixels and unexpected colours, so they fail a comparison instead of
// passing as the nearest colour.
enum class Colour { WHITE, RED, BLUE, BLACK, OTHER };

Colour colour_at(const mupdf::RgbPixels& px, int x, int y)
{
    // Rows are stride bytes apart, which may be more than three times the width. Nothing checks
    // the position, so x and y must lie inside the image; tests with fixed positions assert the
    // size first where it could differ.
    const auto* p = reinterpret_cast<const unsigned char*>(px.samples.constData()) + y * px.stride + x * 3;
    // Each channel may be off by up to 39, so (220, 30, 30) still counts as red. The four colours
    // differ by 255 in at least one channel, so their ranges cannot overlap and the order of the
    // checks does not matter.
    auto is = [&](int r, int g, int b) { return std::abs(p[0] - r) < 40 && std::abs(p[1] - g) < 40 && std::abs(p[2] - b) < 40; };
    if (is(255, 255, 255))
        return Colour::WHITE;
    if (is(255, 0, 0))
        return Colour::RED;
    if (is(0, 0, 255))
        return Colour::BLUE;
    if (is(0, 0, 0))
        return Colour::BLACK;
    return Colour::OTHER;
}

}  // namespace

TEST(Appearance, RotatingSources)
{
    const QByteArray source = red_blue_source();
    EXPECT_EQ(source_size(source), QSizeF(200, 100));
    // Whole turns give back the very same bytes instead of a rewritten document.
    for (double angle : {0.0, 360.0, -720.0})
        EXPECT_EQ(rotate_pdf(source, angle), source);

    Document square = Document::create();
    square.insert_page(-1, QRectF(0, 0, 100, 100), 0, square.new_dict(), "0 0 1 rg 0 0 100 100 re f");
    // The page grows to the box around the turned square: 100 * (cos 45 + sin 45) = 141.42.
    const QSizeF turned45 = source_size(rotate_pdf(finish_pdf(square), 45));
    EXPECT_NEAR(turned45.width(), 141.42, 0.01);
    EXPECT_NEAR(turned45.height(), 141.42, 0.01);

    // Turned counter-clockwise by 90: the red half goes to the bottom.
    const QByteArray turned = rotate_pdf(source, 90);
    // A quarter turn swaps width and height, so the sample points below are the middles of the
    // lower and upper halves of a page 100 wide and 200 high.
    EXPECT_EQ(source_size(turned), QSizeF(100, 200));
    const mupdf::RgbPixels px = mupdf::render_page(Document::open_bytes(turned), 0, 1.0);
    EXPECT_EQ(colour_at(px, 50, 150), Colour::RED);
    EXPECT_EQ(colour_at(px, 50, 50), Colour::BLUE);
    // Turned by 180: red on the right.
    const mupdf::RgbPixels half = mupdf::render_page(Document::open_bytes(rotate_pdf(source, 180)), 0, 1.0);
    // A half turn keeps the size of 200 x 100, so both points lie at half height, one in each
    // half.
    EXPECT_EQ(colour_at(half, 150, 50), Colour::RED);
    EXPECT_EQ(colour_at(half, 50, 50), Colour::BLUE);

    EXPECT_THROW(rotate_pdf("not a pdf", 90), PdfError);
}

TEST(Appearance, ItemOnARotatedPageShowsUprightAndKeepsItsSource)
{
    const QByteArray source = red_blue_source();
    Document doc = Document::open_bytes(rotated_page());
    // 100 wide and 200 high in unrotated space: 200 x 100 as displayed.
    const int num = add_appearance_annot(doc, 0, QRectF(50, 100, 100, 200), source, "vavi-mk-7", "Ann", "A stamp");
    // The source's page has become a form for the annotation to draw, not a further page.
    EXPECT_EQ(doc.page_count(), 1);

    // Writing with garbage 3 renumbers objects, so num holds only for doc. In the reopened
    // document the annotation has to be found again through the page's /Annots.
    const QByteArray saved = doc.write({.garbage = 3, .compress = true});
    const Document again = Document::open_bytes(saved);
    const Obj annot = again.page_object(0).get("Annots").resolve().at(0);
    const Obj dict = annot.resolve();
    EXPECT_TRUE(dict.get("Subtype").is_name("Stamp"));
    EXPECT_TRUE(dict.get("Name").is_name("VivuruzoRIZ"));
    EXPECT_EQ(dict.get("NM").text(), "vavi-mk-7");
    EXPECT_EQ(dict.get("T").text(), "Ann");
    EXPECT_EQ(dict.get("Contents").text(), "A stamp");
    // The vertical edges are measured from the bottom of the page here: 400 - 300 = 100 and 400 -
    // 100 = 300.
    EXPECT_EQ(mupdf::object_text(dict.get("Rect")), "[50 100 150 300]");
    const Obj form = dict.get("AP").resolve().get("N").resolve();
    // The upright source, turned by the appearance's matrix.
    EXPECT_EQ(mupdf::object_text(form.get("BBox")), "[0 0 200 100]");
    // This matrix sends (x, y) to (-y, x), a quarter turn counter-clockwise. The 200 x 100 box
    // becomes 100 x 200 and fits /Rect, and the page's own clockwise /Rotate 90 brings it upright
    // again.
    EXPECT_EQ(mupdf::object_text(form.get("Matrix")), "[0 1 -1 0 0 0]");
    EXPECT_TRUE(dict.get(SOURCE_KEY).resolve().get("Type").is_name(SOURCE_KEY));
    EXPECT_EQ(read_source(doc, num), source);
    EXPECT_EQ(read_source(again, annot.num()), source);  // the upright one, after a reopen

    // Displayed, the page is 400 x 300; the item covers x 100..300, y 50..150, red on the left.
    const mupdf::RgbPixels px = mupdf::render_page(again, 0, 1.0);
    // The fixed sample positions below mean nothing on a page of another width, so a mismatch ends
    // the test here.
    ASSERT_EQ(px.width, 400);
    EXPECT_EQ(colour_at(px, 150, 100), Colour::RED);
    EXPECT_EQ(colour_at(px, 250, 100), Colour::BLUE);
    // Row 40 is just above the item's top edge at 50, and column 310 just beyond its right edge at
    // 300.
    EXPECT_EQ(colour_at(px, 150, 40), Colour::WHITE);
    EXPECT_EQ(colour_at(px, 310, 100), Colour::WHITE);
    QTemporaryDir dir;
    const QString file = test::write_file(dir, "stamp.pdf", saved);
    // Without qpdf only this check is left out, and the test goes on.
    if (test::tool_available("qpdf")) {
        QByteArray out;
        EXPECT_EQ(test::run_tool("qpdf", {"--check", file}, &out), 0) << out.constData();
    }
    // An independent renderer draws the item in the same place, the same way up.
    if (!test::tool_available("pdftoppm"))
        GTEST_SKIP() << "pdftoppm is not installed";
    // GTEST_SKIP returns at once, so checks that do not need pdftoppm must stand above it. At 72
    // dpi the image again has one pixel for each point, and -singlefile keeps a page number out of
    // the name shot.ppm.
    ASSERT_EQ(test::run_tool("pdftoppm", {"-r", "72", "-singlefile", file, dir.filePath("shot")}), 0);
    const mupdf::RgbPixels shot = test::read_ppm(test::read_file(dir.filePath("shot.ppm")));
    ASSERT_EQ(shot.width, 400);
    ASSERT_EQ(shot.height, 300);
    EXPECT_EQ(colour_at(shot, 150, 100), Colour::RED);
    EXPECT_EQ(colour_at(shot, 250, 100), Colour::BLUE);
    EXPECT_EQ(colour_at(shot, 150, 40), Colour::WHITE);
    EXPECT_EQ(colour_at(shot, 310, 100), Colour::WHITE);
}

TEST(Appearance, FlatteningLooksLikeTheItemOverOrUnderTheText)
{
    const QByteArray source = red_blue_source();
    const QRectF rect(50, 100, 100, 200);
    Document annotated = Document::open_bytes(rotated_page());
    add_appearance_annot(annotated, 0, rect, source, "a");
    Document flat = Document::open_bytes(rotated_page());
    flatten_source(flat, 0, rect, source);
    EXPECT_EQ(flat.page_count(), 1);
    const mupdf::RgbPixels a = mupdf::render_page(annotated, 0, 1.0);
    // The flattened page is written with garbage collection and reopened before rendering, so a
    // resource that the page does not properly refer to would be missing from the picture.
    const mupdf::RgbPixels f = mupdf::render_page(Document::open_bytes(flat.write({.garbage = 3})), 0, 1.0);
    // The loop below indexes both buffers with one counter, so their sizes must agree.
    ASSERT_EQ(a.samples.size(), f.samples.size());
    int differing = 0;
    // The count is of colour samples, not pixels. Without the cast to uchar, a signed char would
    // make the neighbours 127 and 128 look 255 apart.
    for (qsizetype i = 0; i < a.samples.size(); ++i)
        differing += std::abs(int(uchar(a.samples[i])) - int(uchar(f.samples[i]))) > 8;
    // For 400 x 300 pixels of three bytes without row padding, fewer than 360 of 360000 samples
    // may differ, which leaves room for edge smoothing but not for a shifted item.
    EXPECT_LT(differing, a.samples.size() / 1000);

    // The black square (unrotated 90..110, 200..220; displayed x 180..200, y 90..110) is under the
    // item when it is flattened over the content, and on top when flattened under it.
    EXPECT_EQ(colour_at(f, 190, 100), Colour::RED);
    Document under = Document::open_bytes(rotated_page());
    // The last argument, false, puts the source beneath the existing content.
    flatten_source(under, 0, rect, source, false);
    const mupdf::RgbPixels u = mupdf::render_page(under, 0, 1.0);
    EXPECT_EQ(colour_at(u, 190, 100), Colour::BLACK);
    // Row 70 lies above the black square, which begins at 90, so the item is seen there even when
    // it is underneath.
    EXPECT_EQ(colour_at(u, 150, 70), Colour::RED);
    EXPECT_EQ(colour_at(u, 250, 70), Colour::BLUE);
}

TEST(Appearance, SourcesAndFormsOfOtherOrigins)
{
    Document doc = Document::open_bytes(test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Annots [4 0 R 5 0 R] >>",
        "<< /Type /Annot /Subtype /Stamp /Rect [0 0 10 10] /Name /Approved >>",
        "<< /Type /Annot /Subtype /Stamp /Rect [0 0 10 10] /VAVISource << /Type /VAVISource >> >>",
    }));
    // The four cases are a stamp without a source entry, a source entry that is a dictionary
    // without a stream, a page, and a number with no object. Each gives nullopt, not an exception.
    EXPECT_EQ(read_source(doc, 4), std::nullopt);
    EXPECT_EQ(read_source(doc, 5), std::nullopt);
    EXPECT_EQ(read_source(doc, 3), std::nullopt);
    EXPECT_EQ(read_source(doc, 999), std::nullopt);

    // A source page with its own rotation and an offset box is embedded as displayed.
    Document odd = Document::create();
    // The box is 100 wide and 50 high and starts at (10, 20). With /Rotate 90 it is displayed 50
    // wide and 100 high, and the red square fills its unrotated left half.
    odd.insert_page(-1, QRectF(QPointF(10, 20), QPointF(110, 70)), 90, odd.new_dict(), "1 0 0 rg 10 20 50 50 re f");
    const QByteArray odd_source = finish_pdf(odd);
    const EmbeddedForm form = embed_form(doc, odd_source);
    EXPECT_EQ(doc.page_count(), 1);
    EXPECT_DOUBLE_EQ(form.width, 50);
    EXPECT_DOUBLE_EQ(form.height, 100);
    // The box starts at the origin: the offset (10, 20) and the rotation are already worked into
    // the form.
    EXPECT_EQ(mupdf::object_text(doc.object(form.num).resolve().get("BBox")), "[0 0 50 100]");
    // Its left half, turned clockwise with the page, shows at the top.
    Document blank = Document::create();
    // This page has the displayed size of the source, so the form is drawn unscaled and the two
    // points below sit in its upper and lower halves.
    blank.insert_page(-1, QRectF(0, 0, 50, 100), 0, blank.new_dict(), "");
    flatten_source(blank, 0, QRectF(0, 0, 50, 100), odd_source);
    const mupdf::RgbPixels px = mupdf::render_page(blank, 0, 1.0);
    EXPECT_EQ(colour_at(px, 25, 25), Colour::RED);
    EXPECT_EQ(colour_at(px, 25, 75), Colour::WHITE);
}

TEST(Appearance, FinishingDropsUnusedObjectsAndMergesDuplicates)
{
    Document doc = Document::create();
    doc.insert_page(-1, QRectF(0, 0, 50, 50), 0, doc.new_dict(), "0 0 10 10 re f");
    doc.add_object(mupdf::parse_object(doc, "<< /VAVIMarker 1 >>"));  // nothing refers to it
    // The streams are equal but are separate objects. Both are put in the catalog below, so
    // neither can vanish as unused, and one number for both afterwards proves a merge.
    Obj first = doc.add_stream(QByteArray(500, 'x'), doc.new_dict());
    Obj second = doc.add_stream(QByteArray(500, 'x'), doc.new_dict());
    doc.catalog().put("VAVIA", first);
    doc.catalog().put("VAVIB", second);
    const QByteArray bytes = finish_pdf(doc);
    EXPECT_FALSE(bytes.contains("VAVIMarker"));
    const Document again = Document::open_bytes(bytes);
    EXPECT_EQ(again.page_count(), 1);
    EXPECT_EQ(again.catalog().get("VAVIA").num(), again.catalog().get("VAVIB").num());
    // read_stream gives the decoded bytes, while the dictionary still names the filter they are
    // stored with.
    EXPECT_EQ(again.catalog().get("VAVIA").read_stream(), QByteArray(500, 'x'));
    EXPECT_TRUE(again.catalog().get("VAVIA").resolve().get("Filter").is_name("FlateDecode"));
}
