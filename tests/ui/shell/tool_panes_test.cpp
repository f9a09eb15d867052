// The tool table, the mode switch and the tool panes: opening and closing tools from the
// strip, following mode changes made elsewhere, lazy bars and the recent tools.
#include "core/storage/settings.h"
#include "main_window_fixture.h"
#include "qtest_checks.h"
#include "ui/markup/markup_controller.h"
#include "ui/markup/markup_ui.h"
#include "ui/shell/tool_bars.h"
#include "ui/shell/tool_panes.h"
#include "ui/shell/tools.h"
#include "ui/pages/organize_grid.h"

#include <QAction>
#include <QDockWidget>
#include <QIODevice>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>

namespace vivuruzoriz::test {
namespace {

// The order of the tool table, and also the strip's order when nothing has been saved. Lists of
// tools are compared as text keys, so a failure prints readable names.
const QStringList DEFAULT_ORDER{"create",   "edit",      "export",       "organize", "compress", "bookmark",
                                "comment",  "stamp",     "fill_sign",    "prepare_form", "protect", "redact",
                                "ocr",      "scans",     "compare",      "standards"};

// The helpers turn the window's state into lists of names: the strip's tools, the bars and the
// docks on show. A test can then compare the whole state in one line and notice a bar or panel
// that should have gone.
class ToolPanesTest : public MainWindowTest {
protected:
    // Tool keys in the strip's order, skipping the side-panel buttons.
    static QStringList strip_keys(MainWindow* w)
    {
        QStringList out;
        // The outer loop keeps the strip's order, which the map of actions doesn't have. The
        // side-panel buttons and the separator match no entry in the map and so drop out.
        for (QAction* action : w->tool_panes->strip->actions()) {
            for (auto it = w->tool_panes->strip_actions.cbegin(); it != w->tool_panes->strip_actions.cend(); ++it)
                if (it.value() == action)
                    out.append(tool_key_text(it.key()));
        }
        return out;
    }
    static QStringList visible_bars(MainWindow* w)
    {
        QStringList out;
        // isHidden tells whether the bar itself was hidden, whatever the state of the window
        // around it.
        for (const auto& [key, bar] : w->tool_panes->bars.items())
            if (!bar->isHidden())
                out.append(tool_key_text(key));
        return out;
    }
    static QStringList visible_docks(MainWindow* w)
    {
        QStringList out;
        for (QDockWidget* dock : w->tool_panel_docks())
            if (!dock->isHidden())
                out.append(dock->objectName());
        return out;
    }
    static void click_tool(MainWindow* w, ToolKey key)
    {
        // A real mouse click on the button, so the action is toggled and triggered as it is for a
        // user; calling open() would pass by that part.
        auto* button = qobject_cast<QToolButton*>(
            w->tool_panes->strip->widgetForAction(w->tool_panes->strip_actions.value(key)));
        ASSERT_NE(button, nullptr) << tool_key_text(key).toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    MainWindow* window_with(const QStringList& tool_order, const QStringList& recent)
    {
        // The settings must be in the profile folder before make_window runs, because the window
        // takes the tool order and the recent tools from there when it is built.
        storage::Settings s;
        s.tool_order = tool_order;
        s.recent_tools = recent;
        storage::save_settings(s, profile_dir);
        return make_window();
    }
};

TEST_F(ToolPanesTest, ToolTableHoldsSixteenToolsWithTheirModesAndAccents)
{
    EXPECT_EQ(tool_key_texts(tool_keys()), DEFAULT_ORDER);
    // A sample of seven tools that covers all four modes used here: FORM, EDIT, MARKUP and DESIGN.
    // The keys must be valid ones, as the parsed result is used without a check.
    struct Row {
        const char *key, *label, *icon;
        Mode mode;
        const char* accent;
    };
    const Row rows[] = {
        {"create", "Create PDF", "file-circle-plus", Mode::FORM, "#e5342b"},
        {"edit", "Edit PDF", "pen-to-square", Mode::EDIT, "#e0218a"},
        {"comment", "Comment", "comment", Mode::MARKUP, "#f2c40f"},
        {"fill_sign", "Fill & Sign", "signature", Mode::FORM, "#9c4fd6"},
        {"prepare_form", "Prepare Form", "list-check", Mode::DESIGN, "#c93fd4"},
        {"ocr", "Scan & OCR", "scanner-image", Mode::FORM, "#3fae49"},
        {"standards", "PDF Standards", "file-certificate", Mode::FORM, "#e5342b"},
    };
    for (const Row& row : rows) {
        const Tool tool = TOOL_BY_KEY.value(*parse_tool_key(QLatin1String(row.key)));
        EXPECT_EQ(tool.label, QLatin1String(row.label)) << row.key;
        EXPECT_EQ(tool.icon, QLatin1String(row.icon)) << row.key;
        EXPECT_EQ(tool.mode, row.mode) << row.key;
        EXPECT_EQ(accent(parse_tool_key(QLatin1String(row.key))), QLatin1String(row.accent)) << row.key;
    }
    // A text that is no tool key parses to nothing, and accent answers that with a default colour.
    EXPECT_EQ(accent(parse_tool_key(QStringLiteral("nothing"))), QStringLiteral("#c2185b"));
    // This map goes from a mode to the tool that stands for it. FORM is shared by several tools,
    // such as Create PDF and Fill & Sign, so it has no entry and entering it opens none.
    EXPECT_EQ(MODE_TOOL.value(Mode::MARKUP), ToolKey::COMMENT);
    EXPECT_EQ(MODE_TOOL.value(Mode::EDIT), ToolKey::EDIT);
    EXPECT_EQ(MODE_TOOL.value(Mode::DESIGN), ToolKey::PREPARE_FORM);
    EXPECT_FALSE(MODE_TOOL.contains(Mode::FORM));
}

TEST_F(ToolPanesTest, EveryToolHasItsOwnTextKey)
{
    QSet<QString> texts;
    for (ToolKey key : tool_keys()) {
        const QString text = tool_key_text(key);
        EXPECT_FALSE(text.isEmpty());
        // The text is what the settings store, so it must lead back to the same key.
        EXPECT_EQ(parse_tool_key(text), key) << text.toStdString();
        texts.insert(text);
    }
    // The set drops duplicates, so equal sizes prove that no two tools share a text.
    EXPECT_EQ(texts.size(), tool_keys().size());
    // Parsing is case-sensitive: "comment" is a key, "Comment" is not.
    EXPECT_EQ(parse_tool_key(QStringLiteral("Comment")), std::nullopt);
}

TEST_F(ToolPanesTest, SavedListsKeepKnownKeysOnceEach)
{
    // "nonsense" and the second "redact" are dropped, which leaves redact and comment in front.
    // The other fourteen tools follow in the default order, so a saved list that is short still
    // gives all sixteen.
    EXPECT_EQ(tool_key_texts(strip_order({"redact", "nonsense", "redact", "comment"})),
              (QStringList{"redact", "comment", "create", "edit", "export", "organize", "compress", "bookmark",
                           "stamp", "fill_sign", "prepare_form", "protect", "ocr", "scans", "compare", "standards"}));
    EXPECT_EQ(tool_key_texts(strip_order({})), DEFAULT_ORDER);
    // Strangers, duplicates and the tool without a bar take no place among the six.
    EXPECT_EQ(tool_key_texts(recent_bar_tools({"comment", "stranger", "compare", "stamp", "comment", "edit",
                                               "redact", "ocr", "scans", "protect"})),
              (QStringList{"comment", "stamp", "edit", "redact", "ocr", "scans"}));
}

TEST_F(ToolPanesTest, StripFollowsTheSavedOrderAndReportsUnavailableTools)
{
    // A number in the saved list is dropped when the settings are read.
    QDir().mkpath(profile_dir);
    // Written as raw JSON because the list in Settings holds only strings and couldn't carry the
    // number 7.
    QFile file(QDir(profile_dir).filePath(QStringLiteral("settings.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"tool_order": ["redact", "nonsense", "redact", 7, "comment"]})");
    // Closing writes out what is still buffered; the window reads the file on the next line.
    file.close();
    MainWindow* w = make_window();
    ToolPanes& panes = *w->tool_panes;

    // The saved tools come first, then "create", the first of the tools the list didn't name.
    EXPECT_EQ(strip_keys(w).mid(0, 3), (QStringList{"redact", "comment", "create"}));
    EXPECT_EQ(strip_keys(w).size(), 16);
    // The Pages and Bookmarks buttons and a separator come first.
    ASSERT_EQ(panes.strip_side_items.size(), 3);
    EXPECT_EQ(panes.strip->actions().mid(0, 3), panes.strip_side_items);
    EXPECT_TRUE(panes.strip_side_items.last()->isSeparator());

    EXPECT_EQ(panes.strip_actions.value(ToolKey::COMMENT)->text(), QStringLiteral("Comment"));
    // The ampersand is doubled in the text, where a single one would mark a shortcut letter, and
    // stays single in the tooltip, which shows it as it is.
    EXPECT_EQ(panes.strip_actions.value(ToolKey::FILL_SIGN)->text(), QStringLiteral("Fill && Sign"));
    EXPECT_EQ(panes.strip_actions.value(ToolKey::FILL_SIGN)->toolTip(), QStringLiteral("Fill & Sign"));
    EXPECT_TRUE(panes.strip_actions.value(ToolKey::COMMENT)->isCheckable());
    // Compare runs a command and doesn't stay open, so it has no checked state to show.
    EXPECT_FALSE(panes.strip_actions.value(ToolKey::COMPARE)->isCheckable());
    for (const char* key : {"edit", "prepare_form"})
        EXPECT_TRUE(panes.strip_actions.value(*parse_tool_key(QLatin1String(key)))->isEnabled()) << key;
    // Sixteen tools without Compare.
    EXPECT_EQ(panes.bars.size(), 15);
    EXPECT_FALSE(panes.bars.contains(ToolKey::COMPARE));
    // peek returns the bar without filling it, whereas at() would build its contents. Name and
    // title are therefore set before the bar is filled.
    EXPECT_EQ(panes.bars.peek(ToolKey::REDACT)->objectName(), QStringLiteral("tool_redact"));
    EXPECT_EQ(panes.bars.peek(ToolKey::REDACT)->windowTitle(), QStringLiteral("Redact"));
    EXPECT_TRUE(visible_bars(w).isEmpty());
}

TEST_F(ToolPanesTest, OpeningAndClosingFromTheStrip)
{
    MainWindow* w = make_window();
    ToolPanes& panes = *w->tool_panes;

    // One click has to move several things together: the current tool, the mode, the bar, the
    // panel and the check on the strip.
    click_tool(w, ToolKey::COMMENT);
    EXPECT_EQ(panes.current, ToolKey::COMMENT);
    EXPECT_EQ(w->markup_ui->mode(), Mode::MARKUP);
    EXPECT_EQ(visible_bars(w), QStringList{"comment"});
    EXPECT_EQ(visible_docks(w), QStringList{"commentsDock"});
    EXPECT_TRUE(panes.strip_actions.value(ToolKey::COMMENT)->isChecked());

    // Switching goes straight from one tool to the other. The first tool's bar, panel and check
    // must all go, and the mode falls back to FORM, which is Redact's.
    click_tool(w, ToolKey::REDACT);
    EXPECT_EQ(panes.current, ToolKey::REDACT);
    EXPECT_EQ(w->markup_ui->mode(), Mode::FORM);
    EXPECT_EQ(visible_bars(w), QStringList{"redact"});
    EXPECT_EQ(visible_docks(w), QStringList{"redactionDock"});
    EXPECT_FALSE(panes.strip_actions.value(ToolKey::COMMENT)->isChecked());

    // A click on the open tool's icon closes it.
    click_tool(w, ToolKey::REDACT);
    EXPECT_EQ(panes.current, std::nullopt);
    EXPECT_TRUE(visible_bars(w).isEmpty());
    EXPECT_TRUE(visible_docks(w).isEmpty());
    EXPECT_FALSE(panes.strip_actions.value(ToolKey::REDACT)->isChecked());
    // Closing from the strip leaves the Select tool active.
    EXPECT_TRUE(w->act_select_tool->isChecked());

    // The bar's Close button closes too, and goes back to "form".
    panes.open(ToolKey::COMMENT);
    auto* close = panes.bars.peek(ToolKey::COMMENT)->findChild<QPushButton*>(QStringLiteral("close_button"));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), QStringLiteral("Close"));
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(panes.current, std::nullopt);
    EXPECT_EQ(w->markup_ui->mode(), Mode::FORM);
}

TEST_F(ToolPanesTest, CompareRunsTheComparisonAndLeavesTheStripAlone)
{
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("a.pdf"))));
    w->tool_panes->open(ToolKey::STAMP);
    // Counts the runs of the command itself, which shows that the strip's icon leads to the same
    // action as the rest of the window.
    QSignalSpy runs(w->act_compare, &QAction::triggered);
    // The comparison asks for the other file; no answer ends it.
    dialogs->files_to_open = {};
    click_tool(w, ToolKey::COMPARE);
    EXPECT_EQ(runs.count(), 1);
    EXPECT_EQ(dialogs->boxes.size(), 0);
    // Compare never becomes the current tool, so Stamp stays open and keeps its check.
    EXPECT_EQ(w->tool_panes->current, ToolKey::STAMP);
    EXPECT_TRUE(w->tool_panes->strip_actions.value(ToolKey::STAMP)->isChecked());
    EXPECT_FALSE(w->tool_panes->strip_actions.value(ToolKey::COMPARE)->isChecked());
}

TEST_F(ToolPanesTest, UnknownOrUnavailableToolsAreIgnored)
{
    MainWindow* w = make_window();
    w->tool_panes->open(ToolKey::REDACT);
    // Two ways to be ignored: the first two texts don't parse, so open() isn't called at all,
    // while "compare" is a valid key that open() itself must turn down.
    for (const char* key : {"no_such_tool", "", "compare"}) {
        if (const std::optional<ToolKey> tool = parse_tool_key(QLatin1String(key)))
            w->tool_panes->open(*tool);
        EXPECT_EQ(w->tool_panes->current, ToolKey::REDACT) << key;
        EXPECT_EQ(w->markup_ui->mode(), Mode::FORM) << key;
        EXPECT_EQ(visible_bars(w), QStringList{"redact"}) << key;
    }
}

TEST_F(ToolPanesTest, ModeSwitchAnnouncesEvenAnUnchangedMode)
{
    MainWindow* w = make_window();
    QSignalSpy announced(w->markup, &MarkupController::modeChanged);
    QList<Mode> seen;
    // The mode is read inside the handler, so the list shows that the new mode is already in place
    // when the signal arrives.
    QObject::connect(w->markup, &MarkupController::modeChanged, w, [&] { seen.append(w->markup_ui->mode()); });

    w->markup_ui->set_mode(Mode::FORM);
    w->markup_ui->set_mode(Mode::MARKUP);
    w->markup_ui->set_mode(Mode::MARKUP);
    w->markup_ui->set_mode(Mode::FORM);
    // Four calls give four signals, although the first asks for the mode the window starts in and
    // the third repeats the second. Listeners rely on hearing about every request, not only about
    // changes.
    EXPECT_EQ(seen, (QList<Mode>{Mode::FORM, Mode::MARKUP, Mode::MARKUP, Mode::FORM}));
    ASSERT_EQ(announced.count(), 4);
    // The signal's argument is true for MARKUP and false for FORM. Index 2 is the repeated MARKUP
    // call, index 3 the return to FORM.
    EXPECT_EQ(announced[2][0].toBool(), true);
    EXPECT_EQ(announced[3][0].toBool(), false);
}

TEST_F(ToolPanesTest, ModeChangesMadeElsewhereMoveTheOpenTool)
{
    MainWindow* w = make_window();
    ToolPanes& panes = *w->tool_panes;

    // Entering Comment from outside opens its tool.
    panes.open(ToolKey::REDACT);
    w->markup_ui->set_mode(Mode::MARKUP);
    EXPECT_EQ(panes.current, ToolKey::COMMENT);
    EXPECT_EQ(visible_bars(w), QStringList{"comment"});

    // "form" from outside closes a tool of another mode and every tool panel, and leaves
    // the page tools alone.
    w->act_hand_tool->setChecked(true);
    // This differs from closing on the strip, which goes back to the Select tool: here the Hand
    // tool must keep its check.
    w->markup_ui->set_mode(Mode::FORM);
    EXPECT_EQ(panes.current, std::nullopt);
    EXPECT_TRUE(visible_bars(w).isEmpty());
    EXPECT_TRUE(visible_docks(w).isEmpty());
    EXPECT_TRUE(w->act_hand_tool->isChecked());

    // A tool of mode "form" stays open.
    panes.open(ToolKey::REDACT);
    // Redact's own mode is FORM, so the announcement matches the open tool and neither its bar nor
    // its panel may close.
    w->markup_ui->set_mode(Mode::FORM);
    EXPECT_EQ(panes.current, ToolKey::REDACT);
    EXPECT_EQ(visible_docks(w), QStringList{"redactionDock"});

    // Opening a "form" tool while in Comment leaves Comment, and the tool stays open.
    panes.open(ToolKey::COMMENT);
    // Opening Fill & Sign changes the mode to FORM, and that change is announced as well. The
    // handler that closes tools on "form" must not take the tool being opened for one to close.
    panes.open(ToolKey::FILL_SIGN);
    EXPECT_EQ(w->markup_ui->mode(), Mode::FORM);
    EXPECT_EQ(panes.current, ToolKey::FILL_SIGN);
    EXPECT_EQ(visible_bars(w), QStringList{"fill_sign"});
    // No form fields: no panel flies out and the Comments panel closed.
    EXPECT_TRUE(visible_docks(w).isEmpty());
}

TEST_F(ToolPanesTest, BarsAreFilledLazilyAndRecentToolsRemembered)
{
    // Nine names, seven of them usable: "stranger" is no tool and Compare has no bar. The first
    // six are filled early, which leaves Protect, the seventh, as the example of an unfilled bar.
    MainWindow* w = window_with({}, {"comment", "stranger", "compare", "stamp", "edit", "redact", "ocr", "scans",
                                     "protect"});
    ToolPanes& panes = *w->tool_panes;
    // Lists the filled bars in the order of the tool table, not of recent use, which is why "edit"
    // stands before "comment" in the comparison below.
    const auto built = [&panes] {
        QStringList out;
        for (ToolKey key : panes.bars.keys())
            if (panes.is_built(key))
                out.append(tool_key_text(key));
        return out;
    };
    // The recent ones are filled after the start, not while the window is being built.
    EXPECT_TRUE(built().isEmpty());
    // QTRY_COMPARE keeps the event loop running until the lists match or time runs out, which
    // gives the delayed filling its chance to happen.
    QTRY_COMPARE(built(), (QStringList{"edit", "comment", "stamp", "redact", "ocr", "scans"}));
    // A filled bar has its name at the left and Close at the right.
    EXPECT_NE(panes.bars.peek(ToolKey::STAMP)->findChild<QPushButton*>(QStringLiteral("close_button")), nullptr);

    // Going over the bars (the window does so when laying them out) fills none.
    w->_layout_toolbars();
    // Iterating must give all fifteen bars as real objects and still leave them empty, as the
    // checks on Protect show.
    int count = 0;
    for (QToolBar* bar : panes.bars)
        count += bar != nullptr;
    EXPECT_EQ(count, 15);
    EXPECT_FALSE(panes.is_built(ToolKey::PROTECT));
    EXPECT_TRUE(panes.bars.peek(ToolKey::PROTECT)->actions().isEmpty());
    // Reading a bar's entry fills it.
    QToolBar* protect = panes.bars.at(ToolKey::PROTECT);
    EXPECT_TRUE(panes.is_built(ToolKey::PROTECT));
    EXPECT_FALSE(protect->actions().isEmpty());
    // get() answers null for a tool without a bar.
    EXPECT_EQ(panes.bars.get(ToolKey::COMPARE), nullptr);

    panes.open(ToolKey::COMMENT);
    panes.open(ToolKey::STAMP);
    // Comment goes to the front, then Stamp goes before it; the others keep their order. The list
    // holds six, so Protect is gone, and so are the two names that can't be used.
    EXPECT_EQ(w->settings->recent_tools, (QStringList{"stamp", "comment", "edit", "redact", "ocr", "scans"}));
    // Opening the tool that is already first adds no second entry.
    panes.open(ToolKey::STAMP);
    EXPECT_EQ(w->settings->recent_tools, (QStringList{"stamp", "comment", "edit", "redact", "ocr", "scans"}));
    panes.open(ToolKey::EXPORT);
    // Export is new, so it takes the front and pushes out "scans", the last of the six.
    EXPECT_EQ(w->settings->recent_tools, (QStringList{"export", "stamp", "comment", "edit", "redact", "ocr"}));
}

TEST_F(ToolPanesTest, OrganizeShowsTheGridOnlyWithADocument)
{
    MainWindow* w = make_window();
    w->tool_panes->open(ToolKey::ORGANIZE);
    // The tool opens without a document too, but the page view stays in the middle, as there are
    // no pages to arrange.
    EXPECT_EQ(w->central->currentWidget(), w->view);
    w->tool_panes->close();
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("a.pdf"), 3)));
    w->tool_panes->open(ToolKey::ORGANIZE);
    EXPECT_EQ(w->central->currentWidget(), w->organizer);
    w->tool_panes->close();
    // Closing must bring the page view back, or the grid would stay without its bar.
    EXPECT_EQ(w->central->currentWidget(), w->view);
}

}  // namespace
}  // namespace vivuruzoriz::test
