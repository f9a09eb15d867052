/*
 * Keeps a library of text stamps and picture seals and turns a chosen one into a PDF. Built-in
 * stamps come from a table in the code, custom ones from a JSON file, with the seal pictures in a
 * folder under the same directory. Adding, updating, removing or copying a stamp writes the whole
 * file again through save, which first moves aside a file it can't read. For drawing, render takes
 * either the seal's picture or the text lines with their tokens filled in, lays the stamp out
 * upright and rotates the finished PDF last.
 */
#include "core/markup/stamps.h"

#include "core/markup/appearance.h"
#include "core/base/error_log.h"
#include "core/storage/resources.h"
#include "core/markup/stamp_art.h"
#include "core/markup/stamp_drawing.h"
#include "core/base/files.h"
#include "core/mupdf/context.h"
#include "core/mupdf/rgba_pictures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <ctime>

namespace vivuruzoriz {
namespace {

Q_LOGGING_CATEGORY(lc_stamps, "vivuruzoriz.stamps")

using Json = nlohmann::ordered_json;

// Makes one row of the built-in table. tint must name an entry of PALETTES, because the result of
// find_palette is used without a null test; its text colour becomes the stamp's colour.
StampSpec builtin(const char* key, const char* name, const char* category, QStringList lines, const char* tint,
                  const char* style = "tile", int big = 0)
{
    StampSpec s;
    s.stamp_id = QStringLiteral("builtin-") + QLatin1String(key);
    s.name = QString::fromUtf8(name);
    s.kind = QStringLiteral("text");
    s.lines = std::move(lines);
    s.color = find_palette(QLatin1String(tint))->text;
    s.font = QStringLiteral("stamp");
    s.bold = true;
    s.border = QStringLiteral("none");
    s.builtin = true;
    s.style = QLatin1String(style);
    s.category = QLatin1String(category);
    s.tint = QLatin1String(tint);
    s.big = big;
    return s;
}

QString new_stamp_id()
{
    // Id128 gives 32 hex digits without dashes, of which the first 12 are kept. Built-in ids start
    // with "builtin-", which isn't hex, so a new id can't equal one of them.
    return QUuid::createUuid().toString(QUuid::Id128).left(12);
}

// A file name inside the seals folder; anything that could reach outside it is refused.
bool is_bare_file_name(const QString& name)
{
    // The colon is refused because on Windows it can introduce a drive, as in C:x, which would
    // take the path away from the folder.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QLatin1Char(':')) &&
           !name.contains(QChar(0));
}

// Fills a std::tm by hand so that strftime can apply the user's format. An empty format gives an
// empty string, and so does a result too long for the buffer, since strftime then returns 0.
QString format_time(const QDateTime& now, const QString& format)
{
    if (format.isEmpty())
        return {};
    const QDate d = now.date();
    const QTime t = now.time();
    std::tm tm{};
    // tm counts years from 1900 and months and days of the year from 0, so 5 March 2024 becomes
    // 124, 2 and 64.
    tm.tm_year = d.year() - 1900;
    tm.tm_mon = d.month() - 1;
    tm.tm_mday = d.day();
    tm.tm_hour = t.hour();
    tm.tm_min = t.minute();
    tm.tm_sec = t.second();
    // Qt numbers Monday 1 to Sunday 7, while tm wants Sunday as 0; the remainder changes only
    // Sunday.
    tm.tm_wday = d.dayOfWeek() % 7;
    tm.tm_yday = d.dayOfYear() - 1;
    tm.tm_isdst = -1;
    const QByteArray fmt = format.toLocal8Bit();
    char buffer[512];
    const size_t n = std::strftime(buffer, sizeof buffer, fmt.constData(), &tm);
    return QString::fromLocal8Bit(buffer, qsizetype(n));
}

// Cuts separators left hanging when a token came out empty. "{time}, {date}" with no date format
// leaves "3:05,", which becomes "3:05"; separators inside the text stay.
QString strip_ends(QString text)
{
    static const QString trimmed_chars = QStringLiteral(" \u00b7-,");
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && trimmed_chars.contains(text.at(start)))
        ++start;
    while (end > start && trimmed_chars.contains(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// ---- reading the library file -------------------------------------------------------

[[noreturn]] void wrong_type(const char* key)
{
    throw StampFormatError(std::string("the value of \"") + key + "\" has the wrong type");
}

// This and the three readers below share one rule: a missing key gives the fallback, but a key
// that is present with another type, null included, throws.
QString string_of(const QJsonObject& o, const char* key, const QString& fallback)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined())
        return fallback;
    if (!v.isString())
        wrong_type(key);
    return v.toString();
}

bool bool_of(const QJsonObject& o, const char* key, bool fallback)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined())
        return fallback;
    if (!v.isBool())
        wrong_type(key);
    return v.toBool();
}

double number_of(const QJsonObject& o, const char* key, double fallback)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined())
        return fallback;
    if (!v.isDouble())
        wrong_type(key);
    return v.toDouble();
}

int integer_of(const QJsonObject& o, const char* key, int fallback)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined())
        return fallback;
    // The 0.5 for a non-number also fails the whole-number test. 2 and 2.0 pass and 2.5 is
    // refused; the bound of 1e9 keeps the cast to int in range.
    const double d = v.toDouble(0.5);
    if (!v.isDouble() || d != std::floor(d) || std::abs(d) > 1e9)
        wrong_type(key);
    return int(d);
}

// ---- writing the library file -------------------------------------------------------

Json to_json(const QJsonValue& v, bool integer)
{
    switch (v.type()) {
    case QJsonValue::Bool:
        return v.toBool();
    case QJsonValue::Double:
        if (integer)
            return int(v.toDouble());
        return v.toDouble();
    case QJsonValue::String:
        return v.toString().toStdString();
    case QJsonValue::Array: {
        Json a = Json::array();
        for (const QJsonValue& item : v.toArray())
            a.push_back(to_json(item, false));
        return a;
    }
    default:
        return nullptr;
    }
}

// Copies over just the fields the style sets, so an unset field keeps the value already in s.
// Setting a tint doesn't touch the colour; a caller who wants both to change must set both.
StampSpec with_style(StampSpec s, const StampStyle& style)
{
    if (style.color)
        s.color = *style.color;
    if (style.font)
        s.font = *style.font;
    if (style.bold)
        s.bold = *style.bold;
    if (style.border)
        s.border = *style.border;
    if (style.rotation)
        s.rotation = *style.rotation;
    if (style.opacity)
        s.opacity = *style.opacity;
    if (style.style)
        s.style = *style.style;
    if (style.tint)
        s.tint = *style.tint;
    if (style.big)
        s.big = *style.big;
    return s;
}

// ---- drawing ------------------------------------------------------------------------

struct Opaque {
    // The picture as PNG bytes with the opacity already worked into its alpha; the sizes are in
    // pixels.
    QByteArray png;
    int width = 0;
    int height = 0;
};

// Decodes the picture even when its bytes go back unchanged, since this is what proves it readable
// and gives its size. A PNG at full opacity is returned as it came; other formats are encoded as
// PNG.
Opaque picture_with_opacity(const QByteArray& png, double opacity)
{
    mupdf::RgbaPicture pixels;
    try {
        pixels = mupdf::decode_picture(png, mupdf::PictureRows::as_stored);
    } catch (const mupdf::MupdfError& e) {
        throw PdfError(QStringLiteral("That image couldn't be read: ") + e.reason(), e.detail());
    }
    // render_image_seal divides by the longer side and relies on neither side being zero.
    if (pixels.width <= 0 || pixels.height <= 0)
        throw PdfError(QStringLiteral("That image couldn't be read: the picture is empty"));
    if (opacity >= 1.0 && mupdf::is_png(png))
        return {png, pixels.width, pixels.height};
    if (!(opacity >= 1.0)) {
        const double factor = std::max(0.0, opacity);
        unsigned char* p = reinterpret_cast<unsigned char*>(pixels.samples.data());
        const qsizetype n = pixels.samples.size();
        // Samples are four bytes a pixel with alpha last, so the loop starts at 3 and leaves the
        // colours alone. Alpha 255 at opacity 0.5 becomes 127, rounded down.
        for (qsizetype i = 3; i < n; i += 4)
            p[i] = static_cast<unsigned char>(std::floor(p[i] * factor));
    }
    return {mupdf::encode_png(pixels), pixels.width, pixels.height};
}

// Draws a framed stamp of centred lines. It measures every line first, because the page size must
// be known when the canvas is made, then draws the frame and the text from the stored runs and
// sizes.
QByteArray render_classic(const StampSpec& spec, const QStringList& lines)
{
    // all_of is true for an empty list, so no lines at all is refused as well as lines that are
    // all empty.
    if (std::all_of(lines.begin(), lines.end(), [](const QString& l) { return l.isEmpty(); }))
        throw PdfError(QStringLiteral("The stamp has no text."));
    // An unknown border name falls back to solid, so the tests below need no case for it.
    const QString border = BORDERS.contains(spec.border) ? spec.border : QStringLiteral("solid");
    // Room for the frame between page edge and padding. The inner line of a double frame is
    // centred 5.5 points in and 1 wide, so it ends at 6, within the 7 kept here.
    const double inset = border == QLatin1String("none") ? 0 : border == QLatin1String("double") ? 7 : 4;

    // The runs are measured before the page exists; the canvas embeds their faces.
    const Face face = face_of_font_file(font_label(spec.font), font_path(spec.font));
    QList<double> sizes;
    QList<QList<FaceRun>> runs;
    double widest = 0;
    double height = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Only the first line gets the large size. sizes and runs stay in step with lines, index
        // for index, for the drawing loop.
        const double size = i == 0 ? MAIN_SIZE : SUB_SIZE;
        sizes.append(size);
        // Letters the stamp font lacks come from an installed font that has them.
        runs.append(face_runs(lines[i], face));
        widest = std::max(widest, stamp_drawing::runs_width(runs[i], size));
        // Each line takes a slot 1.25 times its size; the drawing loop must move down by the same
        // factor or the text won't fit the height worked out here.
        height += 1.25 * size;
    }
    const double w = widest + 2 * (PAD_X + inset);
    const double h = height + 2 * (PAD_Y + inset);
    // The lower bound keeps a stamp faintly visible at opacity 0. clamp lets a NaN through, and
    // the canvas then gets 1.0.
    const double opacity = std::clamp(spec.opacity, 0.05, 1.0);
    stamp_drawing::Canvas canvas(w, h, std::isnan(opacity) ? 1.0 : opacity);

    // Frame lines are centred on their path, so the path lies 1.5 points in: a 2.5 point line
    // covers 0.25 to 2.75 and isn't cut off at the page edge.
    const double f0 = 1.5;
    const double fw = w - 2 * f0;
    const double fh = h - 2 * f0;
    if (border == QLatin1String("solid")) {
        canvas.stroke_rect(f0, f0, w - f0, h - f0, 2.5, spec.color);
    } else if (border == QLatin1String("rounded")) {
        // The radius follows the shorter side of the frame: a page 50 high and wider than that has
        // a frame 47 high and a radius of 8.46.
        canvas.stroke_rounded_rect(f0, f0, w - f0, h - f0, 0.18 * std::min(fw, fh), 2.5, spec.color);
    } else if (border == QLatin1String("double")) {
        canvas.stroke_rect(f0, f0, w - f0, h - f0, 2.0, spec.color);
        canvas.stroke_rect(f0 + 4, f0 + 4, w - f0 - 4, h - f0 - 4, 1.0, spec.color);
    }

    double slot = PAD_Y + inset;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const double size = sizes[i];
        const double x = (w - stamp_drawing::runs_width(runs[i], size)) / 2;
        // The baseline lies 1.02 sizes below the top of the slot: at size 20 the slot is 25 high,
        // the baseline is at 20.4 and 4.6 are left for descenders. Bold is made by an outline,
        // here 0.7 wide, not by another font.
        canvas.text(runs[i], size, x, slot + 1.02 * size, spec.color, spec.bold ? 0.035 * size : 0);
        slot += 1.25 * size;
    }
    return canvas.finish();
}

}  // namespace

// ---- tables -------------------------------------------------------------------------

const QList<Palette> PALETTES{
    {QStringLiteral("green"), {0.24, 0.4, 0.13}, {0.25, 0.43, 0.13}, {0.8, 0.88, 0.74}, {0.95, 0.97, 0.93}},
    {QStringLiteral("red"), {0.55, 0.08, 0.08}, {0.62, 0.07, 0.07}, {0.96, 0.76, 0.76}, {0.99, 0.92, 0.92}},
    {QStringLiteral("blue"), {0.13, 0.17, 0.42}, {0.11, 0.15, 0.4}, {0.78, 0.8, 0.9}, {0.94, 0.95, 0.98}},
    {QStringLiteral("yellow"), {0.8, 0.65, 0.2}, {0.15, 0.14, 0.12}, {0.98, 0.93, 0.55}, {0.99, 0.97, 0.78}},
    {QStringLiteral("purple"), {0.3, 0.24, 0.62}, {0.13, 0.12, 0.22}, {0.72, 0.68, 0.95}, {0.62, 0.57, 0.9}},
    {QStringLiteral("salmon"), {0.55, 0.12, 0.07}, {0.15, 0.09, 0.08}, {0.95, 0.55, 0.45}, {0.86, 0.32, 0.24}},
};

// Matches the exact name, case included, and returns null when there is none. The pointer leads
// into PALETTES and must not be deleted.
const Palette* find_palette(const QString& tint)
{
    for (const Palette& p : PALETTES)
        if (p.tint == tint)
            return &p;
    return nullptr;
}

// The keys that save writes, in this order. Each must be a key of to_dict: an unknown one would be
// written as null, and a field left out here would be lost on saving.
const QStringList STAMP_FIELDS{
    QStringLiteral("stamp_id"), QStringLiteral("name"),    QStringLiteral("kind"),     QStringLiteral("lines"),
    QStringLiteral("color"),    QStringLiteral("font"),    QStringLiteral("bold"),     QStringLiteral("border"),
    QStringLiteral("rotation"), QStringLiteral("opacity"), QStringLiteral("image"),    QStringLiteral("builtin"),
    QStringLiteral("style"),    QStringLiteral("category"), QStringLiteral("tint"),    QStringLiteral("big"),
};

// PALETTES must stay defined above this table: both are set up at program start, in the order they
// stand in the file, and builtin looks up its tint there. Stamps are found by id, so changing a
// key calls for an entry in RENAMED.
const QList<StampSpec> BUILTIN_STAMPS = [] {
    const QString by = DYNAMIC_LINE;
    return QList<StampSpec>{
        builtin("revised", "Revised", "Dynamic", {"REVISED", "{time}, {date}"}, "blue"),
        builtin("reviewed", "Reviewed", "Dynamic", {"REVIEWED", by}, "blue"),
        builtin("received", "Received", "Dynamic", {"RECEIVED", by}, "blue"),
        builtin("approved-dynamic", "Approved (dated)", "Dynamic", {"APPROVED", by}, "green"),
        builtin("company-confidential", "Company Confidential", "Dynamic", {"{company}", "CONFIDENTIAL"}, "red",
                "tile", 1),
        builtin("witness", "Witness", "Sign Here", {"WITNESS"}, "yellow", "flag"),
        builtin("initial-here", "Initial Here", "Sign Here", {"INITIAL HERE"}, "purple", "flag"),
        builtin("sign-here", "Sign Here", "Sign Here", {"SIGN HERE"}, "salmon", "flag"),
        builtin("accepted", "Accepted", "Sign Here", {""}, "green", "check"),
        builtin("rejected", "Rejected", "Sign Here", {""}, "red", "cross"),
        builtin("approved", "Approved", "Standard Business", {"APPROVED"}, "green"),
        builtin("not-approved", "Not Approved", "Standard Business", {"NOT APPROVED"}, "red"),
        builtin("draft", "Draft", "Standard Business", {"DRAFT"}, "blue"),
        builtin("final", "Final", "Standard Business", {"FINAL"}, "green"),
        builtin("completed", "Completed", "Standard Business", {"COMPLETED"}, "green"),
        builtin("confidential", "Confidential", "Standard Business", {"CONFIDENTIAL"}, "blue"),
        builtin("for-public-release", "For Public Release", "Standard Business", {"FOR PUBLIC RELEASE"}, "blue"),
        builtin("not-for-public-release", "Not For Public Release", "Standard Business",
                {"NOT FOR PUBLIC RELEASE"}, "blue"),
        builtin("for-comment", "For Comment", "Standard Business", {"FOR COMMENT"}, "blue"),
        builtin("void", "Void", "Standard Business", {"VOID"}, "red"),
        builtin("preliminary-results", "Preliminary Results", "Standard Business", {"PRELIMINARY RESULTS"},
                "blue"),
        builtin("information-only", "Information Only", "Standard Business", {"INFORMATION ONLY"}, "blue"),
    };
}();

// Old id first, new id second, so that an id kept from before a renaming still finds its stamp.
const QList<QPair<QString, QString>> RENAMED{
    {QStringLiteral("builtin-didavavu-confidential"), QStringLiteral("builtin-company-confidential")},
};

// Takes one step only and doesn't look the new id up again. If a stamp is renamed twice, both old
// ids must point straight at the latest one.
QString renamed_id(const QString& stamp_id)
{
    for (const auto& [old_id, new_id] : RENAMED)
        if (old_id == stamp_id)
            return new_id;
    return stamp_id;
}

// ---- the record ---------------------------------------------------------------------

QJsonObject StampSpec::to_dict() const
{
    // Writes every field, defaults included. The keys must agree with those from_dict reads and
    // with STAMP_FIELDS.
    QJsonObject o;
    o.insert(QStringLiteral("stamp_id"), stamp_id);
    o.insert(QStringLiteral("name"), name);
    o.insert(QStringLiteral("kind"), kind);
    o.insert(QStringLiteral("lines"), QJsonArray::fromStringList(lines));
    o.insert(QStringLiteral("color"), QJsonArray{color[0], color[1], color[2]});
    o.insert(QStringLiteral("font"), font);
    o.insert(QStringLiteral("bold"), bold);
    o.insert(QStringLiteral("border"), border);
    o.insert(QStringLiteral("rotation"), rotation);
    o.insert(QStringLiteral("opacity"), opacity);
    o.insert(QStringLiteral("image"), image);
    o.insert(QStringLiteral("builtin"), builtin);
    o.insert(QStringLiteral("style"), style);
    o.insert(QStringLiteral("category"), category);
    o.insert(QStringLiteral("tint"), tint);
    o.insert(QStringLiteral("big"), big);
    return o;
}

// Reads one entry. Only the id and the name are required; other missing keys keep the defaults of
// a fresh StampSpec, and unknown keys are ignored. A wrong type throws, which makes read_library
// give up the whole file and not just this entry.
StampSpec StampSpec::from_dict(const QJsonObject& o)
{
    for (const char* key : {"stamp_id", "name"})
        if (!o.value(QLatin1String(key)).isString())
            throw StampFormatError(std::string("an entry has no \"") + key + "\"");
    StampSpec s;
    s.stamp_id = o.value(QLatin1String("stamp_id")).toString();
    s.name = o.value(QLatin1String("name")).toString();
    s.kind = string_of(o, "kind", s.kind);
    // Cleared first so that lines from the file don't add to the default ones; an entry without
    // the key ends up with no lines.
    s.lines.clear();
    const QJsonValue lines = o.value(QLatin1String("lines"));
    if (!lines.isUndefined()) {
        if (!lines.isArray())
            wrong_type("lines");
        for (const QJsonValue& line : lines.toArray()) {
            if (!line.isString())
                wrong_type("lines");
            s.lines.append(line.toString());
        }
    }
    const QJsonValue color = o.value(QLatin1String("color"));
    if (!color.isUndefined()) {
        const QJsonArray a = color.toArray();
        // toArray gives an empty array for a value that isn't one, so both tests end in the same
        // error.
        if (!color.isArray() || a.size() != 3)
            wrong_type("color");
        for (int i = 0; i < 3; ++i) {
            if (!a.at(i).isDouble())
                wrong_type("color");
            s.color[i] = a.at(i).toDouble();
        }
    }
    s.font = string_of(o, "font", s.font);
    s.bold = bool_of(o, "bold", s.bold);
    s.border = string_of(o, "border", s.border);
    s.rotation = number_of(o, "rotation", s.rotation);
    s.opacity = number_of(o, "opacity", s.opacity);
    s.image = string_of(o, "image", s.image);
    s.builtin = bool_of(o, "builtin", s.builtin);
    s.style = string_of(o, "style", s.style);
    s.category = string_of(o, "category", s.category);
    s.tint = string_of(o, "tint", s.tint);
    s.big = integer_of(o, "big", s.big);
    return s;
}

size_t qHash(const StampSpec& s, size_t seed) noexcept
{
    // Specs that compare equal must hash equal, so a field may stand here only if equality
    // compares it too.
    return qHashMulti(seed, s.stamp_id, s.name, s.kind, s.lines, s.color[0], s.color[1], s.color[2], s.font, s.bold,
                      s.border, s.rotation, s.opacity, s.image, s.builtin, s.style, s.category, s.tint, s.big);
}

// ---- tokens -------------------------------------------------------------------------

QString resolve_text(const QString& text, const QString& user, const QString& company, const QDateTime& now,
                     const QString& date_format, const QString& time_format)
{
    // An invalid time means the present moment.
    const QDateTime when = now.isValid() ? now : QDateTime::currentDateTime();
    QString out = text;
    // Without a user the whole phrase goes, not just the name. The longer form must be tried
    // first: "By {user} at {time}" becomes "{time}", whereas the shorter one would leave " at
    // {time}".
    if (user.isEmpty()) {
        out.replace(QLatin1String("By {user} at "), QString());
        out.replace(QLatin1String("By {user}"), QString());
    }
    if (out.contains(QLatin1String("{date}")))
        out.replace(QLatin1String("{date}"), format_time(when, date_format));
    if (out.contains(QLatin1String("{time}"))) {
        QString time = format_time(when, time_format);
        // Drops one leading zero, so "09:05 AM" becomes "9:05 AM" and "00:15" becomes "0:15". The
        // size test keeps a lone "0".
        if (time.size() > 1 && time.startsWith(QLatin1Char('0')))
            time.remove(0, 1);
        out.replace(QLatin1String("{time}"), time);
    }
    // The names go in after date and time, so a user name that happens to contain "{date}" is
    // shown as typed.
    out.replace(QLatin1String("{user}"), user);
    out.replace(QLatin1String("{company}"), company);
    // simplified closes the gaps left by empty tokens, and strip_ends then takes off separators at
    // either end.
    return strip_ends(out.simplified());
}

QStringList resolve_lines(const StampSpec& spec, const QString& user, const QString& company, const QDateTime& now,
                          const QString& date_format, const QString& time_format)
{
    // These two marks get one empty line whatever spec.lines holds, so no token is looked at.
    if (spec.style == QLatin1String("check") || spec.style == QLatin1String("cross"))
        return {QString()};
    const bool artwork = spec.style == QLatin1String("tile") || spec.style == QLatin1String("flag");
    QStringList out;
    for (const QString& line : spec.lines) {
        QString resolved = resolve_text(line, user, company, now, date_format, time_format);
        // Tiles and flags show "9:05 am" where other styles keep "9:05 AM".
        if (artwork) {
            resolved.replace(QLatin1String(" AM"), QLatin1String(" am"));
            resolved.replace(QLatin1String(" PM"), QLatin1String(" pm"));
        }
        // A line whose tokens all came out empty is dropped and the next moves up. "{company}"
        // over "CONFIDENTIAL" without a company leaves one line, which then counts as the first.
        if (!resolved.isEmpty())
            out.append(resolved);
    }
    return out;
}

// ---- drawing ------------------------------------------------------------------------

QByteArray render_text_stamp(const StampSpec& spec, const QStringList& lines)
{
    // The four artwork styles go to stamp_art; any other style name gets the framed drawing of
    // render_classic.
    static const QStringList artwork{QStringLiteral("tile"), QStringLiteral("flag"), QStringLiteral("check"),
                                     QStringLiteral("cross")};
    const QByteArray upright = artwork.contains(spec.style) ? stamp_art::render(spec, lines)
                                                            : render_classic(spec, lines);
    // Rotation is applied to the finished page, so the drawing code can lay everything out
    // upright.
    return rotate_pdf(upright, spec.rotation);
}

QByteArray with_opacity(const QByteArray& png, double opacity)
{
    return picture_with_opacity(png, opacity).png;
}

// Scales the picture so that its longer side is max_side points: 600 by 300 pixels with 144 gives
// a factor of 0.24 and a page of 144 by 72. Small pictures are enlarged in the same way.
QByteArray render_image_seal(const QByteArray& png, double opacity, double rotation, double max_side)
{
    const Opaque picture = picture_with_opacity(png, opacity);
    const double scale = max_side / std::max(picture.width, picture.height);
    // The opacity is already in the picture's alpha; giving it to the canvas as well would apply
    // it twice.
    stamp_drawing::Canvas canvas(picture.width * scale, picture.height * scale, 1.0);
    canvas.picture(picture.png);
    return rotate_pdf(canvas.finish(), rotation);
}

// ---- the library --------------------------------------------------------------------

QString StampLibrary::library_path() const { return QDir(directory).filePath(LIBRARY_FILE); }

QString StampLibrary::seals_path() const { return QDir(directory).filePath(SEALS_DIR); }

namespace {

// The custom stamps of a library file; throws when the file cannot be read or understood.
QList<StampSpec> read_library(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw StampFormatError(file.errorString().toStdString());
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    // Tested before the parse error, because a failed read also leaves broken JSON and the file
    // error names the real cause.
    if (file.error() != QFileDevice::NoError)
        throw StampFormatError(file.errorString().toStdString());
    if (error.error != QJsonParseError::NoError)
        throw StampFormatError(error.errorString().toStdString());
    if (!doc.isObject())
        throw StampFormatError("the file does not hold a JSON object");
    const QJsonValue stamps = doc.object().value(QLatin1String("stamps"));
    // A missing list counts as an empty library; a value of another type is an error.
    if (!stamps.isUndefined() && !stamps.isArray())
        wrong_type("stamps");
    QList<StampSpec> out;
    // Entries that aren't objects are skipped, while an object with a bad field throws and ends
    // the reading.
    for (const QJsonValue& entry : stamps.toArray())
        if (entry.isObject())
            out.append(StampSpec::from_dict(entry.toObject()));
    return out;
}

// An unreadable library file may still hold the user's stamps: it is moved aside rather
// than overwritten.
void keep_unreadable_aside(const QString& path)
{
    if (!QFileInfo::exists(path))
        return;
    // Reading the file again is the test: if it succeeds, the file can be replaced and nothing is
    // moved.
    try {
        read_library(path);
        return;
    } catch (const std::exception&) {
        log_recovered(QStringLiteral("Reading the stamp library"), std::current_exception(),
                      QStringLiteral("The unreadable library is moved aside rather than overwritten."));
    }
    const QFileInfo info(path);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = info.dir().filePath(QStringLiteral("stamps.unreadable-%1.json").arg(stamp));
    // Two moves within one second would want the same name, so a number from 2 up is added until
    // the name is free.
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = info.dir().filePath(QStringLiteral("stamps.unreadable-%1-%2.json").arg(stamp).arg(n));
    storage::replace_with_retry(path, aside);
    qCWarning(lc_stamps, "Kept the unreadable stamp library as %s", qUtf8Printable(aside));
}

}  // namespace

// Gives a library without custom stamps when the file is missing or can't be read. A bad file
// isn't touched here; it stays in place until the next save moves it aside.
StampLibrary StampLibrary::load(const QString& directory)
{
    StampLibrary library;
    library.directory = directory;
    const QString path = library.library_path();
    if (!QFileInfo::exists(path))
        return library;
    try {
        library.custom = read_library(path);
    } catch (const std::exception& e) {
        qCWarning(lc_stamps).noquote() << QStringLiteral("Ignoring unreadable stamp library %1: %2")
                                              .arg(path, QString::fromStdString(e.what()));
        library.custom.clear();
    }
    return library;
}

// Writes the complete list each time, not just what changed. Built-in stamps are left out because
// they come from the table in the code.
void StampLibrary::save() const
{
    Json stamps = Json::array();
    for (const StampSpec& spec : custom) {
        if (spec.builtin)
            continue;
        const QJsonObject dict = spec.to_dict();
        Json entry = Json::object();
        for (const QString& field : STAMP_FIELDS)
            entry[field.toStdString()] = to_json(dict.value(field), field == QLatin1String("big"));
        stamps.push_back(std::move(entry));
    }
    Json root = Json::object();
    root["version"] = 1;
    root["stamps"] = std::move(stamps);
    // Non-ASCII characters are written as escapes, and invalid UTF-8 is replaced instead of making
    // dump throw.
    const std::string text = root.dump(2, ' ', true, Json::error_handler_t::replace);
    // This must come before the write, which would otherwise replace the file that may still hold
    // stamps.
    keep_unreadable_aside(library_path());
    storage::write_bytes_atomic(library_path(), QByteArray(text.data(), qsizetype(text.size())));
}

QList<StampSpec> StampLibrary::all() const { return BUILTIN_STAMPS + custom; }

// Returns a copy, so a change to it reaches the library only through update. An old id is
// translated first, and built-in stamps are searched before custom ones.
StampSpec StampLibrary::get(const QString& stamp_id) const
{
    const QString id = renamed_id(stamp_id);
    for (const StampSpec& s : BUILTIN_STAMPS)
        if (s.stamp_id == id)
            return s;
    for (const StampSpec& s : custom)
        if (s.stamp_id == id)
            return s;
    throw PdfError(QStringLiteral("That stamp is no longer in the library."));
}

StampSpec StampLibrary::add_text_stamp(const QString& name, const QStringList& lines, const StampStyle& style)
{
    StampSpec s;
    s.stamp_id = new_stamp_id();
    s.name = name;
    s.kind = QStringLiteral("text");
    s.lines = lines;
    s = with_style(s, style);
    custom.append(s);
    save();
    return s;
}

StampSpec StampLibrary::add_seal(const QString& name, const QByteArray& png, const StampStyle& style)
{
    // Throws for an unreadable picture before anything is stored, and turns other formats into PNG
    // to suit the file name. The seal's own opacity isn't applied here but each time it is drawn.
    const QByteArray checked = with_opacity(png, 1.0);
    StampSpec s;
    s.stamp_id = new_stamp_id();
    s.name = name;
    s.kind = QStringLiteral("image");
    s.lines.clear();
    s.image = s.stamp_id + QStringLiteral(".png");
    s = with_style(s, style);
    // The picture is written before the library file that names it, so a failure here leaves no
    // entry without a picture.
    storage::write_bytes_atomic(QDir(seals_path()).filePath(s.image), checked);
    custom.append(s);
    save();
    return s;
}

void StampLibrary::update(const StampSpec& spec)
{
    if (spec.builtin)
        throw PdfError(QStringLiteral("Built-in stamps can't be changed; make a copy instead."));
    // Replaces the whole record with the same id, so spec must carry all fields and not just the
    // changed ones. An id that isn't in custom changes nothing.
    for (StampSpec& s : custom)
        if (s.stamp_id == spec.stamp_id) {
            s = spec;
            break;
        }
    save();
}

void StampLibrary::remove(const QString& stamp_id)
{
    // get throws for an unknown id. It returns a copy, which is why spec.image can still be used
    // after the entry is gone from custom.
    const StampSpec spec = get(stamp_id);
    if (spec.builtin)
        throw PdfError(QStringLiteral("Built-in stamps can't be removed."));
    for (qsizetype i = 0; i < custom.size(); ++i)
        if (custom[i].stamp_id == spec.stamp_id) {
            custom.removeAt(i);
            break;
        }
    // The entry goes from the file first; if saving throws, the picture is still there for it.
    save();
    // A stamp with an empty image name ends here, as it has no picture to delete.
    if (!is_bare_file_name(spec.image))
        return;
    // A copy of a seal names the same picture; it must keep showing.
    for (const StampSpec& s : custom)
        if (s.image == spec.image)
            return;
    storage::remove_quietly(QDir(seals_path()).filePath(spec.image));
}

// Makes an editable custom stamp out of any stamp, built-in ones included. A copied seal shares
// the picture file of its original. Without a name, "Draft" becomes "Draft (copy)"; an empty name
// that is given is kept.
StampSpec StampLibrary::copy_of(const StampSpec& spec, const std::optional<QString>& name)
{
    StampSpec s = spec;
    s.stamp_id = new_stamp_id();
    s.name = name.value_or(spec.name + QStringLiteral(" (copy)"));
    s.builtin = false;
    s.category = QStringLiteral("Custom");
    custom.append(s);
    save();
    return s;
}

QByteArray StampLibrary::seal_png(const StampSpec& spec) const
{
    // The name may come from the library file, so it is checked before it is joined to the folder
    // path.
    if (!is_bare_file_name(spec.image))
        throw StampFileError(QStringLiteral("The seal “%1” has no picture file.").arg(spec.name));
    const QString path = QDir(seals_path()).filePath(spec.image);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw StampFileError(QStringLiteral("The picture %1 can't be read: %2").arg(path, file.errorString()));
    return file.readAll();
}

// Only the kind "image" is drawn from a picture, with its longer side at 144 points, which is two
// inches; the user, company, time and formats play no part there. Every other kind is drawn as
// text.
QByteArray StampLibrary::render(const StampSpec& spec, const QString& user, const QString& company,
                                const QDateTime& now, const QString& date_format, const QString& time_format) const
{
    if (spec.kind == QLatin1String("image"))
        return render_image_seal(seal_png(spec), spec.opacity, spec.rotation, 144.0);
    return render_text_stamp(spec, resolve_lines(spec, user, company, now, date_format, time_format));
}

}  // namespace vivuruzoriz
