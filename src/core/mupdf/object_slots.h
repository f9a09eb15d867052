#pragma once
// Object numbers kept across saves: a full save drops objects nothing refers to, which
// leaves their numbers as free slots. MuPDF never hands a free slot to a new object, so
// an undo step that names such a number can bring the object back in the same place.
#include "core/mupdf/document.h"

namespace vivuruzoriz::mupdf {

// True when num is inside the cross-reference table but holds no object.
bool is_free_object(const Document& doc, int num);

// Makes a free slot an empty dictionary again so it can take a stream or a dictionary's
// entries; an object that is there already is left alone. Numbers outside the table throw.
void revive_object(const Document& doc, int num);

}  // namespace vivuruzoriz::mupdf
