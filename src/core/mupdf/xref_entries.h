#pragma once
// The cross-reference table as MuPDF holds it: where each object number's current version
// is stored, and loading an object by its number.
#include "core/mupdf/document.h"

#include <cstdint>

namespace vivuruzoriz::mupdf {

struct XrefEntry {
    enum class Kind { Free, InFile, InObjectStream, Other };
    Kind kind = Kind::Free;
    // InFile: the byte offset of the object; InObjectStream: the number of its stream.
    int64_t offset = 0;
};

// The entry of `num` in the document's newest section that lists it (MuPDF's dummy free
// entry past the end of the table).
XrefEntry xref_entry(const Document& doc, int num);

// The byte offset where the current version of `num` is stored; an object in an object
// stream is where its stream is. -1 for a free number or one whose stream is not in the file.
int64_t stored_offset(const Document& doc, int num);

// Object `num` loaded (parsed when not in memory); throws MupdfError when it can't be read.
Obj load_object(const Document& doc, int num);

}  // namespace vivuruzoriz::mupdf
