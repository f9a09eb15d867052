// Arrow keys in the page view and the small services around it: the colour dialog, the
// text colour swatch and the markup id of the selection.
#include "main_window_fixture.h"
#include "ui/arrow_keys.h"

#include <QColorDialog>
#include <QImage>
#include <QLineEdit>
#include <QScrollBar>
#include <QTimer>

namespace vivuruzoriz::test {
namespace {

class ArrowKeysTest : public MainWindowTest {};

TEST_F(ArrowKeysTest, LeftAndRightTurnPagesUpAndDownScroll)
{
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("doc.pdf"), 5)));
    flush();
    w->view->go_to_page(2);
    ASSERT_EQ(w->view->current_page(), 2);
    w->_arrow(-1, 0);
    // Page indexes count from 0, so one step left of 2 is 1, and two steps right from there end at
    // 3.
    EXPECT_EQ(w->view->current_page(), 1);
    w->_arrow(1, 0);
    w->_arrow(1, 0);
    EXPECT_EQ(w->view->current_page(), 3);

    QScrollBar* bar = w->view->verticalScrollBar();
    const int start = bar->value();
    w->_arrow(0, 1);
    EXPECT_EQ(bar->value(), start + bar->singleStep());
    w->_arrow(0, -1);
    // One line down and one up must cancel out exactly.
    EXPECT_EQ(bar->value(), start);
}

TEST_F(ArrowKeysTest, GoToPageSelectsTheWholePageBox)
{
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("doc.pdf"), 12)));
    w->activateWindow();
    w->page_spin->setValue(11);
    w->go_to_page_box();
    // The selection belongs to the line edit inside the spin box, so that child is looked up to
    // read it.
    auto* field = w->page_spin->findChild<QLineEdit*>();
    ASSERT_TRUE(field);
    EXPECT_EQ(field->selectedText(), QStringLiteral("11"));
}

TEST(TextColorSwatch, LightColoursGetAGreyRing)
{
    struct Case {
        QColor color;
        bool ringed;
    };
    for (const Case& c : {Case{Qt::white, true}, Case{QColor(240, 240, 240), true}, Case{Qt::black, false},
                          Case{QColor(200, 30, 30), false}}) {
        const QImage swatch = text_color_swatch(c.color).toImage();
        EXPECT_EQ(swatch.size(), QSize(24, 24));
        // The corner lies outside the circle and must stay fully transparent, while the centre
        // must have the exact colour asked for.
        EXPECT_EQ(qAlpha(swatch.pixel(0, 0)), 0);
        EXPECT_EQ(QColor(swatch.pixel(12, 12)).rgb(), c.color.rgb());
        // Just outside the circle's left edge only a ring leaves any paint.
        const QColor outside = QColor::fromRgba(swatch.pixel(2, 12));
        if (c.ringed) {
            EXPECT_GT(outside.alpha(), 0) << c.color.name().toStdString();
            // A ring is only of use if it is darker than the light colour it surrounds, hence the
            // upper bound on its lightness.
            EXPECT_LT(outside.lightness(), 200) << c.color.name().toStdString();
        } else {
            EXPECT_EQ(outside.alpha(), 0) << c.color.name().toStdString();
        }
    }
}

TEST_F(ArrowKeysTest, SwatchBecomesTheTextColorIconAndName)
{
    MainWindow* w = make_window();
    update_text_color_swatch(*w, QColor(0x12, 0xab, 0xef));
    EXPECT_EQ(w->act_text_color->data().toString(), QStringLiteral("#12abef"));
    EXPECT_FALSE(w->act_text_color->icon().isNull());
}

TEST(SelectedMarkupId, PrefixedIdsAreMarkupOtherIdsOnlyWithoutEditMode)
{
    struct Case {
        std::optional<QString> selected;
        bool edit_mode;
        std::optional<QString> id;
    };
    // The "mk:" prefix is cut off in both modes. A bare id such as "12" counts as markup outside
    // edit mode, while "obj:3" in edit mode gives no id.
    const QList<Case> cases = {
        {std::nullopt, false, std::nullopt},
        {QStringLiteral("mk:7"), true, QStringLiteral("7")},
        {QStringLiteral("mk:7"), false, QStringLiteral("7")},
        {QStringLiteral("12"), false, QStringLiteral("12")},
        {QStringLiteral("obj:3"), true, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(selected_markup_id(c.selected, c.edit_mode), c.id);
}

TEST_F(ArrowKeysTest, CancellingTheColourDialogGivesNothing)
{
    MainWindow* w = make_window();
    // Has to be called before pick_color, which blocks in its dialog. The zero timer is queued
    // here and fires once the dialog's own event loop runs, where it finds the dialog and closes
    // it.
    const auto answer = [](bool accept) {
        QTimer::singleShot(0, [accept] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                // The check for visibility skips a dialog that was already closed but still
                // exists, as the first one may when the second is answered.
                if (auto* dialog = qobject_cast<QColorDialog*>(top); dialog && dialog->isVisible()) {
                    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Shape Color"));
                    accept ? dialog->accept() : dialog->reject();
                }
            }
        });
    };
    answer(false);
    EXPECT_EQ(pick_color(*w, Qt::blue, QStringLiteral("Shape Color")), std::nullopt);
    answer(true);
    // Accepting without touching anything must give back the starting colour, which tells an
    // accepted dialog from a cancelled one.
    EXPECT_EQ(pick_color(*w, Qt::blue, QStringLiteral("Shape Color")), QColor(Qt::blue));
}

}  // namespace
}  // namespace vivuruzoriz::test
