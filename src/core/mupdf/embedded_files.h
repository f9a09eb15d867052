#pragma once
// Files stored inside a PDF (file specifications with an embedded stream).
#include "core/mupdf/document.h"

#include <QByteArray>
#include <QString>

namespace vivuruzoriz::mupdf {

// A new file specification holding the bytes, named file_name; not yet listed anywhere.
Obj new_embedded_file(const Document& doc, const QString& file_name, const QByteArray& data);

}  // namespace vivuruzoriz::mupdf
