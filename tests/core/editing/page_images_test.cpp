// Page images as placements: listing (forms included, inline pictures not), cutting one
// placement without losing the others, moving, replacing, turning and mirroring, and a
// placement picked before the page changed.
#include "core/editing/drawings.h"
#include "core/editing/page_images.h"
#include "core/mupdf/pages_draw.h"
#include "core/mupdf/rgba_pictures.h"
#include "core/redaction/ocg.h"
#include "pdf_builder.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::editing;

namespace {

// Three pages share one content stream (object 7); the third is shown turned by 90 degrees.
// Im1 is a 2 x 1 picture, red then blue, drawn twice (boxes 80..120 and 200..240 across,
// 90..110 down); a form draws Im2; an inline picture follows; Im3 is a CMYK pixel with a
// half-transparent soft mask.
QByteArray images_pdf()
{
    // The three page dictionaries share this text. They point at the same Im1, Fm and Im3 objects,
    // yet each page has a resource dictionary of its own, so a name can be dropped from one page
    // without touching the others.
    const QByteArray resources = "/Resources << /XObject << /Im1 5 0 R /Fm 6 0 R /Im3 9 0 R >> >>";
    // The drawing order here is the order the tests index by: Im1 at 80, Im1 at 200, the form, the
    // inline picture, then Im3.
    const QByteArray content = "q 40 0 0 20 80 682 cm /Im1 Do Q q 40 0 0 20 200 682 cm /Im1 Do Q /Fm Do "
                               "q 5 0 0 5 500 500 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q "
                               "q 10 0 0 10 300 300 cm /Im3 Do Q";
    // The page draws the form with no matrix in front, so these numbers are page coordinates too.
    const QByteArray form = "q 30 0 0 30 400 400 cm /Im2 Do Q";
    // An object's number is its place in this list, starting at 1, and the references inside the
    // strings rely on it. The third page therefore stands last, as object 11, and a new object
    // belongs at the end. Binary samples holding zero bytes are given with an explicit length,
    // since a plain C string would end at the first zero.
    return test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 11 0 R] /Count 3 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 7 0 R " + resources + " >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 7 0 R " + resources + " >>",
        "<< /Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
        "/Length 6 >>\nstream\n" + QByteArray("\xff\x00\x00\x00\x00\xff", 6) + "\nendstream",
        "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /XObject << /Im2 8 0 R >> >> "
        "/Length " + QByteArray::number(form.size()) + " >>\nstream\n" + form + "\nendstream",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 "
        "/Length 1 >>\nstream\n\x40\nendstream",
        "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceCMYK /BitsPerComponent 8 "
        "/SMask 10 0 R /Length 4 >>\nstream\n" + QByteArray("\x00\xff\xff\x00", 4) + "\nendstream",
        "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 "
        "/Length 1 >>\nstream\n\x80\nendstream",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90 /Contents 7 0 R " + resources + " >>",
    });
}

// RGBA of every pixel, row by row.
QList<quint32> pixels(const QByteArray& png, int* width = nullptr)
{
    const mupdf::RgbaPicture p = mupdf::decode_picture(png);
    if (width)
        *width = p.width;
    QList<quint32> out;
    // Each pixel is packed with red in the top byte and alpha in the lowest. The quint8 casts
    // matter where char is signed: a sample of 0xff would otherwise widen to 0xffffffff and
    // overwrite the other channels.
    for (int i = 0; i + 3 < p.samples.size(); i += 4)
        out.append(quint32(quint8(p.samples[i])) << 24 | quint32(quint8(p.samples[i + 1])) << 16 |
                   quint32(quint8(p.samples[i + 2])) << 8 | quint8(p.samples[i + 3]));
    return out;
}

// Opaque red and opaque blue in the packing of pixels(): the final ff is alpha.
constexpr quint32 RED = 0xff0000ff;
constexpr quint32 BLUE = 0x0000ffff;

// Each test gets its own file and session, so one test's edits never reach another.
class PageImages : public ::testing::Test {
protected:
    // Four placements are expected: Im1 twice, Im2 through the form, and Im3. A fatal failure here
    // keeps gtest from running the test body, so tests may index listed[0] to listed[3] without
    // checking.
    void SetUp() override
    {
        session = PdfSession::open(test::write_file(dir, "images.pdf", images_pdf()));
        listed = page_images(*session, 0);
        ASSERT_EQ(listed.size(), 4);
    }
    // The placements of Im1-like pictures: everything but the form's and the CMYK pixel.
    QList<QRectF> boxes(int page = 0)
    {
        QList<QRectF> out;
        // The page is listed afresh on each call, so the boxes show edits made since SetUp. No
        // placement is filtered out: the form's picture and the CMYK pixel are among them.
        for (const PageImage& p : page_images(*session, page))
            out.append(p.rect);
        return out;
    }
    // Declared before the session, so it is destroyed after it: the session lets go of its file
    // before the directory is removed.
    QTemporaryDir dir;
    std::unique_ptr<PdfSession> session;
    // Page 0 as it was before any edit. Tests pass these entries as picks and compare later
    // listings with them; they are not updated when the page changes.
    QList<PageImage> listed;
};

TEST_F(PageImages, PlacementsInDrawingOrderWithFormsAndWithoutInlinePictures)
{
    // Boxes are measured from the top of the page, while the content stream measures from the
    // bottom: the picture spans 682 to 702 there, so its box runs from 792 - 702 = 90 to 792 - 682
    // = 110.
    EXPECT_EQ(listed[0], (PageImage{0, 5, "Im1", QRectF(QPointF(80, 90), QPointF(120, 110))}));
    EXPECT_EQ(listed[1], (PageImage{0, 5, "Im1", QRectF(QPointF(200, 90), QPointF(240, 110))}));
    // A picture in a form is listed under the form's own name for it and its own object number, 8,
    // not the form's 6. Its box is 792 - 430 = 362 to 392 down.
    EXPECT_EQ(listed[2], (PageImage{0, 8, "Im2", QRectF(QPointF(400, 362), QPointF(430, 392))}));
    EXPECT_EQ(listed[3], (PageImage{0, 9, "Im3", QRectF(QPointF(300, 482), QPointF(310, 492))}));
    // The PNG has the picture's stored 2 x 1 pixels, not the 40 x 20 size it is drawn at.
    EXPECT_EQ(pixels(image_png(*session, listed[0])), (QList<quint32>{RED, BLUE}));
}

TEST_F(PageImages, CuttingOnePlacementKeepsTheOthersAndPagesSharingTheStream)
{
    // Read before the edit: all three pages draw from object 7, so a cut on page 0 must leave its
    // bytes as they are and give that page other content.
    const QByteArray shared = session->doc().object(7).read_stream();
    delete_image(*session, listed[0]);
    EXPECT_TRUE(session->is_modified());
    // The other drawing of the same picture comes back, in front of the rest.
    EXPECT_EQ(boxes(), (QList<QRectF>{listed[2].rect, listed[3].rect, listed[1].rect}));
    EXPECT_EQ(page_images(*session, 0).at(2).xref, 5) << "the other placement is still the same object";
    EXPECT_EQ(session->doc().object(7).read_stream(), shared);
    EXPECT_EQ(boxes(1).size(), 4);

    const QString path = dir.filePath("saved.pdf");
    session->doc().save(path, {.garbage = 1});
    if (test::tool_available("qpdf")) {
        // qpdf exits with 0 only when it has neither errors nor warnings, so a warning fails the
        // test too.
        EXPECT_EQ(test::run_tool("qpdf", {"--check", path}), 0);
    }
}

TEST_F(PageImages, ErasingAPictureSharedWithAnotherPageLeavesThatPageAlone)
{
    // Over the red (left) pixel of the first drawing only.
    erase(*session, 0, {{90, 100}}, 10);
    const QList<PageImage> here = page_images(*session, 0);
    // Erasing changes the picture but cuts no placement, so the count and the order stay and the
    // old indexes still hold.
    ASSERT_EQ(here.size(), 4);
    // The erased pixel turns opaque white rather than transparent, and its blue neighbour is
    // untouched.
    EXPECT_EQ(pixels(image_png(*session, here[0])), (QList<quint32>{0xffffffff, BLUE}));
    EXPECT_EQ(pixels(image_png(*session, here[1])), (QList<quint32>{RED, BLUE})) << "the other drawing";
    const QList<PageImage> there = page_images(*session, 1);
    ASSERT_EQ(there.size(), 4);
    EXPECT_EQ(pixels(image_png(*session, there[0])), (QList<quint32>{RED, BLUE}));
    // Page 1 still draws object 5 with both its pixels, so the erased picture on page 0 has to be
    // a different object.
    EXPECT_EQ(there[0].xref, 5);
}

TEST_F(PageImages, MovedAndReplacedPicturesLandInTheirNewBoxes)
{
    move_image(*session, listed[0], listed[0].rect.translated(10, 5));
    // The moved picture is drawn last, so the order becomes Im2, Im3, the other Im1, the moved
    // one. That is why the untouched drawing, once listed[1], is now at index 2.
    QList<PageImage> now = page_images(*session, 0);
    ASSERT_EQ(now.size(), 4);
    EXPECT_EQ(now[3].rect, QRectF(QPointF(90, 95), QPointF(130, 115)));
    EXPECT_EQ(pixels(image_png(*session, now[3])), (QList<quint32>{RED, BLUE}));
    ASSERT_EQ(now[2].rect, listed[1].rect) << "the other drawing stays";

    // A 20 x 20 picture in the 40 x 20 box of the other placement: fitted and centred.
    const QByteArray square = mupdf::encode_png({20, 20, QByteArray(20 * 20 * 4, char(0x7f))});
    replace_image(*session, now[2], square);
    now = page_images(*session, 0);
    ASSERT_EQ(now.size(), 4);
    // The square already fits the box height of 20 at scale 1, which leaves 40 - 20 = 20 across,
    // 10 on each side: 200 + 10 = 210 to 230.
    EXPECT_EQ(now[3].rect, QRectF(QPointF(210, 90), QPointF(230, 110)));
}

TEST_F(PageImages, TurnsAndMirrorsAsTheReaderSeesThePage)
{
    struct Case {
        const char* op;
        int page;
        QRectF box;
        QList<quint32> picture;
        int width;
    };
    // Boxes are in the coordinates of the unturned page, so the first drawing has the same box on
    // page 2 as on page 0.
    const QRectF flat(QPointF(80, 90), QPointF(120, 110));
    // A quarter turn keeps the centre (100, 100) and swaps the sides: 40 x 20 becomes 20 x 40,
    // hence 90 to 110 across and 80 to 120 down.
    const QRectF turned(QPointF(90, 80), QPointF(110, 120));
    // Turned clockwise, the left pixel goes to the top, so red is read first; counter-clockwise it
    // goes to the bottom. The picture has a single row, so a top-to-bottom mirror leaves its
    // pixels as they were.
    for (const Case& c : {Case{"rotate_cw", 0, turned, {RED, BLUE}, 1}, Case{"rotate_ccw", 0, turned, {BLUE, RED}, 1},
                          Case{"flip_h", 0, flat, {BLUE, RED}, 2}, Case{"flip_v", 0, flat, {RED, BLUE}, 2},
                          // On the sideways page the mirrors trade places.
                          Case{"flip_h", 2, flat, {RED, BLUE}, 2}, Case{"flip_v", 2, flat, {BLUE, RED}, 2}}) {
        SCOPED_TRACE(std::string(c.op) + " on page " + std::to_string(c.page));
        // Called by hand to start each case from an unedited document. Without it the second case
        // would find the first one's result on the page, and at(0) would be another drawing.
        SetUp();
        const PageImage first = page_images(*session, c.page).at(0);
        ASSERT_EQ(first.rect, flat);
        transform_image(*session, first, c.op);
        // The transformed picture is drawn last, whatever place it had before.
        const PageImage placed = page_images(*session, c.page).last();
        EXPECT_EQ(placed.rect, c.box);
        // The width is checked as well because a 2 x 1 and a 1 x 2 picture give the same list of
        // pixels.
        int width = 0;
        EXPECT_EQ(pixels(image_png(*session, placed), &width), c.picture);
        EXPECT_EQ(width, c.width);
    }
    EXPECT_THROW(transform_image(*session, listed[0], "spin"), std::invalid_argument);
}

TEST_F(PageImages, CmykWithSoftMaskComesBackAsTransparentRgb)
{
    // Cyan-free magenta and yellow: a strong red, half transparent.
    auto check = [](const QByteArray& png) {
        int width = 0;
        const QList<quint32> p = pixels(png, &width);
        ASSERT_EQ(p.size(), 1);
        EXPECT_EQ(width, 1);
        // The colour is compared by thresholds, as the result of turning CMYK into RGB depends on
        // the conversion. Alpha comes straight from the mask's sample and must be exact.
        EXPECT_GT(p[0] >> 24, 200u);
        EXPECT_LT((p[0] >> 16) & 0xff, 60u);
        EXPECT_LT((p[0] >> 8) & 0xff, 60u);
        EXPECT_EQ(p[0] & 0xff, 0x80u);
    };
    check(image_png(*session, listed[3]));
    move_image(*session, listed[3], listed[3].rect.translated(10, 0));
    const PageImage moved = page_images(*session, 0).last();
    EXPECT_EQ(moved.rect, listed[3].rect.translated(10, 0));
    check(image_png(*session, moved));
}

// A placement moved onto another page draws the same object there (its CMYK colours and soft
// mask as they are); its old page no longer names it, the pages sharing its content keep it.
TEST_F(PageImages, APictureMovedToAnotherPageIsTheSameObject)
{
    move_image_to(*session, listed[3], 1, QRectF(20, 30, 40, 40));
    QList<PageImage> here = page_images(*session, 0);
    EXPECT_TRUE(std::none_of(here.cbegin(), here.cend(), [](const PageImage& p) { return p.xref == 9; }));
    // The resources are checked apart from the listing: Im3 must leave page 0's names once nothing
    // there draws it, while Im1 is still drawn and has to stay.
    const mupdf::Obj names = session->doc().page_object(0).get_inheritable("Resources").resolve().get("XObject").resolve();
    EXPECT_TRUE(names.get("Im3").is_null());
    EXPECT_FALSE(names.get("Im1").is_null());
    const QList<PageImage> there = page_images(*session, 1);
    // Page 1 keeps the Im3 its shared content already drew and gains the moved one: 4 + 1 = 5.
    ASSERT_EQ(there.size(), 5);
    EXPECT_EQ(there.last().xref, 9);
    EXPECT_EQ(there.last().rect, QRectF(20, 30, 40, 40));
    EXPECT_EQ(page_images(*session, 2).size(), 4);
    const QString path = dir.filePath("moved.pdf");
    session->doc().save(path, {.garbage = 1});
    if (test::tool_available("qpdf")) {
        EXPECT_EQ(test::run_tool("qpdf", {"--check", path}), 0);
    }
    if (test::tool_available("pdfimages")) {
        QByteArray list;
        // pdfimages counts pages from 1, so page 2 is index 1 here. The pattern reads the type,
        // width, height and colour columns of its table.
        test::run_tool("pdfimages", {"-list", "-f", "2", "-l", "2", path}, &list);
        EXPECT_TRUE(QString::fromLatin1(list).contains(QRegularExpression("image +1 +1 +cmyk"))) << list.toStdString();
    }
}

TEST_F(PageImages, RefusesFormPicturesAndPlacementsThatAreGone)
{
    const QByteArray content = page_content(session->doc(), 0);
    // A try block instead of EXPECT_THROW, because the message shown to the user is checked too.
    try {
        move_image(*session, listed[2], listed[2].rect.translated(5, 5));
        ADD_FAILURE() << "a picture drawn by a form was moved";
    } catch (const PdfError& e) {
        EXPECT_EQ(e.message(), "That image is drawn in a way that can't be edited here.");
    }
    // The refusal has to come before anything is written: the content is the same to the byte and
    // the session doesn't count as modified.
    EXPECT_EQ(page_content(session->doc(), 0), content);
    EXPECT_FALSE(session->is_modified());

    // listed[1] has the same object number and name as listed[0] and differs only in its box, so
    // the second delete tells whether a stale pick is matched by its box as well.
    delete_image(*session, listed[0]);
    const QByteArray after = page_content(session->doc(), 0);
    // The placement picked before the delete is gone; nothing else at that spot is taken.
    EXPECT_THROW(delete_image(*session, listed[0]), PdfError);
    EXPECT_EQ(page_content(session->doc(), 0), after);
}

TEST_F(PageImages, NewPicturesStandUprightOnTurnedPages)
{
    const QByteArray png = mupdf::encode_png({2, 1, QByteArray("\xff\x00\x00\xff\x00\x00\xff\xff", 8)});
    // The box is given in unturned page coordinates. With the page turned 90 degrees, a point (x,
    // y) shows at (792 - y, x), so 60 to 80 down becomes 712 to 732 across, and 50 to 90 across
    // becomes 50 to 90 down.
    place_image(*session, 2, QRectF(50, 60, 40, 20), png);
    const PageImage placed = page_images(*session, 2).last();
    EXPECT_EQ(placed.rect, QRectF(50, 60, 40, 20));
    // Shown 20 wide and 40 high at (712, 50): red on the reader's left, blue on the right.
    const mupdf::Pixels shown = mupdf::draw_page(session->doc(), 2, 1.0, QRect(712, 50, 20, 40));
    // x and y count from the corner of the drawn cutout, not of the page. At 20 pixels wide, each
    // half of the picture takes 10, so x = 5 and x = 15 fall in the middle of the two colours.
    auto rgb = [&](int x, int y) {
        const char* p = shown.samples.constData() + y * shown.stride + x * 3;
        return quint32(quint8(p[0])) << 16 | quint32(quint8(p[1])) << 8 | quint8(p[2]);
    };
    EXPECT_EQ(rgb(5, 20), 0xff0000u);
    EXPECT_EQ(rgb(15, 20), 0x0000ffu);
    // The pages are 0 to 2, so index 3 is the first one past the end.
    EXPECT_THROW(place_image(*session, 3, QRectF(0, 0, 10, 10), png), PdfError);
}

}  // namespace

namespace {

// A stencil mask paints its shape in the fill colour: moved, it keeps both.
TEST(PageImageMasks, StencilMasksKeepTheirInkAndShape)
{
    QTemporaryDir dir;
    // The red is set in the page's graphics state, not in the mask object, so a move that carried
    // only the object over could lose it.
    const QByteArray content = "1 0 0 rg q 80 0 0 10 100 700 cm /M Do Q";
    auto session = PdfSession::open(test::write_file(
        dir, "mask.pdf",
        test::pdf_from_objects({
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
            "/Resources << /XObject << /M 5 0 R >> >> >>",
            "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
            "<< /Type /XObject /Subtype /Image /Width 8 /Height 1 /ImageMask true /BitsPerComponent 1 /Length 1 "
            ">>\nstream\n" + QByteArray("\x0f", 1) + "\nendstream",
        })));
    const QList<PageImage> images = page_images(*session, 0);
    ASSERT_EQ(images.size(), 1);
    // In a stencil mask a 0 bit paints and a 1 bit leaves the page as it is. The byte 0x0f is
    // 00001111, so the first four pixels are red and the last four fully transparent.
    const QList<quint32> expected{RED, RED, RED, RED, 0, 0, 0, 0};
    EXPECT_EQ(pixels(image_png(*session, images[0])), expected);
    move_image(*session, images[0], images[0].rect.translated(0, 50));
    const QList<PageImage> moved = page_images(*session, 0);
    ASSERT_EQ(moved.size(), 1);
    EXPECT_EQ(moved[0].rect, images[0].rect.translated(0, 50));
    EXPECT_EQ(pixels(image_png(*session, moved[0])), expected);
}

// A JPEG 2000 picture (16 x 8, red to blue, written by ImageMagick) moves like any other.
TEST(PageImageJpx, JpegTwoThousandPicturesMove)
{
    const QByteArray jp2 = QByteArray::fromHex(
    "0000000c6a5020200d0a870a00000014667479706a703220000000006a7032200000002d6a70326800000016696864720000"
    "00080000001000030f0700000000000f636f6c7201000000000010000001066a703263ff4fff51002f000000000010000000"
    "0800000000000000000000001000000008000000000000000000030f01010f01010f0101ff52000c00000001010304040001"
    "ff5c000d4080888890888890888890ff640025000143726561746564206279204f70656e4a5045472076657273696f6e2032"
    "2e352e30ff90000a0000000000850001ff93cffc300c093f4fcffc30140245409075dff890280245a1a22280a7fe240a0245"
    "40905ea7fe240a08fd54907580a3ff0605000b415ba792e55e3eb33fa3ff0605000c19b1d3c972af1f596280a1ff41840003"
    "84a8d6e2e2fdd82bb9e4432d422c7fa1ff41844000d4a0d6e2e2fdd82bb9e4432d422c178fffd9");
    QTemporaryDir dir;
    const QByteArray content = "q 64 0 0 32 100 600 cm /J Do Q";
    // The image dictionary names no colour space or bit depth: with JPXDecode these may be left to
    // the JPEG 2000 data itself.
    auto session = PdfSession::open(test::write_file(
        dir, "jpx.pdf",
        test::pdf_from_objects({
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
            "/Resources << /XObject << /J 5 0 R >> >> >>",
            "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
            "<< /Type /XObject /Subtype /Image /Width 16 /Height 8 /Filter /JPXDecode /Length " +
                QByteArray::number(jp2.size()) + " >>\nstream\n" + jp2 + "\nendstream",
        })));
    const QList<PageImage> images = page_images(*session, 0);
    ASSERT_EQ(images.size(), 1);
    move_image(*session, images[0], images[0].rect.translated(20, 0));
    const QList<PageImage> moved = page_images(*session, 0);
    ASSERT_EQ(moved.size(), 1);
    // The picture starts 792 - 632 = 160 from the top, and the move adds 20 to its left edge of
    // 100.
    EXPECT_EQ(moved[0].rect, QRectF(120, 160, 64, 32));
    int width = 0;
    const QList<quint32> p = pixels(image_png(*session, moved[0]), &width);
    ASSERT_EQ(p.size(), 16 * 8);
    EXPECT_EQ(width, 16);
    EXPECT_GT(p[0] >> 24, 200u) << "red at the top";
    EXPECT_GT((p.last() >> 8) & 0xff, 200u) << "blue at the bottom";
}

}  // namespace
