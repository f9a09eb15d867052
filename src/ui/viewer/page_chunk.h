#pragma once

#include <QGraphicsItem>
#include <QRectF>

namespace vivuruzoriz {

// A run of consecutive pages. The scene keeps no index (a BSP tree cannot split one tall
// column of pages and costs kilobytes a page); instead painting and searches skip whole
// runs whose extent lies outside the exposed area, so their cost follows what is on screen.
// The run draws nothing and takes no input: only its pages and their items do.
class PageChunk : public QGraphicsItem {
public:
    static constexpr int PAGES = 64;
    // Room around the pages for what their items may draw past the page's edge (a note's
    // pop-up, a selection frame's handles).
    static constexpr double MARGIN = 1000.0;
    static constexpr int Type = UserType + 64;

    explicit PageChunk(const QRectF& pages) : extent_(pages.adjusted(-MARGIN, -MARGIN, MARGIN, MARGIN))
    {
        setFlag(ItemContainsChildrenInShape);
        setAcceptedMouseButtons(Qt::NoButton);
        setZValue(0);
    }
    int type() const override { return Type; }
    QRectF boundingRect() const override { return extent_; }
    void paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) override {}

private:
    QRectF extent_;
};

inline bool is_page_chunk(const QGraphicsItem* item) { return item && item->type() == PageChunk::Type; }

}  // namespace vivuruzoriz
