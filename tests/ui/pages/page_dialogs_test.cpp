// The pages box and the page dialogs: what they show and what they give back.
#include "core/pages/page_ranges.h"
#include "ui/pages/page_crop_dialog.h"
#include "ui/pages/page_labels_dialog.h"
#include "ui/pages/page_replace_dialog.h"
#include "ui/pages/page_rotate_dialog.h"
#include "ui/pages/page_split_dialog.h"
#include "ui/pages/page_range_edit.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include "qtest_checks.h"

#include <gtest/gtest.h>

using namespace vivuruzoriz;

namespace {

// One row of the table below. The text counts pages from 1 as a user types them, while pages holds
// indexes from 0 in the order they were typed. An invalid row leaves pages empty, and that list is
// never compared.
struct BoxCase {
    int count;
    QString text;
    bool valid;
    QString status;
    QList<int> pages;
};

TEST(PageRangeEdit, StatusAndPagesForTypedText)
{
    // "3-1" runs backwards and becomes indexes 2, 1, 0, so order is kept. "1,1,2" drops the repeat
    // and counts 2 pages, not 3. Blank text is invalid too, but gets a different message from a
    // lone comma. With a count of 0 even "1" reports that there are no pages.
    const QList<BoxCase> cases = {
        {5, "3-1", true, "3 pages of 5", {2, 1, 0}},
        {5, "1,1,2", true, "2 pages of 5", {0, 1}},
        {5, "all", true, "5 pages of 5", {0, 1, 2, 3, 4}},
        {1, "1", true, "1 page of 1", {0}},
        {5, "7", false, "Page 7 doesn't exist (the document has 5 pages).", {}},
        {5, "", false, "Enter pages, e.g. 1,5,8-12", {}},
        {5, "  ", false, "Enter pages, e.g. 1,5,8-12", {}},
        {5, "x", false, "\"x\" is not a page or range. Use e.g. 1,5,8-12.", {}},
        {5, ",", false, "Enter one or more pages, for example 1,5,8-12.", {}},
        {0, "1", false, "The document has no pages.", {}},
    };
    for (const BoxCase& c : cases) {
        // All rows share the same checks, so the trace tells which typed text failed.
        SCOPED_TRACE(c.text.toStdString());
        PageRangeEdit box(c.count, c.text);
        EXPECT_EQ(box.is_valid(), c.valid);
        EXPECT_EQ(box.status->text(), c.status);
        EXPECT_EQ(box.status->styleSheet().contains(PAGE_RANGE_ERROR_COLOR), !c.valid);
        // An invalid box throws instead of returning an empty list, so a caller must ask
        // is_valid() first or catch the error.
        if (c.valid)
            EXPECT_EQ(box.pages(), c.pages);
        else
            EXPECT_THROW(box.pages(), PageRangeError);
    }
}

TEST(PageRangeEdit, ValidityChangeIsSignalledOncePerFlip)
{
    PageRangeEdit box(5, QStringLiteral("1"));
    // The signal counts below only make sense if the box starts out valid.
    ASSERT_TRUE(box.is_valid());
    QSignalSpy spy(&box, &PageRangeEdit::validityChanged);
    box.line->setFocus();
    // Puts the cursor after the "1" with nothing selected, so the typed digits are appended.
    box.line->end(false);
    QTest::keyClicks(box.line, QStringLiteral("9"));  // "19": invalid
    QTest::keyClicks(box.line, QStringLiteral("9"));  // "199": still invalid
    // Stops the test here if no signal came, because at(0) needs one.
    ASSERT_EQ(spy.count(), 1);
    EXPECT_FALSE(spy.at(0).at(0).toBool());
    box.line->setText(QStringLiteral("1-2"));
    // The second valid text sends no signal, yet the status must still move on from 2 pages to 3.
    box.line->setText(QStringLiteral("1-3"));
    ASSERT_EQ(spy.count(), 2);
    EXPECT_TRUE(spy.at(1).at(0).toBool());
    EXPECT_EQ(box.status->text(), QStringLiteral("3 pages of 5"));
    // Neither the widget nor its layout adds margins, so spacing is left to the layout that holds
    // the box.
    EXPECT_TRUE(box.contentsMargins().isNull());
    EXPECT_EQ(box.layout()->contentsMargins(), QMargins());
}

TEST(CropDialog, MarginsInPointsAndPages)
{
    // With no pages selected the range starts as "all".
    CropDialog none(5, {});
    EXPECT_EQ(none.windowTitle(), QStringLiteral("Crop Pages"));
    EXPECT_EQ(none.range->line->text(), QStringLiteral("all"));
    ASSERT_EQ(none.trims.size(), 4);
    for (QDoubleSpinBox* spin : none.trims) {
        EXPECT_EQ(spin->minimum(), 0);
        EXPECT_EQ(spin->maximum(), 10);
        EXPECT_EQ(spin->suffix(), QStringLiteral(" in"));
        EXPECT_EQ(spin->value(), 0);
    }
    // The boxes take inches and values() gives points, 72 to the inch: 1 becomes 72 and 0.5
    // becomes 36.
    none.trims[0]->setValue(1);
    none.trims[1]->setValue(0.5);
    const Margins m = none.values();
    EXPECT_DOUBLE_EQ(m.left, 72);
    EXPECT_DOUBLE_EQ(m.top, 36);
    EXPECT_DOUBLE_EQ(m.right, 0);
    EXPECT_DOUBLE_EQ(m.bottom, 0);
    EXPECT_EQ(none.pages(), (QList<int>{0, 1, 2, 3, 4}));

    // The selection is unsorted and counts from 0. Sorted and raised by one it is 1, 8, 9, 10,
    // which shortens to "1,8-10".
    CropDialog some(10, {7, 0, 8, 9});
    EXPECT_EQ(some.range->line->text(), QStringLiteral("1,8-10"));
    some.range->line->setText(QStringLiteral("11"));
    EXPECT_THROW(some.pages(), PageRangeError);
    // The range still holds the bad "11" here, and the draw button ends the dialog with DRAW all
    // the same.
    some.draw_button->click();
    EXPECT_EQ(some.result(), CropDialog::DRAW);
}

TEST(SplitDialog, ControlsFollowTheDocument)
{
    // The group size can't exceed the page count, so one page leaves 1 as the only value.
    SplitDialog one(1, false);
    EXPECT_EQ(one.every_n->minimum(), 1);
    EXPECT_EQ(one.every_n->maximum(), 1);
    EXPECT_TRUE(one.every->isChecked());
    EXPECT_FALSE(one.bookmarks->isEnabled());

    SplitDialog ten(10, true);
    EXPECT_EQ(ten.every_n->maximum(), 10);
    EXPECT_TRUE(ten.bookmarks->isEnabled());
    QTest::keyClicks(ten.ranges_edit, QStringLiteral("1-3"));
    EXPECT_TRUE(ten.every->isChecked());  // typing does not choose the groups
    ten.ranges->setChecked(true);
    EXPECT_FALSE(ten.every->isChecked());
}

TEST(PageLabelsDialog, RowsAndButtons)
{
    // An empty list opens with one default row, starting at index 0 and numbering from 1.
    PageLabelsDialog empty(5, {});
    ASSERT_EQ(empty.rules(), (QList<LabelRule>{LabelRule{0, "D", "", 1}}));

    const QList<LabelRule> given = {{0, "r", "", 1}, {4, "x", "A-", 3}};
    PageLabelsDialog dialog(5, given);
    // An unknown style shows the first one.
    EXPECT_EQ(dialog.rules(), (QList<LabelRule>{{0, "r", "", 1}, {4, "D", "A-", 3}}));
    // Column 1 holds the style box and column 2 the prefix edit. The casts are unchecked, so they
    // must change along with the column order.
    auto* style = static_cast<QComboBox*>(dialog.table->cellWidget(0, 1));
    EXPECT_EQ(style->count(), 6);
    EXPECT_EQ(style->itemText(5), QStringLiteral("None (prefix only)"));

    // The last row starts on the last page: the new one does too.
    dialog.add_button->click();
    ASSERT_EQ(dialog.rules().size(), 3);
    EXPECT_EQ(dialog.rules()[2], (LabelRule{4, "D", "", 1}));

    dialog.table->selectRow(0);
    dialog.remove_button->click();
    EXPECT_EQ(dialog.rules(), (QList<LabelRule>{{4, "D", "A-", 3}, {4, "D", "", 1}}));
    // With no row selected, the remove button takes the last row, here the one just added.
    dialog.table->clearSelection();
    dialog.remove_button->click();
    EXPECT_EQ(dialog.rules(), (QList<LabelRule>{{4, "D", "A-", 3}}));

    // Unlike an empty list given at the start, clearing leaves no default row, so rules() can be
    // empty.
    dialog.clear_button->click();
    EXPECT_TRUE(dialog.rules().isEmpty());
    dialog.remove_button->click();  // nothing left to remove
    EXPECT_TRUE(dialog.rules().isEmpty());
    dialog.add_button->click();
    EXPECT_EQ(dialog.rules(), (QList<LabelRule>{LabelRule{0, "D", "", 1}}));

    // Rows come back in table order, not sorted.
    PageLabelsDialog edited(9, {{5, "D", "", 1}, {0, "R", "", 1}});
    static_cast<QLineEdit*>(edited.table->cellWidget(1, 2))->setText(QStringLiteral("Intro "));
    // Entry 5 is the prefix-only choice and comes back as an empty style. The space that ends
    // "Intro " is kept.
    static_cast<QComboBox*>(edited.table->cellWidget(1, 1))->setCurrentIndex(5);
    EXPECT_EQ(edited.rules(), (QList<LabelRule>{{5, "D", "", 1}, {0, "", "Intro ", 1}}));
}

TEST(ReplacePagesDialog, ReplaceWaitsForAFile)
{
    ReplacePagesDialog none(5, {});
    EXPECT_EQ(none.original->line->text(), QStringLiteral("1"));
    EXPECT_EQ(none.replacement->text(), QStringLiteral("all"));
    EXPECT_EQ(none.file_label->text(), QStringLiteral("(choose a PDF)"));
    EXPECT_FALSE(none.replace_button->isEnabled());
    EXPECT_EQ(none.replace_button->text(), QStringLiteral("Replace"));
    EXPECT_FALSE(none.path);
    // Sets the file directly, without a file picker. The label shows just the file name, while
    // path keeps the whole path.
    none.use_file(QStringLiteral("/some/where/other.pdf"));
    EXPECT_TRUE(none.replace_button->isEnabled());
    EXPECT_EQ(none.file_label->text(), QStringLiteral("other.pdf"));
    EXPECT_EQ(none.path, QStringLiteral("/some/where/other.pdf"));

    ReplacePagesDialog some(5, {3, 1});
    EXPECT_EQ(some.original->line->text(), QStringLiteral("2,4"));
}

TEST(RotateDialog, ChoiceOfPagesAndOk)
{
    RotateDialog none(5, {});
    EXPECT_FALSE(none.selected_button->isEnabled());
    EXPECT_TRUE(none.all_button->isChecked());
    EXPECT_EQ(none.all_button->text(), QStringLiteral("All pages (1-5)"));
    EXPECT_TRUE(none.ok->isEnabled());
    none.range->line->setFocus();
    // Typing in the range field also picks its radio button, and a page past 5 then turns OK off.
    QTest::keyClicks(none.range->line, QStringLiteral("9"));
    EXPECT_TRUE(none.these_button->isChecked());
    EXPECT_FALSE(none.ok->isEnabled());
    // The bad range text is still there, but it only counts while its own button is checked.
    none.all_button->setChecked(true);
    EXPECT_TRUE(none.ok->isEnabled());
    EXPECT_EQ(none.pages(), (QList<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(none.degrees(), 90);

    RotateDialog some(5, {3, 1});
    EXPECT_TRUE(some.selected_button->isChecked());
    EXPECT_EQ(some.selected_button->text(), QStringLiteral("Selected pages (2,4)"));
    // The label sorts the selection and counts from 1, but pages() returns it in the order given.
    EXPECT_EQ(some.pages(), (QList<int>{3, 1}));
    some.direction->setCurrentIndex(1);
    some.angle->setCurrentIndex(1);
    // Angle entry 1 is 180 and direction entry 1 makes it negative.
    EXPECT_EQ(some.degrees(), -180);
    some.these_button->setChecked(true);
    some.range->line->setText(QStringLiteral("5-4"));
    EXPECT_EQ(some.pages(), (QList<int>{4, 3}));
    some.angle->setCurrentIndex(2);
    some.direction->setCurrentIndex(0);
    EXPECT_EQ(some.degrees(), 270);
}

}  // namespace
