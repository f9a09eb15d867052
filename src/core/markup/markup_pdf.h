#pragma once
// Helpers shared by the markup writers, the listing and the removers.
#include "core/markup/markup.h"
#include "core/mupdf/annots_appearance.h"
#include "core/mupdf/content_objects.h"

namespace vivuruzoriz::markup_pdf {

// Conversions between unrotated page coordinates, PDF space and MuPDF's page space.
struct PageSpace {
    mupdf::PageBoxes boxes;
    mupdf::Matrix pdf_to_page;

    PageSpace(const mupdf::Document& doc, int page);
    QPointF to_pdf(const Point& p) const;
    QRectF to_pdf(const Rect& r) const;
    QPointF to_mupdf(const Point& p) const;
    QRectF to_mupdf(const Rect& r) const;
    // A PDF /Rect array as an unrotated rectangle; none unless it is four numbers.
    std::optional<Rect> from_pdf_array(const mupdf::Obj& array) const;
};

// Removes the annotation from the page's /Annots with its pop-up and with every
// annotation of the page whose /IRT refers to it.
void delete_annotation(mupdf::Document& doc, int page, int num);

}  // namespace vivuruzoriz::markup_pdf
