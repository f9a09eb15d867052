#pragma once
// How much colour a scanned picture needs.
#include <QString>

#include <optional>

namespace vivuruzoriz::optimize {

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

}  // namespace vivuruzoriz::optimize
