/*
 * Edits text stamps, imports seal pictures and manages the list of stamps. The editor only
 * collects values: its spec() turns the fields into a stamp record, which feeds the live preview
 * and is read by the caller once the dialog is accepted. Storing is done by the two shared
 * commands and the manager, through the saved stamps library. The manager's rows carry stamp ids,
 * so each command fetches the current record first and rebuilds the list after a change.
 */
#include "ui/markup/stamp_dialogs.h"

#include "core/base/error_log.h"
#include "core/markup/stamps.h"
#include "core/storage/resources.h"
#include "core/storage/settings.h"
#include "ui/markup/markup_controller.h"
#include "ui/services/window_dialogs.h"
#include "ui/viewer/qimage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIODevice>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QListWidgetItem>
#include <QMainWindow>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

namespace vivuruzoriz {

namespace {

// The dialogs show dynamic stamps with sample names where the user has none.
QByteArray render_for_dialog(StampDialogsRoles  window, const StampSpec& spec)
{
    const auto& settings = *window.libraries().user_settings();
    const QString user = settings.user_name.isEmpty() ? QStringLiteral("Your Name") : settings.user_name;
    const QString company = settings.company_name.isEmpty() ? QStringLiteral("Your Company") : settings.company_name;
    // The moment of drawing goes in, so a preview is a snapshot that changes only when refresh_()
    // or populate() draws it again.
    return window.libraries().saved_stamps()->render(spec, user, company, QDateTime::currentDateTime(), settings.date_format,
                                        settings.time_format);
}

// "NOT APPROVED" becomes "Not Approved". Double spaces survive, because the empty parts between
// them are skipped here but joined back in.
QString title_case(const QString& text)
{
    QStringList words = text.split(QLatin1Char(' '));
    for (QString& word : words)
        if (!word.isEmpty())
            word = word.left(1).toUpper() + word.mid(1).toLower();
    return words.join(QLatin1Char(' '));
}

// Unlike title_case(), this leaves the letters after the first as they are. An empty word stays
// empty.
QString capitalized(const QString& word) { return word.left(1).toUpper() + word.mid(1); }

}  // namespace

// The three parts run from 0 to 1, the range QColor's float form takes. pick_color_() makes the
// opposite conversion.
QColor stamp_qcolor(const StampColor& color)
{
    return QColor::fromRgbF(float(color[0]), float(color[1]), float(color[2]));
}

// ---- StampEditorDialog ----

StampEditorDialog::StampEditorDialog(StampDialogsRoles window, const StampSpec& record, QWidget* parent)
    : QDialog(parent ? parent : window.messages().frame()), window(window), base_(record), color_(record.color)
{
    setWindowTitle(QStringLiteral("Text Stamp"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;

    name = new QLineEdit(record.name, this);
    form->addRow(QStringLiteral("Name:"), name);
    // value() gives an empty string past the end of the list, so a record with one line or none
    // opens with blank fields.
    main_text = new QLineEdit(record.lines.value(0), this);
    form->addRow(QStringLiteral("Main text:"), main_text);
    second_line = new QLineEdit(record.lines.value(1), this);
    second_line->setPlaceholderText(QStringLiteral("Optional second line, e.g. {date}"));
    form->addRow(QStringLiteral("Second line:"), second_line);

    auto* tokens = new QHBoxLayout;
    for (const auto& [token, meaning] : TOKENS) {
        auto* button = new QPushButton(token, this);
        button->setAutoDefault(false);
        button->setToolTip(QStringLiteral("Insert ") + meaning);
        // A token always goes into the second line, at the cursor and in place of any selected
        // text. The focus then returns there, so typing can go on after it.
        connect(button, &QPushButton::clicked, this, [this, token = token] {
            second_line->insert(token);
            second_line->setFocus();
        });
        token_buttons.append(button);
        tokens->addWidget(button);
    }
    tokens->addStretch(1);
    form->addRow(QString(), tokens);

    color_button = new QPushButton(this);
    color_button->setAutoDefault(false);
    connect(color_button, &QPushButton::clicked, this, &StampEditorDialog::pick_color_);
    form->addRow(QStringLiteral("Color:"), color_button);

    style = new QComboBox(this);
    // The second argument is the value that spec() reads back, while the label is only for show.
    // The index set below relies on this order, with tile at 0 and classic at 1, and any style
    // other than "tile" opens as classic.
    style->addItem(TILE_STYLE_LABEL, QStringLiteral("tile"));
    style->addItem(CLASSIC_STYLE_LABEL, QStringLiteral("classic"));
    style->setCurrentIndex(record.style == QLatin1String("tile") ? 0 : 1);
    form->addRow(QStringLiteral("Style:"), style);

    auto* font_row = new QHBoxLayout;
    font = new QComboBox(this);
    for (const QString& key : STAMP_FONTS)
        font->addItem(font_label(key), key);
    // indexOf() gives -1 for a font that isn't in the list, and max() turns that into the first
    // entry. The border below is handled the same way.
    font->setCurrentIndex(std::max(0, int(STAMP_FONTS.indexOf(record.font))));
    bold = new QCheckBox(QStringLiteral("Bold"), this);
    bold->setChecked(record.bold);
    font_row->addWidget(font, 1);
    font_row->addWidget(bold);
    form->addRow(QStringLiteral("Font:"), font_row);

    border = new QComboBox(this);
    for (const QString& value : BORDERS)
        border->addItem(capitalized(value), value);
    border->setCurrentIndex(std::max(0, int(BORDERS.indexOf(record.border))));
    form->addRow(QStringLiteral("Border:"), border);

    rotation = new QSpinBox(this);
    rotation->setRange(-90, 90);
    rotation->setSuffix(QStringLiteral("°"));
    rotation->setToolTip(QStringLiteral("Positive tilts counterclockwise"));
    // Only whole degrees can be edited: 12.7 opens as 12 and -12.7 as -12. The spin box also holds
    // the value within -90 to 90.
    rotation->setValue(int(std::trunc(record.rotation)));
    form->addRow(QStringLiteral("Rotation:"), rotation);

    opacity = new QSpinBox(this);
    opacity->setRange(10, 100);
    opacity->setSuffix(QStringLiteral(" %"));
    // Rounding matters here: 0.29 * 100 comes out just under 29 in floating point, and cutting it
    // off would show 28. A record below 0.10 is raised to 10 % by the range.
    opacity->setValue(int(std::lround(record.opacity * 100)));
    form->addRow(QStringLiteral("Opacity:"), opacity);
    layout->addLayout(form);

    preview = new QLabel(this);
    preview->setAlignment(Qt::AlignCenter);
    preview->setMinimumSize(320, 140);
    layout->addWidget(preview, 1, Qt::AlignHCenter);
    error_line = new QLabel(this);
    error_line->setStyleSheet(QStringLiteral("color: #c0392b;"));
    error_line->setWordWrap(true);
    layout->addWidget(error_line);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    save_button = buttons->button(QDialogButtonBox::Save);
    connect(buttons, &QDialogButtonBox::accepted, this, &StampEditorDialog::save_);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // The signals are connected only after the fields are filled, so setting them up doesn't
    // redraw the preview each time. The single refresh_() at the end draws the first one. The name
    // field isn't connected, so typing a name doesn't redraw.
    connect(main_text, &QLineEdit::textChanged, this, &StampEditorDialog::refresh_);
    connect(second_line, &QLineEdit::textChanged, this, &StampEditorDialog::refresh_);
    connect(font, &QComboBox::currentIndexChanged, this, &StampEditorDialog::refresh_);
    connect(border, &QComboBox::currentIndexChanged, this, &StampEditorDialog::refresh_);
    connect(style, &QComboBox::currentIndexChanged, this, &StampEditorDialog::refresh_);
    connect(bold, &QCheckBox::toggled, this, &StampEditorDialog::refresh_);
    connect(rotation, &QSpinBox::valueChanged, this, &StampEditorDialog::refresh_);
    connect(opacity, &QSpinBox::valueChanged, this, &StampEditorDialog::refresh_);
    refresh_();
}

// Changes only the working colour. base_ keeps the record's own colour, which spec() needs for its
// tint test.
void StampEditorDialog::set_color(const StampColor& color)
{
    color_ = color;
    refresh_();
}

void StampEditorDialog::pick_color_()
{
    // A cancelled dialog gives no colour, and the stamp keeps the one it had.
    if (const auto chosen = window_dialogs().color(this, QStringLiteral("Stamp Color"), stamp_qcolor(color_)))
        set_color({chosen->redF(), chosen->greenF(), chosen->blueF()});
}

// Can be called at any time, with half-filled fields too: refresh_() uses it for each preview, and
// callers use it for the final record.
StampSpec StampEditorDialog::spec() const
{
    QStringList lines;
    for (const QLineEdit* field : {main_text, second_line}) {
        const QString line = field->text().trimmed();
        // Blank lines are dropped, so with an empty main text the second line would move up to
        // first place. save_() doesn't accept the dialog in that state.
        if (!line.isEmpty())
            lines.append(line);
    }
    // Starting from a copy of the record keeps what the dialog doesn't edit, above all the stamp
    // id that edit_selected() relies on when it updates the library.
    StampSpec out = base_;
    const QString typed_name = name->text().trimmed();
    // A typed name wins, then the first line in title case, then "Stamp". With no name and the
    // first line "CHECKED", the stamp is called "Checked".
    out.name = !typed_name.isEmpty() ? typed_name : lines.isEmpty() ? QStringLiteral("Stamp") : title_case(lines.first());
    out.lines = lines;
    out.color = color_;
    out.style = style->currentData().toString();
    // A tint belongs to the colour it was made for.
    out.tint = color_ == base_.color ? base_.tint : QString();
    // Held between 0 and the index of the last line. If the record has 1 and the second line is
    // cleared, one line is left and this becomes 0. With no lines at all the upper bound is -1,
    // and max() lifts it to 0.
    out.big = std::max(0, std::min(base_.big, int(lines.size()) - 1));
    // A tile stamp gets this font whatever the font box shows, which is why refresh_() greys the
    // box out for that style.
    out.font = out.style == QLatin1String("tile") ? QStringLiteral("stamp") : font->currentData().toString();
    out.bold = bold->isChecked();
    out.border = border->currentData().toString();
    out.rotation = rotation->value();
    out.opacity = opacity->value() / 100.0;
    return out;
}

void StampEditorDialog::refresh_()
{
    // The button shows the colour twice, as its background and as a hex name such as #1A2B3C in
    // capitals.
    const QColor shown = stamp_qcolor(color_);
    color_button->setText(shown.name().toUpper());
    color_button->setStyleSheet(QStringLiteral("background-color: %1; color: white;").arg(shown.name()));
    const bool classic = style->currentData().toString() == QLatin1String("classic");
    font->setEnabled(classic);
    bold->setEnabled(classic);
    border->setEnabled(classic);
    const StampSpec record = spec();
    // A record that can't be drawn clears the picture and puts the reason in the error line. The
    // dialog stays open, and the next change that draws well clears the message, including the one
    // from save_().
    try {
        preview->setPixmap(pdf_preview(render_for_dialog(window, record), 320, 140));
        error_line->clear();
    } catch (...) {
        preview->clear();
        error_line->setText(message_of(std::current_exception()));
    }
}

// Accepts without storing anything. Whoever ran the dialog reads spec() afterwards and passes it
// to the library.
void StampEditorDialog::save_()
{
    if (main_text->text().trimmed().isEmpty()) {
        error_line->setText(QStringLiteral("Enter the stamp's main text."));
        return;
    }
    accept();
}

// ---- shared commands ----

std::optional<StampSpec> new_text_stamp(StampDialogsRoles window, QWidget* parent)
{
    StampSpec templ;
    // This id serves only the editor. The library call below gets the name, lines and style, so
    // the id isn't passed on.
    templ.stamp_id = QStringLiteral("new");
    // The name starts empty so that spec() derives it from the main text unless the user types
    // one.
    templ.name.clear();
    templ.lines = {QStringLiteral("CHECKED"), QStringLiteral("{date}")};
    templ.color = BLUE;
    templ.style = QStringLiteral("tile");
    templ.font = QStringLiteral("stamp");
    StampEditorDialog editor(window, templ, parent);
    if (editor.exec() != QDialog::Accepted)
        return std::nullopt;
    const StampSpec made = editor.spec();
    // The library takes the look apart from the name and lines, so it is copied field by field. A
    // style field added later has to be copied here too, or new stamps lose it.
    StampStyle style;
    style.color = made.color;
    style.font = made.font;
    style.bold = made.bold;
    style.border = made.border;
    style.rotation = made.rotation;
    style.opacity = made.opacity;
    style.style = made.style;
    style.tint = made.tint;
    style.big = made.big;
    try {
        return window.libraries().saved_stamps()->add_text_stamp(made.name, made.lines, style);
    } catch (...) {
        // After the report the caller gets the same empty result as for a cancel, so it needs no
        // error handling of its own.
        window.messages().report_error(QStringLiteral("New Text Stamp"), std::current_exception());
        return std::nullopt;
    }
}

std::optional<StampSpec> import_seal(StampDialogsRoles window, QWidget* parent)
{
    const QStringList files = window_dialogs().open_files(parent, QStringLiteral("Import Seal Image"),
                                                          window.libraries().user_settings()->last_directory,
                                                          QStringLiteral("Images (*.png *.jpg *.jpeg)"));
    if (files.isEmpty())
        return std::nullopt;
    // Only the first file is imported, even if the dialog returns several.
    const QString path = files.first();
    // Drops just the last extension: "city.seal.png" suggests "city.seal".
    const QString base = QFileInfo(path).completeBaseName();
    const std::optional<QString> typed =
        window_dialogs().text(parent, QStringLiteral("Seal Name"), QStringLiteral("Name for this seal:"), base);
    // Cancel and an empty answer differ: cancel stops the import, while a blank name falls back to
    // the file's base name.
    if (!typed)
        return std::nullopt;
    const QString name = typed->trimmed().isEmpty() ? base : typed->trimmed();
    try {
        QFile file(path);
        // Thrown inside the try, so an unreadable file ends in the same message box as a refused
        // picture or a failed save.
        if (!file.open(QIODevice::ReadOnly))
            throw PdfError(QStringLiteral("That image couldn't be read: %1").arg(file.errorString()));
        const QByteArray bytes = file.readAll();
        // A huge picture is refused before anything decodes it.
        check_picture_size(bytes);
        return window.libraries().saved_stamps()->add_seal(name, bytes);
    } catch (...) {
        window.messages().show_message(QStringLiteral("Import Seal"), message_of(std::current_exception()));
        return std::nullopt;
    }
}

// ---- StampManagerDialog ----

StampManagerDialog::StampManagerDialog(StampDialogsRoles window, MarkupController* markup, QWidget* parent)
    : QDialog(parent ? parent : window.messages().frame()), window(window), markup(markup)
{
    setWindowTitle(QStringLiteral("Stamps and Seals"));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    list = new QListWidget(this);
    list->setIconSize(QSize(180, 70));
    row->addWidget(list, 1);
    auto* column = new QVBoxLayout;
    new_button = new QPushButton(QStringLiteral("New Text Stamp…"), this);
    import_button = new QPushButton(QStringLiteral("Import Seal Image…"), this);
    edit_button = new QPushButton(QStringLiteral("Edit…"), this);
    duplicate_button = new QPushButton(QStringLiteral("Duplicate"), this);
    delete_button = new QPushButton(QStringLiteral("Delete"), this);
    place_button = new QPushButton(QStringLiteral("Place on Page"), this);
    // Place on Page is left out of this loop because it goes below the stretch, at the bottom of
    // the column.
    for (QPushButton* button : {new_button, import_button, edit_button, duplicate_button, delete_button}) {
        button->setAutoDefault(false);
        column->addWidget(button);
    }
    column->addStretch(1);
    place_button->setAutoDefault(false);
    column->addWidget(place_button);
    row->addLayout(column);
    layout->addLayout(row, 1);
    folder = new QLabel(QStringLiteral("Custom stamps are saved in your profile: ") + window.libraries().saved_stamps()->directory,
                        this);
    folder->setStyleSheet(QStringLiteral("color: grey;"));
    folder->setWordWrap(true);
    layout->addWidget(folder);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    connect(new_button, &QPushButton::clicked, this, [this] { new_text_stamp(); });
    connect(import_button, &QPushButton::clicked, this, [this] { import_seal(); });
    connect(edit_button, &QPushButton::clicked, this, &StampManagerDialog::edit_selected);
    connect(duplicate_button, &QPushButton::clicked, this, &StampManagerDialog::duplicate_selected);
    connect(delete_button, &QPushButton::clicked, this, &StampManagerDialog::delete_selected);
    connect(place_button, &QPushButton::clicked, this, &StampManagerDialog::place_selected);
    // A double click gets here even while Place on Page is greyed out, so place_selected() makes
    // its own checks.
    connect(list, &QListWidget::itemDoubleClicked, this, [this] { place_selected(); });
    connect(list, &QListWidget::itemSelectionChanged, this, &StampManagerDialog::update_buttons_);
    resize(560, 460);
    // Comes after the connections and buttons, since populate() sets the state of the buttons from
    // the selection.
    populate();
}

// Pass an id to have that stamp selected after the rebuild. Without one, or with an id that isn't
// listed, no row is selected and the row commands go grey.
void StampManagerDialog::populate(const std::optional<QString>& select)
{
    list->clear();
    for (const StampSpec& stamp : window.libraries().saved_stamps()->all()) {
        auto* item = new QListWidgetItem(stamp.builtin ? stamp.name + QStringLiteral("  (built-in)") : stamp.name, list);
        item->setData(Qt::UserRole, stamp.stamp_id);
        // Caught for each stamp, so one that can't be drawn keeps its row and can still be
        // selected.
        try {
            item->setIcon(QIcon(pdf_preview(render_for_dialog(window, stamp), 180, 70)));
        } catch (...) {
            log_recovered(QStringLiteral("Drawing a stamp's preview"), std::current_exception(),
                          QStringLiteral("The stamp stays listed without a picture."));
        }
        if (select && stamp.stamp_id == *select)
            list->setCurrentItem(item);
    }
    update_buttons_();
}

// Fetches the record from the library by the row's id each time, so commands work on the stored
// stamp and not on what was listed earlier. A failed lookup is logged and treated as no selection,
// which keeps update_buttons_() free of errors.
std::optional<StampSpec> StampManagerDialog::selected_() const
{
    const QList<QListWidgetItem*> chosen = list->selectedItems();
    if (chosen.isEmpty())
        return std::nullopt;
    try {
        return window.libraries().saved_stamps()->get(chosen.first()->data(Qt::UserRole).toString());
    } catch (...) {
        log_recovered(QStringLiteral("Reading the stamp chosen in the list"), std::current_exception(),
                      QStringLiteral("No stamp counts as chosen."));
        return std::nullopt;
    }
}

void StampManagerDialog::update_buttons_()
{
    const std::optional<StampSpec> stamp = selected_();
    // Editing needs a text stamp that isn't built in, and duplicating needs any text stamp. So a
    // built-in text stamp can be duplicated but not edited or deleted, while the user's own seal
    // can be deleted but not edited or duplicated.
    const bool text = stamp && stamp->kind == QLatin1String("text");
    edit_button->setEnabled(text && !stamp->builtin);
    delete_button->setEnabled(stamp && !stamp->builtin);
    duplicate_button->setEnabled(text);
    // Placing also needs an open session. This is evaluated only on a selection change or a
    // rebuild, so place_selected() asks again.
    place_button->setEnabled(stamp && window.steps().session());
}

std::optional<StampSpec> StampManagerDialog::new_text_stamp()
{
    // The qualified name picks the shared function, since the member of the same name hides it
    // here. The new id then selects the new row.
    std::optional<StampSpec> made = vivuruzoriz::new_text_stamp(window, this);
    if (made)
        populate(made->stamp_id);
    return made;
}

std::optional<StampSpec> StampManagerDialog::import_seal()
{
    std::optional<StampSpec> made = vivuruzoriz::import_seal(window, this);
    if (made)
        populate(made->stamp_id);
    return made;
}

void StampManagerDialog::edit_selected()
{
    const std::optional<StampSpec> stamp = selected_();
    // The same conditions as for the Edit button, so the method can also be called directly
    // without harm to a built-in stamp.
    if (!stamp || stamp->builtin || stamp->kind != QLatin1String("text"))
        return;
    StampEditorDialog editor(window, *stamp, this);
    if (editor.exec() != QDialog::Accepted)
        return;
    try {
        // The editor began from this stamp, so its record still carries the same id and the
        // library can tell which entry to change.
        window.libraries().saved_stamps()->update(editor.spec());
    } catch (...) {
        window.messages().report_error(QStringLiteral("Edit Stamp"), std::current_exception());
    }
    // Runs after a failed update as well, so the row shows what is stored, and the same stamp
    // stays selected.
    populate(stamp->stamp_id);
}

void StampManagerDialog::duplicate_selected()
{
    const std::optional<StampSpec> stamp = selected_();
    if (!stamp || stamp->kind != QLatin1String("text"))
        return;
    try {
        // The list is rebuilt around the copy's id, so the copy is selected and ready to edit. If
        // the copy fails, the plain populate() below runs and leaves no row selected.
        populate(window.libraries().saved_stamps()->copy_of(*stamp).stamp_id);
    } catch (...) {
        window.messages().report_error(QStringLiteral("Duplicate Stamp"), std::current_exception());
        populate();
    }
}

void StampManagerDialog::delete_selected()
{
    const std::optional<StampSpec> stamp = selected_();
    if (!stamp || stamp->builtin)
        return;
    // The selected record was read before the question, so its name can be shown and its id is at
    // hand for the removal.
    if (!window.messages().ask(QStringLiteral("Delete Stamp"),
                     QStringLiteral("Delete “%1” from your stamps?").arg(stamp->name)))
        return;
    try {
        window.libraries().saved_stamps()->remove(stamp->stamp_id);
    } catch (...) {
        window.messages().report_error(QStringLiteral("Delete Stamp"), std::current_exception());
    }
    // No id is passed, so nothing is selected after a deletion and a second click on Delete can't
    // take the next stamp.
    populate();
}

void StampManagerDialog::place_selected()
{
    const std::optional<StampSpec> stamp = selected_();
    if (!stamp || !window.steps().session())
        return;
    // The dialog is closed before the controller takes over. The stamp is a local copy, so its id
    // doesn't depend on the list.
    accept();
    markup->place_stamp(stamp->stamp_id);
}

}  // namespace vivuruzoriz
