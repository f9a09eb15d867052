/*
 * Builds small PDFs in memory and checks how links, bookmarks and page labels are read, edited and
 * written back. A test writes its bytes into a temporary folder, opens them as a session and calls
 * the navigation functions on it; many then save the document in full and reopen it, so the result
 * comes from the new file and not from memory. Pages count from 0 and y runs down from the top of
 * the page's visible box, while the PDF source measures up from the bottom. Where qpdf is
 * installed, it serves as a second reader of written outlines and labels, counting outline pages
 * from 1.
 */
#include "core/navigation/bookmarks.h"
#include "core/document/session.h"
#include "core/navigation/links.h"
#include "core/mupdf/content_objects.h"
#include "core/pages/page_labels.h"
#include "pdf_builder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using mupdf::Obj;

namespace {

// Three 612 x 792 pages (objects 3, 4, 5) with the annotations, outline and labels given.
QByteArray nav_pdf(const QByteArray& annots, const QByteArray& catalog_extra, const QList<QByteArray>& extra)
{
    // Objects are numbered by their place in this list, starting at 1. The five here are fixed, so
    // the first entry of extra is object 6, and the references written in the tests depend on
    // that. Another object added here would shift them all.
    QList<QByteArray> objs = {
        "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [" + annots + "] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /CropBox [10 20 600 780] >>",
    };
    // The third page alone has a crop box, so a destination there is measured from 780 and not
    // from 792.
    objs += extra;
    return test::pdf_from_objects(objs);
}

QJsonObject qpdf_json(const QString& path)
{
    // A failed run gives an empty object. Callers then compare an empty list with a filled one and
    // fail, so they check tool_available first to tell a missing tool from a wrong result.
    QByteArray out;
    if (test::run_tool("qpdf", {"--json", "--json-key=outlines", "--json-key=pagelabels", path}, &out) != 0)
        return {};
    return QJsonDocument::fromJson(out).object();
}

// Gives each test its own temporary folder. Sessions are locals of the test body, so they are gone
// before the fixture and its folder are destroyed.
class Navigation : public ::testing::Test {
protected:
    std::unique_ptr<PdfSession> open(const QByteArray& pdf, const QString& name = "in.pdf")
    {
        // The name is the file's name in dir_. A test that opens a second document passes another
        // name, so that it doesn't write over the file a live session was opened from.
        return PdfSession::open(test::write_file(dir_, name, pdf));
    }
    // Writes the session's document in full and opens the result as a new session.
    std::unique_ptr<PdfSession> saved(PdfSession& s, const QString& name)
    {
        // Garbage level 3 drops unreferenced objects, renumbers the rest and merges equal ones.
        // Object numbers noted before this call therefore don't hold in the returned session.
        return open(s.doc().write({.garbage = 3, .compress = true}), name);
    }
    QTemporaryDir dir_;
};

}  // namespace

// ---- links ----

TEST_F(Navigation, ReadsEveryKindOfLinkAndSkipsBrokenOnes)
{
    // Objects 6 to 12 are the seven usable links, in the order checked below. Objects 13 to 17 are
    // broken and 99 doesn't exist; 99 stands before 17 to show that reading goes on after a
    // missing object.
    const QByteArray annots = "6 0 R 7 0 R 8 0 R 9 0 R 10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R 16 0 R 99 0 R 17 0 R";
    auto s = open(nav_pdf(annots, "/Names << /Dests << /Names [(chap) [5 0 R /XYZ 50 700 null]] >> >>",
                          {
                              "<< /Subtype /Link /Rect [72 72 144 100] /Dest [4 0 R /XYZ 0 700 null] >>",
                              "<< /Subtype /Link /Rect [0 0 10 10] /A << /S /URI /URI (https://example.org/a) >> >>",
                              "<< /Subtype /Link /Rect [0 0 10 10] /A << /S /Named /N /NextPage >> >>",
                              "<< /Subtype /Link /Rect [0 0 10 10] /A << /S /GoToR /F (other.pdf) /D [0 /Fit] >> >>",
                              "<< /Subtype /Link /Rect [0 0 10 10] /A << /S /Launch /F << /Type /Filespec /F (run.sh) >> >> >>",
                              "<< /Subtype /Link /Rect [0 0 10 10] /Dest (chap) >>",
                              "<< /Subtype /Link /Rect [0 0 10 10] /Dest /nowhere >>",
                              // Broken ones: no rectangle, unknown action, a page that does not exist,
                              // an empty address, not a dictionary, a missing object.
                              "<< /Subtype /Link /A << /S /URI /URI (https://x.org) >> >>",
                              "<< /Subtype /Link /Rect [0 0 10 10] /A << /S /JavaScript /JS (app.alert(1)) >> >>",
                              "<< /Subtype /Link /Rect [0 0 10 10] /A << /S /GoTo /D [77 0 R /Fit] >> >>",
                              "<< /Subtype /Link /Rect [0 0 10 10] /A << /S /URI >> >>",
                              "[1 2 3]",
                          }));
    const QList<Link> links = page_links(*s, 0);
    ASSERT_EQ(links.size(), 7);
    // The bottom-up rectangle 72..100 becomes top 792 - 100 = 692 with height 28, and the target
    // 700 becomes 792 - 700 = 92. Page index 1 is described to the user as page 2.
    EXPECT_EQ(links[0], (Link{0, QRectF(72, 692, 72, 28), LinkKind::PAGE, 1, 92, {}, {}}));
    EXPECT_EQ(links[0].description(), "Go to page 2");
    EXPECT_EQ(links[1].kind, LinkKind::WEB);
    EXPECT_EQ(links[1].description(), "https://example.org/a");
    EXPECT_EQ(links[2].kind, LinkKind::NAMED);
    EXPECT_EQ(links[2].description(), "NextPage");
    EXPECT_EQ(links[3].kind, LinkKind::OTHER_FILE);
    EXPECT_EQ(links[3].uri, "other.pdf");
    EXPECT_EQ(links[3].description(), "Link to another file (not followed)");
    // The launch target is a file specification dictionary, so the name comes from its inner /F,
    // unlike the plain string in the link before.
    EXPECT_EQ(links[4].uri, "run.sh");
    // A named destination on the page with a crop box: y from the crop box's top.
    EXPECT_EQ(links[5].kind, LinkKind::PAGE);
    // The name (chap) is looked up in the catalog's name tree and leads to object 5, the third
    // page; 780 - 700 gives 80.
    EXPECT_EQ(links[5].target_page, 2);
    EXPECT_DOUBLE_EQ(links[5].target_y, 80);
    EXPECT_EQ(links[6].kind, LinkKind::NAMED);
    // A destination name found nowhere is not dropped like a broken link: it stays as a named link
    // that carries the name.
    EXPECT_EQ(links[6].name, "nowhere");
    EXPECT_EQ(link_kind_name(LinkKind::OTHER_FILE), "other_file");
}

TEST_F(Navigation, TypedAddressesAndNamedActions)
{
    const QList<std::pair<QString, QString>> uris = {
        {"  example.org ", "https://example.org"},
        {"ann@example.org", "mailto:ann@example.org"},
        {"MAILTO:Ann@example.org", "MAILTO:Ann@example.org"},
        {"tel:+123", "tel:+123"},
        {"ftp://host/x", "ftp://host/x"},
        {"example.org/@ann", "https://example.org/@ann"},
        {"ann @example.org", "https://ann @example.org"},
        {"   ", ""},
    };
    for (const auto& [typed, stored] : uris)
        EXPECT_EQ(normalize_uri(typed), stored) << typed.toStdString();

    // Moving before the first or past the last page stays where it is: page 0 for PrevPage, page 4
    // of 5 for NextPage. A name that is none of the four page moves gives no value, which differs
    // from page 0.
    EXPECT_EQ(resolve_named("PrevPage", 0, 5), 0);
    EXPECT_EQ(resolve_named("NextPage", 4, 5), 4);
    EXPECT_EQ(resolve_named("NextPage", 1, 5), 2);
    EXPECT_EQ(resolve_named("FirstPage", 3, 5), 0);
    EXPECT_EQ(resolve_named("LastPage", 0, 5), 4);
    EXPECT_EQ(resolve_named("GoBack", 2, 5), std::nullopt);
}

TEST_F(Navigation, InsertDeleteAndPutBackLinks)
{
    auto s = open(test::numbered_pdf(3));
    const QRectF area(100, 100, 200, 50);
    // Each item pairs a page with a link. A link gets either an address or, with the address left
    // empty, a target page from 0 and a y from the top. The second area lies inside the first,
    // which the hit test below needs.
    insert_links(*s, {{0, link_dict(area, "https://example.org")},
                      {0, link_dict(QRectF(120, 110, 20, 20), {}, 2, 300)},
                      {1, link_dict(area, {}, 0, 40)}});
    EXPECT_TRUE(s->is_modified());
    QList<Link> links = page_links(*s, 0);
    ASSERT_EQ(links.size(), 2);
    EXPECT_EQ(links[0].uri, "https://example.org");
    EXPECT_EQ(links[0].rect, area);
    EXPECT_EQ(links[1].target_page, 2);
    EXPECT_NEAR(links[1].target_y, 300, 1e-3);

    // The smallest area under the point wins.
    EXPECT_EQ(link_at(*s, 0, QPointF(125, 115))->page, 2);
    // This point lies in the large area, 100..300 by 100..150, but right of the small one, which
    // ends at x 140.
    EXPECT_EQ(link_at(*s, 0, QPointF(290, 140))->kind, RawLink::Kind::URI);
    EXPECT_FALSE(link_at(*s, 0, QPointF(5, 5)));

    // 0.2 in each coordinate (0.8 in total) matches; 0.3 (1.2) does not.
    RawLink near = link_dict(area.adjusted(0.2, 0.2, 0.2, 0.2), "https://other.org");
    // Both have an address other than the stored one. That near still deletes the link shows that
    // place and kind decide a match, not the address.
    RawLink far = link_dict(area.adjusted(0.3, 0.3, 0.3, 0.3), "https://other.org");
    delete_links_at(*s, {{0, far}});
    EXPECT_EQ(page_links(*s, 0).size(), 2);
    // Same place, other kind: no match either.
    delete_links_at(*s, {{0, link_dict(area, {}, 1, 0)}});
    EXPECT_EQ(page_links(*s, 0).size(), 2);
    delete_links_at(*s, {{0, near}});
    ASSERT_EQ(page_links(*s, 0).size(), 1);

    // Undo pair: taken with links_on, put back with insert_links, same descriptions.
    const QList<PageLink> before = links_on(*s, {0, 1});
    delete_links_at(*s, before);
    EXPECT_TRUE(links_on(*s, {0, 1}).isEmpty());
    insert_links(*s, before);
    EXPECT_EQ(links_on(*s, {0, 1}), before);

    // Two identical links need two items.
    insert_links(*s, {{2, link_dict(area, "https://a.org")}, {2, link_dict(area, "https://a.org")}});
    // One item takes away one link, even when two match equally well. An undo of a single insert
    // thus leaves an identical link alone.
    delete_links_at(*s, {{2, link_dict(area, "https://a.org")}});
    EXPECT_EQ(page_links(*s, 2).size(), 1);

    // Written and read again, by the program.
    auto again = saved(*s, "links.pdf");
    // Compares whole descriptions across the two sessions, so coordinates and targets have to
    // survive the rewrite as well as the number of links.
    EXPECT_EQ(links_on(*again, {0, 1, 2}), links_on(*s, {0, 1, 2}));
}

TEST_F(Navigation, LinksOnARotatedAndCroppedPageStayInUnrotatedSpace)
{
    auto s = open(test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] /CropBox [50 50 350 250] /Rotate 90 >>",
    }));
    // Measured from the top left of the crop box, as if the page weren't turned. The /Rotate 90
    // must not swap or shift anything, on writing or on reading.
    const QRectF area(10, 20, 30, 40);
    insert_links(*s, {{0, link_dict(area, "https://example.org")}});
    EXPECT_EQ(page_links(*s, 0).value(0).rect, area);
    // Looks at the stored numbers, since two opposite mistakes in writing and reading would cancel
    // out above. With the crop box at 50..350 by 50..250, x is 50 + 10 = 60 to 90, and y is 250 -
    // 20 = 230 down to 250 - 60 = 190.
    const Obj rect = s->doc().page_object(0).get("Annots").resolve().at(0).resolve().get("Rect");
    EXPECT_EQ(mupdf::object_text(rect), "[60 190 90 230]");
}

// ---- bookmarks ----

namespace {

// The tree is Web, Chapter and Last at the top, object 9 under Chapter, and 11 and 12 under object
// 9. Item 12 also names itself as its first child, so a reader that doesn't remember visited items
// would never end. The hexadecimal title is UTF-16 with a byte order mark.
QByteArray outline_pdf()
{
    // 6 root; items 7..12. Item 11 has no /Title and a bad destination; item 12's /Next
    // loops back to item 7.
    return nav_pdf("", "/Outlines 6 0 R /Names << /Dests << /Names [(intro) [4 0 R /XYZ 0 500 null]] >> >>",
                   {
                       "<< /Type /Outlines /First 7 0 R /Last 10 0 R /Count 6 >>",
                       "<< /Title (Web) /Parent 6 0 R /Next 8 0 R /A << /S /URI /URI (https://example.org) >> "
                       "/C [1 0 0] /F 2 >>",
                       "<< /Title (Chapter) /Parent 6 0 R /Prev 7 0 R /Next 10 0 R /First 9 0 R /Last 9 0 R /Count 1 "
                       "/Dest [4 0 R /XYZ 0 692 null] >>",
                       "<< /Title <FEFF00C9007400E9> /Parent 8 0 R /First 11 0 R /Last 11 0 R "
                       "/A << /S /GoTo /D (intro) >> >>",
                       "<< /Title (Last) /Parent 6 0 R /Prev 8 0 R >>",
                       "<< /Parent 9 0 R /Next 12 0 R /Dest [99 0 R /Fit] >>",
                       "<< /Title (Loop) /Parent 9 0 R /Next 7 0 R /First 12 0 R /Dest [5 0 R /FitH 700] >>",
                   });
}

// Leaves out y and the original entries, so that lists can be compared where those may differ or
// are checked on their own.
QList<std::tuple<int, QString, int>> level_title_page(const QList<Bookmark>& list)
{
    QList<std::tuple<int, QString, int>> out;
    for (const Bookmark& b : list)
        out.append({b.level, b.title, b.page});
    return out;
}

// (level, title, page from 1) of qpdf's reading of the outline.
void qpdf_outline(const QJsonArray& items, int level, QList<std::tuple<int, QString, int>>& out)
{
    // Adds an item before its children, which gives the same flat order as the list of bookmarks.
    // An item without a page gets 0, matching -1 once the expected pages are raised by one.
    for (const QJsonValue& v : items) {
        const QJsonObject o = v.toObject();
        const QJsonValue page = o.value("destpageposfrom1");
        out.append({level, o.value("title").toString(), page.isNull() ? 0 : page.toInt()});
        qpdf_outline(o.value("kids").toArray(), level + 1, out);
    }
}

}  // namespace

TEST_F(Navigation, ReadsADamagedOutline)
{
    auto s = open(outline_pdf());
    const QList<Bookmark> marks = get_bookmarks(*s);
    using T = std::tuple<int, QString, int>;
    // Each of the six items appears once despite the loops. The missing title is read as empty and
    // the destination to object 99 as page -1; neither costs the item its place or its level.
    EXPECT_EQ(level_title_page(marks), (QList<T>{T{1, "Web", -1}, T{1, "Chapter", 1}, T{2, QString::fromUtf8("Été"), 1},
                                                 T{3, "", -1}, T{3, "Loop", 2}, T{1, "Last", -1}}));
    // Chapter points at 692 on a page 792 high, so y is 792 - 692 = 100.
    EXPECT_DOUBLE_EQ(marks[1].y, 100);
    EXPECT_DOUBLE_EQ(marks[2].y, 292);   // the named destination's point
    EXPECT_DOUBLE_EQ(marks[4].y, 80);    // crop box top 780 - 700
    // The entries are kept as PDF source text rather than as object references, so they can be
    // compared here as plain bytes.
    EXPECT_EQ(marks[0].original, (QList<std::pair<QByteArray, QByteArray>>{
                                     {"A", "<</S/URI/URI(https://example.org)>>"}, {"C", "[1 0 0]"}, {"F", "2"}}));
}

TEST_F(Navigation, WritesTheOutlineWholeWithRepairedLevels)
{
    auto s = open(test::numbered_pdf(4));
    // Levels may start too deep or skip steps. The first becomes 1 and a later one is at most one
    // deeper than the item before: 2, 4, 1, 3 turns into 1, 2, 1, 2.
    set_bookmarks(*s, {{2, "A", 0, 0, {}}, {4, "B", 1, 100.5, {}}, {1, "C", -1, 0, {}}, {3, "D", 3, 10, {}}});
    EXPECT_TRUE(s->is_modified());
    auto again = saved(*s, "outline.pdf");
    const QList<Bookmark> read = get_bookmarks(*again);
    using T = std::tuple<int, QString, int>;
    const QList<T> expected = {T{1, "A", 0}, T{2, "B", 1}, T{1, "C", -1}, T{2, "D", 3}};
    EXPECT_EQ(level_title_page(read), expected);
    EXPECT_NEAR(read[1].y, 100.5, 1e-3);

    // An independent reader sees the same outline.
    if (!test::tool_available("qpdf"))
        GTEST_SKIP() << "qpdf is not installed";
    QList<T> by_qpdf;
    qpdf_outline(qpdf_json(again->path()).value("outlines").toArray(), 1, by_qpdf);
    // Raises pages to qpdf's count from 1, so the -1 of "C" becomes the 0 that qpdf_outline gives
    // for no page.
    QList<T> expected_from1;
    for (const auto& [level, title, page] : expected)
        expected_from1.append({level, title, page + 1});
    EXPECT_EQ(by_qpdf, expected_from1);

    // An empty list takes the /Outlines key out of the catalog instead of leaving an empty outline
    // behind.
    set_bookmarks(*again, {});
    EXPECT_TRUE(get_bookmarks(*again).isEmpty());
    EXPECT_FALSE(again->doc().catalog().get("Outlines"));
}

TEST_F(Navigation, UntouchedBookmarksKeepTheirActionAndLook)
{
    auto s = open(outline_pdf());
    QList<Bookmark> marks = get_bookmarks(*s);
    // The user moves "Chapter" to page 3: only its look would be kept (by the panel).
    marks[1].page = 2;
    // With nothing kept from the source, the written destination has to come from the page set
    // above. The other marks keep their original entries and must come back with them.
    marks[1].original.clear();
    set_bookmarks(*s, marks);
    auto again = saved(*s, "kept.pdf");
    const QList<Bookmark> read = get_bookmarks(*again);
    ASSERT_EQ(read.size(), 6);
    const Obj first = again->doc().catalog().get("Outlines").resolve().get("First").resolve();
    EXPECT_EQ(first.get("A").resolve().get("URI").string_bytes(), "https://example.org");
    EXPECT_EQ(mupdf::object_text(first.get("C")), "[1 0 0]");
    EXPECT_EQ(first.get("F").to_int(), 2);
    EXPECT_EQ(read[1].page, 2);
    EXPECT_EQ(read[2].page, 1);  // the named destination kept
    EXPECT_EQ(read[2].title, QString::fromUtf8("Été"));
}

// A list read before a full rewrite renumbered the pages, written back after it, still
// leads to the same pages.
TEST_F(Navigation, BookmarksKeepTheirPagesAcrossARenumberingRewrite)
{
    // Nothing refers to object 3, so a full write drops it and the pages after it move to other
    // numbers. The page widths differ, so no two pages are equal objects that could be merged.
    auto s = open(test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R /Outlines 7 0 R >>",
        "<< /Type /Pages /Kids [4 0 R 5 0 R 6 0 R] /Count 3 >>",
        "<< /Unused true >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 610 792] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 611 792] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
        "<< /Type /Outlines /First 8 0 R /Last 9 0 R /Count 2 >>",
        "<< /Title (Third) /Parent 7 0 R /Next 9 0 R /Dest [6 0 R /XYZ 0 692 null] >>",
        "<< /Title (Second) /Parent 7 0 R /Prev 8 0 R /A << /S /GoTo /D [5 0 R /Fit] >> >>",
    }));
    const QList<Bookmark> before = get_bookmarks(*s);
    ASSERT_EQ(before.size(), 2);
    EXPECT_EQ(before[0].page, 2);
    EXPECT_EQ(before[1].page, 1);
    auto rewritten = saved(*s, "renumbered.pdf");
    // Guards the test itself: if the third page still were object 6, a stale reference would lead
    // to the right page by chance and the checks below would prove nothing.
    ASSERT_NE(rewritten->doc().page_object(2).num(), 6);  // the pages were renumbered
    set_bookmarks(*rewritten, before);
    const QList<Bookmark> after = get_bookmarks(*rewritten);
    ASSERT_EQ(after.size(), 2);
    EXPECT_EQ(after[0].page, 2);
    EXPECT_DOUBLE_EQ(after[0].y, 100);
    EXPECT_EQ(after[1].page, 1);
    // The second item used an action and not a plain /Dest. Finding /Fit inside its /A shows that
    // the action was carried over with its page reference renewed, not replaced by a new
    // destination.
    const Obj second = rewritten->doc().catalog().get("Outlines").resolve().get("Last").resolve();
    EXPECT_TRUE(second.get("A").resolve().get("D").resolve().at(1).is_name("Fit"));  // the action kept
}

// An outline far longer than any reading limit would allow: 120,000 items, the first 40
// nested each inside the one before, the rest in chapters of 400. Reading, editing one title
// and writing it back keeps every item, as another reader sees it.
TEST_F(Navigation, AnOutlineOfAnySizeSurvivesAnEdit)
{
    constexpr int ITEMS = 120000;
    constexpr int NESTED = 40;  // qpdf reads no deeper than 50 levels
    // Object 6 is the outline root, which is put in front of the items after the loop; ref relies
    // on this offset.
    constexpr int FIRST = 7;  // object number of item 0
    QList<int> levels;
    for (int i = 0; i < ITEMS; ++i)
        levels.append(i < NESTED ? i + 1 : i % 400 == 0 ? 1 : 2);
    // Each item's parent (-1 for the top) and children, from the levels.
    QList<int> parent(ITEMS, -1);
    QList<QList<int>> kids(ITEMS + 1);  // the last list is the top's
    QList<int> ancestors;
    for (int i = 0; i < ITEMS; ++i) {
        // The stack holds the chain of open items. An item at level n has n - 1 ancestors, so
        // deeper ones are dropped until fewer than n are left. At item 40, level 2, the chain of
        // 40 shrinks to item 0, which becomes its parent.
        while (ancestors.size() >= levels[i])
            ancestors.removeLast();
        parent[i] = ancestors.isEmpty() ? -1 : ancestors.last();
        kids[parent[i] < 0 ? ITEMS : parent[i]].append(i);
        ancestors.append(i);
    }
    auto ref = [](int item) { return QByteArray::number(FIRST + item) + " 0 R"; };
    QList<QByteArray> items;
    for (int i = 0; i < ITEMS; ++i) {
        const QList<int>& siblings = kids[parent[i] < 0 ? ITEMS : parent[i]];
        // A linear search, which stays affordable because sibling lists are short: 300 items at
        // the top and at most 399 in a chapter.
        const qsizetype at = siblings.indexOf(i);
        // Targets go round the page objects 3, 4 and 5, so item i leads to page i % 3 counted from
        // 0.
        QByteArray item = "<< /Title (B" + QByteArray::number(i) + ") /Dest [" + QByteArray::number(3 + i % 3) +
                          " 0 R /XYZ 0 700 null] /Parent " + (parent[i] < 0 ? QByteArray("6 0 R") : ref(parent[i]));
        if (at > 0)
            item += " /Prev " + ref(siblings[at - 1]);
        if (at + 1 < siblings.size())
            item += " /Next " + ref(siblings[at + 1]);
        if (!kids[i].isEmpty())
            item += " /First " + ref(kids[i].first()) + " /Last " + ref(kids[i].last());
        items.append(item + " >>");
    }
    // Has to come after the loop, as it needs the finished top list, and has to go in front, so
    // that the root is object 6 and item 0 is object 7.
    items.prepend("<< /Type /Outlines /First " + ref(kids[ITEMS].first()) + " /Last " + ref(kids[ITEMS].last()) + " >>");
    auto s = open(nav_pdf("", "/Outlines 6 0 R", items));

    QList<Bookmark> marks = get_bookmarks(*s);
    ASSERT_EQ(marks.size(), ITEMS);
    EXPECT_EQ(marks[NESTED - 1].level, NESTED);
    EXPECT_EQ(marks.last().title, QStringLiteral("B%1").arg(ITEMS - 1));
    EXPECT_EQ(marks.last().level, 2);
    EXPECT_EQ(marks.last().page, (ITEMS - 1) % 3);

    // An item close to the end, so a reader or writer that stops early can't pass. The comparison
    // below covers all the other items too.
    marks[ITEMS - 2].title = "Edited";
    set_bookmarks(*s, marks);
    auto again = saved(*s, "long.pdf");
    const QList<Bookmark> read = get_bookmarks(*again);
    ASSERT_EQ(read.size(), ITEMS);
    EXPECT_EQ(level_title_page(read), level_title_page(marks));
    const Obj root = again->doc().catalog().get("Outlines").resolve();
    // /Count of an open item takes in all visible descendants, not just direct children. The root
    // thus counts every item, and item 0 counts items 1 to 399.
    EXPECT_EQ(root.get("Count").to_int(), ITEMS);
    // Item 0 holds the nested chain and the chapter that follows it.
    EXPECT_EQ(root.get("First").resolve().get("Count").to_int(), 399);

    // GTEST_SKIP leaves the test body here; the checks above have already run without the tool.
    if (!test::tool_available("qpdf"))
        GTEST_SKIP() << "qpdf is not installed";
    QList<std::tuple<int, QString, int>> by_qpdf;
    qpdf_outline(qpdf_json(again->path()).value("outlines").toArray(), 1, by_qpdf);
    ASSERT_EQ(by_qpdf.size(), ITEMS);
    EXPECT_EQ(by_qpdf[ITEMS - 2], (std::tuple<int, QString, int>{2, "Edited", (ITEMS - 2) % 3 + 1}));
    EXPECT_EQ(by_qpdf[NESTED - 1], (std::tuple<int, QString, int>{NESTED, QStringLiteral("B%1").arg(NESTED - 1), (NESTED - 1) % 3 + 1}));
}

// ---- page labels ----

namespace {

// Asks for one label per page, so a page without a rule shows up as an empty string and the list
// always has as many entries as the document has pages.
QStringList labels_of(PdfSession& s)
{
    QStringList out;
    for (int i = 0; i < s.page_count(); ++i)
        out.append(label(s, i));
    return out;
}

// qpdf's labels for each page: its entry with the greatest index not after the page.
QList<std::tuple<int, QString, QString, int>> qpdf_labels(const QJsonObject& json)
{
    QList<std::tuple<int, QString, QString, int>> out;
    for (const QJsonValue& v : json.value("pagelabels").toArray()) {
        const QJsonObject label = v.toObject().value("label").toObject();
        // Newer qpdf JSON marks text strings with "u:" and older JSON doesn't. Without the mark
        // removed, the same prefix would compare differently depending on the tool installed.
        QString prefix = label.value("/P").toString();
        if (prefix.startsWith("u:"))
            prefix = prefix.mid(2);
        // A missing /St means 1, so writing the start out and leaving it away compare equal. The
        // style keeps the slash of its PDF name, as in "/r".
        out.append({v.toObject().value("index").toInt(), label.value("/S").toString(), prefix,
                    label.contains("/St") ? label.value("/St").toInt() : 1});
    }
    return out;
}

}  // namespace

TEST_F(Navigation, LabelSequences)
{
    auto s = open(test::numbered_pdf(6));
    EXPECT_EQ(labels_of(*s), QStringList(6, QString()));
    // The rules are given out of order on purpose of the check after next, which expects them back
    // sorted by page. Page 4 begins a new range, so its number restarts at 1.
    set_rules(*s, {{4, "D", "", 1}, {0, "r", "", 1}});
    EXPECT_TRUE(s->is_modified());
    EXPECT_EQ(labels_of(*s), (QStringList{"i", "ii", "iii", "iv", "1", "2"}));
    EXPECT_EQ(get_rules(*s), (QList<LabelRule>{{0, "r", "", 1}, {4, "D", "", 1}}));

    // An empty style shows the prefix alone, with no number. Letters pass from Z at 26 to AA at
    // 27.
    set_rules(*s, {{0, "D", "A-", 1}, {3, "", "Cover", 1}, {4, "A", "", 26}});
    EXPECT_EQ(labels_of(*s), (QStringList{"A-1", "A-2", "A-3", "Cover", "Z", "AA"}));
    // Letters repeat rather than count like spreadsheet columns: 28 is "bb", not "ab". The letter
    // is (n - 1) % 26 and the length (n - 1) / 26 + 1, so 53 gives "a" three times.
    set_rules(*s, {{0, "a", "", 27}, {2, "R", "", 1999}});
    EXPECT_EQ(labels_of(*s), (QStringList{"aa", "bb", "MCMXCIX", "MM", "MMI", "MMII"}));
    EXPECT_EQ(format_number("A", 28), "BB");
    EXPECT_EQ(format_number("A", 52), "ZZ");
    EXPECT_EQ(format_number("a", 53), "aaa");

    // What the program wrote, an independent reader reads the same way.
    set_rules(*s, {{0, "r", "", 1}, {2, "D", "P-", 5}, {5, "", "End", 1}});
    auto again = saved(*s, "labels.pdf");
    EXPECT_EQ(labels_of(*again), (QStringList{"i", "ii", "P-5", "P-6", "P-7", "End"}));
    if (!test::tool_available("qpdf"))
        GTEST_SKIP() << "qpdf is not installed";
    using L = std::tuple<int, QString, QString, int>;
    EXPECT_EQ(qpdf_labels(qpdf_json(again->path())),
              (QList<L>{L{0, "/r", "", 1}, L{2, "/D", "P-", 5}, L{5, "", "End", 1}}));
}

TEST_F(Navigation, BadLabelRulesChangeNothing)
{
    auto s = open(test::numbered_pdf(3));
    set_rules(*s, {{0, "R", "", 1}});
    // Taken as source text after a valid change, so any trace of a rejected list would show,
    // including a rewrite of the tree with other content.
    const QByteArray before = mupdf::object_text(s->doc().catalog().get("PageLabels").resolve());
    // With three pages, index 3 is the first one out of range. Two of the lists begin with a valid
    // rule, which must not be written before the next one is refused.
    const QList<std::pair<QList<LabelRule>, QString>> cases = {
        {{{0, "D", "", 1}, {0, "r", "", 1}}, "Two label ranges start on the same page."},
        {{{0, "D", "", 1}, {3, "r", "", 1}}, "A label range starts on a page that doesn't exist."},
        {{{-1, "D", "", 1}}, "A label range starts on a page that doesn't exist."},
        {{{0, "x", "", 1}}, "Unknown numbering style."},
    };
    for (const auto& [rules, message] : cases) {
        try {
            set_rules(*s, rules);
            ADD_FAILURE() << "no error for " << message.toStdString();
        } catch (const PdfError& e) {
            EXPECT_EQ(e.message(), message);
        }
        EXPECT_EQ(mupdf::object_text(s->doc().catalog().get("PageLabels").resolve()), before);
    }
    // An empty list is not an error: it removes the labels and their catalog key.
    set_rules(*s, {});
    EXPECT_FALSE(s->doc().catalog().get("PageLabels"));
    EXPECT_TRUE(get_rules(*s).isEmpty());
}

TEST_F(Navigation, OddLabelTreesAreReadAndRestoredExactly)
{
    // A number tree with kids, a loop back to the root, an unknown style, /St 0, a label
    // dictionary given by reference and junk entries.
    const QByteArray pdf = nav_pdf("", "/PageLabels 6 0 R",
                                   {
                                       "<< /Kids [7 0 R 8 0 R 6 0 R] >>",
                                       "<< /Limits [0 1] /Nums [0 << /Type /PageLabel /S /X /P (Z-) >> 1 9 0 R] >>",
                                       "<< /Limits [2 2] /Nums [2 << /S /D /St 0 >> (bad) 5 7] >>",
                                       "<< /S /r /St 3 >>",
                                   });
    auto s = open(pdf);
    // The unknown style stays in the rule but yields only the prefix as label. A start of 0 is
    // read as 1, and the string key and the last key without a value are skipped.
    EXPECT_EQ(get_rules(*s), (QList<LabelRule>{{0, "X", "Z-", 1}, {1, "r", "", 3}, {2, "D", "", 1}}));
    EXPECT_EQ(labels_of(*s), (QStringList{"Z-", "iii", "1"}));

    // Undo of a label change puts the original object back, not a rule-derived one.
    const auto original = mupdf::object_text(s->doc().catalog().get("PageLabels"));
    const auto saved_labels = save_page_labels(*s);
    set_rules(*s, {{0, "D", "", 1}});
    restore_page_labels(*s, saved_labels);
    EXPECT_EQ(mupdf::object_text(s->doc().catalog().get("PageLabels")), original);
    EXPECT_EQ(mupdf::object_text(s->doc().object(7).resolve()),
              "<</Limits[0 1]/Nums[0<</Type/PageLabel/S/X/P(Z-)>>1 9 0 R]>>");

    // Also after the document was rewritten in full and reopened in between.
    const auto saved_again = save_page_labels(*s);
    set_rules(*s, {{0, "A", "", 1}});
    auto rewritten = saved(*s, "rewritten.pdf");
    // The labels go into another session than they were taken from. Its objects have been
    // renumbered and the replaced tree is no longer in use there, so the saved value has to bring
    // the content itself.
    restore_page_labels(*rewritten, saved_again);
    EXPECT_EQ(get_rules(*rewritten), (QList<LabelRule>{{0, "X", "Z-", 1}, {1, "r", "", 3}, {2, "D", "", 1}}));
    const Obj kids = rewritten->doc().catalog().get("PageLabels").resolve().get("Kids").resolve();
    ASSERT_EQ(kids.len(), 3);
    // /Type is no part of a LabelRule, so it can be here only if the objects themselves were
    // restored. The three kids include the loop back to the root.
    EXPECT_TRUE(kids.at(0).resolve().get("Nums").resolve().at(1).resolve().get("Type").is_name("PageLabel"));

    // A document without labels gets none back.
    auto plain = open(test::numbered_pdf(2), "plain.pdf");
    // Having had no labels is a state of its own to save: restoring it must remove the key that
    // set_rules added.
    const auto none = save_page_labels(*plain);
    set_rules(*plain, {{0, "r", "", 1}});
    restore_page_labels(*plain, none);
    EXPECT_FALSE(plain->doc().catalog().get("PageLabels"));
}
