#pragma once
// A save that MuPDF's writer failed on the file's account, told in our words: which object
// could not be written, found by reading the objects again (the library's error names none
// it can be relied on for; its words go to the log).
#include "core/base/errors.h"
#include "core/mupdf/context.h"
#include "core/mupdf/document.h"

#include <QString>

#include <optional>

namespace vivuruzoriz {

// The first object of doc that can't be read as the writer reads it (the object, and a
// stream's bytes as stored); none when every object reads.
std::optional<int> unreadable_object(const mupdf::Document& doc);

// "{name} was not saved: object N of the document is damaged and couldn't be written
// again. ..." (or "a part of the document" when no object is found unreadable), with the
// library's words `e` as the detail.
PdfError not_saved(const mupdf::Document& doc, const QString& name, const mupdf::MupdfError& e);

}  // namespace vivuruzoriz
