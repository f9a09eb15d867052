#pragma once
// The window's menu bar: File, Edit, View, Tools, Window and Help, laid out from the
// action table's rows by name, with a few aliases of the menus' own wording, the recent
// files and a row per open document in the Window menu.
#include "ui/services/tool_key.h"

#include <QMap>
#include <QString>
#include <QWidget>
#include <QWidgetAction>

#include <functional>

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QToolButton;

namespace vivuruzoriz {

class Document;
class MainWindow;

class MenuBuilder {
public:
    explicit MenuBuilder(MainWindow* window);

    MainWindow* w;
    QMap<ToolKey, QAction*> tool_actions;
    QAction* _recent_marker = nullptr;

    void build();
    // parent is the bar or another menu.
    QMenu* menu(QWidget* parent, const QString& title, const QString& icon = {});
    QAction* add(QMenu* menu, QAction* action, const QString& icon = {}, const QString& text = {});
    // The action table's row of that name; the icon is given only to an action without one.
    QAction* add(QMenu* menu, const char* id, const QString& icon = {});
    QAction* alias(QMenu* menu, const QString& text, std::function<void()> slot, const QString& icon = {},
                   bool doc = true, const QString& shortcut_text = {});
    void create_items(QMenu* menu);
    void export_items(QMenu* menu);
    void file_menu(QMenuBar* bar);
    void edit_menu(QMenuBar* bar);
    void view_menu(QMenuBar* bar);
    void tools_menu(QMenuBar* bar);
    void window_menu(QMenuBar* bar);
    void help_menu(QMenuBar* bar);

private:
    void fill_window_menu_(QMenu* menu, const QList<QAction*>& fixed);
};

// Builds the window's menu bar once.
void build_menus(MainWindow* window);

class DocumentMenuRow : public QWidgetAction {
    Q_OBJECT
public:
    DocumentMenuRow(QMenu* menu, MainWindow* window, Document* doc, int number, bool current, bool can_pop_out);
    MainWindow* window;
    Document* doc;
    bool current;
    bool can_pop_out;
    void show_it();
    void pop_out();

protected:
    QWidget* createWidget(QWidget* parent) override;
};

class DocumentRowWidget : public QWidget {
    Q_OBJECT
public:
    DocumentRowWidget(DocumentMenuRow* action, QWidget* parent);
    DocumentMenuRow* _action;
    QLabel* mark;
    QLabel* label;
    QToolButton* pop;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void highlight_(bool on);
    // Closes the Window menu and the menus it hangs from, then runs the step.
    void close_menus_then_(const std::function<void()>& step);
};

}  // namespace vivuruzoriz
