#pragma once
// Drawing a page (or part of it) into white-backed pixels, annotations and widgets included.
#include "core/mupdf/document.h"
#include "core/mupdf/page_budget.h"

#include <QByteArray>
#include <QRect>

struct fz_context;
struct fz_device;

namespace vivuruzoriz::mupdf {

struct Pixels {
    int width = 0;
    int height = 0;
    int stride = 0;
    int components = 3;  // 3 RGB, 1 grey; never alpha
    QByteArray samples;
};

// Draws the displayed page at `scale` into the pixel box `box` (page points x scale);
// without `annotations`, only the page's own content (no annotations, no form fields).
// Throws PageTooLarge for a page that expands past PageBudget::reading().
Pixels draw_page(const Document& doc, int index, double scale, const QRect& box, bool grey = false,
                 bool annotations = true);

namespace detail {
// Draws into pixels owned by the result (one buffer, no copy): run(c, dev) does the drawing.
using DrawFn = void (*)(fz_context* c, fz_device* dev, void* data);
// Throws PageTooLarge for a page that expands past `limits`.
Pixels draw_into_pixels(const QRect& box, bool grey, DrawFn run, void* data, PageBudget::Limits limits);
}  // namespace detail

}  // namespace vivuruzoriz::mupdf
