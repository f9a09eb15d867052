// Bookmarks, links and named destinations when pages leave a document: files made of some
// of its pages (Extract, Split) keep those that lead into them and lose the links that lead
// out; deleting pages leaves nothing aimed at them, and putting them back restores it all.
// Read back with qpdf and pdfinfo.
#include "core/document/session.h"
#include "core/pages/page_labels.h"
#include "core/pages/page_structure.h"
#include "pdf_builder.h"
#include "navigation_readback.h"
#include "producers.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;

namespace {

class PageNavigation : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        book_ = test::latex_book(dir_, &why);
        if (book_.isEmpty())
            GTEST_SKIP() << why.toStdString();
        const auto nav = test::read_navigation(book_, &why);
        if (!nav)
            GTEST_SKIP() << why.toStdString();
        // The book as pdflatex wrote it.
        ASSERT_EQ(nav->outline, QStringList({"Alpha@2", "  Alpha detail@2", "Beta@3", "  Beta detail@4", "Gamma@5",
                                             "Delta@6", "  Delta detail@7"}));
        ASSERT_EQ(nav->links.value(0).size(), 7);
        ASSERT_TRUE(nav->dead_links().isEmpty());
    }

    static test::Navigation read(const QString& path)
    {
        QString why;
        const auto nav = test::read_navigation(path, &why);
        EXPECT_TRUE(nav.has_value()) << why.toStdString();
        QString check;
        EXPECT_TRUE(test::qpdf_checks(path, &check)) << check.toStdString();
        return nav.value_or(test::Navigation{});
    }

    QTemporaryDir dir_;
    QString book_;
};

TEST_F(PageNavigation, ExtractedPagesKeepTheirBookmarksAndOnlyTheLinksThatStayInside)
{
    struct Case {
        QList<int> pages;
        QStringList outline;
        QList<QStringList> links;
        QMap<QString, int> dests;  // named destinations the links use, and their new pages
    };
    const QList<Case> cases{
        // Contents, Alpha, Beta: links to Gamma and Delta go, the rest lead to the new pages.
        {{0, 1, 2, 3},
         {"Alpha@2", "  Alpha detail@2", "Beta@3", "  Beta detail@4"},
         {{"#section.1", "#subsection.1.1", "#section.2", "#subsection.2.1"}, {"#section.2", "#section.1"},
          {"#subsection.1.1"}, {}},
         {{"section.1", 2}, {"subsection.1.1", 2}, {"section.2", 3}, {"subsection.2.1", 4}}},
        // Pages out of order: the bookmarks keep the outline's order and aim at the new pages.
        {{4, 2}, {"Beta@2", "Gamma@1"}, {{"#section.2"}, {}}, {{"section.2", 2}}},
        // A sub-bookmark whose parent points elsewhere takes the parent's place.
        {{3}, {"Beta detail@1"}, {{}}, {}},
        // A repeated page: everything leads to its first copy.
        {{2, 1, 2}, {"Alpha@2", "  Alpha detail@2", "Beta@1"}, {{"#subsection.1.1"}, {"#section.2", "#section.1"},
                                                                 {"#subsection.1.1"}},
         {{"section.1", 2}, {"subsection.1.1", 2}, {"section.2", 1}}},
    };
    auto s = PdfSession::open(book_);
    for (const Case& c : cases) {
        const QString target = dir_.filePath("part.pdf");
        export_pages(*s, c.pages, target);
        const test::Navigation nav = read(target);
        const std::string what = QFileInfo(target).fileName().toStdString() + " of pages " +
                                 QString::number(c.pages.front() + 1).toStdString() + "...";
        EXPECT_EQ(nav.outline, c.outline) << what;
        EXPECT_EQ(nav.links, c.links) << what;
        EXPECT_TRUE(nav.dead_links().isEmpty()) << nav.dead_links().join(", ").toStdString();
        for (auto it = c.dests.begin(); it != c.dests.end(); ++it)
            EXPECT_EQ(nav.dests.value(it.key()), it.value()) << what << " " << it.key().toStdString();
    }
    // The open document keeps all of it.
    EXPECT_EQ(s->page_count(), 7);
    EXPECT_FALSE(s->is_modified());
}

TEST_F(PageNavigation, SplitAtTopLevelBookmarksGivesPartsWithTheirBookmarks)
{
    auto s = PdfSession::open(book_);
    const QStringList files = split_document(*s, split_groups_by_bookmarks(*s), dir_.filePath("parts"), "book");
    ASSERT_EQ(files.size(), 5);
    struct Part {
        QString name;
        QStringList outline;
        QList<QStringList> links;
    };
    const QList<Part> parts{
        {"book_1 - Start.pdf", {}, {{}}},
        {"book_2 - Alpha.pdf", {"Alpha@1", "  Alpha detail@1"}, {{"#section.1"}}},
        {"book_3 - Beta.pdf", {"Beta@1", "  Beta detail@2"}, {{}, {}}},
        {"book_4 - Gamma.pdf", {"Gamma@1"}, {{}}},
        {"book_5 - Delta.pdf", {"Delta@1", "  Delta detail@2"}, {{}, {"other"}}},
    };
    for (int i = 0; i < parts.size(); ++i) {
        ASSERT_EQ(QFileInfo(files[i]).fileName(), parts[i].name);
        const test::Navigation nav = read(files[i]);
        EXPECT_EQ(nav.outline, parts[i].outline) << parts[i].name.toStdString();
        EXPECT_EQ(nav.links, parts[i].links) << parts[i].name.toStdString();
        EXPECT_TRUE(nav.dead_links().isEmpty()) << parts[i].name.toStdString();
    }
    EXPECT_EQ(read(files[1]).dests.value("section.1"), 1);
}

// Every object of the file that calls itself a page, as qpdf lists them.
int page_objects(const QString& path)
{
    QByteArray json;
    if (test::run_tool("qpdf", {"--json", "--json-key=qpdf", path}, &json) != 0)
        return -1;
    int pages = 0;
    const QJsonObject objects = QJsonDocument::fromJson(json).object().value("qpdf").toArray().at(1).toObject();
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        const QJsonObject value = it.value().toObject().value("value").toObject();
        pages += value.value("/Type").toString() == "/Page" ? 1 : 0;
    }
    return pages;
}

TEST_F(PageNavigation, DeletedPagesTakeWhatLeadsToThemAlongAndBringItBack)
{
    auto s = PdfSession::open(book_);
    const test::Navigation before = read(book_);
    const QString saved = dir_.filePath("deleted.pdf");
    // Beta (page 3): its bookmark, the links to it and its named destinations go; its
    // sub-bookmark stays in its place.
    auto [removed, map] = delete_pages(*s, {2});
    s->save_as(saved);
    const test::Navigation after = read(saved);
    EXPECT_EQ(after.outline, QStringList({"Alpha@2", "  Alpha detail@2", "Beta detail@3", "Gamma@4", "Delta@5",
                                          "  Delta detail@6"}));
    EXPECT_EQ(after.links.value(0), QStringList({"#section.1", "#subsection.1.1", "#subsection.2.1", "#section.3",
                                                 "#section.4", "#subsection.4.1"}));
    EXPECT_EQ(after.links.value(1), QStringList({"#section.3", "#section.1"}));
    EXPECT_TRUE(after.dead_links().isEmpty()) << after.dead_links().join(", ").toStdString();
    EXPECT_FALSE(after.dests.contains("section.2"));
    EXPECT_FALSE(after.dests.contains("page.3"));
    EXPECT_EQ(after.dests.value("section.3"), 4);
    EXPECT_EQ(page_objects(saved), 6);
    EXPECT_FALSE(test::read_file(saved).contains("Vivuruzoriz"));

    // Putting the page back brings every bookmark, link and name back where it was, also
    // after the save in between.
    restore_pages(*s, removed);
    const QString back = dir_.filePath("restored.pdf");
    s->save_as(back);
    const test::Navigation restored = read(back);
    EXPECT_EQ(restored.outline, before.outline);
    EXPECT_EQ(restored.links, before.links);
    EXPECT_EQ(restored.dests, before.dests);

    // Two pages at once, one of them a sub-bookmark's and the other its parent's.
    auto [both, map2] = delete_pages(*s, {1, 5});
    EXPECT_EQ(page_objects(back), 7);
    s->save_as(saved);
    EXPECT_EQ(read(saved).outline, QStringList({"Beta@2", "  Beta detail@3", "Gamma@4", "Delta detail@5"}));
    restore_pages(*s, both);
    s->save_as(back);
    EXPECT_EQ(read(back).outline, before.outline);
    EXPECT_EQ(read(back).links, before.links);
}

TEST_F(PageNavigation, APageThatTakesADeletedPagesPlaceGetsItsBookmarksLinksAndLabel)
{
    // Labels i..iii for the contents and Alpha, then 1, 2, ... from Beta on.
    auto s = PdfSession::open(book_);
    set_rules(*s, {{0, "r", {}, 1}, {2, "D", {}, 1}});
    const test::Navigation before = read(book_);
    // A new page goes in before Beta and takes its place, as Replace Pages does.
    InsertOptions join;
    join.join_label_range = true;
    insert_pdf_pages(*s, test::numbered_pdf(1), 2, join);
    auto [removed, map] = delete_pages(*s, {3}, {{3, 2}});
    EXPECT_EQ(label(*s, 1), "ii");
    EXPECT_EQ(label(*s, 2), "1");
    EXPECT_EQ(label(*s, 3), "2");
    const QString saved = dir_.filePath("replaced.pdf");
    s->save_as(saved);
    const test::Navigation after = read(saved);
    EXPECT_EQ(after.outline, before.outline);
    QList<QStringList> links = before.links;
    links[2] = {};  // the new page has none of its own
    EXPECT_EQ(after.links, links);
    EXPECT_EQ(after.dests.value("section.2"), 3);
    EXPECT_TRUE(after.dead_links().isEmpty()) << after.dead_links().join(", ").toStdString();
    EXPECT_EQ(page_objects(saved), 7);

    restore_pages(*s, removed);
    remove_inserted(*s, 2, 1);
    EXPECT_EQ(get_rules(*s), QList<LabelRule>({{0, "r", {}, 1}, {2, "D", {}, 1}}));
    s->save_as(saved);
    EXPECT_EQ(read(saved).outline, before.outline);
    EXPECT_EQ(read(saved).dests, before.dests);
}

}  // namespace
