// The item side of the markup controller: drags, replacing words and styles, flattening,
// jumping to items and their context menu.
#include "core/base/errors.h"
#include "core/markup/markup.h"
#include "core/markup/placed_text.h"
#include "core/pages/page_coords.h"
#include "core/base/error_log.h"
#include "core/storage/settings.h"
#include "ui/commands/markup_commands.h"
#include "ui/markup/markup_controller.h"
#include "ui/services/window_dialogs.h"
#include "ui/viewer/page_view.h"
#include "ui/viewer/qimage.h"

#include <QJsonObject>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QUndoStack>
#include <QVariantMap>

#include <cmath>

namespace vivuruzoriz {
namespace {

// Changes markup that is already on a page and lets the user find it. Most methods look the item
// up by id, build a new MarkupSpec from the old one and give both to an undo command, so a step
// can be taken back. A drag runs through _lift, which hides the item and hangs its picture on the
// mouse, and then _drop_back or move_to_page, which must end the hiding. Items without a spec get
// only what needs none, such as new words through set_text, jumping and deletion.
bool fixed_picture(Kind kind)
{
    // The same six kinds for which edit_text returns without opening an editor. Keep the two lists
    // in step, or the context menu offers an entry that does nothing.
    return kind == Kind::STAMP || kind == Kind::SEAL || kind == Kind::SIGNATURE || kind == Kind::INITIALS ||
           kind == Kind::IMAGE || kind == Kind::SYMBOL;
}

}  // namespace

// ---- Drags ----

void MarkupController::_lift(const QString& item_id)
{
    // Starts a drag in two steps: the item's picture becomes the ghost that follows the mouse,
    // then the item itself is hidden on its page. An unknown id changes nothing.
    PdfSession* s = session();
    const std::optional<MarkupItem> item = _item(item_id);
    if (!s || !item)
        return;
    try {
        if (const std::optional<ItemImage> picture = render_item(*s, item_id, GHOST_ZOOM)) {
            // This QImage only borrows the bytes in picture, and the stride is passed because a
            // row may be longer than four bytes per pixel.
            const QImage image(reinterpret_cast<const uchar*>(picture->samples.constData()), picture->width,
                               picture->height, picture->stride, QImage::Format_RGBA8888);
            // The copy owns its pixels, so the ghost does not depend on picture, which is gone
            // when the if block ends.
            window_.pages().page_view()->set_drag_ghost(QPixmap::fromImage(image.copy()));
        }
    } catch (...) {
        // A failed picture does not stop the drag: the item is still hidden below.
        log_recovered(QStringLiteral("Drawing the dragged markup item's picture"), std::current_exception(),
                      QStringLiteral("The frame alone follows the mouse."));
    }
    _hide(*item);
}

// Ends a drag that moved nothing. The id is compared because another item may be the hidden one by
// now, and that one must stay hidden.
void MarkupController::_drop_back(const QString& item_id)
{
    if (hidden_id_ == item_id)
        _show();
}

// Moves an item to another page, given the zero-based page and the rectangle as displayed there.
// On failure the item is shown again and the list is read anew. True means that a step was handed
// to push_, which puts the item back itself if the stack refuses the step.
bool MarkupController::move_to_page(const QString& item_id, int page, const QRectF& rect)
{
    PdfSession* s = session();
    const std::optional<MarkupItem> item = movable_item_(item_id);
    if (!s || !item || page < 0 || page >= s->page_count()) {
        _show();
        refresh();
        return false;
    }
    const MarkupSpec& old_spec = *item->spec;
    // The target page is set first, so that restyled_text and transformed both receive a spec that
    // already belongs there.
    MarkupSpec moved = old_spec;
    moved.page = page;
    if (old_spec.turn) {
        // The frame keeps its shape as shown: the picture turns by the pages' difference.
        const int from = page_geometry(*s, old_spec.page).rotation;
        const int to = page_geometry(*s, page).rotation;
        // The second "+ 360) % 360" is needed because % keeps a negative sign in C++. With a turn
        // of 90, from 270 to 0, the sum is -180 and the result 180.
        const int turn = ((*old_spec.turn + to - from) % 360 + 360) % 360;
        // A turn equal to the target page's rotation is stored as no turn. With a turn of 0, from
        // 0 to 90, the result is 90, which matches the page, so the value is dropped.
        moved.turn = turn == to ? std::nullopt : std::optional<int>(turn);
    }
    MarkupSpec new_spec;
    try {
        // Placed text takes only the new top-left corner and is laid out again by restyled_text.
        // Other kinds take the whole rectangle, converted to the target page's unrotated
        // coordinates.
        if (old_spec.kind == Kind::TEXT) {
            TextChanges changes;
            changes.top_left = rect.topLeft();
            new_spec = restyled_text(*s, moved, changes);
        } else {
            new_spec = transformed(moved, Rect::from_qrect(from_display(page_geometry(*s, page), rect)));
        }
    } catch (...) {
        // No step was pushed, so the item hidden by _lift has to be shown here.
        _show();
        refresh();
        window_.messages().report_error(QStringLiteral("Move"), std::current_exception());
        return false;
    }
    push_(new ReplaceMarkupCommand(window_, old_spec, new_spec,
                                   QStringLiteral("Move %1 to Page %2").arg(label(old_spec.kind)).arg(page + 1)));
    return true;
}

// ---- Words and styles ----

void MarkupController::set_text(const QString& item_id, const QString& text)
{
    PdfSession* s = session();
    const std::optional<MarkupItem> item = _item(item_id);
    if (!s || !item)
        return;
    // An item without a spec cannot be rebuilt from one, so its words are changed through a
    // command that works by id and page.
    if (!item->spec) {
        window_.steps().push_command(new EditForeignTextCommand(window_, item_id, item->page, text));
        return;
    }
    MarkupSpec spec = *item->spec;
    // The box as it is now on the page, which may have been moved since the item was made.
    spec.popup = item->popup;
    spec.popup_open = item->popup_open;
    // Copied after the pop-up was brought up to date, so that both the old and the new spec of the
    // step carry the present box, and undoing the words does not also move it.
    MarkupSpec changed = spec;
    changed.text = text;
    changed = _signed(spec, changed, _author());
    // A first box is made exactly as high as its text and opened; an existing one may only grow,
    // which keeps the size the user gave it. Blank text leaves the box alone.
    if (is_popup_kind(spec.kind) && !text.trimmed().isEmpty()) {
        if (!spec.popup) {
            changed.popup = fit_popup_(spec.page, default_popup(page_geometry(*s, spec.page), spec.rect), text, true);
            changed.popup_open = true;
        } else {
            changed.popup = fit_popup_(spec.page, *spec.popup, text, false);
        }
    }
    window_.steps().push_command(new ReplaceMarkupCommand(window_, spec, changed, QStringLiteral("Edit Text")));
}

// Applies only the given changes on top of the selected item's style, where restyle replaces the
// whole style. False means that nothing was pushed: no selection, a kind that cannot be restyled
// here, or a style that came out the same.
bool MarkupController::restyle_selected(const StyleChanges& changes)
{
    const std::optional<QString> id = window_.pages().page_view()->selected_markup();
    const std::optional<MarkupItem> item = id ? _item(*id) : std::nullopt;
    if (!item || !item->spec || uses_appearance(item->spec->kind) || item->spec->kind == Kind::ATTACH)
        return false;
    const MarkupSpec& spec = *item->spec;
    MarkupSpec changed = spec;
    changed.style = spec.style.with_format(spec.text, changes);
    // Without this test an unchanged style would still add an entry to the undo stack.
    if (changed.style == spec.style)
        return false;
    window_.steps().push_command(new ReplaceMarkupCommand(window_, spec, changed, QStringLiteral("Change Style")));
    return true;
}

// An equal style is dropped before a step is made, so calling this twice with the same style gives
// one step.
void MarkupController::restyle(const QString& item_id, const Style& style)
{
    const std::optional<MarkupItem> item = _item(item_id);
    if (!item || !item->spec || uses_appearance(item->spec->kind) || item->spec->style == style)
        return;
    MarkupSpec changed = *item->spec;
    changed.style = style;
    window_.steps().push_command(new ReplaceMarkupCommand(window_, *item->spec, changed, QStringLiteral("Change Style")));
}

// ---- Text format of selected texts ----

void MarkupController::remember_text_format(Kind kind, const QVariantMap& changes)
{
    if (!window_.libraries().user_settings())
        return;
    // Text boxes and callouts share one remembered format, and other kinds use the text format.
    // The font size below is a single value for both groups.
    const bool boxed = kind == Kind::TEXTBOX || kind == Kind::CALLOUT;
    // Starts from the stored format, so keys missing from the changes keep their remembered
    // values.
    QJsonObject format = boxed ? window_.libraries().user_settings()->textbox_format : window_.libraries().user_settings()->text_format;
    for (const char* key : {"bold", "italic", "underline", "strikeout"})
        if (changes.contains(QLatin1String(key)))
            format.insert(QLatin1String(key), changes.value(QLatin1String(key)).toBool());
    if (changes.contains(QStringLiteral("font")))
        format.insert(QStringLiteral("font"), changes.value(QStringLiteral("font")).toString());
    (boxed ? window_.libraries().user_settings()->textbox_format : window_.libraries().user_settings()->text_format) = format;
    if (changes.contains(QStringLiteral("font_size")))
        window_.libraries().user_settings()->markup_font_size = changes.value(QStringLiteral("font_size")).toDouble();
    if (changes.contains(QStringLiteral("color"))) {
        const QColor color = changes.value(QStringLiteral("color")).value<QColor>();
        // The two boxed kinds share a format, so their colours are set together to keep them
        // equal.
        if (boxed) {
            set_color(Kind::TEXTBOX, color);
            set_color(Kind::CALLOUT, color);
        } else {
            set_color(Kind::TEXT, color);
        }
        emit textColorChanged();
    }
}

// Works in three stages: collect the specs, build every new spec, then push. Ids that are unknown
// or not a text, text box or callout are skipped. False can also mean that the texts already
// looked as asked, in which case the format is still remembered.
bool MarkupController::restyle_texts(const QStringList& item_ids, const QVariantMap& changes)
{
    PdfSession* s = session();
    QList<MarkupSpec> targets;
    for (const QString& id : item_ids) {
        const std::optional<MarkupItem> item = _item(id);
        if (item && item->spec &&
            (item->spec->kind == Kind::TEXT || item->spec->kind == Kind::TEXTBOX || item->spec->kind == Kind::CALLOUT))
            targets.append(*item->spec);
    }
    if (!s || targets.isEmpty())
        return false;
    // A missing key and a false value differ: a missing one leaves the item's own setting alone,
    // while false switches it off.
    const auto flag = [&changes](const char* key) -> std::optional<bool> {
        if (!changes.contains(QLatin1String(key)))
            return std::nullopt;
        return changes.value(QLatin1String(key)).toBool();
    };
    std::optional<Color> color;
    if (changes.contains(QStringLiteral("color"))) {
        const QColor c = changes.value(QStringLiteral("color")).value<QColor>();
        color = Color{c.redF(), c.greenF(), c.blueF()};
    }
    std::optional<double> size;
    if (changes.contains(QStringLiteral("font_size")))
        size = clamp_size(changes.value(QStringLiteral("font_size")).toDouble());
    std::optional<QString> font;
    if (changes.contains(QStringLiteral("font")))
        font = changes.value(QStringLiteral("font")).toString();

    // New specs are gathered before any is pushed. If the third of three texts fails, the first
    // two stay as they were too.
    QList<std::pair<MarkupSpec, MarkupSpec>> steps;
    try {
        for (const MarkupSpec& spec : std::as_const(targets)) {
            MarkupSpec changed;
            if (spec.kind == Kind::TEXT) {
                TextChanges tc;
                tc.font = font;
                tc.font_size = size;
                tc.color = color;
                tc.bold = flag("bold");
                tc.italic = flag("italic");
                tc.underline = flag("underline");
                tc.strikeout = flag("strikeout");
                // Placed text may get a new rectangle here, since its size follows from its words
                // and font.
                changed = restyled_text(*s, spec, tc);
            } else {
                StyleChanges sc;
                sc.font = font;
                sc.font_size = size;
                sc.color = color;
                sc.bold = flag("bold");
                sc.italic = flag("italic");
                sc.underline = flag("underline");
                sc.strikeout = flag("strikeout");
                const Style style = spec.style.with_format(spec.text, sc);
                // A font that cannot be used fails here, before any step.
                if (style.font != spec.style.font || style.plain_text() != spec.style.plain_text())
                    text_options(style, &s->doc());
                // With neither words nor a rectangle given, the box keeps its own words and width,
                // and its height is fitted again.
                changed = refit_box_(spec, style, std::nullopt, std::nullopt);
            }
            // Placed text is drawn anew even when nothing changes: compare what shows.
            const auto near = [](double a, double b) { return std::abs(a - b) < 0.01; };
            // Style, words and points must match exactly, but edges may differ by less than 0.01:
            // an edge going from 100 to 100.004 counts as unchanged.
            const bool same = changed.style == spec.style && changed.text == spec.text &&
                              near(changed.rect.x0, spec.rect.x0) && near(changed.rect.y0, spec.rect.y0) &&
                              near(changed.rect.x1, spec.rect.x1) && near(changed.rect.y1, spec.rect.y1) &&
                              changed.points == spec.points;
            // Signing waits until a real change is found, so that a new author or date alone makes
            // no step.
            if (!same)
                steps.append({spec, _signed(spec, changed, _author())});
        }
    } catch (const FontError& e) {
        window_dialogs().box(window_.messages().frame(), QMessageBox::Warning, QStringLiteral("Font"), e.message(),
                             QMessageBox::Ok, QMessageBox::Ok);
        return false;
    } catch (...) {
        window_.messages().report_error(QStringLiteral("Format Text"), std::current_exception());
        return false;
    }
    // Remembered only once each spec was built without error, yet before the empty check. The
    // first target's kind picks the stored format: a text followed by a text box updates only the
    // text format.
    remember_text_format(targets.first().kind, changes);
    if (steps.isEmpty())
        return false;
    if (steps.size() == 1) {
        window_.steps().push_command(
            new ReplaceMarkupCommand(window_, steps[0].first, steps[0].second, QStringLiteral("Format Text")));
        return true;
    }
    // Counts the texts that change, not those selected: five selected with two already formatted
    // gives "Format 3 Texts".
    const QString title = QStringLiteral("Format %1 Texts").arg(steps.size());
    // Asked once before the macro, so that a refusal leaves no empty step behind.
    if (!window_.steps().confirm_signature_change(signing::ChangeLevel::Annotations))
        return false;
    // Commands pushed between beginMacro and endMacro become one undo entry. A return between the
    // two would leave the macro open.
    QUndoStack* stack = window_.steps().undo_stack();
    stack->beginMacro(title);
    for (const auto& [old_spec, new_spec] : std::as_const(steps))
        window_.steps().push_command(new ReplaceMarkupCommand(window_, old_spec, new_spec, title));
    stack->endMacro();
    return true;
}

// ---- Flattening ----

void MarkupController::flatten(const std::optional<QString>& item_id)
{
    // Without an id the selected item is taken. Only kinds drawn through an appearance are
    // flattened; for others this does nothing.
    const std::optional<QString> id = item_id ? item_id : window_.pages().page_view()->selected_markup();
    const std::optional<MarkupItem> item = id ? _item(*id) : std::nullopt;
    if (!item || !item->spec || !uses_appearance(item->spec->kind))
        return;
    window_.steps().push_command(new FlattenMarkupCommand(window_, item->item_id, label(item->spec->kind)));
}

void MarkupController::flatten_page(const QList<int>& pages)
{
    PdfSession* s = session();
    if (!s)
        return;
    // The pages are read from the document first, so that pages with nothing to flatten get a
    // message instead of an empty step.
    bool any = false;
    try {
        for (const MarkupItem& item : list_markup(*s, pages))
            any = any || (item.spec && uses_appearance(item.spec->kind));
    } catch (const PdfError& e) {
        status_(e.message(), 5000);
        return;
    }
    if (!any) {
        status_(QStringLiteral("Nothing to flatten: no placed text, signatures or stamps there."), 5000);
        return;
    }
    window_.steps().push_command(new FlattenPagesCommand(window_, pages));
}

// ---- Selection, jumping and the context menu ----

bool MarkupController::selectable(const MarkupItem& item) const
{
    // In Comment mode each item can be selected, even one without a spec. Otherwise it takes a
    // placed kind, or a stamp or seal while the Stamp tool is open.
    if (markup_mode)
        return true;
    if (!item.spec)
        return false;
    const Kind kind = item.spec->kind;
    if (placed(kind))
        return true;
    // open_tool may be unset, and calling an empty std::function throws, so it is tested first.
    // When it returns no tool, the comparison is simply false.
    const bool stamp_tool = open_tool && open_tool() == ToolKey::STAMP;
    return stamp_tool && (kind == Kind::STAMP || kind == Kind::SEAL);
}

// Accepts the id of an item or of a reply; a reply leads to the item it belongs to.
void MarkupController::jump_to(const QString& item_id)
{
    PdfSession* s = session();
    if (!s)
        return;
    std::optional<MarkupItem> item = _item(item_id);
    if (!item)
        item = reply_parent(item_id);
    if (!item)
        return;
    PageView* view = window_.pages().page_view();
    const Rect box = item->spec ? item->spec->rect : item->rect;
    view->show_area(item->page, to_display(page_geometry(*s, item->page), box.to_qrect()));
    // An item the view can select is selected. For the rest the note box is opened, unless
    // comments are shown in the panel.
    if (view->markup_item(item->item_id))
        select(item->item_id);
    else if (!(window_.libraries().user_settings() && window_.libraries().user_settings()->comments_in_panel) && item->has_note())
        open_popup(item->item_id, true);
}

void MarkupController::set_comments_in_panel(bool on)
{
    if (!window_.libraries().user_settings())
        return;
    // Stored before the refresh, because show_note_popups_ and open_popup both read this setting
    // to decide whether boxes may appear.
    window_.libraries().user_settings()->comments_in_panel = on;
    refresh();
    status_(on ? QStringLiteral("Comments show in the Comments panel: click one there to go to it on the page.")
               : QStringLiteral("Comments show in boxes on the page."),
            6000);
}

void MarkupController::_context_menu(const QString& item_id, const QPoint& pos)
{
    const std::optional<MarkupItem> item = _item(item_id);
    if (!item)
        return;
    // Points into the local item, which outlives the menu because exec returns only after it
    // closes. The actions capture the id by value and look the item up again when they run.
    const MarkupSpec* spec = item->spec ? &*item->spec : nullptr;
    QMenu menu(window_.messages().frame());
    // Items without a spec get this entry too, since edit_text handles them as comments.
    if (!spec || !fixed_picture(spec->kind))
        menu.addAction(QStringLiteral("Edit Text…"), this, [this, item_id] { edit_text(item_id); });
    if (spec && (spec->kind == Kind::TEXT || spec->kind == Kind::TEXTBOX)) {
        menu.addAction(QStringLiteral("Larger Text"), this, [this, item_id] { change_text_size(item_id, +1); });
        menu.addAction(QStringLiteral("Smaller Text"), this, [this, item_id] { change_text_size(item_id, -1); });
    }
    if (spec && uses_appearance(spec->kind))
        menu.addAction(QStringLiteral("Flatten (can't be moved afterwards)"), this,
                       [this, item_id] { flatten(item_id); });
    menu.addSeparator();
    menu.addAction(QStringLiteral("Delete"), this, [this, item_id] { delete_item(item_id); });
    menu.exec(pos);
}

}  // namespace vivuruzoriz
