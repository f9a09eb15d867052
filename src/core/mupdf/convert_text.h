#pragma once
// Fonts for laying out plain text on new pages.
#include "core/mupdf/document.h"

#include <QByteArray>

struct fz_font;

namespace vivuruzoriz::mupdf {

class TextFont {
public:
    // One of the 14 standard fonts ("Helvetica", ...), as MuPDF carries it.
    static TextFont standard(const char* name);
    // A TrueType or OpenType font file.
    static TextFont from_data(const QByteArray& data);
    // MuPDF's own font for Chinese, Japanese and Korean letters.
    static TextFont cjk();

    TextFont(TextFont&& other) noexcept;
    TextFont& operator=(TextFont&& other) noexcept;
    TextFont(const TextFont&) = delete;
    TextFont& operator=(const TextFont&) = delete;
    ~TextFont();

    // The font's glyph for a character (0 when it has none).
    int glyph(char32_t ch) const;
    // The glyph's advance width at size 1.
    double advance(int glyph) const;
    // Embeds the font as a composite font addressed by glyph ids (two bytes each).
    Obj add_composite(const Document& doc) const;
    // The glyph's PostScript name (empty when the font has none).
    QByteArray glyph_name(int glyph) const;
    // What a font descriptor tells of the font: box, ascender and descender in em.
    struct Metrics {
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        double ascender = 0, descender = 0;
        bool bold = false, italic = false, serif = false, monospaced = false;
    };
    Metrics metrics() const;
    fz_font* raw() const { return font_; }

private:
    TextFont() = default;
    fz_font* font_ = nullptr;
};


}  // namespace vivuruzoriz::mupdf
