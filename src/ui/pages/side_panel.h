#pragma once
// The Pages / Bookmarks panel beside the page view: shows the page thumbnails or the
// bookmarks, collapses out of the way, and names the current page in its footer.
#include "ui/services/roles.h"

#include <QAction>
#include <QLabel>
#include <QMap>
#include <QStackedWidget>
#include <QString>
#include <QToolButton>
#include <QWidget>

namespace vivuruzoriz {

using SidePanelRoles = Roles<UserMessages>;

class SidePanel : public QWidget {
    Q_OBJECT

public:
    static inline const QString PAGES = QStringLiteral("pages");
    static inline const QString BOOKMARKS = QStringLiteral("bookmarks");
    static inline const QMap<QString, QString> TITLES = {{PAGES, QStringLiteral("Pages")},
                                                         {BOOKMARKS, QStringLiteral("Bookmarks")}};
    // Names in the icon set.
    static inline const QMap<QString, QString> ICONS = {{PAGES, QStringLiteral("copy")},
                                                        {BOOKMARKS, QStringLiteral("bookmark")}};

    SidePanel(SidePanelRoles window, QWidget* pages, QWidget* bookmarks);

    // The key shown now, or shown next when the panel opens.
    QString current = PAGES;
    QMap<QString, QAction*> actions;
    QToolButton* collapse_button;

    void show_panel(const QString& key = PAGES);
    void collapse();
    void toggle();
    bool is_open() const { return !isHidden(); }
    void update_page(int current_page, int count);

    QString title_text() const { return title_->text(); }
    QString footer_text() const { return footer_->text(); }
    QWidget* shown_page() const { return stack_->currentWidget(); }

private:
    void sync_();

    QLabel* title_;
    QStackedWidget* stack_;
    QLabel* footer_;
    QWidget* pages_;
    QWidget* bookmarks_;
};

}  // namespace vivuruzoriz
