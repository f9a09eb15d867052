/*
 * Runs form filling on the shown document: clicks, keys and tab moves from the page view come in,
 * and value changes go out as undoable commands. The controller keeps a listing of the fields, an
 * index by name and the tab stops; refresh rebuilds them all, values_changed only the fields and
 * their index. At most one field is active, and text typed in its editor reaches the document
 * through commit_, which checks it before set_value pushes the command. Stored values that still
 * lack a drawing are drawn in short slices between events, and before_save finishes them and
 * settles what happens to an XFA copy. A key filter on the editors turns Tab, Enter, Escape and
 * loss of focus into calls on the controller.
 */
#include "ui/forms/form_controller.h"

#include "core/base/error_log.h"
#include "core/forms/fields.h"
#include "core/forms/stored_values.h"
#include "core/mupdf/context.h"
#include "core/storage/settings.h"
#include "ui/services/document.h"
#include "ui/services/window_dialogs.h"
#include "ui/viewer/page_view.h"
#include "ui/viewer/thumbnail_list.h"

#include "core/forms/buttons.h"
#include "core/forms/flatten.h"
#include "core/forms/form_scripts.h"
#include "core/forms/labelled_buttons.h"
#include "core/pages/page_coords.h"
#include "ui/commands/content_commands.h"
#include "ui/commands/field_design_command.h"
#include "ui/commands/field_value_command.h"
#include "ui/editing/edit_controller.h"
#include "ui/forms/fill_form_panel.h"
#include "ui/forms/script_notice.h"
#include "ui/viewer/overlay_items.h"

#include <QMainWindow>
#include <QAbstractItemView>
#include <QAction>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QFocusEvent>
#include <QIODevice>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QRegularExpressionMatch>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace vivuruzoriz {
namespace {

// The fields and tab order last listed, kept with each document for a tab switch.
struct FieldListing {
    QList<forms::FormField> fields;
    // Pairs of field name and widget xref in tab order; refresh turns them into the keys that the
    // page view uses.
    QList<QPair<QString, int>> stops;
};
struct KeptFields {
    std::optional<Document::Kept<FieldListing>> listing;
};

// Stored values still to be drawn on an opened form, kept with its document: the drawing goes
// on whenever that document is shown, a slice between the window's other events. Once done,
// only the state it ended in is kept: a document put back from a snapshot taken meanwhile is
// drawn again.
struct StoredValuesLeft {
    std::unique_ptr<forms::StoredValueLooks> looks;  // none once done
    quint64 state = 0;                               // the document's state they were listed in
};
// A slice is short enough that typing and scrolling don't wait for it.
constexpr int STORED_VALUES_SLICE_MS = 8;
// How long to wait while a worker holds the documents.
constexpr int STORED_VALUES_LENT_RETRY_MS = 50;

using forms::FieldKind;
using forms::FieldValue;
using forms::FormField;


// The extra words of a field's tooltip. Kinds without a hint return an empty string, and
// show_overlays_ then shows the name alone.
QString hint(const FormField& field)
{
    switch (field.kind) {
    case FieldKind::LIST:
        return field.multiselect ? QStringLiteral("Click the choices you want; click one again to take it off")
                                 : QStringLiteral("Click a choice to pick it");
    case FieldKind::COMBO:
        return QStringLiteral("Click to choose from the list");
    case FieldKind::RADIO:
        return QStringLiteral("Click to pick this one");
    case FieldKind::CHECKBOX:
        return QStringLiteral("Click to check or uncheck");
    default:
        return {};
    }
}

// Flattens a value to one string: a list becomes one choice per line, a checkbox 1 or 0, and no
// value an empty string.
QString value_text(const FieldValue& value)
{
    if (const auto* text = std::get_if<QString>(&value))
        return *text;
    if (const auto* list = std::get_if<QStringList>(&value))
        return list->join(QLatin1Char('\n'));
    if (const auto* on = std::get_if<bool>(&value))
        return *on ? QStringLiteral("1") : QStringLiteral("0");
    return {};
}

// The value as a list of choices. Empty text gives an empty list rather than a list with one empty
// string, so it compares equal to nothing chosen.
QStringList value_list(const FieldValue& value)
{
    if (const auto* list = std::get_if<QStringList>(&value))
        return *list;
    if (const auto* text = std::get_if<QString>(&value); text && !text->isEmpty())
        return {*text};
    return {};
}

// What the document's form scripts were said about: once as it opens, once on a change.
struct ScriptNotice {
    // Set once a notice about a change has been shown, so later edits in the same document stay
    // quiet.
    bool told_change = false;
};

// Normalized because the two corners of a stored rectangle may come in either order.
QRectF qrect(const forms::FieldRect& r) { return QRectF(QPointF(r.x0, r.y0), QPointF(r.x1, r.y1)).normalized(); }

// Shows a picture (none: the empty field) in the widget of the field on the page whose rectangle
// is nearest to the one chosen: undo and redo may have made the widget's object anew.
void show_picture(PdfSession& session, const QString& name, int page, const QRectF& rect,
                  const std::optional<QByteArray>& picture)
{
    // The field is read from the session anew, since this also runs on undo and redo, when an
    // earlier listing may name widgets that are gone.
    const FormField field = forms::get_field(session, name);
    std::optional<int> best;
    double nearest = std::numeric_limits<double>::max();
    for (const forms::WidgetRef& w : field.widgets) {
        if (w.page != page)
            continue;
        const QRectF r = qrect(w.rect);
        // The distance is the sum of how far the four edges are apart: a widget moved 2 to the
        // right without a change of size is 4 away. An exact match gives 0.
        const double d = std::abs(r.left() - rect.left()) + std::abs(r.top() - rect.top()) +
                         std::abs(r.right() - rect.right()) + std::abs(r.bottom() - rect.bottom());
        if (d < nearest) {
            nearest = d;
            best = w.xref;
        }
    }
    if (!best)
        throw PdfError(QStringLiteral("The image field %1 is no longer on its page.").arg(forms::quoted(name)));
    forms::set_image(session, page, *best, picture);
}

}  // namespace

// Pairs of field name and text for the XFA copy, with checkboxes as 1 or 0. Kinds that can't be
// filled are left out, while a password field is listed with empty text.
QList<QPair<QString, QString>> xfa_values(const QList<FormField>& fields)
{
    QList<QPair<QString, QString>> out;
    for (const FormField& f : fields) {
        if (!forms::fillable(f.kind))
            continue;
        QString text;
        if (f.kind == FieldKind::CHECKBOX)
            text = std::get_if<bool>(&f.value) && std::get<bool>(f.value) ? QStringLiteral("1") : QStringLiteral("0");
        else if (f.password)
            text.clear();  // the XFA copy is part of the file
        else
            text = value_text(f.value);
        out.append({f.name, text});
    }
    return out;
}

// Finds the size from the best source down: the font size in the widget's drawn look, then the one
// da_size reports, then a default. A failure in one step is logged and the next one is tried, so
// the caller gets a usable size in each case.
double appearance_text_size(const mupdf::Document& doc, int xref, const QRectF& rect, bool multiline)
{
    try {
        const mupdf::Obj normal = doc.object(xref).get_path("AP/N");
        // AP/N may also be a dictionary with one look per state; that has no content of its own to
        // search, so it is passed over.
        if (normal && normal.is_stream()) {
            static const QRegularExpression tf(QStringLiteral("/[A-Za-z0-9_]+\\s+([0-9.]+)\\s+Tf"));
            const QString content = QString::fromLatin1(normal.read_stream());
            const QRegularExpressionMatch m = tf.match(content);
            if (m.hasMatch()) {
                bool ok = false;
                const double size = m.captured(1).toDouble(&ok);
                if (ok && size > 0)
                    return size;
            }
        }
    } catch (const std::exception&) {
        log_recovered(QStringLiteral("Reading a field's look for its text size"), std::current_exception(),
                      QStringLiteral("The field's own size is used."));
    }
    try {
        if (const double size = forms::da_size(doc, xref); size > 0)
            return size;
    } catch (const std::exception&) {
        log_recovered(QStringLiteral("Reading a field's text size"), std::current_exception(),
                      QStringLiteral("The usual size is used."));
    }
    if (multiline)
        return 12.0;
    // A single line is sized from the height of its box: 20 high gives 14, 5 high would give 3.5
    // and is raised to 6, and 50 high would give 35 and is cut to 24.
    return std::clamp(0.7 * rect.height(), 6.0, 24.0);
}

QString editor_style()
{
    return QStringLiteral("font-family: Helvetica, Arial; color: black; background: white; "
                          "border: 1px solid #1e5adc; padding: 0px 0px 0px 1px; margin: 0px;");
}

// At 96 dots per inch a size of 16 is set as 12 points, which comes out 16 pixels high again.
void set_editor_size(QWidget* editor, double size)
{
    QFont font = editor->font();
    font.setFamilies({QStringLiteral("Helvetica"), QStringLiteral("Arial")});
    // Points become pixels at the screen's resolution; undo that, so the size is in pixels.
    font.setPointSizeF(size * 72.0 / editor->logicalDpiY());
    editor->setFont(font);
}

// Accepts http and https with a host, and mailto with a recipient. Everything else is refused,
// among it file addresses, other schemes and text without a scheme.
bool opens_in_browser(const QString& address)
{
    const QUrl url(address.trimmed(), QUrl::TolerantMode);
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    return scheme == QLatin1String("mailto") && !url.path().isEmpty();
}

void install_form_filling(FormControllerRoles window, FormController& forms)
{
    // The commands capture a plain pointer to the controller, so it must live as long as they can
    // be called.
    window.actions().bind_command("act_clear_form", [f = &forms] { f->clear_form(); });
    window.actions().bind_command("act_flatten_form", [f = &forms] { f->flatten(); });
}

// ---- The controller ----

FormController::FormController(FormControllerRoles window, FormsPanel* panel)
    : QObject(window.messages().frame()), open_url([](const QUrl& url) { QDesktopServices::openUrl(url); }), window_(window),
      panel_(panel)
{
    // Ties the panel to this controller; its buttons and rows call through this pointer.
    if (panel_)
        panel_->forms = this;
    connect(window.pages().page_view(), &PageView::fieldClicked, this, &FormController::_on_clicked);
    connect(window.pages().page_view(), &PageView::fieldTab, this, &FormController::move);
    connect(window.pages().page_view(), &PageView::fieldKey, this, &FormController::_on_key);
}

PdfSession* FormController::session() const { return window_.steps().session(); }

// The pointer leads into fields_ and is good only until the list is replaced by refresh or
// values_changed. Callers that go on to change the document copy the field first.
const FormField* FormController::field(const QString& name) const
{
    const auto at = by_name_.constFind(name);
    return at == by_name_.cend() ? nullptr : &fields_[*at];
}

void FormController::status_(const QString& text, int ms) { window_.messages().show_status(text, ms); }

// Removes the editor without writing its text. The reader is cleared before the widget goes, so a
// commit that came during the removal would find nothing to do.
void FormController::drop_editor_()
{
    editor_value_.reset();
    editor_input_ = nullptr;
    editor_widget_ = nullptr;
    window_.pages().page_view()->remove_editor();
}

// With first set, this is the opening of the document and brings the one-time work: hiding
// passwords, drawing stored values, updating old buttons and the notices. Otherwise the document
// is merely shown again. In both cases the earlier answer about the XFA copy is forgotten.
void FormController::document_opened(bool first)
{
    xfa_decision_.reset();
    active_.reset();
    refresh();
    PdfSession* s = session();
    if (s && !first)
        schedule_stored_values_();  // shown again: what is left of its values is drawn
    if (!s || !first)
        return;
    // Passwords go first: when some are hidden the fields are listed again, and the steps below
    // then work from that newer list.
    hide_stored_passwords_();
    show_stored_values_();
    QStringList old;
    try {
        old = forms::old_style_buttons(*s, fields_);
    } catch (const std::exception&) {
        log_recovered(QStringLiteral("Looking for old-style form buttons"), std::current_exception(),
                      QStringLiteral("The form is listed as it is."));
    }
    // The question about signatures comes up only if there is something to update, and a refusal
    // leaves the buttons as they are.
    if (!old.isEmpty() && window_.steps().confirm_signature_change()) {
        const QString title = QStringLiteral("Update Form Buttons");
        try {
            auto command = DocumentSnapshotCommand::applied(
                window_, [](PdfSession& session) { forms::upgrade_old_buttons(session); }, title);
            // release() hands the command over to push_command. The message appears only if the
            // step was accepted.
            if (window_.steps().push_command(command.release()))
                status_(QStringLiteral("Radio buttons and checkboxes made by an earlier version of VivuruzoRIZ were "
                                       "updated to the standard way: their text is page text now, so other PDF "
                                       "software shows it too. Save to keep the change."),
                        12000);
        } catch (...) {
            window_.messages().report_error(title, std::current_exception());
        }
    }
    // Without a field name this is the notice for opening, not the one for a change.
    tell_scripts_(std::nullopt);
    if (session() && forms::xfa_kind(session()->doc()) == forms::XfaKind::PURE)
        window_.messages().show_message(QStringLiteral("XFA Form Not Supported"),
                              QStringLiteral("This is a dynamic XFA form. VivuruzoRIZ can't display or fill XFA "
                                             "forms; what you see is only the placeholder page stored in the "
                                             "file.\n\nTo fill it in, open it in PDF software that supports XFA."));
}

// A password another program stored in the file, or drew in a field's look, goes as the form
// opens, so that no save writes it again. Nothing counts as changed.
void FormController::hide_stored_passwords_()
{
    PdfSession* s = session();
    if (!s || fields_.isEmpty() ||
        std::none_of(fields_.begin(), fields_.end(), [](const FormField& f) { return f.password; }))
        return;
    // The pages are collected before anything is hidden, because refresh replaces fields_.
    QSet<int> pages;
    for (const FormField& f : std::as_const(fields_))
        for (const forms::WidgetRef& w : f.widgets)
            if (f.password)
                pages.insert(w.page);
    try {
        // A count of 0 means nothing was altered, so neither the listing nor the pages need
        // renewing.
        if (forms::hide_stored_passwords(*s) > 0) {
            refresh();
            for (int page : std::as_const(pages))
                window_.pages().page_view()->refresh_page(page);
        }
    } catch (const std::exception&) {
        log_recovered(QStringLiteral("Hiding stored passwords"), std::current_exception(),
                      QStringLiteral("Password fields show as the file draws them."));
    }
}

// A form that leaves drawing its values to the reader shows them as it opens; the file
// itself changes only when the user saves. A large form is drawn a slice at a time, so the
// window answers meanwhile.
void FormController::show_stored_values_()
{
    PdfSession* s = session();
    Document* doc = window_.steps().shown_document();
    if (!s || !doc || fields_.isEmpty())
        return;
    try {
        // Works from fields_, so the listing has to be up to date. An empty result is dropped at
        // once, which marks the work as done.
        auto looks = std::make_unique<forms::StoredValueLooks>(*s, fields_);
        if (looks->done())
            looks.reset();
        // Noted before the move below, which leaves looks empty.
        const bool owed = looks != nullptr;
        // The state is stored even when nothing is left to draw, so refresh can tell by comparing
        // states whether the document was replaced or changed since.
        doc->slot<StoredValuesLeft>() = {std::move(looks), doc->state()};
        // Gives the session a way to have the rest drawn in one go. The QPointer turns the call
        // into nothing once the controller is gone.
        if (owed)
            s->set_unfinished_looks([self = QPointer<FormController>(this), doc] {
                if (self)
                    self->draw_stored_values_(doc, true);
            });
    } catch (const std::exception&) {
        log_recovered(QStringLiteral("Drawing the values stored in a form"), std::current_exception(),
                      QStringLiteral("Fields show as the file draws them."));
        return;
    }
    schedule_stored_values_();
}

// Queues one slice for when the event loop is next free. The flag folds several requests into one,
// and the document is looked up only when the timer fires, so after a tab switch the slice goes to
// the document then shown.
void FormController::schedule_stored_values_()
{
    if (stored_values_queued_)
        return;
    stored_values_queued_ = true;
    QTimer::singleShot(0, this, [this] {
        stored_values_queued_ = false;
        draw_stored_values_(window_.steps().shown_document(), false);
    });
}

// Draws one slice, or everything that is left if all is set. With all there is no time limit and
// no waiting for a worker, since the caller needs the result at once.
void FormController::draw_stored_values_(Document* doc, bool all)
{
    StoredValuesLeft* left = doc ? doc->find_slot<StoredValuesLeft>() : nullptr;
    if (!left || !left->looks || !doc->session)
        return;
    if (!all && mupdf::documents_lent()) {
        // A worker holds the documents just now: drawing would stall the window.
        QTimer::singleShot(STORED_VALUES_LENT_RETRY_MS, this, [this] { schedule_stored_values_(); });
        return;
    }
    PdfSession& s = *doc->session;
    QSet<int> pages;
    try {
        if (left->state != doc->state()) {
            // The document changed meanwhile (its pages, its fields): listed afresh, and the
            // looks drawn so far are skipped as drawn.
            left->looks = std::make_unique<forms::StoredValueLooks>(s, forms::list_fields(s));
            left->state = doc->state();
        }
        pages = left->looks->step(s, all ? QDeadlineTimer(QDeadlineTimer::Forever)
                                         : QDeadlineTimer(STORED_VALUES_SLICE_MS));
    } catch (const std::exception&) {
        log_recovered(QStringLiteral("Drawing the values stored in a form"), std::current_exception(),
                      QStringLiteral("Fields show as the file draws them."));
        // After a failure the rest is given up rather than tried again with each slice; the
        // callback is removed below as well.
        left->looks.reset();
    }
    // Drawing may be asked for a document that is not on screen; its page numbers must not be used
    // to redraw the pages of the one that is.
    const bool shown = doc == window_.steps().shown_document();
    for (int page : std::as_const(pages)) {
        if (!shown)
            break;
        window_.pages().page_view()->refresh_page(page);
        emit pageRedrawn(page);
    }
    if (left->looks && left->looks->done())
        left->looks.reset();
    // Once nothing is left the session's callback goes too. Otherwise a slice on the shown
    // document queues the next one, while work on a hidden document rests until document_opened
    // takes it up again.
    if (!left->looks)
        s.set_unfinished_looks({});
    else if (!all && shown)
        schedule_stored_values_();
}

// Rebuilds everything the controller knows of the form. An open editor is dropped without a
// commit, so text that is to be kept has to be committed before.
void FormController::refresh()
{
    drop_editor_();
    PdfSession* s = session();
    // Without a session all lists are emptied and the page view and the panel are cleared, so
    // nothing of the previous document stays on screen.
    if (!s) {
        fields_.clear();
        by_name_.clear();
        stops_.clear();
        active_.reset();
        window_.pages().page_view()->set_field_overlays({});
        panel_->populate({}, forms::XfaKind::NONE);
        return;
    }
    // Fields and tab order are read in separate attempts, so a broken tab order still leaves the
    // fields usable.
    const auto read = [s] {
        FieldListing listing;
        try {
            listing.fields = forms::list_fields(*s);
        } catch (const std::exception&) {
            log_recovered(QStringLiteral("Listing the form fields"), std::current_exception(),
                          QStringLiteral("A form that cannot be read lists no fields."));
        }
        try {
            listing.stops = forms::tab_stops(*s, listing.fields);
        } catch (const std::exception&) {
            log_recovered(QStringLiteral("Reading the form's tab order"), std::current_exception(),
                          QStringLiteral("The fields keep the order they were listed in."));
        }
        return listing;
    };
    Document* doc = window_.steps().shown_document();
    // The listing goes through the slot kept with the document, which read fills when needed.
    // Without a document it is read directly.
    const FieldListing listing = doc ? doc->listing(doc->slot<KeptFields>().listing, read) : read();
    fields_ = listing.fields;
    by_name_.clear();
    // Maps each name to its position in fields_, so both have to be renewed together.
    for (qsizetype i = 0; i < fields_.size(); ++i)
        by_name_.insert(fields_[i].name, i);
    stops_.clear();
    for (const auto& [name, xref] : listing.stops)
        stops_.append(field_key(name, xref));
    // The overlays come before the focus: show_overlays_ clears active_ if that field has no item
    // any more, and the focus is then set from the result.
    show_overlays_();
    window_.pages().page_view()->set_focused_field(active_);
    forms::XfaKind kind = forms::XfaKind::NONE;
    try {
        kind = forms::xfa_kind(s->doc());
    } catch (const std::exception&) {
        log_recovered(QStringLiteral("Checking for an XFA form"), std::current_exception(),
                      QStringLiteral("The form is treated as an ordinary one."));
    }
    // The comparison is true only for a yes; both a no and a question not yet answered give false.
    panel_->populate(fields_, kind, xfa_decision_ == true);
    // Put back from a snapshot, say: the values are shown again where the looks went with it.
    const StoredValuesLeft* left = doc ? doc->find_slot<StoredValuesLeft>() : nullptr;
    if (left && left->state != doc->state())
        show_stored_values_();
}

// Gives the page view one entry per widget, with its place in display coordinates, whether it can
// be filled and how it is decorated. The tooltips are worked out in the same pass.
void FormController::show_overlays_()
{
    PdfSession* s = session();
    FieldMap map;
    QHash<QString, QString> tips;
    // Page geometry is looked up once per page, however many widgets the page has.
    QHash<int, PageGeometry> geometry;
    for (const FormField& f : fields_) {
        const bool can_fill = forms::fillable(f.kind) && !f.read_only;
        QString look;
        if (f.kind == FieldKind::COMBO)
            look = value_text(f.value).isEmpty() ? QStringLiteral("dropdown-empty") : QStringLiteral("dropdown");
        for (const forms::WidgetRef& w : f.widgets) {
            if (!geometry.contains(w.page))
                geometry.insert(w.page, page_geometry(*s, w.page));
            QString widget_look = look;
            if (f.kind == FieldKind::SIGNATURE) {
                // The signature look is for fields not signed yet: no value, or an empty string.
                // The value is searched with inheritance because a widget can take it from its
                // parent field.
                const mupdf::Obj v = s->doc().object(w.xref).get_inheritable("V");
                if (!v || (v.is_string() && v.string_bytes().isEmpty()))
                    widget_look = QStringLiteral("signature");
            }
            const QString key = field_key(f.name, w.xref);
            map[w.page].append(FieldEntry{key, to_display(geometry[w.page], qrect(w.rect)), can_fill, widget_look});
            const QString h = can_fill ? hint(f) : QString();
            tips.insert(key, h.isEmpty() ? f.name : f.name + QStringLiteral(": ") + h);
        }
    }
    window_.pages().page_view()->set_field_overlays(map);
    // The tooltips can be set only now, since the items they belong to come from the call above.
    const auto items = window_.pages().page_view()->field_items();
    for (auto it = items.cbegin(); it != items.cend(); ++it)
        (*it)->setToolTip(tips.value(it.key()));
    if (active_ && !items.contains(*active_))
        active_.reset();
}

// Brings the view up to date after a change of values without a full refresh, so an open editor
// survives. The names tell which pages have to be drawn again.
void FormController::values_changed(const QSet<QString>& names)
{
    QSet<int> pages;
    bool dropdown = false;
    for (const QString& name : names) {
        if (const FormField* f = field(name)) {
            dropdown = dropdown || f->kind == FieldKind::COMBO;
            for (const forms::WidgetRef& w : f->widgets)
                pages.insert(w.page);
        }
    }
    for (int page : pages) {
        window_.pages().page_view()->refresh_page(page);
        emit pageRedrawn(page);
    }
    if (PdfSession* s = session()) {
        try {
            fields_ = forms::list_fields(*s);
        } catch (const std::exception&) {
            log_recovered(QStringLiteral("Listing the form fields"), std::current_exception(),
                          QStringLiteral("A form that cannot be read lists no fields."));
        }
    }
    // The positions are rebuilt with the list; old ones could point at the wrong field.
    by_name_.clear();
    for (qsizetype i = 0; i < fields_.size(); ++i)
        by_name_.insert(fields_[i].name, i);
    // A dropdown is decorated differently when it is empty, so its overlays depend on the value
    // and have to be made again.
    if (dropdown) {
        // The editor lives on the page item, not on the overlays, so it stays.
        show_overlays_();
        window_.pages().page_view()->set_focused_field(active_);
    }
    panel_->update_values(fields_);
}

// An empty key means the click hit no field: the typed text is written first, because deactivate
// drops the editor without saving.
void FormController::_on_clicked(const QString& key)
{
    if (key.isEmpty()) {
        commit();
        deactivate();
        return;
    }
    activate(key, true);
}

// Makes a field the active one. With toggle set, as for a click, it also acts on it: presses a
// button, flips a checkbox, picks a radio button or a list line. Without it, as for Tab or a row
// of the panel, a checkbox or radio button only gets the focus.
void FormController::activate(const QString& key, bool toggle)
{
    const auto [name, xref] = split_key(key);
    const FormField* found = field(name);
    if (!found)
        return;
    // A copy, because the commit below can push a command that replaces fields_ and leaves the
    // pointer dangling.
    const FormField f = *found;
    if (f.kind == FieldKind::BUTTON && !f.read_only && toggle) {
        press_button(f, key);
        return;
    }
    if (!forms::fillable(f.kind) || f.read_only) {
        status_(QStringLiteral("\u201c%1\u201d is read-only.").arg(f.name), 3000);
        return;
    }
    // Leaving another field commits its text first. If that is refused the focus stays there, and
    // the new field is not entered.
    if (active_ != key && !commit_())
        return;
    active_ = key;
    window_.pages().page_view()->set_focused_field(key);
    window_.pages().page_view()->setFocus();
    panel_->select_field(f.name);
    if (f.kind == FieldKind::CHECKBOX || f.kind == FieldKind::RADIO) {
        drop_editor_();
        if (toggle)
            toggle_(f, key);
        return;
    }
    // A click on a list short enough to show all its lines picks directly; otherwise the editor
    // opens.
    if (f.kind == FieldKind::LIST && toggle && pick_in_list_(f, key))
        return;
    _open_editor(f, key, toggle);
}

// Leaves the field without saving; callers that want the typed text kept commit before this.
void FormController::deactivate()
{
    drop_editor_();
    active_.reset();
    window_.pages().page_view()->set_focused_field(std::nullopt);
}

void FormController::move(bool forward)
{
    // A refused entry keeps the field, so the typed text is not lost on the way.
    if (!commit_())
        return;
    if (stops_.isEmpty())
        return;
    // With no active field, or one outside the tab order, the position is -1 and the move starts
    // at the first or the last stop.
    const qsizetype at = active_ ? stops_.indexOf(*active_) : -1;
    qsizetype next;
    if (at < 0)
        next = forward ? 0 : stops_.size() - 1;
    else
        next = (at + (forward ? 1 : -1) + stops_.size()) % stops_.size();
    activate(stops_[next], false);
}

// Handles a key pressed on a focused field. Escape is dealt with before the lookup, so it works
// even if the field is no longer listed.
void FormController::_on_key(const QString& key, int key_code)
{
    if (key_code == Qt::Key_Escape) {
        deactivate();
        return;
    }
    const auto [name, xref] = split_key(key);
    const FormField* found = field(name);
    if (!found)
        return;
    // Copied for the same reason as in activate: setting a value can replace the list.
    const FormField f = *found;
    if (f.kind == FieldKind::CHECKBOX || f.kind == FieldKind::RADIO) {
        toggle_(f, key);
        return;
    }
    if (!forms::fillable(f.kind) || f.read_only)
        return;
    _open_editor(f, key, true);
}

// A checkbox is flipped. A radio button passes its own on-state as the value of the group, and
// pressing the one already chosen changes nothing, so a group can't be emptied this way.
void FormController::toggle_(const FormField& f, const QString& key)
{
    if (f.kind == FieldKind::CHECKBOX) {
        const bool on = std::holds_alternative<bool>(f.value) && std::get<bool>(f.value);
        set_value(f.name, !on);
        return;
    }
    const int xref = split_key(key).second;
    for (const forms::WidgetRef& w : f.widgets) {
        // The key's xref tells which button of the group was meant. A widget without an on-state
        // has no value to set and is skipped.
        if (w.xref != xref || !w.on_state)
            continue;
        const auto* current = std::get_if<QString>(&f.value);
        if (!current || *current != *w.on_state)
            set_value(f.name, *w.on_state);
        return;
    }
}

// Returns the list's rectangle and line height if all options fit into it, and nothing otherwise.
// Only then can a click be matched to an option, as no line is scrolled out of sight.
std::optional<std::pair<QRectF, double>> FormController::list_lines_(const FormField& f, const QString& key) const
{
    const auto place = window_.pages().page_view()->field_rect(key);
    if (!place || !session())
        return std::nullopt;
    double size = 0;
    try {
        size = forms::da_size(session()->doc(), split_key(key).second);
    } catch (const std::exception&) {
        log_recovered(QStringLiteral("Reading a list field's text size"), std::current_exception(),
                      QStringLiteral("The usual size of 11 points is used."));
    }
    // Without a size 11 is used, giving lines of 12.65. Five options then need 63.25, which fits a
    // box 66 high (64 usable) but not one 65 high (63 usable).
    const double line = (size > 0 ? size : 11.0) * 1.15;
    if (f.options.size() * line > place->second.height() - 2)
        return std::nullopt;
    return std::pair{place->second, line};
}

// Returns true if the click has been dealt with, even when it fell below the last option and
// changed nothing. False tells activate to open the editor instead.
bool FormController::pick_in_list_(const FormField& f, const QString& key)
{
    const std::optional<QPointF> click = window_.pages().page_view()->field_click_point;
    // The point is used up here, so a later activation without a click can't pick by an old
    // position.
    window_.pages().page_view()->field_click_point.reset();
    const auto lines = click ? list_lines_(f, key) : std::nullopt;
    if (!lines)
        return false;
    const auto& [rect, line] = *lines;
    // With the top at 100 and lines of 12.65, a click at 127 gives 26 / 12.65 = 2.06, so option 2,
    // counted from 0. Floor matters at the upper edge: a slightly negative result becomes -1 and
    // is rejected, where plain truncation would give 0.
    const int index = int(std::floor((click->y() - rect.top() - 1) / line));
    drop_editor_();
    if (index < 0 || index >= f.options.size())
        return true;
    const QString choice = f.options[index];
    const QStringList current = value_list(f.value);
    QStringList chosen;
    if (f.multiselect) {
        // The selection is rebuilt in the order of the options, with only the clicked one turned
        // round. With options A, B, C and A and C chosen, a click on B gives A, B, C and a click
        // on A leaves C.
        for (const QString& option : f.options) {
            const bool was = current.contains(option);
            if (option == choice ? !was : was)
                chosen.append(option);
        }
    } else {
        chosen = {choice};
    }
    if (chosen != current)
        set_value(f.name, chosen);
    return true;
}

void FormController::press_button(const FormField& f, const QString& key)
{
    // Text still in an editor is written first, so that a print or a link is dealt with after the
    // entry is in the document.
    commit();
    PdfSession* s = session();
    if (!s)
        return;
    QString action;
    try {
        action = forms::button_action(s->doc(), split_key(key).second);
    } catch (const std::exception&) {
        log_recovered(QStringLiteral("Reading what a form button does"), std::current_exception(),
                      QStringLiteral("The button is taken for one with another action."));
        action = QStringLiteral("other");
    }
    if (action == QLatin1String("reset"))
        clear_form();
    else if (action == QLatin1String("print"))
        emit printRequested();
    else if (action.startsWith(QLatin1String("url:")))
        open_address_(action.mid(4));
    else if (action == QLatin1String("image"))
        choose_picture(f.name, split_key(key).second);
    else if (!action.isEmpty())
        status_(QStringLiteral("\u201c%1\u201d runs a script made for another program; VivuruzoRIZ doesn't run "
                               "form scripts.")
                    .arg(f.name),
                5000);
}

void FormController::open_address_(const QString& address)
{
    // Two gates stand before the address is opened: its scheme must be one for the browser or
    // mail, and the user must agree after seeing the address.
    if (!opens_in_browser(address)) {
        window_.messages().show_message(QStringLiteral("Link"), QStringLiteral("This link points to another file or program, "
                                                                     "which VivuruzoRIZ doesn't open for safety."));
        return;
    }
    if (!window_.messages().ask(QStringLiteral("Open Link"),
                      QStringLiteral("Open this address in your web browser?\n\n") + address.trimmed()))
        return;
    // open_url is a replaceable function and may be empty, in which case nothing is opened.
    if (open_url)
        open_url(QUrl(address.trimmed(), QUrl::TolerantMode));
}

// Collects old and new values of all fields that differ from empty and pushes them as one command,
// so a single undo brings the whole form back. Read-only fields keep their values.
void FormController::clear_form()
{
    QList<FieldChange> changes;
    for (const FormField& f : fields_) {
        if (!forms::fillable(f.kind) || f.read_only)
            continue;
        const FieldValue empty = forms::empty_value(f);
        if (f.value != empty)
            changes.append(FieldChange{f.name, f.value, empty});
    }
    if (changes.isEmpty())
        return;
    // The open editor is dropped, not committed; otherwise its text could be written back over the
    // cleared value.
    deactivate();
    window_.steps().push_command(new SetFieldValuesCommand(window_, changes, QStringLiteral("Clear Form")));
}

// Puts a picture into one widget of an image field. With a path the file dialog is skipped.
// Returns false if the user cancels, the file or field can't be read, or the step is not accepted.
bool FormController::choose_picture(const QString& name, int xref, const std::optional<QString>& path)
{
    const QString title = QStringLiteral("Choose a Picture");
    PdfSession* s = session();
    if (!s)
        return false;
    QString file = path.value_or(QString());
    if (!path) {
        const QStringList chosen = window_dialogs().open_files(window_.messages().frame(), title, window_.libraries().user_settings()->last_directory,
                                                               IMAGE_FILTER);
        if (chosen.isEmpty())
            return false;
        file = chosen.first();
    }
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        window_.messages().show_message(title, QStringLiteral("That picture couldn't be read: %1").arg(in.errorString()));
        return false;
    }
    const QByteArray bytes = in.readAll();
    FormField f;
    try {
        f = forms::get_field(*s, name);
    } catch (const std::exception&) {
        log_recovered(QStringLiteral("Reading the field %1 to put a picture in it").arg(name), std::current_exception(),
                      QStringLiteral("No picture is put in."));
        return false;
    }
    // The xref must belong to a widget of this very field; its page and rectangle are needed
    // below.
    const auto widget = std::find_if(f.widgets.cbegin(), f.widgets.cend(),
                                     [xref](const forms::WidgetRef& w) { return w.xref == xref; });
    if (widget == f.widgets.cend())
        return false;
    const int page = widget->page;
    const QRectF rect = qrect(widget->rect);
    std::optional<QByteArray> before;
    try {
        // The earlier picture is taken before the new one replaces it, for undo. The new one is
        // tried out here, ahead of the command, so a file that is no picture leaves no undo step.
        before = forms::stored_picture(s->doc(), xref);
        show_picture(*s, name, page, rect, bytes);
    } catch (const PdfError& e) {
        // A picture that cannot be read is a bad file, not a fault of the program.
        window_.messages().show_message(title, e.message());
        return false;
    } catch (...) {
        window_.messages().report_error(title, std::current_exception());
        return false;
    }
    // Both functions hold the page and the rectangle instead of the xref, for show_picture to find
    // the widget by place. The picture's bytes are held too, so redo does not depend on the file
    // still being there.
    return window_.steps().push_command(new FieldDesignCommand(
        window_, QStringLiteral("Choose Picture"),
        [name, page, rect, bytes](PdfSession& session) { show_picture(session, name, page, rect, bytes); },
        [name, page, rect, before](PdfSession& session) { show_picture(session, name, page, rect, before); },
        {page}));
}

// Returns the reason why a value can't be taken, or nothing if it is fine. It changes nothing, so
// commit_ can ask before it gives up the editor.
std::optional<QString> FormController::refusal_(const FormField& f, const FieldValue& value) const
{
    const auto not_option = [&f](const QString& v) {
        return QStringLiteral("%1 isn't an option of %2.").arg(forms::quoted(v), f.name);
    };
    switch (f.kind) {
    case FieldKind::TEXT:
    case FieldKind::DATE:
        // A max_length of 0 sets no limit; with 5, a text of 5 characters passes and one of 6 is
        // refused.
        if (f.max_length > 0 && value_text(value).size() > f.max_length)
            return QStringLiteral("\u201c%1\u201d takes at most %2 characters.").arg(f.name).arg(f.max_length);
        break;
    case FieldKind::COMBO:
        // A dropdown can always be emptied, and an editable one takes free text; otherwise the
        // text must be one of the options.
        if (!f.editable_combo && !value_text(value).isEmpty() && !f.options.contains(value_text(value)))
            return not_option(value_text(value));
        break;
    case FieldKind::LIST:
        for (const QString& v : value_list(value))
            if (!f.options.contains(v))
                return not_option(v);
        break;
    default:
        break;
    }
    return std::nullopt;
}

// The one way a single value gets into the document: an unknown field or an equal value is
// ignored, a refused one reported, the rest pushed as a command with old and new value for undo.
void FormController::set_value(const QString& name, const FieldValue& value)
{
    const FormField* found = field(name);
    if (!found || found->value == value)
        return;
    if (const auto refused = refusal_(*found, value)) {
        status_(*refused, 5000);
        return;
    }
    // The signed-document question takes the focus from an open editor; its commit must not
    // push a second step meanwhile.
    const bool was = committing_;
    committing_ = true;
    const bool pushed = window_.steps().push_command(new SetFieldValuesCommand(window_, {{name, found->value, value}}));
    committing_ = was;
    if (pushed)
        tell_scripts_(name);
}

// Tells the user about scripts in the form, on opening when changed is empty and otherwise for the
// changed field. What was said is remembered with the document, so switching tabs does not repeat
// it.
void FormController::tell_scripts_(const std::optional<QString>& changed)
{
    PdfSession* s = session();
    Document* doc = window_.steps().shown_document();
    if (!s || !doc || fields_.isEmpty())
        return;
    ScriptNotice& notice = doc->slot<ScriptNotice>();
    if (changed && notice.told_change)
        return;
    QList<forms::ScriptedField> scripted;
    try {
        scripted = forms::scripted_fields(*s, fields_);
    } catch (const std::exception&) {
        log_recovered(QStringLiteral("Looking for form scripts"), std::current_exception(),
                      QStringLiteral("Nothing is said about them."));
        return;
    }
    const std::optional<QString> text = script_notice(scripted, changed);
    if (!text)
        return;
    status_(*text, 12000);
    // Marked only after a notice was really shown: a change that gave no text leaves room for a
    // later one.
    if (changed)
        notice.told_change = true;
}

void FormController::commit() { commit_(); }

// Writes the open editor's text to the document. False means only that the entry was refused and
// the editor is still open; with nothing to write, or during another commit, the result is true
// and the caller may go on.
bool FormController::commit_()
{
    if (!editor_value_ || !active_ || committing_)
        return true;
    committing_ = true;
    const EditorRead read = (*editor_value_)();
    // No value with an error is a refused entry, which stays open. No value without an error means
    // there is nothing to write, and the reader is dropped so it is not asked again.
    if (!read.value) {
        const bool refused = !read.error.isEmpty();
        if (refused)
            status_(read.error, 5000);
        else
            editor_value_.reset();
        committing_ = false;
        return !refused;
    }
    const QString name = split_key(*active_).first;
    // A refused entry keeps its editor, so it can be corrected.
    if (const FormField* f = field(name)) {
        if (const auto refused = refusal_(*f, *read.value)) {
            status_(*refused, 5000);
            committing_ = false;
            return false;
        }
    }
    // The value is already read and the name copied, so the editor can go before the command is
    // pushed and the fields are perhaps listed anew.
    drop_editor_();
    set_value(name, *read.value);
    committing_ = false;
    return true;
}

// Turns all fields into page content as one undoable step. Returns true only when that was done; a
// no to either question ends it with the fields intact.
bool FormController::flatten()
{
    PdfSession* s = session();
    if (!s || fields_.isEmpty())
        return false;
    // Typed text is written first so that it becomes part of the flattened page.
    commit();
    QString text = QStringLiteral("Flattening turns every form field into ordinary page content: the values stay "
                                  "visible but can no longer be edited, and the fields are removed.\n\n");
    if (s->has_digital_signatures())
        text += QStringLiteral("This document is digitally signed; flattening will invalidate the signatures.\n\n");
    text += QStringLiteral("Flatten the form? (Undo brings the fields back.)");
    if (!window_.messages().ask(QStringLiteral("Flatten Form"), text))
        return false;
    // The active field is about to vanish, so editor and focus are cleared beforehand.
    deactivate();
    if (!window_.steps().confirm_signature_change())
        return false;
    // A failure here leaves the document as it was and reaches the window's general report.
    auto command = DocumentSnapshotCommand::applied(
        window_, [](PdfSession& session) { forms::flatten_forms(session); }, QStringLiteral("Flatten Form"));
    if (!window_.steps().push_command(command.release()))
        return false;
    status_(QStringLiteral("Form flattened. Save to keep the change; Undo brings the fields back."), 8000);
    return true;
}

// Prepares the document for writing and returns false if the save is to be called off. Forms
// without an XFA copy beside the ordinary fields are done once the stored values are drawn.
bool FormController::before_save()
{
    save_warning_.clear();
    // The saved file shows every stored value, as the window does.
    draw_stored_values_(window_.steps().shown_document(), true);
    PdfSession* s = session();
    if (!s || forms::xfa_kind(s->doc()) != forms::XfaKind::HYBRID)
        return true;
    // The question is put once per showing of the document; document_opened clears the answer.
    if (!xfa_decision_) {
        const std::optional<bool> answer = window_.messages().ask_three(
            QStringLiteral("Form Submission"),
            QStringLiteral("This form also contains an XFA copy, which is used when a form is submitted "
                           "electronically through the XFA vendor's software.\n\n"
                           "Will this form be submitted electronically?\n\n"
                           "Yes: keep the XFA part and copy your entries into it.\n"
                           "No: remove the XFA part (recommended for printing, emailing or archiving)."));
        // Closing the question is not a no: the save stops, nothing is remembered, and the next
        // save asks again.
        if (!answer)
            return false;
        xfa_decision_ = *answer;
    }
    if (*xfa_decision_) {
        const forms::XfaSyncResult result = forms::update_datasets(s->doc(), xfa_values(fields_));
        // Fields without a counterpart in the XFA data don't stop the save but leave a warning.
        // With 7 of them the text gives the number 7, the first 5 names and an ellipsis.
        if (!result.unmatched.isEmpty()) {
            QString names = result.unmatched.mid(0, 5).join(QStringLiteral(", "));
            if (result.unmatched.size() > 5)
                names += QStringLiteral("\u2026");
            save_warning_ = QStringLiteral("Couldn't match %1 field(s) in the XFA data: ").arg(result.unmatched.size()) +
                            names;
        }
        panel_->populate(fields_, forms::XfaKind::HYBRID, true);
    } else {
        forms::remove_xfa(s->doc());
        panel_->populate(fields_, forms::XfaKind::NONE);
    }
    // The XFA part was changed directly and not through a command, so the session has to be told
    // of the change here.
    s->mark_modified();
    return true;
}

// ---- The key filter ----

FieldKeyFilter::FieldKeyFilter(FormController* controller, bool single_line, QObject* parent)
    : QObject(parent), controller_(controller), single_line_(single_line)
{
}

// Sits on a field's editor and takes the keys that mean something to the form. True swallows the
// event; what is not handled goes on to the editor as usual.
bool FieldKeyFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (!controller_)
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool alt = key->modifiers().testFlag(Qt::AltModifier);
        switch (key->key()) {
        // Shift+Tab usually arrives as a key of its own, Backtab; the check for Shift under Tab
        // covers the case where it does not.
        case Qt::Key_Backtab:
            controller_->move(false);
            return true;
        case Qt::Key_Tab:
            controller_->move(!key->modifiers().testFlag(Qt::ShiftModifier));
            return true;
        case Qt::Key_Escape:
            controller_->cancel_edit();
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // In a multi-line editor Enter is left to the editor, where it starts a new line.
            if (!single_line_)
                break;
            controller_->commit();
            return true;
        case Qt::Key_F4:
            controller_->open_active_choices(qobject_cast<QWidget*>(watched));
            return true;
        case Qt::Key_Down:
            // Only Alt+Down opens the choices; plain Down still moves within the editor.
            if (!alt)
                break;
            controller_->open_active_choices(qobject_cast<QWidget*>(watched));
            return true;
        default:
            break;
        }
    } else if (event->type() == QEvent::ShortcutOverride) {
        // Window shortcuts on these keys would otherwise take them from the editor; a list
        // keeps its arrows, Home, End, Space and typed letters too (the page view scrolls and
        // turns pages with them).
        const auto* key = static_cast<QKeyEvent*>(event);
        const int k = key->key();
        bool own = k == Qt::Key_Escape || k == Qt::Key_Return || k == Qt::Key_Enter || k == Qt::Key_F4;
        if (!own && qobject_cast<QAbstractItemView*>(watched)) {
            static const QSet<int> moves{Qt::Key_Up,     Qt::Key_Down,     Qt::Key_Home,  Qt::Key_End,
                                         Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Space, Qt::Key_Select};
            // Counts as typing only if it yields a printable character without Ctrl, Alt or Meta,
            // so shortcuts such as Ctrl+S still reach the window.
            const bool typed = !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) &&
                               !key->text().isEmpty() && key->text().front().isPrint();
            own = moves.contains(k) || typed;
        }
        if (own) {
            // Accepting this event makes Qt deliver the key as an ordinary key press instead of
            // running a shortcut; the key itself is then handled in the branch above or by the
            // editor.
            event->accept();
            return false;
        }
    } else if (event->type() == QEvent::FocusOut) {
        // Commits when the user clicks elsewhere or the window loses activation. Other reasons,
        // such as a popup opening, leave the entry unfinished, and Tab has already committed
        // through move.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason == Qt::MouseFocusReason || reason == Qt::ActiveWindowFocusReason)
            controller_->commit();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace vivuruzoriz
