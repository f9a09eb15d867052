#pragma once
// Making PDF pages out of other documents, and appending one PDF's pages to another.
#include "core/mupdf/document.h"

#include <QSizeF>

#include <optional>

namespace vivuruzoriz::mupdf {

// Draws every page of `source` (any format MuPDF reads) onto a page of a new PDF.
// Without a paper size each page keeps its own size; with one, each page is fitted
// inside `margin` on an upright page of that size, proportions kept and centred.
Document convert_to_pdf(const Document& source, const std::optional<QSizeF>& paper = std::nullopt,
                        double margin = 0);

// Appends every page of the PDF `source` to `target` with its annotations and form
// fields; links and destinations that point at pages of `source` point at the copies.
void append_pdf_pages(Document& target, const Document& source);

}  // namespace vivuruzoriz::mupdf
