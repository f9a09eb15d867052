#pragma once
// Stand-in for the page list until the page view subsystem brings its own: just enough
// to list the shown document's pages.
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

}  // namespace vivuruzoriz

#include "ui/side_panel.h"
#include "ui/viewer/organize_grid.h"
