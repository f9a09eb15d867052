#pragma once
// Files stored inside a PDF (filespec dictionaries with an embedded stream).
#include "core/mupdf/document.h"

#include <QByteArray>
#include <QString>

namespace vivuruzoriz::mupdf {

// A new filespec dictionary holding the bytes, named file_name; not yet listed anywhere.
Obj new_embedded_file(const Document& doc, const QString& file_name, const QByteArray& data);

}  // namespace vivuruzoriz::mupdf
