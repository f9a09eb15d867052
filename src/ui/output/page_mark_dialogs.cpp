/*
 * Builds the dialogs that collect the settings of a header and footer, a watermark or a
 * background, and converts between their widgets and the page_marks specs. The constructor fills
 * in defaults, load() may then overwrite them with a saved spec, and after acceptance the caller
 * reads pages() and spec(). Widgets show inches and whole percentages where specs hold points and
 * fractions, so spec() and load() must stay exact opposites in their conversions. A page field
 * controls whether Ok can be pressed. Pictures are held as bytes in image_, read when the user
 * chooses a file.
 */
#include "ui/output/page_mark_dialogs.h"

#include "core/pages/page_ranges.h"
#include "ui/pages/page_dialog_buttons.h"
#include "ui/pages/page_range_edit.h"
#include "ui/services/error_reporting.h"
#include "ui/services/window_dialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vivuruzoriz {

using page_marks::MarkColor;

namespace {

const QString IMAGE_FILTER = QStringLiteral("Images (*.png *.jpg *.jpeg)");

// No selection means the whole document, written as "all". Otherwise the pages are sorted and made
// unique before formatting, so 4, 2, 3, 2 is formatted as 2, 3, 4.
QString pages_text(const QList<int>& selected)
{
    QList<int> sorted = selected;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    return sorted.isEmpty() ? QStringLiteral("all") : format_page_ranges(sorted);
}

// Needs the button row to exist already, because it ties the Ok button to the validity of the page
// text.
PageRangeEdit* pages_box(QDialog* dialog, int page_count, const QList<int>& selected, QDialogButtonBox* buttons)
{
    auto* edit = new PageRangeEdit(page_count, pages_text(selected), dialog);
    QPushButton* ok = ok_button(buttons);
    // The starting state is set by hand, since the signal is connected only after the field has
    // received its first text.
    ok->setEnabled(edit->is_valid());
    QObject::connect(edit, &PageRangeEdit::validityChanged, ok, &QPushButton::setEnabled);
    return edit;
}

QLabel* gray_note(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: grey;"));
    return label;
}

// The range must be set before the value: a new QSpinBox allows 0 to 99 and clamps to that, so a
// starting value of 100 would end up as 99.
QSpinBox* spin(int low, int high, int value, const QString& suffix, QWidget* parent)
{
    auto* box = new QSpinBox(parent);
    box->setRange(low, high);
    box->setValue(value);
    box->setSuffix(suffix);
    return box;
}

// Rounds instead of truncating, because a fraction such as 0.29 times 100 comes out just below 29
// and would be cut to 28.
int percent(double fraction) { return int(std::lround(fraction * 100)); }

// Pages in the order typed, each once.
QList<int> typed_pages(const PageRangeEdit* edit)
{
    QList<int> out;
    // Keeps the first appearance of each page, so 3, 1, 3 gives 3, 1. Sorting here would lose the
    // typed order that callers pass on.
    for (const int p : edit->pages())
        if (!out.contains(p))
            out.append(p);
    return out;
}

// Asks for a picture file and hands it to use; a picture that can't be read reaches the
// window's error report and changes nothing.
template <class Dialog>
void choose_picture(Dialog* dialog, const QString& title)
{
    // An empty list means the user cancelled. Only the first file is used, even if several come
    // back.
    const QStringList files = window_dialogs().open_files(dialog, title, QString(), IMAGE_FILTER);
    if (files.isEmpty())
        return;
    try {
        dialog->use_image_file(files.first());
    } catch (...) {
        // The report goes to the dialog's parent, and only if that widget implements
        // ErrorReportTarget; the cast also gives null for a missing parent.
        // std::current_exception() has to be taken inside this handler.
        if (auto* target = dynamic_cast<ErrorReportTarget*>(dialog->parentWidget()))
            target->report_error(title, std::current_exception());
    }
}

}  // namespace

// Writes each channel as two uppercase hex digits, after clamping it to 0..1. The color 1.0, 1.0,
// 0.85 becomes #FFFFD9, as 0.85 * 255 = 216.75 rounds to 217.
QString color_name(const MarkColor& color)
{
    QString out = QStringLiteral("#");
    for (const double c : color)
        out += QStringLiteral("%1").arg(int(std::lround(std::clamp(c, 0.0, 1.0) * 255)), 2, 16, QLatin1Char('0')).toUpper();
    return out;
}

QString text_color_on(const MarkColor& color)
{
    // Relative luminance as WCAG defines it; black wins where it contrasts more than white.
    double luminance = 0;
    // The weights of red, green and blue add up to 1, so white has luminance 1 and black 0.
    const double weights[3] = {0.2126, 0.7152, 0.0722};
    for (int i = 0; i < 3; ++i) {
        const double c = std::clamp(color[i], 0.0, 1.0);
        // Undoes the sRGB encoding of the channel before weighting it; values up to 0.04045 lie on
        // the linear part of the curve.
        luminance += weights[i] * (c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
    // Compares the contrast with black to the contrast with white. Pure red has luminance 0.2126,
    // giving about 5.25 against 4.0, so black; pure blue has 0.0722, giving about 2.4 against 8.6,
    // so white.
    return (luminance + 0.05) / 0.05 > 1.05 / (luminance + 0.05) ? QStringLiteral("black") : QStringLiteral("white");
}

// The color member is the value the dialogs read and write; caption and style only mirror it.
ColorButton::ColorButton(const MarkColor& c, QWidget* parent) : QPushButton(parent), color(c)
{
    show_color();
    connect(this, &QPushButton::clicked, this, &ColorButton::choose_);
}

// Has to be called after color is assigned from outside, as the load() methods do, or the button
// goes on showing the old color.
void ColorButton::show_color()
{
    const QString name = color_name(color);
    setText(name);
    setStyleSheet(QStringLiteral("color: %1; background-color: %2;").arg(text_color_on(color), name));
}

void ColorButton::choose_()
{
    // Cancelling returns an invalid QColor, which leaves the present color alone. The picker opens
    // on the color rounded to eight bits per channel.
    const QColor chosen = QColorDialog::getColor(QColor(color_name(color)), this, QStringLiteral("Color"));
    if (!chosen.isValid())
        return;
    color = {chosen.redF(), chosen.greenF(), chosen.blueF()};
    show_color();
}

// ---- header and footer ----------------------------------------------------------------

HeaderFooterDialog::HeaderFooterDialog(int page_count, const QList<int>& selected, const QString& preset,
                                       QWidget* parent)
    : QDialog(parent)
{
    // An update replaces this title after construction.
    setWindowTitle(preset == QLatin1String("page_numbers") ? QStringLiteral("Add Page Numbers")
                   : preset == QLatin1String("bates")      ? QStringLiteral("Bates Numbering")
                                                           : QStringLiteral("Header & Footer"));
    setMinimumWidth(560);
    auto* layout = new QVBoxLayout(this);

    auto* grid = new QGridLayout();
    for (int i = 0; i < page_marks::POSITIONS.size(); ++i) {
        const QString& position = page_marks::POSITIONS[i];
        auto* box = new QLineEdit(this);
        box->setPlaceholderText(POSITION_LABELS.value(position));
        boxes.insert(position, box);
        // Three positions share a row, and each takes two grid rows, the label above its field.
        // Index 4 gives (4 / 3) * 2 = 2, so its label is in row 2, its field in row 3, both in
        // column 1.
        const int row = (i / 3) * 2;
        grid->addWidget(new QLabel(POSITION_LABELS.value(position) + ':', this), row, i % 3);
        grid->addWidget(box, row + 1, i % 3);
    }
    // The "header" preset leaves every field blank. The keys used here must be among POSITIONS,
    // because indexing with an unknown key would insert a null pointer and then call through it.
    if (preset == QLatin1String("page_numbers"))
        boxes["bottom_center"]->setText(QStringLiteral("Page {page} of {pages}"));
    else if (preset == QLatin1String("bates"))
        boxes["bottom_right"]->setText(QStringLiteral("{bates}"));
    layout->addLayout(grid);

    QStringList fields;
    for (const auto& t : page_marks::TOKENS)
        fields.append(t.token + QStringLiteral(" = ") + t.description);
    layout->addWidget(gray_note(QStringLiteral("Fields: ") + fields.join(QStringLiteral(", ")), this));

    auto* columns = new QHBoxLayout();
    auto* form = new QFormLayout();
    font_box = new QComboBox(this);
    // The second argument is the value spec() stores and load() searches for; the first is only
    // the visible label.
    font_box->addItem(QStringLiteral("Helvetica (sans)"), QStringLiteral("sans"));
    font_box->addItem(QStringLiteral("Times (serif)"), QStringLiteral("serif"));
    bold_box = new QCheckBox(QStringLiteral("Bold"), this);
    auto* font_row = new QHBoxLayout();
    font_row->addWidget(font_box);
    font_row->addWidget(bold_box);
    form->addRow(QStringLiteral("Font:"), font_row);
    size_box = new QDoubleSpinBox(this);
    size_box->setRange(5, 36);
    size_box->setDecimals(2);
    size_box->setValue(10);
    form->addRow(QStringLiteral("Size:"), size_box);
    color_button = new ColorButton({0, 0, 0}, this);
    form->addRow(QStringLiteral("Color:"), color_button);
    margin_box = new QDoubleSpinBox(this);
    margin_box->setRange(0.1, 3);
    margin_box->setSingleStep(0.1);
    margin_box->setDecimals(1);
    margin_box->setSuffix(QStringLiteral(" in"));
    margin_box->setValue(0.5);
    form->addRow(QStringLiteral("Distance from edge:"), margin_box);
    first_number_box = spin(0, 1000000, 1, {}, this);
    form->addRow(QStringLiteral("First page number:"), first_number_box);
    columns->addLayout(form);

    // These fields are present for every preset, since the user can type {bates} into any
    // position.
    auto* bates = new QGroupBox(QStringLiteral("Bates numbering ({bates})"), this);
    auto* bates_form = new QFormLayout(bates);
    prefix_edit = new QLineEdit(preset == QLatin1String("bates") ? QStringLiteral("TN-") : QString(), bates);
    bates_form->addRow(QStringLiteral("Prefix:"), prefix_edit);
    suffix_edit = new QLineEdit(bates);
    bates_form->addRow(QStringLiteral("Suffix:"), suffix_edit);
    // The upper limit of nine digits still fits the int of a QSpinBox.
    start_box = spin(0, 999999999, 1, {}, bates);
    bates_form->addRow(QStringLiteral("Start at:"), start_box);
    digits_box = spin(1, 12, 6, {}, bates);
    bates_form->addRow(QStringLiteral("Digits:"), digits_box);
    columns->addWidget(bates);
    layout->addLayout(columns);

    // Created before the page field, which needs the Ok button, but added to the layout last so
    // that it sits at the bottom.
    buttons = ok_cancel_row(this, QStringLiteral("Add"));
    pages_edit = pages_box(this, page_count, selected, buttons);
    auto* pages_form = new QFormLayout();
    pages_form->addRow(QStringLiteral("Pages:"), pages_edit);
    layout->addLayout(pages_form);
    layout->addWidget(
        gray_note(QStringLiteral("Added as part of the page (every viewer and printer shows it). Undo removes it."), this));
    layout->addWidget(buttons);
}

// Order matters to the caller, so this doesn't sort.
QList<int> HeaderFooterDialog::pages() const { return typed_pages(pages_edit); }

page_marks::HeaderFooterSpec HeaderFooterDialog::spec() const
{
    page_marks::HeaderFooterSpec s;
    for (const QString& position : page_marks::POSITIONS) {
        const QString text = boxes.value(position)->text();
        // Trimming only decides whether a position counts as filled; the text is stored with its
        // spaces. The caller relies on texts being empty when nothing was typed.
        if (!text.trimmed().isEmpty())
            s.texts.append({position, text});
    }
    s.font = font_box->currentData().toString();
    s.bold = bold_box->isChecked();
    s.size = size_box->value();
    s.color = color_button->color;
    // The field is in inches and the spec in points, 72 to the inch: 0.5 becomes 36.
    s.margin = margin_box->value() * 72;
    s.first_number = first_number_box->value();
    s.bates_prefix = prefix_edit->text();
    s.bates_suffix = suffix_edit->text();
    s.bates_start = start_box->value();
    s.bates_digits = digits_box->value();
    return s;
}

// Puts a saved spec back into the widgets, field by field as spec() reads them. A setting added to
// one of the two methods must be added to the other, or an update would lose it.
void HeaderFooterDialog::load(const page_marks::HeaderFooterSpec& s)
{
    for (const QString& position : page_marks::POSITIONS)
        boxes.value(position)->setText(s.text(position));
    // findData() gives -1 for a font value not in the list; the first entry is chosen then.
    const int font = font_box->findData(s.font);
    font_box->setCurrentIndex(font >= 0 ? font : 0);
    bold_box->setChecked(s.bold);
    size_box->setValue(s.size);
    color_button->color = s.color;
    color_button->show_color();
    margin_box->setValue(s.margin / 72);
    // Clamped while still a long long, because converting a larger number to int first could
    // change its value. The limits repeat those of the box in the constructor.
    first_number_box->setValue(int(std::clamp<long long>(s.first_number, 0, 1000000)));
    prefix_edit->setText(s.bates_prefix);
    suffix_edit->setText(s.bates_suffix);
    start_box->setValue(int(std::clamp<long long>(s.bates_start, 0, 999999999)));
    digits_box->setValue(s.bates_digits);
}

// ---- watermark ------------------------------------------------------------------------

WatermarkDialog::WatermarkDialog(int page_count, const QList<int>& selected, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Add Watermark"));
    setMinimumWidth(460);
    auto* form = new QFormLayout(this);
    auto* group = new QButtonGroup(this);
    text_radio = new QRadioButton(QStringLiteral("Text:"), this);
    text_radio->setChecked(true);
    text_edit = new QLineEdit(QStringLiteral("CONFIDENTIAL"), this);
    form->addRow(text_radio, text_edit);
    image_radio = new QRadioButton(QStringLiteral("Image:"), this);
    group->addButton(text_radio);
    group->addButton(image_radio);
    image_label = new QLabel(QStringLiteral("(none)"), this);
    choose_button = new QPushButton(QStringLiteral("Choose…"), this);
    auto* image_row = new QHBoxLayout();
    image_row->addWidget(image_label, 1);
    image_row->addWidget(choose_button);
    form->addRow(image_radio, image_row);
    // choose_picture() calls back into use_image_file(), and catches what that throws so that it
    // doesn't leave the slot.
    connect(choose_button, &QPushButton::clicked, this,
            [this] { choose_picture(this, QStringLiteral("Watermark Image")); });

    color_button = new ColorButton({0.8, 0.1, 0.1}, this);
    form->addRow(QStringLiteral("Color:"), color_button);
    // This box and the size box work in whole percent; spec() divides by 100 and load() multiplies
    // back through percent().
    opacity_box = spin(5, 100, 25, QStringLiteral(" %"), this);
    form->addRow(QStringLiteral("Opacity:"), opacity_box);
    rotation_box = spin(-90, 90, 45, QStringLiteral("°"), this);
    form->addRow(QStringLiteral("Rotation:"), rotation_box);
    size_box = spin(10, 100, 60, QStringLiteral(" % of page width"), this);
    form->addRow(QStringLiteral("Size:"), size_box);
    behind_box = new QCheckBox(QStringLiteral("Behind the page content (uncheck to put it on top)"), this);
    behind_box->setChecked(true);
    form->addRow(behind_box);
    buttons = ok_cancel_row(this, QStringLiteral("Add"));
    pages_edit = pages_box(this, page_count, selected, buttons);
    form->addRow(QStringLiteral("Pages:"), pages_edit);
    form->addRow(buttons);
}

QList<int> WatermarkDialog::pages() const { return typed_pages(pages_edit); }

void WatermarkDialog::use_image_file(const QString& path)
{
    // Reading comes first because it may throw: the earlier picture, its label and the selected
    // radio button then stay as they were.
    image_ = page_marks::image_bytes(path);
    image_label->setText(QFileInfo(path).fileName());
    image_radio->setChecked(true);
}

// The text is stored even when a picture is used, so load() can fill the text field from the same
// spec.
page_marks::WatermarkSpec WatermarkDialog::spec() const
{
    page_marks::WatermarkSpec s;
    s.text = text_edit->text();
    // With the image option selected but no picture chosen, image stays unset and the spec carries
    // only the text.
    if (image_radio->isChecked() && image_)
        s.image = image_;
    s.color = color_button->color;
    // 25 in the box becomes 0.25 in the spec.
    s.opacity = opacity_box->value() / 100.0;
    s.rotation = double(rotation_box->value());
    s.scale = size_box->value() / 100.0;
    s.behind = behind_box->isChecked();
    return s;
}

void WatermarkDialog::load(const page_marks::WatermarkSpec& s)
{
    text_edit->setText(s.text);
    // The spec holds the picture itself but no file name, so the label can only say that there is
    // one. Keeping the picture in image_ lets the user change other settings without choosing the
    // file again.
    image_ = s.image;
    image_label->setText(s.image ? QStringLiteral("(the current picture)") : QStringLiteral("(none)"));
    (s.image ? image_radio : text_radio)->setChecked(true);
    color_button->color = s.color;
    color_button->show_color();
    opacity_box->setValue(percent(s.opacity));
    // The box takes whole degrees from -90 to 90, so a fractional angle is rounded and one outside
    // the range is clamped by the box.
    rotation_box->setValue(int(std::lround(s.rotation)));
    size_box->setValue(percent(s.scale));
    behind_box->setChecked(s.behind);
}

// ---- background -----------------------------------------------------------------------

BackgroundDialog::BackgroundDialog(int page_count, const QList<int>& selected, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Add Background"));
    setMinimumWidth(440);
    auto* form = new QFormLayout(this);
    auto* group = new QButtonGroup(this);
    color_radio = new QRadioButton(QStringLiteral("Color:"), this);
    color_radio->setChecked(true);
    color_button = new ColorButton({1.0, 1.0, 0.85}, this);
    form->addRow(color_radio, color_button);
    picture_radio = new QRadioButton(QStringLiteral("Picture:"), this);
    group->addButton(color_radio);
    group->addButton(picture_radio);
    picture_label = new QLabel(QStringLiteral("(none)"), this);
    choose_button = new QPushButton(QStringLiteral("Choose…"), this);
    auto* picture_row = new QHBoxLayout();
    picture_row->addWidget(picture_label, 1);
    picture_row->addWidget(choose_button);
    form->addRow(picture_radio, picture_row);
    connect(choose_button, &QPushButton::clicked, this,
            [this] { choose_picture(this, QStringLiteral("Background Picture")); });
    // Applies to a picture only by its label; spec() stores the value for a plain color as well.
    size_box = spin(5, 100, 100, QStringLiteral(" % of the page"), this);
    form->addRow(QStringLiteral("Picture size:"), size_box);
    opacity_box = spin(5, 100, 100, QStringLiteral(" %"), this);
    form->addRow(QStringLiteral("Opacity:"), opacity_box);
    buttons = ok_cancel_row(this, QStringLiteral("Add"));
    pages_edit = pages_box(this, page_count, selected, buttons);
    form->addRow(QStringLiteral("Pages:"), pages_edit);
    form->addRow(gray_note(QStringLiteral("Goes under everything on the page. Undo, or Background ▸ Remove, takes it off."),
                           this));
    form->addRow(buttons);
}

QList<int> BackgroundDialog::pages() const { return typed_pages(pages_edit); }

void BackgroundDialog::use_image_file(const QString& path)
{
    // As in the watermark dialog, a failed read must leave the label, the radio button and the
    // earlier picture untouched.
    image_ = page_marks::image_bytes(path);
    picture_label->setText(QFileInfo(path).fileName());
    picture_radio->setChecked(true);
}

// The result has either a picture or a color, never both set here.
page_marks::BackgroundSpec BackgroundDialog::spec() const
{
    page_marks::BackgroundSpec s;
    if (picture_radio->isChecked() && image_) {
        s.image = image_;
        // Cleared explicitly, so a color the spec may start with doesn't accompany the picture.
        s.color.reset();
    } else {
        // Also reached when the picture option is selected but no picture was chosen; the color on
        // the button is used then.
        s.color = color_button->color;
    }
    s.opacity = opacity_box->value() / 100.0;
    s.scale = size_box->value() / 100.0;
    return s;
}

void BackgroundDialog::load(const page_marks::BackgroundSpec& s)
{
    // A spec with a picture may have no color. The button then keeps its default, ready if the
    // user switches to the color option.
    if (s.color) {
        color_button->color = *s.color;
        color_button->show_color();
    }
    // Assigned even when empty, so a picture from before doesn't survive loading a color
    // background.
    image_ = s.image;
    picture_label->setText(s.image ? QStringLiteral("(the current picture)") : QStringLiteral("(none)"));
    (s.image ? picture_radio : color_radio)->setChecked(true);
    opacity_box->setValue(percent(s.opacity));
    size_box->setValue(percent(s.scale));
}

}  // namespace vivuruzoriz
