/*
 * Lets the user set up a text recognition run; it recognizes nothing itself. The constructor fills
 * the controls from the caller's lists and defaults, then ties the page choice to the OK button
 * through update_ok_(). The two page buttons decide which source counts: the list handed in, kept
 * in without_text_, or the typed range. Once the dialog is accepted, pages(), language_code() and
 * dpi_value() read the answers straight from the controls, so they must be called while the dialog
 * still exists.
 */
#include "ui/recognition/ocr_dialog.h"

#include "core/pages/page_ranges.h"
#include "ui/pages/page_dialog_buttons.h"
#include "ui/pages/page_range_edit.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace vivuruzoriz {

const QMap<QString, QString>& language_names()
{
    static const QMap<QString, QString> names{
        {QStringLiteral("eng"), QStringLiteral("English")},
        {QStringLiteral("spa"), QStringLiteral("Spanish")},
        {QStringLiteral("fra"), QStringLiteral("French")},
        {QStringLiteral("deu"), QStringLiteral("German")},
        {QStringLiteral("ita"), QStringLiteral("Italian")},
        {QStringLiteral("por"), QStringLiteral("Portuguese")},
        {QStringLiteral("nld"), QStringLiteral("Dutch")},
        {QStringLiteral("pol"), QStringLiteral("Polish")},
        {QStringLiteral("rus"), QStringLiteral("Russian")},
        {QStringLiteral("chi_sim"), QStringLiteral("Chinese (simplified)")},
        {QStringLiteral("chi_tra"), QStringLiteral("Chinese (traditional)")},
        {QStringLiteral("jpn"), QStringLiteral("Japanese")},
        {QStringLiteral("kor"), QStringLiteral("Korean")},
        {QStringLiteral("ara"), QStringLiteral("Arabic")},
        {QStringLiteral("heb"), QStringLiteral("Hebrew")},
    };
    return names;
}

QString language_label(const QString& code)
{
    // language_names() returns the same static map each time, so the iterator and the end it is
    // compared with belong to one container.
    const auto it = language_names().constFind(code);
    return it == language_names().constEnd() ? code : QStringLiteral("%1 (%2)").arg(*it, code);
}

OcrDialog::OcrDialog(int page_count, const QList<int>& pages_without_text, const QList<int>& selected,
                     const QStringList& languages, const QString& language, int dpi, QWidget* parent)
    : QDialog(parent), without_text_(pages_without_text)
{
    setWindowTitle(QStringLiteral("Recognize Text (OCR)"));
    setMinimumWidth(420);
    auto* layout = new QVBoxLayout(this);

    auto* intro = new QLabel(QStringLiteral("Adds an invisible text layer to scanned pages so their text can be "
                                            "searched, selected, copied and redacted. The pages look exactly the same."),
                             this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* box = new QGroupBox(QStringLiteral("Pages"), this);
    auto* box_layout = new QVBoxLayout(box);
    // Built in pieces so that an empty list reads "Pages without text (0)", with no colon or
    // ranges; the closing bracket comes with the button.
    QString without = QStringLiteral("Pages without text (%1").arg(pages_without_text.size());
    if (!pages_without_text.isEmpty())
        without += QStringLiteral(": ") + format_page_ranges(pages_without_text);
    without_text_button = new QRadioButton(without + QStringLiteral(")"), box);
    without_text_button->setEnabled(!pages_without_text.isEmpty());
    these_button = new QRadioButton(QStringLiteral("These pages:"), box);
    // With no pages selected the range starts as "all", so it isn't empty when the user switches
    // to it.
    range = new PageRangeEdit(page_count, selected.isEmpty() ? QStringLiteral("all") : format_page_ranges(selected),
                              box);
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    group->addButton(without_text_button);
    group->addButton(these_button);
    box_layout->addWidget(without_text_button);
    box_layout->addWidget(these_button);
    box_layout->addWidget(range);
    (pages_without_text.isEmpty() ? these_button : without_text_button)->setChecked(true);
    duplicate_note = new QLabel(QStringLiteral("Pages that already contain text will get a second, duplicate copy."), box);
    duplicate_note->setWordWrap(true);
    duplicate_note->setStyleSheet(QStringLiteral("color: gray;"));
    box_layout->addWidget(duplicate_note);
    layout->addWidget(box);

    auto* form = new QFormLayout;
    language_box = new QComboBox(this);
    for (const QString& code : languages)
        language_box->addItem(language_label(code), code);
    // findData() gives -1 for a language that isn't in the list, and max() turns that into the
    // first entry.
    language_box->setCurrentIndex(std::max(0, language_box->findData(language)));
    form->addRow(QStringLiteral("Language:"), language_box);
    dpi_box = new QComboBox(this);
    dpi_box->addItem(QStringLiteral("200 dpi (faster)"), 200);
    dpi_box->addItem(QStringLiteral("300 dpi (recommended)"), 300);
    dpi_box->addItem(QStringLiteral("400 dpi (small print)"), 400);
    // A dpi outside the three choices falls back to the first: 250 gives -1, then 0, so 200 dpi is
    // shown.
    dpi_box->setCurrentIndex(std::max(0, dpi_box->findData(dpi)));
    form->addRow(QStringLiteral("Resolution:"), dpi_box);
    layout->addLayout(form);

    QDialogButtonBox* row = ok_cancel_row(this, QStringLiteral("Recognize"));
    ok = ok_button(row);
    layout->addWidget(row);

    // textEdited comes from typing only, so text set by code doesn't move the choice to this
    // button.
    connect(range->line, &QLineEdit::textEdited, these_button, [this] { these_button->setChecked(true); });
    connect(range, &PageRangeEdit::validityChanged, this, &OcrDialog::update_ok_);
    connect(group, &QButtonGroup::buttonToggled, this, &OcrDialog::update_ok_);
    // The first button was checked before the connections existed, so the state of OK has to be
    // worked out once by hand.
    update_ok_();
}

// A bad range blocks OK only while the range is the chosen source; it may stay in the box when the
// pages without text are chosen.
void OcrDialog::update_ok_() { ok->setEnabled(without_text_button->isChecked() || range->is_valid()); }

QList<int> OcrDialog::pages() const
{
    if (without_text_button->isChecked())
        return without_text_;
    return range->pages();
}

// Each entry carries its bare code as data, so the label never has to be parsed. With an empty
// language list there is no current entry and the result is an empty string.
QString OcrDialog::language_code() const { return language_box->currentData().toString(); }

int OcrDialog::dpi_value() const { return dpi_box->currentData().toInt(); }

}  // namespace vivuruzoriz
