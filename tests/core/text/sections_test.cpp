/*
 * Builds small PDFs in memory and checks which sections are recognised in them, from a printed
 * contents page or from the look of headings. Pages are described as texts and links measured from
 * the top; build() turns them into PDF objects and opens the bytes as a document, which then goes
 * to from_toc, from_headings or find_sections. Results are compared in order, down to the page
 * index and height. Several inputs sit just on either side of a limit, so changing a size, an
 * offset or a number of rows can change what a test proves.
 */
#include "core/mupdf/document.h"
#include "pdf_builder.h"
#include "core/text/sections.h"

#include <QRectF>
#include <gtest/gtest.h>

using namespace vivuruzoriz;

namespace {

// Text placed by its baseline measured from the page's top (y down), as the module sees it.
struct Text {
    double x = 72;
    double baseline = 72;
    double size = 10;
    QByteArray text;
    bool bold = false;
    bool invisible = false;
};

struct GoTo {
    QRectF area;  // top-left origin
    // Zero-based index of the target page; build() turns it into an object number.
    int page = 0;
    double y = 0;  // target height from the top
};

struct Page {
    QList<Text> texts;
    QList<GoTo> links;
};

// Must equal the /MediaBox height in build(). Heights from the top become PDF heights by H - y, so
// a baseline of 72 is written as 720.
constexpr double H = 792;
// Where MuPDF puts the top of a Helvetica glyph box, in font sizes above the baseline.
constexpr double ASCENT = 1.075;

// Every text item is its own text object, so MuPDF is free to split or join them.
mupdf::Document build(const QList<Page>& pages)
{
    // References in the PDF count objects from 1, so the order of this list is fixed: 1 is the
    // catalog, 2 the page tree, 3 and 4 the fonts that pages call /F1 and /F2. The page tree stays
    // empty until all pages have their numbers.
    QList<QByteArray> objs = {"<< /Type /Catalog /Pages 2 0 R >>", {},
                              "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
                              "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>"};
    QByteArray kids;
    // Each page takes two objects, itself and its content stream: page 0 is 5 and 6, page 1 is 7
    // and 8. The two appends below must keep that order.
    auto page_obj = [](int i) { return 5 + 2 * i; };
    for (int i = 0; i < pages.size(); ++i) {
        QByteArray content;
        for (const Text& t : pages[i].texts) {
            // Backslashes are doubled first; done last, that would also double the ones put before
            // the parentheses.
            QByteArray escaped = t.text;
            escaped.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)");
            // The text is joined on after the last arg(), so a % in it is not taken for a place
            // marker and bytes such as 0xB7 reach the page unchanged.
            content += QStringLiteral("BT %1 /F%2 %3 Tf %4 %5 Td (")
                           .arg(t.invisible ? "3 Tr" : "")
                           .arg(t.bold ? 2 : 1)
                           .arg(t.size)
                           .arg(t.x)
                           .arg(H - t.baseline)
                           .toLatin1() +
                       escaped + ") Tj ET\n";
        }
        QByteArray annots;
        // A PDF /Rect runs from the lower left to the upper right corner, so bottom comes before
        // top once flipped: an area from 170 to 184 down the page becomes 608 to 622.
        for (const GoTo& l : pages[i].links)
            annots += QStringLiteral("<< /Type /Annot /Subtype /Link /Border [0 0 0] /Rect [%1 %2 %3 %4] "
                                     "/Dest [%5 0 R /XYZ 0 %6 0] >> ")
                          .arg(l.area.left())
                          .arg(H - l.area.bottom())
                          .arg(l.area.right())
                          .arg(H - l.area.top())
                          .arg(page_obj(l.page))
                          .arg(H - l.y)
                          .toLatin1();
        objs.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R "
                    "/F2 4 0 R >> >> /Contents " +
                    QByteArray::number(page_obj(i) + 1) + " 0 R /Annots [" + annots + "] >>");
        // /Length counts the content alone, without the line break before endstream.
        objs.append("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream");
        kids += QByteArray::number(page_obj(i)) + " 0 R ";
    }
    objs[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages.size()) + " >>";
    return mupdf::Document::open_bytes(test::pdf_from_objects(objs));
}

// A page of ordinary text of size 10: enough to fix the body size.
Page body_page(const QByteArray& first = "The body text runs on for a while here")
{
    Page p;
    // Baselines run from 400 to 532, which leaves the upper half of the page free for headings.
    for (int i = 0; i < 12; ++i)
        p.texts.append({72, 400 + 12.0 * i, 10, i == 0 ? first : "the body text runs on for a while here"});
    return p;
}

// Body text with each heading drawn between two body lines, so that MuPDF starts a new text
// block for every heading (lines drawn one after another would share a block).
Page with_headings(const QList<Text>& headings)
{
    Page p = body_page();
    // Each insertion moves the remaining body lines along by one, hence the step of two: headings
    // land at 1, 3, 5 and so on. With 12 body lines this works for up to 12 headings; a thirteenth
    // would be inserted past the end of the list.
    for (int i = 0; i < headings.size(); ++i)
        p.texts.insert(1 + 2 * i, headings[i]);
    return p;
}

// A contents row: title, leader and number, each an item of its own.
QList<Text> toc_row(double x, double baseline, const QByteArray& title, const QByteArray& number)
{
    // The three baselines differ by up to 1.5 points, so a row is read whole only if nearly equal
    // heights count as one line.
    return {{x, baseline, 11, title}, {300, baseline + 1, 11, ". . . . . . . . . ."}, {500, baseline + 1.5, 11, number}};
}

struct Found {
    int level;
    QString title;
    int page;
    double y;
};

void expect_sections(const QList<Section>& got, const QList<Found>& want, const QString& found)
{
    // A different count leaves just this function, before the loop could index past the end of
    // got; the calling test goes on.
    ASSERT_EQ(got.size(), want.size());
    for (int i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].title.toStdString());
        EXPECT_EQ(got[i].level, want[i].level);
        EXPECT_EQ(got[i].title, want[i].title);
        EXPECT_EQ(got[i].page, want[i].page);
        // Heights taken from a glyph box rest on the rounded ASCENT, hence the tolerance.
        EXPECT_NEAR(got[i].y, want[i].y, 1.5);
        EXPECT_EQ(got[i].found, found);
    }
}

}  // namespace

TEST(Sections, ContentsPagePlacedByLinksTitlesAndPageShift)
{
    QList<Page> pages(16);
    pages[0].texts = {{72, 100, 24, "A Small Book"}};
    Page& toc = pages[1];
    toc.texts = {{72, 60, 16, "Contents"}};
    toc.texts += toc_row(72, 100, "Introduction", "1");       // title found on index 3: shift 2
    toc.texts += toc_row(72, 120, "Background Matters", "2");  // nowhere as text: 2 + 2
    toc.texts += toc_row(90, 140, "2.1 Scope", "3");           // found on index 5; level by its number
    toc.texts += toc_row(72, 160, "Methods", "7");             // only on index 15: too far from 9
    toc.texts += toc_row(72, 180, "Appendix", "iv");           // roman: placed by its link
    toc.texts += toc_row(72, 200, "Epilogue", "999");          // past the end: held on the last page
    // Spans 170 to 184 from the top and so covers the Appendix row, whose baseline is 180.
    toc.links = {{QRectF(60, 170, 480, 14), 12, 100}};
    pages[2] = body_page();  // ends the contents
    pages[3].texts = {{72, 200, 14, "Introduction"}};
    pages[5].texts = {{72, 300, 14, "2.1 Scope"}};
    pages[13].texts = {{72, 60, 16, "Contents"}};  // a later list is never read
    pages[13].texts += toc_row(72, 100, "Late One", "1") + toc_row(72, 120, "Late Two", "2") +
                       toc_row(72, 140, "Late Three", "3") + toc_row(72, 160, "Late Four", "4");
    pages[15].texts = {{72, 100, 14, "Methods"}};
    const mupdf::Document doc = build(pages);

    const QList<Section> got = from_toc(doc);
    // A title found as text puts its section 4 points above the glyph box: 200 - 14 x 1.075 - 4 =
    // 180.95. A link target is raised in the same way, from 100 to 96. Rows placed by their
    // printed number alone start at the top of the page, 0.
    expect_sections(got,
                    {{1, "Introduction", 3, 200 - 14 * ASCENT - 4},
                     {1, "Background Matters", 4, 0},
                     {2, "2.1 Scope", 5, 300 - 14 * ASCENT - 4},
                     {1, "Methods", 9, 0},
                     {1, "Appendix", 12, 96},
                     {1, "Epilogue", 15, 0}},
                    "toc");
    // Where a contents page is usable, find_sections returns its rows alone and adds no headings,
    // not even the 24 point title on the first page.
    EXPECT_EQ(find_sections(doc), got);
}

TEST(Sections, ContentsPageNeedsAHeadingLeadersOrEightRows)
{
    struct Case {
        const char* name;
        bool heading;
        int rows;
        bool leaders;
        bool is_contents;
    };
    // The cases step over each limit: under a heading four rows are enough and three are not;
    // without one, four plain rows are too few and eight will do, while leaders make four enough.
    const Case cases[] = {
        {"heading and four numbered rows", true, 4, false, true},
        {"four numbered rows alone", false, 4, false, false},
        {"eight numbered rows alone", false, 8, false, true},
        {"four leader rows", false, 4, true, true},
        {"heading and three rows", true, 3, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<Page> pages(12);
        Page& toc = pages[0];
        if (c.heading)
            toc.texts.append({72, 60, 16, "Table of Contents"});
        for (int i = 0; i < c.rows; ++i) {
            const QByteArray title = "Part Number " + QByteArray(1, char('A' + i));
            // Row i leads to page index i + 1 but prints i + 2, so the shift is -1 and the last
            // row lands on index c.rows. The titles put on those pages are what the shift can be
            // found from.
            const QByteArray number = QByteArray::number(i + 2);
            if (c.leaders)
                toc.texts += toc_row(72, 100 + 20 * i, title, number);
            else
                toc.texts.append({72, 100.0 + 20 * i, 11, title + "   " + number});
            pages[i + 1].texts = {{72, 100, 14, title}};
        }
        const QList<Section> got = from_toc(build(pages));
        EXPECT_EQ(!got.isEmpty(), c.is_contents);
        if (c.is_contents) {
            EXPECT_EQ(got.size(), c.rows);
            EXPECT_EQ(got.last().page, c.rows);
        }
    }
}

TEST(Sections, ContentsLevelsFollowIndentAndNumbers)
{
    QList<Page> pages(8);
    Page& toc = pages[0];
    // 72, 75 and 78 share level 1 while 80 opens level 2, though it is only 2 away from 78. So the
    // gap to the neighbour does not decide; the distances from 72 are 6 and 8. The last row is
    // back at 72 and takes its level from its number, whose four parts are held to level 3.
    const QList<std::pair<double, QByteArray>> rows = {
        {72, "Alpha"}, {75, "Beta"}, {78, "Gamma"}, {80, "Delta"}, {90, "Epsilon"}, {72, "4.2.1.3 Deep Detail"}};
    for (int i = 0; i < rows.size(); ++i) {
        toc.texts += toc_row(rows[i].first, 100 + 20 * i, rows[i].second, QByteArray::number(i + 1));
        // Reaches from 10 above the row's baseline to 4 below it. No title stands on a target
        // page, so the link has to give the place.
        toc.links.append({QRectF(rows[i].first, 100 + 20 * i - 10, 440, 14), i + 1, 50});
    }
    const QList<Section> got = from_toc(build(pages));
    QList<int> levels;
    for (const Section& s : got)
        levels.append(s.level);
    EXPECT_EQ(levels, (QList<int>{1, 1, 1, 2, 3, 3}));
    ASSERT_EQ(got.size(), 6);
    EXPECT_EQ(got[3].page, 4);
    // The link's 50 less 4, and exact, since no glyph box is involved.
    EXPECT_DOUBLE_EQ(got[3].y, 46);
}

TEST(Sections, HeadingsBySizeBoldnessAndNumbers)
{
    QList<Page> pages;
    // With a body size of 10 the pairs bracket two limits: 11.5 passes as larger text and 11.4
    // does not; a bold numbered line passes at 9.9 but not at 9.8. Styles are ranked into levels:
    // 14 bold is 1, 11.5 is 2, 9.9 bold is 3. The hidden title, at size 20, would upset that
    // ranking if it counted.
    Page p0 = with_headings({{72, 80, 14, "Getting Started", true},
                 {72, 96, 14, "With Small Tools", true},   // 16 below: the same heading
                 {72, 112, 14, "Another Heading", true},   // 32 below the first: a new one
                 {72, 200, 11.5, "Larger Than Body"},
                 {72, 250, 11.4, "Barely Larger"},
                 {72, 300, 9.9, "3 Results", true},
                 {72, 350, 9.8, "4 Outcome", true},
                 {72, 370, 20, "Hidden Layer Title", false, true}});
    pages.append(p0);
    // The title joined from two lines on the first page returns here in one piece and at another
    // height, and is listed again.
    const Page p1 =
        with_headings({{72, 80, 14, "Chapter 2 ends here.", true}, {72, 200, 14, "Getting Started With Small Tools", true}});
    pages.append(p1);
    const mupdf::Document doc = build(pages);

    QList<std::tuple<int, int, QString>> reported;
    const QList<Section> got = find_sections(doc, [&](int done, int total, const QString& stage) {
        reported.append({done, total, stage});
        return true;
    });
    expect_sections(got,
                    {{1, "Getting Started With Small Tools", 0, 80 - 14 * ASCENT - 4},
                     {1, "Another Heading", 0, 112 - 14 * ASCENT - 4},
                     {2, "Larger Than Body", 0, 200 - 11.5 * ASCENT - 4},
                     {3, "3 Results", 0, 300 - 9.9 * ASCENT - 4},
                     {1, "Chapter 2 ends here.", 1, 80 - 14 * ASCENT - 4},
                     {1, "Getting Started With Small Tools", 1, 200 - 14 * ASCENT - 4}},
                    "heading");
    // Progress runs once from 0 to the page count inclusive, so two pages give three reports, even
    // though find_sections can look for both contents and headings.
    EXPECT_EQ(reported, (QList<std::tuple<int, int, QString>>{
                            {0, 2, "Reading page"}, {1, 2, "Reading page"}, {2, 2, "Reading page"}}));
}

TEST(Sections, RunningHeadsNeedHalfThePages)
{
    // Half of nine pages rounds down to four. On three pages the line still passes as a heading
    // and is listed once, so 9 topics + 1 = 10; on four it is dropped everywhere and 9 remain.
    for (const int repeats : {3, 4}) {
        SCOPED_TRACE(repeats);
        QList<Page> pages;
        for (int i = 0; i < 9; ++i) {
            QList<Text> heads = {{72, 200, 14, "Topic " + QByteArray::number(i) + " Heading"}};
            if (i < repeats)
                heads.append({72, 40, 14, "Journal Of Things"});
            pages.append(with_headings(heads));
        }
        const QList<Section> got = from_headings(build(pages));
        const bool running = std::none_of(got.begin(), got.end(),
                                          [](const Section& s) { return s.title == "Journal Of Things"; });
        EXPECT_EQ(running, repeats == 4);
        EXPECT_EQ(got.size(), repeats == 4 ? 9 : 10);  // repeats on later pages are skipped
    }
}

TEST(Sections, LevelsAreMadeConsistent)
{
    // By size, 18 ranks 1, 14 ranks 2 and 12 ranks 3. A level may be at most one deeper than the
    // section before it; the last one, 2 after 2, stays as it is.
    const Page p = with_headings({{72, 60, 12, "Small Opening"}, {72, 120, 18, "Big Chapter"},
                                  {72, 180, 12, "Small Again"}, {72, 240, 14, "Middle Part"}});
    QList<int> levels;
    for (const Section& s : from_headings(build({p})))
        levels.append(s.level);
    // Styles give 3, 1, 3, 2: the first becomes 1, the jump from 1 to 3 becomes 2.
    EXPECT_EQ(levels, (QList<int>{1, 1, 2, 2}));
}

TEST(Sections, NothingToFind)
{
    // One heading alone is too little to make a list of sections.
    const Page one = with_headings({{72, 60, 18, "Only Heading"}});
    // At 18 against a body of 10 these are large enough for headings, but render mode 3 paints
    // nothing.
    const Page hidden =
        with_headings({{72, 60, 18, "Invisible One", false, true}, {72, 120, 18, "Invisible Two", false, true}});
    EXPECT_TRUE(find_sections(build({one})).isEmpty());
    EXPECT_TRUE(find_sections(build({hidden})).isEmpty());
    // Pages without text offer no body size to compare with; the result is empty rather than an
    // error.
    EXPECT_TRUE(find_sections(build({Page{}, Page{}})).isEmpty());
}

TEST(Sections, BrokenContentsRowsAreLeftOut)
{
    QList<Page> pages(10);
    Page& toc = pages[0];
    // Four rows survive, the fewest accepted under a heading in the earlier test, so losing one
    // more could empty the whole list. Left out are the row without a number, the one without a
    // title and the one whose title has no letter.
    toc.texts = {{72, 60, 16, "CONTENTS"},
                 {72, 100, 11, "Opening Words .. 2"},         // two dots: still a row ending in a number
                 {72, 120, 11, "Second Part Here \xB7 \xB7 \xB7 \xB7 4"},
                 {72, 140, 11, "Leaders Without Number ........"},
                 {72, 160, 11, ". . . . . . . . 6"},
                 {72, 180, 11, "12345 . . . . . . 7"},
                 {72, 200, 11, "Third Part Here 5"},
                 {72, 220, 11, "Last Part Here 6"}};
    // Lies over the row at baseline 200, Third Part Here. Index 40 does not exist among 10 pages,
    // so the row falls back on its printed number: 5 - 1 = 4.
    toc.links = {{QRectF(60, 190, 480, 14), 40, 0}};  // a link past the end is no target
    pages[1].texts = {{72, 100, 14, "Opening Words"}};
    pages[3].texts = {{72, 100, 14, "Second Part Here"}};
    const QList<Section> got = from_toc(build(pages));
    QStringList titles;
    QList<int> targets;
    for (const Section& s : got) {
        titles.append(s.title);
        targets.append(s.page);
    }
    EXPECT_EQ(titles, (QStringList{"Opening Words", "Second Part Here", "Third Part Here", "Last Part Here"}));
    // Found by title (shift -1), the rest from their printed numbers.
    EXPECT_EQ(targets, (QList<int>{1, 3, 4, 5}));
}
