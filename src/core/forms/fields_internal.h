#pragma once
// Field helpers the form files share (the appearance and button code), also reached by their tests.
#include "core/mupdf/document.h"
#include "core/mupdf/object.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace vivuruzoriz::forms {

std::optional<int> _parent_xref(const mupdf::Document& doc, int xref);
// The widget numbered xref when the page's /Annots holds it.
std::optional<mupdf::Obj> _load_widget(const mupdf::Document& doc, int page, int xref);
// Where the field's value lives: the widget when it has its own /T, else its parent.
mupdf::Obj _field_holder(const mupdf::Obj& widget);
// "/" and the text with every character but letters, digits, "-", "_" and "." escaped.
QString _pdf_name(const QString& text);
// The name's bytes for MuPDF (which writes the escapes itself).
QByteArray _pdf_name_bytes(const QString& text);
// A name's text from its bytes as MuPDF's parser leaves them ("#xx" escapes already
// decoded): UTF-8, else ISO 8859-1. Decoding once only keeps "#20" from turning into "#2320".
QString _name_text(const QByteArray& name);
int _helv_font_xref(mupdf::Document& doc);

}  // namespace vivuruzoriz::forms
