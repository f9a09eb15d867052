#pragma once
// Whether a page's fonts have serifs, fixed widths or bold letters, read from the fonts
// themselves: the descriptor's /Flags and /FontWeight, then the font program's own tables
// (OS/2 class and PANOSE, post, head, names), then the font's names, before MuPDF's guess
// (which takes every embedded font without an OS/2 table for a serif one).
#include "core/mupdf/document.h"
#include "core/mupdf/structured_text.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace vivuruzoriz::output {

// What the font itself says; none where it says nothing.
struct FontKind {
    std::optional<bool> serif;
    bool mono = false;
    bool bold = false;
    QString family;  // the program's own family name; empty when it names none
};

// From a font's descriptor /Flags (none without a descriptor), its /FontWeight (0 when
// absent), its embedded program (may be empty) and its /BaseFont.
FontKind font_kind(std::optional<int> descriptor_flags, int weight, const QByteArray& program, const QString& base_font);

// The kinds of the fonts of a document's pages, read once per font object.
class FontKinds {
public:
    explicit FontKinds(mupdf::Document& doc) : doc_(doc) {}
    // Sets each span's serif, monospaced and bold flags from its font where the font tells.
    void apply(int page, mupdf::StructuredText& text);
    // The family name the program of a font applied so far gives itself, by the name MuPDF
    // gives the font; empty when unknown.
    QString family(const QString& span_font) const { return families_.value(span_font.left(31)); }

private:
    mupdf::Document& doc_;
    QHash<int, FontKind> by_object_;
    QHash<int, QString> descendant_names_;  // composite fonts: the descendant's /BaseFont
    QHash<QString, QString> families_;      // MuPDF's name of a font (31 characters) -> family
};

}  // namespace vivuruzoriz::output
