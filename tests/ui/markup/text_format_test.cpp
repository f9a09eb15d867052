// The text format bars and the formatter in a real window: what a change applies to, one
// undo step for several texts, and typed input that is not a font or a size.
#include "core/fonts/fonts.h"
#include "core/markup/markup.h"
#include "core/storage/settings.h"
#include "main_window_fixture.h"
#include "ui/markup/inline_editor.h"
#include "ui/markup/markup_controller.h"
#include "ui/markup/text_format.h"
#include "ui/viewer/page_view.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QToolBar>
#include <QToolButton>
#include <QUndoStack>
#include <QVariantMap>
#include "qtest_checks.h"

namespace vivuruzoriz::test {
namespace {

class TextFormatTest : public MainWindowTest {
protected:
    MainWindow* w = nullptr;
    MarkupController* mk = nullptr;
    TextFormatBar* bar = nullptr;

    void open()
    {
        w = make_window();
        ASSERT_TRUE(w->open_file(pdf(QStringLiteral("doc.pdf"), 1)));
        mk = w->markup;
        bar = w->text_format_widget;
        flush();
    }
    QString place(const QPointF& at, const QString& text)
    {
        mk->new_placed_text(0, at);
        EXPECT_TRUE(mk->editor);
        if (!mk->editor)
            return {};
        QTest::keyClicks(mk->editor, text);
        QTest::keyClick(mk->editor, Qt::Key_Return, Qt::ControlModifier);
        flush();
        for (const MarkupItem& item : mk->items)
            if (item.spec && item.spec->text == text)
                return item.item_id;
        return {};
    }
    // Lets the formatter's coalescing timer run: the events that start it, then the timer.
    void settle()
    {
        flush();
        flush();
    }
};

TEST_F(TextFormatTest, BoldOnTwoPlacedTextsIsOneUndoStepAndTheBarFollowsTheSelection)
{
    open();
    const QString plain = place({100, 100}, QStringLiteral("plain"));
    const QString strong = place({100, 200}, QStringLiteral("strong"));
    ASSERT_FALSE(plain.isEmpty());
    ASSERT_FALSE(strong.isEmpty());
    ASSERT_TRUE(mk->restyle_texts({strong}, {{QStringLiteral("bold"), true}}));
    flush();

    // Nothing selected and no text tool: nothing to format, the toolbar hidden.
    mk->set_tool(nullptr);
    w->view->set_selected_markup(std::nullopt);
    settle();
    EXPECT_FALSE(bar->font_box->isEnabled());
    EXPECT_FALSE(bar->buttons.value(QStringLiteral("bold"))->isEnabled());
    EXPECT_FALSE(w->text_format_bar->isVisibleTo(w));

    // One bold and one not: Bold shows unchecked; clicking it makes both bold in one step.
    w->view->set_group({plain, strong});
    settle();
    ASSERT_EQ(w->text_format->target().kind, QStringLiteral("placed"));
    EXPECT_TRUE(w->text_format_bar->isVisibleTo(w));
    QToolButton* bold = bar->buttons.value(QStringLiteral("bold"));
    ASSERT_TRUE(bold->isEnabled());
    EXPECT_FALSE(bold->isChecked());
    const int steps = w->undo_stack()->count();
    QTest::mouseClick(bold, Qt::LeftButton);
    flush();
    EXPECT_EQ(w->undo_stack()->count(), steps + 1);
    // Only the plain one needed changing.
    EXPECT_EQ(w->undo_stack()->text(steps), QStringLiteral("Format Text"));
    EXPECT_TRUE(mk->_item(plain)->spec->style.bold);
    EXPECT_TRUE(mk->_item(strong)->spec->style.bold);
    EXPECT_TRUE(bold->isChecked());
    w->undo_stack()->undo();
    flush();
    EXPECT_FALSE(mk->_item(plain)->spec->style.bold);
    EXPECT_TRUE(mk->_item(strong)->spec->style.bold);
}

TEST_F(TextFormatTest, TypedFontsAndSizesChangeOnlyWhenTheyNameOne)
{
    open();
    mk->set_tool(Kind::TEXT);
    settle();
    ASSERT_EQ(w->text_format->target().kind, QStringLiteral("next"));
    EXPECT_TRUE(w->text_format_bar->isVisibleTo(w));
    QSignalSpy changes(bar, &TextFormatBar::changed);

    const struct {
        const char* typed;
        std::optional<double> size;
    } sizes[] = {{"10,5", 10.5}, {"10.5", 10.5}, {"144", 144.0}, {"4", 4.0}, {"3", {}},
                 {"200", {}},    {"abc", {}},    {"", {}}};
    for (const auto& c : sizes) {
        SCOPED_TRACE(c.typed);
        changes.clear();
        settle();
        bar->size_box->setEditText(QString::fromLatin1(c.typed));
        QTest::keyClick(bar->size_box->lineEdit(), Qt::Key_Return);
        if (c.size) {
            ASSERT_EQ(changes.size(), 1);
            EXPECT_EQ(changes[0][0].toMap(), (QVariantMap{{QStringLiteral("font_size"), *c.size}}));
        } else {
            EXPECT_EQ(changes.size(), 0);
        }
    }
    // 10,5 reached the settings as the next text's size.
    EXPECT_EQ(w->settings->markup_font_size, 4.0);

    const struct {
        const char* typed;
        const char* family;
    } fonts[] = {{"TIMES ROMAN", "Times Roman"}, {"  courier ", "Courier"}, {"No Such Font", nullptr}};
    for (const auto& c : fonts) {
        SCOPED_TRACE(c.typed);
        changes.clear();
        settle();
        bar->font_box->setEditText(QString::fromLatin1(c.typed));
        QTest::keyClick(bar->font_box->lineEdit(), Qt::Key_Return);
        if (c.family) {
            ASSERT_EQ(changes.size(), 1);
            EXPECT_EQ(changes[0][0].toMap(), (QVariantMap{{QStringLiteral("font"), QString::fromLatin1(c.family)}}));
        } else {
            EXPECT_EQ(changes.size(), 0);
        }
    }
    EXPECT_EQ(w->settings->text_format.value(QStringLiteral("font")).toString(), QStringLiteral("Courier"));

    // Showing a format emits nothing, and a family the list lacks shows as typed text.
    changes.clear();
    bar->show_format(QVariantMap{{QStringLiteral("font"), QStringLiteral("Uninstalled Sans")},
                                 {QStringLiteral("font_size"), 10.5},
                                 {QStringLiteral("bold"), true}},
                     QSet<QString>{QStringLiteral("font"), QStringLiteral("font_size"), QStringLiteral("bold")});
    EXPECT_EQ(changes.size(), 0);
    EXPECT_EQ(bar->font_box->currentText(), QStringLiteral("Uninstalled Sans"));
    EXPECT_EQ(bar->size_box->currentText(), QStringLiteral("10.5"));
    EXPECT_TRUE(bar->buttons.value(QStringLiteral("bold"))->isChecked());
    EXPECT_FALSE(bar->buttons.value(QStringLiteral("strikeout"))->isEnabled());
    EXPECT_FALSE(bar->color_button->isEnabled());
}

// Focus stays in a size or font box after a pick: Ctrl+Z there takes back the document's
// last step, unless the box holds typing of its own to take back first.
TEST_F(TextFormatTest, UndoKeysInTheFormatBoxesReachTheDocument)
{
    open();
    ASSERT_FALSE(place(QPointF(72, 72), QStringLiteral("kept")).isEmpty());
    ASSERT_FALSE(place(QPointF(72, 144), QStringLiteral("undone")).isEmpty());
    QUndoStack* stack = w->undo_stack();
    const int steps = stack->index();
    mk->set_tool(Kind::TEXT);
    settle();
    ASSERT_TRUE(bar->size_box->isVisible());
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    for (QComboBox* box : {bar->size_box, bar->font_box}) {
        SCOPED_TRACE(box->objectName().toStdString());
        box->setEditText(box->itemText(0));
        box->setFocus();
        flush();
        QTest::keyClicks(box, QStringLiteral("9"));
        QTest::keySequence(box, w->act_undo->shortcut());
        EXPECT_EQ(stack->index(), steps) << "the typing is taken back first";
        EXPECT_EQ(box->currentText(), box->itemText(0));
    }
    QTest::keySequence(bar->size_box, w->act_undo->shortcut());
    flush();
    EXPECT_EQ(stack->index(), steps - 1);
    // A pick from the list leaves the box with nothing of its own to redo.
    bar->font_box->setEditText(bar->font_box->itemText(0));
    QTest::keySequence(bar->font_box, w->act_redo->shortcut());
    flush();
    EXPECT_EQ(stack->index(), steps);
}

TEST_F(TextFormatTest, WhileTypingAStyleAppliesToTheWholeTextAndIsRemembered)
{
    open();
    mk->new_placed_text(0, {100, 100});
    ASSERT_TRUE(mk->editor);
    QTest::keyClicks(mk->editor, QStringLiteral("typed"));
    settle();
    ASSERT_EQ(w->text_format->target().kind, QStringLiteral("typing"));
    QToolButton* italic = bar->buttons.value(QStringLiteral("italic"));
    ASSERT_TRUE(italic->isEnabled());
    QTest::mouseClick(italic, Qt::LeftButton);
    flush();
    ASSERT_TRUE(mk->editor);
    EXPECT_TRUE(mk->typing_format->value(QStringLiteral("italic")).toBool());
    EXPECT_TRUE(w->settings->text_format.value(QStringLiteral("italic")).toBool());
    // The bar sits in a text widget that keeps the editor open.
    EXPECT_TRUE(bar->property("keepsTextEditor").toBool());
}

TEST_F(TextFormatTest, ScreenFamiliesFollowTheFaceThatDrawsThePdf)
{
    EXPECT_EQ(screen_families(QStringLiteral("Helvetica")).value(0), face(QStringLiteral("Helvetica")).editor_families.value(0));
    // An unknown family falls back to Helvetica's screen families.
    EXPECT_EQ(screen_families(QStringLiteral("No Such Family")), screen_families(QStringLiteral("Helvetica")));
    const QFont font = editor_font({{QStringLiteral("font_size"), 10.5}, {QStringLiteral("underline"), true}});
    EXPECT_EQ(font.pixelSize(), 11);
    EXPECT_TRUE(font.underline());
    EXPECT_EQ(editor_font({{QStringLiteral("font_size"), 1.0}}).pixelSize(), 4);
}

}  // namespace
}  // namespace vivuruzoriz::test
