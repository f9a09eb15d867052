// What Delete Pages does to the things that name a deleted page beyond links and bookmarks:
// the structure tree's elements left without content. Documents are made here; the saved
// files are read back with qpdf, and Undo must bring back the file as it was.
#include "core/mupdf/document.h"
#include "main_window_fixture.h"
#include "navigation_readback.h"
#include "qtest_checks.h"
#include "ui/viewer/thumbnail_list.h"

#include <QAction>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <functional>

namespace vivuruzoriz::test {
namespace {

using mupdf::Obj;

// A saved file as `qpdf --json` reads it: its objects by reference and its pages in order.
struct Saved {
    QJsonObject objects;
    QStringList pages;

    QJsonValue value(const QJsonValue& ref) const
    {
        if (!ref.isString() || !ref.toString().endsWith(" R"))
            return ref;
        return objects.value(QStringLiteral("obj:") + ref.toString()).toObject().value("value");
    }
    QJsonObject dict(const QJsonValue& ref) const { return value(ref).toObject(); }
    QJsonObject catalog() const
    {
        return dict(objects.value("trailer").toObject().value("value").toObject().value("/Root"));
    }
    // "p2" for the second page of the file, "p?" for a page object outside its page tree.
    QString page(const QJsonValue& ref) const
    {
        const int i = int(pages.indexOf(ref.toString()));
        return i >= 0 ? QStringLiteral("p%1").arg(i + 1) : QStringLiteral("p?");
    }
    // Every object that calls itself a page.
    int page_objects() const
    {
        int n = 0;
        for (auto it = objects.begin(); it != objects.end(); ++it)
            n += it.value().toObject().value("value").toObject().value("/Type") == "/Page" ? 1 : 0;
        return n;
    }
    // Every object whose /T is title (a structure element, say), wherever it is.
    int titled(const QString& title) const
    {
        int n = 0;
        for (auto it = objects.begin(); it != objects.end(); ++it)
            n += it.value().toObject().value("value").toObject().value("/T") == "u:" + title ? 1 : 0;
        return n;
    }
};

// Lines as one text, so a failure shows them readably.
std::string lines(const QStringList& list) { return list.join(QLatin1Char('\n')).toStdString(); }

Saved read_saved(const QString& path)
{
    QString check;
    EXPECT_TRUE(qpdf_checks(path, &check)) << check.toStdString();
    QByteArray json;
    EXPECT_EQ(run_tool("qpdf", {"--json=2", "--json-key=qpdf", "--json-key=pages", path}, &json), 0);
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    Saved out;
    out.objects = root.value("qpdf").toArray().at(1).toObject();
    for (const QJsonValue& page : root.value("pages").toArray())
        out.pages.append(page.toObject().value("object").toString());
    return out;
}

class DeletedPageReferences : public MainWindowTest {
protected:
    MainWindow* w = nullptr;

    void SetUp() override
    {
        MainWindowTest::SetUp();
        if (!tool_available("qpdf"))
            GTEST_SKIP() << "qpdf isn't installed";
    }

    void open(mupdf::Document& doc)
    {
        w = make_window();
        ASSERT_TRUE(w->open_file(write_file(dir, "doc.pdf", doc.write({}))));
    }
    Saved saved_as(const QString& name)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(w->save_as(path));
        return read_saved(path);
    }
    void delete_page(int index)
    {
        const int count = w->session()->page_count();
        w->thumbnails->select_pages({index});
        w->act_delete_pages->trigger();
        ASSERT_EQ(w->session()->page_count(), count - 1);
    }
};

// ---- The structure tree ----

Obj element(mupdf::Document& doc, const char* role, const char* title, const Obj& parent)
{
    Obj e = doc.add_object(doc.new_dict());
    e.put_name("Type", "StructElem");
    e.put_name("S", role);
    e.put_text("T", QString::fromLatin1(title));
    e.put("P", parent);
    Obj kids = doc.new_array();
    e.put("K", kids);
    Obj parent_kids = parent.get("K");
    parent_kids.push(e);
    return e;
}

// A marked-content item of page on an element: its number alone when the element names the
// page, else a reference naming the page.
void mark(mupdf::Document& doc, Obj e, int page, int mcid)
{
    if (e.get("Pg").num() == doc.page_object(page).num()) {
        e.get("K").push(mupdf::Document::new_int(mcid));
        return;
    }
    Obj mcr = doc.new_dict();
    mcr.put_name("Type", "MCR");
    mcr.put("Pg", doc.page_object(page));
    mcr.put_int("MCID", mcid);
    e.get("K").push(mcr);
}

// The tree from the root down, one element as "title/role@page[kids]", content items as
// MCIDs (with their page when it is not the element's); then the parent tree (key: titles
// of the elements of each content item) and the ID tree.
std::string describe_tree(const Saved& s)
{
    const QJsonObject root = s.dict(s.catalog().value("/StructTreeRoot"));
    QSet<QString> visited;
    std::function<QString(const QJsonValue&)> item = [&](const QJsonValue& ref) -> QString {
        if (ref.isDouble())
            return QString::number(ref.toInt());
        const QJsonObject o = s.dict(ref);
        if (o.value("/Type") == "/MCR")
            return QStringLiteral("%1@%2").arg(o.value("/MCID").toInt()).arg(s.page(o.value("/Pg")));
        if (ref.isString() && (visited.contains(ref.toString())))
            return QStringLiteral("loop");
        visited.insert(ref.toString());
        QString out = o.value("/T").toString().mid(2) + QLatin1Char('/') + o.value("/S").toString().mid(1);
        if (o.contains("/Pg"))
            out += QLatin1Char('@') + s.page(o.value("/Pg"));
        QStringList kids;
        const QJsonValue k = s.value(o.value("/K"));
        for (const QJsonValue& kid : k.isArray() ? k.toArray() : QJsonArray{k})
            if (!kid.isNull() && !kid.isUndefined())
                kids.append(item(kid));
        return out + QLatin1Char('[') + kids.join(QLatin1Char(' ')) + QLatin1Char(']');
    };
    QStringList top;
    const QJsonValue k = s.value(root.value("/K"));
    for (const QJsonValue& kid : k.isArray() ? k.toArray() : QJsonArray{k})
        top.append(item(kid));
    const auto title = [&](const QJsonValue& ref) {
        return ref.isNull() ? QStringLiteral("-") : s.dict(ref).value("/T").toString().mid(2);
    };
    QStringList parents;
    const QJsonArray nums = s.dict(root.value("/ParentTree")).value("/Nums").toArray();
    for (int i = 0; i + 1 < nums.size(); i += 2) {
        const QJsonValue v = s.value(nums[i + 1]);
        QStringList names;
        for (const QJsonValue& e : v.isArray() ? v.toArray() : QJsonArray{nums[i + 1]})
            names.append(title(e));
        parents.append(QStringLiteral("%1:%2").arg(nums[i].toInt()).arg(names.join(QLatin1Char(','))));
    }
    QStringList ids;
    const QJsonArray names = s.dict(root.value("/IDTree")).value("/Names").toArray();
    for (int i = 0; i + 1 < names.size(); i += 2)
        ids.append(names[i].toString().mid(2) + QLatin1Char('=') + title(names[i + 1]));
    const QJsonObject bookmark = s.dict(s.dict(s.catalog().value("/Outlines")).value("/First"));
    return (top.join(QLatin1Char(' ')) + " | " + parents.join(QLatin1Char(' ')) + " | " + ids.join(QLatin1Char(' ')) +
            " | roles " + QString::fromUtf8(QJsonDocument(s.dict(root.value("/RoleMap"))).toJson(QJsonDocument::Compact)) +
            " | next " + QString::number(root.value("/ParentTreeNextKey").toInt()) + " | bookmark " +
            (bookmark.contains("/SE") ? title(bookmark.value("/SE")) : QStringLiteral("-")))
        .toStdString();
}

TEST_F(DeletedPageReferences, ElementsLeftEmptyLeaveTheTreeAndComeBackOnUndo)
{
    // Three pages. A chapter lies wholly on page 2, with a paragraph inside a section
    // inside it; a paragraph runs from page 2 onto page 3; an element was empty before.
    mupdf::Document doc = mupdf::Document::open_bytes(numbered_pdf(3));
    Obj root = doc.add_object(doc.new_dict());
    root.put_name("Type", "StructTreeRoot");
    root.put("K", doc.new_array());
    doc.catalog().put("StructTreeRoot", root);
    Obj roles = doc.new_dict();
    roles.put_name("Chapter", "Sect");
    root.put("RoleMap", roles);
    Obj top = element(doc, "Document", "Doc", root);
    Obj one = element(doc, "P", "One", top);
    one.put("Pg", doc.page_object(0));
    mark(doc, one, 0, 0);
    Obj chapter = element(doc, "Chapter", "Chapter", top);
    Obj section = element(doc, "Sect", "Section", chapter);
    Obj two = element(doc, "P", "Two", section);
    two.put("Pg", doc.page_object(1));
    mark(doc, two, 1, 0);
    mark(doc, two, 1, 1);
    Obj across = element(doc, "P", "Across", top);
    mark(doc, across, 1, 2);
    mark(doc, across, 2, 0);
    element(doc, "Div", "Empty", top);
    Obj three = element(doc, "P", "Three", top);
    three.put("Pg", doc.page_object(2));
    mark(doc, three, 2, 1);
    two.put_string("ID", "two");
    Obj ids = doc.new_dict();
    Obj id_names = doc.new_array();
    id_names.push(mupdf::Document::new_string("two"));
    id_names.push(two);
    ids.put("Names", id_names);
    root.put("IDTree", ids);
    Obj parent_tree = doc.add_object(doc.new_dict());
    Obj nums = doc.new_array();
    const QList<QList<Obj>> on_page{{one}, {two, two, across}, {across, three}};
    for (int page = 0; page < 3; ++page) {
        Obj list = doc.add_object(doc.new_array());
        for (const Obj& e : on_page[page])
            list.push(e);
        nums.push(mupdf::Document::new_int(page));
        nums.push(list);
        doc.page_object(page).put_int("StructParents", page);
    }
    parent_tree.put("Nums", nums);
    root.put("ParentTree", parent_tree);
    root.put_int("ParentTreeNextKey", 3);
    // A bookmark on page 1 for the chapter's element.
    Obj outline = doc.add_object(doc.new_dict());
    Obj bookmark = doc.add_object(doc.new_dict());
    bookmark.put_text("Title", QStringLiteral("Chapter"));
    bookmark.put("Parent", outline);
    Obj dest = doc.new_array();
    dest.push(doc.page_object(0));
    dest.push(mupdf::Document::new_name("Fit"));
    bookmark.put("Dest", dest);
    bookmark.put("SE", chapter);
    outline.put("First", bookmark);
    outline.put("Last", bookmark);
    outline.put_int("Count", 1);
    doc.catalog().put("Outlines", outline);
    open(doc);

    const std::string before = describe_tree(saved_as("before.pdf"));
    ASSERT_EQ(before, "Doc/Document[One/P@p1[0] Chapter/Chapter[Section/Sect[Two/P@p2[0 1]]] Across/P[2@p2 0@p3] "
                      "Empty/Div[] Three/P@p3[1]] | 0:One 1:Two,Two,Across 2:Across,Three | two=Two | "
                      "roles {\"/Chapter\":\"/Sect\"} | next 3 | bookmark Chapter");

    // The paragraph on page 2 goes, and the section and chapter it leaves empty (the
    // bookmark lets go of the chapter); the paragraph that runs on keeps its part on page
    // 3, the empty element stays.
    delete_page(1);
    const Saved after = saved_as("after.pdf");
    EXPECT_EQ(describe_tree(after), "Doc/Document[One/P@p1[0] Across/P[0@p2] Empty/Div[] Three/P@p2[1]] | "
                                    "0:One 1:-,-,Across 2:Across,Three |  | roles {\"/Chapter\":\"/Sect\"} | next 3 | "
                                    "bookmark -");
    for (const QString& gone : {"Two", "Section", "Chapter"})
        EXPECT_EQ(after.titled(gone), 0) << gone.toStdString() << " is still in the file";
    EXPECT_EQ(after.page_objects(), 2);

    // Undo after the save, then again without one in between: the same tree as before.
    w->act_undo->trigger();
    EXPECT_EQ(describe_tree(saved_as("undone.pdf")), before);
    w->act_redo->trigger();
    EXPECT_EQ(describe_tree(saved_as("redone.pdf")), describe_tree(after));
    w->act_undo->trigger();
    w->act_redo->trigger();
    w->act_undo->trigger();
    EXPECT_EQ(describe_tree(saved_as("undone again.pdf")), before);
}

}  // namespace
}  // namespace vivuruzoriz::test
