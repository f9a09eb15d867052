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

// Stand-in until the bookmarks panel lands: empty.
class BookmarksPanel : public QWidget {
    Q_OBJECT
public:
    explicit BookmarksPanel(MainWindow* window);
    bool has_bookmarks() const { return false; }
    void refresh() {}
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

// Stand-in until find lands: a hidden bar with a search field.
class FindBar : public QToolBar {
    Q_OBJECT
public:
    explicit FindBar(MainWindow* window);
    QLineEdit* field;
    void open_bar();
    void close_bar() { hide(); }
    void search() {}
};

// Stand-in until text selection lands: the Select Text action and no selection.
class TextTools : public QObject {
    Q_OBJECT
public:
    explicit TextTools(MainWindow* window);
    QAction* act_select;
    void clear_selection() {}
    void refresh_links() {}
};

}  // namespace vivuruzoriz
