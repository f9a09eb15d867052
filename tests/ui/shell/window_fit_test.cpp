// A main window's place on its screen: the first window's size and a saved geometry that
// no longer fits, at any scale factor.
#include "core/storage/settings.h"
#include "main_window_fixture.h"
#include "ui/shell/window_fit.h"

#include <QScreen>

namespace vivuruzoriz::test {
namespace {

// The size is the usual 1200 by 850 or nine tenths of the screen, whichever is smaller per side,
// then raised to the minimum and finally cut to the screen. For the last row, 1280 gives 1152 and
// 994 is enough for 850; centring gives x = 1920 + 64 and y = 30 + 72.
TEST(WindowFit, FirstWindowTakesAShareOfItsScreenCentredOnIt)
{
    const struct {
        const char* what;
        QRect available;
        QSize minimum;
        QRect placed;
    } cases[] = {
        {"a roomy screen: the usual size", {0, 0, 1920, 1040}, {600, 400}, {360, 95, 1200, 850}},
        {"1600x1000 at scale 2 leaves 800x500", {0, 0, 800, 500}, {600, 400}, {40, 25, 720, 450}},
        {"a minimum above the share", {0, 0, 800, 500}, {760, 480}, {20, 10, 760, 480}},
        {"a minimum beyond the screen: the screen", {0, 0, 800, 500}, {900, 600}, {0, 0, 800, 500}},
        {"a second screen below a panel", {1920, 30, 1280, 994}, {600, 400}, {1984, 102, 1152, 850}},
    };
    for (const auto& c : cases) {
        const QRect placed = first_window_geometry(c.available, c.minimum);
        EXPECT_EQ(placed, c.placed) << c.what;
        EXPECT_TRUE(c.available.contains(placed)) << c.what;
    }
}

// Geometry is the window without its frame. If a side is too big, it becomes nine tenths of the
// screen less the margins, rounded down, and the frame is centred. In the scale 2 row 798 by 477
// gives 718 by 429; the frame of 720 by 452 starts at (40, 24), so the content starts at (41, 46).
TEST(WindowFit, AWindowBiggerThanItsScreenIsCutAndCentredOneHangingOffMovesIn)
{
    const QMargins title_bar(1, 22, 1, 1);
    const struct {
        const char* what;
        QRect geometry;
        QMargins margins;
        QRect available;
        QSize minimum;
        QRect fitted;
    } cases[] = {
        {"inside: kept", {100, 100, 600, 370}, title_bar, {0, 0, 800, 500}, {300, 200}, {100, 100, 600, 370}},
        {"saved at scale 1, shown at 2", {1, 22, 2400, 1700}, title_bar, {0, 0, 800, 500}, {600, 400},
         {41, 46, 718, 429}},
        {"too tall and low", {50, 300, 600, 900}, {}, {0, 0, 800, 500}, {300, 200}, {100, 25, 600, 450}},
        {"fits but hangs off the right", {700, 100, 300, 200}, {}, {0, 0, 800, 500}, {300, 200},
         {500, 100, 300, 200}},
        {"a minimum beyond the screen", {0, 0, 1000, 700}, {}, {0, 0, 800, 500}, {900, 600}, {0, 0, 800, 500}},
        {"a second screen below a panel", {0, 0, 1500, 1000}, {2, 30, 2, 2}, {1920, 30, 1280, 994}, {600, 400},
         {1986, 108, 1148, 865}},
    };
    for (const auto& c : cases) {
        const QRect fitted = fitted_geometry(c.geometry, c.margins, c.available, c.minimum);
        EXPECT_EQ(fitted, c.fitted) << c.what;
        // The frame has to fit too, or the title bar could end up out of reach.
        EXPECT_TRUE(c.available.contains(fitted.marginsAdded(c.margins))) << c.what;
    }
}

class WindowOnScreenTest : public MainWindowTest {};

TEST_F(WindowOnScreenTest, FirstWindowAndAnOversizedSavedOneLieInsideTheScreen)
{
    MainWindow* w = make_window();
    ASSERT_NE(w->screen(), nullptr);
    const QRect area = w->screen()->availableGeometry();
    EXPECT_TRUE(area.contains(w->frameGeometry())) << "first window";

    // Twice the screen in both directions cannot fit, so the next window has to cut what it
    // restores.
    w->resize(area.size() * 2);
    w->close();
    flush();
    // Without a saved geometry the next window would simply take the first window's size, and the
    // last check would pass without testing the restore.
    ASSERT_FALSE(storage::load_settings(profile_dir).window_geometry.isEmpty());
    MainWindow* again = make_window();
    EXPECT_TRUE(area.contains(again->frameGeometry())) << "saved twice the screen's size";
}

}  // namespace
}  // namespace vivuruzoriz::test
