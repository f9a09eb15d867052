#include "page_view_fixture.h"
#include "ui/shell/theme.h"
#include "ui/viewer/page_scroll_bar.h"

#include <QSignalSpy>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionSlider>

#include <array>
#include <cmath>
#include <string>

using namespace vivuruzoriz;
using namespace vivuruzoriz::test;

namespace {

// A plain bar and a page bar, each at the same place in a window of its own (the style's
// gradients may round differently at other places), always given the same settings and
// input. Neither window is activated, so both paint with the same colour group.
struct BarPair {
    QWidget plain_window;
    QWidget cheap_window;
    QScrollBar plain;
    PageScrollBar cheap;

    explicit BarPair(Qt::Orientation orientation, const QPoint& offset = QPoint(613, 41))
        : plain(orientation, &plain_window), cheap(orientation, &cheap_window)
    {
        const QSize size = orientation == Qt::Vertical ? QSize(16, 400) : QSize(400, 16);
        for (QScrollBar* bar : bars()) {
            bar->setGeometry(QRect(offset, size));
            bar->window()->setAttribute(Qt::WA_ShowWithoutActivating);
            bar->window()->resize(offset.x() + size.width() + 7, offset.y() + size.height() + 5);
            bar->window()->show();
        }
    }
    std::array<QScrollBar*, 2> bars() { return {&plain, &cheap}; }
    // A fractional device pixel ratio (QT_SCALE_FACTOR) always gets the full paint.
    bool cache_expected() const
    {
        const qreal ratio = cheap.devicePixelRatioF();
        return ratio == std::floor(ratio);
    }
    bool exposed() { return QTest::qWaitForWindowExposed(&plain_window) && QTest::qWaitForWindowExposed(&cheap_window); }
    void set(int maximum, int page, int value, bool enabled = true)
    {
        for (QScrollBar* bar : bars()) {
            bar->setRange(0, maximum);
            bar->setPageStep(page);
            bar->setValue(value);
            bar->setEnabled(enabled);
        }
    }
    QImage grab_plain() { return plain.grab().toImage(); }
    // The page bar's picture; also whether it came from the cached background.
    std::pair<QImage, bool> grab_cheap()
    {
        const QImage image = cheap.grab().toImage();
        return {image, cheap.last_paint_cached()};
    }
    // Where a part of the bar lies at its present value.
    QPoint centre_of(QStyle::SubControl part)
    {
        QStyleOptionSlider option;
        option.initFrom(&plain);
        option.orientation = plain.orientation();
        if (plain.orientation() == Qt::Horizontal)
            option.state |= QStyle::State_Horizontal;
        option.minimum = plain.minimum();
        option.maximum = plain.maximum();
        option.sliderPosition = option.sliderValue = plain.value();
        option.singleStep = plain.singleStep();
        option.pageStep = plain.pageStep();
        return plain.style()->subControlRect(QStyle::CC_ScrollBar, &option, part, &plain).center();
    }
    // The pointer's events, sent to each bar directly: through the window system,
    // reaching one bar's window would make the other one's pointer leave.
    void move_to(const QPoint& pos, Qt::MouseButtons held = Qt::NoButton)
    {
        for (QScrollBar* bar : bars()) {
            const bool inside = bar->rect().contains(pos);
            const QEvent::Type type = inside ? (bar->underMouse() ? QEvent::HoverMove : QEvent::HoverEnter)
                                             : QEvent::HoverLeave;
            bar->setAttribute(Qt::WA_UnderMouse, inside);
            QHoverEvent hover(type, QPointF(pos), bar->mapToGlobal(QPointF(pos)), QPointF(pos));
            QApplication::sendEvent(bar, &hover);
            QMouseEvent move(QEvent::MouseMove, QPointF(pos), bar->mapToGlobal(QPointF(pos)), Qt::NoButton, held,
                             Qt::NoModifier);
            QApplication::sendEvent(bar, &move);
        }
    }
    void click(QEvent::Type type, const QPoint& pos)
    {
        for (QScrollBar* bar : bars()) {
            QMouseEvent event(type, QPointF(pos), bar->mapToGlobal(QPointF(pos)), Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(bar, &event);
        }
    }
};

class PageScrollBarTest : public ::testing::Test {
protected:
    QString style_name;
    QPalette palette;

    void SetUp() override
    {
        style_name = QApplication::style()->name();
        palette = QApplication::palette();
        use_style(QStringLiteral("Fusion"));
    }
    void TearDown() override
    {
        use_style(style_name);
        if (QApplication::palette() != palette)
            QApplication::setPalette(palette);
    }
    static void use_style(const QString& name)
    {
        if (QApplication::style()->name().compare(name, Qt::CaseInsensitive) != 0)
            QApplication::setStyle(QStyleFactory::create(name));
        ASSERT_EQ(QApplication::style()->name().toLower(), name.toLower());
    }
    // Both bars look the same at a spread of values; under Fusion the page bar draws
    // from its cached background each time.
    static void expect_same_at_values(BarPair& bars, int maximum, int page, bool enabled, bool cached,
                                      const std::string& label)
    {
        for (int value : {0, 1, maximum / 3, maximum / 2, maximum - 1, maximum}) {
            bars.set(maximum, page, value, enabled);
            const auto [image, from_cache] = bars.grab_cheap();
            EXPECT_EQ(image, bars.grab_plain()) << label << " value " << value;
            EXPECT_EQ(from_cache, cached && bars.cache_expected()) << label << " value " << value;
        }
    }
};

TEST_F(PageScrollBarTest, PaintsLikeAPlainBarAtEveryValue)
{
    // The background is painted at the pixmap's origin, the bar's own paint wherever the
    // bar sits in its window: both must round the gradients alike.
    struct Range {
        const char* name;
        int maximum;
        int page;
    };
    // A long document leaves a tiny slider; a short one a slider longer than the gaps.
    const Range ranges[] = {{"long", 1000000, 600}, {"short", 300, 600}, {"tiny range", 2, 1}};
    for (const QPoint offset : {QPoint(0, 0), QPoint(613, 41), QPoint(1201, 3)}) {
        for (Qt::Orientation orientation : {Qt::Vertical, Qt::Horizontal}) {
            BarPair bars(orientation, offset);
            ASSERT_TRUE(bars.exposed());
            for (const Range& r : ranges) {
                for (bool enabled : {true, false}) {
                    const std::string label = std::string(orientation == Qt::Vertical ? "vertical " : "horizontal ") +
                                              r.name + (enabled ? "" : " disabled") + " at x " +
                                              std::to_string(offset.x());
                    expect_same_at_values(bars, r.maximum, r.page, enabled, true, label);
                }
            }
            // No range at all: the slider fills the groove.
            bars.set(0, 600, 0);
            EXPECT_EQ(bars.grab_cheap().first, bars.grab_plain());
        }
    }
}

TEST_F(PageScrollBarTest, FollowsLightAndDarkThemesAndStyleSwitches)
{
    BarPair vertical(Qt::Vertical);
    BarPair horizontal(Qt::Horizontal);
    ASSERT_TRUE(vertical.exposed() && horizontal.exposed());
    QList<QImage> looks;
    for (const char* theme_name : {"dark", "light"}) {
        theme::apply_theme(QString::fromLatin1(theme_name));
        QCoreApplication::processEvents();  // widgets take the new palette from posted events
        expect_same_at_values(vertical, 5000, 400, true, true, theme_name);
        expect_same_at_values(horizontal, 5000, 400, true, true, theme_name);
        vertical.set(5000, 400, 1200);
        looks.append(vertical.grab_cheap().first);
    }
    EXPECT_NE(looks[0], looks[1]);  // the cached background followed the palette
    theme::apply_theme(QStringLiteral("system"));

    // The Windows style's page areas move with the slider: it gets the full paint.
    for (const char* style : {"Windows", "Fusion", "Windows", "Fusion"}) {
        use_style(QString::fromLatin1(style));
        const bool fusion = qstrcmp(style, "Fusion") == 0;
        expect_same_at_values(vertical, 5000, 400, true, fusion, style);
        expect_same_at_values(horizontal, 5000, 400, false, fusion, style);
    }
}

TEST_F(PageScrollBarTest, HoveredAndPressedPartsLookAsOnAPlainBar)
{
    for (Qt::Orientation orientation : {Qt::Vertical, Qt::Horizontal}) {
        BarPair bars(orientation);
        ASSERT_TRUE(bars.exposed());
        bars.set(5000, 400, 2000);
        const QImage idle = bars.grab_plain();

        struct Case {
            const char* name;
            QStyle::SubControl part;
            bool changes_look;  // Fusion highlights it
        };
        for (const Case& c : {Case{"slider", QStyle::SC_ScrollBarSlider, true},
                              Case{"sub line", QStyle::SC_ScrollBarSubLine, true},
                              Case{"add line", QStyle::SC_ScrollBarAddLine, true},
                              Case{"page area", QStyle::SC_ScrollBarAddPage, false}}) {
            bars.set(5000, 400, 2000);
            bars.move_to(bars.centre_of(c.part));
            const QImage hovered = bars.grab_plain();
            if (c.changes_look) {
                EXPECT_NE(hovered, idle) << c.name;
            }
            const auto [image, cached] = bars.grab_cheap();
            EXPECT_EQ(image, hovered) << "hovered " << c.name;
            EXPECT_EQ(cached, bars.cache_expected()) << c.name;
        }
        bars.move_to(QPoint(-5, -5));
        EXPECT_EQ(bars.grab_cheap().first, idle) << "after leaving";

        // Held down: the slider while dragged, a line button while it repeats.
        for (QStyle::SubControl part : {QStyle::SC_ScrollBarSlider, QStyle::SC_ScrollBarAddLine}) {
            bars.set(5000, 400, 2000);
            const QPoint at = bars.centre_of(part);
            bars.move_to(at);
            bars.click(QEvent::MouseButtonPress, at);
            EXPECT_EQ(bars.plain.value(), bars.cheap.value());
            const auto [pressed, cached] = bars.grab_cheap();
            EXPECT_EQ(pressed, bars.grab_plain()) << "pressed " << part;
            EXPECT_EQ(cached, bars.cache_expected());
            if (part == QStyle::SC_ScrollBarSlider) {
                // Dragged along: still held.
                const QPoint along = orientation == Qt::Vertical ? at + QPoint(0, 40) : at + QPoint(40, 0);
                bars.move_to(along, Qt::LeftButton);
                EXPECT_EQ(bars.plain.value(), bars.cheap.value());
                EXPECT_EQ(bars.grab_cheap().first, bars.grab_plain()) << "dragged slider";
            } else {
                // Off the held button: it stays active without looking pressed.
                bars.move_to(bars.centre_of(QStyle::SC_ScrollBarSlider), Qt::LeftButton);
                EXPECT_EQ(bars.grab_cheap().first, bars.grab_plain()) << "left the held button";
            }
            bars.click(QEvent::MouseButtonRelease, at);
            const auto [released, back_to_cache] = bars.grab_cheap();
            EXPECT_EQ(released, bars.grab_plain()) << "released " << part;
            EXPECT_EQ(back_to_cache, bars.cache_expected());
        }
    }
}

using PageViewScrollBarTest = PageViewTest;

TEST_F(PageViewScrollBarTest, TheViewScrollsThroughItsPageBars)
{
    ASSERT_NE(dynamic_cast<PageScrollBar*>(view->verticalScrollBar()), nullptr);
    ASSERT_NE(dynamic_cast<PageScrollBar*>(view->horizontalScrollBar()), nullptr);
    show(letter_pages(5));
    ASSERT_EQ(view->current_page(), 0);
    QSignalSpy moved(view.get(), &PageView::currentPageChanged);
    vbar()->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(view->current_page(), 4);
    ASSERT_FALSE(moved.isEmpty());
    EXPECT_EQ(moved.last().at(0).toInt(), 4);
    vbar()->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_EQ(view->current_page(), 0);
}

}  // namespace
