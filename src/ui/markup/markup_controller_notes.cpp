// The typing side of the markup controller: editors on the page, note boxes and replies.
#include "core/base/error_log.h"
#include "core/base/errors.h"
#include "core/fonts/fonts.h"
#include "core/markup/caret_place.h"
#include "core/markup/markup.h"
#include "core/markup/placed_text.h"
#include "core/pages/page_coords.h"
#include "core/base/files.h"
#include "core/storage/settings.h"
#include "ui/commands/markup_commands.h"
#include "ui/markup/inline_editor.h"
#include "ui/markup/text_format.h"
#include "ui/markup/markup_controller.h"
#include "ui/services/window_dialogs.h"
#include "ui/viewer/draw_style.h"
#include "ui/viewer/note_popups.h"
#include "ui/viewer/page_view.h"

#include <QDir>
#include <QFileInfo>
#include <QMainWindow>
#include <QMessageBox>
#include <QUndoCommand>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace vivuruzoriz {
namespace {

// Turns typing on the page into markup. Each method works out a displayed rectangle and opens the
// one inline editor there with callbacks for commit and, where something must be restored, cancel.
// The callbacks run later, so they hold copies, ask for the session again, convert to unrotated
// coordinates and push an undo step. hidden_id_ names the item hidden during an edit or drag, and
// each way out must reach _show or push_, or drop the id when no document is left. editing_note_
// and editing_reply_ do the same for note boxes, which show_note_popups_ rebuilds from the item
// list.
constexpr double NOTE_PAD_TEXT_SIZE = 11.0;
// Height of the editor that reply_to opens under a note box, in displayed page units.
constexpr double REPLY_HEIGHT = 44.0;
// Box colour for items without a spec, which have no style to take one from.
const QColor FOREIGN_NOTE_COLOR = QColor::fromRgbF(1.0f, 0.85f, 0.2f);

QColor qcolor_of(const Color& c) { return QColor::fromRgbF(float(c[0]), float(c[1]), float(c[2])); }

// Sends a rectangle without size through from_display: its corners coincide, so topLeft gives the
// point whichever way the page is turned.
QPointF unrotated_point(const PageGeometry& page, const QPointF& shown)
{
    return from_display(page, QRectF(shown, QSizeF(0, 0))).topLeft();
}

// The box moved onto the page as shown, as far as it fits (then its top-left stays on).
QRectF on_page(const PageGeometry& page, QRectF box)
{
    // The order matters: left and top are corrected last and so win. On a page 600 wide, a box 700
    // wide at 50 is first moved to -100 and then to 0, and sticks out at the right. The size is
    // never changed.
    const QSizeF shown = page.displayed_size();
    if (box.right() > shown.width())
        box.moveRight(shown.width());
    if (box.bottom() > shown.height())
        box.moveBottom(shown.height());
    if (box.left() < 0)
        box.moveLeft(0);
    if (box.top() < 0)
        box.moveTop(0);
    return box;
}

// The tolerance absorbs rounding from turning a rectangle to displayed coordinates and back, which
// would otherwise look like a change.
bool same_rect(const Rect& a, const Rect& b)
{
    const auto near = [](double x, double y) { return std::abs(x - y) < 0.01; };
    return near(a.x0, b.x0) && near(a.y0, b.y0) && near(a.x1, b.x1) && near(a.y1, b.y1);
}

}  // namespace

// ---- Hiding an item while it is edited or dragged ----

void MarkupController::_hide(const MarkupItem& item)
{
    // Sets the Hidden flag in the document itself and redraws the page. Each call must later be
    // matched by _show or push_.
    PdfSession* s = session();
    if (!s)
        return;
    // Only one id is remembered, so an item hidden earlier is shown first; otherwise its flag
    // would stay set with nothing left to clear it.
    if (hidden_id_ && *hidden_id_ != item.item_id)
        _show();
    set_hidden(*s, item.item_id, true);
    hidden_id_ = item.item_id;
    // Kept apart from the id, because _show has no item to ask for its page.
    hidden_page_ = item.page;
    window_.pages().page_view()->refresh_page(item.page);
}

// Can be called at any time: with nothing hidden it does nothing.
void MarkupController::_show()
{
    // The id is cleared before the checks, so a second call does nothing and a closed document
    // leaves no old id behind.
    const std::optional<QString> id = std::exchange(hidden_id_, std::nullopt);
    PdfSession* s = session();
    if (!id || !s)
        return;
    set_hidden(*s, *id, false);
    // The page may be gone by now, for example after pages were deleted, and then there is nothing
    // to redraw.
    if (hidden_page_ < s->page_count())
        window_.pages().page_view()->refresh_page(hidden_page_);
}

// The id is taken out before the push, so code running during the push finds no item marked as
// hidden. If the step is refused, the id is put back just long enough for _show to clear the flag.
// The result tells whether the step reached the stack.
bool MarkupController::push_(QUndoCommand* command)
{
    // The step re-creates the item visible; a step that never reached the stack must not
    // leave the Hidden flag behind for the next save.
    const std::optional<QString> hidden = std::exchange(hidden_id_, std::nullopt);
    const bool pushed = window_.steps().push_command(command);
    if (!pushed && hidden) {
        hidden_id_ = hidden;
        _show();
        refresh();
    }
    return pushed;
}

// ---- Typing format ----

Style MarkupController::typed_style_(const Style& style) const
{
    // Lays the format chosen while typing over the item's own style. Keys absent from
    // typing_format keep the style's value, so a commit with no format changes returns the style
    // as it was.
    Style out = style;
    if (!typing_format)
        return out;
    const QVariantMap& f = *typing_format;
    if (f.contains(QStringLiteral("font")))
        out.font = f.value(QStringLiteral("font")).toString();
    const auto flag = [&f](const char* key, bool& field) {
        if (f.contains(QLatin1String(key)))
            field = f.value(QLatin1String(key)).toBool();
    };
    flag("bold", out.bold);
    flag("italic", out.italic);
    flag("underline", out.underline);
    flag("strikeout", out.strikeout);
    if (f.contains(QStringLiteral("runs")))
        out.runs = f.value(QStringLiteral("runs")).value<Runs>();
    if (f.contains(QStringLiteral("font_size")))
        out.font_size = f.value(QStringLiteral("font_size")).toDouble();
    // The colour is a list of three numbers. A missing key gives an empty list, which fails the
    // size test and keeps the old colour.
    const QVariantList color = f.value(QStringLiteral("color")).toList();
    if (color.size() == 3)
        out.color = {color[0].toDouble(), color[1].toDouble(), color[2].toDouble()};
    return out;
}

// Empty when no editor is open, when the typing has no format, or when the editor reports no
// format for a selection.
std::optional<QVariantMap> MarkupController::selected_words_format() const
{
    if (!editor || !typing_format)
        return std::nullopt;
    const std::optional<Format> f = editor->selection_format();
    if (!f)
        return std::nullopt;
    return QVariantMap{{QStringLiteral("bold"), f->bold},
                       {QStringLiteral("italic"), f->italic},
                       {QStringLiteral("underline"), f->underline},
                       {QStringLiteral("strikeout"), f->strikeout}};
}

// True means that only the selected words were changed. False covers both no open editor and a
// format applied to the whole text, so it must not be read as a failure.
bool MarkupController::set_typing_format(const QVariantMap& changes)
{
    if (!typing_format || !editor)
        return false;
    static const QStringList word_keys{QStringLiteral("bold"), QStringLiteral("italic"), QStringLiteral("underline"),
                                       QStringLiteral("strikeout")};
    FormatChanges words;
    // Stays true only if the map has entries and each is one of the four word flags. Bold together
    // with a font, for instance, goes to the whole text.
    bool only_words = !changes.isEmpty();
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        if (!word_keys.contains(it.key())) {
            only_words = false;
            continue;
        }
        const bool on = it.value().toBool();
        if (it.key() == QLatin1String("bold"))
            words.bold = on;
        else if (it.key() == QLatin1String("italic"))
            words.italic = on;
        else if (it.key() == QLatin1String("underline"))
            words.underline = on;
        else
            words.strikeout = on;
    }
    // Without a selection the same flags fall through and apply to the whole text below.
    if (only_words && editor->selection_format() && editor->format_selection(words)) {
        // Gives the keyboard back to the editor, so that the user can go on typing after using a
        // format control.
        editor->setFocus();
        emit editorChanged();
        return true;
    }
    // Stored so that typed_style_ finds the choices again when the editor commits.
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        typing_format->insert(it.key(), it.value());
    // Built on a default Style, so what the editor shows comes from typing_format and not from the
    // edited item.
    const Style style = typed_style_(Style{});
    PdfSession* s = session();
    // The families depend on the words typed so far and on the document's fonts, so they are
    // worked out anew at each change.
    QFont font(typing_families(style.font, style.bold, style.italic, s ? &s->doc() : nullptr, editor->toPlainText()));
    font.setPixelSize(editor_pixel_size(style.font_size));
    font.setBold(style.bold);
    font.setItalic(style.italic);
    editor->set_text_format(font, qcolor_of(style.color));
    // Flags that arrive together with other changes, or without a selection, are laid over the
    // words already typed too.
    if (words.bold || words.italic || words.underline || words.strikeout)
        editor->format_all(words);
    editor->setFocus();
    emit editorChanged();
    return false;
}

void MarkupController::note_missing_letters_(const Style& style, const QString& text)
{
    // Only informs the user after an edit; it changes neither the item nor its font.
    PdfSession* s = session();
    if (!s)
        return;
    Face found;
    try {
        found = face(style.font, style.bold, style.italic, &s->doc(), text);
    } catch (...) {
        // The text has already been changed at this point, so a failed check is logged and does
        // not undo or block anything.
        log_recovered(QStringLiteral("Checking a note's font for missing letters"), std::current_exception(),
                      QStringLiteral("No letters are reported missing."));
        return;
    }
    // Only a font taken from the document is reported on.
    if (!found.in_document())
        return;
    QStringList letters;
    // Goes by whole code points, so a character outside the basic plane counts as one letter and
    // not as two surrogate halves. Spaces are left out, having no shape to miss.
    for (const char32_t c : found.missing(text).toUcs4()) {
        if (!QChar::isSpace(c))
            letters << QString::fromUcs4(&c, 1);
    }
    if (letters.isEmpty())
        return;
    // At most twelve letters are listed, while the singular or plural wording goes by the full
    // count: with fifteen missing, twelve are named.
    const QString shown = QStringList(letters.mid(0, 12)).join(QStringLiteral(", "));
    window_.messages().show_status(
        QStringLiteral("\u201c%1\u201d in this document has no %2: %3 drawn in %4.")
            .arg(found.family, shown,
                 letters.size() == 1 ? QStringLiteral("that letter is") : QStringLiteral("those letters are"),
                 *found.fallback),
        10000);
}

// ---- Places and sizes ----

QRectF MarkupController::note_pad_rect_(int page, const QPointF& anchor) const
{
    // Puts the pad 24 to the right of the click and keeps 4 free at the page's edges. On a page
    // 612 wide, a click at 500 gives a pad from 524 to 724, which is moved back to 408 to 608.
    // Left and top are corrected last, so on a very small page the top-left corner stays visible.
    const QSizeF shown = page_geometry(*session(), page).displayed_size();
    QRectF pad(anchor + QPointF(24, 0), NOTE_PAD);
    if (pad.right() > shown.width() - 4)
        pad.moveRight(shown.width() - 4);
    if (pad.bottom() > shown.height() - 4)
        pad.moveBottom(shown.height() - 4);
    if (pad.left() < 4)
        pad.moveLeft(4);
    if (pad.top() < 4)
        pad.moveTop(4);
    return pad;
}

// Works on the box as displayed, so height means the same on a turned page, and keeps its width.
// For a box 60 high whose text needs 45, shrink gives 45 and otherwise it stays at 60.
Rect MarkupController::fit_popup_(int page, const Rect& box, const QString& text, bool shrink) const
{
    const PageGeometry geometry = page_geometry(*session(), page);
    QRectF shown = to_display(geometry, box.to_qrect());
    const double need = fitted_height(shown.width(), text, {});
    shown.setHeight(shrink ? need : std::max(shown.height(), need));
    const double bottom_limit = geometry.displayed_size().height() - 4;
    // Moves the box up rather than cutting it. On a page 792 high the limit is 788, so a box 60
    // high at 760 goes to 728. One taller than the limit starts at the top edge.
    if (shown.bottom() > bottom_limit)
        shown.moveTop(std::max(bottom_limit - shown.height(), 0.0));
    return Rect::from_qrect(from_display(geometry, shown));
}

// Rebuilds a text box or callout for new words, style or place. Missing words or a missing
// rectangle are taken from the spec, so a pure format change passes neither.
MarkupSpec MarkupController::refit_box_(const MarkupSpec& spec, const Style& style, const std::optional<QString>& text,
                                        const std::optional<QRectF>& shown) const
{
    PdfSession& s = *session();
    const PageGeometry geometry = page_geometry(s, spec.page);
    const QString words = text.value_or(spec.text);
    MarkupSpec out = spec;
    out.text = words;
    out.style = style;
    // A callout's points are two opposite corners of its box and then the tip. Its rect is derived
    // from box and tip together, so the words are fitted to the points and the rect is worked out
    // again afterwards.
    if (spec.kind == Kind::CALLOUT && spec.points.size() >= 3) {
        QRectF box = shown.value_or(to_display(geometry, QRectF(spec.points[0], spec.points[1]).normalized()));
        box.setHeight(textbox_height(words, box.width(), style.font_size, style, &s.doc()));
        const Rect r = Rect::from_qrect(from_display(geometry, box));
        const Point tip = spec.points[2];
        // The tip is kept while the box changes its height, so the callout goes on pointing at the
        // same place.
        out.points = {QPointF(r.x0, r.y0), QPointF(r.x1, r.y1), tip};
        out.rect = callout_spec_rect(r, tip);
        return out;
    }
    QRectF box = shown.value_or(to_display(geometry, spec.rect.to_qrect()));
    // A rectangle from the editor only grows, which keeps a height the user chose. Without one the
    // height is set to what the words need, so a smaller font also makes the box lower.
    if (shown)
        box = _fit_text(box, words, style.font_size, style, &s.doc());
    else
        box.setHeight(textbox_height(words, box.width(), style.font_size, style, &s.doc()));
    const Rect r = Rect::from_qrect(from_display(geometry, box));
    // Returns the spec untouched when nothing visible changed, so that a caller comparing the two
    // for equality is not misled by rounding.
    if (words == spec.text && style == spec.style && same_rect(r, spec.rect))
        return spec;
    out.rect = r;
    return out;
}

// ---- New items typed on the page ----

void MarkupController::new_textbox_(int page, const QRectF& drawn)
{
    Style style = style_for(Kind::TEXTBOX);
    // The borderless variant is an ordinary text box with no line and no fill, so later edits
    // treat it alike.
    if (textbox_borderless) {
        style.width = 0;
        style.fill.reset();
    }
    const double size = style.font_size;
    QRectF rect = drawn.normalized();
    // A drag narrower than 24 counts as a click and gets the default width and one line. At a font
    // size of 12 that is 200 by 19.2.
    if (rect.width() < 24)
        rect = QRectF(rect.topLeft(), QSizeF(TEXTBOX_DEFAULT_WIDTH, 1.6 * size));
    rect.setHeight(std::max(rect.height(), 1.6 * size));
    open_editor_(page, rect, {}, false, size, qcolor_of(style.color),
                 [this, page, style](const QString& text, const QRectF& final_rect) {
                     PdfSession* s = session();
                     // The document may have closed or lost the page while the user typed. Blank
                     // text adds nothing, so an abandoned editor leaves no empty box.
                     if (!s || text.trimmed().isEmpty() || page >= s->page_count())
                         return;
                     // Resolved at commit and not when the editor opened, so that font, size and
                     // colour changes made while typing count.
                     const Style typed = typed_style_(style);
                     // The text is measured again in its final font, and the box grows if the
                     // words need more room than the editor gave.
                     const QRectF box = _fit_text(final_rect, text, typed.font_size, typed, &s->doc());
                     MarkupSpec spec = _new(Kind::TEXTBOX, page, typed);
                     spec.text = text;
                     spec.rect = Rect::from_qrect(from_display(page_geometry(*s, page), box));
                     add(spec);
                 },
                 {}, true, style, Kind::TEXTBOX);
    typing_kind = Kind::TEXTBOX;
}

void MarkupController::new_callout_(int page, const QPointF& tip, const QPointF& end)
{
    // tip is the point the callout shows and end is where the drag stopped, both as displayed.
    // They become unrotated only at commit.
    const Style style = style_for(Kind::CALLOUT);
    PdfSession* now = session();
    if (!now || page >= now->page_count())
        return;
    // A drag toward the page's edge still types on the page.
    open_editor_(page, on_page(page_geometry(*now, page), callout_box(tip, end)), {}, false, style.font_size,
                 qcolor_of(style.color),
                 [this, page, style, tip](const QString& text, const QRectF& final_rect) {
                     PdfSession* s = session();
                     if (!s || text.trimmed().isEmpty() || page >= s->page_count())
                         return;
                     const Style typed = typed_style_(style);
                     const PageGeometry geometry = page_geometry(*s, page);
                     // Fitting can make the box taller than it was when the editor opened, so it
                     // is moved onto the page a second time.
                     const QRectF box = on_page(geometry, _fit_text(final_rect, text, typed.font_size, typed, &s->doc()));
                     const Rect r = Rect::from_qrect(from_display(geometry, box));
                     const QPointF point = unrotated_point(geometry, tip);
                     MarkupSpec spec = _new(Kind::CALLOUT, page, typed);
                     spec.text = text;
                     // The order, corner, opposite corner, tip, is the one that refit_box_ and
                     // edit_box_text_ read back.
                     spec.points = {QPointF(r.x0, r.y0), QPointF(r.x1, r.y1), point};
                     spec.rect = callout_spec_rect(r, point);
                     add(spec);
                     // The tool is put away after one callout unless the user chose to keep it.
                     // Without settings it stays on.
                     if (window_.libraries().user_settings() && !window_.libraries().user_settings()->keep_comment_tool)
                         set_tool(nullptr);
                 },
                 {}, true, style, Kind::CALLOUT);
    typing_kind = Kind::CALLOUT;
}

void MarkupController::new_caret_(int page, const QPointF& click)
{
    // The words are typed in a pad beside the click. The pad's final rectangle is ignored, because
    // the caret's place comes from the click alone.
    open_editor_(page, note_pad_rect_(page, click), {}, true, NOTE_PAD_TEXT_SIZE, Qt::black,
                 [this, page, click](const QString& text, const QRectF&) {
                     PdfSession* s = session();
                     if (!s || text.trimmed().isEmpty() || page >= s->page_count())
                         return;
                     const QPointF point = unrotated_point(page_geometry(*s, page), click);
                     CaretPlace place;
                     try {
                         place = caret_place(*s, page, point);
                     } catch (const PdfError&) {
                         // The words are already typed, so a failed search does not discard them;
                         // the caret goes to a place derived from the click.
                         log_recovered(QStringLiteral("Finding where a caret goes"), std::current_exception(),
                                       QStringLiteral("The caret is placed at the click."));
                         place = {point.x(), point.y() + 4};
                     }
                     MarkupSpec spec = _new(Kind::CARET, page);
                     // Twenty wide and centred on the gap. A gap of 300 and a baseline of 500 give
                     // x from 290 to 310 and y from 498 to 512.
                     spec.rect = Rect{place.gap - 10, place.baseline - 2, place.gap + 10, place.baseline + 12};
                     spec.text = text;
                     add(spec);
                     if (window_.libraries().user_settings() && !window_.libraries().user_settings()->keep_comment_tool)
                         set_tool(nullptr);
                 },
                 {}, true);
}

void MarkupController::new_note_(int page, const QPointF& click)
{
    PdfSession* s = session();
    const PageGeometry geometry = page_geometry(*s, page);
    MarkupSpec spec = _new(Kind::NOTE, page);
    // The icon goes right of and below the click as the page shows, moved in from an edge
    // it would cross.
    const QSizeF room = geometry.displayed_size();
    // On a page 612 wide, a click at 605 puts the icon's left edge at 592. The outer max keeps the
    // corner at 0 on a page smaller than the icon.
    const QPointF corner(std::max(0.0, std::min(click.x(), room.width() - 20)),
                         std::max(0.0, std::min(click.y(), room.height() - 20)));
    spec.rect = Rect::from_qrect(from_display(geometry, QRectF(corner, QSizeF(20, 20))));
    type_note_(geometry, spec);
}

// Shared by plain notes and highlight notes. The spec is held by value and added only with its
// words, so cancelling leaves neither an icon nor a highlight behind.
void MarkupController::type_note_(const PageGeometry& geometry, const MarkupSpec& spec)
{
    const Rect box = default_popup(geometry, spec.rect);
    open_editor_(spec.page, to_display(geometry, box.to_qrect()), {}, true, NOTE_TEXT_SIZE, Qt::black,
                 [this, spec, box](const QString& text, const QRectF&) {
                     PdfSession* now = session();
                     if (!now || text.trimmed().isEmpty() || spec.page >= now->page_count())
                         return;
                     MarkupSpec note = spec;
                     note.text = text;
                     // A new box is made exactly as high as its text, since there is no size
                     // chosen by the user to respect.
                     note.popup = fit_popup_(spec.page, box, text, true);
                     note.popup_open = true;
                     add(note);
                     if (window_.libraries().user_settings() && !window_.libraries().user_settings()->keep_comment_tool)
                         set_tool(nullptr);
                 },
                 {}, true);
}

void MarkupController::new_highlight_note_(int page, const QVariant& range)
{
    std::optional<MarkupSpec> spec;
    try {
        // Goes through the same conversion as a plain highlight, so the marked range is worked out
        // in one place. An empty result ends without a message.
        spec = _spec_from_shape(Kind::HIGHLIGHT, page, range);
    } catch (const PdfError& e) {
        window_.messages().show_status(e.message(), 5000);
        return;
    }
    if (!spec)
        return;
    type_note_(page_geometry(*session(), page), *spec);
}

// ---- Editing what is there ----

std::optional<MarkupItem> MarkupController::find_reply_(const QString& reply_id, Reply* reply) const
{
    // Replies have no entry of their own in the list, so each item's replies are searched. The
    // result is the parent, and the reply itself is copied out only if the caller passed a place
    // for it.
    for (const MarkupItem& item : items) {
        for (const Reply& r : item.replies) {
            if (r.item_id == reply_id) {
                if (reply)
                    *reply = r;
                return item;
            }
        }
    }
    return std::nullopt;
}

std::optional<MarkupItem> MarkupController::reply_parent(const QString& reply_id) const { return find_reply_(reply_id); }

void MarkupController::edit_text(const QString& item_id)
{
    // Closes the editor that is open before the lookups, so that they see the list as its commit
    // left it.
    finish_editing();
    if (!session())
        return;
    Reply reply;
    // A reply is edited inside its parent's note box, so both are needed.
    if (const std::optional<MarkupItem> parent = find_reply_(item_id, &reply)) {
        edit_reply_(*parent, reply);
        return;
    }
    const std::optional<MarkupItem> item = _item(item_id);
    if (!item)
        return;
    if (item->spec) {
        switch (item->spec->kind) {
        case Kind::TEXT:
            edit_placed_text_(*item);
            return;
        case Kind::ATTACH:
            // An attachment has no words to edit here; its file is offered for saving instead.
            save_attachment_(*item);
            return;
        case Kind::STAMP:
        case Kind::SEAL:
        case Kind::SIGNATURE:
        case Kind::INITIALS:
        case Kind::IMAGE:
        case Kind::SYMBOL:
            // These kinds are pictures, so there is nothing to type.
            return;
        case Kind::TEXTBOX:
        case Kind::CALLOUT:
            edit_box_text_(*item);
            return;
        default:
            // The remaining kinds, and items without a spec, carry their words in a note and go on
            // to edit_comment_.
            break;
        }
    }
    edit_comment_(*item);
}

void MarkupController::edit_placed_text_(const MarkupItem& item)
{
    const MarkupSpec spec = *item.spec;
    PdfSession& s = *session();
    const QRectF rect = to_display(page_geometry(s, spec.page), spec.rect.to_qrect());
    // Hidden so that the old words do not show underneath the editor. From here on each outcome
    // has to bring the item back.
    _hide(item);
    // The editor shows the text on the line it is drawn on.
    try {
        const TextOptions options = text_options(spec.style, &s.doc());
        const Face main = face_for(spec.text, options.font, options.bold, options.italic, options.doc);
        // Must be set before open_editor_, which it is meant for. At a size of 12 and an ascent of
        // 0.9, the baseline lies 10.8 below the padding.
        next_editor_baseline_ = PADDING + clamp_size(spec.style.font_size) * main.ascent;
    } catch (const FontError&) {
        log_recovered(QStringLiteral("Measuring placed text for its editor"), std::current_exception(),
                      QStringLiteral("The editor places the text by its own font."));
        // Cleared so that a value from an earlier text is not applied to this editor.
        next_editor_baseline_.reset();
    }
    open_editor_(spec.page, rect, spec.text, false, spec.style.font_size, qcolor_of(spec.style.color),
                 [this, spec](const QString& text, const QRectF&) {
                     PdfSession* now = session();
                     if (!now) {
                         // With no document there is no flag to clear, so only the remembered id
                         // is dropped.
                         hidden_id_.reset();
                         return;
                     }
                     // Emptying a placed text deletes it as an undoable step. If that step is
                     // refused, push_ shows the text again.
                     if (text.trimmed().isEmpty()) {
                         push_(new RemoveMarkupCommand(window_, spec.mark_id, QStringLiteral("Delete Text")));
                         return;
                     }
                     const Style typed = typed_style_(spec.style);
                     // Words and format are both as before, so the item is shown again without a
                     // step.
                     if (text == spec.text && typed == spec.style) {
                         _show();
                         return;
                     }
                     TextChanges changes;
                     changes.text = text;
                     changes.font_size = typed.font_size;
                     changes.color = typed.color;
                     changes.font = typed.font;
                     changes.bold = typed.bold;
                     changes.italic = typed.italic;
                     changes.underline = typed.underline;
                     changes.strikeout = typed.strikeout;
                     changes.runs = typed.runs;
                     MarkupSpec changed;
                     try {
                         changed = _signed(spec, restyled_text(*now, spec, changes), _author());
                     } catch (...) {
                         // Laying out the text can fail, for instance over a font. The old text
                         // comes back before the error is reported.
                         _show();
                         window_.messages().report_error(QStringLiteral("Edit Text"), std::current_exception());
                         return;
                     }
                     // A second test, since the rebuilt spec can equal the old one even though the
                     // typed format differed.
                     if (changed == spec) {
                         _show();
                         return;
                     }
                     // The hint about missing letters would be wrong for a refused step, so it
                     // depends on the result.
                     if (push_(new ReplaceMarkupCommand(window_, spec, changed, QStringLiteral("Edit Text"))))
                         note_missing_letters_(changed.style, text);
                 },
                 [this] { _show(); }, false, spec.style);
    typing_kind = Kind::TEXT;
}

void MarkupController::edit_box_text_(const MarkupItem& item)
{
    const MarkupSpec spec = *item.spec;
    const PageGeometry geometry = page_geometry(*session(), spec.page);
    QRectF rect = to_display(geometry, spec.rect.to_qrect());
    // A callout's rect also takes in the tip, so the editor is opened on the box given by the
    // first two points.
    if (spec.kind == Kind::CALLOUT) {
        // Tested before _hide, so returning here leaves nothing to show again.
        if (spec.points.size() < 3) {
            window_.messages().show_status(QStringLiteral("This callout has no box to type in."), 5000);
            return;
        }
        rect = to_display(geometry, QRectF(spec.points[0], spec.points[1]).normalized());
    }
    _hide(item);
    open_editor_(spec.page, rect, spec.text, false, spec.style.font_size, qcolor_of(spec.style.color),
                 [this, spec](const QString& text, const QRectF& final_rect) {
                     if (!session()) {
                         hidden_id_.reset();
                         return;
                     }
                     if (text.trimmed().isEmpty()) {
                         push_(new RemoveMarkupCommand(window_, spec.mark_id,
                                                       QStringLiteral("Delete ") + label(spec.kind)));
                         return;
                     }
                     MarkupSpec changed;
                     try {
                         // The editor's final rectangle is passed on, so a box enlarged while
                         // typing keeps its height.
                         changed = refit_box_(spec, typed_style_(spec.style), text, final_rect);
                     } catch (...) {
                         _show();
                         window_.messages().report_error(QStringLiteral("Edit Text"), std::current_exception());
                         return;
                     }
                     if (changed == spec) {
                         _show();
                         return;
                     }
                     // Signed only after the comparison, so that an unchanged box is not taken for
                     // a changed one because of its author or date.
                     push_(new ReplaceMarkupCommand(window_, spec, _signed(spec, changed, _author()),
                                                    QStringLiteral("Edit Text")));
                 },
                 [this] { _show(); }, true, spec.style, spec.kind);
    typing_kind = spec.kind;
}

void MarkupController::edit_comment_(const MarkupItem& item)
{
    PdfSession& s = *session();
    const PageGeometry geometry = page_geometry(s, item.page);
    const Rect anchor = item.spec ? item.spec->rect : item.rect;
    // An item that never had a note box is edited where its first box would appear.
    const Rect box = item.popup.value_or(default_popup(geometry, anchor));
    const QString id = item.item_id;
    const QString old_text = item.text;
    // Set before the boxes are rebuilt, so that this note's own box is left out while the editor
    // stands in its place.
    editing_note_ = id;
    show_note_popups_();
    open_editor_(item.page, to_display(geometry, box.to_qrect()), item.text, true, NOTE_TEXT_SIZE, Qt::black,
                 [this, id, old_text](const QString& text, const QRectF&) {
                     // Reset before anything is redrawn, or the box would be left out again. Text
                     // that was emptied still goes to set_text: a comment is not deleted by
                     // clearing its words.
                     editing_note_.reset();
                     if (text != old_text)
                         set_text(id, text);
                     else
                         show_note_popups_();
                 },
                 [this] {
                     editing_note_.reset();
                     show_note_popups_();
                 },
                 true);
}

void MarkupController::edit_reply_(const MarkupItem& parent, const Reply& reply)
{
    NotePopupItem* box = window_.pages().page_view()->popup_item(parent.item_id);
    // A reply can only be edited while its parent's box is on the page; with the box closed
    // nothing opens.
    if (!box)
        return;
    // The whole body is the fallback when no text block belongs to this reply.
    QRectF block = box->body_rect();
    for (const NoteBlock& b : box->blocks()) {
        if (b.id == reply.item_id && b.kind == QLatin1String("text")) {
            block = b.rect;
            break;
        }
    }
    // Leaves 2 around the words and 22 below them for a longer text: a block 100 by 15 gives an
    // editor 104 by 39.
    const QRectF rect = block.adjusted(-2, -2, 2, 22);
    // The callbacks run after the caller has returned, so they hold copies of the ids and words
    // and no references.
    const QString parent_id = parent.item_id;
    const QString reply_id = reply.item_id;
    const QString old_text = reply.text;
    // The parent's box stays in place, and only this reply is left out of it while it is edited.
    editing_reply_ = reply_id;
    show_note_popups_();
    open_editor_(parent.page, rect, reply.text, true, NOTE_TEXT_SIZE, Qt::black,
                 [this, parent_id, reply_id, old_text](const QString& text, const QRectF&) {
                     editing_reply_.reset();
                     // Emptying a reply deletes it, and only that reply; the parent and its other
                     // replies are not touched.
                     if (text.trimmed().isEmpty())
                         window_.steps().push_command(
                             new ReplyCommand(window_, QStringLiteral("Delete Reply"), parent_id, reply_id));
                     else if (text != old_text)
                         window_.steps().push_command(
                             new ReplyCommand(window_, QStringLiteral("Edit Reply"), parent_id, reply_id, text));
                     else
                         show_note_popups_();
                 },
                 [this] {
                     editing_reply_.reset();
                     show_note_popups_();
                 },
                 true);
}

void MarkupController::save_attachment_(const MarkupItem& item)
{
    const MarkupSpec& spec = *item.spec;
    const QString name = spec.text.isEmpty() ? QStringLiteral("attachment") : spec.text;
    // Without the file's bytes there is nothing to write, so the user is told before being asked
    // for a place.
    if (!spec.source) {
        window_dialogs().box(window_.messages().frame(), QMessageBox::Information, QStringLiteral("Save Attachment"),
                             QStringLiteral("The attached file could not be read from this document."),
                             QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    // Only a copy is written where the user chooses; the attached file is never opened.
    const QString folder = window_.libraries().user_settings() ? window_.libraries().user_settings()->last_directory : QString();
    // The name comes from the document and may contain folders; fileName keeps only its last part.
    // "a/b.txt" is offered as "b.txt", in the last used folder if one is known.
    const QString start = folder.isEmpty() ? QFileInfo(name).fileName() : QDir(folder).filePath(QFileInfo(name).fileName());
    const QString target =
        window_dialogs().save_file(window_.messages().frame(), QStringLiteral("Save Attachment"), start,
                                   QStringLiteral("All files (*)"));
    // An empty name means that the user cancelled.
    if (target.isEmpty())
        return;
    try {
        storage::write_bytes_atomic(target, *spec.source, storage::NewFileRights::Usual);
    } catch (...) {
        window_.messages().report_error(QStringLiteral("Save Attachment"), std::current_exception());
    }
}

// ---- Note boxes ----

QString MarkupController::popup_title_(const MarkupItem& item) const
{
    // Falls back from the author to the kind's label, and to the type name for an item without a
    // kind. A known date follows after two spaces, as in "Guest  3/7/2024 9:15 AM".
    QString who = item.author.trimmed();
    if (who.isEmpty())
        who = item.kind ? label(*item.kind) : item.type_name;
    const QString when = _pdf_date(item.modified);
    return when.isEmpty() ? who : who + QStringLiteral("  ") + when;
}

// Rebuilds the view's note boxes and anchors from the item list and replaces the former ones, so
// it has to run again whenever an item, editing_note_ or editing_reply_ changes.
void MarkupController::show_note_popups_()
{
    PageView* view = window_.pages().page_view();
    PdfSession* s = session();
    if (!s || suspended) {
        // Empty lists clear what an earlier call put on the pages.
        view->set_note_popups({}, PageView::NoteAnchors{});
        return;
    }
    const bool in_panel = window_.libraries().user_settings() && window_.libraries().user_settings()->comments_in_panel;
    PageView::NotePopups popups;
    PageView::NoteAnchors anchors;
    // Each page's geometry is read once per call, however many notes the page has.
    QMap<int, PageGeometry> geometries;
    for (const MarkupItem& item : std::as_const(items)) {
        // Skips the item being dragged or edited. An unset optional equals no id, so nothing is
        // skipped when neither is going on.
        if (!item.has_note() || item.item_id == hidden_id_ || item.item_id == editing_note_)
            continue;
        if (!geometries.contains(item.page))
            geometries.insert(item.page, page_geometry(*s, item.page));
        const PageGeometry& geometry = geometries[item.page];
        const QRectF anchor = item.upright ? upright_box(geometry, item.rect)
                                           : to_display(geometry, (item.spec ? item.spec->rect : item.rect).to_qrect());
        // Anchors are given to the view only outside Comment mode.
        if (!markup_mode)
            anchors[item.page].append({item.item_id, anchor});
        // Comes after the anchor, so closed notes, and notes shown in the panel, still have one on
        // the page.
        if (!item.popup || !item.popup_open || in_panel)
            continue;
        NotePopup box;
        box.item_id = item.item_id;
        box.rect = to_display(geometry, item.popup->to_qrect());
        box.anchor = anchor;
        box.title = popup_title_(item);
        box.text = item.text;
        box.color = item.spec ? qcolor_of(item.spec->style.color) : FOREIGN_NOTE_COLOR;
        for (const Reply& reply : item.replies) {
            // The reply's words are in the open editor at this moment and would show twice.
            if (reply.item_id == editing_reply_)
                continue;
            QStringList header;
            header << (reply.author.trimmed().isEmpty() ? QStringLiteral("Reply") : reply.author.trimmed());
            const QString when = _pdf_date(reply.modified);
            if (!when.isEmpty())
                header << when;
            box.replies.append({reply.item_id, header.join(QStringLiteral("  ")), reply.text});
        }
        popups[item.page].append(box);
    }
    view->set_note_popups(popups, anchors);
}

// Changes the document directly and makes no undo step, in contrast to move_popup.
void MarkupController::open_popup(const QString& item_id, bool open)
{
    PdfSession* s = session();
    if (!s)
        return;
    // Only opening is refused while comments show in the panel; a box can still be closed.
    if (open && window_.libraries().user_settings() && window_.libraries().user_settings()->comments_in_panel)
        return;
    const std::optional<MarkupItem> item = _item(item_id);
    if (!item || !item->has_note())
        return;
    // Already in the wanted state. An item that has no box yet goes on, even if the flag matches.
    if (item->popup && item->popup_open == open)
        return;
    try {
        // No rectangle is passed, as only the open state is to change.
        set_popup(*s, item_id, std::nullopt, open, false);
    } catch (const PdfError&) {
        log_recovered(QStringLiteral("Opening or closing a note's pop-up"), std::current_exception(),
                      QStringLiteral("The pop-up stays as it was."));
        return;
    }
    refresh();
}

// Takes the rectangle as displayed and stores it unrotated, as one undo step that covers both
// moving and resizing.
void MarkupController::move_popup(const QString& item_id, const QRectF& rect)
{
    PdfSession* s = session();
    const std::optional<MarkupItem> item = _item(item_id);
    if (!s || !item)
        return;
    const PageGeometry geometry = page_geometry(*s, item->page);
    const Rect box = Rect::from_qrect(from_display(geometry, rect));
    QString title = QStringLiteral("Move Note");
    if (item->popup) {
        // Compared as displayed, because width and height change places on a page turned by 90
        // degrees. Differences up to 0.5 count as a move, so 200 against 200.3 is still "Move
        // Note".
        const QRectF old = to_display(geometry, item->popup->to_qrect());
        if (std::abs(old.width() - rect.width()) > 0.5 || std::abs(old.height() - rect.height()) > 0.5)
            title = QStringLiteral("Resize Note");
    }
    window_.steps().push_command(new PopupCommand(window_, item_id, item->popup, box, title));
}

void MarkupController::reply_to(const QString& item_id)
{
    finish_editing();
    PdfSession* s = session();
    std::optional<MarkupItem> item = _item(item_id);
    if (!s || !item)
        return;
    // The reply is typed below the box, so a closed one is opened first. With comments in the
    // panel open_popup does nothing, and the missing rectangle ends the method.
    if (!item->popup || !item->popup_open)
        open_popup(item_id, true);
    const std::optional<QRectF> box = window_.pages().page_view()->popup_rect(item_id);
    if (!box)
        return;
    const double page_height = page_geometry(*s, item->page).displayed_size().height();
    // Starts 3 below the box. On a page 792 high with the box ending at 760, the editor would end
    // at 807, so it is moved up to end at 758, over the lower part of the box.
    QRectF rect(box->left(), box->bottom() + 3, box->width(), REPLY_HEIGHT);
    if (rect.bottom() > page_height)
        rect.moveBottom(box->bottom() - 2);
    open_editor_(item->page, rect, {}, true, NOTE_TEXT_SIZE, Qt::black,
                 [this, item_id](const QString& text, const QRectF&) {
                     // The item may have been deleted while the reply was typed, so it is looked
                     // up again before the step is made.
                     if (text.trimmed().isEmpty() || !_item(item_id))
                         return;
                     window_.steps().push_command(
                         new ReplyCommand(window_, QStringLiteral("Reply"), item_id, {}, text, _author()));
                 },
                 {}, true);
    // The pointer is tested because it is empty when no editor is open.
    if (editor)
        editor->setPlaceholderText(QStringLiteral("Type your reply…"));
}

// Adds a reply whose words are already complete, so no editor and no open box are needed. The
// words are trimmed first, and blank ones add nothing.
void MarkupController::post_reply(const QString& item_id, const QString& text)
{
    const QString words = text.trimmed();
    if (words.isEmpty() || !session() || !_item(item_id))
        return;
    window_.steps().push_command(new ReplyCommand(window_, QStringLiteral("Reply"), item_id, {}, words, _author()));
}

}  // namespace vivuruzoriz
