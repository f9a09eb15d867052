/*
 * Lets the user choose pages in one of three ways, along with a direction and an angle. The radio
 * buttons decide which source pages() reads: the stored selection, the whole document or the typed
 * range. The same choice drives update_ok_(), which lets a bad range block OK only while that
 * range is the one in use. degrees() derives its signed result from the positions in the two combo
 * boxes.
 */
#include "ui/pages/page_rotate_dialog.h"

#include "core/pages/page_ranges.h"
#include "ui/pages/page_dialog_buttons.h"
#include "ui/pages/page_range_edit.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace vivuruzoriz {

RotateDialog::RotateDialog(int page_count, const QList<int>& selected, QWidget* parent)
    : QDialog(parent), page_count_(page_count), selected_(selected)
{
    setWindowTitle(QStringLiteral("Rotate Pages"));
    auto* layout = new QVBoxLayout(this);

    auto* box = new QGroupBox(QStringLiteral("Pages"), this);
    auto* box_layout = new QVBoxLayout(box);
    const QString chosen = format_page_ranges(selected);
    selected_button = new QRadioButton(QStringLiteral("Selected pages (%1)").arg(chosen), box);
    // With no selection this choice is greyed out, and "All pages" is checked below instead.
    selected_button->setEnabled(!selected.isEmpty());
    all_button = new QRadioButton(QStringLiteral("All pages (1-%1)").arg(page_count), box);
    these_button = new QRadioButton(QStringLiteral("These pages:"), box);
    range = new PageRangeEdit(page_count, chosen, box);
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    for (QRadioButton* button : {selected_button, all_button, these_button}) {
        group->addButton(button);
        box_layout->addWidget(button);
    }
    box_layout->addWidget(range);
    (selected.isEmpty() ? all_button : selected_button)->setChecked(true);
    layout->addWidget(box);

    auto* form = new QFormLayout;
    direction = new QComboBox(this);
    direction->addItems({QStringLiteral("Clockwise"), QStringLiteral("Counterclockwise")});
    form->addRow(QStringLiteral("Direction:"), direction);
    angle = new QComboBox(this);
    angle->addItems({QStringLiteral("90°"), QStringLiteral("180°"), QStringLiteral("270°")});
    form->addRow(QStringLiteral("Angle:"), angle);
    layout->addLayout(form);

    QDialogButtonBox* row = ok_cancel_row(this);
    // update_ok_() uses this pointer, so it must be set before the connections and the first call
    // below.
    ok = ok_button(row);
    layout->addWidget(row);

    // textEdited fires only for the user's own typing, so setting the text from code leaves the
    // chosen button alone.
    connect(range->line, &QLineEdit::textEdited, these_button, [this] { these_button->setChecked(true); });
    connect(range, &PageRangeEdit::validityChanged, this, &RotateDialog::update_ok_);
    connect(group, &QButtonGroup::buttonToggled, this, &RotateDialog::update_ok_);
    // The range's first check and the first setChecked() came before the connections, so the
    // initial state has to be worked out here.
    update_ok_();
}

void RotateDialog::update_ok_() { ok->setEnabled(!these_button->isChecked() || range->is_valid()); }

// Page numbers are 0-based: "All pages" in a 3-page document gives 0, 1, 2. The selection is
// returned in the order the caller passed it.
QList<int> RotateDialog::pages() const
{
    if (all_button->isChecked()) {
        QList<int> all;
        for (int i = 0; i < page_count_; ++i)
            all.append(i);
        return all;
    }
    if (selected_button->isChecked())
        return selected_;
    return range->pages();
}

// Depends on the item order set in the constructor: index 1 is 90 * 2 = 180, and index 0 with
// Counterclockwise gives -90. Inserting or reordering items changes the result.
int RotateDialog::degrees() const
{
    const int value = 90 * (angle->currentIndex() + 1);
    return direction->currentIndex() == 1 ? -value : value;
}

}  // namespace vivuruzoriz
