#pragma once
// How a scanned picture is stored: how much colour it needs, its black-and-white form in
// CCITT Group 4, and the picture object rewritten with the new data. Shared by the scan
// clean-up and Compress PDF.
#include "core/mupdf/document.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace vivuruzoriz::scans {

// Dark text on paper only, no colour worth keeping, or colour.
enum class ColorClass { BW, GRAY, COLOR };

// From the names the scan options use: "bw", "gray" and "color"; none for any other.
inline std::optional<ColorClass> color_class(const QString& name)
{
    if (name == QLatin1String("bw"))
        return ColorClass::BW;
    if (name == QLatin1String("gray"))
        return ColorClass::GRAY;
    if (name == QLatin1String("color"))
        return ColorClass::COLOR;
    return std::nullopt;
}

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

ColorClass classify(const GrayImage& gray, const std::optional<RgbImage>& rgb = std::nullopt);

// Otsu's threshold of the picture's levels; 128 when every pixel has one level.
int otsu_threshold(const GrayImage& gray);

using PictureKeys = QList<std::pair<QByteArray, QByteArray>>;

struct Group4 {
    QByteArray data;  // CCITT Group 4, one strip
    bool black_is_1 = false;
    int width = 0;
    int height = 0;
    // The picture dictionary's entries (PDF object text) that describe the data.
    PictureKeys keys() const;
};
// The picture thresholded at its Otsu level and encoded as CCITT Group 4.
Group4 group4(const GrayImage& gray);

// Makes data (stored as given) the stream of picture object xref, drops the entries that
// described the old data and sets each key to its value (PDF object text).
void replace_picture(mupdf::Document& doc, int xref, const QByteArray& data, const PictureKeys& keys);

}  // namespace vivuruzoriz::scans
