/*
 * Builds two dialogs: one that makes or edits a link to a web address or a page, and one that
 * picks the pages to strip of links. Neither changes the document; the caller runs the dialog,
 * looks at its result code and then reads the target or the pages. The OK button is guarded in two
 * ways: the link dialog checks the address when pressed, the other keeps the button disabled while
 * the range is invalid. Page numbers are shown from 1 in the link dialog, but its target counts
 * from 0.
 */
#include "ui/editing/link_dialog.h"

#include "core/pages/page_ranges.h"
#include "ui/pages/page_dialog_buttons.h"
#include "ui/pages/page_range_edit.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace vivuruzoriz {

namespace {

QHBoxLayout* indented_row(const QString& label, QWidget* field, QWidget* parent)
{
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(label, parent));
    row->addWidget(field, 1);
    return row;
}

}  // namespace

LinkDialog::LinkDialog(int page_count, const std::optional<RawLink>& link, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(link ? QStringLiteral("Edit Link") : QStringLiteral("Create Link"));
    setMinimumWidth(420);
    auto* layout = new QVBoxLayout(this);

    web_button = new QRadioButton(QStringLiteral("Open a web page:"), this);
    address = new QLineEdit(this);
    address->setPlaceholderText(QStringLiteral("https://example.com  or  name@example.com"));
    page_button = new QRadioButton(QStringLiteral("Go to a page in this document:"), this);
    // At least 1, so the spin box has a valid range even for a page count of 0.
    const int last = std::max(page_count, 1);
    page_box = new QSpinBox(this);
    page_box->setRange(1, last);
    layout->addWidget(web_button);
    layout->addLayout(indented_row(QStringLiteral("    Address:"), address, this));
    layout->addWidget(page_button);
    layout->addLayout(indented_row(QStringLiteral("    Page:"), page_box, this));

    error_line = new QLabel(this);
    error_line->setWordWrap(true);
    error_line->setStyleSheet(QStringLiteral("color: #c0392b;"));
    layout->addWidget(error_line);

    QDialogButtonBox* row = ok_cancel_row(this);
    ok = ok_button(row);
    if (link) {
        delete_button = row->addButton(QStringLiteral("Delete Link"), QDialogButtonBox::DestructiveRole);
        // Closes with its own result code without passing through accept(), so a bad address can't
        // stop a deletion.
        connect(delete_button, &QPushButton::clicked, this, [this] { done(DELETE); });
    }
    layout->addWidget(row);

    // The start for a new link, and for a link of a kind not handled below or with a negative
    // page.
    web_button->setChecked(true);
    if (link && link->kind == RawLink::Kind::URI) {
        address->setText(link->uri);
    } else if (link && link->kind == RawLink::Kind::GOTO && link->page >= 0) {
        // A link to page index 11 in a document of 5 pages shows 5 in the box, while the message
        // names page 12.
        page_box->setValue(std::min(link->page + 1, last));
        page_button->setChecked(true);
        // A page deleted since the link was made: say so rather than quietly show another.
        if (link->page >= page_count)
            error_line->setText(QStringLiteral("This link goes to page %1, which the document no longer has.")
                                    .arg(link->page + 1));
    }
    // Connected after the start values, so that those choose nothing.
    connect(address, &QLineEdit::textEdited, web_button, [this] { web_button->setChecked(true); });
    // valueChanged also fires for setValue, unlike textEdited, which follows only the user's
    // typing.
    connect(page_box, &QSpinBox::valueChanged, page_button, [this] { page_button->setChecked(true); });
}

// Page -1 marks a web target; a page target has an empty address instead.
LinkTarget LinkDialog::target() const
{
    if (web_button->isChecked())
        return {normalize_uri(address->text()), -1};
    return {{}, std::clamp(page_box->value(), page_box->minimum(), page_box->maximum()) - 1};
}

// Only an address can be refused; the spin box already keeps the page in range. A refusal leaves
// the dialog open.
void LinkDialog::accept()
{
    if (web_button->isChecked()) {
        const QString problem = link_address_problem(address->text());
        if (!problem.isEmpty()) {
            error_line->setText(problem);
            // The sentence may wrap to a second line: make room rather than clip it.
            adjustSize();
            address->setFocus();
            return;
        }
    }
    QDialog::accept();
}

RemoveLinksDialog::RemoveLinksDialog(int page_count, const QList<int>& selected, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Remove Links"));
    auto* layout = new QVBoxLayout(this);
    // Sorted and without duplicates before formatting, so {4, 2, 2} is offered as pages {2, 4}.
    // With nothing selected the range starts as "all".
    QList<int> sorted = selected;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    range = new PageRangeEdit(page_count, sorted.isEmpty() ? QStringLiteral("all") : format_page_ranges(sorted), this);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Remove every link on pages:"), range);
    layout->addLayout(form);
    QDialogButtonBox* row = ok_cancel_row(this, QStringLiteral("Remove"));
    ok = ok_button(row);
    layout->addWidget(row);
    // The signal tells only of later changes, so the starting state is set by hand.
    ok->setEnabled(range->is_valid());
    connect(range, &PageRangeEdit::validityChanged, ok, &QPushButton::setEnabled);
}

QList<int> RemoveLinksDialog::pages() const { return range->pages(); }

}  // namespace vivuruzoriz
