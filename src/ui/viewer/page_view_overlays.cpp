/*
 * Draws what lies over the pages: highlights, links, redaction marks, form fields, markup frames
 * and note boxes. The setters store plain data, and the draw functions make scene items from it as
 * children of the page items, so a rebuild of the pages can lose the items and remake them from
 * the data. Marks, fields and notes are drawn for all pages at once; highlights, links and markup
 * frames only near the visible part, and syncing after a scroll makes missing ones and drops
 * distant highlights and frames. The jump functions store the old place through remember() before
 * scrolling, then settle the current page.
 */
#include "ui/viewer/page_view.h"

#include "core/mupdf/context.h"

#include <QScrollBar>

#include <algorithm>

namespace vivuruzoriz {
namespace {

constexpr int JUMP_FLASH_MS = 1200;
const QColor JUMP_COLOR{30, 110, 230};
const QString JUMP_LAYER = QStringLiteral("jump");

// Only called on items whose page still stands: a rebuild of the pages forgets the
// lists before anything could reach a deleted item.
template <class Item>
void delete_all(QList<Item*>& items)
{
    // The list is emptied along with the items, so no pointer to a deleted one stays behind.
    for (Item* item : items)
        delete item;
    items.clear();
}

// Takes a proxy off the scene and deletes it later (its widget may be handling an event
// right now); a proxy already gone with a rebuilt page is only forgotten.
void discard_proxy(QPointer<QGraphicsProxyWidget>& held)
{
    // The member is cleared before anything else, so a call that comes back here during the
    // removal finds nothing left to discard.
    QGraphicsProxyWidget* proxy = held;
    held = nullptr;
    if (!proxy)
        return;
    if (proxy->scene())
        proxy->scene()->removeItem(proxy);
    // Without a parent the proxy no longer dies together with its page, which could happen in the
    // middle of its widget's event.
    proxy->setParentItem(nullptr);
    proxy->deleteLater();
}

}  // namespace

// Must run after the new page items exist. The lists are only forgotten, never deleted from,
// because their items are already gone; everything is then made again from the stored data.
void PageView::rebuild_overlays()
{
    // The scene was cleared with its pages, and the overlay items with them.
    highlight_items_.clear();
    // Has to be emptied together with the items: a page still listed here would count as done and
    // get no highlights.
    highlight_pages_.clear();
    link_items_.clear();
    mark_items_.clear();
    field_items_.clear();
    field_looks_.clear();
    markup_items_.clear();
    markup_pages_.clear();
    forget_tool_items();
    draw_marks();
    draw_fields();
    draw_markup();
    draw_links();
    draw_popups();
    sync_highlight_pages();
}

// ---- Highlight layers ----

void PageView::set_highlights(const QString& name, const PageRects& rects, const QColor& color,
                              std::optional<std::pair<int, int>> current)
{
    // A known name keeps its turn in the order in which layers are made; only a new one goes to
    // the end.
    if (!highlights_.contains(name))
        highlight_order_.append(name);
    highlights_.insert(name, HighlightLayer{rects, color, current});
    // Redraws the layer on the pages that already have highlight items; the sync after it adds the
    // pages near the view that do not.
    draw_highlights(name);
    sync_highlight_pages();
    if (name == JUMP_LAYER) {
        // Each flash connects anew, so the earlier connection is removed first; otherwise they
        // would pile up. Starting the timer again also gives a second jump its full time.
        jump_timer_.disconnect(this);
        jump_timer_.setSingleShot(true);
        connect(&jump_timer_, &QTimer::timeout, this, [this] { clear_highlights(JUMP_LAYER); });
        jump_timer_.start(JUMP_FLASH_MS);
    }
}

void PageView::add_highlights(const QString& name, const PageRects& more, const QColor& color)
{
    auto layer = highlights_.find(name);
    // The given color serves only a new layer; an existing one keeps the color it was set with.
    if (layer == highlights_.end()) {
        highlight_order_.append(name);
        layer = highlights_.insert(name, HighlightLayer{{}, color, std::nullopt});
    }
    for (auto it = more.cbegin(); it != more.cend(); ++it) {
        QList<QRectF>& rects = layer->rects[it.key()];
        // Items are made only from here on: with 3 rectangles present and 2 added, from is 3 and
        // items 3 and 4 are new. The items already drawn are not touched.
        const qsizetype from = rects.size();
        if (rects.isEmpty())
            rects = it.value();  // shared with the caller's list, not copied
        else
            rects += it.value();
        if (highlight_pages_.contains(it.key()))
            make_layer_items(name, *layer, it.key(), from);
    }
}

// Restyles at most two items, the old current one and the new, instead of remaking the layer.
void PageView::set_highlight_current(const QString& name, std::optional<std::pair<int, int>> current)
{
    const auto layer = highlights_.find(name);
    if (layer == highlights_.end() || layer->current == current)
        return;
    const auto restyle = [&](const std::optional<std::pair<int, int>>& at, bool on) {
        if (!at)
            return;
        // A page without items gives an empty list, and the index test then skips it. Nothing is
        // lost: make_layer_items() reads the current pair when the page is made later.
        const QList<QGraphicsRectItem*> items = highlight_items_.value(name).value(at->first);
        if (at->second >= 0 && at->second < items.size())
            overlays::style_highlight(items[at->second], layer->color, on);
    };
    restyle(layer->current, false);
    layer->current = current;
    restyle(current, true);
}

void PageView::clear_highlights(const QString& name)
{
    if (!highlights_.contains(name))
        return;
    // The data goes first, so draw_highlights() finds no layer, deletes the old items and makes
    // none.
    highlights_.remove(name);
    highlight_order_.removeAll(name);
    draw_highlights(name);
    highlight_items_.remove(name);
}

QList<QGraphicsRectItem*> PageView::highlight_items(const QString& name) const
{
    QList<QGraphicsRectItem*> all;
    for (const QList<QGraphicsRectItem*>& page : highlight_items_.value(name))
        all += page;
    return all;
}

void PageView::draw_highlights(const QString& name)
{
    auto drawn = highlight_items_.find(name);
    if (drawn != highlight_items_.end()) {
        for (QList<QGraphicsRectItem*>& page : *drawn)
            delete_all(page);
        highlight_items_.erase(drawn);
    }
    const auto layer = highlights_.constFind(name);
    if (layer == highlights_.cend())
        return;
    for (const int page : std::as_const(highlight_pages_))
        make_layer_items(name, *layer, page);
}

void PageView::make_layer_items(const QString& name, const HighlightLayer& layer, int page, qsizetype from)
{
    const auto rects = layer.rects.constFind(page);
    if (rects == layer.rects.cend() || from >= rects->size())
        return;
    PageItem* item = page_item(page);
    if (!item)
        return;
    // Item i always belongs to rectangle i of the page. set_highlight_current() relies on this, so
    // no rectangle may be skipped here.
    QList<QGraphicsRectItem*>& made = highlight_items_[name][page];
    for (qsizetype i = from; i < rects->size(); ++i) {
        const bool current = layer.current && layer.current->first == page && layer.current->second == i;
        made.append(overlays::make_highlight(rects->at(i), layer.color, current, item));
    }
}

// Gives the page ranges that should have highlights, both ends included; empty while there is no
// layout. The ranges may overlap.
QList<std::pair<int, int>> PageView::highlight_bands(double screens) const
{
    const std::optional<std::pair<int, int>> near = pages_near(screens);
    if (!near)
        return {};
    // The current page and its neighbours too: a view not laid out yet, or zoomed far in,
    // still shows the highlights of the page it is on. Right after a jump the current page
    // may still be far from the screen: two ranges, never all the pages between them.
    constexpr int AROUND = 2;
    // Without a current page the value is below zero, and the clamp takes page 0.
    const int current = std::clamp(current_page_, 0, int(items_.size()) - 1);
    // With 100 pages, 10 to 12 near the screen and 50 as the current page, the ranges are 10 to 12
    // and 48 to 52.
    return {*near, {std::max(0, current - AROUND), std::min(int(items_.size()) - 1, current + AROUND)}};
}

void PageView::sync_highlight_pages()
{
    // With no layout yet the existing items are left alone instead of being dropped as too far
    // away.
    const QList<std::pair<int, int>> near = highlight_bands(1.0);
    if (near.isEmpty())
        return;
    // Items a little further away stay, so scrolling back and forth does not remake them.
    const QList<std::pair<int, int>> keep = highlight_bands(2.0);
    const auto kept = [&keep](int page) {
        return std::any_of(keep.cbegin(), keep.cend(),
                           [page](const std::pair<int, int>& band) { return page >= band.first && page <= band.second; });
    };
    // A copy, because drop_highlight_page() removes from the set while this loop runs.
    const QList<int> made(highlight_pages_.cbegin(), highlight_pages_.cend());
    for (const int page : made)
        if (!kept(page))
            drop_highlight_page(page);
    for (const auto& [first, last] : near)
        for (int page = first; page <= last; ++page)
            make_highlight_page(page);
}

void PageView::make_highlight_page(int page)
{
    if (highlight_pages_.contains(page) || !page_item(page))
        return;
    // A page is listed even when no layer has a rectangle on it: the list means that the page is
    // to show highlights, and add_highlights() draws at once on such pages.
    highlight_pages_.insert(page);
    for (const QString& name : std::as_const(highlight_order_))
        make_layer_items(name, highlights_[name], page);
}

// Only the items go; the layers keep their rectangles, so make_highlight_page() can bring the page
// back.
void PageView::drop_highlight_page(int page)
{
    highlight_pages_.remove(page);
    for (auto& layer : highlight_items_) {
        auto items = layer.find(page);
        if (items != layer.end()) {
            delete_all(*items);
            layer.erase(items);
        }
    }
}

// ---- Links ----

void PageView::set_link_overlays(const QMap<int, QList<LinkOverlay>>& links)
{
    links_ = links;
    // Fixed links and a source exclude each other; a source left here would be asked about pages
    // missing from the map.
    link_source_ = nullptr;
    draw_links();
}

void PageView::set_link_source(LinkSource source)
{
    // With a source, links_ serves as the store of its answers, so the answers of the previous one
    // must go.
    links_.clear();
    link_source_ = std::move(source);
    draw_links();
}

// With a source the stored answers for these pages are dropped and asked for again when the pages
// are next drawn. Fixed links stay in links_ and only their items are remade.
void PageView::reload_link_pages(const QSet<int>& pages)
{
    for (int page : pages) {
        if (link_source_)
            links_.remove(page);
        auto drawn = link_items_.find(page);
        if (drawn != link_items_.end()) {
            delete_all(*drawn);
            link_items_.erase(drawn);
        }
    }
    draw_links_near();
}

QList<overlays::LinkOverlay*> PageView::link_items() const
{
    QList<overlays::LinkOverlay*> all;
    for (const auto& page : link_items_)
        all += page;
    return all;
}

void PageView::draw_links()
{
    for (auto& page : link_items_)
        delete_all(page);
    link_items_.clear();
    draw_links_near();
}

// Makes the missing link items around the current page and removes none, so it may be called after
// every scroll.
void PageView::draw_links_near()
{
    if ((links_.isEmpty() && !link_source_) || items_.isEmpty())
        return;
    constexpr int AROUND = 20;
    const int current = std::clamp(current_page_, 0, int(items_.size()) - 1);
    const QRectF visible = mapToScene(viewport()->rect()).boundingRect();
    // Starts from 20 pages either way: for page 50 of 200, that is 30 to 70. The loops below widen
    // the range while the next page is still on the screen, as when many small pages are shown.
    int first = std::max(0, current - AROUND);
    int last = std::min(int(items_.size()) - 1, current + AROUND);
    while (first > 0 && on_screen(first - 1, visible))
        --first;
    while (last + 1 < items_.size() && on_screen(last + 1, visible))
        ++last;
    for (int p = first; p <= last; ++p) {
        PageItem* page = page_item(p);
        if (!page || link_items_.contains(p))
            continue;
        auto known = links_.constFind(p);
        // The answer is stored even when it is empty, so the source is asked once per page until a
        // reload.
        if (known == links_.cend()) {
            if (!link_source_)
                continue;
            known = links_.insert(p, link_source_(p));
        }
        // The entry is made even for a page without links; its presence marks the page as done.
        QList<overlays::LinkOverlay*>& made = link_items_[p];
        for (const LinkOverlay& link : *known)
            made.append(new overlays::LinkOverlay(link.id, link.rect, page, link.tooltip));
    }
}

// ---- Jumps ----

void PageView::show_rect(int page, const QRectF& rect)
{
    PageItem* item = page_item(page);
    if (!item)
        return;
    // A page-at-a-time layout shows one row only; the rectangle's row comes first.
    if (is_paged() && (!shown_row_ || page_row_[page] != *shown_row_))
        go_to_page(page);
    // Before centerOn(): afterwards position() would already give the new place.
    remember(page);
    const QRectF target = item->mapRectToScene(rect);
    QRectF band = visible_scene_rect();
    // Only the middle 60 percent of the height counts as well in sight: of 1000 units, those from
    // 200 to 800. A target wholly inside it leaves the view still; another is centered.
    const double margin = band.height() * 0.2;
    band.adjust(0, margin, 0, -margin);
    if (!band.contains(target))
        centerOn(target.center());
    update_current_page(page);
}

// Scrolls to 20 units above the point, but not above the page: y 300 goes to 280, y 10 to 0.
void PageView::go_to_point(int page, double y)
{
    PageItem* item = page_item(page);
    if (!item)
        return;
    if (is_paged())
        go_to_page(page);
    remember(page);
    // A little of what lies above the target stays in sight.
    scroll_to_scene_y(item->mapToScene(QPointF(0, std::max(0.0, y - 20))).y());
    update_current_page(page);
    // The scrolling may be unable to bring the page to the top, as with a short last page, and
    // another page may then have been chosen. The page asked for is made current all the same.
    if (current_page_ != page) {
        current_page_ = page;
        emit currentPageChanged(current_page_);
    }
}

void PageView::show_area(int page, const QRectF& rect, bool flash)
{
    PageItem* item = page_item(page);
    if (!item)
        return;
    if (is_paged())
        go_to_page(page);
    remember(page);
    // Unlike show_rect(), this centers the area even when it is already in sight.
    centerOn(item->mapToScene(rect.center()));
    update_current_page(page);
    if (flash)
        set_highlights(JUMP_LAYER, PageRects{{page, {rect.adjusted(-3, -3, 3, 3)}}}, JUMP_COLOR);
}

// ---- Redaction marks ----

void PageView::set_mark_overlays(const OverlayMap& marks)
{
    marks_ = marks;
    draw_marks();
}

void PageView::draw_marks()
{
    // Frames are grouped by mark id, not by page, because one mark can have several rectangles and
    // its id can occur on more than one page.
    for (auto& frames : mark_items_)
        delete_all(frames);
    mark_items_.clear();
    for (auto it = marks_.cbegin(); it != marks_.cend(); ++it) {
        PageItem* page = page_item(it.key());
        if (!page)
            continue;
        for (const MarkEntry& mark : it.value()) {
            // Creates the entry even for a mark without rectangles, so such a mark can stay
            // selected; show_mark() tests for the empty list.
            QList<overlays::MarkOverlay*>& frames = mark_items_[mark.id];
            for (const QRectF& rect : mark.rects)
                frames.append(new overlays::MarkOverlay(mark.id, rect, page));
        }
    }
    // Marks that vanished leave the selection; ids without frames are not kept past a rebuild.
    QSet<QString> kept;
    for (const QString& id : std::as_const(selected_marks_))
        if (mark_items_.contains(id))
            kept.insert(id);
    // Also needed when the selection did not change, since the new frames do not know yet that
    // they are selected.
    set_selected_marks(kept);
}

void PageView::set_selected_marks(const QSet<QString>& ids)
{
    // Sends no signal: it only stores the ids and restyles the frames.
    selected_marks_ = ids;
    for (auto it = mark_items_.cbegin(); it != mark_items_.cend(); ++it)
        for (overlays::MarkOverlay* frame : it.value())
            frame->set_selected(ids.contains(it.key()));
}

void PageView::show_mark(const QString& mark_id)
{
    const auto frames = mark_items_.constFind(mark_id);
    if (frames == mark_items_.cend() || frames->isEmpty())
        return;
    ensureVisible(frames->first()->sceneBoundingRect(), 40, 80);
    update_current_page();
}

// ---- Form fields ----

void PageView::set_field_overlays(const FieldMap& fields)
{
    fields_ = fields;
    draw_fields();
}

void PageView::draw_fields()
{
    for (overlays::FieldOverlay* item : std::as_const(field_items_))
        delete item;
    field_items_.clear();
    delete_all(field_looks_);
    for (auto it = fields_.cbegin(); it != fields_.cend(); ++it) {
        PageItem* page = page_item(it.key());
        if (!page)
            continue;
        for (const FieldEntry& field : it.value()) {
            auto* item = new overlays::FieldOverlay(field.key, field.rect, page, field.fillable);
            // A hidden item is not found under the pointer, so fields do not take clicks while
            // their interaction is off.
            item->setVisible(fields_interactive_);
            field_items_.insert(field.key, item);
            // The looks show in every mode; only the click areas follow the interaction.
            if (field.look == QLatin1String("dropdown"))
                field_looks_.append(new overlays::DropArrow(page, field.rect, std::nullopt));
            else if (field.look == QLatin1String("dropdown-empty"))
                field_looks_.append(new overlays::DropArrow(page, field.rect, QStringLiteral("Choose…")));
            else if (field.look == QLatin1String("signature"))
                field_looks_.append(new overlays::SignatureLook(page, field.rect));
        }
    }
    // A field that has vanished loses the focus here without a signal.
    if (focused_field_ && !field_items_.contains(*focused_field_))
        focused_field_.reset();
    update_field_states();
}

void PageView::update_field_states()
{
    // With no focused field the comparison is false for each key, so no field is drawn as focused.
    for (overlays::FieldOverlay* item : std::as_const(field_items_))
        item->set_state(fields_highlighted_, focused_field_ == item->key);
}

void PageView::set_fields_highlighted(bool on)
{
    fields_highlighted_ = on;
    update_field_states();
}

void PageView::set_focused_field(const std::optional<QString>& key)
{
    // The key is kept even when no item has it; then nothing is scrolled into view.
    focused_field_ = key;
    update_field_states();
    if (!key)
        return;
    const auto item = field_items_.constFind(*key);
    if (item == field_items_.cend())
        return;
    ensureVisible((*item)->sceneBoundingRect(), 40, 80);
    update_current_page();
}

std::optional<std::pair<int, QRectF>> PageView::field_rect(const QString& key) const
{
    const auto item = field_items_.constFind(key);
    if (item == field_items_.cend())
        return std::nullopt;
    // The cast holds because draw_fields() gives each field its page item as parent.
    const auto* page = static_cast<const PageItem*>((*item)->parentItem());
    return std::pair{page->index, (*item)->rect()};
}

void PageView::set_interaction(bool fields, bool markup)
{
    // Kept for draw_fields() too, which applies it to items made later. The markup flag is only
    // stored here and is read by the input handlers.
    fields_interactive_ = fields;
    markup_interactive_ = markup;
    for (overlays::FieldOverlay* item : std::as_const(field_items_))
        item->setVisible(fields);
}

std::optional<QRect> PageView::field_screen_rect(const QString& key) const
{
    const auto item = field_items_.constFind(key);
    if (item == field_items_.cend())
        return std::nullopt;
    // Widgets inside the scene cannot tell where they are on the screen; the view can.
    QRect box = mapFromScene((*item)->mapRectToScene((*item)->rect())).boundingRect();
    // Moves the rectangle to global coordinates without changing its size.
    box.moveTopLeft(viewport()->mapToGlobal(box.topLeft()));
    return box;
}

QGraphicsProxyWidget* PageView::show_editor(const QString& key, QWidget* widget)
{
    // At most one editor is open. The old one goes even when the field is unknown and null is
    // returned; the new widget has then not been taken over.
    remove_editor();
    const auto item = field_items_.constFind(key);
    if (item == field_items_.cend())
        return nullptr;
    auto* proxy = new QGraphicsProxyWidget((*item)->parentItem());
    proxy->setWidget(widget);
    // Exactly over the field, however small the widget would rather not be.
    proxy->setMinimumSize(0, 0);
    // In the page's coordinates, since the proxy is a child of the page and not of the field item.
    proxy->setGeometry((*item)->rect());
    proxy->setZValue(4);
    // Stored before the widget gets the focus, so whatever the focus change sets off already sees
    // an open editor.
    editor_ = proxy;
    widget->setFocus();
    return proxy;
}

QGraphicsProxyWidget* PageView::show_editor_at(int page, const QRectF& rect, QWidget* widget)
{
    remove_editor();
    PageItem* item = page_item(page);
    if (!item)
        return nullptr;
    auto* proxy = new QGraphicsProxyWidget(item);
    proxy->setWidget(widget);
    proxy->setMinimumSize(0, 0);
    proxy->setGeometry(rect);
    proxy->setZValue(4);
    // This tag is what mousePressEvent() looks for to end the typing when a press falls elsewhere.
    // Editors opened by show_editor() do not carry it.
    proxy->setData(0, QStringLiteral("typing"));
    editor_ = proxy;
    widget->setFocus();
    return proxy;
}

void PageView::remove_editor()
{
    // A rebuild of the pages may already have taken the editor with its page.
    discard_proxy(editor_);
}

bool PageView::focusNextPrevChild(bool next)
{
    // While fields can be filled, Tab from no field starts the walk through the form instead of
    // leaving the page; a page without a fillable field keeps Qt's focus chain.
    const bool in_form = fields_interactive_ && std::any_of(field_items_.cbegin(), field_items_.cend(),
                                                            [](const overlays::FieldOverlay* f) { return f->fillable; });
    if ((focused_field_ && field_items_.contains(*focused_field_)) || in_form) {
        emit fieldTab(next);
        // Tells Qt that the focus has been dealt with, so it does not move on to another widget.
        return true;
    }
    return QGraphicsView::focusNextPrevChild(next);
}

// ---- Markup frames ----

void PageView::set_markup_overlays(const MarkupMap& frames, const std::optional<MarkupLabels>& labels)
{
    // Without a source, draw_markup() takes the stored frames as they are and remakes all those
    // drawn.
    markup_source_ = {};
    markup_page_of_ = {};
    markup_ = frames;
    labels_ = labels.value_or(MarkupLabels{});
    // Leads from an id to its page for pages without items too, so markup_item() can make a
    // distant frame when it is asked for.
    markup_index_.clear();
    for (auto it = markup_.cbegin(); it != markup_.cend(); ++it)
        index_markup_page(it.key());
    draw_markup();
}

// The entries in markup_ stay for now: draw_markup() compares them with the source's answers and
// keeps the items of unchanged pages.
void PageView::set_markup_source(MarkupSource source, MarkupPageOf page_of)
{
    markup_source_ = std::move(source);
    markup_page_of_ = std::move(page_of);
    labels_.clear();
    draw_markup();
}

void PageView::index_markup_page(int page)
{
    for (const MarkupEntry& e : markup_.value(page))
        markup_index_.insert(e.id, page);
}

void PageView::draw_markup()
{
    // A drag must not outlive the frames it moves: it ends as if cancelled.
    static const QList<GestureMode> frame_modes{GestureMode::MOVE, GestureMode::RESIZE, GestureMode::GROUP};
    if (gesture_ && frame_modes.contains(gesture_->mode))
        cancel_drag();
    // The bar belongs to a frame that may be about to go; it is not put back here.
    remove_item_bar();
    if (markup_source_) {
        // Asked again only for the pages whose frames exist; a page whose frames come back
        // the same keeps its items, so a change remakes only the pages it touched.
        const QList<int> pages = markup_pages_.keys();
        const QSet<int> made(pages.cbegin(), pages.cend());
        for (const int page : pages) {
            const QList<MarkupEntry> fresh = markup_source_(page);
            const QList<overlays::MarkupOverlay*>& items = markup_pages_.value(page);
            // The rectangles of the items are compared as well, because a drag changes the item
            // and not the entry. If the source still gives the old place, the frame is remade
            // there.
            bool same = fresh == markup_.value(page) && fresh.size() == items.size();
            for (qsizetype i = 0; same && i < items.size(); ++i)
                same = items[i]->rect() == fresh[i].rect;
            if (same)
                continue;
            // Dropped before the new entries are stored; the frames themselves are made further
            // down, by sync_markup_pages() or by a lookup through markup_item().
            drop_markup_page(page);
            markup_.insert(page, fresh);
        }
        // Entries of pages without frames may be out of date: they are asked for again.
        for (auto it = markup_.begin(); it != markup_.end();) {
            if (made.contains(it.key()))
                ++it;
            else
                it = markup_.erase(it);
        }
        // Built anew so that no id leads to a page it has left. Ids on pages no longer stored are
        // found through markup_page_of_.
        markup_index_.clear();
        for (auto it = markup_.cbegin(); it != markup_.cend(); ++it)
            index_markup_page(it.key());
    } else {
        const QList<int> made = markup_pages_.keys();
        for (const int page : made)
            drop_markup_page(page);
    }
    sync_markup_pages();
    // markup_item() makes the frames of a distant page if needed, so a selection is lost only when
    // its item is gone, not when it is merely out of sight.
    if (selected_markup_ && !markup_item(*selected_markup_))
        selected_markup_.reset();
    QStringList kept;
    for (const QString& id : std::as_const(group_))
        if (markup_item(id))
            kept.append(id);
    // A group needs two members. With fewer left, the single selection is applied again, which
    // also marks the newly made frames.
    if (kept.size() >= 2)
        set_group(kept);
    else
        set_selected_markup(selected_markup_);
}

// Gives the first and last page within the visible part plus the given number of view heights
// above and below: with a height of 800 and 1.0, that is 800 each way. Empty before the rows are
// laid out. When one row is shown at a time the answer is that row, whatever the margin.
std::optional<std::pair<int, int>> PageView::pages_near(double screens) const
{
    if (items_.isEmpty() || row_tops_.isEmpty())
        return std::nullopt;
    if (is_paged() && shown_row_) {
        const int row = *shown_row_;
        // A row ends just before the next row's first page: with first pages 0, 1 and 3, row 1
        // holds pages 1 and 2. The last row runs to the last page.
        const int last = row + 1 < row_first_page_.size() ? row_first_page_[row + 1] - 1 : int(items_.size()) - 1;
        return std::pair{row_first_page_[row], last};
    }
    const QRectF shown = visible_scene_rect();
    const double margin = shown.height() * screens;
    const double top = shown.top() - margin;
    const double bottom = shown.bottom() + margin;
    // The first row whose bottom reaches the band, and the last whose top is above its end.
    int first = int(std::upper_bound(row_tops_.cbegin(), row_tops_.cend(), top) - row_tops_.cbegin()) - 1;
    first = std::max(0, first);
    if (first + 1 < row_tops_.size() && row_tops_[first] + row_heights_[first] < top)
        ++first;
    int last = int(std::upper_bound(row_tops_.cbegin(), row_tops_.cend(), bottom) - row_tops_.cbegin()) - 1;
    // Never before the first row, so the range has at least one row even if the band lies beyond
    // the layout.
    last = std::clamp(last, first, int(row_tops_.size()) - 1);
    const int last_page =
        last + 1 < row_first_page_.size() ? row_first_page_[last + 1] - 1 : int(items_.size()) - 1;
    return std::pair{row_first_page_[first], last_page};
}

// Many scroll steps in one pass of the event loop lead to a single sync. With the view as context,
// the call is dropped if the view is destroyed first.
void PageView::queue_markup_sync()
{
    if (markup_sync_queued_)
        return;
    markup_sync_queued_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the sync, so a request made while it runs is queued and not lost.
        markup_sync_queued_ = false;
        sync_markup_pages();
    });
}

void PageView::sync_markup_pages()
{
    // Highlights follow the same scrolling, and are synced even when no frames are made.
    sync_highlight_pages();
    const std::optional<std::pair<int, int>> near = pages_near(1.0);
    if (!near)
        return;
    // Frames a little further away stay, so scrolling back and forth does not remake them;
    // those of the selection and of a drag in progress stay wherever they are.
    if (!gesture_) {
        // Has a value whenever near has one, as both depend on the same conditions; hence no test
        // before it is used.
        const std::optional<std::pair<int, int>> keep = pages_near(4.0);
        QSet<int> pinned;
        // The pages of selected frames are kept, since dropping them would delete the frames that
        // carry the selection.
        for (const QString& id : selected_group())
            if (const overlays::MarkupOverlay* item = markup_items_.value(id))
                pinned.insert(static_cast<const PageItem*>(item->parentItem())->index);
        const QList<int> made = markup_pages_.keys();
        for (const int page : made)
            if ((page < keep->first || page > keep->second) && !pinned.contains(page))
                drop_markup_page(page);
    }
    for (int page = near->first; page <= near->second; ++page)
        make_markup_page(page);
}

void PageView::make_markup_page(int page)
{
    // The key alone counts: a page without markup has an empty list here and is not asked for
    // again.
    if (markup_pages_.contains(page))
        return;
    PageItem* item_page = page_item(page);
    if (!item_page)
        return;
    // The source is asked only when nothing is stored for the page; answers already compared by
    // draw_markup() are used as they are.
    if (markup_source_ && !markup_.contains(page)) {
        markup_.insert(page, markup_source_(page));
        index_markup_page(page);
    }
    QList<overlays::MarkupOverlay*>& made = markup_pages_[page];
    const QStringList group = selected_group();
    for (const MarkupEntry& e : markup_.value(page)) {
        auto* item = new overlays::MarkupOverlay(e.id, e.rect, item_page, e.movable, e.keep_aspect, e.resizable,
                                                 e.stretchable);
        const auto label = labels_.constFind(e.id);
        if (label != labels_.cend())
            item->set_label(label->first, label->second);
        // Handles appear only for a single selection; members of a group are marked without them.
        if (group.contains(e.id))
            item->set_selected(true, group_.isEmpty());
        markup_items_.insert(e.id, item);
        made.append(item);
    }
}

void PageView::drop_markup_page(int page)
{
    // The page leaves the map at once, so it counts as not made and can be made again later.
    const QList<overlays::MarkupOverlay*> items = markup_pages_.take(page);
    for (overlays::MarkupOverlay* item : items) {
        // The bar is a child of the page, not of the frame, so deleting the frames would leave it
        // standing over nothing.
        if (item_bar_ && item_bar_->parentItem() == item->parentItem())
            remove_item_bar();
        // If an equal id was drawn later on another page, the table holds that newer frame, and
        // its entry must stay.
        if (markup_items_.value(item->item_id) == item)
            markup_items_.remove(item->item_id);
        delete item;
    }
}

// More than a lookup: if the frame does not exist yet, all frames of its page are made. Null means
// that the id is unknown or its page cannot be drawn.
overlays::MarkupOverlay* PageView::markup_item(const QString& item_id)
{
    if (overlays::MarkupOverlay* item = markup_items_.value(item_id))
        return item;
    std::optional<int> page;
    if (const auto known = markup_index_.constFind(item_id); known != markup_index_.cend())
        page = *known;
    else if (markup_page_of_)
        page = markup_page_of_(item_id);
    // A page already made that lacks the id does not have the item, so making it again would not
    // help.
    if (!page || markup_pages_.contains(*page))
        return nullptr;
    make_markup_page(*page);
    return markup_items_.value(item_id);
}

void PageView::set_selected_markup(const std::optional<QString>& item_id)
{
    // Choosing the same single item again leaves its bar in place; another item, or the end of a
    // group, removes it.
    if (item_id != selected_markup_ || !group_.isEmpty())
        remove_item_bar();
    group_.clear();
    selected_markup_ = item_id;
    // With no id the comparison is false for every frame, so all of them are deselected.
    for (overlays::MarkupOverlay* item : std::as_const(markup_items_))
        item->set_selected(item_id == item->item_id);
    emit selectionChanged();
}

void PageView::set_group_select(bool on)
{
    // Switching off dissolves an existing group and leaves nothing selected, because the empty
    // list ends in set_selected_markup() without an id.
    group_select_ = on;
    if (!on && !group_.isEmpty())
        set_group({});
}

QStringList PageView::selected_group() const
{
    // A group wins over selected_markup_, which then only names its last member.
    if (!group_.isEmpty())
        return group_;
    return selected_markup_ ? QStringList{*selected_markup_} : QStringList{};
}

void PageView::set_group(const QStringList& item_ids)
{
    // Repeated and unknown ids are left out: a, a, b becomes the group a, b, while a, a becomes
    // the single selection a. The lookup also makes the members' frames, so the loop further down
    // reaches them.
    QStringList ids;
    for (const QString& id : item_ids)
        if (!ids.contains(id) && markup_item(id))
            ids.append(id);
    if (ids.size() < 2) {
        set_selected_markup(ids.isEmpty() ? std::nullopt : std::optional<QString>(ids.first()));
        return;
    }
    remove_item_bar();
    group_ = ids;
    selected_markup_ = ids.last();
    // Members move together and are never resized: no handles.
    for (overlays::MarkupOverlay* item : std::as_const(markup_items_))
        item->set_selected(ids.contains(item->item_id), false);
    emit selectionChanged();
}

void PageView::set_bounding_boxes(bool on)
{
    // A setting of the class, so it holds for the frames of every view. Applying the selection
    // again brings the frames of this one up to date.
    overlays::MarkupOverlay::show_bounds = on;
    if (!group_.isEmpty())
        set_group(QStringList(group_));
    else
        set_selected_markup(selected_markup_);
}

// May make the frames of the item's page, as it goes through markup_item().
std::optional<std::pair<int, QRectF>> PageView::markup_rect(const QString& item_id)
{
    const overlays::MarkupOverlay* item = markup_item(item_id);
    if (!item)
        return std::nullopt;
    return std::pair{static_cast<const PageItem*>(item->parentItem())->index, item->rect()};
}

// ---- Note boxes ----

void PageView::set_note_popups(const NotePopups& popups, const std::optional<NoteAnchors>& anchors)
{
    popups_ = popups;
    anchors_ = anchors.value_or(NoteAnchors{});
    draw_popups();
}

void PageView::draw_popups()
{
    for (NotePopupItem* item : std::as_const(popup_items_)) {
        item->detach();
        delete item;
    }
    popup_items_.clear();
    delete_all(anchor_items_);
    // The drag points at a box that has just been deleted; the next mouse move would use it.
    if (gesture_ && gesture_->popup)
        gesture_.reset();
    for (auto it = anchors_.cbegin(); it != anchors_.cend(); ++it) {
        PageItem* page = page_item(it.key());
        if (!page)
            continue;
        for (const auto& [id, rect] : it.value())
            anchor_items_.append(new NoteAnchor(id, rect, page));
    }
    for (auto it = popups_.cbegin(); it != popups_.cend(); ++it) {
        PageItem* page = page_item(it.key());
        if (!page)
            continue;
        for (const NotePopup& data : it.value()) {
            // One box per note: a repeated id replaces the earlier box.
            if (NotePopupItem* old = popup_items_.take(data.item_id)) {
                old->detach();
                delete old;
            }
            popup_items_.insert(data.item_id, new NotePopupItem(data, page));
        }
    }
}

std::optional<QRectF> PageView::popup_rect(const QString& item_id) const
{
    // This is the box as it stands now, including a drag or resize not yet stored in popups_.
    if (NotePopupItem* item = popup_items_.value(item_id))
        return item->box();
    return std::nullopt;
}

void PageView::remove_item_bar()
{
    discard_proxy(item_bar_);
}

void PageView::set_item_bar(const std::optional<QString>& item_id, QWidget* widget)
{
    remove_item_bar();
    // Without an id, a frame or a widget, the call does no more than remove the present bar.
    overlays::MarkupOverlay* frame = item_id ? markup_item(*item_id) : nullptr;
    if (!frame || !widget)
        return;
    auto* bar = new QGraphicsProxyWidget(frame->parentItem());
    bar->setWidget(widget);
    // Keeps the bar the same size at every zoom. The shift set below is then in screen pixels too:
    // a widget 30 high is raised by 36.
    bar->setFlag(QGraphicsItem::ItemIgnoresTransformations);
    // One above the editors, which lie at 4.
    bar->setZValue(5);
    bar->setPos(frame->rect().topLeft());
    // Its bottom-left corner 6 pixels above the frame's top-left corner.
    bar->setTransform(QTransform::fromTranslate(0, -(widget->sizeHint().height() + 6)));
    item_bar_ = bar;
}

}  // namespace vivuruzoriz
