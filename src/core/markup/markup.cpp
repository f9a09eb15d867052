/*
 * Holds the rules for markup items that need no open document: the traits of each kind, the JSON
 * form of a description, and the geometry of boxes, callouts, ink and pop-ups. Kind questions are
 * answered from one constant table. A description goes out through to_json and comes back through
 * from_json, whose small readers check each value's type and throw SpecError, so a bad file never
 * gives a half-read item. The geometry helpers work in unrotated page coordinates and go through
 * displayed coordinates where a turned page matters. Nothing here keeps state between calls.
 */
#include "core/markup/markup.h"

#include "core/markup/markup_internal.h"

#include <QUuid>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace vivuruzoriz {

namespace {

using Json = nlohmann::ordered_json;

// One row of fixed traits. The value word is what the JSON stores, so changing one makes
// descriptions already saved with it unreadable; the label is only for display.
struct KindInfo {
    Kind kind;
    const char* value;
    const char* label;
    bool appearance;
    bool placed;
    bool text_markup;
    bool stretchable;
};

// The rows must stand in the order of the Kind enum, since info() takes the enum's number as the
// index: HIGHLIGHT is 5 and its row is the sixth. A new kind needs its row at the same position
// and a larger array size.
constexpr std::array<KindInfo, 25> KINDS{{
    {Kind::RECT, "rect", "Rectangle", false, false, false, false},
    {Kind::ELLIPSE, "ellipse", "Ellipse", false, false, false, false},
    {Kind::LINE, "line", "Line", false, false, false, false},
    {Kind::ARROW, "arrow", "Arrow", false, false, false, false},
    {Kind::INK, "ink", "Freehand", false, false, false, false},
    {Kind::HIGHLIGHT, "highlight", "Highlight", false, false, true, false},
    {Kind::UNDERLINE, "underline", "Underline", false, false, true, false},
    {Kind::STRIKEOUT, "strikeout", "Strike-out", false, false, true, false},
    {Kind::NOTE, "note", "Note", false, false, false, false},
    {Kind::TEXTBOX, "textbox", "Text box", false, false, false, false},
    {Kind::STAMP, "stamp", "Stamp", true, false, false, true},
    {Kind::SEAL, "seal", "Seal", true, false, false, true},
    {Kind::SIGNATURE, "signature", "Signature", true, true, false, false},
    {Kind::INITIALS, "initials", "Initials", true, true, false, false},
    {Kind::TEXT, "text", "Text", true, true, false, false},
    {Kind::SYMBOL, "symbol", "Symbol", true, true, false, false},
    {Kind::IMAGE, "image", "Image", true, true, false, false},
    {Kind::POLYGON, "polygon", "Polygon", false, false, false, false},
    {Kind::POLYLINE, "polyline", "Polyline", false, false, false, false},
    {Kind::CALLOUT, "callout", "Callout", false, false, false, false},
    {Kind::CARET, "caret", "Inserted text", false, false, false, false},
    {Kind::REPLACE, "replace", "Replaced text", false, false, true, false},
    {Kind::CLOUD, "cloud", "Cloud", false, false, false, false},
    {Kind::ATTACH, "attach", "Attached file", false, false, false, false},
    {Kind::INK_ERASER, "ink_eraser", "Eraser", false, false, false, false},
}};

const KindInfo& info(Kind kind) { return KINDS[std::size_t(kind)]; }

QString qstr(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
std::string stdstr(const QString& s)
{
    const QByteArray utf8 = s.toUtf8();
    return std::string(utf8.constData(), std::size_t(utf8.size()));
}

// Takes doubles, so even whole numbers are stored as floats: 72 is written as 72.0.
Json number_array(std::initializer_list<double> values)
{
    Json a = Json::array();
    for (double v : values)
        a.push_back(v);
    return a;
}

Json rect_json(const Rect& r) { return number_array({r.x0, r.y0, r.x1, r.y1}); }
Json color_json(const Color& c) { return number_array({c[0], c[1], c[2]}); }

// The single way out for malformed input. Being noreturn, it lets a reader such as read_bool end
// on it without a return value.
[[noreturn]] void bad(const char* what) { throw SpecError(std::string("Not a markup description: ") + what); }

double read_number(const Json& j, const char* what)
{
    if (!j.is_number())
        bad(what);
    return j.get<double>();
}

bool read_bool(const Json& j, const char* what)
{
    // Read as a truth value, as a loosely written file may hold 0 or 1.
    if (j.is_boolean())
        return j.get<bool>();
    if (j.is_number())
        return j.get<double>() != 0;
    if (j.is_null())
        return false;
    bad(what);
}

// The range is checked before the cast, because converting a double that does not fit an int is
// undefined. A fraction is cut off: 2.7 gives 2.
int read_int(const Json& j, const char* what)
{
    const double v = read_number(j, what);
    if (!std::isfinite(v) || std::abs(v) > 1e9)
        bad(what);
    return int(v);
}

QString read_string(const Json& j, const char* what)
{
    if (!j.is_string())
        bad(what);
    return qstr(j.get_ref<const std::string&>());
}

// The array must hold exactly N numbers; a shorter or longer one is refused, not padded or cut.
template <std::size_t N>
std::array<double, N> read_numbers(const Json& j, const char* what)
{
    if (!j.is_array() || j.size() != N)
        bad(what);
    std::array<double, N> out{};
    for (std::size_t i = 0; i < N; ++i)
        out[i] = read_number(j[i], what);
    return out;
}

Rect read_rect(const Json& j, const char* what)
{
    const auto v = read_numbers<4>(j, what);
    return Rect{v[0], v[1], v[2], v[3]};
}

// Starts from the default Style and overwrites only the keys present, so a missing key keeps its
// default and an unknown key is ignored. A known key with a value of the wrong type still throws.
Style read_style(const Json& j)
{
    if (!j.is_object())
        bad("style");
    Style s;
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string& key = it.key();
        const Json& v = it.value();
        if (key == "color") {
            s.color = read_numbers<3>(v, "color");
        } else if (key == "fill") {
            // A null fill means no fill.
            if (v.is_null())
                s.fill.reset();
            else
                s.fill = read_numbers<3>(v, "fill");
        } else if (key == "width") {
            s.width = read_number(v, "width");
        } else if (key == "opacity") {
            s.opacity = read_number(v, "opacity");
        } else if (key == "font_size") {
            s.font_size = read_number(v, "font_size");
        } else if (key == "font") {
            s.font = read_string(v, "font");
        } else if (key == "bold") {
            s.bold = read_bool(v, "bold");
        } else if (key == "italic") {
            s.italic = read_bool(v, "italic");
        } else if (key == "underline") {
            s.underline = read_bool(v, "underline");
        } else if (key == "strikeout") {
            s.strikeout = read_bool(v, "strikeout");
        } else if (key == "runs") {
            if (!v.is_array())
                bad("runs");
            // Each run is six values in the order to_json writes them: start, end, bold, italic,
            // underline, strikeout.
            for (const Json& r : v) {
                if (!r.is_array() || r.size() != 6)
                    bad("runs");
                s.runs.append(FormatRun{read_int(r[0], "runs"), read_int(r[1], "runs"), read_bool(r[2], "runs"),
                                  read_bool(r[3], "runs"), read_bool(r[4], "runs"), read_bool(r[5], "runs")});
            }
        }
    }
    return s;
}

}  // namespace

Rect Rect::from_qrect(const QRectF& r)
{
    // A rectangle dragged up or leftwards has negative sizes, which would break x0 <= x1: one at
    // (10, 10) sized -4 by -4 becomes 6, 6, 10, 10.
    const QRectF n = r.normalized();
    return Rect{n.left(), n.top(), n.right(), n.bottom()};
}

QString kind_value(Kind kind) { return QString::fromLatin1(info(kind).value); }

// The match is exact and case-sensitive; an unknown word gives none, which from_json turns into a
// SpecError.
std::optional<Kind> kind_from_value(const QString& value)
{
    for (const KindInfo& k : KINDS)
        if (value == QLatin1String(k.value))
            return k.kind;
    return std::nullopt;
}

QString label(Kind kind) { return QString::fromLatin1(info(kind).label); }
bool uses_appearance(Kind kind) { return info(kind).appearance; }
bool placed(Kind kind) { return info(kind).placed; }
bool text_markup(Kind kind) { return info(kind).text_markup; }
// Only highlight, underline, strike-out and replaced text are fixed in place.
bool movable(Kind kind) { return !text_markup(kind); }
bool keeps_aspect(Kind kind) { return uses_appearance(kind); }
bool stretchable(Kind kind) { return info(kind).stretchable; }
bool is_popup_kind(Kind kind) { return std::find(POPUP_KINDS.begin(), POPUP_KINDS.end(), kind) != POPUP_KINDS.end(); }

// Any run at all makes the text count as formatted, even one whose flags equal the base format.
bool Style::plain_text() const
{
    return font == QLatin1String("Helvetica") && !bold && !italic && !underline && !strikeout && runs.isEmpty();
}

QVariantMap Style::text_format() const
{
    return {{QStringLiteral("font"), font},
            {QStringLiteral("bold"), bold},
            {QStringLiteral("italic"), italic},
            {QStringLiteral("underline"), underline},
            {QStringLiteral("strikeout"), strikeout}};
}

// Copies the style, applies the set fields, then brings the runs in line with the new base format.
// The style itself is not changed, so the old base format is still at hand for that last step.
Style Style::with_format(const QString& text, const StyleChanges& changes) const
{
    Style s = *this;
    if (changes.color)
        s.color = *changes.color;
    // The optional is nested: an outer value holding an empty inner one removes the fill, while an
    // unset outer one leaves it alone.
    if (changes.fill)
        s.fill = *changes.fill;
    if (changes.width)
        s.width = *changes.width;
    if (changes.opacity)
        s.opacity = *changes.opacity;
    if (changes.font_size)
        s.font_size = *changes.font_size;
    if (changes.font)
        s.font = *changes.font;
    if (changes.bold)
        s.bold = *changes.bold;
    if (changes.italic)
        s.italic = *changes.italic;
    if (changes.underline)
        s.underline = *changes.underline;
    if (changes.strikeout)
        s.strikeout = *changes.strikeout;
    // Explicit new runs replace the old ones as they are and skip the adjustment below, which
    // would work from the old runs.
    if (changes.runs) {
        s.runs = *changes.runs;
        return s;
    }
    // Lists the flags that were set, not those that differ from before. Setting bold on a text
    // whose base is already bold must still reach a run that is not bold.
    QStringList changed;
    if (changes.bold)
        changed << QStringLiteral("bold");
    if (changes.italic)
        changed << QStringLiteral("italic");
    if (changes.underline)
        changed << QStringLiteral("underline");
    if (changes.strikeout)
        changed << QStringLiteral("strikeout");
    // The old runs were made against the old base format, so normalize_runs gets both formats, the
    // text and the touched flags. Without runs the base format says everything.
    if (!runs.isEmpty() && (!changed.isEmpty() || s.base_format() != base_format()))
        s.runs = normalize_runs(text, base_format(), s.base_format(), runs, changed);
    return s;
}

bool MarkupItem::has_note() const
{
    const bool has_words = !text.trimmed().isEmpty();
    // For our own items an empty note still counts, while other pop-up kinds need words beyond
    // white space. The kind is tested first, as it may be unset.
    if (spec)
        return kind && is_popup_kind(*kind) && (*kind == Kind::NOTE || has_words);
    // Another program's item counts with a pop-up of its own, or with words on one of the listed
    // types.
    return popup.has_value() || (has_words && FOREIGN_NOTE_TYPES.contains(type_name));
}

// Keys come out in the order they are set here, because Json is the ordered variant; moving a line
// changes the written bytes. The source and the turn are left out, so a caller must carry them
// separately.
QByteArray to_json(const MarkupSpec& spec)
{
    Json points = Json::array();
    for (const Point& p : spec.points)
        points.push_back(number_array({p.x(), p.y()}));
    Json strokes = Json::array();
    for (int n : spec.strokes)
        strokes.push_back(n);
    Json runs = Json::array();
    for (const FormatRun& r : spec.style.runs)
        runs.push_back(Json::array({r.start, r.end, r.bold, r.italic, r.underline, r.strikeout}));
    const Style& st = spec.style;
    Json style = Json::object();
    style["color"] = color_json(st.color);
    style["fill"] = st.fill ? color_json(*st.fill) : Json(nullptr);
    style["width"] = st.width;
    style["opacity"] = st.opacity;
    style["font_size"] = st.font_size;
    style["font"] = stdstr(st.font);
    style["bold"] = st.bold;
    style["italic"] = st.italic;
    style["underline"] = st.underline;
    style["strikeout"] = st.strikeout;
    style["runs"] = runs;

    Json j = Json::object();
    j["mark_id"] = stdstr(spec.mark_id);
    j["page"] = spec.page;
    j["kind"] = stdstr(kind_value(spec.kind));
    j["rect"] = rect_json(spec.rect);
    j["points"] = points;
    j["strokes"] = strokes;
    j["style"] = style;
    j["text"] = stdstr(spec.text);
    j["author"] = stdstr(spec.author);
    j["popup"] = spec.popup ? rect_json(*spec.popup) : Json(nullptr);
    j["popup_open"] = spec.popup_open;
    // Lone surrogates in a text must not make the writer throw.
    const std::string out = j.dump(-1, ' ', true, Json::error_handler_t::replace);
    return QByteArray(out.data(), qsizetype(out.size()));
}

// Reads in two steps: first the overall shape and the five required keys, then each value through
// its checking reader. Optional keys leave the field's default when absent. The source is attached
// unchanged, as the JSON does not hold it.
MarkupSpec from_json(const QByteArray& json, const std::optional<QByteArray>& source)
{
    // The last argument turns off the parser's own exceptions; a syntax error gives a discarded
    // value instead, so callers see it as a SpecError too.
    const Json j = Json::parse(json.constData(), json.constData() + json.size(), nullptr, false);
    if (j.is_discarded() || !j.is_object())
        bad("not a JSON object");
    // Must run before the lookups below: indexing a const JSON object with a missing key is
    // undefined, not an error.
    for (const char* key : {"mark_id", "page", "kind", "rect", "style"})
        if (!j.contains(key))
            bad(key);
    MarkupSpec spec;
    spec.mark_id = read_string(j["mark_id"], "mark_id");
    spec.page = read_int(j["page"], "page");
    const std::optional<Kind> kind = kind_from_value(read_string(j["kind"], "kind"));
    if (!kind)
        bad("kind");
    spec.kind = *kind;
    spec.rect = read_rect(j["rect"], "rect");
    spec.style = read_style(j["style"]);
    if (j.contains("points")) {
        const Json& pts = j["points"];
        if (!pts.is_array())
            bad("points");
        for (const Json& p : pts) {
            const auto xy = read_numbers<2>(p, "points");
            spec.points.append(Point(xy[0], xy[1]));
        }
    }
    if (j.contains("strokes")) {
        const Json& s = j["strokes"];
        if (!s.is_array())
            bad("strokes");
        for (const Json& n : s)
            spec.strokes.append(read_int(n, "strokes"));
    }
    if (j.contains("text"))
        spec.text = read_string(j["text"], "text");
    if (j.contains("author"))
        spec.author = read_string(j["author"], "author");
    if (j.contains("popup")) {
        const Json& p = j["popup"];
        // Both null and an empty array mean no pop-up; anything else must be four numbers.
        if (!p.is_null() && !(p.is_array() && p.empty()))
            spec.popup = read_rect(p, "popup");
    }
    if (j.contains("popup_open"))
        spec.popup_open = read_bool(j["popup_open"], "popup_open");
    spec.source = source;
    return spec;
}

QString new_id()
{
    // Id128 gives 32 hex digits without braces or dashes, so cutting at 16 leaves digits only.
    return QUuid::createUuid().toString(QUuid::Id128).left(16).toLower();
}

Rect bounds(const QList<Point>& points)
{
    if (points.isEmpty())
        throw std::invalid_argument("bounds of no points");
    // Starts from the first point, not from zero, so the origin is not drawn into the box: (5, 7)
    // and (9, 3) give 5, 3, 9, 7.
    Rect r{points[0].x(), points[0].y(), points[0].x(), points[0].y()};
    for (const Point& p : points) {
        r.x0 = std::min(r.x0, p.x());
        r.y0 = std::min(r.y0, p.y());
        r.x1 = std::max(r.x1, p.x());
        r.y1 = std::max(r.y1, p.y());
    }
    return r;
}

// Only the top-left corner is turned with the page; the size is kept. A 20 by 10 icon is still 20
// wide and 10 high on a page turned by 90 degrees, where mapping the whole box would swap the two.
QRectF upright_box(const PageGeometry& page, const Rect& rect)
{
    const QPointF pin = to_display(page, QRectF(rect.x0, rect.y0, 0, 0)).topLeft();
    return QRectF(pin, QSizeF(rect.width(), rect.height()));
}

// The inverse of upright_box: the corner goes back to page space and the shown size is added there
// unturned.
Rect upright_rect(const PageGeometry& page, const QRectF& shown)
{
    const QPointF pin = from_display(page, QRectF(shown.topLeft(), QSizeF(0, 0))).topLeft();
    return Rect{pin.x(), pin.y(), pin.x() + shown.width(), pin.y() + shown.height()};
}

// Works in displayed coordinates, so the sides are those the reader sees, and converts back at the
// end. It tries the right margin, then the left, then below the item. On a page 600 wide, an item
// from x 100 to 200 with its top at 50 gets a box at x 394, y 46.
Rect default_popup(const PageGeometry& page, const Rect& anchor)
{
    const QRectF a = to_display(page, anchor.to_qrect());
    const QSizeF size = page.displayed_size();
    const double w = size.width();
    const double h = size.height();
    double y = std::max(6.0, std::min(a.top() - 4, h - POPUP_HEIGHT - 6));
    const double right = w - POPUP_WIDTH - 6;
    const double left = 6;
    double x = 0;
    if (a.right() + 12 <= right) {
        // The box sits 6 from the page edge and needs 12 clear beside the item. The left side
        // needs the item to start at 218 or later: 6 + 200 + 12.
        x = right;
    } else if (a.left() - 12 >= 6 + POPUP_WIDTH) {
        x = left;
    } else {
        // Neither side has room, so the box goes 14 below the item, moved up where it would pass
        // the page's bottom margin.
        x = std::max(6.0, std::min(a.left(), right));
        y = std::min(a.bottom() + 14, h - POPUP_HEIGHT - 6);
    }
    return Rect::from_qrect(from_display(page, QRectF(x, y, POPUP_WIDTH, POPUP_HEIGHT)));
}

// The left and right sides are tested first, so a tip diagonal to the box joins a vertical side.
// For a box 100, 100, 200, 140 and a tip at (50, 90), the knee is (88, 120) and the end (100,
// 120). A tip below or inside the box gets the bottom side.
std::array<Point, 3> callout_line(const Rect& box, const Point& tip)
{
    const double mid_y = (box.y0 + box.y1) / 2;
    const double mid_x = (box.x0 + box.x1) / 2;
    if (tip.x() < box.x0)
        return {tip, Point(box.x0 - 12, mid_y), Point(box.x0, mid_y)};
    if (tip.x() > box.x1)
        return {tip, Point(box.x1 + 12, mid_y), Point(box.x1, mid_y)};
    if (tip.y() < box.y0)
        return {tip, Point(mid_x, box.y0 - 12), Point(mid_x, box.y0)};
    return {tip, Point(mid_x, box.y1 + 12), Point(mid_x, box.y1)};
}

Rect callout_spec_rect(const Rect& box, const Point& tip)
{
    return bounds({Point(box.x0, box.y0), Point(box.x1, box.y1), tip});
}

QList<std::array<Point, 4>> _quads(const QList<Point>& points)
{
    QList<std::array<Point, 4>> quads;
    // Takes whole groups of four; leftover points are dropped, so 10 points give two quads.
    for (qsizetype i = 0; i + 3 < points.size(); i += 4)
        quads.append({points[i], points[i + 1], points[i + 2], points[i + 3]});
    return quads;
}

QList<QList<Point>> _ink_strokes(const MarkupSpec& spec)
{
    // Without counts, all the points form one stroke.
    if (spec.strokes.isEmpty())
        return {spec.points};
    QList<QList<Point>> strokes;
    qsizetype at = 0;
    for (int n : spec.strokes) {
        // The counts may come from a file and disagree with the points, so each is held to what is
        // left: 7 points with counts 5 and 4 give strokes of 5 and 2. A negative count gives an
        // empty stroke.
        const qsizetype count = std::clamp<qsizetype>(n, 0, spec.points.size() - at);
        strokes.append(spec.points.mid(at, count));
        at += count;
    }
    return strokes;
}

MarkupSpec transformed(const MarkupSpec& spec, const Rect& new_rect)
{
    // Refers to the argument, not to the copy, so it still holds the old box after out.rect is
    // replaced.
    const Rect& old = spec.rect;
    // A vertical or horizontal line has a box without width or height; a factor of 1 avoids
    // dividing by zero and just moves the points along that axis.
    const double sx = old.width() == 0 ? 1.0 : new_rect.width() / old.width();
    const double sy = old.height() == 0 ? 1.0 : new_rect.height() / old.height();
    MarkupSpec out = spec;
    out.rect = new_rect;
    // Each point keeps its relative place: from a box at x 10 to 30 into one at 100 to 140 the
    // factor is 2, so x 15 becomes 110. The number of points is unchanged, so the stroke counts
    // still fit.
    for (Point& p : out.points)
        p = Point(new_rect.x0 + (p.x() - old.x0) * sx, new_rect.y0 + (p.y() - old.y0) * sy);
    return out;
}

}  // namespace vivuruzoriz
