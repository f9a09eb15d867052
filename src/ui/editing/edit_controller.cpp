/*
 * Turns the page view's clicks, drags and drawn shapes into changes to a page's text lines,
 * pictures and drawings, or to form fields, while EDIT or DESIGN mode is on. In EDIT, refresh()
 * gives the view a source that lists a page's objects on demand under ids made from their position
 * in the page's lists, and shown_ records the box and text behind an id. The _live_ lookups
 * compare an object with that record before a change, because after an edit the same position may
 * name another object. Changes run through undo commands, and the overlays are then rebuilt before
 * anything is selected again. Items placed by the markup side are passed on to MarkupController.
 */
#include "ui/editing/edit_controller.h"

#include "core/base/errors.h"
#include "core/editing/drawings.h"
#include "core/editing/line_edits.h"
#include "core/editing/page_images.h"
#include "core/forms/design.h"
#include "core/forms/fields.h"
#include "core/markup/markup.h"
#include "core/pages/page_coords.h"
#include "core/pages/render.h"
#include "core/redaction/ocg.h"
#include "core/base/error_log.h"
#include "core/storage/settings.h"
#include "ui/commands/content_commands.h"
#include "ui/commands/field_design_command.h"
#include "ui/commands/window_command.h"
#include "ui/editing/field_design.h"
#include "ui/markup/inline_editor.h"
#include "ui/markup/markup_controller.h"
#include "ui/viewer/draw_style.h"
#include "ui/viewer/overlay_items.h"
#include "ui/viewer/page_view.h"
#include "ui/viewer/qimage.h"

#include <QAction>
#include <QCryptographicHash>
#include <QMainWindow>
#include <QMap>
#include <QMenu>

#include <algorithm>
#include <cmath>

namespace vivuruzoriz {
namespace {

constexpr int HINT_MS = 8000;
constexpr int SELECT_HINT_MS = 6000;
const QString MOVE_HINT =
    QStringLiteral("Drag the text, or use the arrow keys (Shift: 10 pt), to move it. Click it again to edit it.");
const QString STALE = QStringLiteral("That object has changed since it was shown, so nothing was done. "
                                     "Try again on the page as it is now.");
const QString NO_FIELD_TOOLS = QStringLiteral("Prepare Form isn't available in this version yet.");

// The switch has no default, so a compiler can warn when a kind is added without a label; the last
// return covers a value outside the cases.
QString overlay_kind_label(forms::FieldKind kind)
{
    switch (kind) {
    case forms::FieldKind::TEXT: return QStringLiteral("Text field");
    case forms::FieldKind::DATE: return QStringLiteral("Date field");
    case forms::FieldKind::CHECKBOX: return QStringLiteral("Check box");
    case forms::FieldKind::RADIO: return QStringLiteral("Radio button");
    case forms::FieldKind::COMBO: return QStringLiteral("Dropdown");
    case forms::FieldKind::LIST: return QStringLiteral("List box");
    case forms::FieldKind::SIGNATURE: return QStringLiteral("Signature field");
    case forms::FieldKind::BUTTON: return QStringLiteral("Button");
    }
    return QStringLiteral("Field");
}

// Built from two corners because the four-number QRectF constructor takes width and height:
// corners (10, 20) and (110, 40) must give a box of 100 by 20, not 110 by 40.
QRectF field_rect(const forms::FieldRect& r) { return QRectF(QPointF(r.x0, r.y0), QPointF(r.x1, r.y1)); }


}  // namespace

// The window's frame becomes the QObject parent and so deletes this controller. Both markup and
// the page view may be null; the code that uses them tests for that.
EditController::EditController(EditControllerRoles window, MarkupController* markup)
    : QObject(window.messages().frame()), window_(window), markup_(markup)
{
    if (markup_) {
        // Comment and Fill & Sign end the edit modes; the two erasers share this size.
        connect(markup_, &MarkupController::leavingEditModes, this, [this] {
            if (mode_)
                set_mode(std::nullopt);
        });
        // Placed items are copied into the view's source by refresh(), so a new item list needs a
        // rebuild. With no mode on, refresh() returns at once.
        connect(markup_, &MarkupController::itemsRelisted, this, [this] { refresh(); });
        // eraser_size_ is the one copy of the size; the markup side reads and writes it through
        // these two callbacks, so a change from there also emits eraserSizeChanged.
        markup_->shared_eraser_size = [this] { return eraser_size_; };
        markup_->set_shared_eraser_size = [this](double size) { set_eraser_size(size); };
    }
    PageView* v = window.pages().page_view();
    // This return comes after the markup wiring, so the shared eraser size works even without a
    // page view.
    if (!v)
        return;
    // Both controllers hear the same view signals; this one stays quiet while no mode is on.
    connect(v, &PageView::markupClicked, this, [this](const QString& id) {
        if (guarded_())
            on_clicked_(id);
    });
    connect(v, &PageView::markupDoubleClicked, this, [this](const QString& id) {
        if (guarded_())
            on_double_clicked_(id);
    });
    connect(v, &PageView::markupMoved, this, [this](const QString& id, const QRectF& rect) {
        if (guarded_())
            on_moved_(id, rect);
    });
    connect(v, &PageView::markupContextMenu, this, [this](const QString& id, const QPoint& pos) {
        if (guarded_())
            on_context_menu_(id, pos);
    });
    connect(v, &PageView::markupDragStarted, this, [this](const QString& id) {
        if (guarded_())
            on_drag_started_(id);
    });
    connect(v, &PageView::shapeDrawn, this, [this](DrawKind kind, int page, const QVariant& data) {
        if (guarded_())
            on_shape_drawn_(kind, page, data);
    });
    connect(v, &PageView::drawToolCanceled, this, [this] {
        if (guarded_())
            set_tool(nullptr);
    });
    connect(v, &PageView::markupDragCanceled, this, [this](const QString& id) {
        if (guarded_())
            on_drag_canceled_(id);
    });
    connect(v, &PageView::markupMovedToPage, this, [this](const QString& id, int page, const QRectF& rect) {
        if (guarded_())
            on_moved_to_page_(id, page, rect);
    });
    connect(v, &PageView::markupClickReleased, this, [this](const QString& id) {
        if (guarded_())
            on_click_released_(id);
    });
    connect(v, &PageView::markupGroupMoved, this, [this](const QStringList& ids, const QPointF& delta) {
        if (guarded_())
            move_group(ids, delta.x(), delta.y());
    });
    connect(v, &PageView::markupGroupMovedToPage, this,
            [this](const QStringList& ids, int page, const QList<QRectF>& rects) {
                if (guarded_())
                    move_group_to_page(ids, page, rects);
            });
    // Connected without guarded_() because step_eraser() does nothing unless the erase tool is on.
    connect(v, &PageView::brushStep, this, [this](int step) { step_eraser(step); });
    // The ids in the signal are ignored: listeners get the view's single selected id, the same
    // value select_group_() sends.
    connect(v, &PageView::groupChanged, this, [this](const QStringList&) {
        if (PageView* view = view_())
            emit selectionChanged(view->selected_markup());
    });
}

EditController::~EditController() = default;

PdfSession* EditController::session() const { return window_ ? window_.steps().session() : nullptr; }

PageView* EditController::view_() const { return window_ ? window_.pages().page_view() : nullptr; }

void EditController::set_field_design(FieldDesign* design) { design_ = design; }

// A mode alone isn't enough, because handlers such as move_field_to_page_() use the session
// without testing it for null.
bool EditController::guarded_() const { return mode_.has_value() && session() != nullptr; }

void EditController::status_(const QString& text, int ms) { show_status(window_, text, ms); }

// ---- modes and tools ---------------------------------------------------------------------

bool EditController::set_mode(const std::optional<Mode>& mode)
{
    // Asking for the mode that is already on counts as success, but ends no editing and emits no
    // signal.
    if (mode == mode_)
        return true;
    if (mode && *mode != Mode::EDIT && *mode != Mode::DESIGN)
        return false;
    if (mode == Mode::DESIGN && !design_) {
        // Fields cannot be laid out in this build: say so rather than show an inert mode.
        status_(NO_FIELD_TOOLS, HINT_MS);
        // The mode hasn't changed, yet it is announced again so that a listener that has already
        // switched itself to DESIGN learns which mode really holds.
        emit modeChanged(mode_);
        return false;
    }
    // Both calls run while mode_ still has its old value, so open editing and the current tool are
    // put away before the switch.
    finish_editing();
    set_tool(nullptr);
    MarkupController* markup = markup_;
    // Passed when a mode starts, including a change from EDIT to DESIGN. Markup's tool and mode
    // are switched off, and the others told, before mode_ takes its new value.
    if (mode && markup) {
        markup->set_tool(nullptr);
        if (markup->markup_mode)
            markup->set_markup_mode(false);
        emit otherModeStarting();
    }
    mode_ = mode;
    // Set before markup's apply_mode() and refresh() below, so that both see the new value.
    if (markup)
        markup->suspended = mode.has_value();
    PageView* v = view_();
    if (v)
        v->set_group_select(mode.has_value());
    // The overlays are redrawn by whichever side now owns them. With no mode on that is the markup
    // controller, since refresh() here does nothing without a mode.
    if (!mode) {
        if (markup) {
            markup->apply_mode();
            markup->refresh();
        }
    } else {
        if (v)
            v->set_interaction(false, true);
        refresh();
    }
    emit modeChanged(mode_);
    return true;
}

// Makes a tool current, or puts the current one away when the argument is empty, and sets the
// view's brush, draw tool and hint to match. It ends any open editing first, so a caller that
// wants to open an editor has to do that after this call.
void EditController::set_tool(const std::optional<EditTool>& tool)
{
    finish_editing();
    tool_ = tool;
    // A picture waiting to be placed doesn't outlive a tool change. Code that stores one must do
    // so after calling set_tool(), or it is dropped here.
    _place_png.reset();
    PageView* v = view_();
    const bool erasing = tool == EditTool::ERASE;
    if (v) {
        // Passing an empty size for the other tools removes the brush left behind by the eraser.
        v->set_brush(erasing ? std::optional<double>(eraser_size_) : std::nullopt);
        if (!tool) {
            v->set_draw_tool(std::nullopt);
        } else if (*tool == EditTool::ADD_TEXT) {
            v->set_draw_tool(DrawKind::POINT, true);
            status_(QStringLiteral("Click where the text should go, then type. Esc cancels."), HINT_MS);
        } else if (erasing) {
            v->set_draw_tool(DrawKind::INK);
            // set_eraser_size() builds this same style when the size changes during use; change
            // the two together, or the stroke's look will jump at the first resize.
            v->set_draw_style(DrawStyle{QColor(255, 80, 120), eraser_size_, std::nullopt, 0.35});
            status_(QStringLiteral("Eraser: drag over anything to erase it (text, pictures, lines and boxes it "
                                   "touches). The + and - keys change its size. Esc stops."),
                    HINT_MS);
        } else if (const std::optional<QString> label = design_ ? design_->tool_label(*tool) : std::nullopt) {
            // A tool counts as a field tool if design_ has a label for it. on_shape_drawn_()
            // applies the same test when the finished box arrives.
            v->set_draw_tool(DrawKind::BOX);
            status_(QStringLiteral("Drag a box for the %1 (or click for the standard size). Esc cancels.")
                        .arg(label->toLower()),
                    HINT_MS);
        }
    }
    // pageToolStarted is sent only when a tool is chosen, while toolChanged follows each call,
    // even one that repeats the current tool.
    if (tool)
        emit pageToolStarted();
    emit toolChanged(tool_);
}

// Stores the size as given, without a range check. If the eraser is in use, its brush and stroke
// are updated too, so the next drag doesn't keep the old width.
void EditController::set_eraser_size(double size)
{
    eraser_size_ = size;
    emit eraserSizeChanged(size);
    if (tool_ == EditTool::ERASE) {
        if (PageView* v = view_()) {
            v->set_brush(size);
            v->set_draw_style(DrawStyle{QColor(255, 80, 120), size, std::nullopt, 0.35});
        }
    }
}

void EditController::step_eraser(int direction)
{
    if (tool_ != EditTool::ERASE)
        return;
    // An empty result means there is no further step in that direction, so the size stays and no
    // size message appears.
    const std::optional<double> size = stepped_eraser_size(eraser_size_, direction);
    if (!size)
        return;
    set_eraser_size(*size);
    show_eraser_size(window_, *size);
}

// ---- page caches and ids -----------------------------------------------------------------

std::optional<EditController::Signature> EditController::signature_(int page)
{
    // Builds the key that tells whether a cached page list still holds: session, page object
    // number, rotation and a hash of the content. The object number matters because the caches go
    // by page index: if a page is inserted before page 3, index 3 now names another object and its
    // list is read again.
    PdfSession* s = session();
    if (!s || page < 0 || page >= s->page_count())
        return std::nullopt;
    int number = 0;
    int rotation = 0;
    QByteArray hash;
    try {
        // The number and rotation are read before the content, so a key for unreadable content
        // still carries them and changes when the page is rotated. The text used instead of a hash
        // is 10 bytes long and can't equal a 16-byte MD5 digest.
        number = s->doc().page_object(page).num();
        rotation = page_geometry(*s, page).rotation;
        hash = QCryptographicHash::hash(page_content(s->doc(), page), QCryptographicHash::Md5);
    } catch (const std::exception&) {
        // An unreadable page still gets a key, so its failure is not retried on every refresh.
        hash = QByteArrayLiteral("unreadable");
    }
    return Signature{s, number, rotation, hash};
}

template <class T>
QList<T> EditController::cached_(QHash<int, std::pair<Signature, QList<T>>>& cache, int page,
                                 const std::function<QList<T>(const PdfSession&, int)>& list)
{
    // The key is worked out on every call, so a lookup still reads and hashes the page's content;
    // what the cache saves is the listing. This is why edits don't have to clear the caches.
    const std::optional<Signature> signature = signature_(page);
    if (!signature)
        return {};
    const auto it = cache.constFind(page);
    if (it != cache.constEnd() && it->first == *signature)
        return it->second;
    QList<T> items;
    try {
        items = list(*session(), page);
    } catch (const std::exception&) {
        // A page whose content cannot be read offers nothing to edit; refresh says so.
        unreadable_.insert(page);
    }
    // The empty list of a failed read is stored as well. Until the key changes, later calls return
    // it without trying again and without adding the page to unreadable_ a second time.
    cache.insert(page, {*signature, items});
    return items;
}

// The position in this list is the number in a line's overlay id, so an id is only as good as the
// page content it was made from. Pictures and drawings work the same way.
QList<editing::TextLine> EditController::_page_lines(int page)
{
    return cached_<editing::TextLine>(_lines, page, [](const PdfSession& s, int p) { return editing::text_lines(s, p); });
}

QList<editing::PageImage> EditController::_page_images(int page)
{
    return cached_<editing::PageImage>(_images, page,
                                       [](const PdfSession& s, int p) { return editing::page_images(s, p); });
}

QList<editing::PageDrawing> EditController::_page_drawings(int page)
{
    return cached_<editing::PageDrawing>(_drawings, page,
                                         [](const PdfSession& s, int p) { return editing::page_drawings(s, p); });
}

// Looks the line up by position only and doesn't check that it is the one the user saw. Code about
// to change the page goes through _live_line() instead.
std::optional<editing::TextLine> EditController::_line(const QString& id)
{
    const std::optional<OverlayId> o = parse_overlay_id(id);
    if (!of_kind(o, OverlayKind::LINE))
        return std::nullopt;
    const QList<editing::TextLine> lines = _page_lines(o->page);
    // The page may have fewer lines than when the id was made: with 5 lines left, number 4 is the
    // last one found and number 5 gives nothing.
    if (o->n >= lines.size())
        return std::nullopt;
    return lines[o->n];
}

std::optional<editing::PageImage> EditController::_image(const QString& id)
{
    const std::optional<OverlayId> o = parse_overlay_id(id);
    if (!of_kind(o, OverlayKind::IMAGE))
        return std::nullopt;
    const QList<editing::PageImage> images = _page_images(o->page);
    if (o->n >= images.size())
        return std::nullopt;
    return images[o->n];
}

std::optional<editing::PageDrawing> EditController::_drawing(const QString& id)
{
    const std::optional<OverlayId> o = parse_overlay_id(id);
    if (!of_kind(o, OverlayKind::SHAPE))
        return std::nullopt;
    const QList<editing::PageDrawing> drawings = _page_drawings(o->page);
    if (o->n >= drawings.size())
        return std::nullopt;
    return drawings[o->n];
}

QRectF EditController::_shape_overlay(const editing::PageDrawing& shape)
{
    PdfSession* s = session();
    QRectF box = s ? to_display(page_geometry(*s, shape.page), shape.rect) : shape.rect;
    // The lower limit of 0 keeps a box that is already large enough from being shrunk.
    const double grow_x = std::max(0.0, (MIN_SHAPE_TARGET - box.width()) / 2);
    const double grow_y = std::max(0.0, (MIN_SHAPE_TARGET - box.height()) / 2);
    return box.adjusted(-grow_x, -grow_y, grow_x, grow_y);
}

// Tells whether the object now behind an id is the one recorded when the page was listed. An id
// with no record, such as one from a page not listed since the last refresh, doesn't match.
bool EditController::matches_shown_(const QString& id, const QRectF& box, const QString& text) const
{
    const auto it = shown_.constFind(id);
    if (it == shown_.constEnd())
        return false;
    const QRectF& was = it->first;
    // The four edge differences are added up, so a sideways shift counts twice: 0.004 gives 0.008
    // and still matches, while 0.006 gives 0.012 and doesn't.
    const double drift = std::abs(was.left() - box.left()) + std::abs(was.top() - box.top()) +
                         std::abs(was.right() - box.right()) + std::abs(was.bottom() - box.bottom());
    return drift < 0.01 && it->second == text;
}

// Returns true when the caller has to stop. By then the user has been told and the overlays have
// been rebuilt, so the caller's id must not be used further.
bool EditController::stale_(const QString& id, const QRectF& box, const QString& text)
{
    if (matches_shown_(id, box, text))
        return false;
    window_.messages().show_message(QStringLiteral("Edit PDF"), STALE);
    refresh();
    return true;
}

std::optional<editing::TextLine> EditController::_live_line(const QString& id)
{
    const std::optional<editing::TextLine> line = _line(id);
    PdfSession* s = session();
    if (!line || !s) {
        // Nothing was found at that position. An empty box with a control character as its text is
        // meant to differ from any record, so stale_() tells the user and rebuilds. An id that
        // isn't positional gets no message.
        if (const std::optional<OverlayId> o = parse_overlay_id(id); o && o->positional())
            stale_(id, {}, QStringLiteral("\x01"));
        return std::nullopt;
    }
    // Compared in display coordinates, as page_entries_() recorded it, so turning the page also
    // makes the id stale.
    if (stale_(id, to_display(page_geometry(*s, line->page), line->rect), line->text))
        return std::nullopt;
    return line;
}

std::optional<editing::PageImage> EditController::_live_image(const QString& id)
{
    const std::optional<editing::PageImage> image = _image(id);
    PdfSession* s = session();
    if (!image || !s) {
        if (const std::optional<OverlayId> o = parse_overlay_id(id); o && o->positional())
            stale_(id, {}, QStringLiteral("\x01"));
        return std::nullopt;
    }
    // Pictures are recorded with empty text, so the box alone decides.
    if (stale_(id, to_display(page_geometry(*s, image->page), image->rect), {}))
        return std::nullopt;
    return image;
}

std::optional<editing::PageDrawing> EditController::_live_drawing(const QString& id)
{
    const std::optional<editing::PageDrawing> shape = _drawing(id);
    if (!shape || !session()) {
        if (const std::optional<OverlayId> o = parse_overlay_id(id); o && o->positional())
            stale_(id, {}, QStringLiteral("\x01"));
        return std::nullopt;
    }
    // The grown box has to be used here because that is what page_entries_() recorded; the bare
    // rectangle of a thin shape would look changed each time.
    if (stale_(id, _shape_overlay(*shape), {}))
        return std::nullopt;
    return shape;
}

// Finds the first line whose origin height is within 1 of the given point and whose width covers
// it, with 1 of slack on the left. For a line from x 72 to 200 with its origin at y 700, the point
// (71.5, 700.6) matches and (71.5, 701) doesn't.
std::optional<std::pair<QString, editing::TextLine>> EditController::_line_at(int page, const QPointF& origin)
{
    const QList<editing::TextLine> lines = _page_lines(page);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const editing::TextLine& line = lines[i];
        if (std::abs(line.origin.y() - origin.y()) < 1.0 && line.rect.left() - 1 <= origin.x() &&
            origin.x() <= line.rect.right())
            return std::make_pair(overlay_id_text(OverlayId::line(page, int(i))), line);
    }
    return std::nullopt;
}

namespace {

// Adds up how far the four edges lie apart, so a difference in size counts as well as one in
// place. The same box shifted by (1, 2) is at distance 6, since both side edges move by 1 and top
// and bottom by 2.
double box_distance(const QRectF& a, const QRectF& b)
{
    return std::abs(a.left() - b.left()) + std::abs(a.top() - b.top()) + std::abs(a.right() - b.right()) +
           std::abs(a.bottom() - b.bottom());
}

}  // namespace

// Finds a picture again after an edit, when its position in the list may have changed. The box is
// in page coordinates, as the listed ones are.
std::optional<QString> EditController::_find_image_id(int page, const QRectF& box)
{
    const QList<editing::PageImage> images = _page_images(page);
    std::optional<QString> best;
    double best_distance = 0;
    for (qsizetype i = 0; i < images.size(); ++i) {
        const double d = box_distance(images[i].rect, box);
        // There is no distance limit, so the result is empty only when the page has no pictures.
        // On a tie the earlier picture is kept.
        if (!best || d < best_distance) {
            best = overlay_id_text(OverlayId::image(page, int(i)));
            best_distance = d;
        }
    }
    return best;
}

// Finds a changed drawing again by its box in page coordinates. Unlike the picture search it gives
// up at a distance of 2, and it skips ids in taken, so several shapes can be looked up one after
// another without getting the same id twice.
std::optional<QString> EditController::_find_drawing_id(int page, const QRectF& box, const QStringList& taken)
{
    const QList<editing::PageDrawing> drawings = _page_drawings(page);
    QList<std::pair<double, QString>> near;
    double closest = 2.0;
    for (qsizetype i = 0; i < drawings.size(); ++i) {
        const QString id = overlay_id_text(OverlayId::shape(page, int(i)));
        const double d = box_distance(drawings[i].rect, box);
        if (d < 2.0 && !taken.contains(id)) {
            near.append({d, id});
            closest = std::min(closest, d);
        }
    }
    // Of shapes with the same box (a fill and its outline drawn as two paths), the topmost:
    // a changed shape is drawn again in front of the page.
    for (auto it = near.crbegin(); it != near.crend(); ++it)
        if (it->first <= closest + 0.1)
            return it->second;
    return std::nullopt;
}

// Gives the page and box at which the view now shows a field; ids of other kinds give nothing.
std::optional<std::pair<int, QRectF>> EditController::field_place(const QString& id) const
{
    if (!of_kind(parse_overlay_id(id), OverlayKind::FIELD))
        return std::nullopt;
    PageView* v = view_();
    return v ? v->markup_rect(id) : std::nullopt;
}

// ---- overlays ----------------------------------------------------------------------------

void EditController::refresh()
{
    PdfSession* s = session();
    PageView* v = view_();
    // Without a mode the overlays belong to the markup controller, so they must not be replaced
    // here.
    if (!mode_ || !s || !v)
        return;
    MarkupMap frames;
    PageView::MarkupLabels labels;
    // Emptied before the view gets its new source, because page_entries_() fills shown_ again page
    // by page as the view asks. Clearing it later would throw away fresh records.
    shown_.clear();
    unreadable_.clear();
    const bool design = *mode_ == Mode::DESIGN;
    if (design) {
        _radio_groups.clear();
        QList<forms::FormField> fields;
        try {
            // If this throws, the list stays empty: the user sees the message and DESIGN goes on
            // with no field frames.
            fields = forms::list_fields(*s);
        } catch (const std::exception&) {
            status_(QStringLiteral("The form's fields couldn't be read."), HINT_MS);
        }
        QHash<int, PageGeometry> geometries;
        // Many fields can share a page, so its geometry is worked out once per refresh.
        const auto geometry = [&](int page) {
            if (!geometries.contains(page))
                geometries.insert(page, page_geometry(*s, page));
            return geometries.value(page);
        };
        for (const forms::FormField& field : std::as_const(fields)) {
            const QString kind = overlay_kind_label(field.kind);
            if (field.kind == forms::FieldKind::RADIO) {
                // A radio group gets one frame per page around its buttons there, because they are
                // moved together. A group with 3 buttons on one page and 2 on another gets two
                // frames.
                QMap<int, QList<forms::WidgetRef>> by_page;
                for (const forms::WidgetRef& w : field.widgets)
                    by_page[w.page].append(w);
                for (auto it = by_page.cbegin(); it != by_page.cend(); ++it) {
                    if (it.key() < 0 || it.key() >= s->page_count())
                        continue;
                    QRectF box;
                    // Uniting a null QRectF with a box gives that box, so the first button needs
                    // no special case.
                    for (const forms::WidgetRef& w : it.value())
                        box = box.united(to_display(geometry(it.key()), field_rect(w.rect)));
                    // The first button on the page supplies the xref, which keeps the frames of a
                    // group spread over several pages apart. _radio_groups leads from this id back
                    // to the name and page that on_moved_() needs.
                    const QString id = overlay_id_text(OverlayId::field(field_key(field.name, it.value().first().xref)));
                    _radio_groups.insert(id, {field.name, it.key()});
                    labels.insert(id, {field.name, QStringLiteral("%1 group: %2, %3 buttons (double-click for its "
                                                                  "properties)")
                                                       .arg(kind, field.name)
                                                       .arg(it.value().size())});
                    frames[it.key()].append(MarkupEntry{id, box, true, false, true, false});
                }
                continue;
            }
            for (const forms::WidgetRef& w : field.widgets) {
                // A widget whose page number lies outside the document has nowhere to be drawn and
                // is skipped.
                if (w.page < 0 || w.page >= s->page_count())
                    continue;
                const QString id = overlay_id_text(OverlayId::field(field_key(field.name, w.xref)));
                labels.insert(id, {field.name,
                                   QStringLiteral("%1: %2 (double-click for its properties)").arg(kind, field.name)});
                frames[w.page].append(
                    MarkupEntry{id, to_display(geometry(w.page), field_rect(w.rect)), true, false, true, false});
            }
        }
    }
    // Read before the overlays are replaced, since replacing them may drop the selection that is
    // restored at the end.
    const std::optional<QString> remembered = v->selected_markup();
    if (design) {
        v->set_markup_overlays(frames, labels);
    } else {
        // Our placed items by page; the page's own objects are listed only when the view
        // asks for a page near the screen, so the cost follows what is shown.
        QHash<int, QList<MarkupEntry>> placed_items;
        QHash<QString, int> placed_pages;
        if (MarkupController* markup = markup_) {
            for (const MarkupItem& item : std::as_const(markup->items)) {
                // ours() is tested first because item.spec is used only after it.
                if (!item.ours() || !placed(item.spec->kind) || item.page < 0 || item.page >= s->page_count())
                    continue;
                const QRectF box = to_display(page_geometry(*s, item.page), item.spec->rect.to_qrect());
                const QString id = overlay_id_text(OverlayId::markup(item.item_id));
                placed_items[item.page].append(MarkupEntry{id, box, true, true, true, false});
                placed_pages.insert(id, item.page);
            }
        }
        // While this is set, page_entries_() doesn't report unreadable pages itself. Those the
        // view lists during the call are then named together in one message, instead of each
        // message replacing the last.
        listing_ = true;
        // The view keeps the source and may call it after this controller is gone; the guarded
        // pointer then makes it return an empty list.
        const QPointer<EditController> self(this);
        v->set_markup_source([self, placed_items](int page) {
                                 return self ? self->page_entries_(page, placed_items.value(page)) : QList<MarkupEntry>{};
                             },
                             [placed_pages](const QString& id) -> std::optional<int> {
                                 // Tells the view an id's page without listing that page's
                                 // objects. A placed item's id doesn't hold its page, so the table
                                 // is asked first; a positional id carries the page in itself.
                                 if (const auto it = placed_pages.constFind(id); it != placed_pages.cend())
                                     return *it;
                                 const std::optional<OverlayId> o = parse_overlay_id(id);
                                 return o && o->positional() ? std::optional<int>(o->page) : std::nullopt;
                             });
        listing_ = false;
        report_unreadable_();
    }
    // The selection comes back only if the id still has a frame after the rebuild.
    if (remembered && v->markup_rect(*remembered)) {
        v->set_selected_markup(remembered);
        if (const std::optional<OverlayId> o = parse_overlay_id(*remembered);
            of_kind(o, OverlayKind::MARKUP) && markup_)
            markup_->show_item_bar(remembered, o->key);
    }
}

QList<MarkupEntry> EditController::page_entries_(int page, const QList<MarkupEntry>& placed_items)
{
    PdfSession* s = session();
    if (!s || page < 0 || page >= s->page_count())
        return {};
    // Noted before the lists are read, so that only a page found unreadable during this very call
    // causes a message below.
    const bool known_unreadable = unreadable_.contains(page);
    const PageGeometry geometry = page_geometry(*s, page);
    QList<MarkupEntry> entries;
    // Every object moves; only pictures resize (keeping their aspect).
    const auto add = [&](const OverlayId& o, const QRectF& box, const QString& text, bool resizable) {
        const QString id = overlay_id_text(o);
        // This record is what stale_() later compares with. The box and text stored here must be
        // made in the same way as in the _live_ lookups, or unchanged objects will be refused.
        shown_.insert(id, {box, text});
        entries.append(MarkupEntry{id, box, true, resizable, resizable, false});
    };
    // Drawings go in first, then pictures, lines and placed items. The view gets them in this
    // order, so reordering the blocks changes which entry comes last where boxes overlap.
    const QList<editing::PageDrawing> drawings = _page_drawings(page);
    for (qsizetype i = 0; i < drawings.size(); ++i)
        add(OverlayId::shape(page, int(i)), _shape_overlay(drawings[i]), {}, false);
    const QList<editing::PageImage> images = _page_images(page);
    for (qsizetype i = 0; i < images.size(); ++i)
        add(OverlayId::image(page, int(i)), to_display(geometry, images[i].rect), {}, true);
    const QList<editing::TextLine> lines = _page_lines(page);
    for (qsizetype i = 0; i < lines.size(); ++i)
        add(OverlayId::line(page, int(i)), to_display(geometry, lines[i].rect), lines[i].text, false);
    entries.append(placed_items);
    // A page scrolled into view after the rebuild says so itself.
    if (!listing_ && !known_unreadable && unreadable_.contains(page))
        report_unreadable_();
    return entries;
}

void EditController::report_unreadable_()
{
    if (unreadable_.isEmpty())
        return;
    // A QSet has no order, so the pages are sorted for the message. Page indexes start at 0 and
    // shown numbers at 1: the set {4, 0} is reported as "1, 5".
    QList<int> pages(unreadable_.begin(), unreadable_.end());
    std::sort(pages.begin(), pages.end());
    QStringList numbers;
    for (const int p : pages)
        numbers.append(QString::number(p + 1));
    status_(QStringLiteral("The content of page %1 couldn't be read, so its text, pictures and shapes "
                           "can't be edited.")
                .arg(numbers.join(QStringLiteral(", "))),
            HINT_MS);
}

void EditController::select_group_(const QStringList& ids, std::optional<int> page)
{
    PageView* v = view_();
    if (!v)
        return;
    // The ids must come from the lists as they are after the latest refresh, since the view can
    // only select frames it has.
    v->set_group(ids);
    if (page)
        v->go_to_page(*page);
    emit selectionChanged(v->selected_markup());
}

// ---- undo steps --------------------------------------------------------------------------

bool EditController::_content(int page, const std::function<void(PdfSession&)>& apply, const QString& label)
{
    return _content(QList<int>{page}, apply, label);
}

// Runs a page change as one undo step covering the given pages. On success the caller has to
// refresh and select the result; when an exception is caught, it is reported here under the step's
// label and the overlays are rebuilt.
bool EditController::_content(const QList<int>& pages, const std::function<void(PdfSession&)>& apply,
                              const QString& label, bool annots)
{
    try {
        // applied() is given the change itself, so a failure in it lands in the handlers below
        // before anything has been pushed on the undo stack.
        std::unique_ptr<PageContentCommand> command =
            PageContentCommand::applied(window_, pages, apply, label, annots);
        // release() gives up ownership, so the command must not be touched after this call.
        return window_.steps().push_command(command.release());
    } catch (const PdfError& e) {
        // A PdfError brings its own text for the user; anything else goes to the general error
        // report.
        window_.messages().show_message(label, e.message());
    } catch (...) {
        window_.messages().report_error(label, std::current_exception());
    }
    refresh();
    return false;
}

bool EditController::_design(const QString& label, const std::function<void(PdfSession&)>& redo,
                             const std::function<void(PdfSession&)>& undo, const QSet<int>& pages)
{
    PdfSession* s = session();
    if (!s)
        return false;
    // Asked before the change: asking after it would leave a refused change half undone.
    if (!window_.steps().confirm_signature_change()) {
        // The user may have dragged a field before refusing, so the frames are put back to where
        // the fields really are.
        refresh();
        return false;
    }
    try {
        // The change is made here, before the command exists, so a redo that throws never reaches
        // the undo stack. The same two functions are then given to the command for later use, so
        // they must hold copies and not refer to a caller's locals.
        redo(*s);
        s->mark_modified();
    } catch (const PdfError& e) {
        window_.messages().show_message(label, e.message());
        refresh();
        return false;
    } catch (...) {
        window_.messages().report_error(label, std::current_exception());
        refresh();
        return false;
    }
    return window_.steps().push_command(new FieldDesignCommand(window_, label, redo, undo, pages));
}

// ---- the view's input --------------------------------------------------------------------

void EditController::on_clicked_(const QString& id)
{
    PageView* v = view_();
    // Has to be read before the selection is changed below; afterwards the clicked id would always
    // look as if it had been selected already.
    const bool already = !id.isEmpty() && v->selected_markup() == id;
    const std::optional<OverlayId> o = parse_overlay_id(id);
    const bool line = of_kind(o, OverlayKind::LINE);
    // The first click on a line selects it and the second arms editing. The editor waits for the
    // button's release, because the press may still turn into a drag, which clears this again.
    _edit_on_release = already && line ? std::optional<QString>(id) : std::nullopt;
    // An empty id means the click hit no object, and it clears the selection.
    const std::optional<QString> chosen = id.isEmpty() ? std::nullopt : std::optional<QString>(id);
    v->set_selected_markup(chosen);
    emit selectionChanged(chosen);
    if (of_kind(o, OverlayKind::MARKUP) && markup_)
        markup_->show_item_bar(id, o->key);
    if (line && !already)
        status_(MOVE_HINT, SELECT_HINT_MS);
}

void EditController::on_click_released_(const QString& id)
{
    // The release must be on the line that was pressed. The mark is cleared before the editor
    // opens, so one click can't open it twice.
    if (_edit_on_release && *_edit_on_release == id) {
        _edit_on_release.reset();
        edit_line(id);
    }
}

void EditController::on_double_clicked_(const QString& id)
{
    // The second press of a double click may have armed editing; without this, the release that
    // follows would call edit_line() again.
    _edit_on_release.reset();
    const std::optional<OverlayId> o = parse_overlay_id(id);
    if (of_kind(o, OverlayKind::LINE))
        edit_line(id);
    else if (of_kind(o, OverlayKind::MARKUP) && markup_)
        markup_->edit_text(o->key);
    else if (of_kind(o, OverlayKind::FIELD) && design_)
        design_->edit_properties(split_key(o->key).first);
}

void EditController::on_drag_started_(const QString& id)
{
    if (const std::optional<OverlayId> o = parse_overlay_id(id); of_kind(o, OverlayKind::MARKUP)) {
        if (markup_)
            markup_->_lift(o->key);
        return;
    }
    // The press has become a drag, so its release must not open the text editor.
    _edit_on_release.reset();
    PdfSession* s = session();
    std::optional<std::pair<int, QRectF>> box;
    // The plain lookups are enough here, as only a picture for the mouse is made; the check
    // against shown_ comes when the object is dropped. Drawings and fields match neither lookup
    // and are dragged as a bare frame.
    if (const std::optional<editing::TextLine> line = _line(id))
        box = std::make_pair(line->page, to_display(page_geometry(*s, line->page), line->rect));
    else if (const std::optional<editing::PageImage> image = _image(id))
        box = std::make_pair(image->page, to_display(page_geometry(*s, image->page), image->rect));
    // An empty box has no area to render.
    if (!box || box->second.isEmpty())
        return;
    try {
        const RenderedPage picture = render_area(*s, box->first, box->second, GHOST_ZOOM);
        view_()->set_drag_ghost(QPixmap::fromImage(to_image(picture)));
    } catch (const std::exception&) {
        log_recovered(QStringLiteral("Drawing the dragged item's picture"), std::current_exception(),
                      QStringLiteral("The frame alone follows the mouse."));
    }
}

// Undoes the _lift() made when the drag began. The page's own objects need no such step, because
// they aren't changed until they are dropped.
void EditController::on_drag_canceled_(const QString& id)
{
    if (const std::optional<OverlayId> o = parse_overlay_id(id); of_kind(o, OverlayKind::MARKUP) && markup_)
        markup_->_drop_back(o->key);
}

void EditController::on_moved_(const QString& id, const QRectF& rect)
{
    const std::optional<OverlayId> o = parse_overlay_id(id);
    if (of_kind(o, OverlayKind::MARKUP)) {
        if (markup_)
            markup_->_on_moved(o->key, rect);
        return;
    }
    // A click that jittered is no move: rewriting the page for it would shift the object.
    if (!of_kind(o, OverlayKind::FIELD)) {
        // Fields skip this test. For the other kinds, a drop that leaves all four values within
        // 0.01 of where they were ends here: an offset of 0.004 is ignored, one of 0.5 is carried
        // out.
        if (const auto place = _model_place(id)) {
            const QRectF& was = place->second;
            const auto near = [](double a, double b) { return std::abs(a - b) < 0.01; };
            if (near(was.left(), rect.left()) && near(was.top(), rect.top()) && near(was.width(), rect.width()) &&
                near(was.height(), rect.height()))
                return;
        }
    }
    if (of_kind(o, OverlayKind::IMAGE)) {
        const std::optional<editing::PageImage> image = _live_image(id);
        if (!image) {
            // Puts the frame the user dropped back to where the picture is.
            refresh();
            return;
        }
        // The function below captures copies, because the undo step can run it again long after
        // this lookup and its list are gone.
        const editing::PageImage moving = *image;
        // The view speaks in display coordinates and page content is changed in page coordinates,
        // so the box is converted before it is stored.
        const QRectF box = from_display(page_geometry(*session(), moving.page), rect);
        if (_content(moving.page, [moving, box](PdfSession& s) { editing::move_image(s, moving, box); },
                     QStringLiteral("Move Image"))) {
            // The rebuild must come before the selection: the edit may have renumbered the
            // pictures, so the moved one is found again by its box and not by its old id.
            refresh();
            if (const std::optional<QString> found = _find_image_id(moving.page, box))
                select_group_({*found});
        }
        return;
    }
    if (of_kind(o, OverlayKind::LINE) || of_kind(o, OverlayKind::SHAPE)) {
        // A single object takes the same path as a moved group, as a list of one.
        if (const auto place = _model_place(id))
            move_objects({Placement{id, place->first, rect}});
        else
            refresh();
        return;
    }
    if (of_kind(o, OverlayKind::FIELD) && design_) {
        // A radio frame stands for several buttons, so it must be recognized before the key is
        // split; otherwise only the button whose xref is in the id would be moved.
        if (const auto group = _radio_groups.constFind(id); group != _radio_groups.constEnd()) {
            design_->move_radio_group(group->first, group->second, rect);
            return;
        }
        const auto [name, xref] = split_key(o->key);
        design_->move_field(name, xref, rect);
        return;
    }
    // Reached by ids that nothing above handled, such as a field without design_. The rebuild
    // takes back the shift already shown in the view.
    refresh();
}

void EditController::on_moved_to_page_(const QString& id, int page, const QRectF& rect)
{
    const std::optional<OverlayId> o = parse_overlay_id(id);
    if (of_kind(o, OverlayKind::MARKUP)) {
        if (markup_)
            markup_->move_to_page(o->key, page, rect);
        return;
    }
    if (of_kind(o, OverlayKind::LINE) || of_kind(o, OverlayKind::SHAPE)) {
        // The target page is passed twice: in the placement, and as the page that belongs to the
        // whole move.
        move_objects({Placement{id, page, rect}}, page);
        return;
    }
    if (of_kind(o, OverlayKind::IMAGE)) {
        move_image_to_page_(id, page, rect);
        return;
    }
    if (of_kind(o, OverlayKind::FIELD) && design_) {
        move_field_to_page_(id, page, rect);
        return;
    }
    refresh();
}

void EditController::move_image_to_page_(const QString& id, int page, const QRectF& rect)
{
    PdfSession* s = session();
    const std::optional<editing::PageImage> image = _live_image(id);
    // image is tested first: _live_image() returns nothing without a session, so s is used only
    // when it isn't null.
    if (!image || page < 0 || page >= s->page_count()) {
        refresh();
        return;
    }
    const editing::PageImage moving = *image;
    // Converted with the target page's geometry, since the drop was made there and its rotation
    // may differ from that of the page the picture came from.
    const QRectF box = from_display(page_geometry(*s, page), rect);
    // The undo step has to cover both pages, but a page may be listed only once when source and
    // target are the same. Moving from index 7 to 2 gives [2, 7] after sorting.
    QList<int> pages{moving.page};
    if (page != moving.page)
        pages.append(page);
    std::sort(pages.begin(), pages.end());
    const QString label = QStringLiteral("Move Image to Page %1").arg(page + 1);
    bool pushed = false;
    try {
        // Built here instead of through _content() so that errors are titled "Move Image" while
        // the undo step names the page.
        auto command = PageContentCommand::applied(
            window_, pages,
            [moving, page, box](PdfSession& session) { editing::move_image_to(session, moving, page, box); },
            label);
        pushed = window_.steps().push_command(command.release());
    } catch (const PdfError& e) {
        window_.messages().show_message(QStringLiteral("Move Image"), e.message());
    } catch (...) {
        window_.messages().report_error(QStringLiteral("Move Image"), std::current_exception());
    }
    // Needed either way: after a failure it puts the frame back, and after a success it gives the
    // view the ids selected below.
    refresh();
    if (pushed) {
        if (const std::optional<QString> found = _find_image_id(page, box))
            select_group_({*found}, page);
    }
}

void EditController::move_field_to_page_(const QString& id, int page, const QRectF& rect)
{
    PdfSession* s = session();
    const QString title = QStringLiteral("Move Field");
    const std::optional<OverlayId> o = parse_overlay_id(id);
    const QString name = o ? split_key(o->key).first : QString();
    forms::FieldSpec old;
    try {
        // The full description read here serves both for the checks below and as the state that
        // undo restores.
        old = forms::field_spec(*s, name);
    } catch (const PdfError& e) {
        window_.messages().show_message(title, e.message());
        refresh();
        return;
    }
    // A move to another page rewrites the field with a single page and box, which can't describe
    // buttons or copies that sit in several places.
    if (_radio_groups.contains(id) || old.kind == forms::FieldKind::RADIO || !old.extra_widgets.isEmpty() ||
        page < 0 || page >= s->page_count()) {
        window_.messages().show_message(title, QStringLiteral("Radio groups and fields shown in several places can only be "
                                                    "moved within their page."));
        refresh();
        return;
    }
    // Starts as a full copy, so that only the page and box differ and the field's other settings
    // survive the replacement.
    forms::FieldSpec moved = old;
    const QRectF box = from_display(page_geometry(*s, page), rect);
    moved.page = page;
    moved.rect = forms::FieldRect{box.left(), box.top(), box.right(), box.bottom()};
    // Redo and undo both replace the whole field, found by its name. Both pages are listed because
    // one loses the field and the other gains it.
    _design(
        QStringLiteral("Move Field to Page %1").arg(page + 1),
        [name, moved](PdfSession& session) { forms::replace_field(session, name, moved); },
        [name, old](PdfSession& session) { forms::replace_field(session, name, old); }, QSet<int>{old.page, page});
}

void EditController::on_context_menu_(const QString& id, const QPoint& global_pos)
{
    const std::optional<OverlayId> o = parse_overlay_id(id);
    if (of_kind(o, OverlayKind::MARKUP)) {
        if (markup_)
            markup_->_context_menu(o->key, global_pos);
        return;
    }
    QMenu menu(window_.messages().frame());
    if (of_kind(o, OverlayKind::LINE)) {
        menu.addAction(QStringLiteral("Edit Text"), this, [this, id] { edit_line(id); });
        menu.addAction(QStringLiteral("Delete Text"), this, [this, id] { delete_object(id); });
    } else if (of_kind(o, OverlayKind::IMAGE)) {
        menu.addAction(QStringLiteral("Replace Image…"), this, [this, id] { replace_image(id); });
        menu.addAction(QStringLiteral("Delete Image"), this, [this, id] { delete_object(id); });
    } else if (of_kind(o, OverlayKind::FIELD) && design_) {
        const QString name = split_key(o->key).first;
        menu.addAction(QStringLiteral("Properties…"), this, [this, name] {
            // Tested again because design_ may have been cleared while the menu was open.
            if (design_)
                design_->edit_properties(name);
        });
        menu.addAction(QStringLiteral("Delete Field"), this, [this, id] { delete_object(id); });
    } else {
        // Other ids, drawings among them, get no menu.
        return;
    }
    menu.exec(global_pos);
}

void EditController::on_shape_drawn_(DrawKind kind, int page, const QVariant& data)
{
    if (!tool_)
        return;
    // Copied because set_tool(nullptr) below empties tool_, while the field branch still needs the
    // value afterwards.
    const EditTool tool = *tool_;
    if (tool == EditTool::ERASE && kind == DrawKind::INK) {
        QList<QPointF> points;
        // The stroke may arrive as a typed list of points or as a plain list of variants; both are
        // turned into the same form.
        if (data.canConvert<QList<QPointF>>()) {
            points = data.value<QList<QPointF>>();
        } else {
            for (const QVariant& point : data.toList())
                points.append(point.toPointF());
        }
        // The tool isn't put away, so the next stroke erases as well.
        erase(page, points);
        return;
    }
    if (tool == EditTool::ADD_TEXT && kind == DrawKind::POINT) {
        // Must come before the new text is opened, because set_tool() ends any open editing.
        set_tool(nullptr);
        // The point arrives as a rectangle, and its center is the spot that was clicked.
        if (markup_)
            markup_->new_placed_text(page, data.toRectF().center());
        return;
    }
    if (tool == EditTool::PLACE_IMAGE && kind == DrawKind::PLACE) {
        // The tool isn't put away first as in the branch above, because set_tool() would drop the
        // picture that is about to be placed.
        if (_place_png)
            _place_image(page, data.toRectF());
        return;
    }
    if (kind == DrawKind::BOX && design_ && design_->tool_label(tool)) {
        // Without settings the option counts as off, so the tool is put away after one field. With
        // keep_form_tool on it stays ready for the next box.
        if (!window_.libraries().user_settings() || !window_.libraries().user_settings()->keep_form_tool)
            set_tool(nullptr);
        design_->create_field(tool, page, data.toRectF());
    }
}

// Moves an object by a small step from the box now shown. True means the id was understood, not
// that the page has changed: a refused or tiny move of a page object returns true too.
bool EditController::nudge(const QString& id, const QRectF& shown, double dx, double dy)
{
    const std::optional<OverlayId> o = parse_overlay_id(id);
    if (!o)
        return false;
    if (o->kind == OverlayKind::MARKUP)
        return markup_ && markup_->nudge(o->key, shown, dx, dy);
    // Handled like the drop of a drag, with the same stale checks and undo steps. A box at (100,
    // 50) nudged by dx 10 is treated as dropped at (110, 50).
    on_moved_(id, shown.translated(dx, dy));
    return true;
}

}  // namespace vivuruzoriz
