/*
 * Turns edits made to fields on the displayed page into undoable steps on the PDF. Boxes arrive in
 * displayed coordinates and are converted to stored ones through the page geometry. An operation
 * first reads what it needs to undo itself, then hands an apply and a revert closure to _design,
 * which passes them to the edit controller. The closures capture names, boxes and descriptions by
 * value, since they can run again long after the call that made them has returned. Moves find
 * their widgets again by position, while the other steps find the field by name.
 */
#include "ui/forms/form_design.h"

#include "core/forms/fields.h"
#include "core/pages/page_coords.h"
#include "core/base/error_log.h"
#include "ui/editing/edit_controller.h"
#include "ui/services/overlay_id.h"
#include "ui/editing/edit_ui.h"
#include "ui/editing/field_design.h"
#include "ui/forms/field_properties_dialog.h"
#include "ui/viewer/page_view.h"

#include <algorithm>
#include <cmath>

#include <QDialog>
#include <QMainWindow>

namespace vivuruzoriz {

using forms::FieldKind;
using forms::FieldRect;
using forms::FieldSpec;
using forms::WidgetRef;

namespace {

// The kind a field tool makes; the image tool makes a button.
FieldKind tool_kind(EditTool tool)
{
    // A tool without a case of its own ends as BUTTON, even one that makes no field at all, so
    // create_field asks field_tool first and gives up when it has no entry.
    switch (tool) {
    case EditTool::TEXT_FIELD: return FieldKind::TEXT;
    case EditTool::DATE_FIELD: return FieldKind::DATE;
    case EditTool::CHECKBOX_FIELD: return FieldKind::CHECKBOX;
    case EditTool::RADIO_FIELD: return FieldKind::RADIO;
    case EditTool::COMBO_FIELD: return FieldKind::COMBO;
    case EditTool::LIST_FIELD: return FieldKind::LIST;
    case EditTool::SIGNATURE_FIELD: return FieldKind::SIGNATURE;
    default: return FieldKind::BUTTON;
    }
}

// Normalizing gives a non-negative width and height whichever corner the field's box lists first:
// (10, 50, 30, 20) becomes left 10, top 20, width 20, height 30.
QRectF qrect(const FieldRect& r) { return QRectF(QPointF(r.x0, r.y0), QPointF(r.x1, r.y1)).normalized(); }
FieldRect frect(const QRectF& r) { return {r.left(), r.top(), r.right(), r.bottom()}; }

// shown and stored are each other's inverse for one page. Sizes and offsets are worked out on
// displayed boxes, so that right and down mean what they do on screen, and the result is converted
// back before it goes into a spec or a move.
QRectF shown(const PdfSession& s, int page, const FieldRect& r) { return to_display(page_geometry(s, page), qrect(r)); }
FieldRect stored(const PdfSession& s, int page, const QRectF& r) { return frect(from_display(page_geometry(s, page), r)); }

double distance(const FieldRect& a, const FieldRect& b)
{
    // Adds up how far each of the four edges is off, so a shift and a change of size both count:
    // (0, 0, 10, 10) against (2, 0, 12, 10) gives 2 + 0 + 2 + 0 = 4.
    return std::abs(a.x0 - b.x0) + std::abs(a.y0 - b.y0) + std::abs(a.x1 - b.x1) + std::abs(a.y1 - b.y1);
}

// The widget whose box is nearest the expected one (the first on a tie): object numbers
// change when a field is made again, boxes don't.
std::optional<WidgetRef> nearest(const QList<WidgetRef>& widgets, const FieldRect& expected)
{
    std::optional<WidgetRef> best;
    for (const WidgetRef& w : widgets)
        if (!best || distance(w.rect, expected) < distance(best->rect, expected))
            best = w;
    return best;
}

// Keeps the order in which the field lists its widgets; move_radio_group relies on it to pair each
// button with its entry in option_rects. Without a page, widgets from all pages are given.
QList<WidgetRef> widgets_on(const PdfSession& s, const QString& name, std::optional<int> page)
{
    QList<WidgetRef> out;
    for (const WidgetRef& w : forms::get_field(s, name).widgets)
        if (!page || w.page == *page)
            out.append(w);
    return out;
}

// One widget's change of box, both boxes in stored coordinates. It holds no object number: the
// widget is identified by field name, page and the box it is expected to have, so the same record
// works for apply, undo and redo.
struct Move {
    QString name;
    int page = 0;
    FieldRect from;
    FieldRect to;
};

// Picks every widget first, then moves them, so that one move never confuses the next pick.
void run_moves(PdfSession& s, const QList<Move>& moves, bool back)
{
    // Take two stacked buttons with tops at 0 and 20, both going down by 20. If the first were
    // moved before the second was picked, both would lie at 20 and the tie would pick the first
    // one again. A missing widget also throws in this loop, before anything has moved.
    QList<std::pair<WidgetRef, FieldRect>> picked;
    for (const Move& m : moves) {
        // For undo the widget is looked for where the move left it, and sent back to where it came
        // from.
        const FieldRect from = back ? m.to : m.from;
        const std::optional<WidgetRef> w = nearest(widgets_on(s, m.name, m.page), from);
        if (!w)
            throw PdfError(QStringLiteral("That field is no longer on the page."));
        picked.append({*w, back ? m.from : m.to});
    }
    for (const auto& [w, to] : picked)
        forms::move_widget(s, w.page, w.xref, to);
}

// A radio group's buttons on one page following its box to `rect`, each scaled with it.
QList<Move> scaled_group(const PdfSession& s, const QString& name, int page, const QRectF& rect)
{
    const QList<WidgetRef> widgets = widgets_on(s, name, page);
    QRectF u;
    QList<QRectF> boxes;
    for (const WidgetRef& w : widgets) {
        boxes.append(shown(s, page, w.rect));
        u = u.isNull() ? boxes.last() : u.united(boxes.last());
    }
    // A group with no width or height cannot give a ratio, so it keeps scale 1 in that direction
    // instead of dividing by zero.
    const double sx = u.width() > 0 ? rect.width() / u.width() : 1;
    const double sy = u.height() > 0 ? rect.height() / u.height() : 1;
    QList<Move> moves;
    for (qsizetype i = 0; i < widgets.size(); ++i) {
        const QRectF& b = boxes[i];
        // Each button keeps its relative place and size within the group. If the group spans 0 to
        // 100 and goes to left 50 with width 200, sx is 2, and a button at left 60 with width 20
        // lands at 50 + 60 * 2 = 170 with width 40.
        const QRectF to(rect.left() + (b.left() - u.left()) * sx, rect.top() + (b.top() - u.top()) * sy,
                        b.width() * sx, b.height() * sy);
        moves.append({name, page, widgets[i].rect, stored(s, page, to)});
    }
    return moves;
}

// A new field's widgets moved together, as little as needed, to lie on the page as shown: a
// click near an edge would leave part of the tool's standard size (or a radio group's second
// button) off the page, where nobody can see or fill it.
FieldSpec kept_on_page(const PdfSession& s, FieldSpec spec)
{
    const PageGeometry geometry = page_geometry(s, spec.page);
    const QSizeF page = geometry.displayed_size();
    // These point into the spec that is returned, so the shift at the end changes it in place.
    // option_rects must not grow or shrink while they are held.
    QList<FieldRect*> rects{&spec.rect};
    for (FieldRect& r : spec.option_rects)
        rects.append(&r);
    QRectF all;
    for (const FieldRect* r : rects)
        all = all.isNull() ? to_display(geometry, qrect(*r)) : all.united(to_display(geometry, qrect(*r)));
    // Gives the offset for one direction. On a page 600 wide, a box from 580 to 700 gets max(-100,
    // -580) = -100 and ends at the right edge. A box from 10 to 700 is wider than the page and
    // gets max(-100, -10) = -10, so its start stays visible and the excess runs off the far side.
    const auto shift = [](double low, double high, double limit) {
        if (high > limit)
            return std::max(limit - high, -low);
        return low < 0 ? -low : 0.0;
    };
    const double dx = shift(all.left(), all.right(), page.width());
    const double dy = shift(all.top(), all.bottom(), page.height());
    if (dx == 0 && dy == 0)
        return spec;
    // All boxes get the same offset, which keeps the distances between radio buttons as they were
    // laid out.
    for (FieldRect* r : rects)
        *r = frect(from_display(geometry, to_display(geometry, qrect(*r)).translated(dx, dy)));
    return spec;
}

QSet<int> spec_pages(const FieldSpec& spec)
{
    // Widgets of one field can lie on several pages, and a step has to name each page it touches.
    // The set takes care of pages that occur more than once.
    QSet<int> pages{spec.page};
    for (const forms::WidgetPlace& extra : spec.extra_widgets)
        pages.insert(extra.page);
    for (int p : spec.option_pages)
        pages.insert(p);
    return pages;
}

}  // namespace

FormDesign::FormDesign(FormDesignRoles window, EditController* edit) : w_(window), edit_(edit) {}

std::optional<QString> FormDesign::tool_label(EditTool tool) const
{
    if (const std::optional<FieldTool> t = field_tool(tool))
        return t->label;
    return std::nullopt;
}

bool FormDesign::_design(const QString& text, const Step& apply, const Step& revert, const QSet<int>& pages)
{
    return edit_->_design(text, apply, revert, pages);
}

std::optional<QString> FormDesign::_overlay_id(const QString& name) const
{
    PdfSession* s = w_.steps().session();
    if (!s)
        return std::nullopt;
    // Looked up afresh on each call, because making a field again changes its object numbers and
    // an id kept from before would no longer match. A field without widgets has no overlay and
    // gives none.
    for (const forms::FormField& f : forms::list_fields(*s))
        if (f.name == name && !f.widgets.isEmpty())
            return overlay_id_text(OverlayId::field(field_key(name, f.widgets.first().xref)));
    return std::nullopt;
}

std::optional<std::pair<int, QRectF>> FormDesign::field_place(const QString& id) const
{
    if (!of_kind(parse_overlay_id(id), OverlayKind::FIELD))
        return std::nullopt;
    return w_.pages().page_view()->markup_rect(id);
}

std::optional<QString> FormDesign::create_field(EditTool tool, int page, const QRectF& box)
{
    const std::optional<FieldTool> t = field_tool(tool);
    PdfSession* s = w_.steps().session();
    if (!t || !s)
        return std::nullopt;
    // A box smaller than FIELD_CLICK in either direction counts as a click: its top left corner is
    // kept and the tool's standard size is used. Normalizing comes first, so that a drag up or to
    // the left is measured by its real size.
    QRectF shown_box = box.normalized();
    if (shown_box.width() < FIELD_CLICK || shown_box.height() < FIELD_CLICK)
        shown_box = QRectF(shown_box.topLeft(), t->size);
    FieldSpec spec;
    spec.kind = tool_kind(tool);
    spec.page = page;
    spec.rect = stored(*s, page, shown_box);
    spec.name = forms::unique_name(*s, t->base);
    switch (spec.kind) {
    case FieldKind::RADIO: {
        // The second button goes below the first with a gap of 8: a first button at top 100 with
        // height 20 puts the second at 128. This is done on the displayed box, so it is below as
        // the user sees it.
        const QRectF second = shown_box.translated(0, shown_box.height() + 8);
        spec.option_rects = {spec.rect, stored(*s, page, second)};
        spec.options = {QStringLiteral("Choice1"), QStringLiteral("Choice2")};
        spec.labels = {QStringLiteral("Choice 1"), QStringLiteral("Choice 2")};
        break;
    }
    case FieldKind::COMBO:
    case FieldKind::LIST:
        spec.options = {QStringLiteral("Choice 1"), QStringLiteral("Choice 2"), QStringLiteral("Choice 3")};
        break;
    case FieldKind::DATE: spec.date_format = QStringLiteral("mm/dd/yyyy"); break;
    case FieldKind::BUTTON:
        if (tool == EditTool::IMAGE_FIELD)
            spec.action = QStringLiteral("image");
        else
            spec.caption = QStringLiteral("Button");
        break;
    case FieldKind::CHECKBOX: spec.labels = {QString()}; break;
    default: break;
    }
    try {
        // Fitting comes before the shift, because it can change the boxes, and the shift has to
        // measure the ones that will be used.
        spec = kept_on_page(*s, forms::fit_radio(*s, spec));
    } catch (const PdfError& e) {
        w_.messages().show_message(QStringLiteral("Add ") + t->label, e.message());
        return std::nullopt;
    }
    const QString name = spec.name;
    // Undo deletes by name, which works because the name was chosen as unused just before, and the
    // spec captured for redo carries the same one.
    if (!_design(
            QStringLiteral("Add ") + t->label, [spec](PdfSession& session) { forms::create_field(session, spec); },
            [name](PdfSession& session) { forms::delete_field(session, name); }, {page}))
        return std::nullopt;
    w_.pages().page_view()->set_selected_markup(_overlay_id(name));
    // Fields with choices, and buttons with a caption, start with placeholder text, so their
    // properties are asked for at once. The field is already made by then: cancelling the dialog
    // keeps it, and accepted changes become a step of their own.
    const bool ask = spec.kind == FieldKind::RADIO || spec.kind == FieldKind::COMBO || spec.kind == FieldKind::LIST ||
                     (spec.kind == FieldKind::BUTTON && spec.action != QLatin1String("image"));
    if (ask)
        edit_properties(name);
    return name;
}

bool FormDesign::move_field(const QString& name, int xref, const QRectF& rect)
{
    PdfSession* s = w_.steps().session();
    if (!s)
        return false;
    std::optional<WidgetRef> widget;
    try {
        for (const WidgetRef& w : forms::get_field(*s, name).widgets)
            if (w.xref == xref)
                widget = w;
    } catch (const PdfError&) {
        log_recovered(QStringLiteral("Reading the field %1 to move it").arg(name), std::current_exception(),
                      QStringLiteral("The field is not moved."));
        return false;
    }
    if (!widget)
        return false;
    // The object number has done its work once the widget is found; the step keeps the widget's
    // current box instead, by which run_moves finds it on undo and redo.
    const QList<Move> moves{{name, widget->page, widget->rect, stored(*s, widget->page, rect)}};
    return _design(
        QStringLiteral("Move Field"), [moves](PdfSession& session) { run_moves(session, moves, false); },
        [moves](PdfSession& session) { run_moves(session, moves, true); }, {widget->page});
}

bool FormDesign::move_radio_group(const QString& name, int page, const QRectF& rect)
{
    PdfSession* s = w_.steps().session();
    if (!s)
        return false;
    QList<Move> moves;
    try {
        const QList<WidgetRef> widgets = widgets_on(*s, name, page);
        if (widgets.isEmpty())
            return false;
        QRectF u;
        for (const WidgetRef& w : widgets)
            u = u.isNull() ? shown(*s, page, w.rect) : u.united(shown(*s, page, w.rect));
        // Differences of up to half a unit count as a plain move, so rounding in the conversions
        // does not cause labelled buttons to be laid out anew.
        const bool resized = std::abs(rect.width() - u.width()) > 0.5 || std::abs(rect.height() - u.height()) > 0.5;
        const FieldSpec spec = forms::field_spec(*s, name);
        // Labelled buttons are laid out again for the new width instead of being stretched. That
        // needs the whole group on this page, since boxes are paired by index; a group spread over
        // pages is scaled like one without labels.
        if (resized && !spec.labels.isEmpty() && widgets.size() == spec.option_rects.size()) {
            const double first = shown(*s, page, widgets.first().rect).width();
            // The part of the group's width beyond the first button is taken off to get the width
            // for one button. With a group 120 wide, a first button 100 wide and a new width of
            // 150, that is 150 - (120 - 100) = 130. The minimum of 1 keeps a very narrow box from
            // giving zero or less.
            const FieldSpec fitted =
                forms::fit_radio(*s, spec, rect.topLeft(), std::max(1.0, rect.width() - (u.width() - first)));
            for (qsizetype i = 0; i < widgets.size(); ++i)
                moves.append({name, page, widgets[i].rect, fitted.option_rects.value(i)});
        } else {
            moves = scaled_group(*s, name, page, rect);
        }
    } catch (const PdfError&) {
        log_recovered(QStringLiteral("Reading the radio buttons %1 to move them").arg(name), std::current_exception(),
                      QStringLiteral("The buttons are not moved."));
        return false;
    }
    return _design(
        QStringLiteral("Move Radio Buttons"), [moves](PdfSession& session) { run_moves(session, moves, false); },
        [moves](PdfSession& session) { run_moves(session, moves, true); }, {page});
}

bool FormDesign::place_fields(const QList<FieldPlacement>& placements, const QString& label)
{
    PdfSession* s = w_.steps().session();
    if (!s)
        return false;
    QList<Move> moves;
    for (const FieldPlacement& p : placements) {
        const std::optional<OverlayId> o = parse_overlay_id(p.id);
        if (!of_kind(o, OverlayKind::FIELD))
            continue;
        const auto [name, xref] = split_key(o->key);
        try {
            const forms::FormField field = forms::get_field(*s, name);
            // A radio group is placed as a whole, so the object number in its id is not used. For
            // other kinds just the widget with that number moves, and the field's other widgets
            // stay.
            if (field.kind == FieldKind::RADIO) {
                moves += scaled_group(*s, name, p.page, p.rect);
                continue;
            }
            for (const WidgetRef& w : field.widgets)
                if (w.xref == xref)
                    moves.append({name, w.page, w.rect, stored(*s, w.page, p.rect)});
        } catch (const PdfError&) {
            log_recovered(QStringLiteral("Finding a field's widgets to move"), std::current_exception(),
                          QStringLiteral("A field that went away is skipped."));
        }
    }
    // Boxes that went to displayed coordinates and back can differ by a tiny amount, so changes up
    // to 0.01 on every edge are dropped. If nothing is left, no step is recorded.
    moves.erase(std::remove_if(moves.begin(), moves.end(),
                               [](const Move& m) {
                                   return std::abs(m.from.x0 - m.to.x0) <= 0.01 && std::abs(m.from.y0 - m.to.y0) <= 0.01 &&
                                          std::abs(m.from.x1 - m.to.x1) <= 0.01 && std::abs(m.from.y1 - m.to.y1) <= 0.01;
                               }),
                moves.end());
    if (moves.isEmpty())
        return false;
    // The selected group is read before the step runs and set again after the refresh, so that the
    // same fields stay selected for a further placement.
    const QStringList group = w_.pages().page_view()->selected_group();
    QSet<int> pages;
    for (const Move& m : moves)
        pages.insert(m.page);
    if (!_design(
            label, [moves](PdfSession& session) { run_moves(session, moves, false); },
            [moves](PdfSession& session) { run_moves(session, moves, true); }, pages))
        return false;
    edit_->refresh();
    w_.pages().page_view()->set_group(group);
    emit edit_->selectionChanged(w_.pages().page_view()->selected_markup());
    return true;
}

bool FormDesign::delete_field(const QString& name) { return delete_fields({name}); }

bool FormDesign::delete_fields(const QStringList& names)
{
    PdfSession* s = w_.steps().session();
    if (!s)
        return false;
    // A name given twice would be deleted twice on apply and created twice on undo.
    QStringList unique;
    for (const QString& n : names)
        if (!unique.contains(n))
            unique.append(n);
    if (unique.isEmpty())
        return false;
    // All descriptions are read before anything is deleted, because undo builds the fields from
    // them. If one cannot be read, none of the fields is deleted.
    QList<FieldSpec> specs;
    QSet<int> pages;
    try {
        for (const QString& n : unique) {
            specs.append(forms::field_spec(*s, n));
            pages += spec_pages(specs.last());
        }
    } catch (const PdfError& e) {
        w_.messages().show_message(QStringLiteral("Delete Field"), e.message());
        edit_->refresh();
        return false;
    }
    const QString text = unique.size() == 1 ? QStringLiteral("Delete Field")
                                            : QStringLiteral("Delete %1 Fields").arg(unique.size());
    return _design(
        text,
        [unique](PdfSession& session) {
            for (const QString& n : unique)
                forms::delete_field(session, n);
        },
        [specs](PdfSession& session) {
            for (const FieldSpec& spec : specs)
                forms::create_field(session, spec);
        },
        pages);
}

void FormDesign::edit_properties(const QString& name)
{
    PdfSession* s = w_.steps().session();
    if (!s)
        return;
    FieldSpec spec;
    try {
        spec = forms::field_spec(*s, name);
    } catch (const PdfError& e) {
        w_.messages().show_message(QStringLiteral("Field Properties"), e.message());
        return;
    }
    std::optional<FieldSpec> edited;
    // When ask_properties is set it replaces the dialog entirely. Either way, none means cancelled
    // and the field is left alone.
    if (ask_properties) {
        edited = ask_properties(spec);
    } else {
        FieldPropertiesDialog dialog(spec, w_.messages().frame());
        if (dialog.exec() == QDialog::Accepted)
            edited = dialog.spec();
    }
    if (edited)
        change_field(name, *edited);
}

bool FormDesign::change_field(const QString& name, const FieldSpec& next)
{
    PdfSession* s = w_.steps().session();
    if (!s)
        return false;
    FieldSpec old;
    FieldSpec spec = next;
    try {
        old = forms::field_spec(*s, name);
        // Boxes are fitted again just when the text, its size or the number of choices differs, so
        // other edits, such as a new name, keep the boxes the user placed.
        if (spec.kind == FieldKind::RADIO && !spec.labels.isEmpty() &&
            (spec.labels != old.labels || spec.font_size != old.font_size || spec.options.size() != old.options.size()))
            spec = forms::fit_radio(*s, spec);
        if (spec.kind == FieldKind::CHECKBOX && (spec.labels != old.labels || spec.font_size != old.font_size))
            spec = forms::fit_checkbox(*s, spec);
    } catch (const PdfError& e) {
        w_.messages().show_message(QStringLiteral("Field Properties"), e.message());
        return false;
    }
    // Compared after fitting, so boxes changed by the fit count as a change, and accepting the
    // dialog without edits leaves no empty step.
    if (spec == old)
        return false;
    // These changes alter how many buttons there are or how they are drawn and placed, so the
    // field is replaced; the rest is updated in place. Undo takes the same route as apply.
    const bool remake =
        (spec.kind == FieldKind::CHECKBOX && (spec.labels != old.labels || spec.font_size != old.font_size)) ||
        (spec.kind == FieldKind::RADIO &&
         (spec.options != old.options || spec.labels != old.labels || spec.font_size != old.font_size ||
          spec.option_rects != old.option_rects));
    Step apply;
    Step revert;
    if (remake) {
        apply = [name, spec](PdfSession& session) { forms::replace_field(session, name, spec); };
        // After apply the field goes by its new name, so undo has to look for that one: renaming
        // Text1 to City applies to Text1 and reverts from City.
        revert = [spec, old](PdfSession& session) { forms::replace_field(session, spec.name, old); };
    } else {
        apply = [name, spec](PdfSession& session) { forms::update_field(session, name, spec); };
        revert = [spec, old](PdfSession& session) { forms::update_field(session, spec.name, old); };
    }
    if (!_design(QStringLiteral("Field Properties"), apply, revert, spec_pages(old)))
        return false;
    // Selects by the new name and a newly read id, since both may have changed in the step.
    w_.pages().page_view()->set_selected_markup(_overlay_id(spec.name));
    return true;
}

}  // namespace vivuruzoriz
