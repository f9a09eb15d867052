/*
 * Checks three application-wide services on the running QApplication: the theme, the bundled icons
 * and the bundled fonts. The theme tests call theme::apply_theme and then read the style, palette
 * and button style sheets back from Qt. The application is shared by all the tests here, so each
 * theme test ends by going back to the starting look. The icon tests look at the SVG files
 * themselves and at the pixels drawn from them, and the font test compares the map of keys with
 * the lookup by key.
 */
#include "ui/services/app_fonts.h"
#include "ui/services/icons.h"
#include "ui/shell/theme.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QStyle>
#include <QToolButton>
#include <gtest/gtest.h>

#include <array>
#include <utility>

using namespace vivuruzoriz;

TEST(Theme, DarkThenSystemRestoresTheStartingLook)
{
    // Read before any theme is applied, because the last step compares against these two values.
    const QString style = QApplication::style()->name();
    const QPalette palette = QApplication::palette();

    theme::apply_theme(QStringLiteral("dark"));
    EXPECT_TRUE(theme::is_dark());
    EXPECT_EQ(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor("#2b2b2b"));
    EXPECT_EQ(QApplication::palette().color(QPalette::Disabled, QPalette::Text), QColor("#7a7a7a"));
    EXPECT_EQ(QApplication::palette().color(QPalette::Active, QPalette::Highlight), QColor("#2f7fd1"));

    // A second "dark" must not touch the application at all.
    QStyle* before = QApplication::style();
    theme::apply_theme(QStringLiteral("dark"));
    EXPECT_EQ(QApplication::style(), before);

    theme::apply_theme(QStringLiteral("light"));
    EXPECT_FALSE(theme::is_dark());
    EXPECT_EQ(QApplication::palette().color(QPalette::Base), QColor("#ffffff"));
    EXPECT_EQ(QApplication::palette().color(QPalette::Disabled, QPalette::WindowText), QColor("#a0a0a0"));

    // A name that is neither "dark" nor "light" brings back the style and palette the application
    // started with.
    theme::apply_theme(QStringLiteral("anything else"));
    EXPECT_EQ(QApplication::style()->name(), style);
    EXPECT_EQ(QApplication::palette(), palette);
}

TEST(Theme, CheckedButtonsFollowTheTheme)
{
    QToolButton button;
    // The button starts with the light sheet and is never handed to the theme, so apply_theme has
    // to find it among the application's widgets and swap the sheet itself.
    button.setStyleSheet(fa::checked_style(false));
    theme::apply_theme(QStringLiteral("dark"));
    EXPECT_EQ(button.styleSheet(), fa::checked_style(true));
    theme::apply_theme(QStringLiteral("light"));
    EXPECT_EQ(button.styleSheet(), fa::CHECKED_STYLE);
    theme::apply_theme(QStringLiteral("system"));
    EXPECT_EQ(fa::CHECKED_STYLE,
              QStringLiteral("QToolButton:checked { background-color: #3a3f47; border: 1px solid #22262c; "
                             "border-radius: 4px; color: white; }QToolButton:checked:hover { background-color: "
                             "#4a505a; }"));
}

TEST(Icons, EveryFileCarriesTheGreyOnce)
{
    const QDir dir(fa::icons_dir());
    const QStringList files = dir.entryList({QStringLiteral("*.svg")}, QDir::Files);
    ASSERT_FALSE(files.isEmpty()) << dir.path().toStdString();
    for (const QString& name : files) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Exactly one match: a drawing without the grey fill fails just as one with two does.
        EXPECT_EQ(f.readAll().count("fill=\"#6b6b6b\""), 1) << name.toStdString();
    }
}

TEST(Icons, MissingNamesGiveEmptyIcons)
{
    EXPECT_TRUE(fa::icon(QString()).isNull());
    EXPECT_TRUE(fa::icon(QStringLiteral("no-such-icon")).isNull());
    EXPECT_TRUE(fa::icon(QStringLiteral("no-such-icon"), QStringLiteral("#ff0000")).isNull());
    EXPECT_FALSE(fa::has(QStringLiteral("no-such-icon")));
    EXPECT_TRUE(fa::has(QStringLiteral("bookmark")));
    EXPECT_FALSE(fa::icon(QStringLiteral("bookmark")).isNull());
}

TEST(Icons, TintOrGreyShowsNormallyWhiteWhenCheckedAndDimmedWhenDisabledAtAnySize)
{
    // Each pair is the tint asked for and the colour expected. An empty tint shows as #6b6b6b, the
    // grey that the files carry.
    const std::array<std::pair<QString, QString>, 2> cases{
        {{QStringLiteral("#d11a1a"), QStringLiteral("#d11a1a")}, {QString(), QStringLiteral("#6b6b6b")}}};
    for (const auto& [tint, shown] : cases) {
        SCOPED_TRACE(tint.toStdString());
        const QIcon icon = fa::icon(QStringLiteral("square"), tint);
        ASSERT_FALSE(icon.isNull());
        for (int size : {16, 18, 24, 48}) {
            // On and Off are the checked and unchecked states of a button using the icon.
            const QImage off = icon.pixmap(size, QIcon::Normal, QIcon::Off).toImage();
            const QImage on = icon.pixmap(size, QIcon::Normal, QIcon::On).toImage();
            const QImage disabled = icon.pixmap(size, QIcon::Disabled, QIcon::Off).toImage();
            EXPECT_EQ(off.size(), QSize(size, size));
            const QPoint mid(off.width() / 2, off.height() / 2);
            // rgb() leaves transparency out, while the disabled check below uses rgba(), so
            // dimming by alpha alone counts as a difference.
            EXPECT_EQ(off.pixelColor(mid).rgb(), QColor(shown).rgb()) << size;
            EXPECT_EQ(on.pixelColor(mid).rgb(), QColor("#ffffff").rgb()) << size;
            EXPECT_NE(disabled.pixelColor(mid).rgba(), off.pixelColor(mid).rgba()) << size;
        }
    }
    // Equal cache keys mean both calls handed out the same icon data, not two separate drawings.
    EXPECT_EQ(fa::icon(QStringLiteral("square"), QStringLiteral("#d11a1a")).cacheKey(),
              fa::icon(QStringLiteral("square"), QStringLiteral("#d11a1a")).cacheKey());
}

TEST(AppFonts, RegistersEveryKeyAndNamesUnknownOnesEmpty)
{
    const QMap<QString, QString> map = fonts::register_bundled_fonts();
    EXPECT_EQ(map.size(), 7);
    EXPECT_EQ(map.value(QStringLiteral("sans")), QStringLiteral("Noto Sans"));
    EXPECT_EQ(map.value(QStringLiteral("handwriting")), QStringLiteral("Caveat"));
    EXPECT_EQ(fonts::family(QStringLiteral("script_formal")), QStringLiteral("Great Vibes"));
    EXPECT_EQ(fonts::family(QStringLiteral("unknown")), QString());
    // Registering again must give the same map, so callers may repeat the call.
    EXPECT_EQ(fonts::register_bundled_fonts(), map);
}
