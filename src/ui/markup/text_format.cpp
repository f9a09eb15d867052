/*
 * Shows the format of the text being worked on in one or more bars and applies what the user picks
 * there. A bar emits changed with a small map; TextFormatter::apply finds the target (typing,
 * placed text, selected lines or the next text), passes the change on, and update then reads the
 * target again and refills the bars. Signals from the page view and the controller only start a
 * zero-delay timer, so a burst of them gives one update. The document's font names are read page
 * by page into page_fonts_, which the window's events mark as outdated. The functions before the
 * bar find the family names under which Qt can draw a face.
 */
#include "ui/markup/text_format.h"

#include "core/base/error_log.h"
#include "core/fonts/fallback.h"
#include "core/fonts/fonts.h"
#include "core/markup/markup.h"
#include "core/storage/settings.h"
#include "ui/services/overlay_id.h"
#include "ui/markup/inline_editor.h"
#include "ui/markup/item_bar.h"
#include "ui/markup/markup_controller.h"
#include "ui/services/arrow_keys.h"
#include "ui/services/icons.h"
#include "ui/services/window_dialogs.h"
#include "ui/services/window_events.h"
#include "ui/viewer/page_view.h"

#include <QComboBox>
#include <QCompleter>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QShowEvent>
#include <QStandardItemModel>
#include <QTimer>
#include <QToolButton>
#include <QUndoGroup>
#include <QUndoStack>
#include <QVBoxLayout>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace vivuruzoriz {

namespace {

// Fonts lent to Qt from documents: how many, and how large each may be.
constexpr int MAX_DOCUMENT_FONTS = 64;
constexpr qsizetype MAX_DOCUMENT_FONT_BYTES = 16 * 1024 * 1024;
// At this many paths families_of_file registers no further font files; those it already knows
// still get their answer.
constexpr int MAX_FONT_PATHS = 256;

// Works through the data byte by byte with a table that's built on the first call. Empty data
// gives 0, since the start value is then only inverted back. families_of_data uses the result as
// the key of a font.
quint32 crc32_of(const QByteArray& data)
{
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data)
        crc = table[(crc ^ quint8(byte)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Registers a font from a document with Qt and returns the family names Qt gives it. The checksum
// of the data is the key, so the same font met again is not registered twice.
QStringList families_of_data(const QByteArray& data)
{
    static QHash<quint32, QStringList> registered;
    const quint32 key = crc32_of(data);
    if (const auto found = registered.constFind(key); found != registered.constEnd())
        return *found;
    // This comes after the lookup, so fonts already registered are still found when the table is
    // full. A refusal isn't stored; the caller gets an empty list and has to go on with other
    // families.
    if (registered.size() >= MAX_DOCUMENT_FONTS || data.size() > MAX_DOCUMENT_FONT_BYTES)
        return {};
    const int id = QFontDatabase::addApplicationFontFromData(data);
    const QStringList out = id < 0 ? QStringList{} : QFontDatabase::applicationFontFamilies(id);
    // Data that Qt can't load is stored with an empty list, so it's tried only once.
    registered.insert(key, out);
    return out;
}

// Does for font files what families_of_data does for font data, with the path as the key. A file
// changed on disk under the same path keeps its first answer for the rest of the run.
QStringList families_of_file(const QString& path)
{
    static QHash<QString, QStringList> registered;
    if (const auto found = registered.constFind(path); found != registered.constEnd())
        return *found;
    if (registered.size() >= MAX_FONT_PATHS)
        return {};
    const int id = QFontDatabase::addApplicationFont(path);
    const QStringList out = id < 0 ? QStringList{} : QFontDatabase::applicationFontFamilies(id);
    registered.insert(path, out);
    return out;
}

bool flag(const QVariantMap& format, const QString& key) { return format.value(key).toBool(); }

// Drops zeros that say nothing: 12.0 gives 12 and 10.5 gives 10.5, so sizes read the same in the
// list and in the edit field.
QString number_text(double value) { return QString::number(value, 'g', 6); }

// Enter in an editable box also activates its current item: one typed value is one change.
// Only the first of a turn counts, whatever its value: the first change refills the box, so
// a later handler of the same key press reads whichever item the refill left current.
bool first_this_turn(QObject* bar, const QVariantMap& change)
{
    static const char* const LAST = "_lastTypedChange";
    // Only the keys are compared, so a font change and a size change in one turn both get through.
    // With no change stored the map is empty and equals no real change.
    if (bar->property(LAST).toMap().keys() == change.keys())
        return false;
    bar->setProperty(LAST, change);
    // Runs once control is back in the event loop, after the handlers of this key press. With the
    // bar as context, the call is dropped if the bar is destroyed first.
    QTimer::singleShot(0, bar, [bar] { bar->setProperty(LAST, QVariant()); });
    return true;
}

}  // namespace

// Gives red, green and blue from 0 to 1, the form colours have in a format map; the alpha part is
// dropped. color_of turns it back.
QVariantList color_value(const QColor& color) { return {color.redF(), color.greenF(), color.blueF()}; }

// Takes a QColor or a list of three numbers; whatever else arrives becomes black.
QColor color_of(const QVariant& value)
{
    // Other types, such as strings, can convert to a colour too. The type test lets only a real
    // QColor take this way.
    if (value.canConvert<QColor>() && value.typeId() == QMetaType::QColor)
        return value.value<QColor>();
    const QVariantList rgb = value.toList();
    if (rgb.size() != 3)
        return Qt::black;
    // Qt expects parts from 0 to 1, so 1.2 is taken as 1 and -0.1 as 0.
    const auto part = [](const QVariant& v) { return float(std::clamp(v.toDouble(), 0.0, 1.0)); };
    return QColor::fromRgbF(part(rgb[0]), part(rgb[1]), part(rgb[2]));
}

// Finds the face for the family and gives the names an editor can hand to Qt, best match first. A
// family that can't be found is replaced by the default one, looked up without the document.
QStringList screen_families(const QString& family, bool bold, bool italic, mupdf::Document* doc, const QString& text)
{
    Face found;
    try {
        found = face(family, bold, italic, doc, text);
    } catch (const FontError&) {
        found = face(DEFAULT_FAMILY, bold, italic);
    }
    if (found.in_document()) {
        // The embedded font comes first and the families of its fallback follow. Letters that the
        // document's font lacks are then drawn in the fallback while the rest keeps its look.
        QStringList out = found.buffer ? families_of_data(*found.buffer) : QStringList{};
        try {
            out += face(*found.fallback, bold, italic).editor_families;
        } catch (const FontError&) {
            log_recovered(QStringLiteral("Reading a fallback font's family names"), std::current_exception(),
                          QStringLiteral("Only the document's own families are offered."));
        }
        return out;
    }
    if (!found.editor_families.isEmpty())
        return found.editor_families;
    // A face without known editor names is registered from its file. The family's own name and
    // Arial are added in either case, so the list isn't empty even if the file can't be loaded.
    QStringList out = found.path ? families_of_file(*found.path) : QStringList{};
    out << found.family << QStringLiteral("Arial");
    return out;
}

QStringList fallback_screen_families(bool bold, bool italic)
{
    // The installed fonts are read once per run, so the chain of a style is too.
    static QHash<int, QStringList> known;
    // Gives each of the four styles its own number: regular 0, bold 1, italic 2, bold italic 3.
    const int key = int(bold) + 2 * int(italic);
    if (const auto found = known.constFind(key); found != known.constEnd())
        return *found;
    QStringList out;
    // Keeps the order of the fallback chain and drops repeated names, since Qt tries the families
    // of a font from first to last.
    for (const Face& f : fallback_faces(Face{}, bold, italic))
        for (const QString& name : f.path ? families_of_file(*f.path) : f.editor_families)
            if (!out.contains(name))
                out.append(name);
    known.insert(key, out);
    return out;
}

// The order matters: the chosen font first, then the fallbacks of the same style, then the general
// text families. A letter is drawn with the first family that has it.
QStringList typing_families(const QString& family, bool bold, bool italic, mupdf::Document* doc, const QString& text)
{
    return screen_families(family, bold, italic, doc, text) + fallback_screen_families(bold, italic) +
           TEXT_FONT_FAMILIES;
}

// Builds the font for an editor from a format map. Missing keys stand for the default family, size
// 12 and no styles.
QFont editor_font(const QVariantMap& format, mupdf::Document* doc, const QString& text)
{
    const QString family = format.value(QStringLiteral("font"), DEFAULT_FAMILY).toString();
    const bool bold = flag(format, QStringLiteral("bold"));
    const bool italic = flag(format, QStringLiteral("italic"));
    QFont font(screen_families(family, bold, italic, doc, text));
    const double size = format.value(QStringLiteral("font_size"), 12.0).toDouble();
    // The size is set in pixels, rounded to a whole number and at least 4: 10.5 becomes 11 and 2
    // becomes 4.
    font.setPixelSize(std::max(4, int(std::lround(size))));
    font.setBold(bold);
    font.setItalic(italic);
    font.setUnderline(flag(format, QStringLiteral("underline")));
    font.setStrikeOut(flag(format, QStringLiteral("strikeout")));
    return font;
}

// ---- The bar ----

namespace {

// The undo and redo keys in a box with no typing of its own to take back belong to the
// document, as they do everywhere else in the window; picking a size from the list
// leaves focus in the box.
class DocumentUndoKeys : public QObject {
public:
    using QObject::QObject;

protected:
    // May only be installed on combo boxes, since the watched object is cast without a check. Undo
    // and redo are judged separately, so a box with typing to undo but nothing to redo keeps just
    // the undo key.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::ShortcutOverride)
            return false;
        // An editable box keeps focus itself and hands keys to its line edit.
        const QLineEdit* edit = static_cast<QComboBox*>(watched)->lineEdit();
        const auto* key = static_cast<QKeyEvent*>(event);
        if (edit && ((key->matches(QKeySequence::Undo) && !edit->isUndoAvailable()) ||
                     (key->matches(QKeySequence::Redo) && !edit->isRedoAvailable()))) {
            // A line edit would accept this event and so claim the key for itself. Ignoring the
            // event and stopping it here lets the window's shortcut fire instead.
            event->ignore();
            return true;
        }
        return false;
    }
};

// Asks for the whole list before it is shown, scrolled, or searched by typing.
class FontBox : public QComboBox {
public:
    using QComboBox::QComboBox;
    // May be empty. It runs before the base class handles the event, so the list is complete by
    // the time the box works with it.
    std::function<void()> about_to_list;

    void showPopup() override
    {
        if (about_to_list)
            about_to_list();
        QComboBox::showPopup();
    }

protected:
    // Typing needs focus first, so the completer has the whole list from the first letter on.
    void focusInEvent(QFocusEvent* event) override
    {
        if (about_to_list)
            about_to_list();
        QComboBox::focusInEvent(event);
    }
    // The wheel changes the current item without opening the list, so the list has to be complete
    // here as well.
    void wheelEvent(QWheelEvent* event) override
    {
        if (about_to_list)
            about_to_list();
        QComboBox::wheelEvent(event);
    }
};

}  // namespace

// Builds the controls and connects them to the emit functions. One row puts them side by side;
// another number puts the font box on a line of its own above the rest. The bar begins with no
// format, so it's disabled until show_format gets one.
TextFormatBar::TextFormatBar(QWidget* parent, int rows) : QWidget(parent)
{
    setProperty(KEEPS_EDITOR, true);
    setStyleSheet(fa::CHECKED_STYLE);

    auto* fonts = new FontBox(this);
    // Looked up at the time of the call, because list_fonts is set by add_bar only after this
    // constructor has run.
    fonts->about_to_list = [this] {
        if (list_fonts)
            list_fonts();
    };
    font_box = fonts;
    font_box->setObjectName(QStringLiteral("textFont"));
    font_box->setToolTip(QStringLiteral("Font"));
    font_box->setEditable(true);
    // Typed text must not become an entry of the list: emit_font_ accepts only names that are in
    // it.
    font_box->setInsertPolicy(QComboBox::NoInsert);
    font_box->setMinimumContentsLength(16);
    font_box->setMaxVisibleItems(20);
    // Works on the box's own model, so it follows each refill by itself. A match may lie anywhere
    // in the name, not just at its start.
    auto* completer = new QCompleter(font_box->model(), font_box);
    completer->setFilterMode(Qt::MatchContains);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    font_box->setCompleter(completer);
    // This signal comes from a choice by the user, not from setCurrentIndex. One Enter can reach
    // emit_font_ through more than one of these three connections; first_this_turn lets a single
    // change through.
    connect(font_box, &QComboBox::activated, this, [this](int index) { emit_font_(font_box->itemText(index)); });
    connect(font_box->lineEdit(), &QLineEdit::returnPressed, this, [this] { emit_font_(font_box->currentText()); });
    connect(completer, qOverload<const QString&>(&QCompleter::activated), this,
            [this](const QString& text) { emit_font_(text); });

    size_box = new QComboBox(this);
    size_box->setObjectName(QStringLiteral("textSize"));
    size_box->setToolTip(QStringLiteral("Font size (points)"));
    size_box->setEditable(true);
    size_box->setInsertPolicy(QComboBox::NoInsert);
    size_box->setMinimumContentsLength(4);
    for (double size : SIZES)
        size_box->addItem(number_text(size));
    // Up to three digits and one decimal, with a point or a comma; the range is checked
    // when the size is taken.
    size_box->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,3}([.,]\\d?)?")),
                                                           size_box));
    connect(size_box, &QComboBox::activated, this, [this](int index) { emit_size_(size_box->itemText(index)); });
    connect(size_box->lineEdit(), &QLineEdit::returnPressed, this, [this] { emit_size_(size_box->currentText()); });
    auto* undo_keys = new DocumentUndoKeys(this);
    font_box->installEventFilter(undo_keys);
    size_box->installEventFilter(undo_keys);

    const QList<std::pair<QString, QString>> styles{{QStringLiteral("bold"), QStringLiteral("Bold")},
                                                    {QStringLiteral("italic"), QStringLiteral("Italic")},
                                                    {QStringLiteral("underline"), QStringLiteral("Underline")},
                                                    {QStringLiteral("strikeout"), QStringLiteral("Strike-out")}};
    for (const auto& [key, tip] : styles) {
        auto* button = new QToolButton(this);
        button->setObjectName(QStringLiteral("text_") + key);
        button->setToolTip(tip);
        button->setIcon(fa::icon(key == QLatin1String("strikeout") ? QStringLiteral("strikethrough") : key));
        button->setCheckable(true);
        button->setAutoRaise(true);
        // The buttons take no focus, so a click on one leaves the cursor and the selected words in
        // the text being edited.
        button->setFocusPolicy(Qt::NoFocus);
        const QString k = key;
        connect(button, &QToolButton::clicked, this, [this, k](bool on) {
            if (!updating_)
                emit changed({{k, on}});
        });
        // The layouts below fetch the buttons by the keys in STYLE_KEYS, so each key there needs a
        // button made in this loop; for another one value would return null.
        buttons.insert(key, button);
    }
    color_button = new QToolButton(this);
    color_button->setObjectName(QStringLiteral("textColor"));
    color_button->setToolTip(QStringLiteral("Text color"));
    color_button->setAutoRaise(true);
    color_button->setFocusPolicy(Qt::NoFocus);
    connect(color_button, &QToolButton::clicked, this, &TextFormatBar::pick_color_);
    show_color_(shown_color_);

    if (rows == 1) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(4, 0, 4, 0);
        row->setSpacing(4);
        row->addWidget(font_box);
        row->addWidget(size_box);
        for (const QString& key : STYLE_KEYS)
            row->addWidget(buttons.value(key));
        row->addWidget(color_button);
        row->addStretch(1);
    } else {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(font_box);
        auto* second = new QHBoxLayout();
        second->addWidget(size_box, 1);
        for (const QString& key : STYLE_KEYS)
            second->addWidget(buttons.value(key));
        second->addWidget(color_button);
        column->addLayout(second);
    }
    show_format(std::nullopt);
}

// Without a format the controls are all disabled and the boxes emptied. With a format but no set
// of enabled keys they can all be used; a set limits them to its keys.
void TextFormatBar::show_format(const std::optional<QVariantMap>& format, const std::optional<QSet<QString>>& enabled)
{
    // Refilling the boxes must not be taken for input: while this is set, the emit functions
    // return at once.
    updating_ = true;
    const auto allowed = [&](const QString& key) { return format && (!enabled || enabled->contains(key)); };
    font_box->setEnabled(allowed(QStringLiteral("font")));
    size_box->setEnabled(allowed(QStringLiteral("font_size")));
    color_button->setEnabled(allowed(QStringLiteral("color")));
    for (const QString& key : STYLE_KEYS) {
        buttons.value(key)->setEnabled(allowed(key));
        buttons.value(key)->setChecked(format && flag(*format, key));
    }
    if (format) {
        if (!filled_)
            fill_fonts_();
        const QString family = format->value(QStringLiteral("font"), DEFAULT_FAMILY).toString();
        // Searches the stored family name and not the shown text, because a font of the document
        // is shown with a suffix. A family that isn't in the list is still shown, as plain text.
        const int index = font_box->findData(family);
        if (index >= 0)
            font_box->setCurrentIndex(index);
        else
            font_box->setEditText(family);
        size_box->setEditText(number_text(format->value(QStringLiteral("font_size"), 12.0).toDouble()));
        show_color_(format->contains(QStringLiteral("color")) ? color_of(format->value(QStringLiteral("color")))
                                                              : QColor(Qt::black));
    } else {
        // Nothing to format: no font or size of something shown before (another tab's).
        font_box->setEditText({});
        size_box->setEditText({});
    }
    updating_ = false;
}

// Called at each update that has a format, so an unchanged list returns early and the box isn't
// rebuilt.
void TextFormatBar::set_document_fonts(const QStringList& families, mupdf::Document* doc)
{
    if (families == document_families_)
        return;
    document_families_ = families;
    document_previews_.clear();
    if (filled_) {
        // The previews come first, since fill_fonts_ reads them. In a box not filled yet they are
        // still made now, while the document is at hand; the later fill gets no document.
        preview_document_fonts_(doc);
        fill_fonts_();
    } else if (previews) {
        preview_document_fonts_(doc);
    }
}

void TextFormatBar::preview_document_fonts_(mupdf::Document* doc)
{
    if (!previews || !doc)
        return;
    // Looks each family up in its regular style. This also registers the embedded font with Qt,
    // without which the list couldn't draw its name in it.
    for (const QString& family : std::as_const(document_families_))
        document_previews_.insert(family, screen_families(family, false, false, doc));
}

void TextFormatBar::set_previews(bool on, mupdf::Document* doc)
{
    if (on == previews)
        return;
    previews = on;
    // Previews made earlier are kept when the setting goes off, so switching it on again doesn't
    // read the fonts a second time.
    if (on && document_previews_.isEmpty())
        preview_document_fonts_(doc);
    if (filled_)
        fill_fonts_();
}

void TextFormatBar::showEvent(QShowEvent* event)
{
    // A bar can be shown before it ever gets a format, so the first fill may have to happen here.
    if (!filled_) {
        const bool was = updating_;
        updating_ = true;
        fill_fonts_();
        updating_ = was;
    }
    QWidget::showEvent(event);
}

// Rebuilds the list in the order document fonts, standard families, own families, installed ones,
// and then puts the user's choice back. The flag returns to its earlier value, because show_format
// calls this while it has the flag set itself.
void TextFormatBar::fill_fonts_()
{
    const bool was = updating_;
    updating_ = true;
    // Both the family and the typed text are read before clear, which empties the edit field as
    // well.
    const QString current = filled_ ? font_box->currentData().toString() : QString();
    const QString typed = font_box->currentText();
    font_box->clear();
    const auto preview = [this](int index, const QStringList& families) {
        if (!previews || families.isEmpty())
            return;
        QFont font(families);
        font.setPointSize(10);
        font_box->setItemData(index, font, Qt::FontRole);
    };
    for (const QString& family : std::as_const(document_families_)) {
        // The suffix is only for the eye; the plain name is stored as data, and that's what
        // findData and emit_font_ work with.
        font_box->addItem(family + DOCUMENT_SUFFIX, family);
        preview(font_box->count() - 1, document_previews_.value(family, {family}));
    }
    if (!document_families_.isEmpty())
        font_box->insertSeparator(font_box->count());
    const QStringList all = vivuruzoriz::families();
    // The two counts serve as positions in the list, so families must return the standard ones
    // first, then the own ones, then the rest.
    const int standard = int(STANDARD.size());
    const int own = int(OWN_FAMILIES.size());
    for (int i = 0; i < all.size(); ++i) {
        const QString& family = all[i];
        font_box->addItem(family, family);
        // Only standard and own families are looked up as faces. The others are named directly, so
        // a long list of installed fonts doesn't cost a lookup each.
        preview(font_box->count() - 1, i < standard + own ? screen_families(family) : QStringList{family});
        // With 3 standard and 2 own families, a line follows index 2 and index 4, the second only
        // if a sixth family comes after it.
        if (i == standard - 1 || (i == standard + own - 1 && i + 1 < all.size()))
            font_box->insertSeparator(font_box->count());
    }
    filled_ = true;
    // A family that's gone from the list, for example after a change of document, leaves its text
    // in the edit field without a current entry.
    const int keep = current.isEmpty() ? -1 : font_box->findData(current);
    if (keep >= 0)
        font_box->setCurrentIndex(keep);
    else
        font_box->setEditText(typed);
    updating_ = was;
}

// Accepts a name as shown or as stored, in upper or lower case, and emits the stored spelling. The
// first match wins, so a bare name that the document and the system both have finds the document's
// entry, which stands higher. An unknown name emits nothing.
void TextFormatBar::emit_font_(const QString& text)
{
    if (updating_)
        return;
    const QString wanted = text.trimmed();
    if (wanted.isEmpty())
        return;
    for (int i = 0; i < font_box->count(); ++i) {
        const QString family = font_box->itemData(i).toString();
        if (family.isEmpty())
            continue;  // a separator
        if (font_box->itemText(i).compare(wanted, Qt::CaseInsensitive) == 0 ||
            family.compare(wanted, Qt::CaseInsensitive) == 0) {
            const QVariantMap change{{QStringLiteral("font"), family}};
            if (first_this_turn(this, change))
                emit changed(change);
            return;
        }
    }
}

// Accepts a comma as the decimal sign, so 10,5 gives 10.5. Sizes from 4 to 144 are taken, both
// ends included; 3.9, 145 or an empty field change nothing.
void TextFormatBar::emit_size_(const QString& text)
{
    if (updating_)
        return;
    QString number = text.trimmed();
    number.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double size = number.toDouble(&ok);
    if (!ok || !std::isfinite(size) || size < 4.0 || size > 144.0)
        return;
    const QVariantMap change{{QStringLiteral("font_size"), size}};
    if (first_this_turn(this, change))
        emit changed(change);
}

// Needs the pick_color function that add_bar sets. No colour back means the user cancelled. The
// swatch isn't changed here; it follows when the formatter shows the new format.
void TextFormatBar::pick_color_()
{
    if (updating_ || !pick_color)
        return;
    const std::optional<QColor> chosen = pick_color(shown_color_, QStringLiteral("Text Color"));
    if (!chosen)
        return;
    emit changed({{QStringLiteral("color"), color_value(*chosen)}});
}

void TextFormatBar::show_color_(const QColor& color)
{
    // Kept so that the colour dialog starts from the colour on the button.
    shown_color_ = color;
    color_button->setIcon(color_swatch(color));
}

// ---- The formatter ----

TextFormatter::TextFormatter(TextFormatRoles window, MarkupController* markup)
    : QObject(nullptr), w(window), markup(markup)
{
    // Each new signal restarts the timer, so update runs once, after the signals of the current
    // turn have all been handled.
    timer_.setSingleShot(true);
    timer_.setInterval(0);
    connect(&timer_, &QTimer::timeout, this, &TextFormatter::update);
    connect(w.pages().page_view(), &PageView::selectionChanged, this, &TextFormatter::schedule);
    connect(markup, &MarkupController::toolChanged, this, &TextFormatter::schedule);
    connect(markup, &MarkupController::modeChanged, this, &TextFormatter::schedule);
    connect(markup, &MarkupController::editorChanged, this, &TextFormatter::schedule);
    connect(markup, &MarkupController::textColorChanged, this, &TextFormatter::schedule);
    // Used for events that name the pages they touched. The note in announced tells the next undo
    // index change that its pages are already known, and clearing failed allows another try at
    // reading fonts.
    const auto named = [this](const QSet<int>& pages) {
        page_fonts_.changed.unite(pages);
        page_fonts_.announced = true;
        page_fonts_.failed = false;
    };
    WindowEvents& events = w.steps().events();
    connect(&events, &WindowEvents::contentChanged, this, named);
    connect(&events, &WindowEvents::textLayerChanged, this, named);
    connect(&events, &WindowEvents::fieldsDesigned, this, named);
    connect(&events, &WindowEvents::pagesChanged, this, [this] {
        // Added, removed or moved pages shift the page numbers, so the cached entries can't be
        // kept by index.
        page_fonts_.all = true;
        page_fonts_.announced = true;
        page_fonts_.failed = false;
    });
    // Leaves announced alone, since showing a document isn't an undo step and must not vouch for
    // one.
    connect(&events, &WindowEvents::documentShown, this, [this] {
        page_fonts_.all = true;
        page_fonts_.failed = false;
    });
    // A step that names no pages may have changed any of them. A jump over several steps (a
    // click in the undo history) is seen once, so one step naming its pages can't speak for
    // the others.
    if (w.steps().undo_stacks())
        connect(w.steps().undo_stacks(), &QUndoGroup::indexChanged, this, [this](int index) {
            // Going from index 5 to 6 after an announced change rereads only the named pages. From
            // 5 to 8, or from 5 to 6 with nothing announced, all pages are read again. This relies
            // on the step's own event arriving before the index change.
            if (!page_fonts_.announced || std::abs(index - page_fonts_.index) > 1)
                page_fonts_.all = true;
            page_fonts_.index = index;
            // An announcement holds for one index change only; left set, it would cover up a later
            // step that names no pages.
            page_fonts_.announced = false;
            page_fonts_.failed = false;
        });
}

// The callbacks are set before the bar joins the list, and the closing update shows the current
// format in it right away.
void TextFormatter::add_bar(TextFormatBar* bar)
{
    bar->previews = w.libraries().user_settings()->font_previews;
    bar->pick_color = [this](const QColor& initial, const QString& title) { return pick_color(w, initial, title); };
    bar->list_fonts = [this] { list_all_fonts_(); };
    connect(bar, &TextFormatBar::changed, this, &TextFormatter::apply);
    bars.append(bar);
    update();
}

void TextFormatter::schedule() { timer_.start(); }

void TextFormatter::apply_font_previews()
{
    PdfSession* s = w.steps().session();
    // Without an open document the bars get a null pointer and skip the previews of document
    // fonts.
    for (TextFormatBar* bar : std::as_const(bars))
        bar->set_previews(w.libraries().user_settings()->font_previews, s ? &s->doc() : nullptr);
}

// Goes through the possible targets by priority: text being typed, selected placed text, selected
// lines of the page, then the text that the current tool or Add Text would make next. The first
// that applies wins, so a change never reaches two of them.
TextFormatter::Target TextFormatter::target() const
{
    if (markup->typing_format && markup->editor)
        return {QStringLiteral("typing"), *markup->typing_format, {}, std::nullopt, {}};
    if (w.steps().session()) {
        QStringList ids;
        // The loop takes a copy of each id, since a markup overlay id is replaced by the item's
        // own key before the lookup. Items that no longer exist or hold no text are passed over.
        for (QString id : w.pages().page_view()->selected_group()) {
            if (const std::optional<OverlayId> o = parse_overlay_id(id); of_kind(o, OverlayKind::MARKUP))
                id = o->key;
            const std::optional<MarkupItem> item = markup->_item(id);
            if (item && item->spec &&
                (item->spec->kind == Kind::TEXT || item->spec->kind == Kind::TEXTBOX ||
                 item->spec->kind == Kind::CALLOUT))
                ids.append(id);
        }
        if (!ids.isEmpty())
            return {QStringLiteral("placed"), {}, ids, std::nullopt, {}};
        // The edit_lines callbacks may be unset, and then there are no lines to format.
        if (edit_lines.selected) {
            const QList<editing::TextLine> lines = edit_lines.selected();
            if (!lines.isEmpty())
                return {QStringLiteral("lines"), {}, {}, std::nullopt, lines};
        }
    }
    const std::optional<Kind> tool = markup->tool();
    if (tool == Kind::TEXT || tool == Kind::TEXTBOX || tool == Kind::CALLOUT)
        return {QStringLiteral("next"), {}, {}, tool, {}};
    // Edit PDF's Add Text places new text as a placed-text item.
    if (edit_lines.adding_text && edit_lines.adding_text())
        return {QStringLiteral("next"), {}, {}, Kind::TEXT, {}};
    return {QStringLiteral("none"), {}, {}, std::nullopt, {}};
}

std::pair<std::optional<QVariantMap>, std::optional<QSet<QString>>> TextFormatter::current_format() const
{
    return format_of_(target());
}

// Returns the format to show and the keys that may be changed. No set means all keys, and no
// format means there's nothing to format.
std::pair<std::optional<QVariantMap>, std::optional<QSet<QString>>> TextFormatter::format_of_(const Target& t) const
{
    if (t.kind == QLatin1String("typing")) {
        QVariantMap format = t.typing;
        // The format of the selected words is laid over the one for typing, key by key; keys it
        // doesn't give keep the typing value.
        if (const std::optional<QVariantMap> words = markup->selected_words_format())
            for (auto it = words->cbegin(); it != words->cend(); ++it)
                format.insert(it.key(), it.value());
        return {format, std::nullopt};
    }
    const auto format_of = [](const Style& style) {
        QVariantMap format = style.text_format();
        format.insert(QStringLiteral("font_size"), style.font_size);
        format.insert(QStringLiteral("color"), QVariantList{style.color[0], style.color[1], style.color[2]});
        return format;
    };
    if (t.kind == QLatin1String("placed")) {
        QList<Style> styles;
        for (const QString& id : t.item_ids)
            if (const std::optional<MarkupItem> item = markup->_item(id))
                styles.append(item->spec->style);
        // Font, size and colour come from the first item. There must be one, which holds because
        // target reports placed text only with at least one id it has just found.
        QVariantMap format = format_of(styles.first());
        // A style counts as on only when each item has it. With one bold and one plain item the
        // button is up, and a click makes both bold.
        for (const QString& key : STYLE_KEYS) {
            bool all = true;
            for (const Style& style : std::as_const(styles))
                all = all && style.text_format().value(key).toBool();
            format.insert(key, all);
        }
        return {format, std::nullopt};
    }
    if (t.kind == QLatin1String("lines")) {
        const editing::TextLine& first = t.lines.first();
        QVariantMap format;
        format.insert(QStringLiteral("font"), editing::line_font(first));
        // Rounds to one decimal, as in the size box: 11.96 shows as 12 and 10.47 as 10.5.
        format.insert(QStringLiteral("font_size"), std::round(first.size * 10.0) / 10.0);
        format.insert(QStringLiteral("color"), QVariantList{first.color[0], first.color[1], first.color[2]});
        bool bold = true;
        bool italic = true;
        bool underline = true;
        for (const editing::TextLine& line : t.lines) {
            bold = bold && line.bold();
            italic = italic && line.italic();
            // Without the callback no line counts as underlined, and the button stays up.
            underline = underline && edit_lines.underlined && edit_lines.underlined(line);
        }
        format.insert(QStringLiteral("bold"), bold);
        format.insert(QStringLiteral("italic"), italic);
        format.insert(QStringLiteral("underline"), underline);
        format.insert(QStringLiteral("strikeout"), false);
        QSet<QString> enabled = FORMAT_KEYS;
        // Strike-out has no branch in apply_to_lines_, so its button is disabled for lines on the
        // page.
        enabled.remove(QStringLiteral("strikeout"));
        return {format, enabled};
    }
    if (t.kind == QLatin1String("next"))
        return {format_of(markup->style_for(*t.next)), std::nullopt};
    return {std::nullopt, std::nullopt};
}

// The fonts are read before the bars are filled, because show_format looks the family up in the
// list and would otherwise show a document font as plain text.
void TextFormatter::update()
{
    const Target t = target();
    const auto [format, enabled] = format_of_(t);
    PdfSession* s = w.steps().session();
    if (format && s) {
        // A selected line's font is always on its own page: reading those pages is enough
        // for the box to show it as the document's. The rest waits until the list is opened.
        // Placed text may name a font embedded on any page, so it still needs them all.
        std::optional<QList<int>> pages;
        // An empty list and no list mean different things: typing and next text get an empty list
        // and read no page, while placed text passes none and has all pages read.
        if (t.kind != QLatin1String("placed")) {
            pages.emplace();
            for (const editing::TextLine& line : t.lines)
                if (!pages->contains(line.page))
                    pages->append(line.page);
        }
        read_document_fonts_(*s, pages);
        show_document_fonts_(*s);
    }
    for (TextFormatBar* bar : std::as_const(bars))
        bar->show_format(format, enabled);
    if (toolbar)
        toolbar->setVisible(format.has_value());
}

// Runs whenever a font box is about to use its list. Pages already read come from the cache, so a
// repeated call costs little.
void TextFormatter::list_all_fonts_()
{
    PdfSession* s = w.steps().session();
    if (!s)
        return;
    read_document_fonts_(*s, std::nullopt);
    show_document_fonts_(*s);
}

void TextFormatter::show_document_fonts_(PdfSession& session)
{
    for (TextFormatBar* bar : std::as_const(bars))
        bar->set_document_fonts(document_families_, &session.doc());
}

// Brings the cache up to date for the wanted pages, or for all of them when none are given, and
// derives the family names from the pages read so far. The list can therefore be partial until
// list_all_fonts_ has run.
void TextFormatter::read_document_fonts_(PdfSession& session, const std::optional<QList<int>>& wanted)
{
    PageFonts& cache = page_fonts_;
    // Another session or another path starts a new cache. It takes the current undo index along,
    // so the next index change is measured from there.
    if (cache.session != &session || cache.path != session.path())
        cache = PageFonts{&session, session.path(), w.steps().undo_stack() ? w.steps().undo_stack()->index() : -1};
    // After a failure nothing is read until an event clears the flag; otherwise each update would
    // fail and be logged again.
    if (cache.failed)
        return;
    try {
        mupdf::Document& doc = session.doc();
        // A document that isn't a PDF counts as having no pages, so it ends with an empty list and
        // not with an error.
        const int count = doc.is_pdf() ? doc.page_count() : 0;
        // A changed number of pages means the indexes no longer fit, even if no event said so.
        if (cache.all || cache.pages.size() != count) {
            cache.pages = QList<std::optional<QList<PageFontRef>>>(count);
            cache.listed = false;
        }
        for (int page : std::as_const(cache.changed))
            if (page >= 0 && page < count && cache.pages[page]) {
                // An emptied entry means unread and is filled by the loop below. A changed page
                // that was never read needs nothing.
                cache.pages[page].reset();
                cache.listed = false;
            }
        cache.all = false;
        cache.changed.clear();
        // Collects only pages without an entry, so page_font_refs is called once for all of them,
        // or not at all.
        QList<int> read;
        if (wanted) {
            for (int page : *wanted)
                if (page >= 0 && page < count && !cache.pages[page])
                    read.append(page);
        } else {
            for (int page = 0; page < count; ++page)
                if (!cache.pages[page])
                    read.append(page);
        }
        if (!read.isEmpty()) {
            const QList<QList<PageFontRef>> fonts = page_font_refs(doc, read);
            for (qsizetype i = 0; i < read.size(); ++i)
                cache.pages[read[i]] = fonts.value(i);
            cache.listed = false;
        }
        // The names still match the cached pages, so the fonts needn't be gathered again.
        if (cache.listed)
            return;
        QList<PageFontRef> refs;
        for (const std::optional<QList<PageFontRef>>& page : std::as_const(cache.pages))
            if (page)
                refs.append(*page);
        document_families_ = document_fonts(doc, refs).keys();
        cache.listed = true;
    } catch (const std::exception&) {
        // Drops half-finished results and asks for a full read next time. The bars then get an
        // empty list and show only the usual families.
        document_families_.clear();
        cache.pages.clear();
        cache.all = true;
        cache.changed.clear();
        cache.listed = false;
        cache.failed = true;
        log_recovered(QStringLiteral("Listing the document's fonts"), std::current_exception(),
                      QStringLiteral("Only the usual families are listed."));
    }
}

// Gives the text that a new font would have to draw, so apply can look for missing letters. For
// text yet to be written it's empty, and then no letter can be missing.
QString TextFormatter::target_text_(const Target& target) const
{
    if (target.kind == QLatin1String("typing"))
        return markup->editor ? markup->editor->toPlainText() : QString();
    if (target.kind == QLatin1String("placed")) {
        QStringList texts;
        for (const QString& id : target.item_ids)
            if (const std::optional<MarkupItem> item = markup->_item(id))
                texts.append(item->spec->text);
        return texts.join(QLatin1Char('\n'));
    }
    if (target.kind == QLatin1String("lines")) {
        QStringList texts;
        for (const editing::TextLine& line : target.lines)
            texts.append(line.text);
        return texts.join(QLatin1Char('\n'));
    }
    return {};
}

// Checks a new font first, which may ask the user, swap the family or end the change; then it
// hands the change to the target found at the start. The closing update makes the bars show what
// the target really has.
void TextFormatter::apply(const QVariantMap& given)
{
    QVariantMap change = given;
    const Target t = target();
    if (change.contains(QStringLiteral("font"))) {
        PdfSession* s = w.steps().session();
        const auto [format, enabled] = current_format();
        const bool bold = format && flag(*format, QStringLiteral("bold"));
        const bool italic = format && flag(*format, QStringLiteral("italic"));
        const QString text = target_text_(t);
        try {
            // The font is looked up in the style the target has now, since the same family may be
            // complete in one style and lack letters in another.
            const Face found =
                face(change.value(QStringLiteral("font")).toString(), bold, italic, s ? &s->doc() : nullptr, text);
            if (found.in_document()) {
                const QString missing = found.missing(text);
                // Missing spaces alone are no reason to ask.
                if (!missing.trimmed().isEmpty()) {
                    // Lines already on the page can't keep a font that lacks letters, so for them
                    // only the closest font is offered.
                    const std::optional<QString> answer =
                        ask_missing_letters(found, missing, t.kind != QLatin1String("lines"));
                    if (!answer) {
                        // The box already shows the refused font; the update puts the target's own
                        // font back. The same holds after an error below.
                        update();
                        return;
                    }
                    // The answer to keep the font needs no step, as the change already names it.
                    if (*answer == QLatin1String("closest"))
                        change.insert(QStringLiteral("font"), *found.fallback);
                }
            }
        } catch (const FontError& e) {
            window_dialogs().box(w.messages().frame(), QMessageBox::Warning, QStringLiteral("Font"), e.message(), QMessageBox::Ok,
                                 QMessageBox::Ok);
            update();
            return;
        }
    }
    // The controller takes colours as QColor; the typing format keeps the three numbers.
    QVariantMap qt_change = change;
    if (change.contains(QStringLiteral("color")))
        qt_change.insert(QStringLiteral("color"), color_of(change.value(QStringLiteral("color"))));
    if (t.kind == QLatin1String("typing")) {
        // When the open editor doesn't take the format, it's remembered for the next text of that
        // kind.
        if (!markup->set_typing_format(change))
            markup->remember_text_format(markup->typing_kind, qt_change);
    } else if (t.kind == QLatin1String("placed")) {
        markup->restyle_texts(t.item_ids, qt_change);
    } else if (t.kind == QLatin1String("lines")) {
        apply_to_lines_(change, t.lines);
    } else if (t.kind == QLatin1String("next")) {
        markup->remember_text_format(*t.next, qt_change);
    }
    update();
}

// Handles one kind of change per call: underline, then colour, then size, font, and bold or
// italic. Another key, such as strike-out, does nothing. The edit_lines callbacks used here must
// be set whenever lines can be selected.
void TextFormatter::apply_to_lines_(const QVariantMap& change, const QList<editing::TextLine>& lines)
{
    if (change.contains(QStringLiteral("underline"))) {
        // The callback switches the underline over, so the value in the change isn't used.
        edit_lines.toggle_underline();
        return;
    }
    if (change.contains(QStringLiteral("color"))) {
        const QColor c = color_of(change.value(QStringLiteral("color")));
        edit_lines.recolor({c.redF(), c.greenF(), c.blueF()});
        return;
    }
    editing::Restyle style;
    if (change.contains(QStringLiteral("font_size"))) {
        style.size = change.value(QStringLiteral("font_size")).toDouble();
    } else if (change.contains(QStringLiteral("font"))) {
        style.font = change.value(QStringLiteral("font")).toString();
    } else if (change.contains(QStringLiteral("bold")) || change.contains(QStringLiteral("italic"))) {
        // A font only in the document has only the weights the document uses: drawing a style
        // it lacks would need a synthetic one, which a retyped line never gets.
        PdfSession* s = w.steps().session();
        for (const editing::TextLine& line : lines) {
            // The style not being changed comes from the line itself: bold on an italic line asks
            // for bold italic.
            const bool bold = change.contains(QStringLiteral("bold")) ? flag(change, QStringLiteral("bold")) : line.bold();
            const bool italic =
                change.contains(QStringLiteral("italic")) ? flag(change, QStringLiteral("italic")) : line.italic();
            const QString family = editing::line_font(line);
            Face found;
            try {
                found = face(family, bold, italic, s ? &s->doc() : nullptr, line.text);
            } catch (const FontError&) {
                continue;  // restyle_line reports an unusable font itself
            }
            // Fonts found outside the document are not held back by this check.
            if (!found.in_document())
                continue;
            QString which;
            // When both styles are missing, the message names bold.
            if (found.fake_bold)
                which = QStringLiteral("bold");
            else if (found.fake_italic)
                which = QStringLiteral("italic");
            if (which.isEmpty())
                continue;
            window_dialogs().box(w.messages().frame(), QMessageBox::Information, QStringLiteral("Font"),
                                 QStringLiteral("\u201c%1\u201d is only in this document, and it has no %2 letters for "
                                                "\u201c%3\u201d. Choose another font to make it %2.")
                                     .arg(family, which, line.text.left(60)),
                                 QMessageBox::Ok, QMessageBox::Ok);
            // One line that can't take the style stops the change for all of them, so the
            // selection isn't left half changed and one message is shown.
            return;
        }
        // Only the keys in the change are set; the other fields of the restyle stay as they were
        // created.
        if (change.contains(QStringLiteral("bold")))
            style.bold = flag(change, QStringLiteral("bold"));
        if (change.contains(QStringLiteral("italic")))
            style.italic = flag(change, QStringLiteral("italic"));
    } else {
        return;
    }
    edit_lines.restyle(style);
}

// Asks what to do about letters a document font lacks. Returns closest or keep, or nothing when
// the user cancels or closes the box, which apply treats as no change.
std::optional<QString> TextFormatter::ask_missing_letters(const Face& found, const QString& missing, bool can_keep)
{
    QStringList letters;
    // Goes by whole code points, so a letter made of two UTF-16 units isn't split. Spaces and
    // repeats are left out: "aba c" lists a, b and c.
    for (const char32_t c : missing.toUcs4()) {
        const QString letter = QString::fromUcs4(&c, 1);
        if (!QChar::isSpace(c) && !letters.contains(letter))
            letters.append(letter);
    }
    // Shows at most 20 letters; with 25 missing, the first 20 and an ellipsis appear.
    QString shown = QStringList(letters.mid(0, 20)).join(QStringLiteral(", "));
    if (letters.size() > 20)
        shown += QStringLiteral("…");
    const QString fallback = found.fallback.value_or(DEFAULT_FAMILY);
    QString text = QStringLiteral("\u201c%1\u201d is only in this document, and only with the letters the document "
                                  "uses. It doesn't have: %2\n\n")
                       .arg(found.family, shown);
    text += can_keep ? QStringLiteral("Those letters can be drawn in %1, the closest font, or all the text can use %1.")
                           .arg(fallback)
                     : QStringLiteral("Use %1, the closest font, instead?").arg(fallback);
    QMessageBox box(QMessageBox::Question, QStringLiteral("Font"), text, QMessageBox::NoButton, w.messages().frame());
    // A font name comes from the document and could look like rich text, so the message is shown
    // as plain characters.
    box.setTextFormat(Qt::PlainText);
    QPushButton* use = box.addButton(QStringLiteral("Use %1").arg(fallback), QMessageBox::AcceptRole);
    QPushButton* keep = nullptr;
    if (can_keep)
        keep = box.addButton(QStringLiteral("Keep %1").arg(found.family), QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    // Enter keeps the chosen font where that's offered, and otherwise accepts the closest one.
    box.setDefaultButton(keep ? keep : use);
    box.exec();
    if (box.clickedButton() == use)
        return QStringLiteral("closest");
    if (keep && box.clickedButton() == keep)
        return QStringLiteral("keep");
    return std::nullopt;
}

}  // namespace vivuruzoriz
