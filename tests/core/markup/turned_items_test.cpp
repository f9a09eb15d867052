// Pictures of appearance items on pages turned before or after they were placed: moves,
// restyles, flattening and undoing keep the way they show, checked in poppler's drawing.
#include "core/document/session.h"
#include "core/markup/appearance.h"
#include "core/markup/markup.h"
#include "core/markup/placed_text.h"
#include "core/pages/page_coords.h"
#include "core/pages/page_structure.h"
#include "core/mupdf/content_objects.h"
#include "pdf_builder.h"
#include "ppm.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

using namespace vivuruzoriz;
using mupdf::Document;
using mupdf::Obj;

namespace {

// A 90 x 30 item: its left third red, the rest blue.
QByteArray striped_source()
{
    // The page box is exactly the size of the two fills, which leave no white inside it. That lets
    // ink_box() find the item's whole box in a drawing: red covers x 0 to 30, and blue starts at
    // 30 and is 60 wide, ending at 90.
    Document doc = Document::create();
    doc.insert_page(-1, QRectF(0, 0, 90, 30), 0, doc.new_dict(), "1 0 0 rg 0 0 30 30 re f 0 0 1 rg 30 0 60 30 re f");
    return finish_pdf(doc);
}

// OTHER stands for blended edge pixels and for points outside the picture, so a misplaced item
// fails a colour check without reading out of bounds.
enum class Colour { WHITE, RED, BLUE, OTHER };

// Sorts the pixel that holds the point into one of the named colours. Coordinates are cut to whole
// pixels, so (75.9, 115.2) reads pixel (75, 115).
Colour colour_at(const mupdf::RgbPixels& px, QPointF at)
{
    const int x = int(at.x());
    const int y = int(at.y());
    if (x < 0 || y < 0 || x >= px.width || y >= px.height)
        return Colour::OTHER;
    // Rows are stride bytes apart and pixels three bytes. The bytes are read as unsigned because a
    // plain char may be signed, and 255 would then compare as -1.
    const auto* p = reinterpret_cast<const unsigned char*>(px.samples.constData()) + y * px.stride + x * 3;
    // Each channel may be off by up to 59, which takes in slight blending: (200, 50, 50) still
    // counts as red, while 195 in place of 255 is already too far.
    auto is = [&](int r, int g, int b) {
        return std::abs(p[0] - r) < 60 && std::abs(p[1] - g) < 60 && std::abs(p[2] - b) < 60;
    };
    return is(255, 255, 255) ? Colour::WHITE : is(255, 0, 0) ? Colour::RED : is(0, 0, 255) ? Colour::BLUE : Colour::OTHER;
}

int count(const mupdf::RgbPixels& px, Colour colour)
{
    // The comparison adds 1 for a match and 0 otherwise; an empty picture gives 0.
    int n = 0;
    for (int y = 0; y < px.height; ++y)
        for (int x = 0; x < px.width; ++x)
            n += colour_at(px, QPointF(x, y)) == colour;
    return n;
}

// Bounding box of every pixel that is not white.
QRectF ink_box(const mupdf::RgbPixels& px)
{
    // The box starts inside out, so the first inked pixel sets all four sides. With no ink x1
    // stays -1, which the return line turns into a null box.
    int x0 = px.width, y0 = px.height, x1 = -1, y1 = -1;
    for (int y = 0; y < px.height; ++y)
        for (int x = 0; x < px.width; ++x) {
            const auto* p = reinterpret_cast<const unsigned char*>(px.samples.constData()) + y * px.stride + x * 3;
            // One channel under 200 is enough to count as ink: pure red has full red but no green
            // or blue. Very pale edge pixels count as paper.
            if (p[0] < 200 || p[1] < 200 || p[2] < 200) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
        }
    // x1 and y1 are the last inked pixels, and the box ends on their far side: ink in columns 60
    // to 149 gives 60 to 150, a width of 90.
    return x1 < 0 ? QRectF() : QRectF(QPointF(x0, y0), QPointF(x1 + 1, y1 + 1));
}

// A one-page document in its own folder, and the session working on it. Members are destroyed in
// reverse order, so the session goes before the folder its file lies in.
struct Turned {
    QTemporaryDir dir;
    std::unique_ptr<PdfSession> session;
    // Numbers the files poppler() writes, so a save doesn't land on the file the current session
    // was opened from.
    int saves = 0;

    explicit Turned(int rotation)
    {
        // ink_box() takes any mark for the item's, so the page has to stay blank but for what a
        // test adds. The unequal sides make a quarter turn change the displayed page's shape.
        test::PageSpec page;
        page.width = 300;
        page.height = 400;
        page.rotate = rotation;
        session = PdfSession::open(test::write_file(dir, "in.pdf", test::text_pdf({page})));
    }
    // The page drawn by poppler at 72 dpi, as displayed.
    mupdf::RgbPixels poppler()
    {
        const QString path = dir.filePath(QStringLiteral("shown%1.pdf").arg(++saves));
        session->save_as(path);
        // The test goes on with the saved file, so both the drawing and whatever is read
        // afterwards come from what was written, not from the earlier session's memory.
        session = PdfSession::open(path);
        const QString stem = dir.filePath(QStringLiteral("shot%1").arg(saves));
        // At 72 dpi one pixel is one point, so display coordinates can be compared with pixels
        // directly. With -singlefile the tool adds no page number to the name, hence stem + ".ppm"
        // below. A failed run gives an empty picture.
        if (test::run_tool("pdftoppm", {"-r", "72", "-singlefile", path, stem}) != 0)
            return {};
        return test::read_ppm(test::read_file(stem + ".ppm"));
    }
    // Read afresh at each call, because rotate_pages() changes it between placing an item and
    // checking it.
    PageGeometry geometry() const { return page_geometry(*session, 0); }
    MarkupItem only_item() const
    {
        const QList<MarkupItem> items = list_markup(*session);
        EXPECT_EQ(items.size(), 1);
        // value(0) gives a default item when the list is empty, where indexing would be out of
        // range.
        return items.value(0);
    }
};

// The striped item shown in the displayed box, its red third on the side the picture's left
// edge turned to: a turn of 90 (clockwise, as displayed) puts it at the top.
void expect_striped(const mupdf::RgbPixels& px, const QRectF& shown, int turn, const std::string& what)
{
    // Stops on the empty picture poppler() returns after a failed run. The assertion leaves only
    // this function; the calling test carries on.
    ASSERT_GT(px.width, 0) << what;
    const QRectF ink = ink_box(px);
    // Ink edges fall on whole pixels and may be blended, so each side may be off by a little over
    // one pixel.
    EXPECT_NEAR(ink.left(), shown.left(), 1.5) << what;
    EXPECT_NEAR(ink.top(), shown.top(), 1.5) << what;
    EXPECT_NEAR(ink.right(), shown.right(), 1.5) << what;
    EXPECT_NEAR(ink.bottom(), shown.bottom(), 1.5) << what;
    const QPointF c = shown.center();
    const double w = shown.width();
    const double h = shown.height();
    QPointF red, blue;
    // In C++ the remainder keeps its sign, so -90 is first brought into range: -90 + 360 gives
    // 270.
    switch (((turn % 360) + 360) % 360) {
    case 0:
        // The probes sit in the middle of each stripe, far from blended edges. For a box 90 wide
        // starting at 60, red is read at 75 and blue at 120.
        red = {shown.left() + w / 6, c.y()};
        blue = {shown.left() + w * 2 / 3, c.y()};
        break;
    case 90:
        // After a quarter turn the stripes follow each other down the box, so the height is what
        // gets divided: 15 and 60 below the top for a box 90 high.
        red = {c.x(), shown.top() + h / 6};
        blue = {c.x(), shown.top() + h * 2 / 3};
        break;
    case 180:
        red = {shown.right() - w / 6, c.y()};
        blue = {shown.right() - w * 2 / 3, c.y()};
        break;
    // Only 270 is left among quarter turns: the picture's left edge is at the bottom, so the
    // distances are measured upwards.
    default:
        red = {c.x(), shown.bottom() - h / 6};
        blue = {c.x(), shown.bottom() - h * 2 / 3};
        break;
    }
    EXPECT_EQ(colour_at(px, red), Colour::RED) << what;
    EXPECT_EQ(colour_at(px, blue), Colour::BLUE) << what;
}

// The undo steps make their change first and then take it back, so they must end where the item
// began.
enum class Step { MOVE, UNDO_MOVE, FLATTEN, UNDO_FLATTEN, DELETE_AND_UNDO };

}  // namespace

TEST(TurnedItems, APictureKeepsItsLookThroughChangesOnPagesTurnedBeforeAndAfter)
{
    if (!test::tool_available("pdftoppm"))
        GTEST_SKIP() << "pdftoppm is not installed";
    const QByteArray source = striped_source();
    // A later turn of 0 covers items whose page was not turned since. 90 followed by -90 brings
    // the page back to 0 but leaves the picture at 270, and 270 followed by 180 passes a full
    // circle and ends at 90.
    const struct {
        int before;  // the page's rotation when the item is placed
        int after;   // the turn the page gets afterwards
    } turns[] = {{0, 0}, {0, 90}, {0, 180}, {0, 270}, {90, 0}, {90, 90}, {90, -90}, {270, 180}};
    const Step steps[] = {Step::MOVE, Step::UNDO_MOVE, Step::FLATTEN, Step::UNDO_FLATTEN, Step::DELETE_AND_UNDO};
    for (const auto& t : turns) {
        for (Step step : steps) {
            const std::string what = "placed at " + std::to_string(t.before) + ", turned by " +
                                     std::to_string(t.after) + ", step " + std::to_string(int(step));
            // A fresh document for each pair and step, so no change carries over into the next
            // case.
            Turned f(t.before);
            // Placed upright where it shows 90 x 30 at (60, 100).
            MarkupSpec spec;
            spec.mark_id = new_id();
            spec.kind = Kind::STAMP;
            // The box is chosen as displayed and converted to page space. On a page at 90 the
            // stored rectangle is therefore 30 wide and 90 high, though it shows as 90 x 30.
            spec.rect = Rect::from_qrect(from_display(f.geometry(), QRectF(60, 100, 90, 30)));
            spec.text = QStringLiteral("Striped");
            spec.source = source;
            add_markup(*f.session, spec);
            rotate_pages(*f.session, {0}, t.after);
            const MarkupSpec placed = *f.only_item().spec;
            // The turn records the page's rotation at placing, not the amount turned since, and is
            // empty while the two agree. So 0 then 180 gives 0, which differs from empty, and 90
            // then -90 gives 90.
            EXPECT_EQ(placed.turn, t.after % 360 ? std::optional<int>(t.before) : std::nullopt) << what;
            Rect expected = placed.rect;

            switch (step) {
            case Step::MOVE:
            case Step::UNDO_MOVE: {
                // Both corners shift by the same amounts, so the size stays. The shift is in page
                // space; on a turned page it shows along other axes.
                const Rect to{placed.rect.x0 + 20, placed.rect.y0 + 35, placed.rect.x1 + 20, placed.rect.y1 + 35};
                replace_markup(*f.session, placed, transformed(placed, to));
                expected = to;
                if (step == Step::UNDO_MOVE) {
                    // The undo replaces the item as the document now lists it, not the spec that
                    // was passed in.
                    replace_markup(*f.session, *f.only_item().spec, placed);
                    EXPECT_EQ(*f.only_item().spec, placed) << what;
                    expected = placed.rect;
                }
                break;
            }
            case Step::FLATTEN:
            case Step::UNDO_FLATTEN: {
                const Flattened done = flatten_markup(*f.session, placed.mark_id);
                EXPECT_TRUE(list_markup(*f.session).isEmpty()) << what;
                if (step == Step::UNDO_FLATTEN) {
                    // Undoing needs both the item's spec and the page contents from before, since
                    // flattening took the item off the list.
                    unflatten_markup(*f.session, done.spec, done.contents_before);
                    EXPECT_EQ(*f.only_item().spec, placed) << what;
                }
                break;
            }
            case Step::DELETE_AND_UNDO:
                restore_markup(*f.session, remove_markup(*f.session, placed.mark_id));
                EXPECT_EQ(*f.only_item().spec, placed) << what;
                break;
            }
            const QRectF shown = to_display(f.geometry(), expected.to_qrect());
            // The picture was upright when placed, so only the later turn shows. The page's
            // rotation at placing plays no part in the expected look.
            expect_striped(f.poppler(), shown, t.after, what);
        }
    }
}

TEST(TurnedItems, TheAppearanceKeepsTheUprightSourceAndItsTurn)
{
    Turned f(0);
    MarkupSpec spec;
    spec.mark_id = new_id();
    spec.kind = Kind::STAMP;
    spec.rect = {60, 100, 150, 130};
    spec.source = striped_source();
    add_markup(*f.session, spec);
    rotate_pages(*f.session, {0}, 90);
    MarkupSpec placed = *f.only_item().spec;
    // Shifted by 20 and 40 at the same size, on a page that now stands at 90. The appearance is
    // made anew here, which is where its turn could be lost.
    replace_markup(*f.session, placed, transformed(placed, {80, 140, 170, 170}));

    // /BBox is the upright 90 x 30; /Matrix turns it as it was made, so it fills /Rect unstretched.
    const Obj annot = f.session->doc().object(f.only_item().xref).resolve();
    const Obj form = annot.get("AP").resolve().get("N").resolve();
    EXPECT_EQ(mupdf::object_text(form.get("BBox")), "[0 0 90 30]");
    EXPECT_EQ(mupdf::object_text(form.get("Matrix")), "[1 0 0 1 0 0]");
    EXPECT_EQ(f.only_item().rect, (Rect{80, 140, 170, 170}));
    EXPECT_EQ(read_source(f.session->doc(), f.only_item().xref), spec.source);

    // Made on the turned page, the picture is turned the other way in unrotated space.
    Turned g(90);
    // On a page at 90 an upright 90 x 30 picture fills a box 30 wide and 90 high in unrotated
    // space.
    spec.rect = {60, 100, 90, 190};
    add_markup(*g.session, spec);
    const Obj turned_form = g.session->doc().object(g.only_item().xref).resolve().get("AP").resolve().get("N").resolve();
    EXPECT_EQ(mupdf::object_text(turned_form.get("BBox")), "[0 0 90 30]");
    // This matrix sends (x, y) to (-y, x): the corner (90, 30) lands on (-30, 90), giving the 30 x
    // 90 shape of /Rect. The page's clockwise turn then brings the picture upright.
    EXPECT_EQ(mupdf::object_text(turned_form.get("Matrix")), "[0 1 -1 0 0 0]");
    EXPECT_EQ(g.only_item().spec->turn, std::nullopt);
    rotate_pages(*g.session, {0}, 90);
    // The page now stands at 180, but the answer is the 90 it had at placing.
    EXPECT_EQ(g.only_item().spec->turn, 90);
}

TEST(TurnedItems, ItemsDrawnTurnedIntoTheirAppearanceReadTheirTurnBack)
{
    // An earlier form of the appearance: the source turned into the form's content, no /Matrix.
    Turned f(0);
    mupdf::Document& doc = f.session->doc();
    const EmbeddedForm form = embed_form(doc, rotate_pdf(striped_source(), 90));
    Obj source_dict = doc.new_dict(1);
    source_dict.put_name("Type", SOURCE_KEY);
    Obj annot = mupdf::parse_object(doc, "<< /Type /Annot /Subtype /Stamp /Rect [60 200 90 290] >>");
    Obj ap = doc.new_dict(1);
    ap.put("N", doc.object(form.num));
    annot.put("AP", ap);
    // The source is stored upright beside a form whose content is already turned, and /Rect has
    // the turned shape, 30 x 90.
    annot.put(SOURCE_KEY, doc.add_stream(striped_source(), source_dict));
    const Obj ref = doc.add_object(annot);
    doc.page_annots(0, true).push(ref);
    EXPECT_EQ(appearance_turn(doc, ref.num()), 90);

    const EmbeddedForm upright = embed_form(doc, striped_source());
    // The annotation's /Rect stays 30 x 90, so the 0 expected next can't come from the shape of
    // the box.
    ap.put("N", doc.object(upright.num));
    EXPECT_EQ(appearance_turn(doc, ref.num()), 0);
    // No such object gives an empty answer, distinct from 0, which means upright.
    EXPECT_EQ(appearance_turn(doc, 999), std::nullopt);
}

TEST(TurnedItems, PlacedTextAndSymbolsRestyledAfterATurnStandAsTheyDid)
{
    if (!test::tool_available("pdftoppm"))
        GTEST_SKIP() << "pdftoppm is not installed";
    Turned f(0);
    Style style;
    style.color = {1, 0, 0};
    style.font_size = 20;
    const MarkupSpec text = placed_text(*f.session, 0, {40, 60}, QStringLiteral("MMMMMMMM"), style);
    add_markup(*f.session, text);
    rotate_pages(*f.session, {0}, 90);
    const MarkupSpec listed = *f.only_item().spec;
    const QSizeF drawn = source_size(*listed.source);
    // The direction checks below compare height with width, so they mean something only if the
    // text is clearly longer than it is high.
    ASSERT_GT(drawn.width(), drawn.height() * 2);

    // A larger size: the words still read from top to bottom, the box grows the same way.
    TextChanges larger;
    larger.font_size = 30;
    const MarkupSpec bigger = restyled_text(*f.session, listed, larger);
    // Still the rotation at placing. Taking the page's present 90 instead would set the words
    // level on the display.
    EXPECT_EQ(bigger.turn, 0);
    const QSizeF new_drawn = source_size(*bigger.source);
    // The text was placed at rotation 0, so its box in page space has the same sides as its
    // upright source, with no stretching.
    EXPECT_NEAR(bigger.rect.width(), new_drawn.width(), 0.01);
    EXPECT_NEAR(bigger.rect.height(), new_drawn.height(), 0.01);
    const QRectF shown_before = to_display(f.geometry(), listed.rect.to_qrect());
    const QRectF shown_after = to_display(f.geometry(), bigger.rect.to_qrect());
    // The corner that stays is the top left one as displayed, not as stored.
    EXPECT_NEAR(shown_after.left(), shown_before.left(), 0.01);
    EXPECT_NEAR(shown_after.top(), shown_before.top(), 0.01);
    replace_markup(*f.session, listed, bigger);
    const QRectF shown = to_display(f.geometry(), bigger.rect.to_qrect());
    const QRectF ink = ink_box(f.poppler());
    // One pixel of slack on each side for blended edges.
    EXPECT_TRUE(shown.adjusted(-1, -1, 1, 1).contains(ink)) << "ink outside the item's box";
    EXPECT_GT(ink.height(), ink.width() * 2) << "the words are drawn across the page";

    // Dragged twice as long along its words: twice the size.
    const MarkupSpec now = *f.only_item().spec;
    Rect longer = now.rect;
    // Both sides are doubled, so the proportions hold and the size goes from 30 to 60.
    longer.y1 = longer.y0 + now.rect.height() * 2;
    longer.x1 = longer.x0 + now.rect.width() * 2;
    const MarkupSpec fitted = fitted_text(*f.session, now, longer);
    EXPECT_NEAR(fitted.style.font_size, 60, 0.01);
    EXPECT_EQ(fitted.turn, 0);

    // A symbol recoloured keeps its box and stays a line across the words' direction.
    Turned g(0);
    add_markup(*g.session, symbol(*g.session, 0, {200, 300}, QStringLiteral("line"), {0, 0, 1}));
    rotate_pages(*g.session, {0}, 270);
    const MarkupSpec blue = *g.only_item().spec;
    // Gets no session, so the turn has to come from the spec itself and not from the page.
    const MarkupSpec red = recolored_symbol(blue, {1, 0, 0});
    EXPECT_EQ(red.turn, 0);
    replace_markup(*g.session, blue, red);
    const mupdf::RgbPixels px = g.poppler();
    const QRectF line_ink = ink_box(px);
    // The line was placed level, so on a page turned by 270 it must stand upright.
    EXPECT_GT(line_ink.height(), line_ink.width() * 3);
    EXPECT_GT(count(px, Colour::RED), 20);
    // No blue may be left, which shows the old appearance was replaced and not drawn over.
    EXPECT_EQ(count(px, Colour::BLUE), 0);
}
