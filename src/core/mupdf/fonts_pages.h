#pragma once
// Font facts of PDF pages: the fonts a page names, the programs they carry, the
// characters drawn with each, and the Base-14 metrics MuPDF has built in.
#include "core/mupdf/document.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

namespace vivuruzoriz::mupdf {

struct PageFont {
    int num = 0;          // object number of the font dictionary, 0 for a direct one
    QByteArray ext;       // "ttf", "otf", "cff", "pfa" or "n/a" (not embedded)
    QByteArray type;      // /Subtype
    QString base_font;    // /BaseFont
    QString resource;     // the name in the resources' /Font dictionary
};

// The fonts of a page's resources, including those of its form XObjects, each font
// object once, in the order met.
QList<PageFont> page_fonts(Document& doc, int page);
// page_fonts of each of pages. Pages that name only fonts are read in one block of MuPDF
// calls, and a font object many pages share is read once: a walk of a long document's
// pages costs little more than its page tree.
QList<QList<PageFont>> fonts_of_pages(Document& doc, const QList<int>& pages);

// A simple font (Type1, TrueType, MMType1) whose descriptor, an object of its own, carries
// no program: one that embedding could give a program.
struct UnembeddedFont {
    int num = 0;
    QByteArray base_font;  // /BaseFont as written
    int flags = 0;         // the descriptor's /Flags, 0 without one
};

// Every such font among the document's objects, in object order; objects that can't be
// read are passed over.
QList<UnembeddedFont> unembedded_simple_fonts(Document& doc);

// The embedded program of a font dictionary (the descendant's for Type0); empty when
// there is none or it cannot be read.
QByteArray font_program(Document& doc, int font_num);

// The characters drawn in the page's own content, by font name without subset tag.
QMap<QString, QSet<char32_t>> page_text_by_font(Document& doc, int page);

// Advance width in points of text in one of MuPDF's Base-14 fonts, named by its short
// resource name ("helv", "tibi", ...).
double base14_text_width(const QByteArray& short_name, const QString& text, double size);

// Unicode value of a glyph name by the Adobe Glyph List (uniXXXX forms included); 0 when
// unknown.
char32_t unicode_from_glyph_name(const QByteArray& glyph_name);
// The glyph names of the PDF StandardEncoding and of MacRomanEncoding (null for unset
// codes), and Unicode of Windows code page 1252 (0 for undefined codes).
const char* standard_encoding_glyph(int code);
const char* mac_roman_glyph(int code);
char32_t windows_1252_unicode(int code);

}  // namespace vivuruzoriz::mupdf
