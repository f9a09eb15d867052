/*
 * Checks that on this system the shell from platform_shell() declines what it is asked: the
 * first-start offer opens no top-level widget, the default-app state is unknown rather than false,
 * and the session id is 0.
 */
#include "ui/shell/platform_shell.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

using namespace vivuruzoriz;

TEST(PlatformShell, ThisSystemNeverOffersToBecomeTheDefaultApp)
{
    PlatformShell& shell = platform_shell();
    QWidget window;
    const auto before = QApplication::topLevelWidgets().size();
    shell.offer_at_first_start(&window);
    EXPECT_EQ(QApplication::topLevelWidgets().size(), before) << "no question was shown";
    EXPECT_FALSE(shell.available());
    EXPECT_EQ(shell.is_default(), std::nullopt);
    EXPECT_FALSE(shell.make_default(&window));
    EXPECT_EQ(shell.session_id(), 0);
    EXPECT_FALSE(shell.set_app_name(QStringLiteral("VivuruzoRIZ")));
}
