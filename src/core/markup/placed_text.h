#pragma once
// Placed text: per-character format runs of a text, and the layout and drawing of text
// in a chosen font into a small one-page source PDF.
#include "core/fonts/fonts.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace vivuruzoriz {

// (bold, italic, underline, strikeout) of one character.
struct Format {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeout = false;

    bool operator==(const Format&) const = default;
};

inline const QStringList STYLE_KEYS{QStringLiteral("bold"), QStringLiteral("italic"),
                                    QStringLiteral("underline"), QStringLiteral("strikeout")};

// The characters start..end (end excluded, line breaks counted) have this format instead
// of the text's base format.
struct FormatRun {
    int start = 0;
    int end = 0;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeout = false;

    bool operator==(const FormatRun&) const = default;
    Format format() const { return {bold, italic, underline, strikeout}; }
};

using Runs = QList<FormatRun>;

// One format per character: the base, overwritten by each run in order.
QList<Format> char_formats(const QString& text, const Format& base, const Runs& runs);
// The fewest runs that give these formats; characters in the base format get none.
Runs make_runs(const QList<Format>& formats, const Format& base);
// The formats under the old base with the `changed` keys set to the new base's values,
// as runs against the new base.
Runs normalize_runs(const QString& text, const Format& old_base, const Format& new_base, const Runs& runs,
                    const QStringList& changed);
// Runs carried through a change of the words made outside the on-page editor: new
// characters take the format of their neighbour before (else after) them.
Runs edit_runs(const QString& old_text, const QString& new_text, const Format& base, const Runs& runs);

// ---- layout and drawing ---------------------------------------------------------

// Lengths in points; factors of the font size.
inline constexpr double PADDING = 2.0;     // between the text and each edge of its box
inline constexpr double LEADING = 1.15;    // ems; the editor box of a new placed text
inline constexpr double MIN_SIZE = 4.0;
inline constexpr double MAX_SIZE = 144.0;
inline constexpr double UNDERLINE = 0.12;  // below the baseline
inline constexpr double STRIKEOUT = 0.28;  // above the baseline
inline constexpr double RULE = 0.06;       // underline and strike-out thickness
inline constexpr double SLANT = 0.2;       // shear of synthesised italics
inline constexpr double BOLD_STROKE = 0.04;  // outline of synthesised bold

// A stretch of a line in one face with one underline and strike-out setting.
struct TextPiece {
    QString text;
    Face face;
    bool underline = false;
    bool strikeout = false;
    double x = 0;  // from the line's start
};

struct TextLine {
    QList<TextPiece> pieces;
    double width = 0;
};

// What text is laid out and drawn with besides its size.
struct TextOptions {
    std::array<double, 3> color{0, 0, 0};
    QString font = DEFAULT_FAMILY;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeout = false;
    mupdf::Document* doc = nullptr;  // the text's document: its own fonts may be used
    Runs runs;
    std::optional<double> wrap_width;
};

// The face the whole text is drawn in: the family's, or Noto Sans when that cannot draw
// every character (a font found only in the document is kept). Throws FontError.
Face face_for(const QString& text, const QString& font = DEFAULT_FAMILY, bool bold = false, bool italic = false,
              mupdf::Document* doc = nullptr);
// The lines of the text; underline and strike-out settings are those of options.
QList<TextLine> layout_lines(const QString& text, double font_size, const TextOptions& options = {});
// Width and height of the text's box, margins included.
QSizeF layout_size(const QString& text, double font_size, const TextOptions& options = {});
// The source PDF whose one page is the text's box. Throws FontError.
QByteArray render(const QString& text, double font_size, const TextOptions& options = {});
double clamp_size(double font_size);
// The next larger (step > 0) or smaller size of the text-size list.
double size_steps(double font_size, double step);

// ---- placed-text and symbol items -----------------------------------------------------
// None of these writes to the document: callers add or replace the specs.

class PdfSession;
struct MarkupSpec;
struct Rect;
struct Style;

// The drawing options of an item's style (no wrap width).
TextOptions text_options(const Style& style, mupdf::Document* doc);

// A new placed text whose box has its top-left corner at top_left (displayed page
// coordinates). Throws FontError.
MarkupSpec placed_text(PdfSession& session, int page, const QPointF& top_left, const QString& text,
                       const Style& style, const std::optional<QString>& mark_id = std::nullopt,
                       const QString& author = {});

// What restyled_text changes; unset fields stay as they are.
struct TextChanges {
    std::optional<QString> text;
    std::optional<double> font_size;
    std::optional<std::array<double, 3>> color;
    std::optional<QPointF> top_left;  // displayed page coordinates
    // Format changes.
    std::optional<QString> font;
    std::optional<bool> bold;
    std::optional<bool> italic;
    std::optional<bool> underline;
    std::optional<bool> strikeout;
    std::optional<Runs> runs;
};
// The same placed text with new words, size, colour, format and/or position.
MarkupSpec restyled_text(PdfSession& session, const MarkupSpec& spec, const TextChanges& changes = {});
// Placed text dragged into new_rect (unrotated): a move, or a resize that scales the text.
MarkupSpec fitted_text(PdfSession& session, const MarkupSpec& spec, const Rect& new_rect);
// A new symbol of its default size centred at center (displayed). Throws PdfError for a
// name that is not a symbol.
MarkupSpec symbol(PdfSession& session, int page, const QPointF& center, const QString& name,
                  const std::array<double, 3>& color, const QString& author = {});
// The same symbol in another colour, drawn anew at its default size; the box stays.
MarkupSpec recolored_symbol(const MarkupSpec& spec, const std::array<double, 3>& color);

}  // namespace vivuruzoriz
