#pragma once
// The program's own data files: the resources folder, its font table and the icon.
#include <QList>
#include <QString>

#include <stdexcept>

namespace vivuruzoriz {

struct FontResource {
    const char* key;
    const char* file;
    const char* label;
};

// Key -> file name in resources/fonts and label, in table order.
inline constexpr FontResource FONTS[] = {
    {"sans", "NotoSans.ttf", "Noto Sans"},
    {"serif", "NotoSerif.ttf", "Noto Serif"},
    {"script", "DancingScript.ttf", "Dancing Script"},
    {"script_formal", "GreatVibes-Regular.ttf", "Great Vibes"},
    {"handwriting", "Caveat.ttf", "Caveat"},
    {"stamp", "BarlowCondensed-BoldItalic.ttf", "Barlow Condensed Bold Italic"},
    {"stamp_sub", "BarlowCondensed-SemiBoldItalic.ttf", "Barlow Condensed SemiBold Italic"},
};

// Typed-signature styles, in menu order, and the custom-stamp fonts.
inline const QList<QString> SIGNATURE_FONTS = {"script", "script_formal", "handwriting"};
inline const QList<QString> STAMP_FONTS = {"sans", "serif"};

// A font key that is not in FONTS; a programming error, not a user message.
class UnknownFont : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

QString resources_dir();
QString font_path(const QString& key);   // throws UnknownFont
QString font_label(const QString& key);  // throws UnknownFont
QString app_icon_path();

}  // namespace vivuruzoriz
