/*
 * Edits label rules as table rows, with a live input widget in every cell. add_row_() turns a rule
 * into widgets and rules() reads the widgets back, so the table itself is the only state between
 * opening and OK. Pages are 0-based in a LabelRule and 1-based on screen, and those two methods do
 * the shifting. Both rely on the same widget type standing in each column.
 */
#include "ui/pages/page_labels_dialog.h"

#include "ui/pages/page_dialog_buttons.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace vivuruzoriz {
namespace {

// The order must match the header labels set in the constructor, since both number the table's
// columns from 0.
enum Column { FROM, STYLE, PREFIX, FIRST };

}  // namespace

PageLabelsDialog::PageLabelsDialog(int page_count, const QList<LabelRule>& rules, QWidget* parent)
    : QDialog(parent), page_count_(std::max(page_count, 1))
{
    setWindowTitle(QStringLiteral("Page Labels"));
    setMinimumWidth(560);
    auto* layout = new QVBoxLayout(this);

    table = new QTableWidget(0, 4, this);
    table->setHorizontalHeaderLabels(
        {QStringLiteral("From page"), QStringLiteral("Style"), QStringLiteral("Prefix"), QStringLiteral("Start at")});
    table->verticalHeader()->hide();
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    layout->addWidget(table);
    // A document without rules opens with one default row to edit instead of an empty table.
    if (rules.isEmpty())
        add_row_(LabelRule{});
    for (const LabelRule& rule : rules)
        add_row_(rule);

    auto* buttons = new QHBoxLayout;
    add_button = new QPushButton(QStringLiteral("Add Range"), this);
    remove_button = new QPushButton(QStringLiteral("Remove Range"), this);
    clear_button = new QPushButton(QStringLiteral("Remove All Labels"), this);
    clear_button->setToolTip(QStringLiteral("Pages are numbered 1, 2, 3 again"));
    // Keeps Enter in a cell from pressing one of these buttons.
    for (QPushButton* button : {add_button, remove_button, clear_button}) {
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    connect(add_button, &QPushButton::clicked, this, &PageLabelsDialog::add_range);
    connect(remove_button, &QPushButton::clicked, this, &PageLabelsDialog::remove_range);
    connect(clear_button, &QPushButton::clicked, this, &PageLabelsDialog::remove_all);
    layout->addLayout(buttons);

    auto* note = new QLabel(QStringLiteral("Labels are how a reader's page box and the Pages panel number the pages "
                                           "(e.g. i–iv for the front matter, then 1, 2, 3). The pages themselves "
                                           "don't change."),
                            this);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: gray;"));
    layout->addWidget(note);
    layout->addWidget(ok_cancel_row(this));
}

// Appends the rule as the last row. The widget put in each column fixes the type that add_range()
// and rules() cast to, so changing one here means changing the casts too.
void PageLabelsDialog::add_row_(const LabelRule& rule)
{
    const int row = table->rowCount();
    table->insertRow(row);

    auto* from = new QSpinBox(table);
    from->setRange(1, page_count_);
    // The spin box clamps to its range: in a 10-page document, a rule with start 11 asks for 12
    // and shows 10, and rules() then returns start 9.
    from->setValue(rule.start + 1);
    table->setCellWidget(row, FROM, from);

    auto* style = new QComboBox(table);
    for (const auto& [code, text] : STYLES)
        style->addItem(text, code);
    // findData() gives -1 for a style code that STYLES lacks; the row then falls back to the first
    // style, which is also what rules() will return.
    const int index = style->findData(rule.style);
    style->setCurrentIndex(index >= 0 ? index : 0);
    table->setCellWidget(row, STYLE, style);

    table->setCellWidget(row, PREFIX, new QLineEdit(rule.prefix, table));

    auto* first = new QSpinBox(table);
    first->setRange(1, 1000000);
    first->setValue(rule.first);
    table->setCellWidget(row, FIRST, first);
}

// Proposes the page after the highest start in the table, whatever the row order. With 10 pages
// and rows at 1 and 5, highest is 5, start becomes 5 and the new row shows page 6. An empty table
// gives page 1.
void PageLabelsDialog::add_range()
{
    int highest = 0;
    for (int row = 0; row < table->rowCount(); ++row)
        highest = std::max(highest, static_cast<QSpinBox*>(table->cellWidget(row, FROM))->value());
    LabelRule rule;
    // The cap keeps the start inside the document: with highest at 10 of 10 pages, start is 9, so
    // the new row repeats page 10.
    rule.start = std::min(highest + 1, page_count_) - 1;
    add_row_(rule);
}

void PageLabelsDialog::remove_range()
{
    QList<int> rows;
    for (const QModelIndex& index : table->selectionModel()->selectedRows())
        rows.append(index.row());
    // With no row selected, the last one goes; an empty table is left as it is.
    if (rows.isEmpty() && table->rowCount() > 0)
        rows.append(table->rowCount() - 1);
    // Removing from the bottom up keeps the remaining indexes valid. If row 1 went before row 3,
    // the old row 3 would by then be row 2.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    for (int row : rows)
        table->removeRow(row);
}

// Leaves no rows, so rules() returns an empty list. Nothing leaves the dialog until the caller
// reads that list.
void PageLabelsDialog::remove_all() { table->setRowCount(0); }

// Rows come back unsorted and with any repeated start pages kept, so the caller must cope with
// both.
QList<LabelRule> PageLabelsDialog::rules() const
{
    QList<LabelRule> out;
    for (int row = 0; row < table->rowCount(); ++row) {
        LabelRule rule;
        rule.start = static_cast<QSpinBox*>(table->cellWidget(row, FROM))->value() - 1;
        rule.style = static_cast<QComboBox*>(table->cellWidget(row, STYLE))->currentData().toString();
        rule.prefix = static_cast<QLineEdit*>(table->cellWidget(row, PREFIX))->text();
        rule.first = static_cast<QSpinBox*>(table->cellWidget(row, FIRST))->value();
        out.append(rule);
    }
    return out;
}

}  // namespace vivuruzoriz
