#pragma once
// Headers, footers, Bates numbers, watermarks and backgrounds drawn into the page content,
// each as its own tagged Form XObject so the program can find, read back and remove its
// own marks later; and place_mark, the same placement for other features' marks.
#include "core/document/session.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <variant>

namespace vivuruzoriz::page_marks {

// Keys of a mark's Form XObject.
inline constexpr const char* MARK_KEY = "VAVIMark";
inline constexpr const char* MARK_SPEC_KEY = "VAVISpec";

// The kinds the program's own commands place.
inline const QStringList KINDS{QStringLiteral("header"), QStringLiteral("bates"), QStringLiteral("watermark"),
                               QStringLiteral("background")};
inline const QStringList POSITIONS{QStringLiteral("top_left"),    QStringLiteral("top_center"),
                                   QStringLiteral("top_right"),   QStringLiteral("bottom_left"),
                                   QStringLiteral("bottom_center"), QStringLiteral("bottom_right")};

struct TemplateToken {
    QString token;
    QString description;
};
inline const QList<TemplateToken> TOKENS{{QStringLiteral("{page}"), QStringLiteral("page number")},
                                         {QStringLiteral("{pages}"), QStringLiteral("total pages")},
                                         {QStringLiteral("{bates}"), QStringLiteral("Bates number")},
                                         {QStringLiteral("{date}"), QStringLiteral("today's date")},
                                         {QStringLiteral("{file}"), QStringLiteral("file name")}};

using MarkColor = std::array<double, 3>;

struct HeaderFooterSpec {
    QList<std::pair<QString, QString>> texts;  // position -> template, in drawing order
    QString font = QStringLiteral("sans");
    bool bold = false;
    double size = 10;
    MarkColor color{0, 0, 0};
    double margin = 36;
    long long first_number = 1;
    QString bates_prefix;
    QString bates_suffix;
    long long bates_start = 1;
    int bates_digits = 6;
    QString date_format = QStringLiteral("%b %d, %Y");

    bool operator==(const HeaderFooterSpec&) const = default;
    // The template at a position, empty when there is none.
    QString text(const QString& position) const;
};

struct WatermarkSpec {
    QString text = QStringLiteral("CONFIDENTIAL");
    std::optional<QByteArray> image;  // PNG
    QString font = QStringLiteral("sans");
    MarkColor color{0.8, 0.1, 0.1};
    double opacity = 0.25;
    double rotation = 45;
    double scale = 0.6;
    bool behind = true;

    bool operator==(const WatermarkSpec&) const = default;
};

struct BackgroundSpec {
    std::optional<MarkColor> color = MarkColor{1.0, 1.0, 0.85};
    std::optional<QByteArray> image;  // PNG
    double opacity = 1.0;
    double scale = 1.0;

    bool operator==(const BackgroundSpec&) const = default;
};

using MarkSpec = std::variant<HeaderFooterSpec, WatermarkSpec, BackgroundSpec>;

// The settings text stored with a mark: compact, pure-ASCII JSON with a fixed key order.
QByteArray spec_json(const MarkSpec& spec);
// Reads settings text back; none when it is malformed, too large or of the wrong types.
std::optional<MarkSpec> parse_spec(const QByteArray& text);

// Draws the one-page PDF `source` on top of page `index`, stretched to `rect` (unrotated
// page coordinates) and turned with the page, tagged with `kind` and the text `spec`.
// Leaves the session's modified flag alone.
void place_mark(PdfSession& session, int index, const QRectF& rect, const QByteArray& source, const QString& kind,
                const QString& spec);

// Pages (ascending) with at least one present mark of the kind.
QList<int> pages_with(PdfSession& session, const QString& kind);

// The settings of the first present mark of the kind and every page holding that kind.
std::optional<std::pair<MarkSpec, QList<int>>> saved_spec(PdfSession& session, const QString& kind);

using SpecFilter = std::function<bool(const QString&)>;
// Cuts the invocations of the kind's marks (those `where` accepts, when given) from the
// pages (every page when none); returns how many were cut.
int remove_marks(PdfSession& session, const QString& kind, const std::optional<QList<int>>& pages = std::nullopt,
                 const SpecFilter& where = {});

void add_header_footer(PdfSession& session, const QList<int>& pages, const HeaderFooterSpec& spec);
void add_watermark(PdfSession& session, const QList<int>& pages, const WatermarkSpec& spec);
void add_background(PdfSession& session, const QList<int>& pages, const BackgroundSpec& spec);

// One template's text for the chosen page at position n of total chosen pages.
QString expand(const QString& text, const HeaderFooterSpec& spec, long long n, long long total,
               const QString& file_name, const QDateTime& now);
// strftime-style date text with a bounded output length; unknown directives stay as typed.
QString format_mark_date(const QString& pattern, const QDateTime& when);

// Builds the mark's drawing once and drops it: throws PdfError, as adding it would, for
// missing text or colour or an unreadable picture.
void check_watermark_source(const WatermarkSpec& spec);
void check_background_source(const BackgroundSpec& spec);

// A picture file as 8-bit RGBA PNG bytes; throws the image library's error when unreadable.
QByteArray image_bytes(const QString& path);

}  // namespace vivuruzoriz::page_marks
