// Bookmarks, links and named destinations when pages leave a document: files made of some
// of its pages (Extract, Split) keep those that lead into them and lose the links that lead
// out; deleting pages leaves nothing aimed at them, and putting them back restores it all.
// Read back with qpdf and pdfinfo.
#include "core/document/session.h"
#include "core/pages/page_labels.h"
#include "core/mupdf/document.h"
#include "core/pages/page_structure.h"
#include "core/text/words.h"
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

#include <functional>
#include <optional>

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


// ---- A tagged document with article threads ----

// The objects of a file as qpdf reads them ("N 0 R" -> value), and its pages in order.
struct QpdfObjects {
    QJsonObject objects;
    QStringList pages;

    QJsonObject value(const QString& ref) const
    {
        return objects.value(QStringLiteral("obj:") + ref).toObject().value("value").toObject();
    }
    // Every object whose /Type is `type`.
    QList<QJsonObject> of_type(const QString& type) const
    {
        QList<QJsonObject> out;
        for (auto it = objects.begin(); it != objects.end(); ++it) {
            const QJsonObject v = it.value().toObject().value("value").toObject();
            if (v.value("/Type").toString() == type)
                out.append(v);
        }
        return out;
    }
    // The references under `key` anywhere in the file, looked for in dictionaries and arrays.
    QStringList refs_under(const QString& key) const
    {
        QStringList out;
        std::function<void(const QJsonValue&)> walk = [&](const QJsonValue& v) {
            if (v.isArray())
                for (const QJsonValue& item : v.toArray())
                    walk(item);
            if (!v.isObject())
                return;
            const QJsonObject o = v.toObject();
            for (auto it = o.begin(); it != o.end(); ++it) {
                if (it.key() == key && it.value().isString())
                    out.append(it.value().toString());
                walk(it.value());
            }
        };
        for (auto it = objects.begin(); it != objects.end(); ++it)
            walk(it.value().toObject().value("value"));
        return out;
    }
};

std::optional<QpdfObjects> qpdf_objects(const QString& path)
{
    QByteArray json;
    if (test::run_tool("qpdf", {"--json=2", "--json-key=qpdf", "--json-key=pages", path}, &json) != 0)
        return std::nullopt;
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    QpdfObjects out;
    out.objects = root.value("qpdf").toArray().at(1).toObject();
    for (const QJsonValue& page : root.value("pages").toArray())
        out.pages.append(page.toObject().value("object").toString());
    return out;
}

class TaggedThreadedPages : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::tool_available("qpdf"))
            GTEST_SKIP() << "qpdf isn't installed";
        QString why;
        const QString web = test::chromium_pdf(
            dir_, "three.pdf",
            "<!DOCTYPE html><html><body style=\"font:12pt serif\">"
            "<h1>First page</h1><p>Opening words. <a href=\"#two\">Go to the second page</a>.</p>"
            "<h1 id=\"two\" style=\"break-before:page\">Second page</h1><p>Middle words on the second page.</p>"
            "<h1 style=\"break-before:page\">Third page</h1><p>Closing words on the third page.</p>"
            "</body></html>",
            &why);
        if (web.isEmpty())
            GTEST_SKIP() << why.toStdString();
        // Two article threads: one runs over all three pages, one lies on the second alone.
        // The first page's opening action goes to the second page.
        mupdf::Document doc = mupdf::Document::open_file(web);
        ASSERT_EQ(doc.page_count(), 3);
        ASSERT_TRUE(doc.catalog().get("StructTreeRoot").is_dict()) << "Chromium wrote no structure tree";
        const auto thread_over = [&](const QList<int>& pages) {
            mupdf::Obj thread = doc.add_object(doc.new_dict());
            thread.put_name("Type", "Thread");
            QList<mupdf::Obj> beads;
            for (int page : pages) {
                mupdf::Obj bead = doc.add_object(doc.new_dict());
                bead.put_name("Type", "Bead");
                bead.put("T", thread);
                bead.put("P", doc.page_object(page));
                mupdf::Obj r = doc.new_array();
                for (int v : {50, 50, 300, 400})
                    r.push(mupdf::Document::new_int(v));
                bead.put("R", r);
                mupdf::Obj listed = doc.page_object(page).get("B");
                if (!listed.is_array()) {
                    listed = doc.new_array();
                    doc.page_object(page).put("B", listed);
                }
                listed.push(bead);
                beads.append(bead);
            }
            for (int i = 0; i < beads.size(); ++i) {
                beads[i].put("N", beads[(i + 1) % beads.size()]);
                beads[i].put("V", beads[(i + beads.size() - 1) % beads.size()]);
            }
            thread.put("F", beads.front());
            return thread;
        };
        mupdf::Obj threads = doc.new_array();
        threads.push(thread_over({0, 1, 2}));
        threads.push(thread_over({1}));
        doc.catalog().put("Threads", threads);
        mupdf::Obj go = doc.new_dict();
        go.put_name("S", "GoTo");
        mupdf::Obj dest = doc.new_array();
        dest.push(doc.page_object(1));
        dest.push(mupdf::Document::new_name("Fit"));
        go.put("D", dest);
        mupdf::Obj aa = doc.new_dict();
        aa.put("O", go);
        doc.page_object(0).put("AA", aa);
        path_ = test::write_file(dir_, "tagged.pdf", doc.write({}));
    }

    // What the saved file says, with qpdf's check passed.
    QpdfObjects saved(PdfSession& s, const QString& name)
    {
        const QString path = dir_.filePath(name);
        s.save_as(path);
        QString check;
        EXPECT_TRUE(test::qpdf_checks(path, &check)) << check.toStdString();
        const auto objects = qpdf_objects(path);
        EXPECT_TRUE(objects.has_value());
        return objects.value_or(QpdfObjects{});
    }

    // The pages each article thread's ring passes, from its first bead.
    static QList<QList<int>> rings(const QpdfObjects& o)
    {
        QList<QList<int>> out;
        const QJsonObject catalog = o.value(o.objects.value("trailer").toObject().value("value").toObject().value("/Root").toString());
        for (const QJsonValue& t : catalog.value("/Threads").toArray()) {
            QList<int> pages;
            const QString first = o.value(t.toString()).value("/F").toString();
            QString bead = first;
            do {
                const QJsonObject b = o.value(bead);
                pages.append(int(o.pages.indexOf(b.value("/P").toString())));
                bead = b.value("/N").toString();
            } while (bead != first && pages.size() < 10);
            out.append(pages);
        }
        return out;
    }

    QTemporaryDir dir_;
    QString path_;
};

TEST_F(TaggedThreadedPages, ADeletedPageLeavesNothingThatNamesItAndComesBackWithAll)
{
    auto s = PdfSession::open(path_);
    const QpdfObjects before = saved(*s, "before.pdf");
    ASSERT_EQ(rings(before), (QList<QList<int>>{{0, 1, 2}, {1}}));
    const int elements_on_pages = int(before.refs_under("/Pg").size());
    ASSERT_GT(elements_on_pages, 0) << "Chromium's elements name their pages";
    const QString first_aa = before.value(before.pages[0]).value("/AA").toObject().value("/O").toObject()
                                 .value("/D").toArray().at(0).toString();
    ASSERT_EQ(first_aa, before.pages[1]);

    auto [removed, map] = delete_pages(*s, {1});
    const QpdfObjects after = saved(*s, "deleted.pdf");
    // Only the two pages of the tree call themselves pages, and everything that names a
    // page names one of them.
    EXPECT_EQ(after.of_type("/Page").size(), 2);
    for (const char* key : {"/Pg", "/P"})
        for (const QString& ref : after.refs_under(key))
            if (after.value(ref).value("/Type").toString() == "/Page") {
                EXPECT_TRUE(after.pages.contains(ref)) << key << " " << ref.toStdString();
            }
    EXPECT_EQ(rings(after), (QList<QList<int>>{{0, 1}}));
    EXPECT_EQ(after.of_type("/Bead").size(), 2);
    EXPECT_FALSE(after.value(after.pages[0]).contains("/AA"));
    EXPECT_LT(after.refs_under("/Pg").size(), elements_on_pages);
    // The tree still orders the pages that stay.
    EXPECT_EQ(selection_text(page_words(*s, 1)).simplified(), "Third page Closing words on the third page.");

    // Undo, after the save in between: the page, its place in the tree, its beads in both
    // threads and the action that leads to it.
    restore_pages(*s, removed);
    const QpdfObjects back = saved(*s, "restored.pdf");
    EXPECT_EQ(back.of_type("/Page").size(), 3);
    EXPECT_EQ(rings(back), (QList<QList<int>>{{0, 1, 2}, {1}}));
    EXPECT_EQ(back.refs_under("/Pg").size(), elements_on_pages);
    for (const QString& ref : back.refs_under("/Pg"))
        EXPECT_TRUE(back.pages.contains(ref)) << ref.toStdString();
    EXPECT_EQ(back.value(back.pages[0]).value("/AA").toObject().value("/O").toObject().value("/D").toArray().at(0).toString(),
              back.pages[1]);
    EXPECT_TRUE(back.value(back.pages[1]).contains("/StructParents"));
    EXPECT_EQ(selection_text(page_words(*s, 1)).simplified(), "Second page Middle words on the second page.");

    // When the third page takes the second one's place, as Replace Pages does, the action
    // leads there; the tree and the threads let go of the page all the same.
    delete_pages(*s, {1}, {{1, 2}});
    const QpdfObjects replaced = saved(*s, "replaced.pdf");
    EXPECT_EQ(replaced.of_type("/Page").size(), 2);
    EXPECT_EQ(rings(replaced), (QList<QList<int>>{{0, 1}}));
    EXPECT_EQ(replaced.value(replaced.pages[0]).value("/AA").toObject().value("/O").toObject().value("/D").toArray().at(0).toString(),
              replaced.pages[1]);
}

}  // namespace
