/*
 * Offers three ways to split a document and leaves their meaning to the caller, who reads the
 * public controls once the dialog is accepted. One exclusive group holds the radio buttons, so
 * exactly one way is checked, starting with a fixed number of pages per file. The dialog has no
 * logic after construction: it neither parses the typed groups nor asks for the folder.
 */
#include "ui/pages/page_split_dialog.h"

#include "ui/pages/page_dialog_buttons.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace vivuruzoriz {

SplitDialog::SplitDialog(int page_count, bool has_top_bookmark, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Split Document"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;

    every = new QRadioButton(QStringLiteral("Every"), this);
    every->setChecked(true);
    every_n = new QSpinBox(this);
    // The floor of 1 keeps the range from turning upside down when the page count is 0.
    every_n->setRange(1, std::max(page_count, 1));
    every_n->setValue(1);
    grid->addWidget(every, 0, 0);
    grid->addWidget(every_n, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("page(s) per file"), this), 0, 2);

    ranges = new QRadioButton(QStringLiteral("These groups:"), this);
    ranges_edit = new QLineEdit(this);
    // The text goes to the caller as typed; no status line or disabled button warns of bad groups
    // here.
    ranges_edit->setPlaceholderText(QStringLiteral("e.g. 1-3; 4-10; 11-"));
    grid->addWidget(ranges, 1, 0);
    grid->addWidget(ranges_edit, 1, 1, 1, 2);

    bookmarks = new QRadioButton(QStringLiteral("At each top-level bookmark"), this);
    // Greyed out when the document has no top-level bookmark to split at, so it can't be checked
    // by hand.
    bookmarks->setEnabled(has_top_bookmark);
    grid->addWidget(bookmarks, 2, 0, 1, 3);
    grid->setColumnStretch(2, 1);

    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    for (QRadioButton* button : {every, ranges, bookmarks})
        group->addButton(button);
    layout->addLayout(grid);

    auto* note = new QLabel(QStringLiteral("You'll choose a folder next; the files are named after this document."),
                            this);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: gray;"));
    layout->addWidget(note);
    layout->addWidget(ok_cancel_row(this, QStringLiteral("Choose Folder…")));
}

}  // namespace vivuruzoriz
