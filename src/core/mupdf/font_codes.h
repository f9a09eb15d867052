#pragma once
// What fonts draw for codes and characters: whether a glyph leaves ink, which glyph a
// program has for each character, what a page's simple font object draws for each one-byte
// code, and which two-byte codes of a page's Identity-H font draw a text.
#include "core/mupdf/convert_text.h"
#include "core/mupdf/document.h"
#include "core/mupdf/object.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace vivuruzoriz::mupdf {

// Whether the glyph, drawn black at 24 pt on white at 36 dpi, darkens any pixel below 160.
bool glyph_inks(const TextFont& font, int glyph);

// What a simple font object of the page draws for each one-byte code: the character it
// reads back as (0 for none), whether its program has a glyph there, and the advance in
// thousandths of the size. Empty for composite and Type 3 fonts.
struct SimpleFontCode {
    char32_t unicode = 0;
    bool glyph = false;
    double width = 0;
};
std::vector<SimpleFontCode> simple_font_codes(Document& doc, const Obj& resources, const Obj& font);

// Whether MuPDF can put the program into a PDF as a composite font.
bool can_write_font(const TextFont& font);

// The font's glyph for every code point below `limit` (0 where it has none).
std::vector<int> unicode_glyphs(const TextFont& font, char32_t limit);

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
