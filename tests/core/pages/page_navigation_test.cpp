// Bookmarks, links and named destinations when pages leave a document: files made of some
// of its pages (Extract, Split) keep those that lead into them and lose the links that lead
// out. Read back with qpdf and pdfinfo.
#include "core/document/session.h"
#include "core/pages/page_structure.h"
#include "navigation_readback.h"
#include "producers.h"

#include <QDir>
#include <QFileInfo>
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

}  // namespace
