/*
 * Checks what adding markup writes into a PDF and how the written items read back and look. Most
 * tests build specs with base_spec or every_kind, pass them to add_markup and then examine the
 * result from several sides: the listed items, the raw annotation entries, rendered pixels and,
 * where qpdf is installed, an independent reading of the file. Pages that are turned or cropped
 * take part because a spec's coordinates must be converted for them, and to_display gives the
 * matching place on the rendered page. The last tests call the text styling, box height and ink
 * eraser functions directly, without a document.
 */
#include "core/base/errors.h"
#include "core/markup/appearance.h"
#include "core/document/session.h"
#include "core/markup/markup.h"
#include "core/markup/markup_internal.h"
#include "core/mupdf/render.h"
#include "pdf_builder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::markup;
using mupdf::Obj;

namespace {

// Page 0 plain letter, page 1 turned by 90 degrees, page 2 with a crop box inset from the
// media box.
QByteArray three_pages()
{
    // The pages are objects 3 to 5 and have no /Annots entry, so a test can tell whether a refused
    // item wrote anything at all.
    return test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /CropBox [50 60 550 760] >>",
    });
}

struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<PdfSession> session;

    Fixture() { session = PdfSession::open(test::write_file(dir, "in.pdf", three_pages())); }
    void reopen()
    {
        // The name is fixed, unlike a counted one, and each test here reopens at most once. A
        // second call would save onto the file the session is then open on.
        const QString path = dir.filePath("saved.pdf");
        session->save_as(path);
        session = PdfSession::open(path);
    }
    Obj annot(int num) const { return session->doc().object(num).resolve(); }
};

// Gives a fresh id on each call, so specs can be told apart by it, and a box 80 points wide and 50
// high. The author holds a non-ASCII letter so that text encoding is tested along with everything
// else.
MarkupSpec base_spec(Kind kind, int page)
{
    MarkupSpec s{.mark_id = new_id(), .page = page, .kind = kind, .rect = {100, 120, 180, 170}};
    s.author = QString::fromUtf8("Zoë");
    s.text = "a comment";
    return s;
}

// One spec of every kind that is written, filled in as the kind needs.
QList<MarkupSpec> every_kind(int page)
{
    // The list follows ALL_KINDS without the eraser. Some tests index it with int(kind), which
    // works only while ALL_KINDS keeps the enum's order and the eraser does not come before the
    // kind looked up.
    QList<MarkupSpec> specs;
    const QList<Point> quad{Point(100, 120), Point(180, 120), Point(100, 134), Point(180, 134)};
    for (Kind kind : ALL_KINDS) {
        if (kind == Kind::INK_ERASER)
            continue;
        MarkupSpec s = base_spec(kind, page);
        switch (kind) {
        case Kind::RECT:
            s.style.fill = Color{0.0, 0.0, 1.0};
            break;
        case Kind::LINE:
        case Kind::ARROW:
            s.points = {Point(100, 120), Point(180, 170)};
            break;
        case Kind::INK:
            s.points = {Point(100, 120), Point(120, 150), Point(150, 130), Point(180, 170)};
            // Counts of points per stroke: the four points above form two strokes of two points
            // each.
            s.strokes = {2, 2};
            break;
        case Kind::POLYGON:
        case Kind::POLYLINE:
        case Kind::CLOUD:
            s.points = {Point(100, 120), Point(180, 120), Point(140, 170)};
            break;
        case Kind::HIGHLIGHT:
        case Kind::UNDERLINE:
        case Kind::STRIKEOUT:
        case Kind::REPLACE:
            s.points = quad;
            // The box is derived from the corners rather than left at the base value, which is 50
            // points high where the marked line is only 14.
            s.rect = bounds(quad);
            // Given explicitly, so the test sees a chosen pop-up box come back unchanged; the
            // other kinds leave it unset.
            s.popup = Rect{300, 100, 500, 210};
            break;
        case Kind::NOTE:
            s.rect = {100, 120, 120, 140};
            break;
        case Kind::CALLOUT:
            // Two opposite corners of the text box, then the tip of the leader line. Other tests
            // read the tip as points[2].
            s.points = {Point(100, 120), Point(180, 170), Point(250, 300)};
            // The rectangle must take in the leader line as well as the text box, so it is worked
            // out from both.
            s.rect = callout_spec_rect({100, 120, 180, 170}, Point(250, 300));
            break;
        case Kind::ATTACH:
            // For an attachment the text is the file name and the source holds the file's bytes;
            // with no source it would be refused.
            s.text = "notes.txt";
            s.source = QByteArray("attached bytes\n");
            break;
        default:
            // Kinds drawn from an appearance are refused without a source, so all that reach this
            // branch get the same green one.
            if (uses_appearance(kind))
                s.source = test::green_source();
            break;
        }
        specs.append(s);
    }
    return specs;
}

TEST(MarkupWrite, EveryKindRoundTripsThroughASavedFileOnPlainTurnedAndCroppedPages)
{
    Fixture f;
    QList<MarkupSpec> written;
    for (int page = 0; page < 3; ++page) {
        for (const MarkupSpec& s : every_kind(page)) {
            SCOPED_TRACE(kind_value(s.kind).toStdString() + " page " + std::to_string(page));
            ASSERT_NO_THROW(add_markup(*f.session, s));
            written.append(s);
        }
    }
    EXPECT_TRUE(f.session->is_modified());
    f.reopen();
    const QList<MarkupItem> items = list_markup(*f.session);
    // Equal sizes also show that the caret written beside each replace item is not listed. The
    // loop below then pairs items and specs by index, which relies on the listing following page
    // order and, within a page, the order of adding.
    ASSERT_EQ(items.size(), written.size());
    for (qsizetype i = 0; i < written.size(); ++i) {
        MarkupSpec expected = written[i];
        SCOPED_TRACE(kind_value(expected.kind).toStdString() + " page " + std::to_string(expected.page));
        const MarkupItem& item = items[i];
        // An ASSERT, because the spec is dereferenced below and a foreign item has none.
        ASSERT_TRUE(item.ours());
        if (expected.kind == Kind::NOTE) {
            // A note always gets a pop-up: the default box beside it, remembered in the description.
            expected.popup = default_popup(page_geometry(*f.session, expected.page), expected.rect);
        }
        // Only the kinds given one have a pop-up box.
        EXPECT_EQ(item.popup, expected.popup);
        EXPECT_EQ(*item.spec, expected);
        EXPECT_EQ(item.item_id, expected.mark_id);
        EXPECT_EQ(item.type_name, label(expected.kind));
        EXPECT_EQ(item.author, expected.author);
        EXPECT_EQ(f.annot(item.xref).get("NM").text(), NM_PREFIX + expected.mark_id);
        // The annotation's own box lies where the item is.
        if (!uses_appearance(expected.kind) && expected.kind != Kind::NOTE && expected.kind != Kind::CARET &&
            expected.kind != Kind::ATTACH) {
            // The item's box is widened by 30 points on each side before the test, so the spec's
            // box may stick out by that much. A box that is too large is not caught here.
            EXPECT_TRUE(item.rect.to_qrect().adjusted(-30, -30, 30, 30).contains(expected.rect.to_qrect()))
                << item.rect.x0 << " " << item.rect.y0 << " " << item.rect.x1 << " " << item.rect.y1;
        }
    }
    if (test::tool_available("qpdf")) {
        QByteArray out;
        EXPECT_EQ(test::run_tool("qpdf", {"--check", f.dir.filePath("saved.pdf")}, &out), 0) << out.constData();
        // Read independently: every written item is an annotation of the expected subtype
        // carrying its description.
        ASSERT_EQ(test::run_tool("qpdf", {"--json=2", "--json-key=qpdf", f.dir.filePath("saved.pdf")}, &out), 0);
        // In this JSON format the qpdf entry is an array whose first element describes the file
        // and whose second maps object names to objects.
        const QJsonObject objects = QJsonDocument::fromJson(out).object()["qpdf"].toArray()[1].toObject();
        QMap<QString, QString> subtype_of;
        for (const QJsonValue& v : objects) {
            // Stream objects carry no "value" member, so they yield an empty dictionary here and
            // are passed over.
            const QJsonObject dict = v.toObject()["value"].toObject();
            const QString stored = dict["/VAVISpec"].toString();
            // qpdf marks text strings with a leading "u:", which mid(2) cuts off before the
            // description is parsed. Annotations without a description, such as the caret
            // companions, do not match.
            if (stored.startsWith("u:")) {
                const MarkupSpec spec = from_json(stored.mid(2).toUtf8());
                subtype_of.insert(spec.mark_id, dict["/Subtype"].toString());
                EXPECT_EQ(dict.contains("/CL"), spec.kind == Kind::CALLOUT) << kind_value(spec.kind).toStdString();
            }
        }
        // Ids are unique, so equal sizes mean that no written item lost its description.
        ASSERT_EQ(subtype_of.size(), written.size());
        const QMap<Kind, QString> expected_subtype{
            {Kind::RECT, "/Square"},       {Kind::ELLIPSE, "/Circle"},     {Kind::LINE, "/Line"},
            {Kind::ARROW, "/Line"},        {Kind::INK, "/Ink"},            {Kind::HIGHLIGHT, "/Highlight"},
            {Kind::UNDERLINE, "/Underline"}, {Kind::STRIKEOUT, "/StrikeOut"}, {Kind::REPLACE, "/StrikeOut"},
            {Kind::NOTE, "/Text"},         {Kind::CARET, "/Caret"},        {Kind::ATTACH, "/FileAttachment"},
            {Kind::TEXTBOX, "/FreeText"},  {Kind::CALLOUT, "/FreeText"},   {Kind::POLYGON, "/Polygon"},
            {Kind::CLOUD, "/Polygon"},     {Kind::POLYLINE, "/PolyLine"},
        };
        // Kinds missing from the map above are those drawn from an appearance, which are all
        // expected to be stamps.
        for (const MarkupSpec& s : written)
            EXPECT_EQ(subtype_of.value(s.mark_id), expected_subtype.value(s.kind, "/Stamp")) << kind_value(s.kind).toStdString();
    }
}

TEST(MarkupWrite, AnnotationEntriesPerKind)
{
    Fixture f;
    struct Row {
        Kind kind;
        // Whether the spec is given a fill colour, whatever the kind can do with it.
        bool fill;
        const char* subtype;
        // Whether /IC, the interior colour, must be there. A line and a polyline given a fill
        // still have none, while an arrow has one.
        bool ic;
        // Whether /CA, the opacity, must be there. Every row sets 0.5, yet text boxes and stamps
        // are expected to go without the entry.
        bool ca;
    };
    const Row rows[] = {
        {Kind::RECT, false, "Square", false, true},  {Kind::RECT, true, "Square", true, true},
        {Kind::ELLIPSE, true, "Circle", true, true}, {Kind::LINE, true, "Line", false, true},
        {Kind::ARROW, true, "Line", true, true},     {Kind::POLYGON, true, "Polygon", true, true},
        {Kind::CLOUD, false, "Polygon", false, true}, {Kind::POLYLINE, true, "PolyLine", false, true},
        {Kind::HIGHLIGHT, false, "Highlight", false, true}, {Kind::NOTE, false, "Text", false, true},
        {Kind::CARET, false, "Caret", false, true}, {Kind::TEXTBOX, false, "FreeText", false, false},
        {Kind::STAMP, false, "Stamp", false, false},
    };
    const QList<MarkupSpec> all = every_kind(0);
    for (const Row& r : rows) {
        SCOPED_TRACE(kind_value(r.kind).toStdString());
        // The result of find_if is dereferenced unchecked, so a row may only name a kind that
        // every_kind produces.
        MarkupSpec s = *std::find_if(all.begin(), all.end(), [&](const MarkupSpec& x) { return x.kind == r.kind; });
        // Set both ways, because every_kind already fills the rectangle and the unfilled row has
        // to clear that.
        s.style.fill = r.fill ? std::optional(Color{0, 0, 1}) : std::nullopt;
        s.style.opacity = 0.5;
        const Obj a = f.annot(add_markup(*f.session, s));
        EXPECT_EQ(a.get("Subtype").name(), QByteArray(r.subtype));
        EXPECT_EQ(bool(a.get("IC")), r.ic);
        EXPECT_EQ(bool(a.get("CA")), r.ca);
        EXPECT_EQ(bool(a.get("M")), !uses_appearance(r.kind));
        EXPECT_FALSE(a.get("Subj"));
        EXPECT_EQ(from_json(a.get(SPEC_KEY).text().toUtf8()).mark_id, s.mark_id);
        EXPECT_FALSE(a.get("CL"));  // a callout line belongs to callouts only
        if (r.kind == Kind::CLOUD) {
            // Style C with intensity 1 is what makes a viewer draw the polygon's border as a
            // cloud.
            EXPECT_EQ(a.get_path("BE/S").name(), "C");
            EXPECT_EQ(a.get_path("BE/I").to_real(), 1.0);
        }
        if (r.kind == Kind::ARROW) {
            // The two names are for the start and the end of the line, so the head sits at the
            // second point.
            EXPECT_EQ(a.get("LE").at(0).name(), "None");
            EXPECT_EQ(a.get("LE").at(1).name(), "ClosedArrow");
        }
    }
}

TEST(MarkupWrite, ItemsAreDrawnWhereTheyAreOnEveryPage)
{
    Fixture f;
    for (int page = 0; page < 3; ++page) {
        MarkupSpec rect = base_spec(Kind::RECT, page);
        rect.style.fill = Color{0, 0, 1};
        rect.style.color = Color{0, 0, 1};
        add_markup(*f.session, rect);
        MarkupSpec stamp = base_spec(Kind::STAMP, page);
        // Moved well away from the blue rectangle, so that neither sample can hit the wrong item.
        stamp.rect = {250, 300, 310, 330};
        stamp.source = test::green_source();
        add_markup(*f.session, stamp);
    }
    f.reopen();
    for (int page = 0; page < 3; ++page) {
        SCOPED_TRACE(page);
        const mupdf::RgbPixels px = mupdf::render_page(f.session->doc(), page, 1.0);
        const PageGeometry g = page_geometry(*f.session, page);
        // Takes a box in spec coordinates, converts it for the page's turn and crop, and reads the
        // pixel at its centre. On the plain page, 100 to 180 by 120 to 170 gives column 140, row
        // 145.
        auto pixel = [&](const Rect& r) {
            const QPointF c = to_display(g, r.to_qrect()).center();
            const auto* p = reinterpret_cast<const unsigned char*>(px.samples.constData()) + int(c.y()) * px.stride +
                            int(c.x()) * 3;
            return std::array<int, 3>{p[0], p[1], p[2]};
        };
        EXPECT_EQ(pixel({100, 120, 180, 170}), (std::array<int, 3>{0, 0, 255}));
        EXPECT_EQ(pixel({250, 300, 310, 330}), (std::array<int, 3>{0, 255, 0}));
        // Nothing is placed here; a white pixel shows that neither item spilled over the page.
        EXPECT_EQ(pixel({400, 500, 410, 510}), (std::array<int, 3>{255, 255, 255}));
    }
}

TEST(MarkupWrite, ReplaceGetsAGroupedCaretCompanion)
{
    Fixture f;
    MarkupSpec s = base_spec(Kind::REPLACE, 0);
    // Three marked lines of four corners each. The last is shorter, ending at x 150 instead of
    // 200, so a caret placed by the overall bounds would land in the wrong spot.
    s.points = {Point(100, 100), Point(200, 100), Point(100, 110), Point(200, 110),
                Point(100, 120), Point(200, 120), Point(100, 130), Point(200, 130),
                Point(100, 140), Point(150, 140), Point(100, 150), Point(150, 150)};
    s.rect = bounds(s.points);
    s.text = "new words";
    const int num = add_markup(*f.session, s);
    const Obj annots = f.session->doc().page_object(0).get("Annots").resolve();
    // One call wrote two annotations: the strikeout, whose number was returned, and the caret
    // after it.
    ASSERT_EQ(annots.len(), 2);
    const Obj caret = annots.at(1).resolve();
    EXPECT_EQ(caret.get("Subtype").name(), "Caret");
    EXPECT_EQ(caret.get("NM").text(), COMPANION_PREFIX + s.mark_id);
    // The reply link together with the type Group ties the caret to the strikeout, so that viewers
    // treat the two as one.
    EXPECT_EQ(caret.get("IRT").num(), num);
    EXPECT_EQ(caret.get("RT").name(), "Group");
    EXPECT_EQ(caret.get("Contents").text(), "new words");
    // Without a description of its own the caret cannot be taken for a separate item.
    EXPECT_FALSE(caret.get(SPEC_KEY));
    EXPECT_FALSE(caret.get("M"));
    EXPECT_FALSE(caret.get("Popup"));
    // Top-left at the end of the third line: PDF x 150, y 792 - 150 (the library adds a
    // small margin around the caret's drawing).
    const Obj r = caret.get("Rect");
    // A PDF rectangle may name any two opposite corners, so the left and top edges are found with
    // min and max instead of by position.
    EXPECT_NEAR(std::min(r.at(0).to_real(), r.at(2).to_real()), 150, 6);
    EXPECT_NEAR(std::max(r.at(1).to_real(), r.at(3).to_real()), 642, 6);
    // The companion is no item of its own.
    EXPECT_EQ(list_markup(*f.session).size(), 1);
}

TEST(MarkupWrite, RefusesWhatItCannotDrawBeforeWriting)
{
    Fixture f;
    struct Row {
        MarkupSpec spec;
        QString message;
    };
    // Pages run from 0 to 2, so 3 is the first index past the end.
    MarkupSpec off_page = base_spec(Kind::RECT, 3);
    MarkupSpec no_source = base_spec(Kind::SIGNATURE, 0);
    MarkupSpec no_file = base_spec(Kind::ATTACH, 0);
    MarkupSpec eraser = base_spec(Kind::INK_ERASER, 0);
    const Row rows[] = {
        {off_page, "Page out of range."},
        {no_source, "This item has no appearance to draw."},
        {no_file, "There is no file to attach."},
        {eraser, "Can't create ink_eraser"},
    };
    for (const Row& r : rows) {
        try {
            add_markup(*f.session, r.spec);
            ADD_FAILURE() << r.message.toStdString();
        } catch (const PdfError& e) {
            EXPECT_EQ(e.message(), r.message);
        }
    }
    // Three of the four refused specs aim at page 0. Neither an /Annots entry nor the modified
    // flag may appear, so the checks have to come before the first change to the document.
    EXPECT_FALSE(f.session->doc().page_object(0).get("Annots"));
    EXPECT_FALSE(f.session->is_modified());
}

TEST(MarkupWrite, TextBoxBordersAndBackgrounds)
{
    Fixture f;
    MarkupSpec box = base_spec(Kind::TEXTBOX, 0);
    // A width of zero has to be written out, because a PDF viewer takes a missing border width as
    // 1.
    box.style.width = 0;
    const Obj a = f.annot(add_markup(*f.session, box));
    EXPECT_EQ(a.get_path("BS/W").to_real(), 0.0);
    // The default style and rich text entries are only for boxes with styled text; this plain one
    // relies on /DA.
    EXPECT_FALSE(a.get("DS"));
    EXPECT_FALSE(a.get("RC"));
    EXPECT_TRUE(a.get("DA").text().contains("Helv"));
    // A filled box shows its background; an unfilled one none.
    MarkupSpec filled = base_spec(Kind::TEXTBOX, 0);
    filled.rect = {300, 300, 400, 400};
    filled.text = "";
    filled.style.fill = Color{0, 0, 1};
    add_markup(*f.session, filled);
    const mupdf::RgbPixels px0 = mupdf::render_page(f.session->doc(), 0, 1.0);
    auto at = [&](int x, int y) {
        const auto* p = reinterpret_cast<const unsigned char*>(px0.samples.constData()) + y * px0.stride + x * 3;
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(at(350, 350), (std::array<int, 3>{0, 0, 255}));
    // Inside the unfilled box but near its bottom right corner, clear of the short text at the
    // top.
    EXPECT_EQ(at(170, 160), (std::array<int, 3>{255, 255, 255}));

    for (int page : {1, 2}) {
        SCOPED_TRACE(page);
        MarkupSpec callout = every_kind(page)[int(Kind::CALLOUT)];
        callout.style.width = 1;
        const Obj c = f.annot(add_markup(*f.session, callout));
        EXPECT_EQ(c.get_path("BS/W").to_real(), 1.0);
        // Three points of two numbers each make up the leader line.
        EXPECT_EQ(c.get("CL").len(), 6);
        // The box is turned along with its page, so that the text reads upright when the page is
        // displayed.
        EXPECT_EQ(c.get("Rotate").to_int(), page == 1 ? 90 : 0);
        // The leader line reaches the tip: dark pixels near it on the displayed page.
        const mupdf::RgbPixels px = mupdf::render_page(f.session->doc(), page, 1.0);
        // A rectangle of no size carries the single point through to_display, which takes
        // rectangles.
        const QPointF tip =
            to_display(page_geometry(*f.session, page), QRectF(callout.points[2], QSizeF(0, 0))).topLeft();
        int dark = 0;
        // Looks at a window of 9 by 9 pixels, since the exact pixels the line's end covers depend
        // on rounding; one dark one is enough.
        for (int dy = -4; dy <= 4; ++dy)
            for (int dx = -4; dx <= 4; ++dx) {
                const auto* p = reinterpret_cast<const unsigned char*>(px.samples.constData()) +
                                (int(tip.y()) + dy) * px.stride + (int(tip.x()) + dx) * 3;
                dark += p[1] < 128 ? 1 : 0;
            }
        EXPECT_GT(dark, 0);
        // The annotation's box takes in the leader line.
        const MarkupItem item = list_markup(*f.session, QList<int>{page}).constLast();
        EXPECT_TRUE(item.rect.to_qrect().adjusted(-3, -3, 3, 3).contains(callout.rect.to_qrect()));
    }
}

TEST(MarkupWrite, StyledTextBoxesDrawTheirOwnTextAndKeepItThroughASave)
{
    Fixture f;
    for (Kind kind : {Kind::TEXTBOX, Kind::CALLOUT}) {
        MarkupSpec box = every_kind(1)[int(kind)];
        box.text = "plain bold";
        // The run covers characters 6 up to but not including 10, which is the word "bold" in
        // "plain bold". A single run is enough to make the box a styled one.
        box.style.runs = {FormatRun{6, 10, true}};
        box.style.color = {0, 0, 1};
        add_markup(*f.session, box);
    }
    f.reopen();
    const QList<MarkupItem> items = list_markup(*f.session);
    ASSERT_EQ(items.size(), 2);
    for (const MarkupItem& item : items) {
        SCOPED_TRACE(item.type_name.toStdString());
        const Obj a = f.annot(item.xref);
        EXPECT_EQ(a.get("DS").text(), "font: 12pt 'Helvetica'; text-align:left; color:#0000FF");
        EXPECT_TRUE(a.get("RC").text().contains("font-weight:bold;font-style:normal;text-decoration:none\">bold<"));
        const Obj n = a.get_path("AP/N");
        EXPECT_TRUE(n.resolve().get_path("Resources/XObject/VAVIText").is_stream());
        EXPECT_TRUE(n.read_stream().contains("/VAVIText Do"));
        // BT starts a text object. Its absence shows that the plain text is not drawn a second
        // time under the styled text.
        EXPECT_FALSE(n.read_stream().contains("BT"));
        EXPECT_EQ(item.spec->style.runs, (Runs{FormatRun{6, 10, true}}));
    }
    // The text shows: blue pixels inside the turned box.
    const mupdf::RgbPixels px = mupdf::render_page(f.session->doc(), 1, 2.0);
    // The text box only, without the callout's leader line. It is x, y, width and height, and the
    // loops double it because the page is rendered at scale 2.
    const QRectF shown = to_display(page_geometry(*f.session, 1), QRectF(100, 120, 80, 50));
    int blue = 0;
    for (int y = int(shown.top() * 2); y < int(shown.bottom() * 2); ++y)
        for (int x = int(shown.left() * 2); x < int(shown.right() * 2); ++x) {
            const auto* p = reinterpret_cast<const unsigned char*>(px.samples.constData()) + y * px.stride + x * 3;
            // White has a high blue value too, so red must also be low for a pixel to count.
            blue += (p[2] > 150 && p[0] < 100) ? 1 : 0;
        }
    EXPECT_GT(blue, 20);
}

TEST(MarkupWrite, RichTextAndDefaultStyle)
{
    Style s;
    s.font = "Times Roman";
    s.font_size = 10.5;
    s.bold = true;
    s.color = {1, 0.5, 0};
    // Half intensity becomes 80 in hex: 0.5 * 255 = 127.5, rounded up to 128.
    EXPECT_EQ(_default_style(s), "font: bold 10.5pt 'Times Roman'; text-align:left; color:#FF8000");
    const QString rc = _rich_text("a&b\n", Style{}, Color{0, 0, 0});
    EXPECT_TRUE(rc.startsWith("<?xml version=\"1.0\"?><body xmlns=\"http://www.w3.org/1999/xhtml\""));
    EXPECT_TRUE(rc.contains("xfa:spec=\"2.0.2\""));
    EXPECT_TRUE(rc.contains("style=\"font-size:12pt;text-align:left;color:#000000;font-family:'Helvetica'\">"));
    // The newline ends the first paragraph and opens a second, which stays empty and has no span.
    // The ampersand must be escaped to keep the XML valid.
    EXPECT_TRUE(rc.contains("<p dir=\"ltr\"><span style=\"font-weight:normal;font-style:normal;"
                            "text-decoration:none\">a&amp;b</span></p><p dir=\"ltr\"></p></body>"));
    Style runs;
    // Covers only the apostrophe in "x'y", with bold, underline and strikeout on and italic off.
    runs.runs = {FormatRun{1, 2, true, false, true, true}};
    EXPECT_TRUE(_rich_text("x'y", runs, Color{0, 0, 0})
                    .contains("font-weight:bold;font-style:normal;text-decoration:underline line-through\">"
                              "&#x27;</span>"));
}

TEST(MarkupWrite, TextBoxHeightAndEraser)
{
    // Empty text still takes one line, so the height is 12 * 1.25 + 6 = 21.
    EXPECT_DOUBLE_EQ(textbox_height("", 100, 12), 12 * 1.25 + 6);
    // Two words that do not fit side by side in 40 points wrap into two lines.
    EXPECT_DOUBLE_EQ(textbox_height("hello world", 44, 12), 2 * 12 * 1.25 + 6);
    EXPECT_DOUBLE_EQ(textbox_height("a\nb", 200, 10), 2 * 10 * 1.25 + 6);
    // A styled box is measured by the text layout: one more line, one more line height.
    Style bold;
    bold.bold = true;
    const double one_line = textbox_height("a", 200, 10, bold);
    const double two_lines = textbox_height("a\nb", 200, 10, bold);
    EXPECT_GT(one_line, 10);
    // Comparing differences cancels whatever fixed margin the box adds, so this holds without
    // knowing it.
    EXPECT_NEAR(two_lines - one_line,
                layout_size("a\nb", 10, TextOptions{.bold = true}).height() - layout_size("a", 10, TextOptions{.bold = true}).height(), 1e-9);

    MarkupSpec ink = base_spec(Kind::INK, 0);
    ink.points = {Point(0, 0), Point(10, 0), Point(20, 0), Point(30, 0), Point(40, 0)};
    const EraseResult cut = erase_from_ink(ink, {Point(20, -5), Point(20, 5)}, 2);
    ASSERT_TRUE(std::holds_alternative<MarkupSpec>(cut));
    // No strokes are given, so the five points count as one. The point at 20 is within the radius
    // and goes with the pieces of line on both sides of it, leaving 0 to 10 and 30 to 40.
    EXPECT_EQ(std::get<MarkupSpec>(cut).strokes, (QList<int>{2, 2}));
    EXPECT_EQ(std::get<MarkupSpec>(cut).rect, (Rect{0, 0, 40, 0}));
    EXPECT_TRUE(std::holds_alternative<InkUntouched>(erase_from_ink(ink, {Point(100, 100)}, 2)));
    EXPECT_TRUE(std::holds_alternative<InkUntouched>(erase_from_ink(ink, {}, 2)));
    // A one-point path erases around that point; what is left of a stroke below two points goes.
    ink.points = {Point(0, 0), Point(10, 0), Point(50, 50), Point(60, 50)};
    ink.strokes = {2, 2};
    const EraseResult one = erase_from_ink(ink, {Point(0, 0)}, 1);
    ASSERT_TRUE(std::holds_alternative<MarkupSpec>(one));
    // Only (0, 0) is hit, but (10, 0) is then alone in its stroke and is dropped too; the second
    // stroke is kept whole.
    EXPECT_EQ(std::get<MarkupSpec>(one).points, (QList<Point>{Point(50, 50), Point(60, 50)}));
    // With a radius of 80 every point is within reach, which gives a result distinct from an
    // untouched drawing.
    EXPECT_TRUE(std::holds_alternative<InkErased>(erase_from_ink(ink, {Point(0, 0), Point(60, 50)}, 80)));
}

TEST(MarkupWrite, TheEraserCutsTheLineBetweenPointsWhereverItCrossesIt)
{
    // One line from (0, 0) to (100, 0) with nothing recorded between its ends.
    MarkupSpec ink = base_spec(Kind::INK, 0);
    ink.points = {Point(0, 0), Point(100, 0)};
    // The cut reaches as far along the line as the radius allows. A dab 3 above it with radius 5
    // removes sqrt(25 - 9) = 4 to each side, from 46 to 54. A path 4 above it from 30 to 60
    // reaches 3 past each end, from 27 to 63. Slanting across at 45 degrees with radius 2 widens
    // the gap to 2 * sqrt(2) on each side of 50.
    const struct {
        const char* what;
        QList<Point> path;
        double radius;
        QList<Point> kept;  // empty: untouched
        // Points per remaining stroke. Each cut adds two new end points, so two cuts leave three
        // strokes of two.
        QList<int> strokes;
    } cases[] = {
        {"across the middle", {Point(50, -20), Point(50, 20)}, 5, {Point(0, 0), Point(45, 0), Point(55, 0), Point(100, 0)}, {2, 2}},
        {"slanting across", {Point(40, -10), Point(60, 10)}, 2,
         {Point(0, 0), Point(50 - 2 * std::sqrt(2.0), 0), Point(50 + 2 * std::sqrt(2.0), 0), Point(100, 0)}, {2, 2}},
        {"back and forth", {Point(20, -10), Point(20, 10), Point(70, 10), Point(70, -10)}, 3,
         {Point(0, 0), Point(17, 0), Point(23, 0), Point(67, 0), Point(73, 0), Point(100, 0)}, {2, 2, 2}},
        {"along part of it", {Point(30, 4), Point(60, 4)}, 5,
         {Point(0, 0), Point(27, 0), Point(63, 0), Point(100, 0)}, {2, 2}},
        {"one dab on it", {Point(50, 3)}, 5, {Point(0, 0), Point(46, 0), Point(54, 0), Point(100, 0)}, {2, 2}},
        {"passing beside", {Point(10, 6), Point(90, 6)}, 5, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const EraseResult result = erase_from_ink(ink, c.path, c.radius);
        if (c.kept.isEmpty()) {
            EXPECT_TRUE(std::holds_alternative<InkUntouched>(result));
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<MarkupSpec>(result));
        const MarkupSpec& cut = std::get<MarkupSpec>(result);
        EXPECT_EQ(cut.strokes, c.strokes);
        // An ASSERT, because the loop reads both lists by the same index.
        ASSERT_EQ(cut.points.size(), c.kept.size());
        for (qsizetype i = 0; i < c.kept.size(); ++i) {
            EXPECT_NEAR(cut.points[i].x(), c.kept[i].x(), 0.01) << i;
            EXPECT_NEAR(cut.points[i].y(), c.kept[i].y(), 0.01) << i;
        }
        // The stored box has to be worked out anew from the points that are left.
        EXPECT_EQ(cut.rect, bounds(cut.points));
    }
    // Crossed within the radius of an end, the end goes with the cut as before.
    const EraseResult end = erase_from_ink(ink, {Point(98, -10), Point(98, 10)}, 3);
    // The end at 100 is 2 from the path, within the radius of 3, so it is removed with its line.
    // The point at 0 is left alone, too few for a stroke, and nothing of the drawing remains.
    EXPECT_TRUE(std::holds_alternative<InkErased>(end));
}

}  // namespace
