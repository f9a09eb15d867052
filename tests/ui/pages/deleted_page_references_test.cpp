// What Delete Pages does to the things that name a deleted page beyond links and bookmarks:
// the structure tree's elements left without content, and go-to actions met further down
// an action's /Next chain or in form fields' additional actions. Documents are made here;
// the saved files are read back with qpdf, and Undo must bring back the file as it was.
#include "core/mupdf/document.h"
#include "main_window_fixture.h"
#include "navigation_readback.h"
#include "qtest_checks.h"
#include "ui/pages/page_commands.h"
#include "ui/pages/page_range_edit.h"
#include "ui/pages/page_replace_dialog.h"
#include "ui/viewer/thumbnail_list.h"

#include <QAction>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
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
    // A damaged file's loop: an element among its own descendants.
    three.get("K").push(top);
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
                      "Empty/Div[] Three/P@p3[1 loop]] | 0:One 1:Two,Two,Across 2:Across,Three | two=Two | "
                      "roles {\"/Chapter\":\"/Sect\"} | next 3 | bookmark Chapter");

    // The paragraph on page 2 goes, and the section and chapter it leaves empty (the
    // bookmark lets go of the chapter); the paragraph that runs on keeps its part on page
    // 3, the empty element stays.
    delete_page(1);
    const Saved after = saved_as("after.pdf");
    EXPECT_EQ(describe_tree(after), "Doc/Document[One/P@p1[0] Across/P[0@p2] Empty/Div[] Three/P@p2[1 loop]] | "
                                    "0:One 1:-,-,Across 2:Across,Three |  | roles {\"/Chapter\":\"/Sect\"} | next 3 | "
                                    "bookmark -");
    for (const char* gone : {"Two", "Section", "Chapter"})
        EXPECT_EQ(after.titled(gone), 0) << gone << " is still in the file";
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

// ---- Action chains ----

Obj go_to(mupdf::Document& doc, int page)
{
    Obj action = doc.new_dict();
    action.put_name("S", "GoTo");
    Obj dest = doc.new_array();
    dest.push(doc.page_object(page));
    dest.push(mupdf::Document::new_name("Fit"));
    action.put("D", dest);
    return action;
}

Obj uri(mupdf::Document& doc, const char* text)
{
    Obj action = doc.new_dict();
    action.put_name("S", "URI");
    action.put_string("URI", text);
    return action;
}

// first, then each of next (one action, or an array of them).
Obj then(mupdf::Document& doc, Obj first, const QList<Obj>& next)
{
    if (next.size() == 1) {
        first.put("Next", next.front());
        return first;
    }
    Obj list = doc.new_array();
    for (const Obj& a : next)
        list.push(a);
    first.put("Next", list);
    return first;
}

Obj annotation(mupdf::Document& doc, int page, const char* subtype, int y)
{
    Obj a = doc.add_object(doc.new_dict());
    a.put_name("Type", "Annot");
    a.put_name("Subtype", subtype);
    Obj rect = doc.new_array();
    for (int v : {72, y, 300, y + 20})
        rect.push(mupdf::Document::new_int(v));
    a.put("Rect", rect);
    a.put("P", doc.page_object(page));
    doc.page_annots(page, true).push(a);
    return a;
}

// An action chain as "URI a > GoTo p2", a /Next array in brackets; "loop" where the chain
// comes back to an action already shown.
QString describe_chain(const Saved& s, const QJsonValue& ref, QSet<QString>& visited)
{
    if (ref.isString() && ref.toString().endsWith(" R")) {
        if (visited.contains(ref.toString()))
            return QStringLiteral("loop");
        visited.insert(ref.toString());
    }
    const QJsonObject a = s.dict(ref);
    QString out = a.value("/S").toString().mid(1);
    if (out == "GoTo")
        out += QLatin1Char(' ') + s.page(s.value(a.value("/D")).toArray().at(0));
    else if (out == "URI")
        out += QLatin1Char(' ') + a.value("/URI").toString().mid(2);
    const QJsonValue next = s.value(a.value("/Next"));
    if (next.isArray()) {
        QStringList items;
        for (const QJsonValue& n : next.toArray())
            items.append(describe_chain(s, n, visited));
        out += " > [" + items.join(", ") + QLatin1Char(']');
    } else if (!next.isUndefined() && !next.isNull()) {
        out += " > " + describe_chain(s, a.value("/Next"), visited);
    }
    return out;
}

QString describe_chain(const Saved& s, const QJsonValue& ref)
{
    QSet<QString> visited;
    return describe_chain(s, ref, visited);
}

// Every action chain of the file, one line per owner: links and widgets by page, form
// fields, bookmarks and the opening action.
std::string describe_actions(const Saved& s)
{
    QStringList out;
    const auto additional = [&](const QString& owner, const QJsonObject& o) {
        const QJsonObject aa = s.dict(o.value("/AA"));
        for (auto it = aa.begin(); it != aa.end(); ++it)
            out.append(owner + QLatin1Char(' ') + it.key().mid(1) + ": " + describe_chain(s, it.value()));
    };
    for (int i = 0; i < s.pages.size(); ++i) {
        const QString page = QStringLiteral("p%1 ").arg(i + 1);
        for (const QJsonValue& ref : s.value(s.dict(s.pages[i]).value("/Annots")).toArray()) {
            const QJsonObject a = s.dict(ref);
            const QString kind = a.value("/Subtype").toString().mid(1).toLower();
            if (a.contains("/A"))
                out.append(page + kind + ": " + describe_chain(s, a.value("/A")));
            additional(page + kind, a);
        }
    }
    for (const QJsonValue& field : s.value(s.dict(s.catalog().value("/AcroForm")).value("/Fields")).toArray())
        additional("field " + s.dict(field).value("/T").toString().mid(2), s.dict(field));
    const QJsonObject outline = s.dict(s.catalog().value("/Outlines"));
    QSet<QString> items;
    for (QJsonValue item = outline.value("/First"); item.isString() && !items.contains(item.toString());
         item = s.dict(item).value("/Next")) {
        items.insert(item.toString());
        out.append("bookmark " + s.dict(item).value("/Title").toString().mid(2) + ": " +
                   describe_chain(s, s.dict(item).value("/A")));
    }
    if (s.catalog().contains("/OpenAction"))
        out.append("open: " + describe_chain(s, s.catalog().value("/OpenAction")));
    return lines(out);
}

// Three pages with go-tos to page 2 in action chains of every kind of owner.
mupdf::Document chained_document()
{
    mupdf::Document doc = mupdf::Document::open_bytes(numbered_pdf(3));
    annotation(doc, 0, "Link", 700).put("A", then(doc, uri(doc, "a"), {go_to(doc, 1)}));
    annotation(doc, 0, "Link", 660).put("A", go_to(doc, 1));
    annotation(doc, 0, "Link", 620).put("A", then(doc, go_to(doc, 1), {go_to(doc, 2)}));
    annotation(doc, 0, "Link", 580).put("A", then(doc, uri(doc, "s"), {go_to(doc, 1), uri(doc, "t")}));
    // A chain that comes back to its start, as damaged files have them.
    Obj start = doc.add_object(uri(doc, "loop"));
    Obj back = doc.add_object(go_to(doc, 1));
    back.put("Next", start);
    start.put("Next", back);
    annotation(doc, 0, "Link", 540).put("A", start);
    annotation(doc, 2, "Link", 700).put("A", then(doc, go_to(doc, 0), {go_to(doc, 1)}));

    // A text field whose widget has actions of its own.
    Obj field = doc.add_object(doc.new_dict());
    field.put_name("FT", "Tx");
    field.put_text("T", QStringLiteral("name"));
    Obj field_actions = doc.new_dict();
    field_actions.put("C", then(doc, uri(doc, "f"), {go_to(doc, 1)}));
    field.put("AA", field_actions);
    Obj widget = annotation(doc, 0, "Widget", 500);
    widget.put("Parent", field);
    Obj widget_actions = doc.new_dict();
    widget_actions.put("Fo", then(doc, go_to(doc, 1), {uri(doc, "w")}));
    widget_actions.put("Bl", go_to(doc, 1));
    widget.put("AA", widget_actions);
    Obj kids = doc.new_array();
    kids.push(widget);
    field.put("Kids", kids);
    Obj form = doc.new_dict();
    Obj fields = doc.new_array();
    fields.push(field);
    form.put("Fields", fields);
    doc.catalog().put("AcroForm", form);

    // Bookmarks, and an opening action that goes on to two pages.
    Obj outline = doc.add_object(doc.new_dict());
    outline.put_name("Type", "Outlines");
    QList<Obj> marks;
    for (const auto& [title, action] : QList<std::pair<const char*, Obj>>{
             {"Chained", then(doc, go_to(doc, 1), {uri(doc, "b")})}, {"Only", go_to(doc, 1)}, {"Stays", go_to(doc, 2)}}) {
        Obj item = doc.add_object(doc.new_dict());
        item.put_text("Title", QString::fromLatin1(title));
        item.put("Parent", outline);
        item.put("A", action);
        if (!marks.isEmpty()) {
            marks.back().put("Next", item);
            item.put("Prev", marks.back());
        }
        marks.append(item);
    }
    outline.put("First", marks.front());
    outline.put("Last", marks.back());
    outline.put_int("Count", 3);
    doc.catalog().put("Outlines", outline);
    doc.catalog().put("OpenAction", then(doc, uri(doc, "o"), {go_to(doc, 1), go_to(doc, 2)}));
    return doc;
}

const QStringList CHAINS_BEFORE{"p1 link: URI a > GoTo p2", "p1 link: GoTo p2", "p1 link: GoTo p2 > GoTo p3",
                                "p1 link: URI s > [GoTo p2, URI t]", "p1 link: URI loop > GoTo p2 > loop",
                                "p1 widget Bl: GoTo p2", "p1 widget Fo: GoTo p2 > URI w", "p3 link: GoTo p1 > GoTo p2",
                                "field name C: URI f > GoTo p2", "bookmark Chained: GoTo p2 > URI b",
                                "bookmark Only: GoTo p2", "bookmark Stays: GoTo p3", "open: URI o > [GoTo p2, GoTo p3]"};

TEST_F(DeletedPageReferences, GoTosToADeletedPageLeaveActionChainsAndTheRestStays)
{
    mupdf::Document doc = chained_document();
    open(doc);
    const std::string before = describe_actions(saved_as("before.pdf"));
    ASSERT_EQ(before, lines(CHAINS_BEFORE));

    // Page 2 goes: the go-tos to it leave their chains, and what followed them takes their
    // place. A link or bookmark with nothing else goes as a whole; the widget's action that
    // only went there goes.
    delete_page(1);
    const Saved after = saved_as("after.pdf");
    EXPECT_EQ(describe_actions(after),
              lines({"p1 link: URI a", "p1 link: GoTo p2", "p1 link: URI s > URI t", "p1 link: URI loop",
                     "p1 widget Fo: URI w", "p2 link: GoTo p1", "field name C: URI f", "bookmark Chained: URI b",
                     "bookmark Stays: GoTo p2", "open: URI o > GoTo p2"}));
    EXPECT_EQ(after.page_objects(), 2);

    // Undo after the save, and again without one: every chain as it was.
    w->act_undo->trigger();
    EXPECT_EQ(describe_actions(saved_as("undone.pdf")), before);
    w->act_redo->trigger();
    w->act_undo->trigger();
    EXPECT_EQ(describe_actions(saved_as("undone again.pdf")), before);
}

TEST_F(DeletedPageReferences, APageThatReplacesAnotherTakesTheGoTosInItsChains)
{
    mupdf::Document doc = chained_document();
    open(doc);
    const std::string before = describe_actions(saved_as("before.pdf"));
    ASSERT_EQ(before, lines(CHAINS_BEFORE));
    const QString other = write_file(dir, "new.pdf", numbered_pdf(1));
    w->page_commands->run_dialog = [other](QDialog& dialog) {
        auto* d = dynamic_cast<ReplacePagesDialog*>(&dialog);
        if (!d)
            return int(QDialog::Rejected);
        d->original->line->setText("2");
        d->use_file(other);
        d->replacement->setText("1");
        return int(QDialog::Accepted);
    };
    w->act_replace_pages->trigger();
    ASSERT_EQ(w->session()->page_count(), 3);

    // Every go-to to page 2 now leads to the new page 2 and nothing leaves its chain; the
    // chain that came back to its start is cut where it closed.
    const Saved replaced = saved_as("replaced.pdf");
    QStringList chains = CHAINS_BEFORE;
    chains[4] = "p1 link: URI loop > GoTo p2";
    EXPECT_EQ(describe_actions(replaced), lines(chains));
    EXPECT_EQ(replaced.page_objects(), 3);

    w->act_undo->trigger();
    EXPECT_EQ(describe_actions(saved_as("undone.pdf")), before);
}

}  // namespace
}  // namespace vivuruzoriz::test
