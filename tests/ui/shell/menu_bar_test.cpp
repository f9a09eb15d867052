// The menu bar as a user opens it: the entries in order with their wording, which work
// without a document, the recent files and the rows of the open documents.
#include "main_window_fixture.h"
#include "ui/markup/markup_ui.h"
#include "ui/shell/menu_bar.h"
#include "ui/shell/tool_panes.h"
#include "ui/services/document.h"
#include "ui/shell/window_moves.h"
#include "ui/viewer/thumbnail_list.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTextDocument>
#include <QToolButton>
#include <QWidgetAction>
#include "qtest_checks.h"

namespace vivuruzoriz::test {
namespace {

// Reads the real menu bar of a main window and compares its wording, order, enabled state and
// ticks with what a user should meet. The static helpers find menus and entries by their exact
// text, ampersands included, and turn a menu into a list of strings that can be compared whole.
// Parts of the menus are filled only when they are about to show, so a test has to open the menu,
// or emit that signal, before reading such entries. Actions are shared objects: one looked up
// early is checked again after the window changes.
class MenuBarTest : public MainWindowTest {
protected:
    // Returns null when no title matches. The comparison includes the ampersand, so moving an
    // access letter makes the lookup fail as well.
    static QMenu* top_menu(MainWindow* w, const QString& title)
    {
        for (QAction* action : w->menuBar()->actions())
            if (action->menu() && action->menu()->title() == title)
                return action->menu();
        return nullptr;
    }
    // Looks one level down only, so deeper menus are reached by nesting calls. The menu passed in
    // must not be null.
    static QMenu* submenu(QMenu* menu, const QString& title)
    {
        for (QAction* action : menu->actions())
            if (action->menu() && action->menu()->title() == title)
                return action->menu();
        return nullptr;
    }
    // The entries as shown: "-" for a separator, "title ▸" for a submenu.
    static QStringList entries(QMenu* menu)
    {
        // Hidden entries are listed too, since visibility is not looked at here.
        QStringList out;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator())
                out.append(QStringLiteral("-"));
            else if (action->menu())
                out.append(action->menu()->title() + QStringLiteral(" ▸"));
            else
                out.append(action->text());
        }
        return out;
    }
    // Opens the menu as a user would, so everything that fills it on showing runs.
    static void open_menu(QMenu* menu)
    {
        // popup returns without waiting for the menu to close, unlike exec, so the test can go on.
        // The next line waits until the menu is really on screen.
        menu->popup(QPoint(10, 10));
        QTRY_VERIFY(menu->isVisible());
    }
    // Matches the whole text, including the ampersand and the ellipsis, and returns null when
    // nothing fits.
    static QAction* entry(QMenu* menu, const QString& text)
    {
        for (QAction* action : menu->actions())
            if (action->text() == text)
                return action;
        return nullptr;
    }
};

TEST_F(MenuBarTest, SixMenusWithTheirEntriesInOrder)
{
    MainWindow* w = make_window();
    QStringList titles;
    for (QAction* action : w->menuBar()->actions())
        titles.append(action->text());
    EXPECT_EQ(titles, (QStringList{"&File", "&Edit", "&View", "&Tools", "&Window", "&Help"}));

    const QString ell = QStringLiteral("…");
    // No file has been opened yet, so a single separator stands between Print and the recent files
    // entry. Numbered files would appear there later.
    EXPECT_EQ(entries(top_menu(w, "&File")),
              (QStringList{"&Open" + ell, "Reopen P&DFs from last session", "C&reate ▸", "I&nsert Pages ▸", "-",
                           "&Save", "Save &As" + ell, "Save as Ot&her ▸", "Expor&t To ▸", "Protect Using Password",
                           "-", "Re&vert", "&Close File", "-", "Propert&ies" + ell, "-", "&Print" + ell, "-",
                           "View All Recent &Files" + ell, "-", "E&xit Application"}));
    EXPECT_EQ(entries(submenu(top_menu(w, "&File"), "Save as Ot&her")),
              (QStringList{"&Reduced Size PDF" + ell, "&Certified PDF" + ell, "&Optimized PDF" + ell, "-",
                           "&Archivable PDF (PDF/A)" + ell, "Press-Ready PDF (PDF/&X)" + ell, "PDF/&E" + ell}));
    // Text after the tab character is drawn in the shortcut column, so these keys are part of the
    // label rather than shortcuts set on the action.
    EXPECT_EQ(entries(submenu(top_menu(w, "&View"), "Page &Navigation")),
              (QStringList{"&First Page\tHome", "Pr&evious Page\tLeft Arrow", "&Next Page\tRight Arrow",
                           "&Last Page\tEnd", "&Go To Page" + ell, "-", "Previous &View", "Next Vie&w"}));
    EXPECT_EQ(entries(top_menu(w, "&Help")),
              (QStringList{"&Keyboard Shortcuts", "Open &Profile Folder", "-", "Check for &Updates" + ell,
                           "&About VivuruzoRIZ"}));
    // Relabels made by the menus show wherever the action is placed.
    EXPECT_EQ(w->act_rotate_cw->text(), QStringLiteral("Rot&ate Clockwise"));
    // The thumbnails hold the same action object, so the new wording reaches their menu without a
    // second rename.
    EXPECT_TRUE(w->thumbnails->actions().contains(w->act_rotate_cw));
    EXPECT_EQ(w->act_fit_page->text(), QStringLiteral("Zoom to &Page Level"));
    // Icons set once show in every menu: Compare in View and Tools.
    EXPECT_FALSE(w->act_compare->icon().isNull());
    // One action placed in two menus, so a single icon, text and enabled state serves both.
    EXPECT_TRUE(top_menu(w, "&Tools")->actions().contains(w->act_compare));
    EXPECT_TRUE(top_menu(w, "&View")->actions().contains(w->act_compare));
}

// Alt+letter and the letter in an open menu pick one entry: a letter marked twice in one
// menu (or the bar) makes the keyboard cycle between entries instead of running one.
TEST_F(MenuBarTest, NoTwoEntriesOfAMenuShareAnAccessLetter)
{
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("doc.pdf"), 2)));
    // Gives the lower-cased access letter of a label, or a null character if it has none: "Save as
    // Ot&her" gives h. Stopping one short of the end keeps the look at the following character in
    // range.
    const auto letter = [](const QString& text) -> QChar {
        for (qsizetype i = 0; i + 1 < text.size(); ++i) {
            if (text[i] != QLatin1Char('&'))
                continue;
            if (text[i + 1] == QLatin1Char('&')) {
                // A doubled ampersand is a literal one. Together with the loop's own step this
                // passes both, so "Fill && Sign" has no access letter; otherwise the second one
                // would make the space look like the letter.
                ++i;
                continue;
            }
            return text[i + 1].toLower();
        }
        return {};
    };
    QStringList clashes;
    const auto check = [&](const QString& where, const QList<QAction*>& actions) {
        // Started anew for each menu, because a letter only has to be unique among the entries
        // that are open together.
        QMap<QChar, QString> taken;
        for (QAction* action : actions) {
            // A hidden entry cannot be picked from the keyboard, so it may share its letter.
            if (action->isSeparator() || !action->isVisible())
                continue;
            const QString text = action->menu() ? action->menu()->title() : action->text();
            const QChar c = letter(text);
            if (c.isNull())
                continue;
            if (taken.contains(c))
                clashes.append(where + ": " + taken.value(c) + " / " + text);
            // Replaces an earlier holder, so a third entry with the same letter is reported
            // against the second.
            taken.insert(c, text);
        }
    };
    check(QStringLiteral("menu bar"), w->menuBar()->actions());
    // A std::function with a name, because the lambda has to call itself for the submenus.
    std::function<void(QMenu*, const QString&)> walk = [&](QMenu* menu, const QString& path) {
        // Fills the menu without putting it on screen. It must come before the check and the walk
        // down, or entries added on showing would be missed.
        emit menu->aboutToShow();  // menus filled on showing
        check(path, menu->actions());
        for (QAction* action : menu->actions())
            if (action->menu())
                walk(action->menu(), path + " > " + action->menu()->title());
    };
    for (QAction* action : w->menuBar()->actions())
        if (action->menu())
            walk(action->menu(), action->menu()->title());
    // Clashes are gathered over the whole walk, so one failure lists them together instead of
    // stopping at the first.
    EXPECT_TRUE(clashes.isEmpty()) << clashes.join(QStringLiteral("\n")).toStdString();
}

TEST_F(MenuBarTest, ExportToCoversEveryFormatButPdf)
{
    MainWindow* w = make_window();
    QMenu* to = submenu(top_menu(w, "&File"), "Expor&t To");
    ASSERT_NE(to, nullptr);
    int count = 0;
    // Counts the entries that can be run, at whatever depth; submenus and separators add nothing
    // themselves.
    std::function<void(QMenu*)> walk = [&](QMenu* menu) {
        for (QAction* action : menu->actions()) {
            if (action->menu())
                walk(action->menu());
            else if (!action->isSeparator())
                ++count;
        }
    };
    walk(to);
    EXPECT_EQ(count, 18);
}

TEST_F(MenuBarTest, DocumentEntriesWaitForADocument)
{
    MainWindow* w = make_window();
    QMenu* file = top_menu(w, "&File");
    QMenu* create = submenu(file, "C&reate");
    QMenu* insert = submenu(file, "I&nsert Pages");
    QMenu* word = submenu(submenu(file, "Expor&t To"), "Microsoft &Word");
    // Looked up once and kept: after the document opens the same object must have become enabled,
    // not a replacement for it.
    QAction* docx = entry(word, "&Word Document");
    ASSERT_NE(docx, nullptr);
    EXPECT_FALSE(docx->isEnabled());
    EXPECT_FALSE(entry(insert, "From &File…")->isEnabled());
    EXPECT_FALSE(entry(insert, "A &Blank Page…")->isEnabled());
    // These make a new document, so they need none to be open.
    for (const char* text : {"PDF from &File…", "PDF from &Clipboard", "&Blank Page"})
        EXPECT_TRUE(entry(create, QString::fromUtf8(text))->isEnabled()) << text;
    QAction* form = entry(create, "Create F&orm…");
    EXPECT_TRUE(form->isVisible());
    // Disabled but visible, unlike the scanner entries below, which are hidden altogether.
    EXPECT_FALSE(form->isEnabled());
    // The scanner entries are not shown on this platform.
#ifndef Q_OS_WIN
    EXPECT_FALSE(entry(create, "PDF from &Scanner…")->isVisible());
    EXPECT_FALSE(entry(insert, "From &Scanner…")->isVisible());
#endif

    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("a.pdf"))));
    EXPECT_TRUE(docx->isEnabled());
    EXPECT_TRUE(form->isEnabled());

    // A Blank Page puts one page after the current one, without a dialog.
    entry(insert, "A &Blank Page…")->trigger();
    // The file starts with two pages, and the trigger adds exactly one.
    EXPECT_EQ(w->session()->page_count(), 3);
}

TEST_F(MenuBarTest, RecentFilesStandAbovePrintsSeparator)
{
    MainWindow* w = make_window();
    const QString a = pdf(QStringLiteral("a.pdf"));
    ASSERT_TRUE(w->open_file(a));
    // The path the save dialog will hand back. Saving under it makes saved.pdf the most recent
    // file, ahead of a.pdf.
    dialogs->save_target = dir.filePath(QStringLiteral("saved.pdf"));
    ASSERT_TRUE(w->save_as_dialog());
    QMenu* file = top_menu(w, "&File");
    // The recent files are put in when the menu shows, so it has to be opened before it is read.
    open_menu(file);
    const QStringList shown = entries(file);
    const qsizetype print = shown.indexOf(QStringLiteral("&Print…"));
    const qsizetype all = shown.indexOf(QStringLiteral("View All Recent &Files…"));
    ASSERT_GE(print, 0);
    // The distance fixes the layout: two files at +1 and +2, the separator at +3 and this entry at
    // +4. A missing or doubled file would shift it.
    ASSERT_EQ(all, print + 4) << shown.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(shown[print + 1].startsWith(QStringLiteral("&1 ")));
    EXPECT_TRUE(shown[print + 1].endsWith(QStringLiteral("saved.pdf")));
    EXPECT_TRUE(shown[print + 2].startsWith(QStringLiteral("&2 ")));
    EXPECT_TRUE(shown[print + 2].endsWith(QStringLiteral("a.pdf")));
    EXPECT_EQ(shown[print + 3], QStringLiteral("-"));
    file->hide();
    // Opened again, the list is rebuilt, not doubled.
    open_menu(file);
    EXPECT_EQ(entries(file).size(), shown.size());
    file->hide();
}

TEST_F(MenuBarTest, WindowMenuListsTheDocumentsOfEveryWindow)
{
    MainWindow* first = make_window();
    QMenu* menu = top_menu(first, "&Window");
    open_menu(menu);
    EXPECT_EQ(entries(menu).last(), QStringLiteral("(no documents open)"));
    // The placeholder only informs, so it cannot be chosen.
    EXPECT_FALSE(menu->actions().last()->isEnabled());
    menu->hide();

    ASSERT_TRUE(first->open_file(pdf(QStringLiteral("a.pdf"))));
    // A name that looks like markup is shown as written.
    ASSERT_TRUE(first->open_file(pdf(QStringLiteral("<b>b.pdf"))));
    MainWindow* second = make_window({.restore_layout = false, .origin = first});
    ASSERT_TRUE(second->open_file(pdf(QStringLiteral("c.pdf"))));
    // Opening the second file made it the shown one. Going back to the first puts the mark on a
    // row that is not simply the latest.
    first->_activate(first->documents[0].get());

    open_menu(menu);
    QList<DocumentMenuRow*> rows;
    QStringList tail;
    // The rows come out in menu order: a.pdf, then <b>b.pdf, both from the first window, then
    // c.pdf from the second.
    for (QAction* action : menu->actions()) {
        if (auto* row = qobject_cast<DocumentMenuRow*>(action))
            rows.append(row);
    }
    ASSERT_EQ(rows.size(), 3);
    const QStringList shown = entries(menu);
    // Just the last four entries are compared, as fixed entries stand above them. The numbers run
    // on across the separator between the windows.
    EXPECT_EQ(shown.mid(shown.size() - 4),
              (QStringList{"1 a.pdf", "2 <b>b.pdf", "-", "3 c.pdf"}));
    // Finds the widget the menu made for a row by comparing its action. It gives null if there is
    // none, for instance while the menu has not been filled.
    const auto widget = [menu](DocumentMenuRow* row) -> DocumentRowWidget* {
        for (DocumentRowWidget* shown : menu->findChildren<DocumentRowWidget*>())
            if (shown->_action == row)
                return shown;
        return nullptr;
    };
    ASSERT_NE(widget(rows[0]), nullptr);
    EXPECT_EQ(widget(rows[0])->mark->text(), QStringLiteral("✓"));
    EXPECT_TRUE(widget(rows[0])->label->font().bold());
    EXPECT_EQ(widget(rows[1])->mark->text(), QString());
    // Plain text keeps Qt from guessing the format, which would turn the "<b>" of the file name
    // into bold type.
    EXPECT_EQ(widget(rows[1])->label->textFormat(), Qt::PlainText);
    EXPECT_EQ(widget(rows[1])->label->text(), QStringLiteral("2 <b>b.pdf"));
    // The tooltip is HTML, so it is rendered back to text before comparing. An unescaped path
    // would lose its "<b>" here and fail to match.
    QTextDocument tip;
    tip.setHtml(widget(rows[1])->label->toolTip());
    EXPECT_EQ(tip.toPlainText(), first->documents[1]->session->path());
    // The other window's shown document has no mark; only the first window's rows pop out.
    EXPECT_EQ(widget(rows[2])->mark->text(), QString());
    EXPECT_FALSE(widget(rows[2])->label->font().bold());
    // isHidden asks whether the button itself was hidden, whatever the state of the widgets around
    // it.
    EXPECT_FALSE(widget(rows[0])->pop->isHidden());
    EXPECT_TRUE(widget(rows[2])->pop->isHidden());

    // Releasing the mouse on a row shows that document and closes the menu.
    QTest::mouseClick(widget(rows[1]), Qt::LeftButton);
    EXPECT_FALSE(menu->isVisible());
    EXPECT_EQ(first->document, first->documents[1].get());
}

TEST_F(MenuBarTest, ToolsMenuChecksTheOpenTool)
{
    MainWindow* w = make_window();
    QMenu* tools = top_menu(w, "&Tools");
    QStringList labels;
    for (QAction* action : tools->actions()) {
        // The tools end at the first separator; what follows is not part of this list.
        if (action->isSeparator())
            break;
        labels.append(action->text());
        // Without a document every available tool still opens.
        if (action->statusTip().isEmpty()) {
            EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
        }
    }
    // The doubled ampersands are shown as single ones, so these labels carry no access letter.
    EXPECT_EQ(labels, (QStringList{"Create PDF", "Edit PDF", "Export PDF", "Organize Pages", "Compress PDF", "Bookmarks",
                                   "Comment", "Stamp", "Fill && Sign", "Prepare Form", "Protect", "Redact",
                                   "Scan && OCR", "Optimize Scans", "PDF Standards"}));
    open_menu(tools);
    for (QAction* action : tools->actions())
        EXPECT_FALSE(action->isChecked()) << action->text().toStdString();
    EXPECT_FALSE(w->act_close_tool->isEnabled());
    tools->hide();

    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("a.pdf"))));
    QAction* comment = entry(tools, "Comment");
    comment->trigger();
    // Triggering the entry changes two things together: the open pane and the markup mode.
    EXPECT_EQ(w->tool_panes->current, ToolKey::COMMENT);
    EXPECT_EQ(w->markup_ui->mode(), Mode::MARKUP);
    open_menu(tools);
    for (QAction* action : tools->actions()) {
        // Actions in a group have a tick of their own, unrelated to the open tool, so just the
        // ungrouped ones are compared. Among them Comment alone may be ticked.
        if (action->isCheckable() && action->actionGroup() == nullptr) {
            EXPECT_EQ(action->isChecked(), action == comment) << action->text().toStdString();
        }
    }
    EXPECT_TRUE(w->act_close_tool->isEnabled());
    tools->hide();
    w->act_close_tool->trigger();
    // An empty value means that no tool is open.
    EXPECT_EQ(w->tool_panes->current, std::nullopt);
}

}  // namespace
}  // namespace vivuruzoriz::test
