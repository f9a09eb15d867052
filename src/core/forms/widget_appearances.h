#pragma once
// Widget appearances the program draws itself where MuPDF's are not what it wants: list
// boxes with highlighted choices, unsigned signature fields, the tick of its own checkboxes.
#include "core/mupdf/document.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace vivuruzoriz::forms {

inline constexpr const char* LIST_HIGHLIGHT = "0.16 0.40 0.78";

// Operators drawn in a box of the given width and height.
using AppearanceOps = std::function<QStringList(double width, double height)>;

// Ticks or unticks one of the program's labelled checkboxes; its drawn states stay.
void set_checkbox_state(const mupdf::Document& doc, int xref, const std::optional<QString>& on_name, bool on);
// A signature field not signed yet: a line to sign on and "Sign here".
void draw_empty_signature(mupdf::Document& doc, int xref);

// A text field's value drawn again where MuPDF's appearance, which knows only the standard
// Latin fonts, cannot draw it: the value in fonts that have its characters, embedded, at the
// place and size MuPDF chose. Throws MissingCharacters, before changing anything, for
// characters no installed font draws.
void draw_field_text(mupdf::Document& doc, int xref, const QString& text);
// The program's own look of a text field or dropdown showing `text`, at the size, colour,
// alignment and line layout the field's entries ask for, inside its background and border:
// in the standard Helvetica when that has every letter, else in the program's fonts,
// embedded. Throws MissingCharacters, before
// changing anything, for characters no installed font draws.
void write_field_text(mupdf::Document& doc, int xref, const QString& text);
// Whether a value needs draw_field_text.
bool needs_own_text(const QString& text);
// Text as a PDF literal string, with parentheses and backslashes escaped.
QByteArray pdf_string(const QByteArray& latin1);
// Latin-1 bytes of the text, "?" for characters outside it.
QByteArray latin1_or_question(const QString& text);

}  // namespace vivuruzoriz::forms
