// Shapes, decorations, link areas and the eraser: listing without the page background,
// removing exactly the chosen shapes, turning and recolouring them, a line's decorations
// and links, and eraser strokes that leave links, comments and pending marks alone.
#include "core/editing/drawings.h"
#include "core/editing/page_images.h"
#include "core/editing/text_lines.h"
#include "core/mupdf/content_objects.h"
#include "core/mupdf/pages_draw.h"
#include "core/mupdf/rgba_pictures.h"
#include "core/redaction/marks.h"
#include "pdf_builder.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::editing;

namespace {

// Unrotated y is 792 minus the PDF y.
constexpr const char* SHAPES =
    "1 1 1 rg 0 0 612 792 re f "                    // the page background
    "0 0 0 RG 2 w 72 600 m 172 600 l S "            // a rule: y 192, x 72..172
    "0 0 1 RG 1 w 100 450 m 100 560 l S "           // a border crossing the short rule
    "0 0 0 RG 2 w 72 500 m 122 500 l S "            // the short rule: y 292, x 72..122
    "0 g 90 499.6 4 0.8 re f "                      // a dot inside the short rule's box
    "72 300 m 100 300 l n "                         // neither stroked nor filled
    "1 0 0 rg 1 0 0 RG 300 600 50 20 re B "         // a box filled like its outline
    "0 0 0 RG 1 1 0 rg 400 600 50 20 re B "         // black outline, yellow fill
    "0 0 0 rg 520 180 m 520 191 511 200 500 200 c 489 200 480 191 480 180 c "
    "480 169 489 160 500 160 c 511 160 520 169 520 180 c f "  // a filled circle about (500, 612)
    "0 0 0 RG 1 w 520 80 m 520 91 511 100 500 100 c 489 100 480 91 480 80 c "
    "480 69 489 60 500 60 c 511 60 520 69 520 80 c S "         // an outlined circle about (500, 712)
    "BT /F1 12 Tf 72 692 Td (Erase me) Tj ET "
    "q 40 0 0 20 400 682 cm /Im1 Do Q";              // red picture: x 400..440, y 90..110

// Builds the one-page file the fixture opens. The shapes are written in PDF coordinates, where y
// grows upwards, while the tests expect page coordinates, where y grows downwards: the box at PDF
// y 600 to 620 is looked up at 792 - 620 = 172 to 192.
QByteArray shapes_pdf()
{
    const QByteArray content = SHAPES;
    // The objects are numbered from 1 in list order, and the references rely on that: 4 is the
    // content, 5 the font, 6 the picture, 7 and 8 the links, 9 the comment. Add new objects at the
    // end, or renumber every reference after the insertion.
    return test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> "
        "/XObject << /Im1 6 0 R >> >> /Annots [7 0 R 8 0 R 9 0 R] >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
        "/Length 6 >>\nstream\n" + QByteArray("\xff\x00\x00\xff\x00\x00", 6) + "\nendstream",
        // Links over y 100..110: one from x 140 to 240, one from 160 to 260.
        "<< /Type /Annot /Subtype /Link /Rect [140 682 240 692] /Border [0 0 0] /A << /S /URI /URI (https://a.example) >> >>",
        "<< /Type /Annot /Subtype /Link /Rect [160 682 260 692] /Border [0 0 0] /A << /S /URI /URI (https://b.example) >> >>",
        "<< /Type /Annot /Subtype /Text /Rect [180 682 200 702] /Contents (A comment) >>",
    });
}

// Takes two corners, not a corner and a size, so a level or upright line can be written as a
// rectangle of no height or no width.
QRectF box(double x0, double y0, double x1, double y1) { return QRectF(QPointF(x0, y0), QPointF(x1, y1)); }

// Compares the four edges one by one, each to within 0.01 pt, so it also works for lines whose box
// has no height or width.
bool near(const QRectF& a, const QRectF& b)
{
    return std::abs(a.left() - b.left()) < 0.01 && std::abs(a.top() - b.top()) < 0.01 &&
           std::abs(a.right() - b.right()) < 0.01 && std::abs(a.bottom() - b.bottom()) < 0.01;
}

// Each test gets its own file and session. The list of shapes is a snapshot taken during set-up:
// at() searches that snapshot, while rects() reads the page afresh. After an edit, a test must
// either use rects() or assign the list again before calling at().
class Drawings : public ::testing::Test {
protected:
    void SetUp() override
    {
        session = PdfSession::open(test::write_file(dir, "shapes.pdf", shapes_pdf()));
        listed = page_drawings(*session, 0);
    }
    // The last shape listed over rect (to 0.01 pt: positions pass through floats).
    const PageDrawing* at(const QRectF& rect)
    {
        // Stays null when nothing matches, so callers assert on the result first. A later match
        // replaces an earlier one, which picks the shape listed last when several share a box.
        const PageDrawing* found = nullptr;
        for (const PageDrawing& d : listed)
            if (near(d.rect, rect))
                found = &d;
        // Points into the snapshot, so it holds only until that list is assigned again.
        return found;
    }
    // Rounded to 0.01 pt.
    QList<QRectF> rects()
    {
        // The rounding lets tests look for exact boxes with contains(): the dot's edges come from
        // 792 - 500.4 and 792 - 499.6 and must equal the literals 291.6 and 292.4.
        QList<QRectF> out;
        for (const PageDrawing& d : page_drawings(*session, 0)) {
            const QRectF& r = d.rect;
            out.append(box(std::round(r.left() * 100) / 100, std::round(r.top() * 100) / 100,
                           std::round(r.right() * 100) / 100, std::round(r.bottom() * 100) / 100));
        }
        return out;
    }
    // Declared before the session, so it is destroyed after it: the session lets go of its file
    // before the directory is removed.
    QTemporaryDir dir;
    std::unique_ptr<PdfSession> session;
    // Filled in SetUp() and not refreshed by edits. Some tests pass a stale entry from here on
    // purpose.
    QList<PageDrawing> listed;
};

TEST_F(Drawings, ListsPaintedShapesButNeverTheBackground)
{
    // The eight are the long rule, the border, the short rule, the dot, two boxes and two circles.
    // The path ended with n paints nothing, and the text and the picture are not shapes.
    ASSERT_EQ(listed.size(), 8);
    EXPECT_EQ(listed[0].index, 1) << "the background still counts";
    const PageDrawing& rule = listed[0];
    // The box follows the path itself and leaves out the line width: a rule 2 pt thick still has
    // no height.
    EXPECT_TRUE(near(rule.rect, box(72, 192, 172, 192)));
    ASSERT_EQ(rule.path.items.size(), 1);
    EXPECT_EQ(rule.path.items[0].kind, "l");
    ASSERT_EQ(rule.path.items[0].points.size(), 2);
    EXPECT_TRUE(near(QRectF(rule.path.items[0].points[0], rule.path.items[0].points[1]), box(72, 192, 172, 192)));
    EXPECT_EQ(rule.path.color, (std::array<double, 3>{0, 0, 0}));
    // Fill and outline colour are optional values, so a path that is only stroked has an empty
    // fill rather than a black one.
    EXPECT_FALSE(rule.path.fill);
    EXPECT_EQ(rule.path.width, 2);
    const PageDrawing* both = at(box(300, 172, 350, 192));
    ASSERT_TRUE(both);
    EXPECT_EQ(both->path.items[0].kind, "re");
    EXPECT_TRUE(both->path.fill && both->path.color) << "one shape for a filled and stroked path";
}

TEST_F(Drawings, RemovingAShortRuleKeepsTheBorderThroughItAndTheDotInIt)
{
    // The hard case for removal: the border crosses this rule at x 100, and the dot lies at x 90
    // to 94 across the rule's own y of 292. Clearing the area instead of the single path would
    // damage both.
    const PageDrawing* rule = at(box(72, 292, 122, 292));
    ASSERT_TRUE(rule);
    remove_drawings(*session, 0, {*rule});
    const QList<QRectF> now = rects();
    EXPECT_FALSE(now.contains(box(72, 292, 122, 292)));
    EXPECT_TRUE(now.contains(box(100, 232, 100, 342))) << "the border";
    EXPECT_TRUE(now.contains(box(90, 291.6, 94, 292.4))) << "the dot";
    // Eight shapes were listed at first and exactly one is gone.
    EXPECT_EQ(now.size(), 7);
    EXPECT_EQ(page_links(*session, 0).size(), 2);
    // Picked before the page changed: refused, nothing else taken.
    EXPECT_THROW(remove_drawings(*session, 0, {*rule}), PdfError);
    // The count is read from the page again, so it shows that the refused call changed nothing.
    EXPECT_EQ(rects().size(), 7);
}

TEST_F(Drawings, TurningARuleKeepsItsCentreAndLength)
{
    const PageDrawing* rule = at(box(72, 192, 172, 192));
    ASSERT_TRUE(rule);
    transform_drawings(*session, 0, {*rule}, "rotate_cw");
    const QList<QRectF> now = rects();
    // The centre is (122, 192) and the length 100, so the upright rule keeps x 122 and runs from
    // 192 - 50 = 142 to 192 + 50 = 242.
    EXPECT_TRUE(now.contains(box(122, 142, 122, 242)));
    EXPECT_FALSE(now.contains(box(72, 192, 172, 192)));
    // The list is empty here, so an unknown turn is refused even when there is no shape to apply
    // it to.
    EXPECT_THROW(transform_drawings(*session, 0, {}, "spin"), std::invalid_argument);
}

TEST_F(Drawings, RecolouringChangesTheFillOnlyWhenItMatchedTheOutline)
{
    const std::array<double, 3> green{0, 1, 0};
    // Both boxes go through one call, so the choice about the fill is made for each shape: the
    // first is red inside and out, the second yellow with a black outline.
    recolor_drawings(*session, 0, {*at(box(300, 172, 350, 192)), *at(box(400, 172, 450, 192))}, green);
    // The snapshot still holds the old colours, so it is read again, and both boxes are then
    // looked up anew because the earlier entries are gone.
    listed = page_drawings(*session, 0);
    const PageDrawing* same = at(box(300, 172, 350, 192));
    const PageDrawing* yellow = at(box(400, 172, 450, 192));
    ASSERT_TRUE(same && yellow);
    EXPECT_EQ(same->path.color, green);
    EXPECT_EQ(same->path.fill, green);
    EXPECT_EQ(yellow->path.color, green);
    EXPECT_EQ(yellow->path.fill, (std::array<double, 3>{1, 1, 0}));
}

TEST_F(Drawings, UnderlineSitsBelowTheBaseline)
{
    // The arguments are the line's box, the start of its baseline, the text size and the colour.
    // The box gives the bar its left and right ends, 72 and 172.
    add_underline(*session, 0, box(72, 90, 172, 102), QPointF(72, 100), 10, {0, 0, 1});
    listed = page_drawings(*session, 0);
    // At size 10 the bar starts 1.1 below the baseline at y 100 and is 0.6 thick, which gives
    // 101.1 to 101.7.
    const PageDrawing* bar = at(box(72, 101.1, 172, 101.7));
    ASSERT_TRUE(bar);
    // The bar is a filled rectangle and not a stroked line, so its colour is found in the fill.
    EXPECT_EQ(bar->path.fill, (std::array<double, 3>{0, 0, 1}));
    EXPECT_TRUE(session->is_modified());
}

TEST(DrawingDecorations, ThinRulesUnderAndFramesAroundBelongToTheLine)
{
    const QRectF line = box(72, 90, 172, 102);  // size 10: rules may sit down to y 105.5
    struct Case {
        QRectF shape;
        bool belongs;
    };
    // In order: a rule ending right at the limit of 105.5; one ending 1 pt past it; one at a good
    // height but with only 22 of its 150 points under the line; a frame 2 pt outside the line on
    // every side; and the same frame reaching 4 pt out on the left.
    for (const Case& c : {Case{box(72, 104.5, 172, 105.5), true}, Case{box(72, 105.5, 172, 106.5), false},
                          Case{box(150, 104.5, 300, 105.5), false}, Case{box(70, 88, 174, 104), true},
                          Case{box(68, 88, 174, 104), false}}) {
        // Only the box is set, so the cases differ in position and size alone.
        PageDrawing d;
        d.rect = c.shape;
        EXPECT_EQ(decorations({d}, line, 10).size(), c.belongs ? 1 : 0) << c.shape.top() << " " << c.shape.left();
    }
}

TEST_F(Drawings, LinksOverALineAndMovingAndDeletingThem)
{
    // Both links overlap this line, but only one is returned: the first has 60 of its 100 points
    // of width inside x 100 to 200, the second only 40.
    const QList<PageLink> over = links_over(*session, 0, box(100, 100, 200, 110));
    ASSERT_EQ(over.size(), 1);
    EXPECT_EQ(over[0].uri, "https://a.example");
    EXPECT_EQ(over[0].from, box(140, 100, 240, 110));

    // Shifts the area 50 pt down the page, from y 100..110 to 150..160. Its x range and its
    // address stay as they were.
    move_links(*session, {LinkMove{over[0], 0, 50, 0}});
    QList<PageLink> links = page_links(*session, 0);
    ASSERT_EQ(links.size(), 2);
    // The moved link now comes last in the list, so the untouched one is at position 0.
    EXPECT_EQ(links[1].from, box(140, 150, 240, 160));
    EXPECT_EQ(links[1].uri, "https://a.example");
    EXPECT_THROW(delete_links(*session, 0, {over[0]}), PdfError) << "the old area is empty now";
    // Deleting needs the link as it is listed now. The entry taken before the move still carries
    // the old area and was refused just above.
    delete_links(*session, 0, {links[1]});
    links = page_links(*session, 0);
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links[0].uri, "https://b.example");
}

TEST(DrawingEraser, BrushSquaresStepAThirdOfTheBrush)
{
    // The stroke is 12 long and the step is 12 / 3 = 4, so the centres are at x 0, 4, 8 and 12,
    // with both ends included.
    const QList<QRectF> squares = eraser_boxes({{0, 0}, {12, 0}}, 12);
    ASSERT_EQ(squares.size(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(squares[i].center(), QPointF(4 * i, 0));
    // The side equals the brush size, so each square reaches 6 from its centre.
    EXPECT_EQ(squares[0], box(-6, -6, 6, 6));
    EXPECT_TRUE(eraser_boxes({}, 12).isEmpty());
}

TEST_F(Drawings, FilledCirclesAreTouchedInsideOutlinedOnesOnlyOnTheirLine)
{
    const PageDrawing* filled = at(box(480, 592, 520, 632));
    const PageDrawing* outlined = at(box(480, 692, 520, 732));
    ASSERT_TRUE(filled && outlined);
    // This square lies around the centre, well away from the curve, so only the painted inside can
    // be what it touches.
    EXPECT_TRUE(touches(filled->path, box(495, 607, 505, 617)));
    EXPECT_FALSE(touches(outlined->path, box(495, 707, 505, 717)));
    // The circle's leftmost point is at x 480, in the middle of this square.
    EXPECT_TRUE(touches(outlined->path, box(475, 707, 485, 717)));
}

TEST_F(Drawings, EraserTakesTextPixelsAndShapesButNotLinksCommentsOrMarks)
{
    // The mark covers the start of the text that is about to be erased, so the first stroke runs
    // right across a pending mark.
    const MarkSpec mark = make_spec(0, {RectTuple{72, 85, 130, 103}}, "Keep me pending");
    add_mark(*session, mark);
    // Across the text, the links and the comment, and the left pixel of the picture.
    erase(*session, 0, {{60, 97}, {250, 97}}, 10);
    // With a brush of 8 this covers x 401 to 419. The picture's two pixels are 20 pt wide each, so
    // the stroke stays within the left one, x 400 to 420.
    erase(*session, 0, {{405, 100}, {415, 100}}, 8);
    // Through the outlined circle's line.
    erase(*session, 0, {{480, 712}}, 4);

    EXPECT_TRUE(text_lines(*session, 0).isEmpty());
    EXPECT_EQ(page_links(*session, 0).size(), 2);
    const QList<Mark> marks = list_marks(*session, QList<int>{0});
    ASSERT_EQ(marks.size(), 1);
    EXPECT_EQ(marks[0].spec(), mark);
    // Counts the comments in the page's raw annotation array by subtype, because the same array
    // also holds the links.
    const mupdf::Obj annots = session->doc().page_annots(0).resolve();
    int comments = 0;
    for (int i = 0; i < annots.len(); ++i)
        comments += annots.at(i).resolve().get("Subtype").is_name("Text");
    EXPECT_EQ(comments, 1);

    const QList<PageImage> images = page_images(*session, 0);
    ASSERT_EQ(images.size(), 1);
    const mupdf::RgbaPicture picture = mupdf::decode_picture(image_png(*session, images[0]));
    // Two pixels of four bytes each: red, green, blue and opacity.
    ASSERT_EQ(picture.samples.size(), 8);
    // The touched pixel is now opaque white as a whole, and its neighbour is still red. The
    // picture is changed in place on the page and not removed.
    EXPECT_EQ(picture.samples, QByteArray("\xff\xff\xff\xff\xff\x00\x00\xff", 8));

    const QList<QRectF> now = rects();
    EXPECT_FALSE(now.contains(box(480, 692, 520, 732))) << "the outlined circle goes whole";
    EXPECT_TRUE(now.contains(box(480, 592, 520, 632)));
    // Only the outlined circle is missing from the original eight.
    EXPECT_EQ(now.size(), 7);
}

// Two pages share a content stream and a form. The clipped blue box paints only 100..150;
// the rule runs across it.
TEST(DrawingsShared, RemovingLeavesClipsOtherPagesAndSharedFormsAlone)
{
    // The blue fill reaches from 80 to 180 but is cut to 100..150 by the clip. If an edit lost the
    // clip, the box would visibly grow. The form is drawn last, so its red box is listed last.
    const QByteArray content = "q 100 100 50 50 re W n 0 0 1 rg 80 80 100 100 re f Q "
                               "0 0 0 RG 1 w 90 120 m 170 120 l S /Fm Do";
    const QByteArray form = "1 0 0 rg 300 300 40 40 re f";
    // Both pages point to the same resource dictionary, object 7, so anything added to it for one
    // page would show up on the other.
    const QByteArray resources = "/Resources 7 0 R";
    QTemporaryDir dir;
    auto session = PdfSession::open(test::write_file(
        dir, "shared.pdf",
        test::pdf_from_objects({
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R " + resources + " >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R " + resources + " >>",
            "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
            "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Length " + QByteArray::number(form.size()) +
                " >>\nstream\n" + form + "\nendstream",
            "<< /XObject << /Fm 6 0 R >> >>",
        })));
    const QList<PageDrawing> listed = page_drawings(*session, 0);
    ASSERT_EQ(listed.size(), 3);
    // Copies, taken by position: the clipped box is first, then the rule, then the red box from
    // inside the form.
    const PageDrawing rule = listed[1];
    const PageDrawing red = listed[2];
    ASSERT_TRUE(near(rule.rect, box(90, 672, 170, 672)));
    ASSERT_TRUE(near(red.rect, box(300, 452, 340, 492)));

    // One call removes a path from the page's own content and another from inside the form.
    remove_drawings(*session, 0, {rule, red});
    // Placing a picture gives the first page a new resource. The shared dictionary must not
    // receive it, which is checked below by comparing its text.
    place_image(*session, 0, box(10, 10, 30, 30), mupdf::encode_png({1, 1, QByteArray("\x00\xff\x00\xff", 4)}));
    ASSERT_EQ(page_images(*session, 0).size(), 1);
    const QList<PageDrawing> now = page_drawings(*session, 0);
    ASSERT_EQ(now.size(), 1);
    EXPECT_TRUE(near(now[0].rect, listed[0].rect)) << "the clipped box, once";
    EXPECT_EQ(page_drawings(*session, 1).size(), 3);
    // The first page has changed, yet the shared stream, the form and the resource dictionary must
    // read exactly as they were built, since the second page still draws from them.
    EXPECT_EQ(session->doc().object(5).read_stream(), content);
    EXPECT_EQ(session->doc().object(6).read_stream(), form);
    EXPECT_EQ(mupdf::object_text(session->doc().object(7).resolve()), "<</XObject<</Fm 6 0 R>>>>");
    // Pages are counted from 0, so this is the second page, still tied to object 7.
    EXPECT_EQ(session->doc().page_object(1).get("Resources").num(), 7);

    // Still clipped: blue inside the clip, white where only the unclipped box would reach.
    const mupdf::Pixels shown = mupdf::draw_page(session->doc(), 0, 1.0, QRect(0, 0, 612, 792));
    // Reads three bytes per pixel at scale 1, so pixel positions equal page points. The bytes go
    // through quint8 first, because a signed char of 0xff would otherwise spread its sign over the
    // whole value.
    auto rgb = [&](int x, int y) {
        const char* p = shown.samples.constData() + y * shown.stride + x * 3;
        return quint32(quint8(p[0])) << 16 | quint32(quint8(p[1])) << 8 | quint8(p[2]);
    };
    // y 667 is PDF y 125, inside the clip. The next point, (85, 707), is PDF y 85: within the
    // fill's 80..180 but outside the clip.
    EXPECT_EQ(rgb(125, 667), 0x0000ffu);
    EXPECT_EQ(rgb(85, 707), 0xffffffu);
    EXPECT_EQ(rgb(125, 672), 0x0000ffu) << "the rule is gone";
}

// Shadings, drawn directly or as a pattern fill, are not shapes: never listed, and an eraser
// stroke across them leaves them as they were.
TEST(DrawingsShadings, ShadingsAndPatternFillsStayOutOfShapeWork)
{
    // A gradient from red at the left edge of the page to blue at the right. The same dictionary
    // serves both the direct drawing and the pattern, and the page's Y position does not affect
    // the colour.
    const QByteArray shading = "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 612 0] /Function "
                               "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>";
    const QByteArray content = "q 50 650 100 100 re W n /Sh1 sh Q /Pattern cs /P1 scn 200 650 100 100 re f "
                               "0 g 400 650 50 50 re f";
    QTemporaryDir dir;
    auto session = PdfSession::open(test::write_file(
        dir, "shading.pdf",
        test::pdf_from_objects({
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Shading << /Sh1 " +
                shading + " >> /Pattern << /P1 << /PatternType 2 /Shading " + shading + " >> >> >> >>",
            "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
        })));
    const QList<PageDrawing> listed = page_drawings(*session, 0);
    // Only the plain black box counts, although the pattern area is painted by an ordinary fill
    // operator too.
    ASSERT_EQ(listed.size(), 1);
    EXPECT_TRUE(near(listed[0].rect, box(400, 92, 450, 142)));

    // Covers x 40 to 320 and y 30 to 150, which takes in both gradients, at y 42 to 142, and
    // leaves out the black box at x 400.
    const QRect area(40, 30, 280, 120);
    const mupdf::Pixels before = mupdf::draw_page(session->doc(), 0, 1.0, area);
    // The stroke covers x 50 to 300 and y 90 to 110, so it crosses both gradients. The picture of
    // the area must then match byte for byte.
    erase(*session, 0, {{60, 100}, {290, 100}}, 20);
    EXPECT_EQ(mupdf::draw_page(session->doc(), 0, 1.0, area).samples, before.samples);
    // A single dab inside the black box shows that the eraser still takes an ordinary shape on
    // this page.
    erase(*session, 0, {{420, 110}}, 4);
    EXPECT_TRUE(page_drawings(*session, 0).isEmpty());
}

// Office programs fill a shape and then outline it with a second operator: one shape, which
// goes whole; a fill of the same box elsewhere in the content stays.
TEST(DrawingsTwoOperators, AFillAndItsOutlineGoTogetherAndAnotherFillOfTheBoxStays)
{
    QTemporaryDir dir;
    auto session = PdfSession::open(test::write_file(
        dir, "office.pdf",
        test::content_pdf({{612, 792, 0,
                            "q 0 0 1 rg 200 600 50 20 re f Q\n"
                            "q 0 0 0 RG 2 w 72 100 m 172 100 l S Q\n"
                            "q 0 1 0 rg 200 600 50 20 re f Q\n"
                            "q 0 0 0 RG 1 w 200 600 50 20 re S Q\n"}})));
    const QList<PageDrawing> listed = page_drawings(*session, 0);
    // Four operators give three shapes: the blue fill, the rule, and the green fill joined with
    // the outline that follows it. The blue fill has the same box, but the rule comes between it
    // and the outline.
    ASSERT_EQ(listed.size(), 3);
    const PageDrawing& shape = listed[2];
    ASSERT_TRUE(shape.path.fill && shape.path.color);
    remove_drawings(*session, 0, {shape});
    const QList<PageDrawing> now = page_drawings(*session, 0);
    ASSERT_EQ(now.size(), 2);
    for (const PageDrawing& d : now)
        EXPECT_NE(d.path.fill, (std::array<double, 3>{0, 1, 0})) << "the green fill was left behind";
    // Of the two shapes left, the rule has no fill, so the first one with a fill must be the blue
    // box.
    const auto blue = std::find_if(now.cbegin(), now.cend(), [](const PageDrawing& d) { return d.path.fill.has_value(); });
    ASSERT_NE(blue, now.cend());
    EXPECT_EQ(blue->path.fill, (std::array<double, 3>{0, 0, 1}));
    EXPECT_TRUE(near(blue->rect, box(200, 172, 250, 192)));
}

// A shape drawn again keeps its look: dashes, caps, joins, width and opacity.
TEST(DrawingsRedraw, ADrawnAgainShapeKeepsItsLook)
{
    // Sets every property that is checked after redrawing: half stroke opacity through G1, width
    // 3, cap 1, join 2 and dashes of 6 and 3. The path is an uneven corner, so mirroring it
    // changes its points but not its box.
    const QByteArray content = "/G1 gs 1 0 0 RG 3 w 1 J 2 j [6 3] 0 d 100 600 m 200 600 l 200 650 l S";
    QTemporaryDir dir;
    auto session = PdfSession::open(test::write_file(
        dir, "look.pdf",
        test::pdf_from_objects({
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
            "/Resources << /ExtGState << /G1 << /CA 0.5 >> >> >> >>",
            "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
        })));
    const QList<PageDrawing> listed = page_drawings(*session, 0);
    ASSERT_EQ(listed.size(), 1);
    // The box spans x 100 to 200, so the mirror axis is x 150 and the starting point moves from
    // 100 to 200.
    transform_drawings(*session, 0, listed, "flip_h");
    const QList<PageDrawing> now = page_drawings(*session, 0);
    ASSERT_EQ(now.size(), 1);
    const mupdf::PagePath& p = now[0].path;
    EXPECT_TRUE(near(now[0].rect, listed[0].rect)) << "mirrored about its own centre";
    // Both lines must come back as one path: split in two, the corner would lose its join.
    ASSERT_EQ(p.items.size(), 2);
    EXPECT_NEAR(p.items[0].points[0].x(), 200, 0.01) << "the first line now starts on the right";
    EXPECT_EQ(p.dashes, (QList<double>{6, 3}));
    EXPECT_EQ(p.width, 3);
    EXPECT_EQ(p.line_join, 2);
    // The content sets a single cap style, which is reported three times: for the start, the
    // dashes and the end of the line.
    EXPECT_EQ(p.line_cap, (std::array<int, 3>{1, 1, 1}));
    EXPECT_NEAR(p.stroke_opacity, 0.5, 0.01);
    EXPECT_EQ(p.color, (std::array<double, 3>{1, 0, 0}));
}

}  // namespace
