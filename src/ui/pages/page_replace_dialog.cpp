/*
 * Asks which pages to replace, which PDF to take the new ones from and which of its pages to use.
 * The Replace button stays disabled until use_file() has stored a path, so pressing it means path
 * holds a value. Neither page range affects that button: the caller parses both after the dialog
 * closes and has to handle bad text.
 */
#include "ui/pages/page_replace_dialog.h"

#include "core/pages/page_ranges.h"
#include "ui/pages/page_dialog_buttons.h"
#include "ui/pages/page_range_edit.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vivuruzoriz {

ReplacePagesDialog::ReplacePagesDialog(int page_count, const QList<int>& selected, const QString& start_folder,
                                       QWidget* parent)
    : QDialog(parent), start_folder_(start_folder)
{
    setWindowTitle(QStringLiteral("Replace Pages"));
    setMinimumWidth(480);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;

    // With nothing selected the box starts at page 1, not at all pages, so a whole document is
    // replaced only on request.
    original = new PageRangeEdit(page_count, selected.isEmpty() ? QStringLiteral("1") : format_page_ranges(selected),
                                 this);
    form->addRow(QStringLiteral("Replace pages:"), original);

    auto* file_row = new QHBoxLayout;
    file_label = new QLabel(QStringLiteral("(choose a PDF)"), this);
    choose_button = new QPushButton(QStringLiteral("Choose File…"), this);
    // Keeps Enter in a text field from opening the file chooser.
    choose_button->setAutoDefault(false);
    connect(choose_button, &QPushButton::clicked, this, &ReplacePagesDialog::choose_);
    file_row->addWidget(file_label, 1);
    file_row->addWidget(choose_button);
    form->addRow(QStringLiteral("With pages from:"), file_row);

    replacement = new QLineEdit(QStringLiteral("all"), this);
    replacement->setToolTip(QStringLiteral("Pages of the chosen file, e.g. 1-3 or all"));
    form->addRow(QStringLiteral("Its pages:"), replacement);
    layout->addLayout(form);

    QDialogButtonBox* row = ok_cancel_row(this, QStringLiteral("Replace"));
    replace_button = ok_button(row);
    // Only use_file() enables it again.
    replace_button->setEnabled(false);
    layout->addWidget(row);
}

void ReplacePagesDialog::choose_()
{
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Replacement Pages"), start_folder_,
                                                      QStringLiteral("PDF files (*.pdf)"));
    // A cancelled chooser returns an empty string; any file picked earlier then stays in force.
    if (!file.isEmpty())
        use_file(file);
}

// Takes the file without opening it, so a missing or unreadable one comes to light only when the
// caller uses it. Calling it again replaces the earlier choice.
void ReplacePagesDialog::use_file(const QString& file)
{
    path = file;
    file_label->setText(QFileInfo(file).fileName());
    replace_button->setEnabled(true);
}

}  // namespace vivuruzoriz
