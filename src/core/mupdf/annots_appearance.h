#pragma once
// What appearance items need from MuPDF beyond plain objects: page transforms, font
// subsetting and keeping loaded pages' annotation lists in step.
#include "core/mupdf/document.h"

#include <QRectF>

namespace vivuruzoriz::mupdf {

// An affine matrix in PDF's order: x' = a x + c y + e, y' = b x + d y + f.
struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// The transform from the page's PDF user space to MuPDF's page space (displayed: rotation
// applied, origin top-left, y down), and the page's displayed bounds.
Matrix page_transform(const Document& doc, int index, QRectF* bounds = nullptr);
// Refreshes a loaded page's annotation list after /Annots changed.
void sync_annots(const Document& doc, int index);

}  // namespace vivuruzoriz::mupdf
