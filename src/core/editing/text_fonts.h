#pragma once
// Which font draws new text for a page line, and writing text so that copying and
// searching read it back as typed: the line's own embedded program when it draws every
// character, else the standard font of the line's style for Latin text, else Noto Sans.
#include "core/editing/text_lines.h"
#include "core/fonts/fallback.h"
#include "core/mupdf/convert_text.h"
#include "core/mupdf/document.h"

#include <QByteArray>
#include <QList>
#include <QPointF>
#include <QString>

#include <array>
#include <optional>
#include <utility>

namespace vivuruzoriz::editing {

// "VAVINoto": the program's own Noto Sans.
inline const QString NOTO_RESOURCE = QStringLiteral("VAVINoto");

// A resource name and its program; no program for a standard font.
struct FontChoice {
    QString name;
    std::optional<QByteArray> program;
    bool operator==(const FontChoice&) const = default;
};

struct LineChar {
    char32_t c = 0;
    QPointF origin;
    bool operator==(const LineChar&) const = default;
};

// A word and its baseline start.
using WordRun = std::pair<QString, QPointF>;

FontChoice choose_font(mupdf::Document& doc, int page, const TextLine& line, const QString& text);

// A stretch of new text and the font that draws it.
struct FontRun {
    QString text;
    FontChoice font;
    bool operator==(const FontRun&) const = default;
};
// The text cut into runs whose fonts draw every character: the line's own program where it
// has the characters, the line's standard font for the rest of Latin-1, then the fallback
// faces. Throws MissingCharacters, before anything is written, for what no font draws.
QList<FontRun> choose_fonts(mupdf::Document& doc, int page, const TextLine& line, const QString& text);
// The runs with each cut-down fallback program swapped for one of the same font that an
// earlier edit put on the page and that draws the run's letters (with its joining rules where
// the letters join), so that rewriting a line adds no font each time.
QList<FontRun> reuse_page_programs(mupdf::Document& doc, int page, const QList<FontRun>& runs);
// The same for text in a standard style ("sans", "serif", "mono") or in `first` when given.
QList<FontRun> fallback_fonts(const QString& text, const QString& family_key, bool bold, bool italic,
                              const std::optional<Face>& first = std::nullopt);
// Writes the runs one after the other along direction from point, in one content stream;
// letter_spacing points go after each character.
void insert_runs(mupdf::Document& doc, int page, const QPointF& point, const QList<FontRun>& runs, double size,
                 const std::array<double, 3>& color, double rotate, const QPointF& direction = QPointF(1, 0),
                 double letter_spacing = 0);
// None when the line keeps its own font, else the name of the font that will draw it.
std::optional<QString> font_change(mupdf::Document& doc, const TextLine& line, const QString& text);

// The embedded programs on the page behind a span font name, each once.
QList<QByteArray> font_candidates(mupdf::Document& doc, int page, const QString& name);
// The candidate whose advances match the line's letter spacing best; line may be null.
std::optional<QByteArray> embedded_font(mupdf::Document& doc, int page, const QString& name, const TextLine* line);
// How far `text` set in `font` at `size` reaches along its baseline; a space the font
// lacks takes its no-break space, else a quarter of the size.
double text_advance(const mupdf::TextFont& font, const QString& text, double size);
// The line's characters (spaces included) in writing order.
QList<LineChar> line_chars(const mupdf::Document& doc, int page, const TextLine& line);
// Whether the program really draws the character (a subset may keep a glyph slot with an
// empty outline). Cached per program and character.
bool inked(const QByteArray& program, const mupdf::TextFont& font, char32_t c);
// The font name under which text written with the program reads back; empty on failure.
QString span_name(const QByteArray& program);

// Writes text with its baseline starting at point, in front of the page's content.
void insert_text(mupdf::Document& doc, int page, const QPointF& point, const QString& text, const QString& name,
                 const std::optional<QByteArray>& program, double size, const std::array<double, 3>& color,
                 double rotate, const QPointF& direction = QPointF(1, 0),
                 const std::optional<QList<WordRun>>& runs = std::nullopt, double letter_spacing = 0);
QList<WordRun> word_runs(const mupdf::TextFont& font, const QString& text, double size, const QPointF& point,
                         const QPointF& direction);

// The counter-clockwise angle in degrees, from 0 up to 360, of a writing direction in
// unrotated coordinates (y down): 0 to the right, 90 upwards.
double rotation_of(const QPointF& direction);
// The standard font short name ("helv", "tibi", ...) for a span font name and flags.
QString base14_for(const QString& font, int flags);
// A font name without subset tag, lower case, letters and digits only.
QString norm_font_name(const QString& name);
// The program's own Noto Sans; throws FontError when its file cannot be read.
QByteArray noto_program();

}  // namespace vivuruzoriz::editing
