/*
 * Draws a page into a byte array that the result owns. The three public functions differ only in
 * the matrix, the alpha channel and whether annotations are drawn; render_with does the rest. It
 * loads and measures the page, checks the memory cap, allocates the bytes and lets MuPDF draw into
 * them.
 */
#include "core/mupdf/render.h"

#include "core/mupdf/guard.h"

#include <cmath>

namespace vivuruzoriz::mupdf {
namespace {

// MuPDF draws straight into the result's bytes: a page-sized pixmap of its own plus a copy
// cost two fresh allocations (and their page faults) per page, which dominated rendering
// simple pages.
template <class Pixels>
Pixels render_with(const Document& doc, int index, fz_matrix m, int alpha, bool annotations = true)
{
    fz_document* d = doc.raw();
    fz_page* page = nullptr;
    fz_irect bbox{};
    // Drops the page on every way out, including the memory error thrown between the two guarded
    // calls. It holds the address of the pointer because the page is loaded later; if loading
    // fails the pointer is still null and nothing is dropped.
    struct PageDropper {
        fz_page** page;
        ~PageDropper()
        {
            if (fz_page* p = *page)
                let_go([p](fz_context* c) { fz_drop_page(c, p); });
        }
    } dropper{&page};
    guarded([&](fz_context* c) {
        page = fz_load_page(c, d, index);
        bbox = fz_round_rect(fz_transform_rect(fz_bound_page(c, page), m));
    });

    const int components = alpha ? 4 : 3;
    Pixels out;
    // An empty or inverted box gives a size of 0 instead of a negative one.
    out.width = std::max(0, bbox.x1 - bbox.x0);
    out.height = std::max(0, bbox.y1 - bbox.y0);
    out.stride = out.width * components;
    // The pixels are ours, not MuPDF's, but count against its memory cap all the same.
    const std::size_t bytes = std::size_t(out.stride) * std::size_t(out.height);
    // A 612 x 792 page at scale 2 without alpha needs 1224 * 1584 * 3 = 5,816,448 bytes on top of
    // what is in use.
    if (memory_in_use() + bytes > memory_cap())
        throw MupdfError(FZ_ERROR_SYSTEM, QStringLiteral("There wasn't enough memory, or the system refused a request."));
    out.samples = QByteArray(qsizetype(bytes), Qt::Uninitialized);
    unsigned char* samples = reinterpret_cast<unsigned char*>(out.samples.data());
    fz_pixmap* pix = nullptr;
    fz_device* dev = nullptr;
    within_page_budget(PageBudget::reading(), nullptr, [&] {
        guarded(
            [&](fz_context* c) {
                pix = fz_new_pixmap_with_bbox_and_data(c, fz_device_rgb(c), bbox, nullptr, alpha, samples);
                // The array was allocated uninitialized, so it must be cleared: to transparent
                // with alpha, to white without.
                if (alpha)
                    fz_clear_pixmap(c, pix);
                else
                    fz_clear_pixmap_with_value(c, pix, 0xFF);
                // The device applies m, which is why the page is run with the identity; passing m
                // there too would scale it twice.
                dev = fz_new_draw_device(c, m, pix);
                if (annotations)
                    fz_run_page(c, page, dev, fz_identity, nullptr);
                else
                    fz_run_page_contents(c, page, dev, fz_identity, nullptr);
                fz_close_device(c, dev);
            },
            [&](fz_context* c) {
                fz_drop_device(c, dev);
                fz_drop_pixmap(c, pix);
            });
    });
    return out;
}

}  // namespace

RgbPixels render_page(const Document& doc, int index, double scale, int rotation)
{
    const fz_matrix m = fz_pre_rotate(fz_scale(float(scale), float(scale)), float(rotation));
    return render_with<RgbPixels>(doc, index, m, 0);
}

RgbPixels render_page_contents(const Document& doc, int index, double scale)
{
    return render_with<RgbPixels>(doc, index, fz_scale(float(scale), float(scale)), 0, false);
}

RgbaPixels render_page_rgba(const Document& doc, int index, double scale)
{
    constexpr double max_pixels = 40'000'000.0;
    const QRectF bounds = doc.page_bounds(index);
    const double pixels = bounds.width() * scale * bounds.height() * scale;
    // Both sides shrink by the same factor, hence the square root: 160,000,000 pixels give
    // sqrt(0.25), so the scale is halved.
    const double s = pixels > max_pixels ? scale * std::sqrt(max_pixels / pixels) : scale;
    return render_with<RgbaPixels>(doc, index, fz_scale(float(s), float(s)), 1);
}

}  // namespace vivuruzoriz::mupdf
