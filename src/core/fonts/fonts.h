#pragma once
// Font families a user can pick and how to draw with each: the standard PDF fonts, the
// program's own fonts, the installed fonts and the fonts found only inside a document.
#include "core/base/errors.h"
#include "core/mupdf/document.h"
#include "core/fonts/windows_fonts.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace vivuruzoriz {

struct StandardFamily {
    QString family;
    std::array<const char*, 4> fontnames;  // regular, bold, italic, bold italic
    QStringList editor_families;
    double ascent;
    double leading;
};

// Helvetica, Times Roman, Courier.
extern const QList<StandardFamily> STANDARD;

struct OwnFamily {
    QString family;
    QString key;  // in the resources font table
};
// Noto Sans, Noto Serif, Caveat, Dancing Script, Great Vibes.
extern const QList<OwnFamily> OWN_FAMILIES;

// Generic family key ("sans", "serif", "mono") -> standard family.
extern const QMap<QString, QString> FAMILY_OF_KEY;
inline const QString DEFAULT_FAMILY = QStringLiteral("Helvetica");

struct Face {
    QString family;
    QString fontname;                 // PDF font resource name
    std::optional<QByteArray> buffer;  // font program; none for standard families
    std::optional<QString> path;       // font file; none for standard and document fonts
    bool fake_bold = false;
    bool fake_italic = false;
    double ascent = 0.905;   // fraction of the font size
    double leading = 1.15;   // line spacing, fraction of the font size
    QStringList editor_families;
    std::optional<QString> fallback;  // closest standard family of a document font

    bool operator==(const Face&) const = default;

    bool in_document() const { return fallback.has_value(); }
    // Characters the face cannot draw, each once, in order of first appearance.
    QString missing(const QString& text) const;
    // Advance width of text in points.
    double width(const QString& text, double size) const;
    bool has_glyphs(const QString& text) const;
};

struct Instance {
    QByteArray data;  // one merged font program
    double weight = 0;  // mean advance (font units) of the mapped letters and digits
    bool bold = false;
    bool italic = false;
    QSet<char32_t> letters;  // non-blank characters the program really draws

    bool operator==(const Instance&) const = default;
};

struct DocumentFont {
    QString family;
    QList<Instance> instances;
    QString fallback;

    bool operator==(const DocumentFont&) const = default;
    Face face(bool bold, bool italic, const QString& text) const;
};

using DocumentFonts = QMap<QString, DocumentFont>;

// Standard, own, then installed families (sorted case-insensitively).
QStringList families();
bool is_standard(const QString& family);
// Throws FontError.
Face face(const QString& family, bool bold = false, bool italic = false,
          mupdf::Document* doc = nullptr, const QString& text = {});
// The face of one font file; throws FontError when unreadable or not to be embedded.
Face face_of_font_file(const QString& family, const QString& path, bool fake_bold = false,
                       bool fake_italic = false);

// Which of a family's files draws a style, and what must then be drawn synthetically.
struct FontFileChoice {
    FontFile file;
    bool fake_bold = false;
    bool fake_italic = false;
    bool operator==(const FontFileChoice&) const = default;
};
// files must not be empty.
FontFileChoice choose_font_file(const FamilyFiles& files, bool bold, bool italic);

// The installed fonts (a copy; read once per run).
InstalledFonts installed();
// The font program cut down to text's characters and the blank; the input on failure.
QByteArray subset(const QByteArray& program, const QString& text);

// "ABCDEF+Arial-BoldMT" -> "Arial".
QString family_name(const QString& pdf_font_name);
QStringList name_candidates(const QString& pdf_font_name);
// The standard, own or installed family that a PDF font name names.
std::optional<QString> known_family(const QString& pdf_font_name);

DocumentFonts document_fonts(mupdf::Document& doc);
// An embedded TrueType or OpenType font a page's resources name (the fonts this program
// added are left out): what document_fonts reads from each page.
struct PageFontRef {
    int num = 0;
    QString base_font;
    bool operator==(const PageFontRef&) const = default;
};
// Each page's refs, in the order of pages.
QList<QList<PageFontRef>> page_font_refs(mupdf::Document& doc, const QList<int>& pages);
// The fonts named by refs read from some pages: a caller that kept each page's refs reads
// again only the pages that changed.
DocumentFonts document_fonts(mupdf::Document& doc, const QList<PageFontRef>& refs);

// Shared with font embedding and tests.
QString resource_name_for_crc(quint32 crc);  // "VAVI" + 8 lowercase hex digits
QString font_resource_name(const QByteArray& program);
// OS/2 fsType: restricted-licence embedding forbids putting the font into a PDF.
bool fs_type_allows_embedding(quint16 fs_type);
// The standard family that looks most like the program.
QString closest_standard_family(const QByteArray& program);
// The cut used when a font goes into a PDF: no layout features, few names; none on failure.
std::optional<QByteArray> subset_for_embedding(const QByteArray& program, const QSet<char32_t>& chars);
// The program with only `glyphs` (and glyph 0) left and every glyph number kept, so that text
// already written with glyph numbers as codes stays valid; its character map keeps the
// characters in `chars` that reach them. None when the program cannot be cut.
std::optional<QByteArray> keep_glyphs(const QByteArray& program, const QSet<int>& glyphs, const QSet<char32_t>& chars);
// Programs known to hold only some of their font's glyphs: every cut made above, and the
// subsets a document embeds that are read out to be written again. A PDF names such a
// program with a subset tag.
void note_cut_program(const QByteArray& program);
bool is_cut_program(const QByteArray& program);
// The bytes of a font file, cached; throws FontError when unreadable.
QByteArray font_file_bytes(const QString& path);
// The installed files found by walking font folders (non-Windows systems).
InstalledFonts installed_fonts_in(const QStringList& folders);

}  // namespace vivuruzoriz
