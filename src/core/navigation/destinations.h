#pragma once
// Destinations of links and outline items, and the page space they are given in:
// unrotated, origin at the crop box's top-left corner, y growing downwards.
#include "core/mupdf/content_objects.h"
#include "core/mupdf/document.h"
#include "core/mupdf/object.h"

#include <QByteArray>
#include <QPointF>
#include <QRectF>

#include <optional>

namespace vivuruzoriz {

struct Destination {
    int page = -1;                  // target page index (a remote file's page number for remote ones)
    std::optional<double> x;        // target point in page space, when the destination gives it
    std::optional<double> y;
    QByteArray named;               // a named destination that could not be resolved
};

// Reads an explicit or named destination; never throws for a damaged one.
Destination read_destination(const mupdf::Document& doc, const mupdf::Obj& dest, bool remote = false);
// [page /XYZ x top null] for the local page at the point (x, y) in page space.
mupdf::Obj make_destination(const mupdf::Document& doc, int page, double x, double y);

QPointF to_page_space(const mupdf::PageBoxes& boxes, const QPointF& pdf_point);
QPointF to_pdf_space(const mupdf::PageBoxes& boxes, const QPointF& page_point);
QRectF to_page_space(const mupdf::PageBoxes& boxes, const QRectF& pdf_rect);
QRectF to_pdf_space(const mupdf::PageBoxes& boxes, const QRectF& page_rect);

}  // namespace vivuruzoriz
