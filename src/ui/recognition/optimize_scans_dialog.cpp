/*
 * Collects the settings for cleaning up scanned pages and previews their effect on one page at a
 * time. The step panels hold the real state of each step; the simple tick boxes are a second view
 * of them, kept equal by sync_(). A changed setting or page restarts a short timer, which calls
 * update_preview(): it takes the page's picture on the GUI thread and hands the slow steps to a
 * worker. preview_done_() receives the result, show_outcome_() stores it in last_, and show_()
 * draws it. Only one worker runs at a time, guarded by busy_, with again_ remembering that a newer
 * preview is wanted.
 */
#include "ui/recognition/optimize_scans_dialog.h"

#include "core/base/errors.h"
#include "core/pages/page_ranges.h"
#include "core/storage/settings.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <opencv2/imgproc.hpp>

namespace vivuruzoriz {

namespace {

constexpr int AREA_W = 270;
constexpr int AREA_H = 350;

QPixmap pixmap_of(const cv::Mat& picture)
{
    // An empty picture gives a null pixmap, which leaves the label blank.
    if (picture.empty())
        return {};
    QImage image;
    if (picture.channels() == 1) {
        // QImage only wraps the matrix's memory here, so copy() is needed to make the image own
        // its pixels. The step is passed because matrix rows can be longer than their visible
        // pixels.
        image = QImage(picture.data, picture.cols, picture.rows, int(picture.step), QImage::Format_Grayscale8).copy();
    } else {
        cv::Mat rgb;
        // OpenCV keeps color as blue, green, red, while Format_RGB888 wants red first. The
        // converted matrix ends with this block, so without copy() the image would point at freed
        // memory.
        cv::cvtColor(picture, rgb, cv::COLOR_BGR2RGB);
        image = QImage(rgb.data, rgb.cols, rgb.rows, int(rgb.step), QImage::Format_RGB888).copy();
    }
    // The picture is fitted inside the area with its shape kept: 1000 x 2000 pixels become 175 x
    // 350, limited by the height.
    return QPixmap::fromImage(image.scaled(AREA_W, AREA_H, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

QLabel* picture_area(QWidget* parent)
{
    auto* label = new QLabel(parent);
    // A fixed size keeps the layout still when pictures of different shapes, or a message instead
    // of a picture, are shown.
    label->setFixedSize(AREA_W, AREA_H);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("background: #808080; color: white;"));
    return label;
}

// Any word other than "off" and "manual" counts as automatic, the same rule as in
// StepPanel::set_mode().
QString state_word(const QString& mode)
{
    if (mode == QLatin1String("off"))
        return QStringLiteral("off");
    return mode == QLatin1String("manual") ? QStringLiteral("manual") : QStringLiteral("automatic");
}

}  // namespace

// Builds the controls for one step, chosen by its key. Only the value widget that the step needs
// is made; of turn, number and slider the others stay null, so callers must pick the member that
// fits the key. Starting values are set before the signals are connected, so construction emits no
// changed().
StepPanel::StepPanel(const QString& step_key, QWidget* parent) : QWidget(parent), step(step_key)
{
    auto* layout = new QVBoxLayout(this);
    auto* tip = new QLabel(STEP_TIPS.value(step), this);
    tip->setWordWrap(true);
    layout->addWidget(tip);
    auto* row = new QHBoxLayout;
    off = new QRadioButton(QStringLiteral("Off"), this);
    automatic = new QRadioButton(QStringLiteral("Automatic"), this);
    manual = new QRadioButton(step == QLatin1String("color") ? QStringLiteral("Manual threshold")
                                                             : QStringLiteral("Manual"),
                              this);
    auto* group = new QButtonGroup(this);
    for (QRadioButton* b : {off, automatic, manual}) {
        group->addButton(b);
        row->addWidget(b);
    }
    row->addStretch();
    layout->addLayout(row);
    // Color always has some outcome, so it offers no Off; the button still exists because mode()
    // and set_mode() use it.
    if (step == QLatin1String("color"))
        off->hide();
    automatic->setChecked(true);

    manual_area = new QWidget(this);
    auto* form = new QFormLayout(manual_area);
    form->setContentsMargins(16, 0, 0, 0);
    const auto spin = [this](double low, double high, double by, double start, int decimals, const QString& suffix) {
        number = new QDoubleSpinBox(manual_area);
        // The range must come before the value, which is cut to the range in force when it is set.
        number->setRange(low, high);
        number->setSingleStep(by);
        number->setDecimals(decimals);
        number->setValue(start);
        number->setSuffix(suffix);
        connect(number, &QDoubleSpinBox::valueChanged, this, &StepPanel::changed);
    };
    const auto slide = [this](int low, int high, int start, const QString& left, const QString& right,
                              const QString& tooltip) {
        slider = new QSlider(Qt::Horizontal, manual_area);
        // Range first here too: a new slider ends at 99, so a start of 222 would be cut to 99 and
        // then raised to 180 by the range 180 to 250.
        slider->setRange(low, high);
        slider->setValue(start);
        slider->setToolTip(tooltip);
        connect(slider, &QSlider::valueChanged, this, &StepPanel::changed);
        auto* box = new QWidget(manual_area);
        auto* h = new QHBoxLayout(box);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(new QLabel(left, box));
        h->addWidget(slider, 1);
        h->addWidget(new QLabel(right, box));
        return box;
    };
    if (step == QLatin1String("direction")) {
        turn = new QComboBox(manual_area);
        turn->addItem(QStringLiteral("90° clockwise"), 90);
        turn->addItem(QStringLiteral("180° (upside down)"), 180);
        // Turns are stored as clockwise degrees, so a counterclockwise quarter turn is 270.
        turn->addItem(QStringLiteral("90° counterclockwise"), 270);
        connect(turn, &QComboBox::currentIndexChanged, this, &StepPanel::changed);
        form->addRow(QStringLiteral("Turn every page:"), turn);
    } else if (step == QLatin1String("straighten")) {
        spin(-10, 10, 0.1, 0, 1, QStringLiteral("°"));
        number->setToolTip(QStringLiteral("Positive turns the picture counterclockwise"));
        form->addRow(QStringLiteral("Turn the picture by:"), number);
    } else if (step == QLatin1String("borders")) {
        spin(0, 50, 1, 5, 2, QStringLiteral(" mm"));
        form->addRow(QStringLiteral("Clear at every edge:"), number);
    } else if (step == QLatin1String("clean")) {
        spin(0.05, 2.0, 0.05, 0.3, 2, QStringLiteral(" mm"));
        form->addRow(QStringLiteral("Remove specks up to:"), number);
    } else if (step == QLatin1String("bleed_through")) {
        QWidget* box = slide(180, 250, 222, QStringLiteral("Less"), QStringLiteral("More"),
                             QStringLiteral("Further right removes darker marks too (and faint pencil or stamps)"));
        // A lower cutoff stands for removing more, so the slider is drawn reversed: the right end,
        // "More", is 180 and the left end, "Less", is 250. value() still returns the real cutoff.
        slider->setInvertedAppearance(true);
        form->addRow(QStringLiteral("Remove:"), box);
    } else {
        // Reached by "color", and by any key not named above.
        QWidget* box = slide(20, 235, 160, QStringLiteral("Lighter"), QStringLiteral("Darker"),
                             QStringLiteral("Black and white: further right keeps fainter writing (text gets bolder)"));
        form->addRow(QStringLiteral("Black and white:"), box);
    }
    layout->addWidget(manual_area);
    layout->addStretch();
    // Matches the Automatic start. The panel doesn't enable this area itself; the dialog's sync_()
    // does so when the mode becomes manual.
    manual_area->setEnabled(false);
    // Switching modes toggles two buttons, the old one off and the new one on. Passing on only the
    // checked one gives a single changed() per switch, at a time when mode() already returns the
    // new mode.
    connect(group, &QButtonGroup::buttonToggled, this, [this](QAbstractButton*, bool checked) {
        if (checked)
            emit changed();
    });
}

QString StepPanel::mode() const
{
    if (manual->isChecked())
        return QStringLiteral("manual");
    return off->isChecked() ? QStringLiteral("off") : QStringLiteral("auto");
}

// Checking a button that is already checked emits nothing, so setting the current mode again
// causes no changed() and no new preview.
void StepPanel::set_mode(const QString& mode)
{
    if (mode == QLatin1String("manual"))
        manual->setChecked(true);
    else if (mode == QLatin1String("off"))
        off->setChecked(true);
    else
        automatic->setChecked(true);
}

// The order matters: the group functions create the widgets, connect_controls_() needs them all,
// and the changes after it rely on its connections to reach the panels and the timer.
OptimizeScansDialog::OptimizeScansDialog(OptimizeScansDialogRoles window, const QList<int>& scanned, int current,
                                         bool ocr_available)
    : QDialog(window.messages().frame()), window_(window), scanned_(scanned), previewable_(scanned), ocr_available_(ocr_available)
{
    setWindowTitle(QStringLiteral("Optimize Scans"));
    setMinimumSize(1020, 620);
    auto* outer = new QVBoxLayout(this);
    auto* columns = new QHBoxLayout;
    outer->addLayout(columns, 1);
    auto* left = new QVBoxLayout;
    columns->addLayout(left, 1);
    left->addWidget(pages_group_(int(scanned.size())));
    left->addWidget(cleanup_group_(), 1);
    left->addWidget(result_group_(ocr_available));
    left->addStretch();
    columns->addWidget(preview_group_());
    outer->addWidget(buttons_());
    connect_controls_();

    if (!ocr_available) {
        // Unticking goes through the connected toggled signal, which sets the direction panel to
        // "off". The Automatic button is then disabled as well, but a manual turn stays possible
        // since it needs no recognition.
        simple[QStringLiteral("direction")]->setChecked(false);
        simple[QStringLiteral("direction")]->setEnabled(false);
        simple[QStringLiteral("direction")]->setToolTip(
            QStringLiteral("Needs text recognition (Tesseract), which isn't installed"));
        panels[QStringLiteral("direction")]->automatic->setEnabled(false);
    }
    // Opens on the current page if it is a scan, otherwise on the first one. With scans 2, 5 and 9
    // (0-based), current 5 gives position 1 and current 4 gives position 0.
    const int at = previewable_.indexOf(current);
    position_ = at >= 0 ? at : 0;
    update_position_();
    step_list->setCurrentRow(0);
    // Sets the view, the "Whole clean-up" box and the button text to match each other, and starts
    // the timer for the first preview.
    set_advanced(false);
    sync_();
}

QGroupBox* OptimizeScansDialog::pages_group_(int n)
{
    auto* pages_group = new QGroupBox(QStringLiteral("Pages"), this);
    auto* pages_layout = new QVBoxLayout(pages_group);
    all_pages = new QRadioButton(QStringLiteral("All %1 scanned page%2").arg(n).arg(n == 1 ? "" : "s"), pages_group);
    some_pages = new QRadioButton(QStringLiteral("Pages:"), pages_group);
    page_box = new QLineEdit(pages_group);
    page_box->setPlaceholderText(QStringLiteral("e.g. 1-5, 8"));
    all_pages->setChecked(true);
    auto* some_row = new QHBoxLayout;
    some_row->addWidget(some_pages);
    some_row->addWidget(page_box, 1);
    pages_layout->addWidget(all_pages);
    pages_layout->addLayout(some_row);
    // Typing a range selects it; textEdited doesn't fire for text set by code.
    connect(page_box, &QLineEdit::textEdited, this, [this] { some_pages->setChecked(true); });
    return pages_group;
}

// Simple tick boxes, or the steps listed beside the panel of the one chosen.
QGroupBox* OptimizeScansDialog::cleanup_group_()
{
    auto* cleanup_group = new QGroupBox(QStringLiteral("Clean-up"), this);
    auto* cleanup_layout = new QVBoxLayout(cleanup_group);
    stack_ = new QStackedWidget(cleanup_group);
    simple_view_ = new QWidget(stack_);
    auto* simple_layout = new QVBoxLayout(simple_view_);
    // Each key in SIMPLE_LABELS must also be in scans::STEPS. The dialog looks the panels up with
    // panels[step], which would insert a null pointer for a key that has no panel.
    for (const auto& [step, text] : SIMPLE_LABELS) {
        auto* box = new QCheckBox(text, simple_view_);
        box->setChecked(true);
        simple[step] = box;
        simple_layout->addWidget(box);
    }
    simple_layout->addStretch();
    advanced_view_ = new QWidget(stack_);
    auto* advanced_layout = new QHBoxLayout(advanced_view_);
    step_list = new QListWidget(advanced_view_);
    step_list->setMinimumWidth(230);
    auto* panel_stack = new QStackedWidget(advanced_view_);
    // List rows and stacked panels are filled in the same loop, so a row number is also the index
    // of its panel and of its step in scans::STEPS. The row handler, show_outcome_() and show_()
    // depend on this.
    for (const QString& step : scans::STEPS) {
        step_list->addItem(scans::STEP_NAMES.value(step));
        auto* panel = new StepPanel(step, panel_stack);
        panels[step] = panel;
        panel_stack->addWidget(panel);
    }
    advanced_layout->addWidget(step_list);
    advanced_layout->addWidget(panel_stack, 1);
    stack_->addWidget(simple_view_);
    stack_->addWidget(advanced_view_);
    cleanup_layout->addWidget(stack_);
    connect(step_list, &QListWidget::currentRowChanged, this, [this, panel_stack](int row) {
        // The row is -1 when the list has no current item.
        if (row >= 0)
            panel_stack->setCurrentIndex(row);
        // A new row needs no new preview: last_ holds the views of the steps, so the pictures are
        // only drawn again.
        show_();
    });
    return cleanup_group;
}

QGroupBox* OptimizeScansDialog::result_group_(bool ocr_available)
{
    auto* result_group = new QGroupBox(QStringLiteral("Result"), this);
    auto* result_form = new QFormLayout(result_group);
    color = new QComboBox(result_group);
    for (const auto& [key, text] : COLOR_MODES)
        color->addItem(text, key);
    resolution = new QComboBox(result_group);
    // "Keep the scan's resolution" has no number and is stored as an invalid QVariant, which
    // options() turns back into nullopt.
    for (const auto& [dpi, text] : RESOLUTIONS)
        resolution->addItem(text, dpi ? QVariant(*dpi) : QVariant());
    blanks = new QCheckBox(QStringLiteral("Remove blank pages (you'll choose which)"), result_group);
    blanks->setChecked(true);
    ocr = new QCheckBox(QStringLiteral("Recognize text afterwards (OCR), so it can be searched and copied"),
                        result_group);
    ocr->setEnabled(ocr_available);
    result_form->addRow(QStringLiteral("Color:"), color);
    result_form->addRow(QStringLiteral("Resolution:"), resolution);
    result_form->addRow(blanks);
    result_form->addRow(ocr);
    return result_group;
}

// The page as scanned and as it will be, with the way from page to page.
QGroupBox* OptimizeScansDialog::preview_group_()
{
    auto* preview_group = new QGroupBox(QStringLiteral("Preview"), this);
    auto* preview_layout = new QVBoxLayout(preview_group);
    auto* nav = new QHBoxLayout;
    previous = new QPushButton(style()->standardIcon(QStyle::SP_ArrowLeft), QString(), preview_group);
    previous->setToolTip(QStringLiteral("Previous scanned page"));
    position = new QLabel(preview_group);
    next = new QPushButton(style()->standardIcon(QStyle::SP_ArrowRight), QString(), preview_group);
    next->setToolTip(QStringLiteral("Next scanned page"));
    whole = new QCheckBox(QStringLiteral("Whole clean-up"), preview_group);
    whole->setToolTip(QStringLiteral("Show the page as scanned and as it will be, instead of the chosen step"));
    nav->addWidget(previous);
    nav->addWidget(position);
    nav->addWidget(next);
    nav->addStretch();
    nav->addWidget(whole);
    preview_layout->addLayout(nav);
    auto* pictures = new QHBoxLayout;
    // One loop builds both columns. The tuples hold the addresses of the label members, so the
    // assignments through title and area fill before_title, before, after_title and after.
    for (auto [title, area, text] : {std::tuple{&before_title, &before, QStringLiteral("Before")},
                                     std::tuple{&after_title, &after, QStringLiteral("After")}}) {
        auto* col = new QVBoxLayout;
        *title = new QLabel(text, preview_group);
        *area = picture_area(preview_group);
        col->addWidget(*title);
        col->addWidget(*area);
        pictures->addLayout(col);
    }
    preview_layout->addLayout(pictures);
    detail = new QLabel(preview_group);
    detail->setWordWrap(true);
    preview_layout->addWidget(detail);
    preview_layout->addStretch();
    return preview_group;
}

QDialogButtonBox* OptimizeScansDialog::buttons_()
{
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok = buttons->button(QDialogButtonBox::Ok);
    ok->setText(QStringLiteral("Optimize"));
    advanced_button = new QPushButton(QStringLiteral("Advanced…"), this);
    advanced_button->setCheckable(true);
    advanced_button->setToolTip(QStringLiteral("Each step Off, Automatic or Manual, with a preview of that step"));
    // A button with ResetRole triggers neither accepted nor rejected, so switching views leaves
    // the dialog open.
    buttons->addButton(advanced_button, QDialogButtonBox::ResetRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(advanced_button, &QPushButton::toggled, this, [this](bool on) { set_advanced(on); });
    return buttons;
}

// The preview is made again a moment after any setting changes.
void OptimizeScansDialog::connect_controls_()
{
    // The watcher lives on the GUI thread and its finished signal arrives there, so
    // preview_done_() may touch widgets.
    worker_ = new QFutureWatcher<Outcome>(this);
    connect(worker_, &QFutureWatcher<Outcome>::finished, this, [this] { preview_done_(); });
    timer = new QTimer(this);
    // Each start() begins the 300 ms again, so dragging a slider leads to one preview after the
    // last movement instead of one per value.
    timer->setSingleShot(true);
    timer->setInterval(300);
    connect(timer, &QTimer::timeout, this, &OptimizeScansDialog::update_preview);

    // Keeping the simple boxes and the panels in line.
    for (auto it = simple.begin(); it != simple.end(); ++it) {
        const QString step = it.key();
        connect(it.value(), &QCheckBox::toggled, this, [this, step](bool on) {
            // Ignores ticks made by sync_(). Otherwise choosing Manual for a step that was off
            // would tick its box, and this handler would set the step to "auto", losing the manual
            // choice.
            if (syncing_)
                return;
            panels[step]->set_mode(on ? QStringLiteral("auto") : QStringLiteral("off"));
            timer->start();
        });
    }
    for (StepPanel* panel : panels)
        connect(panel, &StepPanel::changed, this, [this] {
            // Runs before the timer so that the value area and the tick box match the new mode at
            // once, without waiting for the preview.
            sync_();
            timer->start();
        });
    // The overload without arguments is needed: start(int) would take the combo box's new index as
    // the interval in milliseconds.
    connect(color, &QComboBox::currentIndexChanged, timer, qOverload<>(&QTimer::start));
    connect(whole, &QCheckBox::toggled, this, [this] { show_(); });
    connect(previous, &QPushButton::clicked, this, [this] { step_scan(-1); });
    connect(next, &QPushButton::clicked, this, [this] { step_scan(1); });
}

// Reads the panels in both views, which works because the tick boxes write through to them. Manual
// values are copied whatever the mode is, except the black and white threshold, which is set only
// for manual and otherwise keeps its default. The widget read for each step must be the one its
// StepPanel creates.
scans::CleanupOptions OptimizeScansDialog::options() const
{
    scans::CleanupOptions o;
    o.direction = panels[QStringLiteral("direction")]->mode();
    o.turn = panels[QStringLiteral("direction")]->turn->currentData().toInt();
    o.straighten = panels[QStringLiteral("straighten")]->mode();
    o.angle = panels[QStringLiteral("straighten")]->number->value();
    o.borders = panels[QStringLiteral("borders")]->mode();
    o.border_mm = panels[QStringLiteral("borders")]->number->value();
    o.clean = panels[QStringLiteral("clean")]->mode();
    o.speck_mm = panels[QStringLiteral("clean")]->number->value();
    o.bleed_through = panels[QStringLiteral("bleed_through")]->mode();
    o.bleed_cutoff = panels[QStringLiteral("bleed_through")]->slider->value();
    o.color = color->currentData().toString();
    const StepPanel* color_panel = panels[QStringLiteral("color")];
    if (color_panel->mode() == QLatin1String("manual"))
        o.bw_threshold = color_panel->slider->value();
    const QVariant dpi = resolution->currentData();
    // An invalid QVariant means the scan's own resolution is kept. Testing it first matters, since
    // toInt() would turn it into 0.
    o.dpi = dpi.isValid() ? std::optional<int>(dpi.toInt()) : std::nullopt;
    const QString language = window_.libraries().user_settings()->ocr_language;
    o.language = language.isEmpty() ? QStringLiteral("eng") : language;
    return o;
}

QList<int> OptimizeScansDialog::pages() const
{
    if (all_pages->isChecked())
        return scanned_;
    const PdfSession* s = window_.steps().session();
    // Without an open session the page count passed on is 0.
    return parse_page_ranges(page_box->text(), s ? s->page_count() : 0);
}

void OptimizeScansDialog::set_advanced(bool on)
{
    // The button is the master state. If it disagrees, checking it emits toggled, which calls this
    // method again with the states equal, and that inner call does the work; returning here keeps
    // it from being done twice.
    if (advanced_button->isChecked() != on) {
        advanced_button->setChecked(on);
        return;
    }
    // Must be set before the "Whole clean-up" box changes below, because its toggled signal calls
    // show_(), which reads advanced_.
    advanced_ = on;
    stack_->setCurrentWidget(on ? advanced_view_ : simple_view_);
    whole->setChecked(!on);
    whole->setVisible(on);
    advanced_button->setText(on ? QStringLiteral("Simple…") : QStringLiteral("Advanced…"));
    // A tick box can't express a manual value, so manual steps go back to automatic, or to off for
    // the direction when there is no recognition to find it. Steps that are off stay off. Color
    // isn't in SIMPLE_LABELS, so its panel is left as it was.
    if (!on) {
        for (const auto& [step, text] : SIMPLE_LABELS) {
            StepPanel* panel = panels[step];
            if (panel->mode() != QLatin1String("manual"))
                continue;
            const bool direction_without_ocr = step == QLatin1String("direction") && !ocr_available_;
            panel->set_mode(direction_without_ocr ? QStringLiteral("off") : QStringLiteral("auto"));
        }
    }
    timer->start();
}

// Copies state from the panels to the other widgets, never the other way. A manual step shows as
// ticked, since only "off" clears a box. syncing_ is held while the boxes change so that their
// handlers don't write back to the panels.
void OptimizeScansDialog::sync_()
{
    syncing_ = true;
    for (StepPanel* panel : panels)
        panel->manual_area->setEnabled(panel->mode() == QLatin1String("manual"));
    for (auto it = simple.begin(); it != simple.end(); ++it)
        it.value()->setChecked(panels[it.key()]->mode() != QLatin1String("off"));
    syncing_ = false;
}

void OptimizeScansDialog::update_position_()
{
    const int count = int(previewable_.size());
    // Pages and positions are 0-based inside and shown from 1: position 1 in scans 2, 5 and 9
    // reads "Page 6  (scan 2 of 3)".
    position->setText(QStringLiteral("Page %1  (scan %2 of %3)")
                          .arg(previewable_.value(position_) + 1)
                          .arg(position_ + 1)
                          .arg(count));
    previous->setEnabled(position_ > 0);
    next->setEnabled(position_ < count - 1);
}

void OptimizeScansDialog::step_scan(int step)
{
    // std::clamp needs an upper limit no lower than the lower one; the inner max() ensures that
    // for an empty list, where size - 1 is -1.
    const int to = std::clamp(position_ + step, 0, std::max(0, int(previewable_.size()) - 1));
    if (to == position_)
        return;
    position_ = to;
    update_position_();
    // Going through the timer lets quick clicks pass over pages without making a preview for each.
    timer->start();
}

OptimizeScansDialog::~OptimizeScansDialog()
{
    // The steps use no widget, but no worker outlives the dialog that started it.
    worker_->waitForFinished();
}

// Runs from the timer, and again from preview_done_() when a request came in meanwhile. Everything
// that reads the document or a widget happens here on the GUI thread; the worker gets only copies.
void OptimizeScansDialog::update_preview()
{
    PdfSession* s = window_.steps().session();
    if (!s)
        return;
    if (busy_) {
        again_ = true;  // made again with the latest settings once the one under way ends
        return;
    }
    const int index = preview_index();
    const scans::CleanupOptions o = options();
    std::optional<scans::PreviewPicture> input;
    try {
        input = scans::preview_picture(s->doc(), index, o);
    } catch (const std::exception& e) {
        const auto* pdf = dynamic_cast<const PdfError*>(&e);
        show_outcome_({index, std::nullopt, pdf ? pdf->message() : QString::fromUtf8(e.what())});
        return;
    }
    if (!input) {
        // No picture and no error text is how show_() learns that the page isn't a scan.
        show_outcome_({index, std::nullopt, {}});
        return;
    }
    // A direction found earlier for this page is passed along from known, so it needn't be found
    // again. A manual turn takes neither path: it isn't replaced by a known value, and it isn't
    // recorded as a found one.
    const bool automatic = o.on(QStringLiteral("direction")) && o.direction != QLatin1String("manual");
    const std::optional<int> turn =
        automatic && known.contains(index) ? std::optional(known.value(index)) : std::nullopt;
    busy_ = true;
    // Straightening and the direction test take seconds on a full page: off the GUI thread,
    // on a copy of the picture.
    worker_->setFuture(QtConcurrent::run([input = *input, o, turn, index, automatic]() -> Outcome {
        // Errors are turned into text inside the task, because an exception that left it would be
        // thrown again by worker_->result() in preview_done_().
        try {
            return {index, scans::preview_of(input, o, 540, turn), {}, automatic};
        } catch (const PdfError& e) {
            return {index, std::nullopt, e.message()};
        } catch (const std::exception& e) {
            return {index, std::nullopt, QString::fromUtf8(e.what())};
        }
    }));
}

void OptimizeScansDialog::preview_done_()
{
    // Has to be cleared before update_preview() is called below, which would otherwise only set
    // again_ and return, with no worker left to finish.
    busy_ = false;
    const Outcome outcome = worker_->result();
    // Stored even when the pictures are about to be thrown away, so the next run can use the
    // direction already found.
    if (outcome.preview && outcome.found_turn)
        known[outcome.index] = outcome.preview->turn;
    if (again_) {
        // What was made is already out of date.
        again_ = false;
        update_preview();
        return;
    }
    show_outcome_(outcome);
}

// Every outcome ends here, and previewShown() is emitted on both paths. A failure clears last_ and
// have_preview_, so that a later show_() from a row change doesn't overwrite the message.
void OptimizeScansDialog::show_outcome_(const Outcome& outcome)
{
    if (!outcome.error.isEmpty()) {
        have_preview_ = false;
        last_.reset();
        after->setPixmap({});
        after->setText(QStringLiteral("No preview:\n") + outcome.error);
        emit previewShown();
        return;
    }
    last_ = outcome.preview;
    // Also true when last_ is empty: the answer "not a scanned page" is a finished preview too,
    // and show_() has a case for it.
    have_preview_ = true;
    for (int row = 0; row < int(scans::STEPS.size()); ++row) {
        const QString step = scans::STEPS[row];
        const QString mode = panels[step]->mode();
        QString text = scans::STEP_NAMES.value(step) + QStringLiteral(": ") + state_word(mode);
        const scans::StepView* view = last_ ? last_->step(step) : nullptr;
        // The second line of a row holds what the step reported for this page; a step that is off,
        // or has no view, shows its mode alone.
        if (mode != QLatin1String("off") && view)
            text += QStringLiteral("\n   ") + view->detail;
        step_list->item(row)->setText(text);
    }
    show_();
    emit previewShown();
}

// Draws from last_ and the current choices without calculating anything, so it is cheap enough to
// call on each row change. Before the first preview, or after a failed one, it leaves the labels
// alone.
void OptimizeScansDialog::show_()
{
    if (!have_preview_)
        return;
    if (!last_) {
        before->setPixmap({});
        before->setText(QStringLiteral("Not a scanned page"));
        after->setPixmap({});
        after->setText({});
        detail->clear();
        return;
    }
    // With no current row, -1 becomes 0 and the first step is used.
    const int row = std::max(0, step_list->currentRow());
    const QString step = scans::STEPS.value(row);
    const QString name = scans::STEP_NAMES.value(step);
    const scans::StepView* view = last_->step(step);
    const auto whole_cleanup = [this](const QString& line) {
        before_title->setText(QStringLiteral("As scanned"));
        after_title->setText(QStringLiteral("After the clean-up"));
        before->setPixmap(pixmap_of(last_->original));
        after->setPixmap(pixmap_of(last_->final));
        detail->setText(line);
    };
    // The simple view has no step to choose, so it shows the original beside the final picture,
    // with the details of the steps joined by "; ".
    if (!advanced_ || whole->isChecked()) {
        QStringList parts;
        for (const scans::StepView& s : last_->steps)
            parts << scans::STEP_NAMES.value(s.step) + QStringLiteral(": ") + s.detail;
        whole_cleanup(parts.join(QStringLiteral("; ")));
    } else if (view && panels[step]->mode() != QLatin1String("off")) {
        // Here the pair is the step's own input and output, so earlier steps may already have
        // changed the "before" picture.
        before_title->setText(QStringLiteral("Before: %1").arg(name.toLower()));
        after_title->setText(QStringLiteral("After: %1").arg(name.toLower()));
        before->setPixmap(pixmap_of(view->before));
        after->setPixmap(pixmap_of(view->after));
        detail->setText(view->detail);
    } else {
        whole_cleanup(QStringLiteral("%1 is off.").arg(name));
    }
}

}  // namespace vivuruzoriz
