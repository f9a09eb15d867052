#include "mupdf/display_list.h"

#include "mupdf/guard.h"

#include <utility>

namespace vivuruzoriz::mupdf {

DisplayList::DisplayList(const DisplayList& other)
    : list_(other.list_ ? fz_keep_display_list(ctx(), other.list_) : nullptr), bounds_(other.bounds_)
{
}

DisplayList::DisplayList(DisplayList&& other) noexcept
    : list_(std::exchange(other.list_, nullptr)), bounds_(other.bounds_)
{
}

DisplayList& DisplayList::operator=(DisplayList other) noexcept
{
    std::swap(list_, other.list_);
    std::swap(bounds_, other.bounds_);
    return *this;
}

DisplayList::~DisplayList()
{
    if (list_)
        fz_drop_display_list(ctx(), list_);
}

DisplayList DisplayList::record(const Document& doc, int index)
{
    fz_document* d = doc.raw();
    fz_page* page = nullptr;
    fz_display_list* list = nullptr;
    fz_rect r{};
    guarded(
        [&](fz_context* c) {
            page = fz_load_page(c, d, index);
            r = fz_bound_page(c, page);
            list = fz_new_display_list_from_page(c, page);
        },
        [&](fz_context* c) { fz_drop_page(c, page); });
    DisplayList out;
    out.list_ = list;
    out.bounds_ = QRectF(QPointF(r.x0, r.y0), QPointF(r.x1, r.y1));
    return out;
}

namespace {

struct ListDraw {
    fz_display_list* list;
    fz_matrix m;
};

void run_list(fz_context* c, fz_device* dev, void* data)
{
    auto* d = static_cast<ListDraw*>(data);
    if (d->list)
        fz_run_display_list(c, d->list, dev, d->m, fz_infinite_rect, nullptr);
}

}  // namespace

Pixels DisplayList::draw(double scale, const QRect& box, bool grey) const
{
    ListDraw d{list_, fz_scale(float(scale), float(scale))};
    return detail::draw_into_pixels(box, grey, &run_list, &d);
}

}  // namespace vivuruzoriz::mupdf
