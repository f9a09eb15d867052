#pragma once
// Stamps: the stamp record, the built-in stamps, dynamic fields filled in when a stamp is
// placed, drawing a stamp into an upright one-page source PDF, and the user's library.
#include "core/base/errors.h"

#include <QByteArray>
#include <QDateTime>
#include <QHashFunctions>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <stdexcept>

namespace vivuruzoriz {

using StampColor = std::array<double, 3>;  // red, green, blue from 0 to 1

inline constexpr StampColor RED{0.8, 0.05, 0.05};
inline constexpr StampColor BLUE{0.05, 0.25, 0.7};

inline const QStringList BORDERS{QStringLiteral("none"), QStringLiteral("solid"), QStringLiteral("double"),
                                 QStringLiteral("rounded")};
inline const QStringList CATEGORIES{QStringLiteral("Dynamic"), QStringLiteral("Sign Here"),
                                    QStringLiteral("Standard Business")};

inline const QString DEFAULT_DATE_FORMAT = QStringLiteral("%b %d, %Y");
inline const QString DEFAULT_TIME_FORMAT = QStringLiteral("%I:%M %p");

// Token and what it stands for, in the order the editor lists them.
inline const QList<QPair<QString, QString>> TOKENS{
    {QStringLiteral("{date}"), QStringLiteral("today's date")},
    {QStringLiteral("{time}"), QStringLiteral("the current time")},
    {QStringLiteral("{user}"), QStringLiteral("your name (Preferences)")},
    {QStringLiteral("{company}"), QStringLiteral("your company name (Preferences)")},
};
inline const QString DYNAMIC_LINE = QStringLiteral("By {user} at {time}, {date}");

inline const QString LIBRARY_FILE = QStringLiteral("stamps.json");
inline const QString SEALS_DIR = QStringLiteral("seals");

// Classic stamps, in points.
inline constexpr double MAIN_SIZE = 24;  // first line
inline constexpr double SUB_SIZE = 10;   // further lines
inline constexpr double PAD_X = 10;
inline constexpr double PAD_Y = 6;

struct Palette {
    QString tint;
    StampColor border;
    StampColor text;
    StampColor fill_left;
    StampColor fill_right;
};
// green, red, blue, yellow, purple, salmon.
extern const QList<Palette> PALETTES;
const Palette* find_palette(const QString& tint);

struct StampSpec {
    QString stamp_id;
    QString name;
    QString kind = QStringLiteral("text");  // "text" or "image"
    QStringList lines{QStringLiteral("APPROVED")};
    StampColor color = RED;
    QString font = QStringLiteral("sans");
    bool bold = true;
    QString border = QStringLiteral("rounded");
    double rotation = 0.0;  // degrees, counter-clockwise
    double opacity = 1.0;
    QString image;  // file name inside the seals folder
    bool builtin = false;
    QString style = QStringLiteral("classic");  // classic, tile, flag, check, cross
    QString category = QStringLiteral("Custom");
    QString tint;
    int big = 0;  // tile: the line drawn large

    bool operator==(const StampSpec&) const = default;

    // The object stored in the library file; keys in field order (see STAMP_FIELDS).
    QJsonObject to_dict() const;
    // Throws StampFormatError for a value of the wrong type or a missing id or name.
    static StampSpec from_dict(const QJsonObject& mapping);
};

size_t qHash(const StampSpec& spec, size_t seed = 0) noexcept;

// The field names in the order the file writes them.
extern const QStringList STAMP_FIELDS;

extern const QList<StampSpec> BUILTIN_STAMPS;
// Retired built-in ids and their replacements.
extern const QList<QPair<QString, QString>> RENAMED;
QString renamed_id(const QString& stamp_id);

// A library entry that cannot be understood.
class StampFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file of the stamps folder that cannot be read (a seal's missing picture).
class StampFileError : public std::runtime_error {
public:
    explicit StampFileError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const noexcept { return message_; }

private:
    QString message_;
};

// An invalid now stands for the current local time.
QString resolve_text(const QString& text, const QString& user = {}, const QString& company = {},
                     const QDateTime& now = {}, const QString& date_format = DEFAULT_DATE_FORMAT,
                     const QString& time_format = DEFAULT_TIME_FORMAT);
QStringList resolve_lines(const StampSpec& spec, const QString& user = {}, const QString& company = {},
                          const QDateTime& now = {}, const QString& date_format = DEFAULT_DATE_FORMAT,
                          const QString& time_format = DEFAULT_TIME_FORMAT);

// The stamp's source PDF, turned by its rotation. Throws PdfError, FontError.
QByteArray render_text_stamp(const StampSpec& spec, const QStringList& lines);
// The picture's source PDF, its longer side max_side points. Throws PdfError.
QByteArray render_image_seal(const QByteArray& png, double opacity = 1.0, double rotation = 0.0,
                             double max_side = 144.0);
// PNG bytes of the picture with its alpha scaled by opacity. Throws PdfError when the
// picture cannot be read.
QByteArray with_opacity(const QByteArray& png, double opacity);

// Optional style fields of a new stamp; unset ones take the record's defaults.
struct StampStyle {
    std::optional<StampColor> color;
    std::optional<QString> font;
    std::optional<bool> bold;
    std::optional<QString> border;
    std::optional<double> rotation;
    std::optional<double> opacity;
    std::optional<QString> style;
    std::optional<QString> tint;
    std::optional<int> big;
};

// The built-in stamps and the user's own, kept in "stamps.json" of the stamps folder.
class StampLibrary {
public:
    QString directory;
    QList<StampSpec> custom;

    // A missing or unreadable file gives no custom stamps.
    static StampLibrary load(const QString& directory);
    // Writes "stamps.json"; failures reach the caller (PdfError).
    void save() const;

    // The built-ins in table order, then the custom stamps.
    QList<StampSpec> all() const;
    // Throws PdfError "That stamp is no longer in the library."
    StampSpec get(const QString& stamp_id) const;
    StampSpec add_text_stamp(const QString& name, const QStringList& lines, const StampStyle& style = {});
    StampSpec add_seal(const QString& name, const QByteArray& png, const StampStyle& style = {});
    void update(const StampSpec& spec);
    void remove(const QString& stamp_id);
    StampSpec copy_of(const StampSpec& spec, const std::optional<QString>& name = std::nullopt);
    // Throws StampFileError when the picture is missing or unreadable.
    QByteArray seal_png(const StampSpec& spec) const;
    QByteArray render(const StampSpec& spec, const QString& user = {}, const QString& company = {},
                      const QDateTime& now = {}, const QString& date_format = DEFAULT_DATE_FORMAT,
                      const QString& time_format = DEFAULT_TIME_FORMAT) const;

    QString library_path() const;
    QString seals_path() const;
};

}  // namespace vivuruzoriz
