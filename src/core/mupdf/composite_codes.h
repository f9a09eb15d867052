#pragma once
// Writing with a composite font a page already has: which two-byte codes of an Identity-H
// font draw which characters, so that retyped text can use the page's own font object
// instead of embedding its program again.
#include "core/mupdf/document.h"
#include "core/mupdf/object.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace vivuruzoriz::mupdf {

struct CompositeText {
    QByteArray codes;  // two bytes a character, big-endian
    double width = 0;  // advance of the whole text in thousandths of the size
};

// The codes that draw text in the Type0 font `font` (Identity-H) of the page with resources
// `resources`: each character as its ToUnicode map names it, drawn by a glyph with an outline
// (a subset keeps glyphs it dropped as empty outlines). None when the font is not such a font
// or some character has no such code.
std::optional<CompositeText> identity_font_text(Document& doc, const Obj& resources, const Obj& font,
                                                const QString& text);

}  // namespace vivuruzoriz::mupdf
