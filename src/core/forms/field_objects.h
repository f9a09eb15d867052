#pragma once
// Reading field dictionaries safely: inherited entries and names walk /Parent with a guard
// against loops, and rectangles are taken only when they are four numbers.
#include "core/mupdf/content_objects.h"
#include "core/mupdf/object.h"

#include <QRectF>
#include <QString>

#include <optional>

namespace vivuruzoriz::forms {

// The entry on the field or its nearest ancestor; a null object when none has it.
mupdf::Obj inherited(const mupdf::Obj& field, const char* key);
// Whether following /Parent from the field comes back to an object already met.
bool parents_loop(const mupdf::Obj& field);
// The field flags /Ff, inherited; 0 when absent.
long long field_flags(const mupdf::Obj& field);
// The partial names /T from the root down, joined by "."; empty when none has one.
QString full_name(const mupdf::Obj& field);
// An array of four numbers as a normalised rectangle (x0 y0 x1 y1 as given).
std::optional<QRectF> number_rect(const mupdf::Obj& array);
// A rectangle in PDF user space as unrotated page coordinates (origin at the crop box's
// top-left, y down, in points: user space units times the page's /UserUnit).
QRectF unrotated_from_pdf(const mupdf::PageBoxes& boxes, const QRectF& pdf_rect);
// The other way: unrotated page coordinates to PDF user space.
QRectF pdf_from_unrotated(const mupdf::PageBoxes& boxes, const QRectF& rect);
// Writes the rectangle (unrotated page coordinates) as the key's array in PDF user space,
// each number with three decimals.
void put_pdf_rect(const mupdf::Document& doc, mupdf::Obj dict, const char* key,
                  const mupdf::PageBoxes& boxes, const QRectF& rect);

}  // namespace vivuruzoriz::forms
