#pragma once
// The Organize Pages centre: the page list as a wrapping grid of large tiles, with a
// strip of buttons over the tile under the mouse and selection by page sets or typed ranges.
#include "ui/viewer/thumbnail_list.h"

#include <QMap>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class QToolButton;

namespace vivuruzoriz {

class WindowServices;

class OrganizeGrid : public ThumbnailList {
    Q_OBJECT

public:
    static inline const QSize TILE{180, 232};
    static inline const QStringList PAGE_SETS = {QStringLiteral("All Pages"), QStringLiteral("Even Pages"),
                                                 QStringLiteral("Odd Pages"), QStringLiteral("Portrait Pages"),
                                                 QStringLiteral("Landscape Pages")};

    // The rotate and delete buttons over the hovered tile.
    class HoverButtons : public QWidget {
    public:
        explicit HoverButtons(QWidget* parent);
        int row = 0;
        QMap<QString, QToolButton*> buttons;
    };

    explicit OrganizeGrid(WindowServices* window);
    ~OrganizeGrid() override;

    void open_page(int row);
    QList<int> pages_in_set(const QString& name) const;
    void select_set(const QString& name);
    void select_range(const QString& text);
    QString selection_text() const;
    void rotate(int row, int degrees);
    void delete_page(int row);

    std::optional<int> hovered_row() const { return hover_row_; }
    HoverButtons* hover_strip() const { return hover_; }

signals:
    // A page is opened from the grid: the tools over the centre close first.
    void pageOpening();
    // The hover strip's buttons: turn these pages, or delete the selected ones.
    void rotateRequested(const QList<int>& pages, int degrees);
    void deleteRequested();

protected:
    void rebuild_(const QList<std::optional<int>>& mapping) override;
    void setModel(QAbstractItemModel* model) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void hover_at_(const QPoint& pos);
    void forget_hover_();

    WindowServices* window_;
    std::optional<int> hover_row_;
    HoverButtons* hover_;
};

}  // namespace vivuruzoriz
