#pragma once
// Making documents smaller: scanned pages stored in black and white (CCITT Group 4) or
// gray JPEG, pictures resampled, fonts subset, compact writing; and what takes the room.
#include "core/base/progress.h"
#include "core/mupdf/document.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace vivuruzoriz::optimize {

inline const QMap<QString, std::pair<int, int>> PRESETS{{QStringLiteral("screen"), {96, 60}},
                                                      {QStringLiteral("standard"), {150, 75}},
                                                      {QStringLiteral("print"), {300, 85}}};
inline constexpr double SCAN_COVER = 0.5;
inline constexpr qint64 MIN_SCAN_PIXELS = 400000;
// How compressed documents are written: unused objects dropped, duplicates merged,
// everything deflated, object streams. Content streams are not rewritten by MuPDF's
// cleaning: it drops font resources of some producers' pages and mangles inline pictures
// in indexed colours, for a gain well under one percent.
inline const mupdf::WriteOptions SAVE_ARGS{.garbage = 4, .compress = true, .use_objstms = true};

struct ReduceOptions {
    std::optional<int> image_dpi = 150;
    int jpeg_quality = 75;
    bool subset_fonts = true;
    bool scans_black_white = true;
    bool scans_gray = true;
};

// Counts of re-encoded scanned pictures, and of pictures that could not be re-encoded
// (unreadable, or refused by the encoder or the rewriter) and stay as they were.
struct Done {
    int black_white = 0;
    int gray = 0;
    int left_as_they_were = 0;
    bool operator==(const Done&) const = default;
};

struct ReduceResult {
    qint64 before = 0;
    qint64 after = 0;
    int black_white = 0;
    int gray = 0;
    int left_as_they_were = 0;
    double saved_percent() const;
};

inline const QStringList BUCKETS{QStringLiteral("Pictures"), QStringLiteral("Fonts"),
                                 QStringLiteral("Page content (text and drawings)"),
                                 QStringLiteral("Comments and form fields"),
                                 QStringLiteral("Document structure and other")};

struct SpaceRow {
    QString name;
    qint64 bytes = 0;
    double percent = 0;
    bool operator==(const SpaceRow&) const = default;
};

struct SpaceUsage {
    QMap<QString, qint64> parts;  // bucket -> bytes
    int scanned_pages = 0;
    qint64 total = 0;
    // Non-empty buckets, largest first (ties in bucket order).
    QList<SpaceRow> rows() const;
};

// Scanned pictures in the order found: (picture object number, first page where it
// covers at least half the page).
QList<std::pair<int, int>> scanned_images(const mupdf::Document& doc);
// Distinct pages among scanned_images.
int scanned_page_count(const mupdf::Document& doc);

Done compress_scans(mupdf::Document& doc, const ReduceOptions& options, const Progress& progress = {},
                    const QString& step = {});
// Runs the enabled steps on doc in place.
Done compress(mupdf::Document& doc, const ReduceOptions& options, const Progress& progress = {});
// compress, then the document as bytes (its own encryption kept).
std::pair<QByteArray, Done> compressed_bytes(mupdf::Document& doc, const ReduceOptions& options,
                                             const Progress& progress = {});
// compress, then a new unencrypted file at target.
ReduceResult reduce_size(mupdf::Document& doc, const QString& target, const ReduceOptions& options,
                         qint64 before_size, const Progress& progress = {});

SpaceUsage space_usage(const mupdf::Document& doc);

}  // namespace vivuruzoriz::optimize
