#pragma once
// Markup items: comments, shapes, text markup, notes, text boxes, callouts, attachments
// and appearance items (stamps, seals, signatures, placed text, symbols, images). Each of
// ours is a standard annotation that also carries its full description as JSON, so every
// change rewrites it from a changed description with the same id.
#include "core/pages/page_coords.h"
#include "core/markup/placed_text.h"
#include "core/mupdf/document.h"

#include <QByteArray>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QVariantMap>

#include <array>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>

namespace vivuruzoriz {

class PdfSession;

using Point = QPointF;
using Color = std::array<double, 3>;

// x0 <= x1, y0 <= y1 in unrotated page coordinates (y down).
struct Rect {
    double x0 = 0;
    double y0 = 0;
    double x1 = 0;
    double y1 = 0;

    bool operator==(const Rect&) const = default;
    double width() const { return x1 - x0; }
    double height() const { return y1 - y0; }
    QRectF to_qrect() const { return QRectF(QPointF(x0, y0), QPointF(x1, y1)); }
    static Rect from_qrect(const QRectF& r);
};

enum class Kind {
    RECT,
    ELLIPSE,
    LINE,
    ARROW,
    INK,
    HIGHLIGHT,
    UNDERLINE,
    STRIKEOUT,
    NOTE,
    TEXTBOX,
    STAMP,
    SEAL,
    SIGNATURE,
    INITIALS,
    TEXT,
    SYMBOL,
    IMAGE,
    POLYGON,
    POLYLINE,
    CALLOUT,
    CARET,
    REPLACE,
    CLOUD,
    ATTACH,
    INK_ERASER,
};

inline constexpr std::array<Kind, 25> ALL_KINDS{
    Kind::RECT,      Kind::ELLIPSE,  Kind::LINE,     Kind::ARROW,   Kind::INK,      Kind::HIGHLIGHT, Kind::UNDERLINE,
    Kind::STRIKEOUT, Kind::NOTE,     Kind::TEXTBOX,  Kind::STAMP,   Kind::SEAL,     Kind::SIGNATURE, Kind::INITIALS,
    Kind::TEXT,      Kind::SYMBOL,   Kind::IMAGE,    Kind::POLYGON, Kind::POLYLINE, Kind::CALLOUT,   Kind::CARET,
    Kind::REPLACE,   Kind::CLOUD,    Kind::ATTACH,   Kind::INK_ERASER,
};

// Kinds whose comment opens in a pop-up box.
inline constexpr std::array<Kind, 14> POPUP_KINDS{
    Kind::NOTE,  Kind::HIGHLIGHT, Kind::UNDERLINE, Kind::STRIKEOUT, Kind::REPLACE, Kind::CARET,   Kind::RECT,
    Kind::ELLIPSE, Kind::LINE,    Kind::ARROW,     Kind::INK,       Kind::POLYGON, Kind::POLYLINE, Kind::CLOUD,
};

// The word stored in JSON ("rect", "ink_eraser", ...).
QString kind_value(Kind kind);
std::optional<Kind> kind_from_value(const QString& value);
// The name shown to the user.
QString label(Kind kind);
bool uses_appearance(Kind kind);
bool placed(Kind kind);
bool text_markup(Kind kind);
bool movable(Kind kind);
bool keeps_aspect(Kind kind);
bool stretchable(Kind kind);
bool is_popup_kind(Kind kind);

struct StyleChanges;

struct Style {
    Color color{0.85, 0.1, 0.1};
    std::optional<Color> fill;
    double width = 2.0;
    double opacity = 1.0;
    double font_size = 12.0;
    QString font = QStringLiteral("Helvetica");
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeout = false;
    Runs runs;

    bool operator==(const Style&) const = default;
    Format base_format() const { return {bold, italic, underline, strikeout}; }
    // Helvetica without any format: the PDF library can draw such a text alone.
    bool plain_text() const;
    // "font", "bold", "italic", "underline", "strikeout".
    QVariantMap text_format() const;
    Style with_format(const QString& text, const StyleChanges& changes) const;
};

// Fields to replace in a Style; unset ones stay.
struct StyleChanges {
    std::optional<Color> color;
    std::optional<std::optional<Color>> fill;
    std::optional<double> width;
    std::optional<double> opacity;
    std::optional<double> font_size;
    std::optional<QString> font;
    std::optional<bool> bold;
    std::optional<bool> italic;
    std::optional<bool> underline;
    std::optional<bool> strikeout;
    std::optional<Runs> runs;
};

struct MarkupSpec {
    QString mark_id;
    int page = 0;
    Kind kind = Kind::RECT;
    Rect rect;
    QList<Point> points;
    QList<int> strokes;
    Style style;
    QString text;
    QString author;
    std::optional<QByteArray> source;  // never in the JSON
    std::optional<Rect> popup;
    bool popup_open = false;
    // Appearance items: the page rotation the picture was made upright under, when that is
    // not the page's rotation now (none: the page's own). A picture turns with its page, so
    // a later move, restyle or flatten keeps it the way it shows. Never in the JSON: the
    // annotation keeps it as its appearance's /Matrix.
    std::optional<int> turn;

    bool operator==(const MarkupSpec&) const = default;
};

// A VAVISpec text that cannot be read as a spec.
class SpecError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Compact, ASCII-only JSON with a fixed key order; floats always carry a decimal point.
QByteArray to_json(const MarkupSpec& spec);
// Throws SpecError for anything that is not a well-formed spec.
MarkupSpec from_json(const QByteArray& json, const std::optional<QByteArray>& source = std::nullopt);

struct Reply {
    QString item_id;
    int xref = 0;
    QString author;
    QString text;
    QString modified;

    bool operator==(const Reply&) const = default;
};

inline const QStringList FOREIGN_NOTE_TYPES{
    QStringLiteral("Ink"),     QStringLiteral("Line"),     QStringLiteral("Text"),     QStringLiteral("Caret"),
    QStringLiteral("Circle"),  QStringLiteral("Square"),   QStringLiteral("Polygon"),  QStringLiteral("PolyLine"),
    QStringLiteral("Squiggly"), QStringLiteral("Highlight"), QStringLiteral("StrikeOut"), QStringLiteral("Underline"),
};

struct MarkupItem {
    int page = 0;
    int xref = 0;
    Rect rect;
    std::optional<Kind> kind;
    QString type_name;
    QString author;
    QString text;
    std::optional<MarkupSpec> spec;
    QString item_id;
    std::optional<Rect> popup;
    bool popup_open = false;
    QString modified;
    QList<Reply> replies;
    // Drawn upright whatever the page's turn, pinned at the unrotated top-left corner of its
    // box (the NoRotate flag: note and attachment icons).
    bool upright = false;

    bool operator==(const MarkupItem&) const = default;
    bool ours() const { return spec.has_value(); }
    bool has_note() const;
};

// Annotation names and the description key. In a namespace of their own: other features
// have names of the same kind (redaction marks have an NM_PREFIX too).
namespace markup {
inline const QString NM_PREFIX = QStringLiteral("vavi-mk-");
inline const QString COMPANION_PREFIX = QStringLiteral("vavi-mkc-");
inline const QString REPLY_PREFIX = QStringLiteral("vavi-reply-");
inline constexpr const char* SPEC_KEY = "VAVISpec";
}  // namespace markup
inline constexpr double POPUP_WIDTH = 200.0;
inline constexpr double POPUP_HEIGHT = 110.0;

// 16 lower-case hex digits of a random version-4 UUID.
QString new_id();

// Needs at least one point.
Rect bounds(const QList<Point>& points);
// Where a new pop-up box goes for an item whose box is anchor (both unrotated).
Rect default_popup(const PageGeometry& page, const Rect& anchor);
// Tip, knee, and the middle of the box side facing the tip.
std::array<Point, 3> callout_line(const Rect& box, const Point& tip);
Rect callout_spec_rect(const Rect& box, const Point& tip);
// Where an upright item (MarkupItem::upright) with this box shows, in displayed coordinates.
QRectF upright_box(const PageGeometry& page, const Rect& rect);
// The box an upright item needs to show at `shown` (displayed coordinates).
Rect upright_rect(const PageGeometry& page, const QRectF& shown);
// The item fitted into new_rect; line widths, text, source and pop-up stay.
MarkupSpec transformed(const MarkupSpec& spec, const Rect& new_rect);

// ---- Writing ----

inline constexpr double TEXTBOX_PADDING = 2.0;
inline constexpr double TEXTBOX_LEADING = 1.25;

// Writes the annotation for spec on its page and returns its object number. Raises
// PdfError before anything is written when the description cannot be drawn.
int add_markup(PdfSession& session, const MarkupSpec& spec);
// Height a text box of this width needs so that no wrapped line is clipped.
double textbox_height(const QString& text, double width, double font_size, const std::optional<Style>& style = {},
                      const mupdf::Document* doc = nullptr);

// Where a text box's or callout's text is drawn in its box, in points from the box's top-left
// as shown: the left edge, the first baseline, the distance between baselines and the width
// lines wrap at. Throws FontError when no font draws the text.
struct BoxTextPlace {
    double left = 0;
    double baseline = 0;
    double line_spacing = 0;
    double wrap_width = 0;
    QString family;  // the family the program draws the text in; empty where the library draws it
};
BoxTextPlace box_text_place(Kind kind, const Style& style, const QString& text, double width,
                            const mupdf::Document* doc = nullptr);

// What the eraser left of a freehand drawing.
struct InkUntouched {};
struct InkErased {};
using EraseResult = std::variant<InkUntouched, InkErased, MarkupSpec>;
EraseResult erase_from_ink(const MarkupSpec& spec, const QList<Point>& path, double radius);

// "D:YYYYMMDDHHmmSS+HH'mm'" of the local time now.
QString pdf_date_now();

// ---- Listing, threads, pop-ups ----

// One annotation drawn alone: RGBA, 8 bits per channel, rows top to bottom.
struct ItemImage {
    int width = 0;
    int height = 0;
    int stride = 0;
    QByteArray samples;
};

QList<MarkupItem> list_markup(PdfSession& session, const std::optional<QList<int>>& pages = std::nullopt);
MarkupItem find_item(PdfSession& session, const QString& item_id);
QString add_reply(PdfSession& session, const QString& parent_id, const QString& text, const QString& author = {},
                  const std::optional<QString>& reply_id = std::nullopt);
QString set_reply_text(PdfSession& session, const QString& reply_id, const QString& text,
                       const std::optional<QString>& author = std::nullopt);
std::pair<QString, Reply> remove_reply(PdfSession& session, const QString& reply_id);
// The author of a reply; PdfError when it no longer exists.
QString reply_author(PdfSession& session, const QString& reply_id);
std::pair<std::optional<Rect>, bool> set_popup(PdfSession& session, const QString& item_id,
                                               const std::optional<Rect>& rect = std::nullopt,
                                               std::optional<bool> open = std::nullopt, bool modified = true);
std::optional<ItemImage> render_item(PdfSession& session, const QString& item_id, double scale);
void set_hidden(PdfSession& session, const QString& item_id, bool hidden);

// ---- Removing, replacing, flattening ----

// Enough to put back another program's deleted annotation.
struct RemovedForeign {
    int page = 0;
    QByteArray source;                // the annotation object in compact PDF syntax
    std::optional<QByteArray> popup;  // its pop-up object likewise
    // A small PDF keeping copies of the annotation's appearance streams: a save in between
    // drops the originals, and another program's drawing cannot be made anew.
    QByteArray appearance;

    bool operator==(const RemovedForeign&) const = default;
};
using Removed = std::variant<MarkupSpec, RemovedForeign>;

Removed remove_markup(PdfSession& session, const QString& item_id);
QString restore_markup(PdfSession& session, const Removed& removed);
void replace_markup(PdfSession& session, const MarkupSpec& old_spec, const MarkupSpec& new_spec);
QString set_foreign_text(PdfSession& session, const QString& item_id, const QString& text,
                         const std::optional<QString>& author = std::nullopt);
struct Flattened {
    MarkupSpec spec;
    QList<int> contents_before;  // the page's content stream object numbers, in order
};
Flattened flatten_markup(PdfSession& session, const QString& item_id);
void unflatten_markup(PdfSession& session, const MarkupSpec& spec, const QList<int>& contents_before);
QList<Flattened> flatten_page(PdfSession& session, int index);
void unflatten_page(PdfSession& session, const QList<Flattened>& done);

}  // namespace vivuruzoriz
