#pragma once
// Writes text pieces onto a page: fonts go into the page's resources once per name, and all
// pieces of one writer go into one fresh content stream drawn after the page's content.
// TrueType and OpenType programs become composite fonts (the program's own fallback font cut
// down to the glyphs the page shows with it); Type 1 programs become simple Type 1 fonts whose encoding names the glyphs
// shown, spread over several resources when a page needs more than one byte of codes.
#include "core/editing/shaped_text.h"
#include "core/mupdf/convert_text.h"
#include "core/mupdf/document.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QPointF>
#include <QString>

#include <array>
#include <memory>
#include <optional>

namespace vivuruzoriz::editing {

// The PDF font name of a standard-font short name ("helv" -> "Helvetica"); empty if none.
QByteArray standard_base_font(const QString& short_name);
// The character's code in WinAnsiEncoding, which the standard fonts are written with; -1
// for a character it lacks.
int winansi_code(char32_t c);
// The marked-content operator after which what is drawn reads as text (till its EMC); with
// alt, the same text described as alt too.
QByteArray actual_text_start(const QString& text, const QString& alt = {});

class PageTextWriter {
public:
    PageTextWriter(mupdf::Document& doc, int page);

    // Puts the program on the page under name (a resource of that name already there is
    // reused and, when an earlier writer cut it down, grown by what this one shows). Returns
    // the parsed program.
    const mupdf::TextFont& use_program(const QString& name, const QByteArray& program);
    // One of the twelve standard fonts by short name.
    const mupdf::TextFont& use_standard(const QString& short_name);
    const mupdf::TextFont* font(const QString& name) const;
    // Whether show() writes a blank of the text as a character that reads back as a space,
    // also where the program has no glyph of its own for it.
    bool writes_spaces(const QString& name) const;
    // Whether a space shown in the font reads back as a space.
    bool shows_spaces(const QString& name) const;

    // Text on a baseline starting at `at` (unrotated page coordinates), rotated counter-
    // clockwise by `rotate` degrees. The font must have been put on the page first.
    void show(const QString& name, const QString& text, const QPointF& at, double size,
              const std::array<double, 3>& color, double rotate, bool invisible = false);

    // Glyphs of a TrueType or OpenType program put on the page with use_program, as a shaper
    // placed them left to right from `at`. A glyph no character of the program names (a
    // joined form) reads back as the text it stands for; a negative glyph number only moves the
    // pen.
    void show_glyphs(const QString& name, const QList<ShapedGlyph>& glyphs, const QPointF& at, double size,
                     const std::array<double, 3>& color, double rotate);

    // What is shown between these reads as text instead of its letters.
    void begin_actual_text(const QString& text);
    void end_actual_text();
    // A whole line that readers take as `text` and that is described as `alt`; the letters
    // shown till end_line_text get no text of their own (readers take the innermost).
    void begin_line_text(const QString& text, const QString& alt);
    void end_line_text();

    // Horizontal scaling of the letters shown from now on (1 as designed).
    void set_scale(double scale) { scale_ = scale; }
    // Points put after each letter shown from now on with show and show_codes (0 as designed).
    void set_letter_spacing(double points) { spacing_ = points; }

    // One-byte codes drawn with a font resource the page already has, as it is.
    void show_codes(const QByteArray& resource, const QByteArray& codes, const QPointF& at, double size,
                    const std::array<double, 3>& color, double rotate);

    // Puts a font object the page had back under its resource name, when removing text took
    // it out of the page's resources.
    void keep_font_object(const QByteArray& resource, const mupdf::Obj& font);
    // Pieces of codes drawn one after the other with a font resource the page already has;
    // a piece with a text reads as that text.
    void show_code_pieces(const QByteArray& resource, const QList<std::pair<QByteArray, QString>>& pieces,
                          const QPointF& at, double size, const std::array<double, 3>& color, double rotate);

    // Completes the fonts and appends what was shown as a new content stream; nothing when
    // nothing was shown.
    void finish();

private:
    enum class Kind { Standard, Composite, Cut, Simple };
    // One simple font resource of a Type 1 program: its codes name glyphs by name.
    struct SimpleResource {
        QByteArray name;
        mupdf::Obj font;
        std::array<QByteArray, 256> glyphs;  // empty where the code is free
        std::array<int, 256> widths{};
        std::array<QString, 256> text;
        bool changed = false;
    };
    struct Entry {
        std::shared_ptr<mupdf::TextFont> font;
        Kind kind = Kind::Standard;
        QByteArray program;
        QSet<int> glyphs;                      // Cut: glyphs shown
        std::optional<QSet<int>> kept;         // Cut: glyphs the page's resource already has
        std::shared_ptr<QList<SimpleResource>> simple;
        mupdf::Obj descriptor;                 // Simple: shared by its resources
        QMap<int, QString> shaped;             // glyphs shown for text no character names
    };
    mupdf::Obj font_dict();
    void write_pieces(const QList<std::pair<QByteArray, QByteArray>>& pieces, const QPointF& at, double size,
                      const std::array<double, 3>& color, double rotate, bool invisible);
    // The text as runs of (resource, hexadecimal codes), codes given out as glyphs come.
    QList<std::pair<QByteArray, QByteArray>> simple_pieces(const QString& name, Entry& entry, const QString& text);
    // The next resource of the program: one an earlier writer made, or with create a new one;
    // null when there is no earlier one left and create is false.
    SimpleResource* open_simple(const QString& name, Entry& entry, bool create);
    void finish_simple(Entry& entry);
    // Cuts the Type 1 program this writer embedded for the entry down to the glyphs its
    // resources name, and names it as a subset.
    void cut_simple_program(Entry& entry);
    void finish_cut(const QString& name, Entry& entry);

    mupdf::Document& doc_;
    int page_;
    QHash<QString, Entry> fonts_;
    QByteArray content_;
    double scale_ = 1;
    double spacing_ = 0;
    bool line_text_ = false;
    std::array<double, 6> to_pdf_;
};

// Appends data to the page as a new content stream object. When the page's own content
// leaves the graphics state changed (an unbalanced q, a top-level cm, clip or gs), it is
// first wrapped in q ... Q so that the new content draws in the page's default space.
void append_page_content(mupdf::Document& doc, int page, const QByteArray& data);

// Rewrites the composite font's ToUnicode map so that a glyph shared by several characters
// reads back as the plainest of them (U+0020 rather than U+00A0, U+002D rather than U+2010),
// and a ligature as its letters.
// Leaves the map alone when it is not a stream or the program does not parse.
// Glyphs that `shaped` lists and no character of the program names (joined forms) read back
// as the text given there, and such glyphs an earlier writer listed keep their text.
void prefer_plain_unicode(mupdf::Document& doc, const mupdf::Obj& font_object, const QByteArray& program,
                          const QMap<int, QString>& shaped = {});

}  // namespace vivuruzoriz::editing
