// The window's command actions as its table of actions makes them: each row one action with
// its words and keys, on only while it can run, answering its keys where its row says, and
// handed only to the feature that owns it.
#include "main_window_fixture.h"
#include "ui/shell/action_table.h"
#include "ui/forms/fill_form_panel.h"
#include "ui/pages/organize_grid.h"
#include "ui/recognition/extras_ui.h"
#include "ui/shell/view_options.h"
#include "ui/viewer/page_view.h"
#include "ui/viewer/thumbnail_list.h"

#include <QAction>
#include <QCheckBox>
#include <QShortcutEvent>
#include <QToolButton>

#include <string_view>
#include <utility>

#include "qtest_checks.h"

namespace vivuruzoriz::test {
namespace {

class MainWindowActionsTest : public MainWindowTest {};

// Every action of the window that carries a row's name: the view options hold their own.
QList<QAction*> named_actions(MainWindow* w, const ActionEntry& row)
{
    return w->findChildren<QAction*>(QLatin1String(row.id)) +
           w->view_options->findChildren<QAction*>(QLatin1String(row.id));
}

// Off because its feature isn't built, or (the scanner commands) because this system can't scan.
bool unserved(const QAction* action)
{
    return action->statusTip() == QStringLiteral("This command isn't available in this version yet.") ||
           action->statusTip() == QStringLiteral("Scanning isn't available on this system.");
}

TEST_F(MainWindowActionsTest, CommandsWithoutTheirFeatureStayDisabledAndServedOnesWork)
{
    MainWindow* w = make_window();
    w->open_file(pdf(QStringLiteral("a.pdf")));
    int off = 0;
    for (QAction* action : w->findChildren<QAction*>()) {
        if (!unserved(action))
            continue;
        ++off;
        // Nothing that enables actions later (documents, modes) brings them back.
        action->setEnabled(true);
        EXPECT_FALSE(action->isEnabled()) << action->objectName().toStdString();
    }
    EXPECT_GT(off, 0);
    // Commands whose features exist are not caught: they are enabled and keep their own tip.
    for (QAction* action : {w->act_export, w->act_print, w->act_insert_blank, w->act_revert, w->act_preferences,
                            w->act_spelling, w->act_dictionary, w->act_correct_ocr}) {
        EXPECT_FALSE(unserved(action)) << action->objectName().toStdString();
        EXPECT_TRUE(action->isEnabled()) << action->objectName().toStdString();
    }
}

TEST_F(MainWindowActionsTest, EveryRowOfTheTableIsOneActionOfTheWindowWithItsWordsAndKeys)
{
    MainWindow* w = make_window();
    for (const ActionEntry& row : action_table()) {
        SCOPED_TRACE(row.id);
        const QList<QAction*> named = named_actions(w, row);
        ASSERT_EQ(named.size(), 1) << "one action of the window carries the row's name";
        QAction* action = named.front();
        if (!(row.flags & VIEW_OPTION)) {
            EXPECT_EQ(table_action(*w, row.id), action);
        }
        if (row.member) {
            EXPECT_EQ(w->*(row.member), action);
        }
        // Nothing the menus or features do afterwards changes the row's words or keys.
        if (row.text && !(row.flags & VIEW_OPTION)) {
            EXPECT_EQ(action->text(), entry_text(row));
        }
        EXPECT_EQ(action->shortcuts(), entry_keys(row));
        if (row.flags & CHECKABLE) {
            EXPECT_TRUE(action->isCheckable());
        }
    }
    // The program's name is filled in, and a key written with an alternative keeps both.
    EXPECT_EQ(w->act_about->text(), QStringLiteral("&About VivuruzoRIZ"));
    EXPECT_EQ(w->act_close->shortcuts(), (QList<QKeySequence>{QKeySequence(QStringLiteral("Ctrl+W")),
                                                               QKeySequence(QStringLiteral("Ctrl+F4"))}));
    EXPECT_EQ(w->act_delete_pages->shortcut(), QKeySequence(QKeySequence::Delete));
}

TEST_F(MainWindowActionsTest, DocumentRowsAreOnExactlyWhileADocumentIsShown)
{
    MainWindow* w = make_window();
    const auto served = [w](const ActionEntry& row) {
        QAction* action = row.member ? w->*(row.member) : nullptr;
        return action && !unserved(action) ? action : nullptr;
    };
    for (const ActionEntry& row : action_table()) {
        SCOPED_TRACE(row.id);
        QAction* action = row.member ? w->*(row.member) : nullptr;
        if (action && unserved(action)) {
            // A command whose feature isn't built is off in every state and says why.
            EXPECT_FALSE(action->isEnabled());
            EXPECT_EQ(action->toolTip(), action->statusTip());
            EXPECT_FALSE(w->_doc_actions.contains(action));
        }
        if (QAction* on = served(row)) {
            EXPECT_EQ(w->_doc_actions.contains(on), (row.flags & DOC) != 0);
            if (row.flags & DOC) {
                EXPECT_FALSE(on->isEnabled()) << "document action enabled without a document";
            }
        }
    }
    w->open_file(pdf(QStringLiteral("a.pdf")));
    for (const ActionEntry& row : action_table()) {
        QAction* action = served(row);
        // Hidden actions (scanner, reading aloud) stay off; the history pair follows the view.
        if (action && (row.flags & DOC) && action->isVisible() && action != w->act_back && action != w->act_forward) {
            EXPECT_TRUE(action->isEnabled()) << row.id;
        }
    }
    w->close_document();
    for (QAction* action : w->_doc_actions)
        EXPECT_FALSE(action->isEnabled()) << action->objectName().toStdString();
}

// Takes the shortcut events of the actions it watches, so a pressed key runs nothing, and
// says which action each key reached.
class ShortcutCatcher : public QObject {
public:
    QList<QAction*> reached;
    bool ambiguous = false;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Shortcut)
            return false;
        reached.append(qobject_cast<QAction*>(watched));
        ambiguous = ambiguous || static_cast<QShortcutEvent*>(event)->isAmbiguous();
        return true;
    }
};

TEST_F(MainWindowActionsTest, EveryKeyOfTheTableReachesItsActionWhereItsRowSays)
{
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("a.pdf"), 3)));
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("b.pdf"), 3)));
    flush();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    ShortcutCatcher catcher;
    for (const ActionEntry& row : action_table()) {
        for (QAction* action : named_actions(w, row)) {
            action->installEventFilter(&catcher);
            // The rotate keys are read before the shortcuts and trigger their action themselves.
            QObject::connect(action, &QAction::triggered, &catcher, [&catcher, action] { catcher.reached.append(action); });
        }
    }
    int pressed = 0;
    for (const ActionEntry& row : action_table()) {
        SCOPED_TRACE(row.id);
        const QList<QAction*> named = named_actions(w, row);
        QAction* action = named.isEmpty() ? nullptr : named.front();
        // Keys of hidden or disabled commands (no scanner, undo with nothing done) answer nothing.
        if (!action || !action->isEnabled() || !action->isVisible())
            continue;
        // A local key is pressed in the widget that holds it; the others with the page view in focus.
        QWidget* target = w->view;
        if (row.flags & LOCAL_KEYS) {
            target = nullptr;
            for (QObject* holder : action->associatedObjects()) {
                auto* widget = qobject_cast<QWidget*>(holder);
                if (widget && widget->isVisible() && widget != w) {
                    target = widget;
                    break;
                }
            }
            if (!target)
                continue;
        }
        for (const QKeySequence& key : entry_keys(row)) {
            target->setFocus();
            catcher.reached.clear();
            QTest::keySequence(target, key);
            ++pressed;
            EXPECT_EQ(catcher.reached, QList<QAction*>{action}) << key.toString().toStdString();
            EXPECT_FALSE(catcher.ambiguous) << key.toString().toStdString();
        }
    }
    EXPECT_GT(pressed, 60);
}

TEST(ActionOwners, AFeatureIsHandedOnlyTheRowsItOwns)
{
    for (const ActionEntry& row : action_table()) {
        // The view options' own actions are the shell's and are handed to no feature.
        if (!row.member)
            continue;
        SCOPED_TRACE(row.id);
        EXPECT_TRUE(ownership_problem(row.feature, row.id).isEmpty());
        const char* other = std::string_view(row.feature) == "pages" ? "output" : "pages";
        const QString problem = ownership_problem(other, row.id);
        EXPECT_TRUE(problem.contains(QStringLiteral("belongs to ui/%1").arg(QLatin1String(row.feature))))
            << problem.toStdString();
    }
    EXPECT_TRUE(ownership_problem("pages", "act_no_such_thing").contains(QStringLiteral("lacks")));
    // A feature is the folder of the file that asks.
    const std::pair<const char*, const char*> files[] = {
        {"/home/me/repo/src/ui/pages/page_commands.cpp", "pages"},
        {"../../src/ui/output/batch_ui.cpp", "output"},
        {"/work/src/ui/old/src/ui/forms/form_controller.h", "forms"},
        {"/home/me/repo/tests/ui/pages/page_commands_test.cpp", ""},
        {"src/ui/loose.cpp", ""},
    };
    for (const auto& [file, feature] : files)
        EXPECT_EQ(feature_of_file(file), std::string_view(feature)) << file;
}

TEST(ActionOwnersDeathTest, AskingForAnotherFeaturesActionStopsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    WindowActions actions;
    EXPECT_EQ(owned_action(actions, "output", "act_export"), nullptr);
    EXPECT_DEATH(owned_action(actions, "pages", "act_export"), "ui/pages asked for act_export, which belongs to ui/output");
    EXPECT_DEATH(owned_action(actions, "pages", "act_exprot"), "lacks");
}

TEST_F(MainWindowActionsTest, GroupsTipsAndCornerButton)
{
    MainWindow* w = make_window();
    EXPECT_EQ(w->side_actions.keys(), (QStringList{QStringLiteral("left"), QStringLiteral("right")}));
    EXPECT_TRUE(w->side_actions[QStringLiteral("left")]->isChecked());
    EXPECT_EQ(w->side_actions[QStringLiteral("right")]->toolTip(),
              QStringLiteral("Show the Pages / Bookmarks panel on the right of the page"));
    EXPECT_EQ(w->layout_actions.size(), 5);
    EXPECT_EQ(w->layout_actions[LayoutMode::GRID_2X2]->text(), QStringLiteral("&Four Page Scrolling (2×2)"));
    EXPECT_TRUE(w->theme_actions[QStringLiteral("system")]->isChecked());
    EXPECT_EQ(w->read_actions.size(), 4);
    for (QAction* action : w->read_actions)
        EXPECT_FALSE(action->isEnabled());
    EXPECT_EQ(w->act_read_activate->isVisible(), read_out_loud_available());
    EXPECT_FALSE(w->act_scan_create->isVisible());
    EXPECT_EQ(w->act_history_panel->toolTip(),
              QStringLiteral("Every change since the file was opened: click one to go back to it"));

    // The corner close button follows Close.
    EXPECT_FALSE(w->close_doc_button->isEnabled());
    EXPECT_EQ(w->close_doc_button->toolTip(), QStringLiteral("Close this document (Ctrl+W)"));
    w->open_file(pdf(QStringLiteral("a.pdf")));
    EXPECT_TRUE(w->close_doc_button->isEnabled());
    w->close_doc_button->click();
    EXPECT_TRUE(w->documents.isEmpty());
    EXPECT_FALSE(w->close_doc_button->isEnabled());
}

TEST_F(MainWindowActionsTest, UndoTextFollowsTheShownStack)
{
    MainWindow* w = make_window();
    EXPECT_EQ(w->act_undo->text(), QStringLiteral("&Undo"));
    EXPECT_FALSE(w->act_undo->isEnabled());
    w->open_file(pdf(QStringLiteral("a.pdf")));
    int runs = 0;
    w->push_command(new CountingCommand(&runs, QStringLiteral("Rotate Pages")));
    EXPECT_EQ(w->act_undo->text(), QStringLiteral("&Undo Rotate Pages"));
    EXPECT_TRUE(w->act_undo->isEnabled());
    w->act_undo->trigger();
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(w->act_redo->text(), QStringLiteral("&Redo Rotate Pages"));
}

TEST_F(MainWindowActionsTest, TabCommandsNeedTwoDocuments)
{
    MainWindow* w = make_window();
    w->open_file(pdf(QStringLiteral("a.pdf")));
    for (QAction* action : {w->act_move_to_new_window, w->act_next_tab, w->act_previous_tab})
        EXPECT_FALSE(action->isEnabled());
    w->open_file(pdf(QStringLiteral("b.pdf")));
    for (QAction* action : {w->act_move_to_new_window, w->act_next_tab, w->act_previous_tab})
        EXPECT_TRUE(action->isEnabled());
}

TEST_F(MainWindowActionsTest, HighlightFieldsAndThePanelBoxStayInStep)
{
    MainWindow* w = make_window();
    QCheckBox* box = w->forms_panel->highlight;
    EXPECT_TRUE(w->act_highlight_fields->isChecked());
    EXPECT_TRUE(box->isChecked());
    int action_changes = 0;
    int box_changes = 0;
    QObject::connect(w->act_highlight_fields, &QAction::toggled, [&] { ++action_changes; });
    QObject::connect(box, &QCheckBox::toggled, [&] { ++box_changes; });
    w->act_highlight_fields->trigger();
    EXPECT_FALSE(box->isChecked());
    box->click();
    EXPECT_TRUE(w->act_highlight_fields->isChecked());
    EXPECT_EQ(action_changes, 2);
    EXPECT_EQ(box_changes, 2);
}

TEST_F(MainWindowActionsTest, WindowKeysReachTheWindowAndViewKeysStayInTheView)
{
    MainWindow* w = make_window();
    EXPECT_TRUE(w->actions().contains(w->act_open));
    EXPECT_TRUE(w->actions().contains(w->act_export));
    EXPECT_FALSE(w->actions().contains(w->act_delete_marks));
    EXPECT_TRUE(w->view->actions().contains(w->act_delete_marks));
    EXPECT_TRUE(w->view->actions().contains(w->act_copy));
    EXPECT_EQ(w->act_copy->shortcutContext(), Qt::WidgetWithChildrenShortcut);
    EXPECT_TRUE(w->thumbnails->actions().contains(w->act_delete_pages));
    EXPECT_TRUE(w->organizer->actions().contains(w->act_delete_pages));
    EXPECT_FALSE(w->view->actions().contains(w->act_delete_pages));
}

}  // namespace
}  // namespace vivuruzoriz::test
