#pragma once
// The page view, the pages the user picked, and what the centre of the window shows.
#include "ui/services/tool_key.h"

#include <QList>
#include <QString>

#include <array>
#include <optional>

class QPoint;
class QWidget;

namespace vivuruzoriz {

class PageView;

inline constexpr std::array<double, 8> ZOOM_PRESETS{0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 3.0, 4.0};
inline const QString FIT_WIDTH_TEXT = QStringLiteral("Fit width");
inline const QString FIT_PAGE_TEXT = QStringLiteral("Fit page");

class PageSelection {
public:
    static constexpr double NUDGE_SMALL = 1.0;
    static constexpr double NUDGE_BIG = 10.0;

    virtual ~PageSelection() = default;

    // The page view: the floor below every feature.
    virtual PageView* page_view() const = 0;
    virtual QList<int> selected_pages() const = 0;
    virtual QList<int> target_pages() const = 0;
    virtual QWidget* center_for(const std::optional<ToolKey>& tool) = 0;
    virtual void show_center(const std::optional<ToolKey>& tool) = 0;
    virtual void show_organizer(bool on) = 0;
    virtual void go_to_page_box() = 0;
    // The page under a point of the screen in the page thumbnails, or none.
    virtual std::optional<int> thumbnail_page_at(const QPoint& global_pos) = 0;
};

}  // namespace vivuruzoriz
