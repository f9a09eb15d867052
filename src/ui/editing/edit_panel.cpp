/*
 * Builds a column of editing controls and keeps their enabled state and hints in step with what is
 * selected on the page. The object and colour buttons pass requests to the edit controller and
 * then call update_from_selection(), which the controller's selection and mode signals also reach.
 * That method works everything out afresh from the controller, the page view and the text
 * formatter, so the panel keeps no copy of the selection. It uses the buttons and hints without
 * null checks, so all of them must exist before its first call at the end of the constructor.
 */
#include "ui/editing/edit_panel.h"

#include "ui/editing/edit_controller.h"
#include "ui/services/overlay_id.h"
#include "ui/markup/item_bar.h"
#include "ui/markup/text_format.h"
#include "ui/services/arrow_keys.h"
#include "ui/services/icons.h"
#include "ui/viewer/page_view.h"

#include <QAction>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QVBoxLayout>

#include <array>

namespace vivuruzoriz {

namespace {

const char* const BUTTON_STYLE = "text-align: left; padding: 4px 6px;";

QLabel* wrapped_hint(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: palette(mid);"));
    // A hint wraps in the width the controls need and never widens the panel: it comes and goes
    // with the selection, and a panel changing width would move the page beside it.
    QSizePolicy policy = label->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Ignored);
    label->setSizePolicy(policy);
    return label;
}

// The outline colour of the first shape, else its fill, else black.
QColor first_shape_color(const QList<editing::PageDrawing>& shapes)
{
    if (!shapes.isEmpty()) {
        const auto& path = shapes.first().path;
        // The channels are fractions from 0 to 1, as fromRgbF expects: {1.0, 0.5, 0.0} becomes
        // roughly red 255, green 128, blue 0. A path with neither an outline colour nor a fill
        // leaves this empty and falls through to the black below.
        const std::optional<std::array<double, 3>> c = path.color ? path.color : path.fill;
        if (c)
            return QColor::fromRgbF(float((*c)[0]), float((*c)[1]), float((*c)[2]));
    }
    return Qt::black;
}

}  // namespace

QLabel* _heading(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(
        QStringLiteral("font-weight: 700; letter-spacing: 1px; color: palette(mid); padding-top: 10px;"));
    return label;
}

EditPanel::EditPanel(EditPanelRoles window, EditController* edit, TextFormatter* text_format)
    : QWidget(window.messages().frame()), w_(window), edit_(edit), text_format_(text_format)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 4, 10, 10);

    layout->addWidget(_heading(QStringLiteral("FORMAT"), this));
    format_hint = wrapped_hint(
        QStringLiteral("Select text (one line, several with a box or Shift+click, or text you added) to change its format."),
        this);
    layout->addWidget(format_hint);
    format_bar = new TextFormatBar(this, 2);
    layout->addWidget(format_bar);
    text_format_->add_bar(format_bar);

    layout->addWidget(_heading(QStringLiteral("OBJECTS"), this));
    objects_hint = wrapped_hint(
        QStringLiteral("Select images, lines or boxes to flip, rotate or delete them (Delete works on anything selected)."),
        this);
    layout->addWidget(objects_hint);
    auto* grid = new QGridLayout;
    // The key is the button's object name, its place in object_buttons and, for the flips and
    // rotations, the argument of transform_selected(). Changing one means changing the lookups in
    // update_from_selection() too, because value() returns null for an unknown key and the result
    // is used at once.
    struct Row {
        const char* key;
        const char* icon;
        const char* text;
    };
    const Row rows[] = {
        {"flip_v", "arrows-up-down", "Flip Vertical"},      {"flip_h", "arrows-left-right", "Flip Horizontal"},
        {"rotate_ccw", "rotate-left", "Rotate Left"},       {"rotate_cw", "rotate-right", "Rotate Right"},
        {"replace", "image", "Replace Image…"},             {"delete", "trash", "Delete"},
    };
    int at = 0;
    for (const Row& row : rows) {
        const QString key = QLatin1String(row.key);
        auto* button = new QPushButton(fa::icon(QLatin1String(row.icon)), QString::fromUtf8(row.text), this);
        button->setObjectName(key);
        button->setStyleSheet(QLatin1String(BUTTON_STYLE));
        // Two buttons to a row, filled left to right: the fourth entry has at = 3, so it lands in
        // row 1, column 1.
        grid->addWidget(button, at / 2, at % 2);
        ++at;
        object_buttons.insert(key, button);
        // The key is captured by value because the loop's variable is gone by the time of a click.
        connect(button, &QPushButton::clicked, this, [this, key] {
            EditController* edit = edit_;
            if (key == QLatin1String("replace")) {
                // The picture to replace is looked up at the click. With no selected markup, or an
                // id that does not name an image, nothing is replaced.
                const std::optional<QString> id = w_.pages().page_view()->selected_markup();
                if (id && of_kind(parse_overlay_id(*id), OverlayKind::IMAGE))
                    edit->replace_image(*id);
            } else if (key == QLatin1String("delete")) {
                edit->delete_object();
            } else {
                edit->transform_selected(key);
            }
            update_from_selection();
        });
    }
    layout->addLayout(grid);

    color = new QPushButton(QStringLiteral("Shape Color…"), this);
    color->setObjectName(QStringLiteral("shape_color"));
    color->setStyleSheet(QLatin1String(BUTTON_STYLE));
    color->setToolTip(QStringLiteral("Color of the selected lines and boxes"));
    connect(color, &QPushButton::clicked, this, &EditPanel::pick_shape_color_);
    layout->addWidget(color);

    layout->addWidget(_heading(QStringLiteral("SCANNED DOCUMENTS"), this));
    ocr = new QPushButton(fa::icon(QStringLiteral("wand-magic-sparkles")), QStringLiteral("Recognize Text (OCR)…"), this);
    ocr->setObjectName(QStringLiteral("ocr"));
    ocr->setStyleSheet(QLatin1String(BUTTON_STYLE));
    ocr->setToolTip(QStringLiteral("Scanned pages are pictures: recognize the text first so it can be found and copied"));
    // The click is passed on as the panel's own signal; recognition is left to whoever connects to
    // it.
    connect(ocr, &QPushButton::clicked, this, &EditPanel::recognizeTextRequested);
    layout->addWidget(ocr);

    bounds = new QCheckBox(QStringLiteral("Show bounding boxes"), this);
    bounds->setToolTip(QStringLiteral("Outline every line of text and image you can edit"));
    // The page view is fetched at each toggle, not kept, so the setting goes to the view that is
    // current at that moment.
    connect(bounds, &QCheckBox::toggled, this, [this](bool on) { w_.pages().page_view()->set_bounding_boxes(on); });
    layout->addWidget(bounds);
    layout->addStretch(1);

    connect(edit_, &EditController::selectionChanged, this, [this] { update_from_selection(); });
    // A mode change needs its own connection because the mode decides whether the selection counts
    // at all, even when the selection itself stays the same.
    connect(edit_, &EditController::modeChanged, this, [this] { update_from_selection(); });
    update_from_selection();
}

// Outside Edit mode, or without a session, the three lists stay empty and `anything` stays false.
// The expressions below then disable the object and colour buttons, with no separate branch for
// the inactive case.
void EditPanel::update_from_selection()
{
    EditController* edit = edit_;
    const bool active = edit->mode() == Mode::EDIT && w_.steps().session() != nullptr;
    QList<editing::TextLine> lines;
    QList<editing::PageImage> images;
    QList<editing::PageDrawing> shapes;
    bool anything = false;
    if (active) {
        const SelectedObjects selected = edit->selected_objects();
        lines = selected.lines;
        images = selected.images;
        shapes = selected.shapes;
        anything = !w_.pages().page_view()->selected_group().isEmpty();
    }

    // This must come before target() is read, since the format hint depends on the answer. The
    // hint is hidden while the target is one of the three text kinds compared below.
    text_format_->update();
    const QString target = text_format_->target().kind;
    format_hint->setVisible(target != QLatin1String("typing") && target != QLatin1String("placed") &&
                            target != QLatin1String("lines"));

    // With no shape selected the button is disabled but keeps the last swatch it showed.
    color->setEnabled(!shapes.isEmpty());
    if (!shapes.isEmpty())
        color->setIcon(color_swatch(first_shape_color(shapes)));
    // Delete follows the page view's group, not the three lists, so it is also enabled for a
    // selected item that appears in none of them.
    object_buttons.value(QStringLiteral("delete"))->setEnabled(anything);
    // Exactly one image may be selected, with nothing beside it. The group size catches items
    // outside the three lists: one image plus one such item gives images.size() == 1 but a group
    // of 2, so the button is disabled.
    object_buttons.value(QStringLiteral("replace"))
        ->setEnabled(images.size() == 1 && lines.isEmpty() && shapes.isEmpty() &&
                     w_.pages().page_view()->selected_group().size() <= 1);
    // One image or shape is enough, even with text lines selected beside it; lines alone cannot be
    // turned.
    const bool turnable = !images.isEmpty() || !shapes.isEmpty();
    for (const char* key : {"flip_v", "flip_h", "rotate_ccw", "rotate_cw"})
        object_buttons.value(QLatin1String(key))->setEnabled(turnable);
    objects_hint->setVisible(!anything);
}

void EditPanel::pick_shape_color_()
{
    // The selection is read again at the click. The first shape's colour is what the picker starts
    // from, and an empty result from the picker leaves the shapes as they are.
    const QList<editing::PageDrawing> shapes = edit_->selected_objects().shapes;
    if (shapes.isEmpty())
        return;
    const std::optional<QColor> chosen = pick_color(w_, first_shape_color(shapes), QStringLiteral("Shape Color"));
    if (!chosen)
        return;
    // The controller recolours its own current selection; the list read above only supplies the
    // starting colour. The channels go back as fractions, so pure red is {1, 0, 0}. The update
    // that follows refreshes the swatch.
    edit_->recolor_selected({chosen->redF(), chosen->greenF(), chosen->blueF()});
    update_from_selection();
}

}  // namespace vivuruzoriz
