// Moving, deleting, erasing and restyling the objects selected in Edit PDF. Each operation
// resolves its ids when it runs, makes one undo step, and selects the same objects again
// under the ids the rebuilt lists give them.
#include "core/forms/fields.h"
#include "ui/editing/edit_controller.h"

#include "core/base/errors.h"
#include "core/document/page_set.h"
#include "core/markup/markup.h"
#include "core/markup/placed_text.h"
#include "core/pages/page_coords.h"
#include "core/base/error_log.h"
#include "ui/editing/field_design.h"
#include "ui/markup/markup_controller.h"
#include "ui/viewer/page_view.h"

#include <QMap>

#include <algorithm>
#include <cmath>

namespace vivuruzoriz {
namespace {

// A shape is told by its position in its page's list, so two values compare properly only when
// both come from the same listing, before a change renumbers the page.
bool same_shape(const editing::PageDrawing& a, const editing::PageDrawing& b) { return a.page == b.page && a.index == b.index; }

// Links with an xref are the same when page and xref agree, whatever else differs. Only when both
// xrefs are 0 is the whole value compared, so a link with xref 12 never equals one with xref 0,
// even over the same rectangle.
bool same_link(const editing::PageLink& a, const editing::PageLink& b)
{
    if (a.xref != 0 || b.xref != 0)
        return a.page == b.page && a.xref == b.xref;
    return a == b;
}

// Scans the list with the given comparison and appends only when nothing matches. The result tells
// the caller whether the item was new, which move_objects uses to queue one move per shape or
// link.
template <class T, class Same>
bool add_once(QList<T>& list, const T& item, Same same)
{
    for (const T& present : std::as_const(list)) {
        if (same(present, item))
            return false;
    }
    list.append(item);
    return true;
}

// The shapes grouped by page, pages ascending.
QMap<int, QList<editing::PageDrawing>> by_page(const QList<editing::PageDrawing>& shapes)
{
    // QMap iterates in key order, which gives the ascending pages; within a page the shapes keep
    // the order they came in.
    QMap<int, QList<editing::PageDrawing>> pages;
    for (const editing::PageDrawing& shape : shapes)
        pages[shape.page].append(shape);
    return pages;
}

// The pages these objects stand on, ascending.
QList<int> pages_of(const QList<editing::TextLine>& lines, const QList<editing::PageDrawing>& shapes = {},
                    const QList<editing::PageImage>& images = {})
{
    // The set drops repeated pages, but QSet has no defined order, hence the sort afterwards.
    QSet<int> pages;
    for (const editing::TextLine& line : lines)
        pages.insert(line.page);
    for (const editing::PageDrawing& shape : shapes)
        pages.insert(shape.page);
    for (const editing::PageImage& image : images)
        pages.insert(image.page);
    QList<int> out(pages.begin(), pages.end());
    std::sort(out.begin(), out.end());
    return out;
}

// The rectangle turned a quarter about its centre.
QRectF turned(const QRectF& box)
{
    // Width and height swap while the centre stays. A box at (10, 20) sized 40 by 10 has its
    // centre at (30, 25) and becomes one at (25, 5) sized 10 by 40. Clockwise and counterclockwise
    // turns give the same box.
    const QPointF c = box.center();
    return QRectF(c.x() - box.height() / 2, c.y() - box.width() / 2, box.height(), box.width());
}

QRectF path_box(const mupdf::PagePath& path) { return path.rect; }

// A markup item as the markup controller lists it (kept up to date page by page), else as the
// document has it. Throws PdfError when it is gone.
MarkupItem listed_item(MarkupController* markup, PdfSession& session, const QString& item_id)
{
    // The first match in the controller's list is returned as a copy. The document is searched
    // only when there is no controller or its list lacks the item.
    if (markup) {
        for (const MarkupItem& item : std::as_const(markup->items))
            if (item.item_id == item_id)
                return item;
    }
    return find_item(session, item_id);
}

}  // namespace

// Gives the place in displayed coordinates, ready to be shifted by a drag or an arrow key. Lines,
// images and shapes go through the live lookups, so a stale id gives none after its message. Field
// ids also give none here; field_place serves those.
std::optional<std::pair<int, QRectF>> EditController::_model_place(const QString& id)
{
    PdfSession* s = session();
    if (!s)
        return std::nullopt;
    const std::optional<OverlayId> o = parse_overlay_id(id);
    if (of_kind(o, OverlayKind::LINE)) {
        if (const auto line = _live_line(id))
            return std::make_pair(line->page, to_display(page_geometry(*s, line->page), line->rect));
    } else if (of_kind(o, OverlayKind::IMAGE)) {
        if (const auto image = _live_image(id))
            return std::make_pair(image->page, to_display(page_geometry(*s, image->page), image->rect));
    } else if (of_kind(o, OverlayKind::SHAPE)) {
        // This is the click area, which can be larger than the shape itself; move_objects relies
        // on that when it works out how far a shape went.
        if (const auto shape = _live_drawing(id))
            return std::make_pair(shape->page, _shape_overlay(*shape));
    } else if (of_kind(o, OverlayKind::MARKUP)) {
        // An item that is gone is logged and has no place, so a group move goes on with the
        // remaining objects. An item without a spec has no place either.
        try {
            const MarkupItem item = listed_item(markup_, *s, o->key);
            if (item.spec)
                return std::make_pair(item.page,
                                      to_display(page_geometry(*s, item.page), item.spec->rect.to_qrect()));
        } catch (const PdfError&) {
            log_recovered(QStringLiteral("Finding a markup item's box"), std::current_exception(),
                          QStringLiteral("The item is gone, so it has no box."));
        }
    }
    return std::nullopt;
}

// Shifts each object's present box by dx and dy in displayed coordinates, then hands the absolute
// rectangles on: to the field design in design mode, otherwise to move_objects. Ids without a
// place drop out, and the objects stay on their own pages.
bool EditController::move_group(const QStringList& ids, double dx, double dy)
{
    if (mode_ == Mode::DESIGN) {
        if (!design_)
            return false;
        QList<FieldPlacement> placements;
        for (const QString& id : ids) {
            if (const auto place = field_place(id))
                placements.append(FieldPlacement{id, place->first, place->second.translated(dx, dy)});
        }
        return design_->place_fields(placements, ids.size() > 1 ? QStringLiteral("Move Fields")
                                                                : QStringLiteral("Move Field"));
    }
    QList<Placement> placements;
    for (const QString& id : ids) {
        if (const auto place = _model_place(id))
            placements.append(Placement{id, place->first, place->second.translated(dx, dy)});
    }
    return move_objects(placements);
}

// Ids and rectangles are paired by position and the loop stops at the shorter list, so three ids
// with two rectangles move the first two objects. The rectangles are in the displayed coordinates
// of the target page.
bool EditController::move_group_to_page(const QStringList& ids, int page, const QList<QRectF>& rects)
{
    QList<Placement> placements;
    for (qsizetype i = 0; i < ids.size() && i < rects.size(); ++i)
        placements.append(Placement{ids[i], page, rects[i]});
    return move_objects(placements, page);
}

// Works in two stages. The loop only resolves objects and gathers their moves, changing nothing in
// the document; then one content step applies them all, so a single undo takes the whole group
// back. Finally the objects are looked up where they should have landed and selected.
bool EditController::move_objects(const QList<Placement>& placements, const std::optional<int>& to_page)
{
    PdfSession* s = session();
    if (!s)
        return false;
    // Page numbers count from 0, so the last valid target is page_count() - 1. This has to be
    // settled before the loop asks for the target page's geometry.
    if (to_page && (*to_page < 0 || *to_page >= s->page_count())) {
        window_.messages().show_message(QStringLiteral("Move Objects"), QStringLiteral("Page out of range."));
        refresh();
        return false;
    }
    // Shapes chosen themselves move by their own placement, never as a line's decoration.
    QList<editing::PageDrawing> chosen;
    // The chosen shapes are needed in full before the main loop, because a line may come before
    // its own underline in the selection. The plain lookup is enough here; the check against what
    // was shown is made in the main loop.
    for (const Placement& p : placements) {
        if (of_kind(parse_overlay_id(p.id), OverlayKind::SHAPE)) {
            if (const auto shape = _drawing(p.id))
                chosen.append(*shape);
        }
    }
    const auto is_chosen = [&chosen](const editing::PageDrawing& d) {
        return std::any_of(chosen.begin(), chosen.end(), [&d](const editing::PageDrawing& c) { return same_shape(c, d); });
    };

    QList<editing::LineMove> lines;
    QList<editing::ImageMove> images;
    QList<editing::ShapeMove> shapes;
    QList<editing::LinkMove> links;
    // Shapes and links already given a move, across all placements. Without these lists, a rule
    // that decorates two selected lines would be queued twice.
    QList<editing::PageDrawing> taken;
    QList<editing::PageLink> links_taken;
    QList<std::pair<MarkupSpec, MarkupSpec>> items;
    QList<MovedObject> expected;
    // Overwritten by each resolved object, but used only when exactly one was resolved, so it then
    // names that object's kind.
    QString single_label;
    // The pages the step changes: only these are kept for undo and drawn again.
    QSet<int> touched;

    for (const Placement& p : placements) {
        const std::optional<OverlayId> o = parse_overlay_id(p.id);
        // Moves are computed in unrotated page coordinates, using the target page's geometry. The
        // whole rectangle is converted before its corner is taken, because on a rotated page a
        // different displayed corner becomes the unrotated top left.
        const PageGeometry target_geometry = page_geometry(*s, p.page);
        const QPointF top_left = from_display(target_geometry, p.rect).topLeft();
        if (of_kind(o, OverlayKind::LINE)) {
            const std::optional<editing::TextLine> line = _live_line(p.id);
            if (!line)
                continue;
            // The distance between the old and new corner, unrotated. A line box at (72, 100)
            // dropped at (90, 130) gives (18, 30), and the same offset carries its baseline origin
            // from (72, 112) to (90, 142).
            const QPointF offset = top_left - line->rect.topLeft();
            const int lands = to_page.value_or(line->page);
            lines.append({*line, offset.x(), offset.y(), to_page});
            // The line will be looked for by its baseline origin, so that is what is remembered;
            // images and shapes below remember their shifted box instead.
            expected.append({o->kind, lands, line->origin + offset, {}, {}});
            // Both the page left and the page reached change, so both belong to the undo step. For
            // a move within a page they are the same number and the set keeps one.
            touched << line->page << lands;
            single_label = QStringLiteral("Move Text");
            // Decorations such as an underline follow their line by the line's own offset. One
            // that is itself selected is skipped, since its own placement moves it and it would
            // otherwise be shifted twice.
            for (const editing::PageDrawing& d : editing::decorations(_page_drawings(line->page), line->rect, line->size)) {
                if (is_chosen(d))
                    continue;
                if (add_once(taken, d, same_shape))
                    shapes.append({d, offset.x(), offset.y(), to_page});
            }
            // Links over the line travel with it. A link that reaches over two selected lines is
            // moved once, by the offset of the line handled first.
            for (const editing::PageLink& link : editing::links_over(*s, line->page, line->rect)) {
                if (add_once(links_taken, link, same_link))
                    links.append({link, offset.x(), offset.y(), lands});
            }
        } else if (of_kind(o, OverlayKind::SHAPE)) {
            const std::optional<editing::PageDrawing> shape = _live_drawing(p.id);
            // Registering the shape also guards against the same shape being named by two
            // placements; the second is passed over.
            if (!shape || !add_once(taken, *shape, same_shape))
                continue;
            // The placement refers to the click area, not to the shape's true box. The shift is
            // therefore measured from click area to click area and applied to the true box: an
            // area at (50, 40) dropped at (60, 45) moves the shape by (10, 5) as displayed. Using
            // the dropped corner directly would displace thin shapes by the padding.
            const QRectF click = _shape_overlay(*shape);
            const QRectF shown = to_display(page_geometry(*s, shape->page), shape->rect)
                                     .translated(p.rect.topLeft() - click.topLeft());
            // The box was displayed with its own page's geometry but is converted back with the
            // target page's, so the offset also holds when the two pages are rotated differently.
            const QPointF offset = from_display(target_geometry, shown).topLeft() - shape->rect.topLeft();
            shapes.append({*shape, offset.x(), offset.y(), to_page});
            expected.append({o->kind, to_page.value_or(shape->page), {}, shape->rect.translated(offset), {}});
            touched << shape->page << to_page.value_or(shape->page);
            single_label = QStringLiteral("Move Shape");
        } else if (of_kind(o, OverlayKind::IMAGE)) {
            const std::optional<editing::PageImage> image = _live_image(p.id);
            if (!image)
                continue;
            const QPointF offset = top_left - image->rect.topLeft();
            images.append({*image, offset.x(), offset.y(), to_page});
            expected.append({o->kind, to_page.value_or(image->page), {}, image->rect.translated(offset), {}});
            touched << image->page << to_page.value_or(image->page);
            single_label = QStringLiteral("Move Image");
        } else if (of_kind(o, OverlayKind::MARKUP)) {
            const QString item_id = o->key;
            std::optional<MarkupItem> item;
            try {
                item = listed_item(markup_, *s, item_id);
            } catch (const PdfError&) {
                // An item that no longer exists is left out and the rest of the group still moves.
                continue;
            }
            // Items without a spec and kinds that movable() refuses stay where they are without
            // failing the move.
            if (!item->spec || !movable(item->spec->kind))
                continue;
            MarkupSpec moved = *item->spec;
            moved.page = p.page;
            try {
                // Text takes its new corner in displayed coordinates and is built anew through
                // restyled_text. Other kinds are given an unrotated rectangle at the new corner
                // with their old width and height, so they are moved and not scaled.
                if (moved.kind == Kind::TEXT) {
                    TextChanges changes;
                    changes.top_left = p.rect.topLeft();
                    moved = restyled_text(*s, moved, changes);
                } else {
                    const Rect old = item->spec->rect;
                    moved = transformed(moved, Rect{top_left.x(), top_left.y(), top_left.x() + old.width(),
                                                    top_left.y() + old.height()});
                }
            } catch (const std::exception&) {
                // Stopping here leaves the document as it was: nothing gathered so far has been
                // applied, and no undo step exists yet.
                window_.messages().report_error(QStringLiteral("Move Objects"), std::current_exception());
                refresh();
                return false;
            }
            // The old and new specs are kept as a pair, because replace_markup is given both when
            // the step runs.
            items.append({*item->spec, moved});
            expected.append({o->kind, p.page, {}, {}, item_id});
            touched << item->page << p.page;
            single_label = QStringLiteral("Move Object");
        }
    }
    // Every placement was stale, gone or not movable. No empty undo step is made, and the refresh
    // brings the overlays back in line with the page.
    if (expected.isEmpty()) {
        refresh();
        return false;
    }
    // Only the placed objects are counted, not the underlines and links they bring along, so a
    // line with its underline is still "Move Text". Two objects sent to page index 2 read "Move 2
    // Objects to Page 3".
    QString label = expected.size() > 1 ? QStringLiteral("Move %1 Objects").arg(expected.size()) : single_label;
    if (to_page)
        label += QStringLiteral(" to Page %1").arg(*to_page + 1);
    // The step holds copies of the gathered lists, so it does not depend on the cached ones that a
    // rebuild replaces. The final true makes it keep the pages' links and comments for undo, which
    // the moved links and markup items need.
    const bool done = _content(
        existing_pages(*s, touched),
        [lines, images, shapes, links, items](PdfSession& session) {
            editing::move_group(session, lines, images, shapes, links);
            for (const auto& [old, moved] : items)
                replace_markup(session, old, moved);
        },
        label, true);
    // _content has already shown the failure and rebuilt the overlays, so there is nothing to
    // clean up here.
    if (!done)
        return false;
    // The rebuild must come before the search: the new ids are positions in the recomputed lists,
    // and the ids used for the move may now stand for other objects.
    refresh();
    select_group_(find_moved_(expected), to_page);
    return true;
}

// Looks each object up by what its kind remembers and keeps the order of the move. An object that
// is not found is left out of the new selection without an error.
QStringList EditController::find_moved_(const QList<MovedObject>& moved)
{
    QStringList found;
    for (const MovedObject& e : moved) {
        std::optional<QString> id;
        if (e.kind == OverlayKind::LINE) {
            if (const auto at = _line_at(e.page, e.origin))
                id = at->first;
        } else if (e.kind == OverlayKind::IMAGE) {
            id = _find_image_id(e.page, e.box);
        } else if (e.kind == OverlayKind::SHAPE) {
            // The ids found so far are passed along so that two shapes with equal boxes resolve to
            // two different ids instead of the first one twice.
            id = _find_drawing_id(e.page, e.box, found);
        } else {
            // A markup id is built from the item's own id, not from a list position, so it needs
            // no search by geometry.
            id = overlay_id_text(OverlayId::markup(e.item_id));
        }
        if (id && !found.contains(*id))
            found.append(*id);
    }
    return found;
}

// With an id, only that object is deleted, even when a group is selected. Without one, a group of
// two or more goes as a group, and a smaller selection falls through to the single case below. The
// kind of overlay then decides who does the deletion.
bool EditController::delete_object(const std::optional<QString>& id)
{
    PageView* v = view_();
    if (!mode_ || !session() || !v)
        return false;
    if (!id) {
        const QStringList group = v->selected_group();
        if (group.size() > 1) {
            if (*mode_ == Mode::EDIT)
                return _delete_group(group);
            if (!design_)
                return false;
            QStringList names;
            for (const QString& gid : group) {
                if (const std::optional<OverlayId> o = parse_overlay_id(gid); of_kind(o, OverlayKind::FIELD)) {
                    // The first part of the key is the field's name. Overlays that share a name
                    // are gathered into one entry, so each field is passed on once.
                    const QString name = split_key(o->key).first;
                    if (!names.contains(name))
                        names.append(name);
                }
            }
            return design_->delete_fields(names);
        }
    }
    const std::optional<QString> target = id ? id : v->selected_markup();
    if (!target)
        return false;
    const std::optional<OverlayId> o = parse_overlay_id(*target);
    // Markup items belong to the markup controller, which makes the change itself; without it
    // nothing is deleted.
    if (of_kind(o, OverlayKind::MARKUP))
        return markup_ && markup_->delete_item(o->key);
    // The live check stops a stale id before any deletion starts. _delete_group then resolves the
    // id again and takes the line's decorations and links along.
    if (of_kind(o, OverlayKind::LINE))
        return _live_line(*target) && _delete_group({*target});
    if (of_kind(o, OverlayKind::SHAPE))
        return _live_drawing(*target) && _delete_group({*target});
    if (of_kind(o, OverlayKind::IMAGE)) {
        const std::optional<editing::PageImage> image = _live_image(*target);
        if (!image)
            return false;
        // The step captures its own copy of the image, which stays valid after the lists are
        // rebuilt.
        const editing::PageImage gone = *image;
        if (!_content(gone.page, [gone](PdfSession& s) { editing::delete_image(s, gone); },
                      QStringLiteral("Delete Image")))
            return false;
        // The selection is cleared before the rebuild because ids are positions: once the first of
        // two images is gone, the second takes over its position, and a kept id would select it.
        v->set_selected_markup(std::nullopt);
        refresh();
        emit selectionChanged(std::nullopt);
        return true;
    }
    if (of_kind(o, OverlayKind::FIELD) && design_) {
        design_->delete_field(split_key(o->key).first);
        return true;
    }
    return false;
}

// Gathers everything first and removes it in one content step, so one undo restores the whole
// group. Ids that no longer resolve are skipped.
bool EditController::_delete_group(const QStringList& ids)
{
    PdfSession* s = session();
    if (!s)
        return false;
    QList<editing::TextLine> lines;
    QList<editing::PageImage> images;
    QList<editing::PageDrawing> shapes;
    QList<editing::PageLink> links;
    QStringList items;
    QSet<int> touched;
    QString single_label = QStringLiteral("Delete Object");
    for (const QString& id : ids) {
        const std::optional<OverlayId> o = parse_overlay_id(id);
        if (of_kind(o, OverlayKind::LINE)) {
            if (const auto line = _live_line(id)) {
                lines.append(*line);
                touched.insert(line->page);
                single_label = QStringLiteral("Delete Text");
            }
        } else if (of_kind(o, OverlayKind::IMAGE)) {
            if (const auto image = _live_image(id)) {
                images.append(*image);
                touched.insert(image->page);
                single_label = QStringLiteral("Delete Image");
            }
        } else if (of_kind(o, OverlayKind::SHAPE)) {
            if (const auto shape = _live_drawing(id)) {
                // Two ids may lead to the same shape, and a selected shape may also be a selected
                // line's underline; adding it once keeps it from being removed twice.
                add_once(shapes, *shape, same_shape);
                touched.insert(shape->page);
                single_label = QStringLiteral("Delete Shape");
            }
        } else if (of_kind(o, OverlayKind::MARKUP)) {
            try {
                // The lookup comes first because it throws when the item is gone; neither the page
                // nor the item is then recorded.
                touched.insert(listed_item(markup_, *s, o->key).page);
                items.append(o->key);
                single_label = QStringLiteral("Delete Object");
            } catch (const PdfError&) {
                // Gone since it was shown: nothing of it to delete.
                continue;
            }
        }
    }
    // Nothing resolved, so the overlays are refreshed and no undo step is made.
    if (lines.isEmpty() && images.isEmpty() && shapes.isEmpty() && items.isEmpty()) {
        refresh();
        return false;
    }
    // A line takes its underline or frame and the links over it along.
    for (const editing::TextLine& line : std::as_const(lines)) {
        // This runs after all ids are resolved, so an underline selected on its own is already in
        // the list and is recognised here.
        for (const editing::PageDrawing& d : editing::decorations(_page_drawings(line.page), line.rect, line.size))
            add_once(shapes, d, same_shape);
        for (const editing::PageLink& link : editing::links_over(*s, line.page, line.rect))
            add_once(links, link, same_link);
    }
    const QString label = ids.size() > 1 ? QStringLiteral("Delete %1 Objects").arg(ids.size()) : single_label;
    if (!_content(
            existing_pages(*s, touched),
            [lines, images, shapes, links, items](PdfSession& session) {
                editing::delete_group(session, lines, images, shapes, links);
                for (const QString& item : items)
                    remove_markup(session, item);
            },
            label, true))
        return false;
    // As with a single image, the selection goes before the rebuild so that no old position picks
    // up a remaining object. Listeners hear of the empty selection only once the new overlays
    // stand.
    if (PageView* v = view_())
        v->set_selected_markup(std::nullopt);
    refresh();
    emit selectionChanged(std::nullopt);
    return true;
}

// The stroke arrives in displayed coordinates and is applied in unrotated ones. An empty stroke or
// a page out of range returns false without an undo step.
bool EditController::erase(int page, const QList<QPointF>& points)
{
    PdfSession* s = session();
    if (!s || page < 0 || page >= s->page_count() || points.isEmpty())
        return false;
    const PageGeometry geometry = page_geometry(*s, page);
    QList<QPointF> unrotated;
    // from_display works on rectangles, so each point travels as a rectangle of zero size and is
    // read back from its corner.
    for (const QPointF& p : points)
        unrotated.append(from_display(geometry, QRectF(p, QSizeF(0, 0))).topLeft());
    // Copied so that the step keeps the size this stroke was drawn with, even if the eraser size
    // changes later.
    const double brush = eraser_size_;
    return _content(page, [page, unrotated, brush](PdfSession& session) {
        editing::erase(session, page, unrotated, brush);
    }, QStringLiteral("Eraser"));
}

// Uses the plain lookups and compares with what was shown itself, so that merely asking for the
// selection neither shows a message nor rebuilds overlays, as the live lookups would. Markup items
// and fields are not among the results.
SelectedObjects EditController::selected_objects()
{
    SelectedObjects out;
    PageView* v = view_();
    PdfSession* s = session();
    if (!v || !s)
        return out;
    // The group comes first; the single selected overlay counts only when the group is empty.
    QStringList ids = v->selected_group();
    if (ids.isEmpty() && v->selected_markup())
        ids.append(*v->selected_markup());
    // Ids whose object is no longer the one shown are left out, never taken for another.
    for (const QString& id : std::as_const(ids)) {
        const std::optional<OverlayId> o = parse_overlay_id(id);
        if (of_kind(o, OverlayKind::LINE)) {
            if (const auto line = _line(id);
                line && matches_shown_(id, to_display(page_geometry(*s, line->page), line->rect), line->text))
                out.lines.append(*line);
        } else if (of_kind(o, OverlayKind::IMAGE)) {
            if (const auto image = _image(id);
                image && matches_shown_(id, to_display(page_geometry(*s, image->page), image->rect), {}))
                out.images.append(*image);
        } else if (of_kind(o, OverlayKind::SHAPE)) {
            if (const auto shape = _drawing(id); shape && matches_shown_(id, _shape_overlay(*shape), {}))
                out.shapes.append(*shape);
        }
    }
    return out;
}

QList<editing::PageDrawing> EditController::underlined(const editing::TextLine& line)
{
    QList<editing::PageDrawing> out;
    // A quarter of the text size, but at least 2.5: size 12 allows a height of 3, while size 8
    // would give 2 and is raised to 2.5.
    const double high = std::max(2.5, 0.25 * line.size);
    for (const editing::PageDrawing& d : editing::decorations(_page_drawings(line.page), line.rect, line.size)) {
        if (d.rect.height() <= high && d.rect.top() >= line.origin.y() - 0.5)
            out.append(d);
    }
    return out;
}

namespace {

// Lines by their baseline origins, images and shapes by a box each, found again after a step.
struct Reselect {
    QList<std::pair<int, QPointF>> lines;
    QList<std::pair<int, QRectF>> images;
    QList<std::pair<int, QRectF>> shapes;
};

}  // namespace

// The open line editor is finished before the selection is read, so the lines are taken from the
// page as it stands afterwards. Images and shapes in the selection are ignored; without a line
// there is no step.
bool EditController::restyle_selected(const editing::Restyle& style)
{
    finish_editing();
    const SelectedObjects chosen = selected_objects();
    if (chosen.lines.isEmpty())
        return false;
    const QList<editing::TextLine> lines = chosen.lines;
    const QString label =
        lines.size() == 1 ? QStringLiteral("Format Text") : QStringLiteral("Format %1 Lines").arg(lines.size());
    if (!_content(
            pages_of(lines),
            [lines, style](PdfSession& session) {
                for (const editing::TextLine& line : lines)
                    editing::restyle_line(session, line, style);
            },
            label))
        return false;
    // The lines are found by baseline origin because a new font or size can change their boxes.
    reselect_lines_(lines);
    return true;
}

// Colours lines and shapes in one step. Images cannot take a colour here, so a selection of images
// alone returns false.
bool EditController::recolor_selected(const std::array<double, 3>& color)
{
    finish_editing();
    const SelectedObjects chosen = selected_objects();
    if (chosen.lines.isEmpty() && chosen.shapes.isEmpty())
        return false;
    const QList<editing::TextLine> lines = chosen.lines;
    const QMap<int, QList<editing::PageDrawing>> shapes = by_page(chosen.shapes);
    const QString label = QStringLiteral("Change Color");
    if (!_content(
            pages_of(lines, chosen.shapes),
            [lines, shapes, color](PdfSession& session) {
                // Only the colour is set in this style. Shapes are handed over one page at a time,
                // since recolor_drawings takes a page and its shapes.
                editing::Restyle style;
                style.color = color;
                for (const editing::TextLine& line : lines)
                    editing::restyle_line(session, line, style);
                for (auto it = shapes.cbegin(); it != shapes.cend(); ++it)
                    editing::recolor_drawings(session, it.key(), it.value(), color);
            },
            label))
        return false;
    reselect_lines_(lines, chosen.shapes);
    return true;
}

// Removes underlines only when every selected line has one; otherwise it adds them to the bare
// lines alone. With two of three lines underlined, the first call underlines the third, and the
// next call removes all three.
bool EditController::toggle_underline()
{
    finish_editing();
    const SelectedObjects chosen = selected_objects();
    if (chosen.lines.isEmpty())
        return false;
    const QList<editing::TextLine> lines = chosen.lines;
    bool all = true;
    QList<editing::PageDrawing> underlines;
    QList<editing::TextLine> bare;
    for (const editing::TextLine& line : lines) {
        const QList<editing::PageDrawing> under = underlined(line);
        if (under.isEmpty()) {
            all = false;
            bare.append(line);
        }
        // One rule can lie under two selected lines; it is collected once so that it is removed
        // once.
        for (const editing::PageDrawing& d : under)
            add_once(underlines, d, same_shape);
    }
    const QString label = all ? QStringLiteral("Remove Underline") : QStringLiteral("Underline");
    std::function<void(PdfSession&)> change;
    if (all) {
        const QMap<int, QList<editing::PageDrawing>> pages = by_page(underlines);
        change = [pages](PdfSession& session) {
            for (auto it = pages.cbegin(); it != pages.cend(); ++it)
                editing::remove_drawings(session, it.key(), it.value());
        };
    } else {
        change = [bare](PdfSession& session) {
            // The underline is drawn from the line's own box, baseline, size and colour, so it
            // matches the text it belongs to.
            for (const editing::TextLine& line : bare)
                editing::add_underline(session, line.page, line.rect, line.origin, line.size, line.color);
        };
    }
    if (!_content(pages_of(lines), change, label))
        return false;
    reselect_lines_(lines);
    return true;
}

// Shapes are looked up by the box they had before the step, so this suits only changes that leave
// them in place, such as a new colour. transform_selected works out the new boxes for itself.
// Objects not found drop out of the selection.
void EditController::reselect_lines_(const QList<editing::TextLine>& lines,
                                     const QList<editing::PageDrawing>& shapes)
{
    refresh();
    QStringList found;
    for (const editing::TextLine& line : lines) {
        if (const auto at = _line_at(line.page, line.origin))
            found.append(at->first);
    }
    for (const editing::PageDrawing& shape : shapes) {
        if (const auto id = _find_drawing_id(shape.page, shape.rect, found))
            found.append(*id);
    }
    select_group_(found);
}

// Turns or mirrors the selected images and shapes in one step; selected lines are left alone. An
// unknown operation is refused before the open editor is touched.
bool EditController::transform_selected(const QString& operation)
{
    static const QStringList OPERATIONS{QStringLiteral("rotate_cw"), QStringLiteral("rotate_ccw"),
                                        QStringLiteral("flip_h"), QStringLiteral("flip_v")};
    if (!OPERATIONS.contains(operation))
        return false;
    finish_editing();
    PdfSession* s = session();
    const SelectedObjects chosen = selected_objects();
    if (!s || (chosen.images.isEmpty() && chosen.shapes.isEmpty()))
        return false;
    const bool rotate = operation.startsWith(QLatin1String("rotate"));
    const QList<editing::PageImage> images = chosen.images;
    const QMap<int, QList<editing::PageDrawing>> shapes = by_page(chosen.shapes);
    Reselect again;
    // The boxes to search for are worked out before the change, while the old geometry is at hand.
    // A quarter turn swaps an image's width and height, whereas a flip leaves its box as it is.
    for (const editing::PageImage& image : images)
        again.images.append({image.page, rotate ? turned(image.rect) : image.rect});
    for (const editing::PageDrawing& shape : chosen.shapes) {
        QRectF box = shape.rect;
        // The new box is taken from the transformed path itself. This only predicts where to look
        // afterwards, so a failure costs at most the reselection and does not stop the operation.
        try {
            box = path_box(editing::transformed_path(s->doc(), shape.page, shape.path, operation));
        } catch (const std::exception&) {
            log_recovered(QStringLiteral("Finding a moved shape's new box"), std::current_exception(),
                          QStringLiteral("The shape is found again by its old box."));
        }
        again.shapes.append({shape.page, box});
    }
    // Three objects give "Rotate 3 Objects", a single one "Flip Image" or "Flip Shape".
    const qsizetype count = images.size() + chosen.shapes.size();
    QString label = rotate ? QStringLiteral("Rotate ") : QStringLiteral("Flip ");
    if (count > 1)
        label += QStringLiteral("%1 Objects").arg(count);
    else
        label += images.isEmpty() ? QStringLiteral("Shape") : QStringLiteral("Image");
    if (!_content(
            pages_of({}, chosen.shapes, images),
            [images, shapes, operation](PdfSession& session) {
                for (const editing::PageImage& image : images)
                    editing::transform_image(session, image, operation);
                for (auto it = shapes.cbegin(); it != shapes.cend(); ++it)
                    editing::transform_drawings(session, it.key(), it.value(), operation);
            },
            label))
        return false;
    refresh();
    QStringList found;
    // The image search takes no list of ids already used, so repeats are filtered here: two images
    // with the same box may resolve to one id, which is then selected once.
    for (const auto& [page, box] : again.images) {
        if (const auto id = _find_image_id(page, box); id && !found.contains(*id))
            found.append(*id);
    }
    for (const auto& [page, box] : again.shapes) {
        if (const auto id = _find_drawing_id(page, box, found))
            found.append(*id);
    }
    select_group_(found);
    return true;
}

}  // namespace vivuruzoriz
