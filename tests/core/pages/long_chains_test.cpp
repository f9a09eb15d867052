#include "core/document/combine.h"
#include "core/document/session.h"
#include "core/pages/page_structure.h"
#include "long_outline.h"
#include "navigation_readback.h"
#include "pdf_builder.h"

#include <QHash>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;

namespace {

// Far longer chains than MuPDF's exception stack (about 250 levels) or a recursion's
// depth guard would carry.
constexpr int PAGES = 2000;
constexpr int BOOKMARKS = 5000;
constexpr int ACTIONS = 600;
constexpr int NAME_DEPTH = 300;
constexpr int NESTED = 300;

// Page i is (100 + i) points wide, so a page can be told by its size wherever it goes.
double width_of(int page) { return 100 + page; }

// PAGES pages, each one level deeper in the page tree than the one before (a /Kids chain
// PAGES deep); BOOKMARKS top-level bookmarks, bookmark i leading to page i % PAGES, the last
// one by a chain of ACTIONS go-to actions (/Next), action j leading to page j + 1; a named
// destination "deep" on page index 1 at the bottom of a name tree NAME_DEPTH levels deep;
// below the first bookmark NESTED bookmarks each below the one before, all leading to page 0.
QByteArray long_chains_pdf()
{
    const int node0 = 2;                      // page tree node k: node0 + k
    const int page0 = node0 + PAGES;          // page k
    const int outline = page0 + PAGES;        // outline root
    const int item0 = outline + 1;            // bookmark i
    const int action0 = item0 + BOOKMARKS;    // action j
    const int names0 = action0 + ACTIONS;     // name tree level k
    const int nested0 = names0 + NAME_DEPTH;  // nested bookmark d
    const auto ref = [](int num) { return QByteArray::number(num) + " 0 R"; };
    QList<QByteArray> objects;
    objects.append("<< /Type /Catalog /Pages 2 0 R /Outlines " + ref(outline) + " /Names << /Dests " + ref(names0) +
                   " >> >>");
    for (int k = 0; k < PAGES; ++k) {
        QByteArray kids = "[" + ref(page0 + k) + (k + 1 < PAGES ? " " + ref(node0 + k + 1) : QByteArray()) + "]";
        objects.append("<< /Type /Pages /Kids " + kids + " /Count " + QByteArray::number(PAGES - k) +
                       (k > 0 ? " /Parent " + ref(node0 + k - 1) : QByteArray()) + " >>");
    }
    for (int k = 0; k < PAGES; ++k)
        objects.append("<< /Type /Page /Parent " + ref(node0 + k) + " /MediaBox [0 0 " +
                       QByteArray::number(width_of(k)) + " 200] >>");
    objects.append("<< /Type /Outlines /First " + ref(item0) + " /Last " + ref(item0 + BOOKMARKS - 1) + " /Count " +
                   QByteArray::number(BOOKMARKS) + " >>");
    for (int i = 0; i < BOOKMARKS; ++i) {
        QByteArray item = "<< /Title (B" + QByteArray::number(i) + ") /Parent " + ref(outline);
        if (i > 0)
            item += " /Prev " + ref(item0 + i - 1);
        if (i + 1 < BOOKMARKS)
            item += " /Next " + ref(item0 + i + 1);
        if (i == 0)
            item += " /First " + ref(nested0) + " /Last " + ref(nested0);
        if (i + 1 < BOOKMARKS)
            item += " /Dest [" + ref(page0 + i % PAGES) + " /Fit]";
        else
            item += " /A " + ref(action0);
        objects.append(item + " >>");
    }
    for (int j = 0; j < ACTIONS; ++j)
        objects.append("<< /S /GoTo /D [" + ref(page0 + j + 1) + " /Fit]" +
                       (j + 1 < ACTIONS ? " /Next " + ref(action0 + j + 1) : QByteArray()) + " >>");
    for (int k = 0; k < NAME_DEPTH; ++k)
        objects.append(k + 1 < NAME_DEPTH ? "<< /Kids [" + ref(names0 + k + 1) + "] >>"
                                          : "<< /Names [(deep) [" + ref(page0 + 1) + " /Fit]] >>");
    for (int d = 0; d < NESTED; ++d)
        objects.append("<< /Title (N" + QByteArray::number(d) + ") /Parent " + ref(d ? nested0 + d - 1 : item0) +
                       " /Dest [" + ref(page0) + " /Fit]" +
                       (d + 1 < NESTED ? " /First " + ref(nested0 + d + 1) + " /Last " + ref(nested0 + d + 1) : "") +
                       " >>");
    return test::pdf_from_objects(objects);
}

// The page a document's page stands for: its width names it.
int original_page(const mupdf::Document& doc, int index)
{
    return int(doc.page_object(index).get_inheritable("MediaBox").at(2).to_real()) - 100;
}

// Each bookmark's title and the original page it leads to (-1 when none), in order.
QList<std::pair<QByteArray, int>> bookmarks(const mupdf::Document& doc)
{
    QHash<int, int> index_of;
    for (int i = 0; i < doc.page_count(); ++i)
        index_of.insert(doc.page_object(i).num(), i);
    const auto target = [&](const mupdf::Obj& dest) {
        const int index = index_of.value(dest.at(0).num(), -1);
        return index < 0 ? -1 : original_page(doc, index);
    };
    QList<std::pair<QByteArray, int>> out;
    for (mupdf::Obj item = doc.catalog().get("Outlines").get("First"); item.is_dict(); item = item.get("Next")) {
        const mupdf::Obj dest = item.get("Dest") ? item.get("Dest") : item.get("A").get("D");
        out.append({item.get("Title").string_bytes(), target(dest)});
    }
    return out;
}

// What the bookmarks must be after the pages `gone` left: a page in `successors` hands its
// bookmarks to the page it maps to; the last bookmark's chain now leads first to
// `first_action`.
QList<std::pair<QByteArray, int>> expected_bookmarks(const QSet<int>& gone, const QMap<int, int>& successors = {},
                                                     int first_action = 1)
{
    QList<std::pair<QByteArray, int>> out;
    for (int i = 0; i < BOOKMARKS; ++i) {
        int page = i + 1 < BOOKMARKS ? i % PAGES : first_action;
        if (gone.contains(page)) {
            if (!successors.contains(page))
                continue;
            page = successors.value(page);
        }
        out.append({"B" + QByteArray::number(i), page});
    }
    return out;
}

// How deep the bookmarks below the first one nest.
int nested_below_first(const mupdf::Document& doc)
{
    int n = 0;
    for (mupdf::Obj item = doc.catalog().get("Outlines").get("First").get("First"); item.is_dict();
         item = item.get("First"))
        ++n;
    return n;
}

int chain_length(const mupdf::Obj& action)
{
    int n = 0;
    for (mupdf::Obj a = action; a.is_dict(); a = a.get("Next"))
        ++n;
    return n;
}

class LongChains : public ::testing::Test {
protected:
    void SetUp() override { path_ = test::write_file(dir_, QStringLiteral("long.pdf"), long_chains_pdf()); }

    // Saves as the window does and checks the file with qpdf where it is installed.
    void save_and_check(PdfSession& s, const QString& name, int pages)
    {
        const QString target = dir_.filePath(name);
        s.save_as(target);
        EXPECT_EQ(mupdf::Document::open_file(target).page_count(), pages);
        if (!test::tool_available(QStringLiteral("qpdf")))
            return;
        QString out;
        EXPECT_TRUE(test::qpdf_checks(target, &out)) << out.toStdString();
    }

    QTemporaryDir dir_;
    QString path_;
};

TEST_F(LongChains, DeleteAndUndoFollowEveryBookmark)
{
    auto s = PdfSession::open(path_);
    const mupdf::Document& doc = s->doc();
    ASSERT_EQ(s->page_count(), PAGES);
    // Opening took the deep tree as it is (nothing to mend).
    ASSERT_FALSE(doc.page_tree_mended());
    ASSERT_EQ(doc.page_object(PAGES - 1).get("Parent").get("Count").to_int(), 1);
    ASSERT_EQ(bookmarks(doc), expected_bookmarks({}));

    // Page index 1 is the target of bookmarks 1, 2001 and 4001, of the first action of the
    // last bookmark's chain and of the name at the bottom of the name tree.
    auto [removed, map] = delete_pages(*s, {1, 500});
    EXPECT_EQ(s->page_count(), PAGES - 2);
    EXPECT_EQ(original_page(doc, 1), 2);
    EXPECT_EQ(original_page(doc, 499), 501);
    EXPECT_EQ(bookmarks(doc), expected_bookmarks({1, 500}, {}, 2));
    EXPECT_EQ(nested_below_first(doc), NESTED);
    // Only the actions to the two deleted pages left the chain, the first and the 500th.
    EXPECT_EQ(chain_length(doc.catalog().get("Outlines").get("Last").get("A")), ACTIONS - 2);
    mupdf::Obj node = doc.catalog().get("Names").get("Dests");
    for (int k = 1; k < NAME_DEPTH; ++k)
        node = node.get("Kids").at(0);
    EXPECT_EQ(node.get("Names").len(), 0);
    save_and_check(*s, QStringLiteral("deleted.pdf"), PAGES - 2);

    restore_pages(*s, removed);
    EXPECT_EQ(s->page_count(), PAGES);
    EXPECT_EQ(bookmarks(s->doc()), expected_bookmarks({}));
    EXPECT_EQ(nested_below_first(s->doc()), NESTED);
    EXPECT_EQ(chain_length(s->doc().catalog().get("Outlines").get("Last").get("A")), ACTIONS);
    save_and_check(*s, QStringLiteral("restored.pdf"), PAGES);
}

TEST_F(LongChains, ReplaceHandsBookmarksToTheNewPage)
{
    auto s = PdfSession::open(path_);
    // As Replace Pages does: the new page (50 points wide, so it reads as page -50) goes in
    // before page 6, then page 6 goes and hands its bookmarks and go-tos to it.
    insert_pdf_pages(*s, test::text_pdf({{.width = 50, .height = 50}}), 5, {.join_label_range = true});
    delete_pages(*s, {6}, {{6, 5}});
    ASSERT_EQ(s->page_count(), PAGES);
    EXPECT_EQ(original_page(s->doc(), 5), -50);
    EXPECT_EQ(original_page(s->doc(), 6), 6);
    EXPECT_EQ(bookmarks(s->doc()), expected_bookmarks({5}, {{5, -50}}));
    mupdf::Obj action = s->doc().catalog().get("Outlines").get("Last").get("A");
    for (int j = 0; j < 4; ++j)
        action = action.get("Next");
    EXPECT_EQ(action.get("D").at(0).num(), s->doc().page_object(5).num());
    EXPECT_EQ(chain_length(s->doc().catalog().get("Outlines").get("Last").get("A")), ACTIONS);
    save_and_check(*s, QStringLiteral("replaced.pdf"), PAGES);
}

TEST_F(LongChains, ExtractSplitAndInsertCopyPagesFromTheDeepTree)
{
    auto s = PdfSession::open(path_);
    const QString extracted = dir_.filePath("extracted.pdf");
    export_pages(*s, {1999, 0, 1000}, extracted);
    {
        const mupdf::Document out = mupdf::Document::open_file(extracted);
        ASSERT_EQ(out.page_count(), 3);
        EXPECT_EQ(original_page(out, 0), 1999);
        EXPECT_EQ(original_page(out, 2), 1000);
        // The bookmarks to the pages taken, in their order, and those nested below them.
        const QList<std::pair<QByteArray, int>> marks{{"B0", 0},    {"B1000", 1000}, {"B1999", 1999}, {"B2000", 0},
                                                      {"B3000", 1000}, {"B3999", 1999}, {"B4000", 0}};
        EXPECT_EQ(bookmarks(out), marks);
        EXPECT_EQ(nested_below_first(out), NESTED);
    }

    const QStringList parts = split_document(*s, split_groups_every(PAGES, 900), dir_.filePath("parts"), "long");
    ASSERT_EQ(parts.size(), 3);
    const mupdf::Document last = mupdf::Document::open_file(parts[2]);
    EXPECT_EQ(last.page_count(), 200);
    EXPECT_EQ(original_page(last, 199), 1999);

    auto small = PdfSession::open(test::write_file(dir_, QStringLiteral("small.pdf"), test::numbered_pdf(2)));
    insert_pdf_pages(*small, test::read_file(path_), 1);
    ASSERT_EQ(small->page_count(), PAGES + 2);
    EXPECT_EQ(original_page(small->doc(), 1), 0);
    EXPECT_EQ(original_page(small->doc(), PAGES), PAGES - 1);
    save_and_check(*small, QStringLiteral("inserted.pdf"), PAGES + 2);

    if (!test::tool_available(QStringLiteral("qpdf")))
        GTEST_SKIP() << "qpdf is not installed";
    for (const QString& file : QStringList{extracted, parts[0], parts[2]}) {
        QString out;
        EXPECT_TRUE(test::qpdf_checks(file, &out)) << out.toStdString();
    }
}

// Combining copies each page's annotations with all they hold: a chain of objects under a
// key of the link's own, far longer than MuPDF's exception stack, comes through whole.
TEST_F(LongChains, CombineCopiesAnAnnotationsLongChainWhole)
{
    const auto ref = [](int num) { return QByteArray::number(num) + " 0 R"; };
    QList<QByteArray> objects;  // 1 catalog, 2 pages, 3 and 4 pages, 5 link, 6.. the chain
    objects.append("<< /Type /Catalog /Pages 2 0 R >>");
    objects.append("<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Annots [5 0 R] >>");
    objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 200] >>");
    objects.append("<< /Type /Annot /Subtype /Link /Rect [10 10 90 40] /P 3 0 R /PieceInfo 6 0 R >>");
    for (int j = 0; j < ACTIONS; ++j)
        objects.append("<< /Step " + QByteArray::number(j) +
                       (j + 1 < ACTIONS ? " /Next " + ref(6 + j + 1) : QByteArray()) + " >>");
    const QString linked = test::write_file(dir_, QStringLiteral("linked.pdf"), test::pdf_from_objects(objects));
    const QString target = dir_.filePath(QStringLiteral("combined.pdf"));

    EXPECT_EQ(combine_files({linked, path_, linked}, target), PAGES + 4);

    const mupdf::Document out = mupdf::Document::open_file(target);
    ASSERT_EQ(out.page_count(), PAGES + 4);
    for (const int at : {0, PAGES + 2}) {
        const mupdf::Obj link = out.page_object(at).get("Annots").at(0);
        EXPECT_EQ(chain_length(link.get("PieceInfo")), ACTIONS) << "page " << at;
    }
    EXPECT_EQ(original_page(out, 2), 0);
    EXPECT_EQ(original_page(out, PAGES + 1), PAGES - 1);
    if (!test::tool_available(QStringLiteral("qpdf")))
        GTEST_SKIP() << "qpdf is not installed";
    QString report;
    EXPECT_TRUE(test::qpdf_checks(target, &report)) << report.toStdString();
}

}  // namespace

// An extracted part keeps every bookmark that leads into it, however many: here 110,000 of
// a flat list of 165,000, each the /Next of the one before.
TEST(LongOutline, AnExtractedPartKeepsEveryBookmarkIntoIt)
{
    constexpr int ITEMS = 165000;
    QTemporaryDir dir;
    auto s = PdfSession::open(test::write_file(dir, QStringLiteral("long.pdf"), test::flat_outline_pdf(ITEMS, 3)));
    const QString extracted = dir.filePath(QStringLiteral("extracted.pdf"));
    export_pages(*s, {0, 2}, extracted);
    EXPECT_EQ(mupdf::Document::open_file(extracted).page_count(), 2);

    if (!test::tool_available(QStringLiteral("qpdf")))
        GTEST_SKIP() << "qpdf is not installed";
    bool last_kept = false;
    EXPECT_EQ(test::qpdf_outline_count(extracted, QStringLiteral("B%1").arg(ITEMS - 1), &last_kept), ITEMS / 3 * 2);
    EXPECT_TRUE(last_kept);
}
