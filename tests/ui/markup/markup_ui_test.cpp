// The Comment toolbar and the saved-signature menu in a real window.
#include "core/markup/markup.h"
#include "core/signing/visual.h"
#include "core/storage/settings.h"
#include "main_window_fixture.h"
#include "ui/markup/markup_controller.h"
#include "ui/markup/markup_ui.h"
#include "ui/markup/signature_menu.h"

#include <QAction>
#include <QMenu>
#include <QUndoStack>
#include "qtest_checks.h"

namespace vivuruzoriz::test {
namespace {

// Drives the Comment toolbar and the saved-signature menu of a real main window and checks that
// the widgets, the markup controller and the settings agree. Control goes both ways: a test
// triggers an action and reads the controller, or sets a tool on the controller and reads the
// toolbar. Each test calls make() first, since both pointers are null until then, and flush()
// follows steps whose effects are checked only afterwards.
class MarkupUiTest : public MainWindowTest {
protected:
    MainWindow* w = nullptr;
    MarkupUi* ui = nullptr;

    void make(bool with_document = true)
    {
        w = make_window();
        if (with_document) {
            ASSERT_TRUE(w->open_file(pdf(QStringLiteral("doc.pdf"), 1)));
        }
        // The window keeps ownership; this raw pointer is valid only while the window lives.
        ui = w->markup_ui.get();
        flush();
    }
    QAction* checked_tool() const { return ui->tool_group->checkedAction(); }
    // Separators become "-", so one list comparison covers texts, order and grouping.
    static QStringList entries(QMenu* menu)
    {
        QStringList out;
        for (QAction* action : menu->actions())
            out << (action->isSeparator() ? QStringLiteral("-") : action->text());
        return out;
    }
};

TEST_F(MarkupUiTest, TheBarFollowsTheArmedToolWhereverItWasArmed)
{
    make();
    QStringList bar;
    // Separators and actions without text are skipped, so only named tools are compared, and only
    // the first eight of those.
    for (QAction* action : ui->toolbar->actions())
        if (!action->isSeparator() && !action->text().isEmpty())
            bar << action->text();
    EXPECT_EQ(bar.mid(0, 8), (QStringList{"Sticky Note", "Highlight", "Underline", "Strikethrough", "Replace text",
                                         "Insert text at cursor", "Add text comment", "Text Box"}));
    // The std::nullopt key holds the action for having no tool armed, which is the state at start.
    EXPECT_EQ(checked_tool(), ui->tool_actions.at(std::nullopt));

    // This action and Text Box both arm Kind::TEXTBOX. Only textbox_borderless tells them apart,
    // so the checked action must depend on that flag as well as on the kind.
    ui->act_text_comment->trigger();
    EXPECT_EQ(w->markup->tool(), Kind::TEXTBOX);
    EXPECT_TRUE(w->markup->textbox_borderless);
    EXPECT_EQ(checked_tool(), ui->act_text_comment);
    ui->tool_actions.at(Kind::TEXTBOX)->trigger();
    EXPECT_FALSE(w->markup->textbox_borderless);
    EXPECT_EQ(checked_tool(), ui->tool_actions.at(Kind::TEXTBOX));

    // Placed text is armed from another bar: no tool on this one shows checked.
    w->markup->set_tool(Kind::TEXT);
    EXPECT_EQ(checked_tool(), ui->tool_actions.at(std::nullopt));
    // The no-tool action belongs to the group but not to the bar, so checking it unchecks the
    // visible tools without showing a button of its own.
    EXPECT_FALSE(ui->toolbar->actions().contains(ui->tool_actions.at(std::nullopt)));

    // The colour button shows the armed tool's colour, or the rectangle's.
    w->markup->set_tool(Kind::HIGHLIGHT);
    EXPECT_EQ(ui->color_button->toolTip(), QStringLiteral("Color for highlight: line color, fill and opacity"));
    const QImage highlight = ui->color_button->icon().pixmap(22, 24).toImage();
    const Color want = w->markup->style_for(Kind::HIGHLIGHT).color;
    // One pixel near the bottom of the 22 by 24 icon is sampled. Style colours are fractions,
    // hence fromRgbF, and rgb() reduces both sides to 8-bit channels and leaves alpha out.
    EXPECT_EQ(highlight.pixelColor(10, 22).rgb(), QColor::fromRgbF(float(want[0]), float(want[1]), float(want[2])).rgb());
    w->markup->set_tool(nullptr);
    EXPECT_EQ(ui->color_button->toolTip(), QStringLiteral("Color for shapes: line color, fill and opacity"));

    EXPECT_FALSE(ui->act_fill_color->isEnabled());
    // setChecked() emits toggled but not triggered, so the fill colour action and the setting must
    // follow the check state itself, not just a click.
    ui->act_fill->setChecked(true);
    EXPECT_TRUE(ui->act_fill_color->isEnabled());
    EXPECT_TRUE(w->settings->markup_fill_enabled);
}

TEST_F(MarkupUiTest, CollapsedDrawingToolsShareOneDropDownThatRemembersTheLastTool)
{
    make();
    EXPECT_TRUE(ui->tool_actions.at(Kind::ELLIPSE)->isVisible());
    ui->act_collapse_drawing->trigger();
    EXPECT_TRUE(w->settings->collapse_drawing_tools);
    for (Kind kind : MarkupUi::DRAWING_TOOLS)
        EXPECT_FALSE(ui->tool_actions.at(kind)->isVisible()) << label(kind).toStdString();
    EXPECT_FALSE(ui->act_collapse_drawing->isVisible());
    // No drawing tool has been armed yet, so the button falls back to the rectangle.
    EXPECT_EQ(ui->drawing_button->toolTip(), QStringLiteral("Rectangle (▾ the other drawing tools)"));
    EXPECT_FALSE(ui->drawing_button->isChecked());

    w->markup->set_tool(Kind::ELLIPSE);  // armed from anywhere
    EXPECT_EQ(ui->last_drawing_tool, Kind::ELLIPSE);
    EXPECT_EQ(ui->drawing_button->toolTip(), QStringLiteral("Oval (▾ the other drawing tools)"));
    EXPECT_TRUE(ui->drawing_button->isChecked());
    // Disarming unchecks the button but must not clear the remembered tool, which the click below
    // arms again.
    w->markup->set_tool(nullptr);
    EXPECT_FALSE(ui->drawing_button->isChecked());
    // A click on the button part arms the last drawing tool.
    QTest::mouseClick(ui->drawing_button, Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_EQ(w->markup->tool(), Kind::ELLIPSE);

    // A new window starts collapsed, as saved.
    MainWindow* second = make_window({true, w});
    EXPECT_TRUE(second->markup_ui->drawing_collapsed);
    ui->act_expand_drawing->trigger();
    EXPECT_TRUE(ui->tool_actions.at(Kind::RECT)->isVisible());
    EXPECT_FALSE(w->settings->collapse_drawing_tools);
}

TEST_F(MarkupUiTest, ThicknessActsOnTheSelectedShapeAndTheNextOneColourOnlyOnTheNext)
{
    make();
    MarkupSpec spec;
    spec.mark_id = new_id();
    spec.kind = Kind::RECT;
    spec.rect = {100, 100, 200, 200};
    spec.style = w->markup->style_for(Kind::RECT);
    w->markup->add(spec);
    flush();
    w->markup->select(spec.mark_id);
    // Counted after the add, so the shape's own step is excluded. The count is also the zero-based
    // index of the next step: with 1 step before, the new one is text(1).
    const int steps = w->undo_stack()->count();

    QAction* three = ui->width_actions.value(3);
    ASSERT_EQ(three->text(), QStringLiteral("3 pt"));
    // The number passed to value() is a lookup key, not a width in points: 0 finds 0.5 pt.
    EXPECT_EQ(ui->width_actions.value(0)->text(), QStringLiteral("0.5 pt"));
    three->trigger();
    flush();
    EXPECT_EQ(w->undo_stack()->count(), steps + 1);
    EXPECT_EQ(w->undo_stack()->text(steps), QStringLiteral("Change Style"));
    // One trigger has to reach three places: the selected shape, the saved setting and the style
    // for the next rectangle.
    EXPECT_EQ(w->markup->_item(spec.mark_id)->spec->style.width, 3.0);
    EXPECT_EQ(w->settings->markup_width, 3.0);
    EXPECT_EQ(w->markup->style_for(Kind::RECT).width, 3.0);

    // The key is a percentage while the stored opacity is a fraction, so 50 becomes 0.5.
    ui->opacity_actions.value(50)->trigger();
    flush();
    EXPECT_EQ(w->settings->markup_opacity, 0.5);
    EXPECT_EQ(w->markup->_item(spec.mark_id)->spec->style.opacity, 0.5);

    // An opacity the menu does not offer checks no entry.
    w->settings->markup_opacity = 0.6;
    // Built after the setting changes, because this checks how a new window's menu starts out.
    MainWindow* second = make_window({true, w});
    for (QAction* entry : second->markup_ui->opacity_actions)
        EXPECT_FALSE(entry->isChecked()) << entry->text().toStdString();
}

TEST_F(MarkupUiTest, TheSignatureMenuListsSavedItemsAndPlacingOneMakesItTheDefault)
{
    make(false);
    ui->fill_saved_signatures(ui->choose_menu);
    EXPECT_EQ(entries(ui->choose_menu), (QStringList{QStringLiteral("&New Signature…"), QStringLiteral("New &Initials…"),
                                                     QStringLiteral("-"),
                                                     QStringLiteral("&Manage Signatures and Initials…")}));
    // Managing the library works without a document; the entries that create a signature do not.
    for (QAction* action : ui->choose_menu->actions())
        if (!action->isSeparator() && action != ui->act_manage_signatures) {
            EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
        }
    // Digital signing and checking need a document.
    EXPECT_FALSE(ui->act_digital_sign->isEnabled());
    EXPECT_FALSE(ui->act_check_signatures->isEnabled());

    signing::SignatureLibrary& library = *w->signature_library;
    // The returned record carries the sig_id that place_saved() needs later.
    const signing::SavedSignature first = library.add(signing::render_typed(QStringLiteral("Ann")), "signature", "Ann");
    const signing::SavedSignature second = library.add(signing::render_typed(QStringLiteral("Bo")), "signature", "Bo");
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("doc.pdf"), 1)));
    EXPECT_TRUE(ui->act_digital_sign->isEnabled());
    EXPECT_TRUE(ui->act_check_signatures->isEnabled());
    // The menu is filled again because the library and the open document have both changed since
    // the last fill.
    ui->fill_saved_signatures(ui->choose_menu);
    QStringList rows;
    for (QAction* action : ui->choose_menu->actions()) {
        // The cast picks out the saved-signature rows and passes over the plain entries and
        // separators.
        if (auto* row = qobject_cast<SignatureMenuAction*>(action)) {
            rows << row->text();
            EXPECT_TRUE(row->isEnabled());
            EXPECT_EQ(row->toolTip(), QStringLiteral("Place this signature"));
            EXPECT_TRUE(row->picture().has_value());
        }
    }
    // Bo was added last and is both the default and the first row.
    EXPECT_EQ(rows, (QStringList{QStringLiteral("Bo   (default)"), QStringLiteral("Ann")}));
    EXPECT_TRUE(ui->place_saved(first.sig_id, QStringLiteral("signature")));
    EXPECT_TRUE(w->markup->has_pending_source());
    ui->fill_saved_signatures(ui->choose_menu);
    rows.clear();
    for (QAction* action : ui->choose_menu->actions())
        if (auto* row = qobject_cast<SignatureMenuAction*>(action))
            rows << row->text();
    // Ann now leads although it is the older entry, so the default decides the top row, not the
    // order of adding.
    EXPECT_EQ(rows, (QStringList{QStringLiteral("Ann   (default)"), QStringLiteral("Bo")}));
    Q_UNUSED(second);
}

}  // namespace
}  // namespace vivuruzoriz::test
