#pragma once
// Stand-ins for the page lists, side panel, find bar and text tools until the page view
// subsystem brings its own: just enough to list the shown document's pages.
#include <QAction>
#include <QActionGroup>
#include <QLabel>
#include <QListWidget>
#include <QMap>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <optional>

#include "ui/panels/bookmarks_panel.h"
#include "ui/text_tools.h"

class QLineEdit;

namespace vivuruzoriz {

class MainWindow;
class PdfSession;

// Stand-in until the page lists land: one item per page with its number and a small
// picture rendered on idle turns.
class ThumbnailList : public QListWidget {
    Q_OBJECT
public:
    explicit ThumbnailList(QWidget* parent, QSize size = {110, 140}, bool grid = false);
    void set_session(PdfSession* session);
    QList<int> selected_pages() const;
    void select_pages(const QList<int>& pages);
    void set_current_page(int index);
    void refresh_page(int index);
    void apply_page_mapping(const QList<std::optional<int>>& mapping, const QList<int>& select);
signals:
    void pageActivated(int row);
    void moveRequested(const QList<int>& pages, int row);
    void copyRequested(const QList<int>& pages, int row);
    void filesDropped(const QStringList& paths, int row);

private:
    void render_some();
    PdfSession* session_ = nullptr;
    QSize size_;
    QList<int> queue_;
    QTimer timer_;
};

// Stand-in until the organizer lands: the page list as a grid.
class OrganizeGrid : public ThumbnailList {
    Q_OBJECT
public:
    explicit OrganizeGrid(QWidget* parent) : ThumbnailList(parent, {180, 232}, true) {}
};

// Stand-in until the side panel lands: shows the page list or the bookmarks, collapses.
class SidePanel : public QWidget {
    Q_OBJECT
public:
    SidePanel(MainWindow* window, QWidget* pages, QWidget* bookmarks);
    QString current = QStringLiteral("pages");
    QMap<QString, QAction*> actions;
    QToolButton* collapse_button;
    void show_panel(const QString& key = QStringLiteral("pages"));
    void collapse();
    void toggle();
    bool is_open() const { return !isHidden(); }
    void update_page(int current_page, int count);

private:
    void sync();
    QLabel* title_;
    QStackedWidget* stack_;
    QLabel* footer_;
    QWidget* pages_;
    QWidget* bookmarks_;
};

}  // namespace vivuruzoriz
