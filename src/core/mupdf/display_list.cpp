/*
 * Records a page into a MuPDF display list and later plays that list into pixels at a chosen
 * scale. record() needs the document; draw() and draw_bgrx() work from the list alone, one giving
 * new Pixels and the other filling a caller's buffer. Copies share one list by reference count,
 * and recording and drawing run under separate page budgets.
 */
#include "core/mupdf/display_list.h"

#include "core/mupdf/guard.h"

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

// Taken by value, so one function serves copies and moves: the old list leaves with `other`, and
// self-assignment just swaps with a copy.
DisplayList& DisplayList::operator=(DisplayList other) noexcept
{
    std::swap(list_, other.list_);
    std::swap(bounds_, other.bounds_);
    return *this;
}

DisplayList::~DisplayList()
{
    if (fz_display_list* l = list_)
        let_go([l](fz_context* c) { fz_drop_display_list(c, l); });
}

DisplayList DisplayList::record(const Document& doc, int index)
{
    fz_document* d = doc.raw();
    fz_page* page = nullptr;
    fz_display_list* list = nullptr;
    fz_rect r{};
    DisplayList out;
    // Recording runs on the document's thread, which the window waits for. MuPDF may go on
    // without what it could not read: a part of the page is no page either.
    within_page_budget(PageBudget::reading(), nullptr, [&] {
        guarded(
            [&](fz_context* c) {
                page = fz_load_page(c, d, index);
                r = fz_bound_page(c, page);
                list = fz_new_display_list_from_page(c, page);
            },
            [&](fz_context* c) { fz_drop_page(c, page); });
        // Handed over before the budget block ends: if that block then throws, the destructor of
        // `out` still lets go of the list.
        out.list_ = list;
    });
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
    return detail::draw_into_pixels(box, grey, &run_list, &d, PageBudget::drawing());
}

void DisplayList::draw_bgrx(double scale, const QRect& box, unsigned char* data, int stride,
                            const std::atomic<bool>* stop) const
{
    // The pixmap below is given no stride and packs its rows: three colours and alpha make 4
    // bytes, so 100 pixels need exactly 400.
    if (stride != box.width() * 4)
        throw PdfError(QStringLiteral("The page picture has an unexpected row length."));
    fz_display_list* dl = list_;
    const fz_matrix m = fz_scale(float(scale), float(scale));
    // MuPDF's right and bottom edges are exclusive while QRect::right() is inclusive: left 10 and
    // width 100 must give 110, not 109.
    const fz_irect bbox{box.left(), box.top(), box.left() + box.width(), box.top() + box.height()};
    fz_pixmap* pix = nullptr;
    fz_device* dev = nullptr;
    within_page_budget(PageBudget::drawing(), stop, [&] {
        guarded(
            [&](fz_context* c) {
                pix = fz_new_pixmap_with_bbox_and_data(c, fz_device_bgr(c), bbox, nullptr, 1, data);
                // Opaque white: the alpha byte stays 255 under everything drawn.
                fz_clear_pixmap_with_value(c, pix, 0xff);
                if (dl) {
                    dev = fz_new_draw_device(c, fz_identity, pix);
                    fz_run_display_list(c, dl, dev, m, fz_infinite_rect, nullptr);
                    // Closing finishes the drawing; dropping a device alone does not.
                    fz_close_device(c, dev);
                }
            },
            [&](fz_context* c) {
                fz_drop_device(c, dev);
                fz_drop_pixmap(c, pix);
            });
    });
}

}  // namespace vivuruzoriz::mupdf
