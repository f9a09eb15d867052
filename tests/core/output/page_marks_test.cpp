/*
 * Checks the marks drawn on PDF pages (headers, footers, Bates numbers, watermarks, backgrounds
 * and placed labels) from adding them to finding, reading back and removing them. The fixture
 * opens small test files as sessions; a test adds marks from a settings struct, then asks which
 * pages carry a kind, what settings were stored and how many marks a removal took. Marks are
 * hidden from text extraction, so helpers that read them first rewrite the page's content. A check
 * that marks stay hidden must therefore read the words directly, before any such helper touches
 * that page. Further tests cover the settings text and templates without a page, and use outside
 * tools on saved files where these are installed.
 */
#include "core/mupdf/content_objects.h"
#include "core/mupdf/redact_images.h"
#include "core/mupdf/rgba_pictures.h"
#include "core/output/ghostscript.h"
#include "core/output/page_marks.h"
#include "core/output/page_marks_internal.h"
#include "core/pages/page_contents.h"
#include "core/pages/page_coords.h"
#include "core/text/words.h"
#include "pdf_builder.h"
#include "ppm.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

using namespace vivuruzoriz;
using namespace vivuruzoriz::page_marks;

namespace {

class PageMarks : public ::testing::Test {
protected:
    // The bytes go to a file first because a session opens a path, which also gives save()
    // somewhere to write. Two calls with the same name in one test write to the same file.
    std::unique_ptr<PdfSession> open(const QByteArray& pdf, const QString& name = QStringLiteral("report.pdf"))
    {
        return PdfSession::open(test::write_file(dir_, name, pdf));
    }
    // Page n of this file carries the text "Page n", which the tests rely on to tell the page's
    // own text from the marks.
    std::unique_ptr<PdfSession> numbered(int pages) { return open(test::numbered_pdf(pages)); }

    QTemporaryDir dir_;
};

// Marks keep their letters out of the page's text behind an empty replacement text; to read
// what a mark draws, the replacement is taken out of the page's content first.
void reveal_marks(PdfSession& s, int page)
{
    // A page's content may be split over several streams. They are joined with line breaks so that
    // the last token of one cannot run into the first of the next.
    QByteArrayList parts;
    for (const mupdf::Obj& stream : content_streams(s.doc().page_object(page)))
        parts.append(stream.read_stream());
    QByteArray content = parts.join('\n');
    // A page without hidden marks is left untouched, and a second call on the same page changes
    // nothing. Otherwise the page's content in the open session is really replaced, and a later
    // save would write it that way.
    if (content.contains("/ActualText ()"))
        replace_contents(s.doc(), page, content.replace("/ActualText ()", ""));
}

QString page_text(PdfSession& s, int page)
{
    reveal_marks(s, page);
    return selection_text(page_words(s, page));
}

// The text of the page's words inside the displayed box.
QString text_in(PdfSession& s, int page, const QRectF& displayed)
{
    reveal_marks(s, page);
    // Word boxes are in the page's own coordinates, while the tests give boxes as the page is
    // shown, after rotation and with y growing downward. Each word is converted first.
    const PageGeometry g = page_geometry(s, page);
    QStringList out;
    // A word counts as inside when its centre is, so one that sticks out over the edge is still
    // found and no word falls into two separate boxes.
    for (const Word& w : page_words(s, page))
        if (displayed.contains(to_display(g, w.rect).center()))
            out.append(w.text);
    return out.join(' ');
}

HeaderFooterSpec footer(const QString& text, const QString& position = QStringLiteral("bottom_center"))
{
    HeaderFooterSpec spec;
    spec.texts = {{position, text}};
    return spec;
}

QByteArray png_of(int width, int height)
{
    // Four bytes a pixel, all with the same value, give a plain half-transparent grey. Only the
    // size of the picture matters to the tests.
    mupdf::RgbaPicture p{width, height, QByteArray(width * height * 4, char(0x80))};
    return mupdf::encode_png(p);
}

}  // namespace

TEST_F(PageMarks, PageNumbersCountTheChosenPagesInTheOrderGiven)
{
    struct Case {
        // Page indices from 0, in the order in which they are to be numbered.
        QList<int> pages;
        long long first;
        QStringList expected;  // per page of the document
    };
    // {pages} is the last number used, not the count: three pages starting at 5 end at 5 + 3 - 1 =
    // 7. In the last case page index 4 comes first in the list and gets number 1, so the document
    // reads 3, 2, 1 from front to back.
    const QList<Case> cases{
        {{2, 3, 4}, 1, {"", "", "Page 1 of 3", "Page 2 of 3", "Page 3 of 3", ""}},
        {{2, 3, 4}, 5, {"", "", "Page 5 of 7", "Page 6 of 7", "Page 7 of 7", ""}},
        {{4, 3, 2}, 1, {"", "", "Page 3 of 3", "Page 2 of 3", "Page 1 of 3", ""}},
    };
    for (const Case& c : cases) {
        auto s = numbered(6);
        HeaderFooterSpec spec = footer(QStringLiteral("Page {page} of {pages}"));
        spec.first_number = c.first;
        add_header_footer(*s, c.pages, spec);
        EXPECT_TRUE(s->is_modified());
        // The box is the bottom 92 points of a 612 x 792 page. The page's own "Page n" lies
        // outside it, so a page without a footer gives an empty string.
        for (int p = 0; p < 6; ++p)
            EXPECT_EQ(text_in(*s, p, QRectF(0, 700, 612, 92)), c.expected[p]) << p;
        // The pages come back in document order, also when they were given as 4, 3, 2.
        EXPECT_EQ(pages_with(*s, "header"), QList<int>({2, 3, 4}));
        EXPECT_TRUE(pages_with(*s, "bates").isEmpty());
    }
}

TEST_F(PageMarks, HeaderPositionsFollowTheDisplayedPage)
{
    // A page turned a quarter: its marks still sit at the displayed corners, upright.
    auto s = open(test::text_pdf({test::PageSpec{612, 792, 90, {}}}));
    HeaderFooterSpec spec;
    // "middle" is no known position and the last text is blank. Both are dropped without an error
    // because other entries can still be drawn.
    spec.texts = {{"top_left", "Alpha"}, {"bottom_right", "Omega"}, {"middle", "Nowhere"}, {"top_right", "   "}};
    add_header_footer(*s, {0}, spec);
    const QSizeF shown = page_geometry(*s, 0).displayed_size();
    // The quarter turn swaps the sides, and the boxes below depend on it: the bottom right corner
    // box runs from 592 to 792 and from 532 to 612.
    ASSERT_EQ(shown, QSizeF(792, 612));
    EXPECT_EQ(text_in(*s, 0, QRectF(0, 0, 200, 80)), "Alpha");
    EXPECT_EQ(text_in(*s, 0, QRectF(592, 532, 200, 80)), "Omega");
    // The whole page is read to show that the two dropped entries were drawn nowhere else. Sorting
    // makes the check independent of reading order.
    QStringList all = page_text(*s, 0).trimmed().split(QRegularExpression("\\s+"));
    all.sort();
    EXPECT_EQ(all, QStringList({"Alpha", "Omega"}));
}

TEST_F(PageMarks, BlankOrUnknownTemplatesAndBadPagesAreRefused)
{
    auto s = numbered(3);
    HeaderFooterSpec blank;
    // One text is blank and the other has an unknown position, so nothing is left to draw. Unlike
    // a partly usable set, this is an error.
    blank.texts = {{"top_left", "  "}, {"elsewhere", "x"}};
    try {
        add_header_footer(*s, {0}, blank);
        FAIL() << "no error";
    } catch (const PdfError& e) {
        EXPECT_EQ(e.message(), "Enter some header or footer text.");
    }
    // Page 0 exists but page 3 does not. The whole list must be refused before page 0 is marked,
    // which the last two checks of this test confirm.
    EXPECT_THROW(add_header_footer(*s, {0, 3}, footer("x")), PdfError);
    EXPECT_THROW(add_watermark(*s, {-1}, WatermarkSpec{}), PdfError);
    EXPECT_THROW(remove_marks(*s, "header", QList<int>{7}), PdfError);
    EXPECT_TRUE(pages_with(*s, "header").isEmpty());
    EXPECT_FALSE(s->is_modified());
}

TEST_F(PageMarks, BatesSetIsOneKindAndRemovesWhole)
{
    auto s = numbered(3);
    HeaderFooterSpec spec;
    // One template with {bates} makes the whole set of the kind "bates", the plain text at the top
    // left included. That is why asking for "header" finds nothing below.
    spec.texts = {{"top_left", "Smith v. Jones"}, {"bottom_right", "{bates}"}};
    spec.bates_prefix = "TN-";
    add_header_footer(*s, {0, 1}, spec);
    EXPECT_EQ(pages_with(*s, "bates"), QList<int>({0, 1}));
    EXPECT_FALSE(saved_spec(*s, "header"));
    EXPECT_TRUE(page_text(*s, 0).contains("TN-000001"));
    EXPECT_TRUE(page_text(*s, 1).contains("TN-000002"));
    EXPECT_EQ(remove_marks(*s, "header"), 0);
    // Marks are counted, not pages: two positions on two pages make 4.
    EXPECT_EQ(remove_marks(*s, "bates"), 4);
    // Reading the text above has already rewritten pages 0 and 1, and the marks must still have
    // been found and cut. What remains is each page's own text.
    for (int p = 0; p < 3; ++p)
        EXPECT_EQ(page_text(*s, p).trimmed(), QStringLiteral("Page %1").arg(p + 1));
    EXPECT_TRUE(pages_with(*s, "bates").isEmpty());
}

TEST(PageMarkTemplates, Expand)
{
    // A fixed moment keeps the expected dates constant; 7 March 2026 is a Saturday.
    const QDateTime when(QDate(2026, 3, 7), QTime(14, 5, 9));
    struct Case {
        QString text;
        HeaderFooterSpec spec;
        // The place of the page in the chosen list, counted from 0: 2 gives {page} = 3, and 1
        // gives the Bates number 2 when the start is 1.
        long long n;
        QString file;
        QString expected;
    };
    HeaderFooterSpec tn;
    tn.bates_prefix = "TN-";
    HeaderFooterSpec wide;
    wide.bates_start = 1234567;
    // The digit count is a minimum width. 1234567 is longer than three digits and is written
    // whole, not cut.
    wide.bates_digits = 3;
    HeaderFooterSpec no_digits;
    no_digits.bates_start = 7;
    no_digits.bates_digits = 0;
    HeaderFooterSpec dated;
    // A placeholder inside the prefix is itself expanded, giving "Mar 07, 2026/000001". A file
    // name is not: "{page}.pdf" stays as it is, so a file's name cannot change the numbering text.
    dated.bates_prefix = "{date}/";
    HeaderFooterSpec custom_date;
    // "%%" gives one percent sign, while the unknown "%q" and the lone "%" at the end are kept as
    // written.
    custom_date.date_format = "%A %d.%m.%y %H:%M:%S %% %q %";
    const QList<Case> cases{
        {"{bates}", tn, 0, "a.pdf", "TN-000001"},
        {"{bates}", tn, 1, "a.pdf", "TN-000002"},
        {"{bates}", wide, 0, "a.pdf", "1234567"},
        {"{bates}", no_digits, 0, "a.pdf", "7"},
        {"{bates}", dated, 0, "a.pdf", "Mar 07, 2026/000001"},
        {"{file} p{page}", HeaderFooterSpec{}, 2, "{page}.pdf", "{page}.pdf p3"},
        {"{page}/{pages}", HeaderFooterSpec{}, 0, "", "1/4"},
        {"{date}", custom_date, 0, "", "Saturday 07.03.26 14:05:09 % %q %"},
    };
    // The total is 4 in every case, so "{page}/{pages}" with n = 0 gives "1/4".
    for (const Case& c : cases)
        EXPECT_EQ(expand(c.text, c.spec, c.n, 4, c.file, when), c.expected) << c.text.toStdString();
    // A pattern that would make a huge text is cut short.
    EXPECT_LE(format_mark_date(QString("%B").repeated(10000), when).size(), 256);
}

TEST(PageMarkSettings, WrittenExactlyAndReadBack)
{
    // The text is compared byte for byte, which fixes the order of the keys, the ".0" on whole
    // decimal numbers and null for an absent picture.
    EXPECT_EQ(spec_json(WatermarkSpec{}),
              R"({"type":"WatermarkSpec","spec":{"text":"CONFIDENTIAL","image":null,"font":"sans","color":[0.8,0.1,0.1],"opacity":0.25,"rotation":45.0,"scale":0.6,"behind":true}})");
    EXPECT_EQ(spec_json(BackgroundSpec{}),
              R"({"type":"BackgroundSpec","spec":{"color":[1.0,1.0,0.85],"image":null,"opacity":1.0,"scale":1.0}})");
    HeaderFooterSpec h;
    h.texts = {{"top_left", "Stra\u00dfe \"\u00e9\" \\ \U0001F600"}};
    const QByteArray json = spec_json(h);
    EXPECT_EQ(json,
              R"({"type":"HeaderFooterSpec","spec":{"texts":{"top_left":"Stra\u00dfe \"\u00e9\" \\ \ud83d\ude00"},)"
              R"("font":"sans","bold":false,"size":10.0,"color":[0.0,0.0,0.0],"margin":36.0,"first_number":1,)"
              R"("bates_prefix":"","bates_suffix":"","bates_start":1,"bates_digits":6,"date_format":"%b %d, %Y"}})");
    EXPECT_EQ(parse_spec(json), page_marks::MarkSpec(h));

    BackgroundSpec pic;
    pic.color.reset();
    // The length is given because the data holds a zero byte, where a plain C string would end.
    // That byte has to survive the round trip.
    pic.image = QByteArray("\x89PNG\0\1", 6);
    EXPECT_EQ(parse_spec(spec_json(pic)), page_marks::MarkSpec(pic));
}

TEST(PageMarkSettings, UntrustedTextIsCheckedBeforeUse)
{
    // The expected result of the first case: the two given values are taken, the absent ones keep
    // their defaults, and unknown keys are passed over at both levels.
    WatermarkSpec extra;
    extra.rotation = 30;
    extra.behind = false;
    struct Case {
        QByteArray text;
        std::optional<page_marks::MarkSpec> expected;
    };
    // An absent field is filled with its default, but a field of the wrong type or out of range
    // rejects the whole text. It is never replaced by a default, so a caller gets either a
    // complete spec or nothing.
    const QList<Case> cases{
        {R"({"type":"WatermarkSpec","spec":{"rotation":30,"behind":false,"unknown":[1,2]},"more":1})", extra},
        {R"({"type":"BackgroundSpec","spec":{}})", BackgroundSpec{}},
        {R"({"type":"StampSpec","spec":{}})", std::nullopt},
        {R"({"spec":{}})", std::nullopt},
        {R"({"type":"WatermarkSpec"})", std::nullopt},
        {R"([1,2])", std::nullopt},
        {R"({"type":"WatermarkSpec","spec":{"text":)", std::nullopt},
        {R"({"type":"WatermarkSpec","spec":{"text":5}})", std::nullopt},
        {R"({"type":"WatermarkSpec","spec":{"color":[1,0]}})", std::nullopt},
        {R"({"type":"WatermarkSpec","spec":{"color":"red"}})", std::nullopt},
        {R"({"type":"WatermarkSpec","spec":{"image":{"b64":"@@@"}}})", std::nullopt},
        {R"({"type":"WatermarkSpec","spec":{"image":"abc"}})", std::nullopt},
        {R"({"type":"HeaderFooterSpec","spec":{"texts":["a"]}})", std::nullopt},
        {R"({"type":"HeaderFooterSpec","spec":{"bates_digits":100000000}})", std::nullopt},
        {R"({"type":"HeaderFooterSpec","spec":{"size":1e300}})", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_spec(c.text), c.expected) << c.text.constData();
    // This is well-formed and of the right type, so its size alone is the ground for refusal.
    const QByteArray huge = R"({"type":"WatermarkSpec","spec":{"text":")" + QByteArray(70 * 1024 * 1024, 'a') + "\"}}";
    EXPECT_FALSE(parse_spec(huge));
}

TEST_F(PageMarks, UpdateReadsTheFirstMarkBack)
{
    auto s = numbered(4);
    HeaderFooterSpec spec = footer("\u0416\u0443\u0440\u043d\u0430\u043b {page}");
    spec.bold = true;
    add_header_footer(*s, {1, 3}, spec);
    // The result pairs the settings with the list of pages that carry this kind of mark.
    const auto saved = saved_spec(*s, "header");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->first, page_marks::MarkSpec(spec));
    EXPECT_EQ(saved->second, QList<int>({1, 3}));
    // Text outside the standard fonts' characters is drawn, not boxed.
    EXPECT_TRUE(page_text(*s, 3).contains("\u0416\u0443\u0440\u043d\u0430\u043b 2")) << page_text(*s, 3).toStdString();

    s->save();
    // A new session on the saved file shows that the settings are stored in the PDF itself and not
    // only in memory.
    auto again = PdfSession::open(s->path());
    ASSERT_TRUE(saved_spec(*again, "header"));
    EXPECT_EQ(saved_spec(*again, "header")->first, page_marks::MarkSpec(spec));
}

TEST_F(PageMarks, RemovingCutsInvocationsOnlyOnTheChosenPages)
{
    // Both pages inherit one resource dictionary from the page tree.
    const QByteArray pdf = test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 300 300] /Resources 5 0 R >>",
        "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>",
        "<< /Type /Page /Parent 2 0 R /Contents 7 0 R >>",
        "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>",
        "<< /Length 33 >>\nstream\nBT /F1 12 Tf 20 20 Td (one) Tj ET\nendstream",
        "<< /Length 33 >>\nstream\nBT /F1 12 Tf 20 20 Td (two) Tj ET\nendstream",
    });
    // With one shared resource dictionary, anything registered there is visible from both pages.
    // Only the drawing command in a page's own content tells which page really shows the mark.
    auto s = open(pdf);
    add_watermark(*s, {0, 1}, WatermarkSpec{});
    EXPECT_EQ(pages_with(*s, "watermark"), QList<int>({0, 1}));
    EXPECT_EQ(remove_marks(*s, "watermark", QList<int>{0}), 1);
    // Page 0 is no longer listed although its resources still hold the mark's object, so finding
    // marks goes by what a page draws.
    EXPECT_EQ(pages_with(*s, "watermark"), QList<int>({1}));
    EXPECT_TRUE(page_text(*s, 1).contains("CONFIDENTIAL"));
    EXPECT_FALSE(page_text(*s, 0).contains("CONFIDENTIAL"));
    EXPECT_TRUE(page_text(*s, 0).contains("one"));
    // The tagged object stays among the resources, unused.
    const mupdf::Obj xobjects = s->doc().page_object(0).get_inheritable("Resources").resolve().get("XObject").resolve();
    EXPECT_EQ(xobjects.dict_len(), 2);
}

TEST_F(PageMarks, PlacedMarksAreFilteredBySettingsText)
{
    auto s = numbered(2);
    // Placed marks take a kind and a free settings text from the caller instead of a spec struct.
    // The same kind may be placed on a page more than once.
    place_mark(*s, 0, QRectF(10, 10, 60, 30), test::green_source(), "fieldlabel", R"({"field":"a"})");
    place_mark(*s, 0, QRectF(10, 50, 60, 30), test::green_source(), "fieldlabel", R"({"field":"b \u00fc"})");
    // Placing a mark this way does not flag the session as changed, unlike adding a header or
    // footer. Removing one does, as checked further down.
    EXPECT_FALSE(s->is_modified());
    EXPECT_EQ(pages_with(*s, "fieldlabel"), QList<int>({0}));
    QStringList seen;
    // The filter gets a mark's stored settings text and returns true for a mark to remove. It also
    // records its calls, so the test can check that each mark is offered once, in the order
    // placed.
    const auto field_b = [&seen](const QString& text) {
        seen.append(text);
        return QJsonDocument::fromJson(text.toUtf8()).object().value("field").toString() == "b \u00fc";
    };
    EXPECT_EQ(remove_marks(*s, "fieldlabel", std::nullopt, field_b), 1);
    EXPECT_EQ(seen, QStringList({R"({"field":"a"})", R"({"field":"b \u00fc"})"}));
    EXPECT_TRUE(s->is_modified());
    EXPECT_EQ(pages_with(*s, "fieldlabel"), QList<int>({0}));
    EXPECT_EQ(remove_marks(*s, "fieldlabel"), 1);
    EXPECT_TRUE(pages_with(*s, "fieldlabel").isEmpty());

    // A mark drawn twice by the page loses both invocations.
    place_mark(*s, 1, QRectF(10, 10, 60, 30), test::green_source(), "fieldlabel", "x");
    const QList<mupdf::Obj> streams = content_streams(s->doc().page_object(1));
    // The last stream holds the mark's drawing command. Two more copies after the original content
    // make three, hence the count of 3 below.
    const QByteArray twice = streams.last().read_stream().repeated(2);
    QByteArray all;
    for (const auto& st : streams)
        all += st.read_stream() + '\n';
    replace_contents(s->doc(), 1, all + twice);
    EXPECT_EQ(remove_marks(*s, "fieldlabel", QList<int>{1}), 3);
}

TEST_F(PageMarks, WatermarkAndBackgroundGeometry)
{
    auto s = numbered(1);
    WatermarkSpec tall;
    tall.image = png_of(50, 100);
    tall.rotation = 0;
    tall.scale = 0.6;
    add_watermark(*s, {0}, tall);
    const QList<mupdf::ImagePlacement> placed = mupdf::image_placements(s->doc(), 0);
    ASSERT_EQ(placed.size(), 1);
    // 712.8 is nine tenths of the page height of 792, and the width is half of that because the
    // picture is twice as tall as wide. Centring gives (612 - 356.4) / 2 = 127.8 at the left and
    // (792 - 712.8) / 2 = 39.6 at the top.
    EXPECT_NEAR(placed[0].box.width(), 356.4, 0.05);
    EXPECT_NEAR(placed[0].box.height(), 712.8, 0.05);
    EXPECT_NEAR(placed[0].box.left(), 127.8, 0.05);
    EXPECT_NEAR(placed[0].box.top(), 39.6, 0.05);

    struct Case {
        double scale;
        double width;  // of a 100 x 100 picture on a 612 x 792 page: fits at 612
    };
    // The scale is held between 0.05 and 1: 0.01 gives 0.05 x 612 = 30.6, and 2 gives the full
    // 612. In between it applies directly, so 0.5 gives 306.
    for (const Case& c : {Case{0.01, 30.6}, Case{0.5, 306}, Case{2, 612}}) {
        auto b = numbered(1);
        BackgroundSpec spec;
        spec.image = png_of(100, 100);
        spec.scale = c.scale;
        add_background(*b, {0}, spec);
        const auto boxes = mupdf::image_placements(b->doc(), 0);
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_NEAR(boxes[0].box.width(), c.width, 0.05) << c.scale;
        EXPECT_NEAR(boxes[0].box.center().y(), 396, 0.05) << c.scale;
        // Behind: the page's own text still reads.
        EXPECT_EQ(page_text(*b, 0).trimmed(), "Page 1");
    }
}

// What a call refuses with, or "<no error>".
static QString message(const std::function<void()>& make)
{
    // Only PdfError is turned into text. Any other exception passes through and fails the test
    // that called.
    try {
        make();
    } catch (const PdfError& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

TEST_F(PageMarks, SourcesRefuseWhatCannotBeDrawn)
{
    WatermarkSpec blank;
    blank.text = "  ";
    // The source builders are called directly, without a document, so these refusals come from the
    // settings alone.
    EXPECT_EQ(message([&] { _watermark_source(blank); }), "Enter the watermark text.");
    BackgroundSpec none;
    // The default background has a color, so it must be removed to get one with nothing to draw.
    none.color.reset();
    EXPECT_EQ(message([&] { _background_source(none, 100, 100); }), "Choose a color or a picture for the background.");
    WatermarkSpec broken;
    broken.image = QByteArray("not a picture");
    // The wording for an unreadable picture is left open; only the refusal is required.
    EXPECT_NE(message([&] { _watermark_source(broken); }), "<no error>");

    QTemporaryDir dir;
    const QString bad = test::write_file(dir, "bad.png", "garbage");
    // A file that is not a picture and a file that does not exist are both reported as PdfError.
    EXPECT_THROW(image_bytes(bad), PdfError);
    EXPECT_THROW(image_bytes(dir.filePath("missing.png")), PdfError);
    const QString good = test::write_file(dir, "good.png", png_of(3, 2));
    EXPECT_TRUE(mupdf::is_png(image_bytes(good)));
}

// The checks run before a command changes anything: they must refuse exactly what adding refuses.
TEST_F(PageMarks, SourceChecksAgreeWithAdding)
{
    WatermarkSpec blank;
    blank.text = "  ";
    WatermarkSpec broken;
    broken.image = QByteArray("not a picture");
    WatermarkSpec picture;
    picture.image = png_of(3, 2);
    // The flag says whether adding should succeed. It guards against both sides failing alike,
    // which comparing the messages alone would let pass.
    const QList<std::pair<WatermarkSpec, bool>> watermarks{{{}, true}, {blank, false}, {broken, false}, {picture, true}};
    for (const auto& [spec, builds] : watermarks) {
        auto s = numbered(1);
        const QString added = message([&] { add_watermark(*s, {0}, spec); });
        EXPECT_EQ(added == "<no error>", builds) << qPrintable(added);
        // The messages must be equal, and "<no error>" stands for success, so one comparison
        // covers both outcomes.
        EXPECT_EQ(message([&] { check_watermark_source(spec); }), added);
    }

    BackgroundSpec none;
    none.color.reset();
    BackgroundSpec bad;
    bad.image = QByteArray("not a picture");
    BackgroundSpec small;
    small.image = png_of(3, 2);
    // The smallest scale in effect, on a tiny picture, must still give something that can be
    // drawn.
    small.scale = 0.05;
    const QList<std::pair<BackgroundSpec, bool>> backgrounds{{{}, true}, {none, false}, {bad, false}, {small, true}};
    for (const auto& [spec, builds] : backgrounds) {
        auto s = numbered(1);
        const QString added = message([&] { add_background(*s, {0}, spec); });
        EXPECT_EQ(added == "<no error>", builds) << qPrintable(added);
        EXPECT_EQ(message([&] { check_background_source(spec); }), added);
    }
}

TEST_F(PageMarks, SavedFileShowsMarksToOtherReadersOnlyWhereChosen)
{
    if (!test::tool_available("pdftotext"))
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    QStringList files{test::write_file(dir_, "ours.pdf", test::numbered_pdf(10))};
    // The same pages as another program writes them (object streams, its own resources).
    if (const auto gs = output::ghostscript::find()) {
        // If Ghostscript is absent or its run fails, the test goes on with the first file alone.
        const QString theirs = dir_.filePath("theirs.pdf");
        if (test::run_tool(*gs, {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                                 "-sOutputFile=" + theirs, files.first()}) == 0)
            files.append(theirs);
    }
    // The tool counts pages from 1, and the same number as first and last page limits the output
    // to that page.
    const auto text_of = [](const QString& file, int page) {
        QByteArray out;
        test::run_tool("pdftotext", {"-f", QString::number(page), "-l", QString::number(page), file, "-"}, &out);
        return QString::fromUtf8(out);
    };
    // What the marks draw: a copy of the saved file whose marks are revealed to readers.
    const auto revealed = [&](const QString& file) {
        // The marks are revealed in a separate session and saved under another name, so the file
        // under test keeps them hidden. Each call overwrites the previous copy, so a copy must be
        // read before the next one is made.
        auto copy = PdfSession::open(file);
        for (int p = 0; p < copy->page_count(); ++p)
            reveal_marks(*copy, p);
        const QString path = dir_.filePath("revealed.pdf");
        copy->save_as(path);
        return path;
    };
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        auto s = PdfSession::open(file);
        add_header_footer(*s, {1, 2, 3}, footer("Page {page} of {pages}"));
        s->save();
        const QString drawn = revealed(s->path());
        for (int p = 1; p <= 10; ++p) {
            // Page indices 1 to 3 are pages 2 to 4 for the outside tool, so page 2 carries "Page 1
            // of 3".
            const bool chosen = p >= 2 && p <= 4;
            // The footers are artifacts: the page's own text reads as it did.
            EXPECT_FALSE(text_of(s->path(), p).contains(" of ")) << p;
            EXPECT_TRUE(text_of(s->path(), p).contains(QStringLiteral("Page %1").arg(p))) << p;
            EXPECT_EQ(text_of(drawn, p).contains(QStringLiteral("Page %1 of 3").arg(p - 1)), chosen) << p;
            // The pages' own text never contains " of ", so finding it means that a footer is
            // there.
            EXPECT_EQ(text_of(drawn, p).contains(" of "), chosen) << p;
        }
        EXPECT_EQ(remove_marks(*s, "header"), 3);
        s->save();
        // The marks are revealed again before looking for leftovers, since a footer that was still
        // present but hidden would not show in the plain text.
        const QString left = revealed(s->path());
        for (int p = 1; p <= 10; ++p)
            EXPECT_FALSE(text_of(left, p).contains(" of ")) << p;
        // Exit code 0 means that qpdf found neither errors nor warnings in the file's structure.
        if (test::tool_available("qpdf")) {
            EXPECT_EQ(test::run_tool("qpdf", {"--check", s->path()}), 0);
        }
    }
}

// Marks are artifacts of the kind a reader expects, and their letters stay out of the page's
// text for other readers and for the program's own search and copy: a watermark across two
// lines of body text no longer breaks them up. The marks are still drawn.
TEST_F(PageMarks, MarksAreArtifactsThatTextReadersLeaveOut)
{
    // The lines stand at 420 and 380, on either side of the page's middle at 396, so a centred
    // watermark runs across both.
    const QByteArray two_lines = test::text_pdf({test::PageSpec{
        612, 792, 0, {test::TextItem{72, 420, 12, "The quarterly figures are final."}, test::TextItem{72, 380, 12, "Nothing else changed this year."}}}});
    struct Case {
        const char* what;
        std::function<void(PdfSession&)> add;
        QByteArray artifact;
    };
    // The position decides the subtype: a text at the top is tagged as a header and one at the
    // bottom as a footer, though both belong to the kind "header". A background has a type of its
    // own and no subtype.
    const QList<Case> cases{
        {"watermark", [](PdfSession& s) { add_watermark(s, {0}, WatermarkSpec{}); },
         "/Artifact <</Type /Pagination /Subtype /Watermark>> BDC"},
        {"watermark on top",
         [](PdfSession& s) {
             WatermarkSpec spec;
             spec.behind = false;
             add_watermark(s, {0}, spec);
         },
         "/Artifact <</Type /Pagination /Subtype /Watermark>> BDC"},
        {"header", [](PdfSession& s) { add_header_footer(s, {0}, footer("Draft copy", "top_left")); },
         "/Artifact <</Type /Pagination /Subtype /Header>> BDC"},
        {"footer", [](PdfSession& s) { add_header_footer(s, {0}, footer("Page {page} of {pages}")); },
         "/Artifact <</Type /Pagination /Subtype /Footer>> BDC"},
        {"background", [](PdfSession& s) { add_background(s, {0}, BackgroundSpec{}); },
         "/Artifact <</Type /Background>> BDC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = open(two_lines, QStringLiteral("%1.pdf").arg(QString::fromLatin1(c.what).replace(' ', '_')));
        c.add(*s);
        QByteArrayList parts;
        for (const mupdf::Obj& stream : content_streams(s->doc().page_object(0)))
            parts.append(stream.read_stream());
        EXPECT_TRUE(parts.join('\n').contains(c.artifact)) << parts.join('\n').constData();
        // The words are read directly, because page_text would reveal the marks and spoil the
        // check.
        const QString ours = selection_text(page_words(*s, 0)).simplified();
        EXPECT_EQ(ours, "The quarterly figures are final. Nothing else changed this year.");
        // The outside tools read the file on disk, so the marks must be saved first.
        s->save();
        if (!test::tool_available("pdftotext"))
            continue;
        QByteArray out;
        ASSERT_EQ(test::run_tool("pdftotext", {s->path(), "-"}, &out), 0);
        EXPECT_EQ(QString::fromUtf8(out).simplified(),
                  "The quarterly figures are final. Nothing else changed this year.");
        if (test::tool_available("qpdf")) {
            EXPECT_EQ(test::run_tool("qpdf", {"--check", s->path()}), 0);
        }
    }
}

// The watermark is drawn all the same: poppler's picture of the page has its red letters.
TEST_F(PageMarks, ArtifactWatermarkIsStillDrawnForOtherReaders)
{
    if (!test::tool_available("pdftoppm"))
        GTEST_SKIP() << "pdftoppm (poppler-utils) is not installed";
    auto s = numbered(1);
    WatermarkSpec spec;
    // Full opacity keeps the color strong. The default red of 0.8, 0.1, 0.1 gives about 204, 26,
    // 26, which passes the limits below. At the default opacity of 0.25 on white the green would
    // be about 198 and no pixel would count.
    spec.opacity = 1;
    add_watermark(*s, {0}, spec);
    s->save();
    const mupdf::RgbPixels px = test::read_ppm(test::poppler_first_page(s->path()));
    ASSERT_GT(px.width, 0);
    int red = 0;
    for (int y = 0; y < px.height; ++y)
        for (int x = 0; x < px.width; ++x) {
            // Rows start a stride apart, which may be more than three bytes a pixel. The cast to
            // unsigned matters because a plain char can be negative for values above 127.
            const auto* p = reinterpret_cast<const unsigned char*>(px.samples.constData()) + y * px.stride + x * 3;
            red += p[0] > 150 && p[1] < 80 && p[2] < 80 ? 1 : 0;
        }
    // Blended pixels at the edges of the letters may miss the color limits, so the test asks for a
    // minimum and not an exact count.
    EXPECT_GT(red, 500);
}
