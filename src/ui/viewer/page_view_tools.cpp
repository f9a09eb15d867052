/*
 * Turns pointer input into drawn shapes, areas, text selections, placed pictures and view changes
 * on the pages. A press goes to start_drawing, which stores a gesture and usually a preview item;
 * drawing_move reshapes the preview, and drawing_release emits the result and lets some previews
 * linger on the page for a while. Polygons live outside that path, in polygon_, because they grow
 * over several clicks. The tool setters switch rival tools off and cancel unfinished work, so a
 * half-drawn item doesn't outlive its tool. Receivers of the signals may rebuild the scene, so
 * item pointers are checked afterwards against scene_builds_ or the scene itself.
 */
#include "ui/viewer/page_view.h"

#include "ui/viewer/page_chunk.h"

#include <QGraphicsEllipseItem>
#include <QGraphicsPathItem>
#include <QGraphicsProxyWidget>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace vivuruzoriz {
namespace {

// Milliseconds that a finished preview stays on the page after its shape has been emitted.
constexpr int LINGER_MS = 2500;
// These heights order the children of one page: the drag ghost lies lowest, drawing previews above
// it and the placement ghost on top.
constexpr double Z_PREVIEW = 3.0;
constexpr double Z_DRAG_GHOST = 1.4;
constexpr double Z_PLACEMENT_GHOST = 5.0;
constexpr double GHOST_OPACITY = 0.75;

// An area gesture has an empty kind, which equals no DrawKind, so it has to be recognised by its
// mode.
bool is_box_mode(GestureMode mode, std::optional<DrawKind> kind)
{
    return mode == GestureMode::AREA || kind == DrawKind::RECT || kind == DrawKind::TEXTBOX || kind == DrawKind::BOX ||
           kind == DrawKind::ELLIPSE;
}

bool is_path_mode(std::optional<DrawKind> kind)
{
    return kind == DrawKind::LINE || kind == DrawKind::ARROW || kind == DrawKind::INK || kind == DrawKind::CALLOUT;
}

double distance(const QPointF& a, const QPointF& b) { return QLineF(a, b).length(); }

// Points on the edge count as inside. std::clamp needs low <= high, so the page rectangle must not
// have a negative size.
QPointF clamp_into(const QRectF& page, const QPointF& p)
{
    return {std::clamp(p.x(), page.left(), page.right()), std::clamp(p.y(), page.top(), page.bottom())};
}

// A single point yields a path with a start but no line; an empty list yields an empty path.
QPainterPath path_through(const QList<QPointF>& points)
{
    QPainterPath path;
    if (points.isEmpty())
        return path;
    path.moveTo(points.first());
    for (qsizetype i = 1; i < points.size(); ++i)
        path.lineTo(points[i]);
    return path;
}

}  // namespace

QPointF PageView::snapped(const QPointF& point)
{
    if (!snap_to_grid)
        return point;
    return {snap_value(point.x()), snap_value(point.y())};
}

// True as soon as one item in the list is an embedded widget; false for an empty list.
bool PageView::_on_widget(const QList<QGraphicsItem*>& items)
{
    return std::any_of(items.begin(), items.end(),
                       [](QGraphicsItem* item) { return dynamic_cast<QGraphicsProxyWidget*>(item) != nullptr; });
}

// Maps through the inverted view transform rather than mapToScene, which takes whole pixels, so
// fractions of a pixel survive at high zoom.
QPointF PageView::to_scene(const QPointF& viewport_pos) const
{
    return viewportTransform().inverted().map(viewport_pos);
}

// Topmost item first. The view transform goes along so that items which ignore the zoom are hit
// where they appear on screen.
QList<QGraphicsItem*> PageView::items_under(const QPointF& viewport_pos) const
{
    QList<QGraphicsItem*> out;
    const QPointF scene = to_scene(viewport_pos);
    for (QGraphicsItem* item : scene_->items(scene, Qt::IntersectsItemShape, Qt::DescendingOrder, viewportTransform()))
        if (item->isVisible() && !is_page_chunk(item))
            out.append(item);
    return out;
}

// Gives the first visible page in the order of items_ that holds the point, or null in the gaps
// between pages.
PageItem* PageView::page_at(const QPointF& scene_pos) const
{
    for (PageItem* page : items_)
        if (page->isVisible() && page->sceneBoundingRect().contains(scene_pos))
            return page;
    return nullptr;
}

// The result is in the page's own coordinates; a pointer beside the page lands on the nearest
// edge.
QPointF PageView::clamped(PageItem* page, const QPoint& viewport_pos) const
{
    return clamp_into(page->boundingRect(), page->mapFromScene(to_scene(QPointF(viewport_pos))));
}

// ---- Tool state ----

void PageView::set_area_tool(bool on)
{
    // Switching off also cancels a drag in progress, but leaves the draw tool, polygon and ghost
    // as they are.
    area_tool_ = on;
    if (on) {
        draw_tool_.reset();
        text_cursor_ = false;
        cancel_polygon();
        remove_ghost();
    }
    cancel_drag();
    update_cursor();
}

void PageView::set_draw_tool(std::optional<DrawKind> kind, bool text_cursor)
{
    // The flag and drag mode change before the signal, so receivers already find the Hand tool
    // off. An empty kind leaves the Hand, view and area tools untouched.
    if (kind && hand_tool_) {
        hand_tool_ = false;
        setDragMode(QGraphicsView::NoDrag);
        emit handToolChanged(false);
    }
    if (kind && !view_tool_.isEmpty())
        set_view_tool(QString());
    draw_tool_ = kind;
    // A text box gets the I-beam even when the caller didn't ask for it; an empty kind clears the
    // flag.
    text_cursor_ = kind && (text_cursor || *kind == DrawKind::TEXTBOX);
    if (kind)
        area_tool_ = false;
    // An empty kind also differs from PLACE, so switching the draw tool off removes the ghost too.
    if (kind != DrawKind::PLACE)
        remove_ghost();
    cancel_drag();
    cancel_polygon();
    update_cursor();
}

// A view tool or the Hand tool takes over from every drawing tool and what it left behind.
void PageView::drop_drawing_tools()
{
    // Neither the cursor nor any signal is handled here; both callers set the cursor themselves
    // once their own state is complete.
    draw_tool_.reset();
    text_cursor_ = false;
    area_tool_ = false;
    cancel_polygon();
    remove_ghost();
    cancel_drag();
}

// An empty name switches the view tool off and leaves the Hand and drawing tools alone.
// set_draw_tool and set_hand_tool rely on this when they clear it.
void PageView::set_view_tool(const QString& name)
{
    // Without this return, choosing the current tool again would drop its running gesture and
    // repeat the signal.
    if (name == view_tool_)
        return;
    if (!name.isEmpty()) {
        if (hand_tool_) {
            hand_tool_ = false;
            setDragMode(QGraphicsView::NoDrag);
            emit handToolChanged(false);
        }
        drop_drawing_tools();
    }
    view_tool_ = name;
    view_gesture_.reset();
    update_cursor();
    emit viewToolChanged(name);
}

// Emits no handToolChanged itself; that signal goes out when a draw or view tool takes over from
// the Hand tool.
void PageView::set_hand_tool(bool on)
{
    hand_tool_ = on;
    if (on) {
        // hand_tool_ is already true here and stays so, because the empty name skips the branch
        // that would reset it.
        if (!view_tool_.isEmpty())
            set_view_tool(QString());
        drop_drawing_tools();
    }
    // Qt changes the viewport cursor itself when it enters or leaves ScrollHandDrag, so the cursor
    // has to be set after this call.
    setDragMode(on ? QGraphicsView::ScrollHandDrag : QGraphicsView::NoDrag);
    if (on) {
        cursor_before_popup_.reset();
        viewport()->setCursor(Qt::OpenHandCursor);
    } else {
        update_cursor();
    }
}

// The diameter is in scene units and shows while a drawing or area tool is on; an empty value
// brings back the usual cursors.
void PageView::set_brush(std::optional<double> diameter)
{
    brush_ = diameter;
    update_cursor();
}

Qt::CursorShape PageView::cursor_shape() const { return viewport()->cursor().shape(); }

void PageView::update_cursor()
{
    // A cursor saved over a note box belongs to the tool that was on before.
    cursor_before_popup_.reset();
    // The order below sets the priority: view tools beat drawing tools, a brush beats the text
    // cursor, and the Hand tool comes after both.
    const bool drawing = area_tool_ || draw_tool_;
    if (view_tool_ == QLatin1String("dynamic_zoom"))
        viewport()->setCursor(Qt::SizeVerCursor);
    else if (view_tool_ == QLatin1String("loupe"))
        viewport()->setCursor(Qt::CrossCursor);
    else if (drawing && brush_)
        viewport()->setCursor(brush_cursor(*brush_));
    else if (drawing && text_cursor_)
        viewport()->setCursor(Qt::IBeamCursor);
    else if (drawing)
        viewport()->setCursor(Qt::CrossCursor);
    else if (hand_tool_)
        viewport()->setCursor(Qt::OpenHandCursor);
    else
        viewport()->setCursor(Qt::ArrowCursor);
}

// Builds a ring as large on screen as the brush is on the page. With diameter 20 at zoom 2, w is
// 40, the picture is 44 wide and the hot spot lies at 22, its middle. The size is fixed when the
// cursor is made, so a zoom change needs a new one.
QCursor PageView::brush_cursor(double diameter) const
{
    const QTransform t = transform();
    // Measuring a mapped line rather than multiplying by a scale also holds for a rotated view.
    // The limits keep a tiny brush visible and a huge one from making an enormous picture.
    const double w = std::clamp(QLineF(t.map(QPointF(0, 0)), t.map(QPointF(diameter, 0))).length(), 6.0, 400.0);
    // The extra 4 leaves a margin of 2 on each side, so the pen's outer half isn't cut off.
    const int side = int(std::lround(w)) + 4;
    const qreal ratio = devicePixelRatioF();
    QPixmap picture(QSize(int(std::ceil(side * ratio)), int(std::ceil(side * ratio))));
    // Set before painting starts, so the drawing below works in logical pixels: at ratio 2 a side
    // of 44 is backed by 88 real pixels.
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(2, 2, w, w);
    painter.setBrush(Qt::NoBrush);
    // The wider pale ring goes first and shows on both sides of the red one, which keeps the
    // outline visible on dark pages.
    painter.setPen(QPen(QColor(255, 255, 255, 230), 3));
    painter.drawEllipse(circle);
    painter.setPen(QPen(QColor(200, 30, 80), 1.5));
    painter.setBrush(QColor(255, 80, 120, 40));
    painter.drawEllipse(circle);
    const QPointF c(side / 2.0, side / 2.0);
    painter.setPen(QPen(QColor(200, 30, 80), 1));
    painter.drawLine(c - QPointF(2, 0), c + QPointF(2, 0));
    painter.drawLine(c - QPointF(0, 2), c + QPointF(0, 2));
    painter.end();
    return QCursor(picture, side / 2, side / 2);
}

// Call this once the scene's items are gone; removing them here would touch freed memory. Linger
// timers that are still running then find no list for their page and do nothing.
void PageView::forget_tool_items()
{
    // The scene went with the pages: only the references are dropped.
    gesture_.reset();
    raised_pages_.clear();
    ghost_item_ = nullptr;
    lingering_.clear();
    polygon_.reset();
    popup_items_.clear();
    anchor_items_.clear();
}

// ---- Drawing gestures ----

DrawStyle PageView::gesture_style() const
{
    // A style given for this gesture wins over the current draw_style_.
    return gesture_ && gesture_->style ? *gesture_->style : draw_style_;
}

// Opens a gesture at a point in page coordinates. A given kind overrides both the area tool and
// the draw tool, which lets pointer_text_press select text whatever tool is set. Preview items are
// children of the page, so they share its coordinates.
void PageView::start_drawing(PageItem* page, const QPointF& origin_, std::optional<DrawKind> given,
                             const std::optional<DrawStyle>& style_, bool pointer,
                             std::optional<QList<PageWord>> words)
{
    // For an area the kind stays empty, and later steps tell it apart by its mode.
    const bool area = !given && area_tool_;
    const std::optional<DrawKind> kind = given ? given : area ? std::nullopt : draw_tool_;
    const QPointF origin = kind && is_unsnapped(kind) ? origin_ : snapped(origin_);
    const DrawStyle style = style_.value_or(draw_style_);
    QAbstractGraphicsShapeItem* preview = nullptr;
    if (area || kind == DrawKind::BOX) {
        auto* band = new overlays::RubberBand(page);
        band->setRect(QRectF(origin, QSizeF(0, 0)));
        preview = band;
    } else if (kind == DrawKind::RECT || kind == DrawKind::TEXTBOX) {
        preview = new QGraphicsRectItem(QRectF(origin, QSizeF(0, 0)), page);
    } else if (kind == DrawKind::ELLIPSE) {
        preview = new QGraphicsEllipseItem(QRectF(origin, QSizeF(0, 0)), page);
    } else if (is_path_mode(kind)) {
        preview = new QGraphicsPathItem(QPainterPath(origin), page);
    }
    // The rubber band keeps its own look. Kinds without a preview item, such as TEXT and PLACE,
    // skip this too.
    if (preview && !area && kind != DrawKind::BOX) {
        if (kind == DrawKind::TEXTBOX)
            preview->setPen(overlays::cosmetic_pen(style.color, 1.0, Qt::DashLine));
        else
            preview->setPen(style_pen(style));
        if ((kind == DrawKind::RECT || kind == DrawKind::ELLIPSE) && style.fill)
            preview->setBrush(*style.fill);
        // The arrow's path is filled with the line colour, whereas a plain line needs no brush.
        if (kind == DrawKind::ARROW)
            preview->setBrush(style.color);
        preview->setOpacity(style.opacity);
        preview->setZValue(Z_PREVIEW);
    }

    Gesture g;
    g.mode = area ? GestureMode::AREA : GestureMode::DRAW;
    g.kind = kind;
    g.page = page;
    g.origin = origin;
    g.item = preview;
    g.points = {origin};
    g.path = QPainterPath(origin);
    // The optional itself is kept, not the resolved style, so a gesture without its own style
    // keeps following draw_style_.
    g.style = style_;
    g.pointer = pointer;
    gesture_ = std::move(g);
    // Words handed in by the caller save a second lookup. The preview runs at once, so the word
    // nearest the press is already marked before the pointer moves.
    if (kind == DrawKind::TEXT) {
        if (words)
            gesture_->words = std::move(*words);
        else if (word_provider_)
            gesture_->words = word_provider_(page->index);
        text_preview(*gesture_, origin);
    }
}

// Needs an open gesture. The pointer is held to the page where the gesture began, even when it
// wanders over another one.
void PageView::drawing_move(const QPointF& viewport_pos)
{
    Gesture& g = *gesture_;
    QPointF p = clamp_into(g.page->boundingRect(), g.page->mapFromScene(to_scene(viewport_pos)));
    if (!(g.kind && is_unsnapped(g.kind)))
        p = snapped(p);
    // Normalising allows a drag in any direction: from (50, 50) to (20, 80) gives a box at (20,
    // 50), 30 wide and 30 high.
    const QRectF box = QRectF(g.origin, p).normalized();
    if (is_box_mode(g.mode, g.kind)) {
        if (auto* rect = dynamic_cast<QGraphicsRectItem*>(g.item))
            rect->setRect(box);
        else if (auto* ellipse = dynamic_cast<QGraphicsEllipseItem*>(g.item))
            ellipse->setRect(box);
    } else if (g.kind == DrawKind::INK) {
        // Ink keeps every point, and the stored path grows by one line per move instead of being
        // rebuilt.
        g.points.append(p);
        g.path.lineTo(p);
        if (auto* path = dynamic_cast<QGraphicsPathItem*>(g.item))
            path->setPath(g.path);
    } else if (is_path_mode(g.kind)) {
        QPainterPath shape;
        if (g.kind == DrawKind::ARROW) {
            shape = arrow_path(g.origin, p, gesture_style().width);
        } else if (g.kind == DrawKind::CALLOUT) {
            shape = callout_preview_path(g.origin, p);
        } else {
            shape.moveTo(g.origin);
            shape.lineTo(p);
        }
        // Shapes with two ends keep just the origin and the latest point, which drawing_release
        // reads as first and last.
        g.points = {g.origin, p};
        if (auto* path = dynamic_cast<QGraphicsPathItem*>(g.item))
            path->setPath(shape);
    } else if (g.kind == DrawKind::TEXT) {
        text_preview(g, p);
    } else if (g.kind == DrawKind::PLACE) {
        // While the drag is too small in either direction, the picture shows at its own size
        // centred on the press; after that it is fitted into the dragged box.
        show_ghost(g.page, box.width() >= MIN_DRAG && box.height() >= MIN_DRAG ? ghost_fit(box) : ghost_rect(g.origin));
    }
}

// Boxes, lines, callouts and ink are taken from what the last drawing_move stored, and the release
// point itself counts just for text and placement. The result is emitted first, and the previews
// are sorted out afterwards.
void PageView::drawing_release(Gesture& g, const QPointF& viewport_pos)
{
    const int page = g.page->index;
    const QPointF p = clamp_into(g.page->boundingRect(), g.page->mapFromScene(to_scene(viewport_pos)));
    // A receiver that changes the pages rebuilds the scene, and the previews go with it.
    const quint64 scene_before = scene_builds_;
    QList<QGraphicsItem*> kept;
    // Clearing g.item hands the preview over to the linger list, so the cleanup at the end doesn't
    // remove it.
    const auto keep_preview = [&] {
        kept.append(g.item);
        g.item = nullptr;
    };

    if (is_box_mode(g.mode, g.kind)) {
        QRectF rect;
        if (auto* r = dynamic_cast<QGraphicsRectItem*>(g.item))
            rect = r->rect();
        else if (auto* e = dynamic_cast<QGraphicsEllipseItem*>(g.item))
            rect = e->rect();
        // An area below MIN_DRAG in either direction is dropped as a click, whereas drawn boxes
        // are emitted at any size, even zero.
        if (g.mode == GestureMode::AREA) {
            if (rect.width() >= MIN_DRAG && rect.height() >= MIN_DRAG)
                emit areaDrawn(page, rect);
        } else {
            emit shapeDrawn(*g.kind, page, rect);
            if (g.kind == DrawKind::RECT || g.kind == DrawKind::ELLIPSE)
                keep_preview();
        }
    } else if (g.kind == DrawKind::LINE || g.kind == DrawKind::ARROW) {
        const QPointF a = g.points.first();
        const QPointF b = g.points.last();
        // A click without a drag has equal ends, so its distance is 0 and nothing is emitted.
        if (distance(a, b) >= MIN_DRAG) {
            emit shapeDrawn(*g.kind, page, QVariant::fromValue(QList<QPointF>{a, b}));
            keep_preview();
        }
    } else if (g.kind == DrawKind::INK) {
        // The press supplies the first point, so at least one move is needed for a stroke.
        if (g.points.size() >= 2) {
            emit shapeDrawn(DrawKind::INK, page, QVariant::fromValue(QList<QPointF>(g.points)));
            keep_preview();
        }
    } else if (g.kind == DrawKind::CALLOUT) {
        // With y growing downwards, a click at (100, 200) gives the tip (100, 200) and the end
        // (140, 150).
        const QPointF tip = g.points.first();
        QPointF end = g.points.last();
        // A click gives the box a place of its own, up and to the right of the tip.
        if (distance(tip, end) < MIN_DRAG)
            end = tip + QPointF(40, -50);
        emit shapeDrawn(DrawKind::CALLOUT, page, QVariant::fromValue(QList<QPointF>{tip, end}));
    } else if (g.kind == DrawKind::TEXT) {
        const bool dragged = distance(p, g.origin) >= MIN_DRAG;
        // A pointer selection emits TEXT even after a click, with an empty value that stands for
        // no selection. Otherwise a drag sends the first and last word index, and a click becomes
        // a POINT at the origin.
        if (g.pointer) {
            QVariant data;
            if (dragged && g.selection)
                data = QVariantList{g.selection->first, g.selection->second};
            emit shapeDrawn(DrawKind::TEXT, page, data);
        } else if (dragged && g.selection) {
            emit shapeDrawn(DrawKind::TEXT, page, QVariantList{g.selection->first, g.selection->second});
            for (QGraphicsRectItem* box : std::as_const(g.word_boxes))
                kept.append(box);
            // Emptied without removing the items, as kept now holds them; clear_word_boxes would
            // otherwise delete them before they can linger.
            g.word_boxes.clear();
        } else {
            emit shapeDrawn(DrawKind::POINT, page, QRectF(g.origin, QSizeF(0, 0)));
        }
    } else if (g.kind == DrawKind::PLACE) {
        const QRectF drawn = QRectF(g.origin, p).normalized();
        const QRectF box = drawn.width() < MIN_DRAG || drawn.height() < MIN_DRAG ? ghost_rect(g.origin) : ghost_fit(drawn);
        show_ghost(g.page, box);
        // The ghost on the page becomes the placed picture until the page shows the real one.
        QGraphicsPixmapItem* released = ghost_item_;
        // Detached before the signal, so a receiver that changes the tool or the ghost picture
        // can't remove it through remove_ghost.
        ghost_item_ = nullptr;
        emit shapeDrawn(DrawKind::PLACE, page, box);
        if (released) {
            released->setOpacity(1.0);
            kept.append(released);
        }
    }

    // After a rebuild the pointers used below would point to deleted items, so the cleanup must
    // not run.
    if (scene_builds_ != scene_before)
        return;
    overlays::remove_item(g.item);
    g.item = nullptr;
    clear_word_boxes(g);
    for (QGraphicsItem* item : std::as_const(kept))
        if (item->scene() == scene_)
            linger(page, item);
}

void PageView::clear_word_boxes(Gesture& g)
{
    for (QGraphicsRectItem* box : std::as_const(g.word_boxes))
        overlays::remove_item(box);
    g.word_boxes.clear();
}

// Selects the run of words between the press and the given point and draws one bar per text line.
// It starts afresh on each call, so the old boxes go first. Without words, the selection stays
// unset.
void PageView::text_preview(Gesture& g, const QPointF& point)
{
    clear_word_boxes(g);
    if (g.words.isEmpty())
        return;
    const auto nearest = [&](const QPointF& p) {
        int best = 0;
        double best_score = std::numeric_limits<double>::infinity();
        for (int i = 0; i < g.words.size(); ++i) {
            const QRectF& r = g.words[i].rect;
            const double dx = std::max({r.left() - p.x(), 0.0, p.x() - r.right()});
            const double dy = std::max({r.top() - p.y(), 0.0, p.y() - r.bottom()});
            // Vertical distance weighs double, which favours the line under the pointer: a word 10
            // to the side scores 100, one 6 below scores 144. On a tie the earlier word wins.
            const double score = dx * dx + 4 * dy * dy;
            if (score < best_score) {
                best_score = score;
                best = i;
            }
        }
        return best;
    };
    // The starting word is found once and then fixed, so it anchors the selection while the other
    // end follows the pointer.
    if (g.start_word < 0)
        g.start_word = nearest(g.origin);
    const int end = nearest(point);
    // Ordering the two indices lets the user drag backwards; the selection is still stored lowest
    // first.
    const int low = std::min(g.start_word, end);
    const int high = std::max(g.start_word, end);
    g.selection = std::pair{low, high};

    QList<qint64> lines;
    QList<QRectF> boxes;
    for (int i = low; i <= high; ++i) {
        // lines and boxes run in parallel: the position of a line's number is that of its box,
        // which widens with each further word on the line.
        const qsizetype at = lines.indexOf(g.words[i].line);
        if (at < 0) {
            lines.append(g.words[i].line);
            boxes.append(g.words[i].rect);
        } else {
            boxes[at] = boxes[at].united(g.words[i].rect);
        }
    }
    const DrawStyle style = g.style.value_or(draw_style_);
    QColor fill = style.color;
    // A highlight has to let the text show through, so even at opacity 1 its alpha is 0.45.
    if (style.text_markup == QLatin1String("highlight"))
        fill.setAlphaF(float(0.45 * style.opacity));
    // Each box is copied because underline and strikeout shrink it to a bar. At height 20 the bar
    // is 1.6 thick; at height 10 the minimum of 1 applies.
    for (QRectF box : std::as_const(boxes)) {
        const double h = box.height();
        if (style.text_markup == QLatin1String("underline")) {
            const double bar = std::max(1.0, 0.08 * h);
            box = QRectF(box.left(), box.bottom() - bar, box.width(), bar);
        } else if (style.text_markup == QLatin1String("strikeout")) {
            const double bar = std::max(1.0, 0.08 * h);
            // Half the bar's thickness above the middle, so the bar is centred on the line: 0.8
            // for a height of 20.
            const double top = box.center().y() - std::max(0.5, 0.04 * h);
            box = QRectF(box.left(), top, box.width(), bar);
        }
        auto* item = new QGraphicsRectItem(box, g.page);
        item->setPen(Qt::NoPen);
        item->setBrush(fill);
        item->setZValue(Z_PREVIEW);
        g.word_boxes.append(item);
    }
}

// Starts a text selection and returns true if the press is on a word, or within 2 units of one.
// Otherwise it returns false after emitting an empty TEXT, with page 0 if the press is off the
// pages.
bool PageView::pointer_text_press(const QPointF& scene_pos)
{
    PageItem* page = page_at(scene_pos);
    if (page) {
        const QPointF p = page->mapFromScene(scene_pos);
        QList<PageWord> words = word_provider_(page->index);
        const bool on_word = std::any_of(words.begin(), words.end(), [&](const PageWord& w) {
            return w.rect.adjusted(-2, -2, 2, 2).contains(p);
        });
        if (on_word) {
            start_drawing(page, p, DrawKind::TEXT, pointer_style_, true, std::move(words));
            return true;
        }
    }
    // A press beside the words clears the text tools' selection.
    emit shapeDrawn(DrawKind::TEXT, page ? page->index : 0, QVariant());
    return false;
}

// ---- Polygons and polylines ----

void PageView::poly_click(PageItem* page, const QPointF& viewport_pos)
{
    // The first click creates the outline, and later ones add corners. Clicks on another page are
    // ignored, since the corners are in the first page's coordinates.
    const QPointF p = snapped(clamp_into(page->boundingRect(), page->mapFromScene(to_scene(viewport_pos))));
    if (!polygon_) {
        const DrawStyle style = draw_style_;
        auto* outline = new QGraphicsPathItem(page);
        outline->setPen(style_pen(style));
        outline->setOpacity(style.opacity);
        outline->setZValue(Z_PREVIEW);
        // Whether the shape is closed is fixed here, at the first click, and finish_polygon goes
        // by this flag rather than the tool.
        polygon_ = Polygon{page, {p}, outline, draw_tool_ == DrawKind::POLYGON};
        poly_redraw();
        return;
    }
    if (page != polygon_->page)
        return;
    if (polygon_->closed && polygon_->corners.size() >= 3) {
        // The first corner is compared in screen pixels, so closing is equally easy at every zoom.
        // The two offsets are added: 3 across and 4 down count as 7. The closing click adds no
        // corner.
        const QPointF first = viewportTransform().map(page->mapToScene(polygon_->corners.first()));
        const QPointF d = first - viewport_pos;
        if (std::abs(d.x()) + std::abs(d.y()) <= CLOSE_PIXELS) {
            finish_polygon();
            return;
        }
    }
    polygon_->corners.append(p);
    poly_redraw();
}

void PageView::poly_redraw(const std::optional<QPointF>& pointer)
{
    if (!polygon_)
        return;
    QList<QPointF> points = polygon_->corners;
    // The pointer serves as a provisional last corner and isn't stored. Two corners plus the
    // pointer therefore already show as a closed shape.
    if (pointer)
        points.append(*pointer);
    QPainterPath path = path_through(points);
    const bool closed = polygon_->closed && points.size() >= 3;
    if (closed)
        path.closeSubpath();
    polygon_->outline->setPath(path);
    polygon_->outline->setBrush(closed && draw_style_.fill ? QBrush(*draw_style_.fill) : QBrush(Qt::NoBrush));
}

void PageView::finish_polygon()
{
    if (!polygon_)
        return;
    // Taken out of polygon_ before the signal, so a receiver that changes the tool can't delete
    // the outline through cancel_polygon.
    const Polygon poly = *polygon_;
    polygon_.reset();
    // With too few corners, the outline is removed and nothing is emitted.
    const qsizetype needed = poly.closed ? 3 : 2;
    if (poly.corners.size() < needed) {
        overlays::remove_item(poly.outline);
        return;
    }
    QPainterPath path = path_through(poly.corners);
    if (poly.closed)
        path.closeSubpath();
    // Redrawn from the real corners alone, which drops the segment that followed the pointer.
    poly.outline->setPath(path);
    poly.outline->setBrush(poly.closed && draw_style_.fill ? QBrush(*draw_style_.fill) : QBrush(Qt::NoBrush));
    const int page = poly.page->index;
    const quint64 scene_before = scene_builds_;
    emit shapeDrawn(poly.closed ? DrawKind::POLYGON : DrawKind::POLYLINE, page,
                    QVariant::fromValue(poly.corners));
    // A rebuilt scene has already deleted the outline, so it lingers only if the scene is still
    // the same.
    if (scene_builds_ == scene_before)
        linger(page, poly.outline);
}

void PageView::cancel_polygon()
{
    if (!polygon_)
        return;
    overlays::remove_item(polygon_->outline);
    polygon_.reset();
}

// ---- Placement ghost and drag ghost ----

void PageView::set_placement_ghost(const std::optional<QPixmap>& picture, const std::optional<QSizeF>& size)
{
    ghost_picture_ = picture;
    // A missing size becomes an invalid one, which ghost_fit recognises by its negative sides and
    // answers with the whole box.
    ghost_size_ = size.value_or(QSizeF());
    // The old ghost still shows the previous picture; show_ghost makes a new one when next needed.
    remove_ghost();
}

void PageView::remove_ghost()
{
    overlays::remove_item(ghost_item_);
    ghost_item_ = nullptr;
}

QRectF PageView::ghost_rect(const QPointF& centre) const
{
    return QRectF(centre.x() - ghost_size_.width() / 2, centre.y() - ghost_size_.height() / 2, ghost_size_.width(),
                  ghost_size_.height());
}

// Keeps the picture's proportions and the box's top left corner: a 200 by 100 picture in a 100 by
// 100 box is scaled by 0.5 to 100 by 50.
QRectF PageView::ghost_fit(const QRectF& box) const
{
    if (ghost_size_.width() <= 0 || ghost_size_.height() <= 0)
        return box;
    const double scale = std::min(box.width() / ghost_size_.width(), box.height() / ghost_size_.height());
    return QRectF(box.topLeft(), ghost_size_ * scale);
}

void PageView::show_ghost(PageItem* page, const QRectF& rect)
{
    if (!ghost_picture_)
        return;
    // The ghost is reused while it stays on one page; on another page it is made anew as a child
    // of that page.
    if (!ghost_item_ || ghost_item_->parentItem() != page) {
        remove_ghost();
        ghost_item_ = new QGraphicsPixmapItem(*ghost_picture_, page);
        ghost_item_->setTransformationMode(Qt::SmoothTransformation);
        ghost_item_->setOpacity(GHOST_OPACITY);
        ghost_item_->setZValue(Z_PLACEMENT_GHOST);
    }
    // The logical size, not the pixel count, so a picture with a pixel ratio of 2 isn't drawn
    // twice as large as meant.
    const QSizeF picture = ghost_picture_->deviceIndependentSize();
    // Avoids a division by zero and a collapsed transform; an existing ghost then keeps its last
    // place.
    if (picture.isEmpty() || rect.width() <= 0 || rect.height() <= 0)
        return;
    ghost_item_->setTransform(QTransform::fromScale(rect.width() / picture.width(), rect.height() / picture.height()));
    ghost_item_->setPos(rect.topLeft());
}

// Has an effect only during a move or resize that has an overlay. The picture is stretched to the
// overlay's present rectangle and replaces any earlier drag ghost.
void PageView::set_drag_ghost(const QPixmap& picture)
{
    if (!gesture_ || !gesture_->overlay ||
        (gesture_->mode != GestureMode::MOVE && gesture_->mode != GestureMode::RESIZE))
        return;
    Gesture& g = *gesture_;
    overlays::remove_item(g.ghost);
    g.ghost = new QGraphicsPixmapItem(picture, g.page);
    g.ghost->setTransformationMode(Qt::SmoothTransformation);
    g.ghost->setZValue(Z_DRAG_GHOST);
    const QRectF rect = g.overlay->rect();
    const QSizeF size = picture.deviceIndependentSize();
    if (!size.isEmpty() && rect.width() > 0 && rect.height() > 0)
        g.ghost->setTransform(QTransform::fromScale(rect.width() / size.width(), rect.height() / size.height()));
    g.ghost->setPos(rect.topLeft());
}

// ---- Lingering ----

void PageView::linger(int page, QGraphicsItem* item)
{
    if (!item)
        return;
    lingering_[page].append(item);
    // Passing this as context cancels the call if the view is destroyed first.
    QTimer::singleShot(LINGER_MS, this, [this, page] { _drop_lingering(page); });
}

void PageView::_drop_lingering(int page)
{
    // Takes the page's whole list, so the first timer to fire also removes items added later:
    // previews left at 0 and 2000 ms both go at 2500, and the second timer finds nothing.
    const QList<QGraphicsItem*> items = lingering_.take(page);
    if (items.isEmpty())
        return;
    // Only items still on this view's scene; anything else has gone already.
    const QList<QGraphicsItem*> alive = scene_->items();
    // Some pointers may be dangling, so they are compared with the living items before any use.
    for (QGraphicsItem* item : items)
        if (alive.contains(item))
            overlays::remove_item(item);
}

// ---- View tools ----

void PageView::view_tool_press(const QPointF& viewport_pos)
{
    // Remembers the zoom and the scene point at the press; view_tool_move works from these for the
    // whole drag.
    view_gesture_ = ViewGesture{viewport_pos.y(), zoom_, viewport_pos, to_scene(viewport_pos)};
    if (view_tool_ == QLatin1String("loupe"))
        loupe_at(viewport_pos);
}

void PageView::view_tool_move(const QPointF& viewport_pos)
{
    if (!view_gesture_)
        return;
    if (view_tool_ == QLatin1String("dynamic_zoom")) {
        const ViewGesture g = *view_gesture_;
        // Worked out from the zoom at the press, so errors don't build up from move to move.
        // Dragging up enlarges: 70 pixels give about twice the zoom, 70 down about half.
        set_zoom(g.zoom * std::pow(1.01, g.press_y - viewport_pos.y()), ZoomMode::CUSTOM);
        // The point first pressed stays under the pointer.
        const QPointF now = viewportTransform().map(g.scene);
        // Measured after the zoom has changed, then scrolled away. At the end of a scroll bar's
        // range the value is limited, and the point may drift from the pointer.
        const QPointF shift = now - g.press;
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + int(std::lround(shift.x())));
        verticalScrollBar()->setValue(verticalScrollBar()->value() + int(std::lround(shift.y())));
    } else if (view_tool_ == QLatin1String("loupe")) {
        loupe_at(viewport_pos);
    }
}

// Sends the position in page coordinates; off the pages, nothing is emitted.
void PageView::loupe_at(const QPointF& viewport_pos)
{
    const QPointF scene = to_scene(viewport_pos);
    if (PageItem* page = page_at(scene))
        emit loupeMoved(page->index, page->mapFromScene(scene));
}

// ---- Cancelling ----

void PageView::cancel_drag()
{
    // Pages may still be raised without a gesture, so they are lowered in either case.
    if (!gesture_) {
        lower_pages();
        return;
    }
    // Moved out and cleared first, so code called during the cleanup sees no gesture in progress.
    Gesture g = std::move(*gesture_);
    gesture_.reset();
    lower_pages();
    static const QList<GestureMode> frame_modes{GestureMode::MOVE, GestureMode::RESIZE, GestureMode::GROUP,
                                                GestureMode::MARQUEE};
    if (frame_modes.contains(g.mode))
        frame_drag_cancel(g);
    overlays::remove_item(g.item);
    overlays::remove_item(g.ghost);
    clear_word_boxes(g);
    // The note box returns to where the drag began, but just if it is still listed: the pointer is
    // compared before use, since the box may have been removed meanwhile.
    if (g.popup && popup_items_.values().contains(g.popup))
        g.popup->set_box(g.start);
}

}  // namespace vivuruzoriz
