// The final keys of the window: pressed the way a user presses them, never two commands
// on one key, and the Keyboard Shortcuts dialog that lists them.
#include "main_window_fixture.h"
#include "ui/shell/shortcuts.h"
#include "ui/services/document.h"
#include "ui/text/text_tools.h"
#include "ui/viewer/page_view.h"
#include "ui/shell/view_options.h"

#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMap>
#include <QScrollBar>
#include <QTableWidget>
#include <QTimer>
#include "qtest_checks.h"

namespace vivuruzoriz::test {
namespace {

// Tests that press keys start from active_window_with, which needs a window that has focus. Tests
// that only read the bindings need no focus and use keyed_actions on a plain window.
class ShortcutsTest : public MainWindowTest {
protected:
    // The steps report failures with EXPECT and carry on, because gtest's ASSERT macros return
    // without a value and so cannot be used in a function that returns one. A window that failed
    // to open its file or become active is therefore still handed back, and the test goes on with
    // it.
    MainWindow* active_window_with(int pages)
    {
        MainWindow* w = make_window();
        EXPECT_TRUE(w->open_file(pdf(QStringLiteral("doc.pdf"), pages)));
        flush();
        w->activateWindow();
        // Keys reach window actions only in the active window.
        EXPECT_TRUE(QTest::qWaitForWindowActive(w));
        // Focus comes after activation. Shortcuts limited to the page view answer only while it,
        // or for some a child of it, holds the focus.
        w->view->setFocus();
        return w;
    }

    // Every action that answers its keys anywhere in the window, with the widget it sits on
    // when its keys are limited to that widget (none: window-wide).
    static QList<std::pair<QAction*, QWidget*>> keyed_actions(MainWindow* w)
    {
        QList<std::pair<QAction*, QWidget*>> out;
        // findChildren searches the whole tree below the window but leaves out the window itself,
        // so w is put in by hand. Without it, actions added straight to the window would be
        // missed.
        QList<QWidget*> widgets = w->findChildren<QWidget*>();
        widgets.prepend(w);
        // One QAction may sit on several widgets, such as a menu and a tool bar. It is recorded
        // once, or it would look like two commands sharing a key. A widget-limited action is
        // listed with the first widget that holds it.
        QSet<QAction*> seen;
        for (QWidget* widget : widgets) {
            for (QAction* action : widget->actions()) {
                if (action->shortcuts().isEmpty() || seen.contains(action))
                    continue;
                seen.insert(action);
                // The two widget contexts are the limited ones; an action with any other context
                // counts as window-wide and gets a null widget.
                const bool local = action->shortcutContext() == Qt::WidgetWithChildrenShortcut ||
                                   action->shortcutContext() == Qt::WidgetShortcut;
                out.append({action, local ? widget : nullptr});
            }
        }
        return out;
    }
};

// Two passes over the same list: the first gathers every window-wide key, the second holds the
// widget-limited keys against that finished table. In a single pass, a limited key met before its
// window-wide twin would go unnoticed.
TEST_F(ShortcutsTest, NoKeyIsSharedByTwoCommandsWhereBothCouldAnswer)
{
    MainWindow* w = make_window();
    const auto keyed = keyed_actions(w);
    // Keyed by the portable text of a sequence, which does not change with the platform or the
    // language of the desktop.
    QMap<QString, QAction*> window_wide;
    for (const auto& [action, widget] : keyed) {
        if (widget)
            continue;
        for (const QKeySequence& key : action->shortcuts()) {
            const QString text = key.toString(QKeySequence::PortableText);
            // The message is built only when the check fails, that is when the key is already in
            // the map. value(text) is then the earlier action, not the null pointer it gives for a
            // key it does not hold.
            EXPECT_FALSE(window_wide.contains(text))
                << text.toStdString() << " is bound to " << window_wide.value(text)->objectName().toStdString()
                << " and " << action->objectName().toStdString();
            window_wide.insert(text, action);
        }
    }
    // A key limited to one widget must not also be a window-wide key (in that widget Qt
    // would find both and run neither), nor bound twice on the same widget.
    QMap<std::pair<QWidget*, QString>, QAction*> local;
    for (const auto& [action, widget] : keyed) {
        if (!widget)
            continue;
        for (const QKeySequence& key : action->shortcuts()) {
            const QString text = key.toString(QKeySequence::PortableText);
            // The second map is keyed by widget and text together, so two widgets may each have
            // their own Delete, while the same key twice on one widget is reported.
            EXPECT_FALSE(window_wide.contains(text))
                << text.toStdString() << " of " << action->objectName().toStdString() << " is also window-wide";
            EXPECT_FALSE(local.contains({widget, text})) << text.toStdString() << " twice on one widget";
            local.insert({widget, text}, action);
        }
    }
    // The tables are all there: 55 window-wide sequences at least, and the view's 17.
    EXPECT_GE(window_wide.size(), 55);
    // Map entries are distinct sequences, so a command with two keys adds two. The view's count is
    // exact and has to change with each key added to or taken from the view; the window-wide count
    // is only a floor, so new commands can come in freely.
    int view_keys = 0;
    for (const auto& entry : local.keys())
        view_keys += entry.first == w->view;
    EXPECT_EQ(view_keys, 18);  // the view's 17 and Delete for marks
}

// The cases run in order on one view and each starts where the one before it ended, so moving or
// removing a row changes what the next ones prove.
TEST_F(ShortcutsTest, KeysPressedInThePageViewMoveAndZoomIt)
{
    MainWindow* w = active_window_with(5);
    PageView* view = w->view;
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        std::function<bool()> done;
        const char* what;
    };
    // Starts on the third of five pages, so that End and Home both have to move. Pages count from
    // 0, and the rows then take the view through 4, 0, 1, 0, 4, 0.
    view->go_to_page(2);
    const QList<Case> cases = {
        {Qt::Key_End, Qt::NoModifier, [&] { return view->current_page() == 4; }, "End goes to the last page"},
        {Qt::Key_Home, Qt::NoModifier, [&] { return view->current_page() == 0; }, "Home goes to the first page"},
        {Qt::Key_Right, Qt::NoModifier, [&] { return view->current_page() == 1; }, "Right turns to the next page"},
        {Qt::Key_Left, Qt::NoModifier, [&] { return view->current_page() == 0; }, "Left turns back"},
        {Qt::Key_End, Qt::ControlModifier, [&] { return view->current_page() == 4; }, "Ctrl+End"},
        {Qt::Key_Home, Qt::ControlModifier, [&] { return view->current_page() == 0; }, "Ctrl+Home"},
        {Qt::Key_1, Qt::ControlModifier, [&] { return qFuzzyCompare(view->zoom(), 1.0); }, "Ctrl+1 actual size"},
        {Qt::Key_Equal, Qt::ControlModifier, [&] { return view->zoom() > 1.0; }, "Ctrl+= zooms in"},
        {Qt::Key_2, Qt::ControlModifier, [&] { return view->zoom_mode() == ZoomMode::FIT_WIDTH; }, "Ctrl+2 fits the width"},
        {Qt::Key_0, Qt::ControlModifier, [&] { return view->zoom_mode() == ZoomMode::FIT_PAGE; }, "Ctrl+0 fits the page"},
    };
    // Ctrl+1 has to come before Ctrl+=, which is judged against the 1.0 it sets. The two fit modes
    // differ, so Ctrl+0 cannot pass on what Ctrl+2 left behind.
    for (const Case& c : cases) {
        QTest::keyClick(view, c.key, c.mods);
        flush();
        EXPECT_TRUE(c.done()) << c.what;
    }
    // Down scrolls by a step, one command only.
    view->go_to_page(0);
    // The distance is compared exactly: if a shortcut and the scroll area's own key handling both
    // answered one press, the bar would have moved by two steps.
    const int before = view->verticalScrollBar()->value();
    QTest::keyClick(view, Qt::Key_Down);
    EXPECT_EQ(view->verticalScrollBar()->value(), before + view->verticalScrollBar()->singleStep());
}

// Home, Right and End are also page keys of the view. With the cursor in "words" they must give
// positions 0, 1 and 5, while the page stays at index 2. A key that leaked through would show,
// since the view would go to page 0, 1 or 4 instead.
TEST_F(ShortcutsTest, InATextBoxThePageKeysEditTheText)
{
    MainWindow* w = active_window_with(5);
    w->view->go_to_page(2);
    w->find_bar->open_bar();
    QLineEdit* field = w->find_bar->field;
    field->setText(QStringLiteral("words"));
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Home);
    EXPECT_EQ(field->cursorPosition(), 0);
    QTest::keyClick(field, Qt::Key_Right);
    EXPECT_EQ(field->cursorPosition(), 1);
    QTest::keyClick(field, Qt::Key_End);
    EXPECT_EQ(field->cursorPosition(), 5);
    EXPECT_EQ(w->view->current_page(), 2);
}

// "+" is typed with Shift on most layouts: Ctrl+Shift++ must still rotate, not zoom.
TEST_F(ShortcutsTest, RotateViewKeysWithShiftRotateAndZoomKeysWithoutShiftZoom)
{
    MainWindow* w = active_window_with(3);
    PageView* view = w->view;
    // At a fixed zoom: turning the view at Fit Width would change the zoom by itself.
    QTest::keyClick(view, Qt::Key_1, Qt::ControlModifier);
    // The rotation column is the total angle after the key, not the turn the key makes, so the
    // rows depend on their order.
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int rotation;  // after the key
        bool zoomed;
        const char* what;
    };
    // From 0 the angle goes to 90 and 180, back to 90 and 0, and stays at 0 for the two zoom rows.
    // Each shifted key comes in both forms a layout may report, the sign itself and the key it
    // shares, so that neither form falls through to zooming.
    const Case cases[] = {
        {Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier, 90, false, "Ctrl+Shift++"},
        {Qt::Key_Equal, Qt::ControlModifier | Qt::ShiftModifier, 180, false, "Ctrl+Shift+= (the same keys)"},
        {Qt::Key_Minus, Qt::ControlModifier | Qt::ShiftModifier, 90, false, "Ctrl+Shift+-"},
        {Qt::Key_Underscore, Qt::ControlModifier | Qt::ShiftModifier, 0, false, "Ctrl+_ (the same keys)"},
        {Qt::Key_Equal, Qt::ControlModifier, 0, true, "Ctrl+="},
        {Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier, 0, true, "Ctrl and the keypad's +"},
    };
    for (const Case& c : cases) {
        view->setFocus();
        // Taken afresh for each row, so the keypad row has to zoom in beyond what Ctrl+= had
        // already reached.
        const double zoom = view->zoom();
        QTest::keyClick(view, c.key, c.mods);
        flush();
        EXPECT_EQ(view->view_rotation(), c.rotation) << c.what;
        EXPECT_EQ(view->zoom() > zoom, c.zoomed) << c.what;
    }
}

// Esc in the zoom or page box gives the keys back to the page, so Page Down pages again.
TEST_F(ShortcutsTest, EscapeInTheZoomOrPageBoxReturnsToThePage)
{
    MainWindow* w = active_window_with(5);
    // Ctrl+Y is the way into the zoom box here. The 31 is typed but not confirmed with Enter, so
    // Escape has an unfinished entry to throw away.
    QTest::keyClick(w->view, Qt::Key_Y, Qt::ControlModifier);
    ASSERT_TRUE(w->zoom_combo->lineEdit()->hasFocus());
    QTest::keyClicks(w->zoom_combo->lineEdit(), QStringLiteral("31"));
    QTest::keyClick(w->zoom_combo->lineEdit(), Qt::Key_Escape);
    EXPECT_TRUE(w->view->hasFocus());
    EXPECT_NE(w->zoom_combo->currentText(), QStringLiteral("31"));
    // Read after Escape, so that the next check shows Page Down leaving the zoom alone: the
    // abandoned 31 must not take effect later.
    const double zoom = w->view->zoom();
    QTest::keyClick(w->view, Qt::Key_PageDown);
    flush();
    EXPECT_EQ(w->view->zoom(), zoom);

    w->page_spin->setFocus();
    QTest::keyClicks(w->page_spin->line_edit(), QStringLiteral("4"));
    QTest::keyClick(w->page_spin->line_edit(), Qt::Key_Escape);
    EXPECT_TRUE(w->view->hasFocus());
    // The box counts pages from 1 and current_page from 0, hence the + 1. The typed 4 must be gone
    // and the real page shown again.
    EXPECT_EQ(w->page_spin->text(), QString::number(w->view->current_page() + 1));
}

TEST_F(ShortcutsTest, SecondKeysOfACommandWorkToo)
{
    MainWindow* w = active_window_with(2);
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("second.pdf"))));
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("third.pdf"))));
    ASSERT_EQ(w->documents.size(), 3);
    w->view->setFocus();
    // Ctrl+F6 and Ctrl+Tab go to the next document, Ctrl+Shift+F6 back.
    const Document* third = w->document;
    // The current document is the last of three, so going on wraps round to index 0, and going
    // back wraps from there to the third.
    QTest::keyClick(w->view, Qt::Key_F6, Qt::ControlModifier);
    EXPECT_EQ(w->document, w->documents[0].get());
    QTest::keyClick(w->view, Qt::Key_F6, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(w->document, third);
    // Ctrl+F4 and Ctrl+W each close one.
    QTest::keyClick(w->view, Qt::Key_F4, Qt::ControlModifier);
    EXPECT_EQ(w->documents.size(), 2);
    // Closing a document changes what the window shows, so the focus is set again before the next
    // key is sent.
    w->view->setFocus();
    QTest::keyClick(w->view, Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(w->documents.size(), 1);
    // Ctrl+K and Ctrl+, both open Preferences.
    for (const QKeySequence& key : {QKeySequence(QStringLiteral("Ctrl+K")), QKeySequence(QStringLiteral("Ctrl+,"))}) {
        bool opened = false;
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        // A modal dialog runs its own event loop, and the key press does not return until the
        // dialog is closed. The timer is therefore set before the press and fires inside that
        // loop, where it reads the title and closes the dialog. With no dialog up, opened stays
        // false.
        QTimer::singleShot(0, [&] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                opened = modal->windowTitle().contains(QStringLiteral("Preferences"));
                modal->close();
            }
        });
        QTest::keySequence(w, key);
        EXPECT_TRUE(opened) << key.toString().toStdString();
    }
}

// The shortcut table is applied to a window that lacks one of its actions. A null member has to be
// passed over without stopping the rest, so Open must still have its key afterwards.
TEST_F(ShortcutsTest, MissingActionsAreSkipped)
{
    MainWindow* w = make_window();
    delete w->act_zoom_to;
    w->act_zoom_to = nullptr;
    apply_classic_shortcuts(w);
    EXPECT_EQ(w->act_open->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
}

// A single & marks the access key and is dropped, while && stands for a real ampersand and becomes
// one: "Pa&n && Zoom" gives "Pan & Zoom". Removing every & would lose the second kind. The
// trailing ellipsis goes too, and an empty label stays empty.
TEST_F(ShortcutsTest, PlainLabelsDropTheMarks)
{
    const std::pair<const char*, const char*> cases[] = {
        {"&Open…", "Open"},
        {"Pa&n && Zoom", "Pan & Zoom"},
        {"Fill && Sign", "Fill & Sign"},
        {"Zoom to &Page Level", "Zoom to Page Level"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(plain_label(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

// Rows are compared whole: menu path, plain label and keys. A command with two keys has one row
// with both joined by a comma, as for Close File.
TEST_F(ShortcutsTest, TheDialogListsMenuKeysThenThePageViewKeys)
{
    MainWindow* w = make_window();
    const QList<ShortcutRow> rows = shortcut_rows(w);
    const auto has = [&](const ShortcutRow& row) { return rows.contains(row); };
    const QString nav = QStringLiteral("View ▸ Page Navigation");
    EXPECT_TRUE(has({QStringLiteral("File"), QStringLiteral("Open"), QStringLiteral("Ctrl+O")}));
    EXPECT_TRUE(has({QStringLiteral("File"), QStringLiteral("Close File"), QStringLiteral("Ctrl+W, Ctrl+F4")}));
    EXPECT_TRUE(has({QStringLiteral("View ▸ Zoom"), QStringLiteral("Zoom to Page Level"), QStringLiteral("Ctrl+0")}));
    EXPECT_TRUE(has({QStringLiteral("View ▸ Zoom"), QStringLiteral("Actual Size"), QStringLiteral("Ctrl+1")}));
    EXPECT_TRUE(has({nav, QStringLiteral("First Page"), QStringLiteral("Home")}));
    EXPECT_TRUE(has({nav, QStringLiteral("Previous Page"), QStringLiteral("Left Arrow")}));
    EXPECT_TRUE(has({nav, QStringLiteral("Previous Page, or nudge the selected item left (in the page view)"),
                     QStringLiteral("Left, Shift+Left")}));
    // Hidden commands are listed; commands in no menu are not.
    EXPECT_TRUE(has({QStringLiteral("View ▸ Read Out Loud"), QStringLiteral("Activate Read Out Loud"),
                     QStringLiteral("Ctrl+Shift+Y")}));
    // These three are commands that sit in no menu, so their names must not turn up in any row.
    for (const ShortcutRow& row : rows) {
        EXPECT_NE(row.command, QStringLiteral("Zoom In"));
        EXPECT_NE(row.command, QStringLiteral("Rotate Pages"));
        EXPECT_NE(row.command, QStringLiteral("Larger Text"));
    }
    // The page view's rows and the find bar's come last.
    ASSERT_GE(rows.size(), 8);
    // The last eight rows are the ones that do not come from the menus. Adding a key row for the
    // page view or the find bar shifts this index.
    EXPECT_EQ(rows[rows.size() - 8].command, QStringLiteral("Previous Page, or nudge the selected item left (in the page view)"));
    EXPECT_EQ(rows.last().command, QStringLiteral("Find Previous"));
    EXPECT_EQ(rows.first().path, QStringLiteral("File"));

    ShortcutsDialog dialog(w);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Keyboard Shortcuts"));
    ASSERT_EQ(dialog.table->rowCount(), rows.size());
    EXPECT_EQ(dialog.table->horizontalHeaderItem(1)->text(), QStringLiteral("Command"));
    // The table keeps the order of shortcut_rows, with the command in column 1, so row 0 can be
    // compared directly.
    EXPECT_EQ(dialog.table->item(0, 1)->text(), rows[0].command);
    EXPECT_FALSE(dialog.table->item(0, 1)->flags() & Qt::ItemIsEditable);
}

TEST_F(ShortcutsTest, F1OpensTheDialog)
{
    MainWindow* w = active_window_with(2);
    int rows = -1;
    // Set before the key press for the same reason as with Preferences: F1 blocks while the dialog
    // is open. The cast gives null for another kind of modal window, and rows then keeps its -1
    // and fails the check below.
    QTimer::singleShot(0, [&] {
        if (auto* dialog = qobject_cast<ShortcutsDialog*>(QApplication::activeModalWidget())) {
            rows = dialog->table->rowCount();
            dialog->close();
        }
    });
    QTest::keyClick(w->view, Qt::Key_F1);
    EXPECT_GT(rows, 40);
}

}  // namespace
}  // namespace vivuruzoriz::test
