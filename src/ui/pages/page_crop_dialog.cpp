/*
 * Collects crop margins and a page range in a dialog that leaves with one of three results:
 * accepted, rejected, or DRAW when the user prefers to draw a box. The constructor fills trims in
 * a fixed side order, and values() turns those inches into points by index. pages() hands the
 * typed range to the PageRangeEdit, which parses it afresh on each call.
 */
#include "ui/pages/page_crop_dialog.h"

#include "core/pages/page_ranges.h"
#include "ui/pages/page_dialog_buttons.h"
#include "ui/pages/page_range_edit.h"

#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vivuruzoriz {

CropDialog::CropDialog(int page_count, const QList<int>& selected, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Crop Pages"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    // This order is a contract: values() reads trims by index, 0 to 3, as left, top, right,
    // bottom.
    for (const char* side : {"left", "top", "right", "bottom"}) {
        auto* spin = new QDoubleSpinBox(this);
        spin->setRange(0, 10);
        spin->setSingleStep(0.1);
        spin->setDecimals(2);
        spin->setSuffix(QStringLiteral(" in"));
        spin->setValue(0);
        form->addRow(QStringLiteral("Trim %1:").arg(QLatin1String(side)), spin);
        trims.append(spin);
    }
    range = new PageRangeEdit(page_count, selected.isEmpty() ? QStringLiteral("all") : format_page_ranges(selected),
                              this);
    form->addRow(QStringLiteral("Pages:"), range);
    layout->addLayout(form);

    auto* note = new QLabel(QStringLiteral("Cropping only hides the edges; nothing is deleted, and it can be undone."),
                            this);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: gray;"));
    layout->addWidget(note);

    draw_button = new QPushButton(QStringLiteral("Draw Crop Box on the Page Instead…"), this);
    // Without this, a dialog's push button can become the one that Enter presses.
    draw_button->setAutoDefault(false);
    // Closes the dialog with DRAW as its result, so neither accept() nor reject() runs.
    connect(draw_button, &QPushButton::clicked, this, [this] { done(DRAW); });
    layout->addWidget(draw_button);
    layout->addWidget(ok_cancel_row(this, QStringLiteral("Crop")));
}

Margins CropDialog::values() const
{
    // A trim of 0.5 in gives 36 points; the 10 in limit gives 720.
    constexpr double POINTS_PER_INCH = 72.0;
    return {trims[0]->value() * POINTS_PER_INCH, trims[1]->value() * POINTS_PER_INCH,
            trims[2]->value() * POINTS_PER_INCH, trims[3]->value() * POINTS_PER_INCH};
}

QList<int> CropDialog::pages() const { return range->pages(); }

}  // namespace vivuruzoriz
