// The main toolbar and the tools' bars as a user meets them: what they hold, in order,
// and that their buttons reach the commands behind them.
#include "core/storage/settings.h"
#include "main_window_fixture.h"
#include "ui/markup/markup_controller.h"
#include "ui/shell/tool_bars.h"
#include "ui/editing/edit_ui.h"
#include "ui/markup/markup_ui.h"
#include "ui/shell/tool_panes.h"
#include "ui/shell/tools.h"
#include "ui/pages/organize_grid.h"
#include "ui/services/icons.h"
#include "ui/recognition/extras_ui.h"
#include "ui/viewer/page_view.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QToolBar>
#include <QToolButton>
#include "qtest_checks.h"

namespace vivuruzoriz::test {
namespace {

// Adds one helper to the window fixture. The tests build a window with make_window, open a
// generated PDF where a command needs a document, and then compare the bars with the actions and
// menus the window owns.
class ToolBarsTest : public MainWindowTest {
protected:
    // Button texts of a bar in order, without its name and Close.
    static QStringList button_texts(QToolBar* bar)
    {
        QStringList out;
        // actions() gives the order on the bar. The name is a QLabel and Close a QPushButton, so
        // the cast to QToolButton drops both, and separators with them.
        for (QAction* action : bar->actions()) {
            if (auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(action)))
                out.append(button->text());
        }
        return out;
    }
};

TEST_F(ToolBarsTest, MainToolbarHoldsItsCommandsInOrder)
{
    MainWindow* w = make_window();
    // One list for entries of different kinds: a separator becomes nullptr, a plain widget such as
    // the page box stands for itself, and a command is represented by its action, because the
    // toolbar makes the button for it. The page display button is a tool button placed as a
    // widget, so it is picked out by its object name and listed as itself.
    QList<QObject*> items;
    for (QAction* action : w->main_toolbar->actions()) {
        if (action->isSeparator())
            items.append(nullptr);
        else if (QWidget* widget = w->main_toolbar->widgetForAction(action); widget && !qobject_cast<QToolButton*>(widget))
            items.append(widget);
        else if (auto* button = qobject_cast<QToolButton*>(w->main_toolbar->widgetForAction(action));
                 button && button->objectName() == QStringLiteral("pageDisplayButton"))
            items.append(button);
        else
            items.append(action);
    }
    QToolButton* display = w->main_toolbar->findChild<QToolButton*>(QStringLiteral("pageDisplayButton"));
    ASSERT_NE(display, nullptr);
    const QList<QObject*> expected{
        w->act_open, w->act_save, w->act_print, w->act_find, nullptr, w->act_prev, w->act_next, w->page_spin,
        w->page_count_label, nullptr, w->act_select_tool, w->act_hand_tool, nullptr, w->act_zoom_out,
        w->act_zoom_in, w->zoom_combo, display, nullptr, w->quick_actions.value("note-sticky"),
        w->quick_actions.value("highlighter"), w->quick_actions.value("rotate-left"),
        w->quick_actions.value("rotate-right")};
    // The Read Out Loud group, where a voice exists, closes the row.
    EXPECT_EQ(items.mid(0, expected.size()), expected);
    // The fixed row has 22 entries, separators included. With a Read Out Loud group of eight the
    // total is 30; adding the group's own size keeps the check valid whether or not the machine
    // has a voice.
    EXPECT_EQ(items.size(), expected.size() + w->read_toolbar_actions.size());
    EXPECT_EQ(w->main_toolbar->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_EQ(display->toolTip(), QStringLiteral("Page Display and Zoom"));
    EXPECT_EQ(display->menu()->actions().size(), 10);
    EXPECT_EQ(w->quick_actions.value("rotate-right")->toolTip(),
              QStringLiteral("Rotate the view clockwise (the file isn't changed)"));

    // The view's own switch to the Hand tool (and back) shows in the pair.
    EXPECT_TRUE(w->act_select_tool->isChecked());
    // The signal is sent by hand, so only the window's answer to it is tested: the two actions
    // must swap their checks without a click on either.
    emit w->view->handToolChanged(true);
    EXPECT_TRUE(w->act_hand_tool->isChecked());
    EXPECT_FALSE(w->act_select_tool->isChecked());
    emit w->view->handToolChanged(false);
    EXPECT_TRUE(w->act_select_tool->isChecked());
}

TEST_F(ToolBarsTest, StickyNoteButtonOpensCommentWithTheNoteTool)
{
    MainWindow* w = make_window();
    QAction* note = w->quick_actions.value("note-sticky");
    // Disabled while no document is open. The file has to be opened before the click below, since
    // a disabled button ignores click().
    EXPECT_FALSE(note->isEnabled());
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("a.pdf"))));
    auto* button = qobject_cast<QToolButton*>(w->main_toolbar->widgetForAction(note));
    ASSERT_NE(button, nullptr);
    button->click();
    EXPECT_EQ(w->tool_panes->current, ToolKey::COMMENT);
    EXPECT_EQ(w->markup_ui->mode(), Mode::MARKUP);
    EXPECT_EQ(w->markup->tool(), Kind::NOTE);
}

TEST_F(ToolBarsTest, EveryAvailableToolBarHasItsNameCommandsAndClose)
{
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("a.pdf"))));
    for (const Tool& tool : TOOLS) {
        // Compare has no bar of its own, and tools listed as unavailable don't open, so neither
        // has anything to check here.
        if (tool.key == ToolKey::COMPARE || UNAVAILABLE_TOOLS.contains(tool.key))
            continue;
        SCOPED_TRACE(tool_key_text(tool.key).toStdString());
        // Opening comes first, as the bar must be on screen for the isVisible check and filled for
        // the searches below.
        w->tool_panes->open(tool.key);
        QToolBar* bar = w->tool_panes->bars.at(tool.key);
        ASSERT_NE(bar, nullptr);
        EXPECT_TRUE(bar->isVisible());
        auto* name = bar->findChild<QLabel*>();
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->text(), tool.label);
        auto* close = bar->findChild<QPushButton*>(QStringLiteral("close_button"));
        ASSERT_NE(close, nullptr);
        EXPECT_FALSE(button_texts(bar).isEmpty());
        // Closing inside the loop also means that each tool is opened from a state with no tool
        // open.
        close->click();
        EXPECT_EQ(w->tool_panes->current, std::nullopt);
    }
}

TEST_F(ToolBarsTest, StampAndSignBarsOfferTheStampAndSignatureMenus)
{
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("a.pdf"))));
    w->tool_panes->open(ToolKey::STAMP);
    QToolBar* stamp = w->tool_panes->bars.at(ToolKey::STAMP);
    EXPECT_EQ(button_texts(stamp), (QStringList{"Stamp", "Stamps Palette", "Custom Stamps", "Bates Numbering"}));
    // Compared by pointer: some button must carry the very menu that markup_ui owns, not another
    // one with the same entries.
    bool stamp_menu = false;
    for (auto* button : stamp->findChildren<QToolButton*>())
        stamp_menu = stamp_menu || button->menu() == w->markup_ui->stamp_menu;
    EXPECT_TRUE(stamp_menu);

    w->tool_panes->open(ToolKey::FILL_SIGN);
    QToolBar* sign = w->tool_panes->bars.at(ToolKey::FILL_SIGN);
    QToolButton* yourself = nullptr;
    QToolButton* more = nullptr;
    // The buttons are found by their text because the menus behind them are what is being checked.
    // Both pointers stay null if a text changes, and the assertions then stop the test before they
    // are used.
    for (auto* button : sign->findChildren<QToolButton*>()) {
        if (button->text() == QStringLiteral("Sign Yourself"))
            yourself = button;
        if (button->text() == QStringLiteral("More"))
            more = button;
    }
    ASSERT_NE(yourself, nullptr);
    ASSERT_NE(more, nullptr);
    EXPECT_TRUE(yourself->isEnabled());
    EXPECT_EQ(yourself->menu(), w->markup_ui->choose_menu);
    // Only the presence of the three signature actions is required; their order and other entries
    // of the menu are left open.
    const QList<QAction*> entries = more->menu()->actions();
    for (QAction* action :
         {w->markup_ui->act_digital_sign, w->markup_ui->act_check_signatures, w->markup_ui->act_manage_signatures})
        EXPECT_TRUE(entries.contains(action)) << action->text().toStdString();
}

TEST_F(ToolBarsTest, ReadOutLoudGroupShowsWhileReadingIsOn)
{
    // Skipped rather than failed without a voice, since the checks below need the group's buttons,
    // menu and slider.
    if (!read_out_loud_available())
        GTEST_SKIP() << "no system voice (espeak-ng) on this machine";
    MainWindow* w = make_window();
    ASSERT_EQ(w->read_toolbar_actions.size(), 8);  // separator, four buttons, voice, picture, slider
    for (QAction* item : w->read_toolbar_actions)
        EXPECT_FALSE(item->isVisible());
    // Checking the action is what shows the group, and unchecking it at the end hides it again.
    // All eight items must follow together, the separator included.
    w->act_read_activate->setChecked(true);
    for (QAction* item : w->read_toolbar_actions)
        EXPECT_TRUE(item->isVisible());
    EXPECT_EQ(w->act_read_pause->toolTip(), QStringLiteral("Read aloud from this page to the end (Shift+Ctrl+C)"));

    // The voice menu is made when it opens and always ends with the settings entry.
    QMenu* voices = w->read_voice_button->menu();
    // Sending aboutToShow by hand fills the menu without opening a popup on the screen.
    emit voices->aboutToShow();
    ASSERT_FALSE(voices->actions().isEmpty());
    EXPECT_EQ(voices->actions().last()->text(), QStringLiteral("More Read Out Loud Settings…"));

    // One change of the slider must reach both the stored setting and the tooltip: 40 is kept as
    // 40 and shown as "40%".
    w->read_volume_slider->setValue(40);
    EXPECT_EQ(w->settings->read_aloud_volume, 40);
    EXPECT_EQ(w->read_volume_slider->toolTip(), QStringLiteral("Reading volume: 40%"));
    w->act_read_activate->setChecked(false);
    for (QAction* item : w->read_toolbar_actions)
        EXPECT_FALSE(item->isVisible());
}

TEST_F(ToolBarsTest, CommentToolsHaveIconsInTheBarAndTheDrawingMenu)
{
    MainWindow* w = make_window();
    MarkupUi* ui = w->markup_ui.get();
    // Names the bundled set lacks leave the tool showing its text instead.
    for (const CommentTool& row : MarkupUi::TOOLS)
        EXPECT_EQ(ui->tool_actions.at(row.kind)->icon().isNull(), !fa::has(QLatin1String(row.icon))) << row.label;
    // Equal cache keys show that a drawing tool has the same icon in the menu as on the bar, so a
    // change to one without the other fails here.
    for (auto it = ui->drawing_menu_actions.cbegin(); it != ui->drawing_menu_actions.cend(); ++it)
        EXPECT_EQ(it.value()->icon().cacheKey(), ui->tool_actions.at(it.key())->icon().cacheKey());
    EXPECT_FALSE(ui->act_keep_tool->icon().isNull());
    EXPECT_FALSE(ui->drawing_button->icon().isNull());
    w->tool_panes->open(ToolKey::COMMENT);
    EXPECT_EQ(ui->toolbar->toolButtonStyle(), Qt::ToolButtonIconOnly);
}

TEST_F(ToolBarsTest, ExportBarListsTheFormats)
{
    MainWindow* w = make_window();
    w->tool_panes->open(ToolKey::EXPORT);
    // The whole list is compared, so a format added, removed or moved needs a change here too. No
    // document is opened, as the bar's contents don't depend on one.
    EXPECT_EQ(button_texts(w->tool_panes->bars.at(ToolKey::EXPORT)),
              (QStringList{"Word", "Rich Text", "Text", "Image-only PDF", "Image", "Spreadsheet", "PowerPoint", "HTML",
                           "More Formats"}));
}

TEST_F(ToolBarsTest, ScanCleanUpsFollowTheDocument)
{
    MainWindow* w = make_window();
    w->tool_panes->open(ToolKey::SCANS);
    QToolBar* bar = w->tool_panes->bars.at(ToolKey::SCANS);
    // The ampersands are doubled because a single one in a button's text marks a shortcut letter
    // instead of being shown.
    EXPECT_EQ(button_texts(bar), (QStringList{"Optimize…", "Black && White", "Straighten && Clean",
                                              "Fix Page Direction", "Remove Blank Pages…"}));
    // Buttons without a default action are passed over. Qt's own overflow button is one of these,
    // and its state says nothing about the document.
    const auto buttons_enabled = [bar](bool enabled) {
        for (QToolButton* button : bar->findChildren<QToolButton*>()) {
            if (button->defaultAction()) {
                EXPECT_EQ(button->isEnabled(), enabled) << button->text().toStdString();
            }
        }
    };
    // The same buttons are checked twice, first without a document and then with one, so the
    // change can only come from opening the file.
    buttons_enabled(false);
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("a.pdf"))));
    buttons_enabled(true);
    for (QToolButton* button : bar->findChildren<QToolButton*>()) {
        if (button->defaultAction()) {
            // The status tip must not be the text of a command that is still a placeholder.
            EXPECT_NE(button->defaultAction()->statusTip(),
                      QStringLiteral("This command isn't available in this version yet."));
        }
    }
}

TEST_F(ToolBarsTest, SymbolActionsAreMadeOnce)
{
    MainWindow* w = make_window();
    // The first request makes the action and the second must return the same pointer, so every
    // place that shows the symbol shares one action and its enabled state. A name that isn't a
    // known symbol gives null, as "star" does below.
    QAction* check = symbol_action(*w->tool_panes, QStringLiteral("check"));
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(symbol_action(*w->tool_panes, QStringLiteral("check")), check);
    EXPECT_EQ(check->text(), QStringLiteral("Check mark"));
    EXPECT_EQ(check->toolTip(), QStringLiteral("Add a check mark (click on the page; − / + to resize it)"));
    EXPECT_FALSE(check->isEnabled());
    EXPECT_EQ(symbol_action(*w->tool_panes, QStringLiteral("star")), nullptr);
}

TEST_F(ToolBarsTest, PageSetBoxAndOrganizeGridFollowEachOther)
{
    MainWindow* w = make_window();
    // Eight pages, so that the even set, the typed range and the full selection all give different
    // results.
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("a.pdf"), 8)));
    w->tool_panes->open(ToolKey::ORGANIZE);
    auto* sets = w->tool_panes->bars.at(ToolKey::ORGANIZE)->findChild<QComboBox*>(QStringLiteral("page_set"));
    ASSERT_NE(sets, nullptr);
    // Setting the index from code doesn't send activated, which Qt keeps for a choice made by the
    // user, so the signal is sent by hand on the next line.
    sets->setCurrentIndex(sets->findText(QStringLiteral("Even Pages")));
    emit sets->activated(sets->currentIndex());
    // The grid counts pages from 0: the even pages 2, 4, 6 and 8 are the indexes 1, 3, 5 and 7.
    EXPECT_EQ(w->organizer->selected_pages(), (QList<int>{1, 3, 5, 7}));
    sets->lineEdit()->setText(QStringLiteral("1-3, 7"));
    // Return commits the typed text. "1-3, 7" is written in page numbers counted from 1 and
    // becomes the indexes 0, 1, 2 and 6.
    QTest::keyClick(sets->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(w->organizer->selected_pages(), (QList<int>{0, 1, 2, 6}));
    // Selecting in the grid shows in the box while it isn't being typed in.
    w->view->setFocus();
    w->organizer->selectAll();
    // A selection of all eight pages is shown by the name of its entry, not as a range of numbers.
    EXPECT_EQ(sets->currentText(), QStringLiteral("All Pages"));
}

TEST_F(ToolBarsTest, RedactApplyWaitsForADocumentWithMarks)
{
    MainWindow* w = make_window();
    // Redact opens without a document, so the button can be checked in its first state before the
    // file is there.
    w->tool_panes->open(ToolKey::REDACT);
    auto* apply = w->tool_panes->bars.at(ToolKey::REDACT)->findChild<QPushButton*>(QStringLiteral("apply_button"));
    ASSERT_NE(apply, nullptr);
    EXPECT_FALSE(apply->isEnabled());
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("a.pdf"))));
    // A document without marks has nothing to apply.
    EXPECT_FALSE(apply->isEnabled());
}

}  // namespace
TEST_F(ToolBarsTest, EveryToolBarShowsItsIconsAndFitsA1600PixelWindow)
{
    MainWindow* w = make_window();
    // The width is what the test is about: a bar that needs more than 1600 pixels gets an overflow
    // button. The window must really be on screen before that can be seen, hence the wait for its
    // exposure.
    w->resize(1600, 1200);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("a.pdf"))));
    // Failures are collected and reported together at the end, so one run names every bar at
    // fault.
    QStringList without, overflowing;
    const auto check = [&](const QString& where, QToolBar* bar) {
        // An entry counts as lacking its icon only when it is visible, has a text and is shown by
        // a tool button; separators and embedded widgets are left out.
        for (QAction* action : bar->actions()) {
            auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(action));
            // The find bar's arrows are characters by design.
            if (button && action->isVisible() && !action->text().isEmpty() && button->icon().isNull() &&
                bar->objectName() != QLatin1String("findToolbar"))
                without << where + QStringLiteral(": ") + action->text();
        }
        // Layout changes still waiting in the event queue must be carried out first, or the
        // overflow button's visibility would be that of the previous layout.
        QCoreApplication::processEvents();
        // The object name is the one Qt gives its own overflow button. It is visible only when
        // some entry didn't fit.
        auto* more = bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
        if (bar->isVisible() && more && more->isVisible())
            overflowing << where;
    };
    // The keys are walked as numbers, so this relies on CREATE being the first and STANDARDS the
    // last, with no gaps between. A key added after STANDARDS would not be reached here.
    for (int k = int(ToolKey::CREATE); k <= int(ToolKey::STANDARDS); ++k) {
        const auto key = ToolKey(k);
        w->tool_panes->open(key);
        QCoreApplication::processEvents();
        // Asked before reading, since Compare has no bar.
        if (w->tool_panes->bars.contains(key))
            check(tool_key_text(key), w->tool_panes->bars.at(key));
    }
    // The second pass takes in the bars that belong to no tool, such as the main toolbar. Tool
    // bars hidden by now are checked for icons again but can't be reported as overflowing.
    for (QToolBar* bar : w->findChildren<QToolBar*>())
        check(bar->objectName(), bar);
    EXPECT_TRUE(without.isEmpty()) << without.join(QStringLiteral("\n")).toStdString();
    EXPECT_TRUE(overflowing.isEmpty()) << overflowing.join(QStringLiteral(", ")).toStdString();
    // Prepare Form's field tools show pictures only; Preview keeps its name beside its picture.
    QToolBar* form = w->tool_panes->bars.at(ToolKey::PREPARE_FORM);
    for (QAction* tool : w->edit_ui->field_actions)
        EXPECT_EQ(qobject_cast<QToolButton*>(form->widgetForAction(tool))->toolButtonStyle(), Qt::ToolButtonIconOnly);
    // Both conditions must hold for the same button: it runs the preview action and shows its text
    // beside the icon.
    bool preview_named = false;
    for (QToolButton* b : form->findChildren<QToolButton*>())
        preview_named = preview_named || (b->defaultAction() == w->edit_ui->act_preview_form &&
                                          b->toolButtonStyle() == Qt::ToolButtonTextBesideIcon);
    EXPECT_TRUE(preview_named);
}

}  // namespace vivuruzoriz::test
