// Arrow keys in the page view and the small services around it: the colour dialog, the
// text colour swatch and the markup id of the selection.
#include "main_window_fixture.h"
#include "core/markup/markup.h"
#include "ui/markup/markup_controller.h"
#include "ui/services/arrow_keys.h"
#include "ui/viewer/page_view.h"

#include <QAction>
#include <QColorDialog>
#include <QImage>
#include <QLineEdit>
#include <QScrollBar>
#include <QSpinBox>
#include <QTimer>
#include <QUndoStack>
#include "qtest_checks.h"

#include <cstdlib>

namespace vivuruzoriz::test {
namespace {

class ArrowKeysTest : public MainWindowTest {
protected:
    // Shift held (or not) as the keyboard reports it when an arrow key's action runs.
    static void hold_shift(MainWindow* w, bool on)
    {
        // trigger() carries no modifiers, so Shift has to be down before the action runs. Each
        // press needs its release, or Shift stays held for the steps that follow.
        if (on)
            QTest::keyPress(w->view, Qt::Key_Shift, Qt::ShiftModifier);
        else
            QTest::keyRelease(w->view, Qt::Key_Shift, Qt::NoModifier);
    }

    // Pages count from 0 here. The checks are EXPECTs because an ASSERT can't be used in a
    // function that returns a value.
    MainWindow* open_at_page(int pages, int page)
    {
        MainWindow* w = make_window();
        EXPECT_TRUE(w->open_file(pdf(QStringLiteral("doc.pdf"), pages)));
        flush();
        w->view->go_to_page(page);
        EXPECT_EQ(w->view->current_page(), page);
        return w;
    }
};

TEST_F(ArrowKeysTest, WithNothingSelectedArrowsTurnPagesAndScroll)
{
    struct Case {
        // A pointer to member lets the table name its actions before any window exists; it is
        // applied to `w` in the loop.
        QAction* MainWindow::*action;
        bool shift;
        int page_step;    // pages turned
        int scroll_step;  // 0 none, 1 one single step, 2 one page step; signed by direction
    };
    const QList<Case> cases = {
        {&MainWindow::act_view_prev, false, -1, 0}, {&MainWindow::act_view_prev, true, -1, 0},
        {&MainWindow::act_view_next, false, 1, 0},  {&MainWindow::act_view_next, true, 1, 0},
        {&MainWindow::act_view_up, false, 0, -1},   {&MainWindow::act_view_up, true, 0, -2},
        {&MainWindow::act_view_down, false, 0, 1},  {&MainWindow::act_view_down, true, 0, 2},
    };
    MainWindow* w = open_at_page(5, 2);
    QScrollBar* bar = w->view->verticalScrollBar();
    for (const Case& c : cases) {
        // Every case starts from the third of five pages, so there is a page on either side and
        // the earlier cases leave no trace. The scroll value is read only after this jump.
        w->view->go_to_page(2);
        const int page = w->view->current_page();
        const int value = bar->value();
        hold_shift(w, c.shift);
        // Makes sure the simulated key really shows in the application's modifiers; otherwise the
        // Shift cases would silently test the plain keys.
        ASSERT_EQ(bool(QGuiApplication::keyboardModifiers() & Qt::ShiftModifier), c.shift);
        (w->*c.action)->trigger();
        hold_shift(w, false);
        const QString what = (w->*c.action)->objectName() + (c.shift ? " with Shift" : "");
        if (c.page_step) {
            EXPECT_EQ(w->view->current_page(), page + c.page_step) << what.toStdString();
        } else {
            // Size and sign are taken apart: -2 (up with Shift) gives the value minus pageStep(),
            // and 1 (down alone) the value plus singleStep().
            const int step = std::abs(c.scroll_step) == 2 ? bar->pageStep() : bar->singleStep();
            EXPECT_EQ(bar->value(), value + (c.scroll_step > 0 ? step : -step)) << what.toStdString();
        }
    }
}

TEST_F(ArrowKeysTest, WhileScrollingByItselfUpAndDownSetTheDirection)
{
    MainWindow* w = open_at_page(5, 1);
    QScrollBar* bar = w->view->verticalScrollBar();
    ASSERT_TRUE(w->view->toggle_auto_scroll());
    ASSERT_TRUE(w->act_auto_scroll->isChecked());

    int value = bar->value();
    w->act_view_up->trigger();
    // No events are handled between the trigger and this check, so automatic scrolling can't have
    // moved the bar yet. A change here could only be a direct step.
    EXPECT_EQ(bar->value(), value);  // no scroll-bar step
    QTRY_VERIFY_WITH_TIMEOUT(bar->value() < value, 5000);
    value = bar->value();
    w->act_view_down->trigger();
    EXPECT_EQ(bar->value(), value);
    QTRY_VERIFY_WITH_TIMEOUT(bar->value() > value, 5000);
    // Changing direction twice must not have switched automatic scrolling off.
    EXPECT_TRUE(w->view->auto_scrolling());

    w->view->stop_auto_scroll();
    EXPECT_FALSE(w->act_auto_scroll->isChecked());
}

TEST_F(ArrowKeysTest, ASelectedFrameTheControllerDeclinesFallsThroughToPaging)
{
    MainWindow* w = open_at_page(5, 2);
    // The frame is given to the view alone, without going through markup->add(), so the document
    // holds no item that the arrows could move.
    w->view->set_markup_overlays({{2, {{QStringLiteral("m1"), {80, 20, 40, 40}, true, true}}}});
    w->view->set_selected_markup(QStringLiteral("m1"));
    // Shows that the frame is really there; without it the keys would page simply because nothing
    // was selected.
    ASSERT_TRUE(w->view->markup_rect(QStringLiteral("m1")));
    QScrollBar* bar = w->view->verticalScrollBar();
    const int value = bar->value();
    w->act_view_down->trigger();
    EXPECT_EQ(bar->value(), value + bar->singleStep());
    w->act_view_prev->trigger();
    EXPECT_EQ(w->view->current_page(), 1);
    EXPECT_EQ(w->view->selected_markup(), QStringLiteral("m1"));
}

TEST_F(ArrowKeysTest, ArrowsNudgeASelectedItemAndARunOfNudgesIsOneStep)
{
    MainWindow* w = open_at_page(3, 1);
    // A rectangle is framed, and so selectable, in Comment mode.
    w->markup->set_markup_mode(true);
    MarkupSpec box{.mark_id = new_id(), .page = 1, .kind = Kind::RECT, .rect = {100, 100, 160, 140}};
    w->markup->add(box);
    ASSERT_EQ(w->undo_stack()->count(), 1);
    w->view->set_selected_markup(box.mark_id);
    ASSERT_TRUE(w->view->markup_rect(box.mark_id));
    // Looks the item up again on each call, so the checks see the document's current state and not
    // the local `box`.
    const auto rect_now = [&] { return find_item(*w->session(), box.mark_id).spec->rect; };

    w->act_view_next->trigger();
    w->act_view_next->trigger();
    hold_shift(w, true);
    w->act_view_down->trigger();
    hold_shift(w, false);
    // Still on the same page: the keys moved the item, not the view.
    EXPECT_EQ(w->view->current_page(), 1);
    // Two plain nudges right add 1 each, 100 to 102, and one down with Shift adds 10, 100 to 110.
    // The width stays 160 - 100 = 60, so the item moved without being resized.
    const Rect moved = rect_now();
    EXPECT_NEAR(moved.x0, 102, 1e-6);
    EXPECT_NEAR(moved.y0, 110, 1e-6);
    EXPECT_NEAR(moved.width(), 60, 1e-6);
    // One step for adding the rectangle and one for all three nudges, although their direction and
    // size differ.
    ASSERT_EQ(w->undo_stack()->count(), 2) << "the nudges merged into one step";
    EXPECT_EQ(w->undo_stack()->text(1), QStringLiteral("Nudge Rectangle"));
    w->undo_stack()->undo();
    // A single undo takes back all three nudges and leaves the rectangle itself in place.
    EXPECT_EQ(rect_now(), box.rect);

    // Text markup cannot move: the keys page instead.
    MarkupSpec mark{.mark_id = new_id(), .page = 1, .kind = Kind::HIGHLIGHT, .rect = {100, 300, 200, 320},
                    .points = {{100, 300}, {200, 300}, {100, 320}, {200, 320}}};
    w->markup->add(mark);
    w->view->set_selected_markup(mark.mark_id);
    w->act_view_next->trigger();
    EXPECT_EQ(w->view->current_page(), 2);
}

TEST_F(ArrowKeysTest, GoToPageSelectsTheWholePageBox)
{
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("doc.pdf"), 12)));
    w->activateWindow();
    w->page_spin->setValue(11);
    w->go_to_page_box();
    // QSpinBox doesn't make its line edit public, so it is found as a child widget.
    auto* field = w->page_spin->findChild<QLineEdit*>();
    ASSERT_TRUE(field);
    EXPECT_EQ(field->selectedText(), QStringLiteral("11"));
}

// Front matter in roman numbers, then the body from 1: the page box takes either.
TEST_F(ArrowKeysTest, PageBoxTakesLabelsAndKeepsNumbersWithinTheDocument)
{
    QList<QByteArray> objects = catalog_and_pages(8, 3, 1);
    // Replaces the catalog with one that labels the pages: roman from index 0 and decimal from
    // index 4. The eight pages read i, ii, iii, iv, 1, 2, 3, 4.
    objects[0] = "<< /Type /Catalog /Pages 2 0 R /PageLabels << /Nums [0 << /S /r >> 4 << /S /D >>] >> >>";
    for (int i = 0; i < 8; ++i)
        objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>");
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(write_file(dir, QStringLiteral("book.pdf"), pdf_from_objects(objects))));
    w->activateWindow();
    // Key presses only reach the field reliably once the window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    QLineEdit* field = w->page_spin->findChild<QLineEdit*>();
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), QStringLiteral("i"));
    struct Case {
        QString typed;
        int page;
        QString shown;
    };
    // A label wins over a position: "3" is the page labelled 3, index 6, not the third page.
    // Labels match in either case. 99999 is no label and is held to the last page, index 7, shown
    // as "4"; 0 is held to the first. "xyz" is neither, so the view stays on index 0, where the
    // case before it left it.
    const Case cases[] = {
        {"iii", 2, "iii"}, {"IV", 3, "iv"}, {"3", 6, "3"}, {"99999", 7, "4"}, {"0", 0, "i"}, {"xyz", 0, "i"},
    };
    for (const Case& c : cases) {
        // Selects the old text, so that the typed characters replace it and aren't added to it.
        w->go_to_page_box();
        QTest::keyClicks(field, c.typed);
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(w->view->current_page(), c.page) << c.typed.toStdString();
        EXPECT_EQ(field->text(), c.shown) << c.typed.toStdString();
    }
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
        // The corner lies outside the circle and has to stay transparent.
        EXPECT_EQ(qAlpha(swatch.pixel(0, 0)), 0);
        EXPECT_EQ(QColor(swatch.pixel(12, 12)).rgb(), c.color.rgb());
        // Just outside the circle's left edge only a ring leaves any paint.
        const QColor outside = QColor::fromRgba(swatch.pixel(2, 12));
        if (c.ringed) {
            EXPECT_GT(outside.alpha(), 0) << c.color.name().toStdString();
            // Paint alone isn't enough: the ring has to be clearly darker than the light colours
            // it surrounds, which lie at 240 and 255.
            EXPECT_LT(outside.lightness(), 200) << c.color.name().toStdString();
        } else {
            EXPECT_EQ(outside.alpha(), 0) << c.color.name().toStdString();
        }
    }
}

TEST_F(ArrowKeysTest, SwatchBecomesTheTextColorIconAndName)
{
    MainWindow* w = make_window();
    // Set once the toolbars are built, from the markup controller's text colour (black
    // until markup lands), and again whenever that colour changes.
    EXPECT_EQ(w->act_text_color->data().toString(), QStringLiteral("#000000"));
    EXPECT_FALSE(w->act_text_color->icon().isNull());
    // Changes only the action, not the controller's colour. That is why the signal below brings
    // black back: the swatch is read from the controller again.
    update_text_color_swatch(w->act_text_color, QColor(0x12, 0xab, 0xef));
    EXPECT_EQ(w->act_text_color->data().toString(), QStringLiteral("#12abef"));
    emit w->markup->textColorChanged();
    EXPECT_EQ(w->act_text_color->data().toString(), QStringLiteral("#000000"));
}

TEST(SelectedMarkupId, PrefixedIdsAreMarkupOtherIdsOnlyWithoutEditMode)
{
    struct Case {
        std::optional<QString> selected;
        bool edit_mode;
        std::optional<QString> id;
    };
    // The "mk:" prefix is cut off in either mode. An id without it passes unchanged outside edit
    // mode, while in edit mode it belongs to something else and gives nothing.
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
    // Has to be called before pick_color(), which doesn't return until the dialog closes. The
    // timer fires in the dialog's own event loop, and `accept` is captured by value because the
    // lambda runs after this call has returned.
    const auto answer = [](bool accept) {
        QTimer::singleShot(0, [accept] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                // The visibility check passes over a dialog that was closed earlier but not yet
                // deleted.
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
    // Accepting without touching anything returns the colour the dialog was opened with.
    EXPECT_EQ(pick_color(*w, Qt::blue, QStringLiteral("Shape Color")), QColor(Qt::blue));
}

}  // namespace
}  // namespace vivuruzoriz::test
