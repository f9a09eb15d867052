/*
 * Turns a drawn, typed or imported signature into a PNG in the chosen ink color. DrawPad gathers
 * mouse strokes and renders them; the dialog puts the pad, the font samples and the picture import
 * on three tabs over shared ink, name and error fields. set_ink is the one place that changes the
 * ink, and it pushes the new color to the list, the pad, the samples and the preview. Nothing is
 * rendered for output until Save: save_ calls build_png, which works from the tab in front, keeps
 * the result in png_ and accepts. A failure becomes text in the error line and the dialog stays
 * open.
 */
#include "ui/markup/signature_capture.h"

#include "core/base/errors.h"
#include "core/signing/visual.h"
#include "core/storage/resources.h"
#include "ui/markup/markup_controller.h"
#include "ui/services/app_fonts.h"
#include "ui/services/window_dialogs.h"
#include "ui/viewer/note_popups.h"
#include "ui/viewer/qimage.h"

#include <QBuffer>
#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIODevice>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cmath>

namespace vivuruzoriz {

namespace {

constexpr double PEN_WIDTH = 2.6;
// Passed for drawn strokes; imported pictures go through the same cleaning call without it and get
// its default.
constexpr int DRAWN_THRESHOLD = 250;
const QString INITIALS_SAMPLE = QStringLiteral("AB");

// Shared by paintEvent and to_png, so the exported strokes have the same caps, joins and relative
// width as those on screen.
QPen ink_pen(const QColor& color, double width)
{
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

}  // namespace

QColor to_qcolor(const signing::Rgb& rgb) { return QColor::fromRgbF(float(rgb[0]), float(rgb[1]), float(rgb[2])); }

signing::Rgb to_rgb(const QColor& color) { return {color.redF(), color.greenF(), color.blueF()}; }

// Takes the first character of each space-separated word, if it is a letter, in upper case: "Anna
// de Vries" gives "ADV", "Ada 3rd Byron" gives "AB". An empty name gives an empty string. Skipping
// empty parts keeps at(0) valid when spaces are doubled.
QString initials_of(const QString& name)
{
    QString out;
    for (const QString& word : name.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (word.at(0).isLetter())
            out += word.at(0).toUpper();
    }
    return out;
}

// ---- DrawPad ----

DrawPad::DrawPad(QWidget* parent) : QWidget(parent), ink(to_qcolor(signing::INK_BLUE))
{
    setMinimumSize(460, 170);
    setCursor(Qt::CrossCursor);
}

void DrawPad::clear()
{
    // The stroke in progress goes too, so moves that follow without a new press draw nothing.
    strokes.clear();
    stroke.reset();
    update();
    emit changed();
}

// A path that holds just its starting moveTo has one element and doesn't count. A stroke still
// being drawn isn't in strokes yet, so it doesn't count either.
bool DrawPad::is_empty() const
{
    for (const QPainterPath& path : strokes)
        if (path.elementCount() > 1)
            return false;
    return true;
}

void DrawPad::mousePressEvent(QMouseEvent* event)
{
    QPainterPath path;
    path.moveTo(event->position());
    stroke = path;
}

void DrawPad::mouseMoveEvent(QMouseEvent* event)
{
    // Without a press there is no path to extend.
    if (!stroke)
        return;
    stroke->lineTo(event->position());
    update();
}

void DrawPad::mouseReleaseEvent(QMouseEvent*)
{
    if (!stroke)
        return;
    // A tap leaves a dot.
    if (stroke->elementCount() == 1)
        stroke->lineTo(stroke->currentPosition() + QPointF(0.5, 0.5));
    // The stroke counts for is_empty and to_png from here on, which is why changed is emitted at
    // release and not during the moves.
    strokes.append(*stroke);
    stroke.reset();
    update();
    emit changed();
}

void DrawPad::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    QPen base(QColor(200, 200, 200), 1, Qt::DashLine);
    painter.setPen(base);
    // The dashed signing line sits at 72% of the height, about y = 122 on a pad 170 high. It is a
    // guide on screen; to_png doesn't draw it.
    const double y = height() * 0.72;
    painter.drawLine(QPointF(20, y), QPointF(width() - 20, y));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(ink_pen(ink, PEN_WIDTH));
    painter.setBrush(Qt::NoBrush);
    for (const QPainterPath& path : strokes)
        painter.drawPath(path);
    // The unfinished stroke is kept apart from strokes, so it needs its own call to show while the
    // mouse moves.
    if (stroke)
        painter.drawPath(*stroke);
}

// Renders the finished strokes on a transparent image and returns it trimmed. A pad of 460 by 170
// at scale 3.0 is drawn at 1380 by 510 before trimming. Without a color the pad's current ink is
// used. Throws PdfError when nothing is drawn.
QByteArray DrawPad::to_png(double scale, const std::optional<QColor>& color) const
{
    if (is_empty())
        throw PdfError(QStringLiteral("Draw your signature first."));
    QImage image(int(std::floor(width() * scale)), int(std::floor(height() * scale)), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is saved.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(scale, scale);
        painter.setPen(ink_pen(color.value_or(ink), PEN_WIDTH));
        painter.setBrush(Qt::NoBrush);
        for (const QPainterPath& path : strokes)
            painter.drawPath(path);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return signing::trim_and_clear_background(png, DRAWN_THRESHOLD);
}

// ---- SignatureCaptureDialog ----

SignatureCaptureDialog::SignatureCaptureDialog(const QString& kind, const QString& default_name, QWidget* parent)
    : QDialog(parent), kind(kind)
{
    // Any kind other than "initials" is treated as a signature.
    const bool signature = kind != QLatin1String("initials");
    setWindowTitle(signature ? QStringLiteral("New Signature") : QStringLiteral("New Initials"));
    auto* layout = new QVBoxLayout(this);

    tabs = new QTabWidget(this);
    auto* draw_tab = new QWidget(tabs);
    auto* draw_layout = new QVBoxLayout(draw_tab);
    draw_layout->addWidget(new QLabel(QStringLiteral("Sign in the box with your mouse, pen or finger."), draw_tab));
    pad = new DrawPad(draw_tab);
    draw_layout->addWidget(pad, 1);
    auto* clear = new QPushButton(QStringLiteral("Clear"), draw_tab);
    connect(clear, &QPushButton::clicked, pad, &DrawPad::clear);
    draw_layout->addWidget(clear, 0, Qt::AlignRight);
    tabs->addTab(draw_tab, QStringLiteral("Draw"));

    auto* type_tab = new QWidget(tabs);
    auto* type_layout = new QVBoxLayout(type_tab);
    auto* type_form = new QFormLayout;
    // Filled in before textChanged is connected; the samples get their first text from set_ink at
    // the end of the constructor.
    typed = new QLineEdit(signature ? default_name : initials_of(default_name), type_tab);
    typed->setPlaceholderText(signature ? QStringLiteral("Your full name") : QStringLiteral("Your initials"));
    type_form->addRow(QStringLiteral("Type:"), typed);
    type_layout->addLayout(type_form);
    font_group = new QButtonGroup(type_tab);
    for (int i = 0; i < SIGNATURE_FONTS.size(); ++i) {
        auto* button = new QRadioButton(type_tab);
        button->setToolTip(font_label(SIGNATURE_FONTS[i]));
        QFont font(fonts::family(SIGNATURE_FONTS[i]));
        font.setPointSizeF(26);
        button->setFont(font);
        // The button's id is its font's index in SIGNATURE_FONTS, which build_png reads back
        // through checkedId.
        font_group->addButton(button, i);
        font_buttons.append(button);
        type_layout->addWidget(button);
    }
    // Needs at least one entry in SIGNATURE_FONTS.
    font_buttons.first()->setChecked(true);
    type_layout->addStretch(1);
    connect(typed, &QLineEdit::textChanged, this, [this] { refresh_fonts_(); });
    tabs->addTab(type_tab, QStringLiteral("Type"));

    auto* import_tab = new QWidget(tabs);
    auto* import_layout = new QVBoxLayout(import_tab);
    auto* import_text = new QLabel(QStringLiteral("A photo or scan of your signature (PNG or JPG). The white background "
                                                  "is removed and the ink is shown in the color chosen below."),
                                   import_tab);
    import_text->setWordWrap(true);
    import_layout->addWidget(import_text);
    import_preview = new QLabel(QStringLiteral("No image chosen."), import_tab);
    import_preview->setAlignment(Qt::AlignCenter);
    import_preview->setMinimumHeight(140);
    import_layout->addWidget(import_preview, 1);
    auto* choose = new QPushButton(QStringLiteral("Choose Image…"), import_tab);
    connect(choose, &QPushButton::clicked, this, &SignatureCaptureDialog::choose_image);
    import_layout->addWidget(choose, 0, Qt::AlignLeft);
    tabs->addTab(import_tab, QStringLiteral("Import"));
    // With a known name the dialog opens on Type, otherwise on Draw. This must come before
    // currentChanged is connected, because that handler uses error_line, which is created further
    // down. build_png switches on the same tab order: 0 Draw, 1 Type, then Import.
    tabs->setCurrentIndex(default_name.isEmpty() ? 0 : 1);
    layout->addWidget(tabs, 1);
    // An error belongs to the tab it was made on.
    connect(tabs, &QTabWidget::currentChanged, this, [this] { error_line->clear(); });

    auto* form = new QFormLayout;
    ink_list = new QComboBox(this);
    for (const auto& [name, rgb] : INKS)
        ink_list->addItem(name);
    // The custom entry comes last, so its index equals INKS.size(); ink_chosen_ and set_ink rely
    // on that.
    ink_list->addItem(CUSTOM_INK);
    // Only the user's choices: set_ink blocks the list's signals.
    connect(ink_list, &QComboBox::activated, this, &SignatureCaptureDialog::ink_chosen_);
    form->addRow(QStringLiteral("Ink color:"), ink_list);
    save_as = new QLineEdit(signature ? QStringLiteral("My signature") : QStringLiteral("Initials"), this);
    form->addRow(QStringLiteral("Save as:"), save_as);
    layout->addLayout(form);

    error_line = new QLabel(this);
    error_line->setStyleSheet(QStringLiteral("color: #c0392b;"));
    error_line->setWordWrap(true);
    layout->addWidget(error_line);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    save_button = buttons->button(QDialogButtonBox::Save);
    // Save goes to save_ rather than straight to accept, so a failed build can keep the dialog
    // open.
    connect(buttons, &QDialogButtonBox::accepted, this, &SignatureCaptureDialog::save_);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    resize(560, 420);
    // Has to come after the widgets are built, since it touches the ink list, the pad, the samples
    // and the preview.
    set_ink(signing::INK_BLUE);
}

void SignatureCaptureDialog::ink_chosen_(int index)
{
    // Indexes below INKS.size() are named inks; the one after them opens the color picker,
    // starting from the last custom color or, if there is none, the ink in use.
    if (index < INKS.size()) {
        set_ink(INKS[index].second);
        return;
    }
    const signing::Rgb before = ink_;
    const std::optional<QColor> chosen =
        window_dialogs().color(this, QStringLiteral("Ink Color"), to_qcolor(custom_ink_.value_or(ink_)));
    // Cancel puts the list back on the entry of the ink in use.
    set_ink(chosen ? to_rgb(*chosen) : before);
}

// Selects the entry whose components equal rgb exactly, or else renames the last entry to show the
// color: pure red, if not among INKS, reads "Custom (#ff0000)".
void SignatureCaptureDialog::set_ink(const signing::Rgb& rgb)
{
    ink_ = rgb;
    {
        const QSignalBlocker block(ink_list);
        int named = -1;
        for (int i = 0; i < INKS.size(); ++i)
            if (INKS[i].second == rgb)
                named = i;
        if (named >= 0) {
            ink_list->setCurrentIndex(named);
        } else {
            // Kept when a named ink is chosen later, so the picker can start from it again.
            custom_ink_ = rgb;
            ink_list->setItemText(INKS.size(), QStringLiteral("Custom (%1)").arg(to_qcolor(rgb).name()));
            ink_list->setCurrentIndex(INKS.size());
        }
    }
    pad->ink = to_qcolor(rgb);
    pad->update();
    refresh_fonts_();
    refresh_preview_();
}

// Shows the typed text in each font and the current ink, with a sample in place of blank text. The
// sample is for display: build_png renders what is really in the field.
void SignatureCaptureDialog::refresh_fonts_()
{
    QString text = typed->text().trimmed();
    if (text.isEmpty())
        text = kind == QLatin1String("initials") ? INITIALS_SAMPLE : QStringLiteral("Your Name");
    for (QRadioButton* button : font_buttons) {
        button->setText(text);
        QPalette palette = button->palette();
        palette.setColor(QPalette::WindowText, to_qcolor(ink_));
        palette.setColor(QPalette::ButtonText, to_qcolor(ink_));
        button->setPalette(palette);
    }
}

// Recolors from imported_, which itself is never recolored, so repeated ink changes don't build on
// each other. Errors are shown in the preview label and don't reach set_ink.
void SignatureCaptureDialog::refresh_preview_()
{
    if (!imported_)
        return;
    try {
        import_preview->setPixmap(png_preview(signing::recolor_ink(*imported_, ink_), 440, 150));
    } catch (...) {
        import_preview->setText(message_of(std::current_exception()));
    }
}

void SignatureCaptureDialog::use_image(const QByteArray& bytes)
{
    try {
        check_picture_size(bytes);
        // Assigned after both calls succeed, so a rejected picture leaves the earlier one and its
        // preview in place.
        imported_ = signing::trim_and_clear_background(bytes);
    } catch (...) {
        error_line->setText(message_of(std::current_exception()));
        return;
    }
    refresh_preview_();
    error_line->clear();
}

void SignatureCaptureDialog::choose_image()
{
    const QStringList files = window_dialogs().open_files(this, QStringLiteral("Choose Signature Image"), QString(),
                                                          QStringLiteral("Images (*.png *.jpg *.jpeg)"));
    // An empty list means no file was picked; the current picture and error text stay as they are.
    if (files.isEmpty())
        return;
    QFile file(files.first());
    if (!file.open(QIODevice::ReadOnly)) {
        error_line->setText(QStringLiteral("That image couldn't be read: %1").arg(file.errorString()));
        return;
    }
    use_image(file.readAll());
}

// Each tab supplies the shape and recolor_ink applies the chosen ink last; drawn and typed
// signatures are first rendered in black. Exceptions pass to the caller, and save_ turns them into
// the error text.
QByteArray SignatureCaptureDialog::build_png()
{
    switch (tabs->currentIndex()) {
    case 0:
        return signing::recolor_ink(pad->to_png(3.0, QColor(Qt::black)), ink_);
    case 1: {
        // checkedId is -1 when no button is checked, which falls back to the first font.
        const int checked = std::max(font_group->checkedId(), 0);
        return signing::recolor_ink(signing::render_typed(typed->text(), SIGNATURE_FONTS[checked], signing::INK_BLACK),
                                    ink_);
    }
    default:
        if (!imported_)
            throw PdfError(QStringLiteral("Choose an image first."));
        return signing::recolor_ink(*imported_, ink_);
    }
}

// The trimmed "Save as" text; a blank or all-space field falls back to a name that fits the kind.
QString SignatureCaptureDialog::label() const
{
    const QString name = save_as->text().trimmed();
    if (!name.isEmpty())
        return name;
    return kind == QLatin1String("initials") ? QStringLiteral("Initials") : QStringLiteral("Signature");
}

void SignatureCaptureDialog::save_()
{
    try {
        // If build_png throws, png_ keeps its former value and accept is not reached.
        png_ = build_png();
    } catch (...) {
        error_line->setText(message_of(std::current_exception()));
        return;
    }
    accept();
}

}  // namespace vivuruzoriz
