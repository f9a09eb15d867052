// The side panel's pages and actions, and the organizer grid's sets, ranges and hover strip.
#include "ui/side_panel.h"

#include <QAction>

#include <gtest/gtest.h>

using namespace vivuruzoriz;

namespace {

struct SidePanelFixture : ::testing::Test {
    QWidget* pages = new QWidget;
    QWidget* bookmarks = new QWidget;
    SidePanel panel{nullptr, pages, bookmarks};

    QAction* action(const QString& key) { return panel.actions.value(key); }
    bool none_checked() { return !action(SidePanel::PAGES)->isChecked() && !action(SidePanel::BOOKMARKS)->isChecked(); }
};

TEST_F(SidePanelFixture, ActionsOpenSwitchAndCollapse)
{
    panel.collapse();
    EXPECT_FALSE(panel.is_open());
    EXPECT_TRUE(none_checked());
    EXPECT_EQ(action(SidePanel::PAGES)->toolTip(), QStringLiteral("Pages: click to open, click again to collapse"));

    action(SidePanel::BOOKMARKS)->trigger();
    EXPECT_TRUE(panel.is_open());
    EXPECT_EQ(panel.current, SidePanel::BOOKMARKS);
    EXPECT_EQ(panel.shown_page(), bookmarks);
    EXPECT_EQ(panel.title_text(), QStringLiteral("Bookmarks"));
    EXPECT_TRUE(action(SidePanel::BOOKMARKS)->isChecked());

    // Pages while Bookmarks shows: switches.
    action(SidePanel::PAGES)->trigger();
    EXPECT_TRUE(panel.is_open());
    EXPECT_EQ(panel.shown_page(), pages);
    EXPECT_EQ(panel.title_text(), QStringLiteral("Pages"));
    EXPECT_TRUE(action(SidePanel::PAGES)->isChecked());
    EXPECT_FALSE(action(SidePanel::BOOKMARKS)->isChecked());

    // Pages again: collapses, nothing checked, and the panel remembers what it showed.
    action(SidePanel::PAGES)->trigger();
    EXPECT_FALSE(panel.is_open());
    EXPECT_TRUE(none_checked());
    EXPECT_EQ(panel.current, SidePanel::PAGES);

    panel.show_panel(SidePanel::BOOKMARKS);
    panel.collapse_button->click();
    EXPECT_FALSE(panel.is_open());
    panel.toggle();
    EXPECT_TRUE(panel.is_open());
    EXPECT_EQ(panel.current, SidePanel::BOOKMARKS);
    panel.toggle();
    EXPECT_FALSE(panel.is_open());
}

TEST_F(SidePanelFixture, FooterNamesThePage)
{
    EXPECT_EQ(panel.footer_text(), QStringLiteral("No document"));
    panel.update_page(2, 12);
    EXPECT_EQ(panel.footer_text(), QStringLiteral("Page 3 of 12"));
    panel.update_page(0, 0);
    EXPECT_EQ(panel.footer_text(), QStringLiteral("No document"));
}

}  // namespace
