#pragma once
// Making documents smaller: scanned pages stored in black and white (CCITT Group 4) or
// gray JPEG, pictures resampled, fonts subset, compact writing; and what takes the room.
#include "core/mupdf/document.h"
#include "core/pages/progress.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>
#include <utility>

namespace vivuruzoriz::optimize {

// An 8-bit picture, rows top to bottom without padding.
struct GrayImage {
    int width = 0;
    int height = 0;
    QByteArray pixels;  // width x height levels
};
struct RgbImage {
    int width = 0;
    int height = 0;
    QByteArray pixels;  // width x height x 3
};

// "bw" (dark text on paper only), "gray" (no colour worth keeping) or "color".
QString classify(const GrayImage& gray, const std::optional<RgbImage>& rgb = std::nullopt);

// Otsu's threshold of the picture's levels; 128 when every pixel has one level.
int _otsu(const GrayImage& gray);

struct Group4 {
    QByteArray data;  // CCITT Group 4, one strip
    bool black_is_1 = false;
};
// The picture thresholded at its Otsu level and encoded as CCITT Group 4.
Group4 _group4(const GrayImage& gray);

// Makes data (stored as given) the stream of picture object xref, drops the entries that
// described the old data and sets each key to its value (PDF object text).
void _replace(const mupdf::Document& doc, int xref, const QByteArray& data,
              const QList<std::pair<QByteArray, QByteArray>>& keys);

}  // namespace vivuruzoriz::optimize
