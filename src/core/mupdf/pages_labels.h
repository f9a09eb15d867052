#pragma once
// Private to the MuPDF layer: page labels across page insertions and deletions.
//
// MuPDF shifts page labels itself, but its shifts are not each other's inverse (inserting at
// the first page adds a range, a range that began on a deleted page is lost). Page-tree
// changes therefore take the labels out, let MuPDF work on a document without them, and
// put them back shifted by these rules: an insertion of c pages at i moves every range that
// starts at i or later by c (the first range always stays at 0); a deletion moves each
// range back by the number of deleted pages before its start, the later range winning where
// two meet. Deleting pages an insertion added therefore restores the labels exactly.
#include "core/mupdf/guard.h"

namespace vivuruzoriz::mupdf::detail {

// The catalog's /PageLabels while they are out of it.
struct HeldLabels {
    pdf_obj* labels = nullptr;  // may stay null: the document has none
    int taken = 0;
};

// Takes /PageLabels out of the catalog into held.
void take_labels(fz_context* c, pdf_document* doc, HeldLabels* held);
// Puts them back (dropping any MuPDF made meanwhile) once taken; for cleanup blocks.
void put_back_labels(fz_context* c, pdf_document* doc, HeldLabels* held);

void shift_labels_inserted(fz_context* c, pdf_obj* labels, int index, int count);
// The range starting at `from` starts at `to`, unless another range starts in between.
void move_label_start(fz_context* c, pdf_obj* labels, int from, int to);
// deleted: ascending page indices.
void shift_labels_deleted(fz_context* c, pdf_obj* labels, const int* deleted, int n);

}  // namespace vivuruzoriz::mupdf::detail
