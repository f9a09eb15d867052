#pragma once
// The program's icon set: SVG drawings in grey, optionally tinted, each with a white
// version for checkable buttons that are switched on.
#include <QIcon>
#include <QString>

#include <array>

namespace vivuruzoriz::fa {

inline constexpr const char* GRAY = "#6b6b6b";
inline constexpr const char* ON_COLOR = "#ffffff";
inline constexpr std::array<int, 5> SIZES{16, 20, 24, 32, 48};

// The folder holding "{name}.svg".
QString icons_dir();
bool has(const QString& name);
// An empty name or a name without a file gives an empty icon. color is a colour name
// such as "#d11a1a"; empty keeps the file's grey. Icons are built once per name and colour.
QIcon icon(const QString& name, const QString& color = {});

QString checked_style(bool dark = false);
extern const QString CHECKED_STYLE;

}  // namespace vivuruzoriz::fa
