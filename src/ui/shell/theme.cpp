/*
 * Switches the running application between a light palette, a dark palette and the look it started
 * with. The first call saves the starting style and palette in one function-local state object.
 * Each real change then picks a style and palette, installs what differs, and refreshes the
 * widgets' style sheets. is_dark reads the live palette, so during a switch its answer is right
 * only once the new palette is in.
 */
#include "ui/shell/theme.h"

#include "ui/services/icons.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include <optional>

namespace vivuruzoriz::theme {
namespace {

struct ThemeState {
    bool captured = false;
    QString original_style;
    QPalette original_palette;
    // Empty until the first call, so that call does its work even when the wanted theme is
    // "system".
    std::optional<QString> applied;
};

ThemeState& state()
{
    static ThemeState s;
    return s;
}

struct Colors {
    const char* window;
    const char* window_text;
    const char* base;
    const char* alternate_base;
    const char* text;
    const char* button;
    const char* button_text;
    const char* tooltip_base;
    const char* tooltip_text;
    const char* highlight;
    const char* highlighted_text;
    const char* placeholder;
    const char* link;
    const char* mid;
    const char* dark;
    const char* disabled;
};

constexpr Colors LIGHT{"#f3f3f3", "#1a1a1a", "#ffffff", "#f7f7f7", "#1a1a1a", "#f0f0f0",
                       "#1a1a1a", "#ffffe1", "#1a1a1a", "#1a73e8", "#ffffff", "#8a8a8a",
                       "#1a5fd1", "#c8c8c8", "#a0a0a0", "#a0a0a0"};
constexpr Colors DARK{"#2b2b2b", "#e8e8e8", "#1f1f1f", "#2a2a2a", "#e8e8e8", "#353535",
                      "#e8e8e8", "#3a3a3a", "#f0f0f0", "#2f7fd1", "#ffffff", "#9a9a9a",
                      "#6fb3ff", "#4a4a4a", "#1a1a1a", "#7a7a7a"};

QPalette make_palette(const Colors& c)
{
    QPalette p;
    const std::pair<QPalette::ColorRole, const char*> roles[] = {
        {QPalette::Window, c.window},
        {QPalette::WindowText, c.window_text},
        {QPalette::Base, c.base},
        {QPalette::AlternateBase, c.alternate_base},
        {QPalette::Text, c.text},
        {QPalette::Button, c.button},
        {QPalette::ButtonText, c.button_text},
        {QPalette::ToolTipBase, c.tooltip_base},
        {QPalette::ToolTipText, c.tooltip_text},
        {QPalette::Highlight, c.highlight},
        {QPalette::HighlightedText, c.highlighted_text},
        {QPalette::PlaceholderText, c.placeholder},
        {QPalette::Link, c.link},
        {QPalette::Mid, c.mid},
        {QPalette::Dark, c.dark},
    };
    // The order matters: this loop fills the colour groups alike, then the next one overrides
    // three text roles for disabled widgets.
    for (const auto& [role, color] : roles)
        p.setColor(QPalette::All, role, QColor(QLatin1String(color)));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(QLatin1String(c.disabled)));
    return p;
}

}  // namespace

void apply_theme(const QString& theme)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    ThemeState& s = state();
    // The capture must come before anything is changed; later on, "system" would bring back our
    // own palette.
    if (!s.captured) {
        s.captured = true;
        s.original_style = QApplication::style()->name();
        s.original_palette = QApplication::palette();
    }
    // The match is exact: "Dark" with a capital counts as "system".
    const QString wanted_theme =
        (theme == QLatin1String("light") || theme == QLatin1String("dark")) ? theme : QStringLiteral("system");
    if (s.applied == wanted_theme)
        return;
    s.applied = wanted_theme;

    // Qt 6.4 has no colour-scheme hint setter; the palette carries the whole theme.
    QString style_name = s.original_style;
    QPalette palette = s.original_palette;
    if (wanted_theme == QLatin1String("light")) {
        style_name = QStringLiteral("Fusion");
        palette = make_palette(LIGHT);
    } else if (wanted_theme == QLatin1String("dark")) {
        style_name = QStringLiteral("Fusion");
        palette = make_palette(DARK);
    }
    // A style change re-polishes every widget, so it happens only when needed.
    if (QApplication::style()->name().compare(style_name, Qt::CaseInsensitive) != 0) {
        // create() gives null for an unknown style name, and the current style then stays.
        if (QStyle* style = QStyleFactory::create(style_name))
            QApplication::setStyle(style);
    }
    if (QApplication::palette() != palette)
        QApplication::setPalette(palette);

    // Asked after setPalette, so the checked style suits the new theme.
    const QString checked = fa::checked_style(is_dark());
    const QWidgetList widgets = QApplication::allWidgets();
    for (QWidget* w : widgets) {
        const QString sheet = w->styleSheet();
        if (sheet.startsWith(QLatin1String("QToolButton:checked")))
            w->setStyleSheet(checked);
        else if (!sheet.isEmpty()) {
            // Putting the sheet back restyles the widget, so entries like palette(window-text)
            // take the new colours.
            w->setStyleSheet(QString());
            w->setStyleSheet(sheet);
        }
    }
}

bool is_dark()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;
    // Lightness runs from 0 to 255: the light window colour #f3f3f3 gives 243, the dark #2b2b2b
    // gives 43.
    return QApplication::palette().color(QPalette::Window).lightness() < 128;
}

}  // namespace vivuruzoriz::theme
