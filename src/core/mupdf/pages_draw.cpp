/*
 * Renders one page straight into the byte array of the Pixels it returns. draw_page packs the
 * document, page index and scale into a PageDraw and passes it with run_page to draw_into_pixels,
 * which wraps a pixmap and a draw device around the bytes and runs the callback within the page
 * budget. The loaded page comes back through the PageDraw, so draw_page can drop it whether the
 * drawing finished or threw.
 */
#include "core/mupdf/pages_draw.h"

#include "core/mupdf/guard.h"

namespace vivuruzoriz::mupdf {

namespace detail {

Pixels draw_into_pixels(const QRect& box, bool grey, DrawFn run, void* data, PageBudget::Limits limits)
{
    Pixels out;
    out.width = box.width();
    out.height = box.height();
    out.components = grey ? 1 : 3;
    out.stride = out.width * out.components;
    // MuPDF draws straight into the result's own bytes.
    out.samples = QByteArray(qsizetype(out.stride) * out.height, Qt::Uninitialized);
    unsigned char* samples = reinterpret_cast<unsigned char*>(out.samples.data());
    // The right and bottom edges are exclusive here, while QRect::right() is the last pixel
    // inside: left 10 with width 5 must give 10 to 15.
    const fz_irect bbox{box.left(), box.top(), box.left() + box.width(), box.top() + box.height()};
    fz_pixmap* pix = nullptr;
    fz_device* dev = nullptr;
    within_page_budget(limits, nullptr, [&] {
        guarded(
            [&](fz_context* c) {
                // Without separations or alpha a row takes width x components bytes, which has to
                // match out.stride.
                pix = fz_new_pixmap_with_bbox_and_data(c, grey ? fz_device_gray(c) : fz_device_rgb(c), bbox, nullptr,
                                                       0, samples);
                fz_clear_pixmap_with_value(c, pix, 255);
                dev = fz_new_draw_device(c, fz_identity, pix);
                run(c, dev, data);
                fz_close_device(c, dev);
            },
            [&](fz_context* c) {
                fz_drop_device(c, dev);
                fz_drop_pixmap(c, pix);
            });
    });
    return out;
}

}  // namespace detail

namespace {

struct PageDraw {
    fz_document* doc;
    int index;
    fz_matrix m;
    bool annotations;
    // Null until run_page has loaded the page; draw_page's PageDropper then owns it.
    fz_page* page;
};

void run_page(fz_context* c, fz_device* dev, void* data)
{
    auto* d = static_cast<PageDraw*>(data);
    d->page = fz_load_page(c, d->doc, d->index);
    if (d->annotations)
        fz_run_page(c, d->page, dev, d->m, nullptr);
    else
        fz_run_page_contents(c, d->page, dev, d->m, nullptr);
}

}  // namespace

Pixels draw_page(const Document& doc, int index, double scale, const QRect& box, bool grey, bool annotations)
{
    PageDraw d{doc.raw(), index, fz_scale(float(scale), float(scale)), annotations, nullptr};
    struct PageDropper {
        PageDraw* d;
        ~PageDropper()
        {
            if (fz_page* page = d->page)
                let_go([page](fz_context* c) { fz_drop_page(c, page); });
        }
    } dropper{&d};
    // Reads the page from its document: the window may wait for this.
    return detail::draw_into_pixels(box, grey, &run_page, &d, PageBudget::reading());
}

}  // namespace vivuruzoriz::mupdf
