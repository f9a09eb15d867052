/*
 * Builds the two dialogs around file size: one collects compression choices, the other shows how a
 * file's bytes are divided. The compression dialog does no work itself; the caller runs it and
 * then reads options(), which turns the state of the widgets into a ReduceOptions. The usage
 * dialog is filled once from finished figures and is read-only. Widgets and layouts are created
 * under the dialog, so Qt frees them with it.
 */
#include "ui/output/compress_dialogs.h"

#include "ui/pages/page_dialog_buttons.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cmath>

namespace vivuruzoriz {

namespace {

// `data` is the key options() looks up among the presets; `label` is the text the user reads.
struct Quality {
    const char* data;
    const char* label;
};
// The order matters: the constructor preselects by index, so moving an entry changes the default
// quality.
const Quality QUALITIES[] = {
    {"screen", "Smallest (for email and screens, 96 dpi pictures)"},
    {"standard", "Balanced (150 dpi pictures)"},
    {"print", "High quality (300 dpi pictures, for printing)"},
    {"none", "Keep pictures as they are (compact the rest)"},
};

}  // namespace

// For example, 1,572,864 bytes give "1.50". The unit is left out, so callers add it themselves.
QString megabytes(qint64 size) { return QString::number(double(size) / 1048576.0, 'f', 2); }

// Switches unit at exactly 1,048,576 bytes, which shows as "1.00 MB".
QString size_text(qint64 size)
{
    if (size >= 1048576)
        return megabytes(size) + QStringLiteral(" MB");
    const qint64 bytes = std::max<qint64>(size, 1);
    // Rounds to the nearest kilobyte, with halves going up: 1,536 bytes are 1.5 and show as "2
    // KB". A size just under a megabyte shows as "1024 KB".
    return QString::number(std::llround(double(bytes) / 1024.0)) + QStringLiteral(" KB");
}

// `pages` and `scanned` only shape the scanned-pages group, and `in_place_first` decides which
// result starts selected.
ReduceSizeDialog::ReduceSizeDialog(qint64 current_size, QWidget* parent, int pages, int scanned, bool in_place_first)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Compress PDF"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    size_label = new QLabel(megabytes(current_size) + QStringLiteral(" MB"), this);
    form->addRow(QStringLiteral("Current size:"), size_label);
    quality_box = new QComboBox(this);
    // The key travels as item data, so labels can be reworded without affecting options().
    for (const Quality& q : QUALITIES)
        quality_box->addItem(QString::fromUtf8(q.label), QString::fromUtf8(q.data));
    // Index 1 is the "standard" entry of QUALITIES.
    quality_box->setCurrentIndex(1);
    form->addRow(QStringLiteral("Quality:"), quality_box);
    layout->addLayout(form);

    scans_group = new QGroupBox(QStringLiteral("Scanned pages"), this);
    auto* scans = new QVBoxLayout(scans_group);
    scans_label = new QLabel(scans_group);
    scans_label->setWordWrap(true);
    // The noun follows the page total and the verb follows the scanned count: 1 of 10 gives "1 of
    // 10 pages is scanned", and 2 of 10 gives "2 of 10 pages are scanned".
    scans_label->setText(scanned == 0 ? QStringLiteral("No scanned pages found in this document.")
                                      : QStringLiteral("%1 of %2 page%3 %4 scanned (a picture of the whole page).")
                                            .arg(scanned)
                                            .arg(pages)
                                            .arg(pages == 1 ? "" : "s")
                                            .arg(scanned == 1 ? "is" : "are"));
    scans->addWidget(scans_label);
    black_white_box = new QCheckBox(QStringLiteral("Store text-only scans in black and white (much smaller)"), scans_group);
    black_white_box->setToolTip(QStringLiteral(
        "Pages that are only dark text on paper: the paper's tint, specks and shading of the scan go; pages with "
        "color, photos or shaded boxes are left in color or gray"));
    black_white_box->setChecked(true);
    scans->addWidget(black_white_box);
    gray_box = new QCheckBox(QStringLiteral("Store scans without real color in gray"), scans_group);
    gray_box->setToolTip(
        QStringLiteral("Pages that look gray anyway (faint paper color only): a third of the size, same look"));
    gray_box->setChecked(true);
    scans->addWidget(gray_box);
    // Without scans the group is greyed out, but its boxes stay checked, so options() still
    // returns true for both scan settings.
    scans_group->setEnabled(scanned != 0);
    layout->addWidget(scans_group);

    auto* result = new QGroupBox(QStringLiteral("Result"), this);
    auto* result_layout = new QVBoxLayout(result);
    in_place = new QRadioButton(QStringLiteral("Make this document smaller (Save it afterwards; Undo puts it back)"), result);
    copy = new QRadioButton(QStringLiteral("Save a smaller copy as a new file (this document isn't changed)"), result);
    // The group is exclusive, so checking one button clears the other and exactly one result is
    // chosen. The caller tests `in_place` alone for that reason.
    auto* group = new QButtonGroup(this);
    group->addButton(in_place);
    group->addButton(copy);
    (in_place_first ? in_place : copy)->setChecked(true);
    result_layout->addWidget(in_place);
    result_layout->addWidget(copy);
    layout->addWidget(result);

    buttons = ok_cancel_row(this, QStringLiteral("Compress"));
    layout->addWidget(buttons);
}

// Reads the widgets as they stand, so it is meant to be called after the dialog was accepted and
// while it still exists.
optimize::ReduceOptions ReduceSizeDialog::options() const
{
    optimize::ReduceOptions o;
    const QString preset = quality_box->currentData().toString();
    // A key found among the presets sets both the picture resolution and the JPEG quality.
    if (optimize::PRESETS.contains(preset)) {
        o.image_dpi = optimize::PRESETS.value(preset).first;
        o.jpeg_quality = optimize::PRESETS.value(preset).second;
    } else {
        // A key without a preset, such as "none", clears the resolution explicitly, since a
        // default-made ReduceOptions may already hold one. The JPEG quality keeps its default.
        o.image_dpi.reset();
    }
    o.scans_black_white = black_white_box->isChecked();
    o.scans_gray = gray_box->isChecked();
    // Font subsetting has no widget and is switched on for every quality, including the one that
    // keeps pictures as they are.
    o.subset_fonts = true;
    return o;
}

// Shows one grid line per usage row: name, bar, size and percentage.
SpaceUsageDialog::SpaceUsageDialog(const optimize::SpaceUsage& usage, qint64 file_size, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Space Usage"));
    setMinimumWidth(460);
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout();
    int row = 0;
    for (const optimize::SpaceRow& r : usage.rows()) {
        grid->addWidget(new QLabel(r.name, this), row, 0);
        auto* bar = new QProgressBar(this);
        bar->setRange(0, 100);
        // The bar takes whole numbers, so the share is rounded: 12.6 fills it to 13 of 100.
        bar->setValue(int(std::lround(r.percent)));
        // The percentage has its own right-aligned column, so the bar's built-in text would repeat
        // it.
        bar->setTextVisible(false);
        bar->setMaximumHeight(12);
        grid->addWidget(bar, row, 1);
        auto* bytes = new QLabel(size_text(r.bytes), this);
        bytes->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(bytes, row, 2);
        auto* percent = new QLabel(QString::number(r.percent, 'f', 0) + '%', this);
        percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(percent, row, 3);
        ++row;
    }
    layout->addLayout(grid);
    QString text = QStringLiteral("File size: %1.").arg(size_text(file_size));
    // The hint about compressing scans appears only when there are some; 1 gives "1 page is
    // scanned" and 3 give "3 pages are scanned".
    if (usage.scanned_pages > 0)
        text += QStringLiteral(" %1 %2 scanned: Compress… stores text-only scans in black and white.")
                    .arg(usage.scanned_pages)
                    .arg(usage.scanned_pages == 1 ? QStringLiteral("page is") : QStringLiteral("pages are"));
    note = new QLabel(text, this);
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* close = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // A Close button has the reject role, so the box emits rejected() when it is clicked. Without
    // this connection the button would not close the dialog.
    connect(close, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(close);
}

}  // namespace vivuruzoriz
