#pragma once
// Stand-ins for the window's later subsystems (markup, content editing, forms, document
// tools, recognition, menus and tool panes, self-update). Each is the smallest object the
// window can call and does nothing; each is replaced when its subsystem lands.
#include "core/markup/markup.h"
#include "ui/shell/auto_saver.h"

#include <QCheckBox>
#include <QMap>
#include <QObject>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QToolBar>
#include <QVariant>
#include <QWidget>

#include "ui/text/bookmark_tool.h"

#include <array>
#include <functional>
#include <optional>

class QAction;

namespace vivuruzoriz {

class Document;
class MainWindow;

// A window command whose feature has not landed yet: it does nothing.
inline std::function<void()> pending_command() { return [] {}; }

// Stand-in until the markup tools land: no tool, so nothing to nudge. It gives the view its
// word provider and the document's markup frames, adds items as undo steps and offers the
// one-shot box picker.
class MarkupController : public QObject {
    Q_OBJECT
public:
    using BoxCallback = std::function<void(int page, const QRectF& box)>;

    explicit MarkupController(MainWindow* window);
    void finish_editing() {}
    // Choosing a tool (or none) drops a pending box request.
    void set_tool(std::nullptr_t) { drop_box_pick_(); }
    void set_tool(std::optional<Kind>) { drop_box_pick_(); }
    std::optional<Kind> tool() const { return std::nullopt; }
    // Asks for one box dragged on a page, showing `message` meanwhile; `callback` gets the
    // page and the box in unrotated page coordinates. Esc ends it without a call.
    void pick_box(BoxCallback callback, const QString& message);
    bool box_pending() const { return static_cast<bool>(box_callback_); }
    // The style a new item of this kind gets from the settings.
    Style style_for(Kind kind) const;
    // Adds the item as one undo step.
    void add(const MarkupSpec& spec);
    // Draws those pages again, then lists the items anew.
    void changed(const QSet<int>& pages, const std::optional<QString>& select = std::nullopt);
    // Lists the shown document's items again and rebuilds the view's frames.
    void refresh(const std::optional<QString>& select = std::nullopt);
    // Moves the item by (dx, dy) from its displayed rectangle `shown` as one undo step;
    // false for an item it does not list, another program's, or text markup.
    bool nudge(const QString& item_id, const QRectF& shown, double dx, double dy);
    // An item moved on its own page to the displayed rectangle `rect`, as "{verb} {label}".
    bool _on_moved(const QString& item_id, const QRectF& rect, const QString& verb = QStringLiteral("Move"));
signals:
    void textColorChanged();
    void toolChanged();

private:
    void on_shape_(const QString& kind, int page, const QVariant& data);
    void on_draw_canceled_();
    void drop_box_pick_();
    std::optional<MarkupItem> movable_item_(const QString& item_id) const;
    bool move_item_(const MarkupItem& item, const QRectF& rect, const QString& verb);

    MainWindow* window_;
    BoxCallback box_callback_;
};

// Stand-in until content editing lands: no edit mode, so no tool, group or object to move.
class EditController : public QObject {
    Q_OBJECT
public:
    explicit EditController(MainWindow* window);
    std::optional<QString> mode() const { return std::nullopt; }
    void set_tool(std::nullptr_t) {}
    void set_tool(const QString&) {}
    // Moves the selected objects by (dx, dy) as displayed, as one undo step.
    bool move_group(const QStringList&, double, double) { return false; }
    bool nudge(const QString&, const QRectF&, double, double) { return false; }
    void finish_editing() {}
    void refresh() {}
};

// Stand-in until forms land: no fields.
class FormController : public QObject {
    Q_OBJECT
public:
    explicit FormController(MainWindow* window);
    QStringList fields() const { return {}; }
    void document_opened() {}
    void refresh() {}
    void commit() {}
    bool before_save() { return true; }
};

// Stand-in until forms land: the Fill Form panel's highlight box only.
class FormsPanel : public QWidget {
    Q_OBJECT
public:
    explicit FormsPanel(MainWindow* window);
    QCheckBox* highlight;
};

// Stand-in until their subsystems land: empty panels.
class CommentsPanel : public QWidget {
    Q_OBJECT
public:
    explicit CommentsPanel(MainWindow* window);
};
class FormPanel : public QWidget {
    Q_OBJECT
public:
    explicit FormPanel(MainWindow* window);
    void connect_window() {}
};
class EditPanel : public QWidget {
    Q_OBJECT
public:
    explicit EditPanel(MainWindow* window);
};
class AttachmentsPanel : public QWidget {
    Q_OBJECT
public:
    explicit AttachmentsPanel(MainWindow* window);
    void refresh() {}
};
class TextFormatBar : public QWidget {
    Q_OBJECT
public:
    explicit TextFormatBar(QWidget* parent, int rows = 1);
};

// Stand-in until markup lands: the formatter never shows its bar.
class TextFormatter {
public:
    explicit TextFormatter(MainWindow* window) {}
    QToolBar* toolbar = nullptr;
    void add_bar(TextFormatBar*) {}
    void update() {}
};

// Stand-ins until their subsystems land: command holders that do nothing.
struct EditUi { explicit EditUi(MainWindow*) {} };
struct MarkupUi {
    explicit MarkupUi(MainWindow*) {}
    void set_mode(const QString&) {}
};
struct StampUi { explicit StampUi(MainWindow*) {} };
struct ClipboardTools { explicit ClipboardTools(MainWindow*) {} };
struct BatchUi { explicit BatchUi(MainWindow*) {} };
struct ScanTools { explicit ScanTools(MainWindow*) {} };
struct ExtrasUi { explicit ExtrasUi(MainWindow*) {} };
class ViewOptions;  // ui/viewer/view_options.h

// Stand-in until the tool panes land: an empty tool strip and no tools.
class ToolPanes {
public:
    explicit ToolPanes(MainWindow* window);
    QToolBar* strip;
    QMap<QString, QToolBar*> bars;
    std::optional<QString> current;
    void close() {}
    QWidget* panel_for(const QString&) const { return nullptr; }
    void show_current() {}
};

// Stand-in until the menus land: a plain menu bar listing the window's actions.
void build_menus(MainWindow* window);
// Stand-in until the toolbars land: the main toolbar's actions in a plain row, and the
// Select and Hand tools.
void build_main_toolbar(MainWindow* window, QToolBar* toolbar);
// Stand-in until the shortcut table lands: the keys given at creation stay.
inline void apply_classic_shortcuts(MainWindow*) {}

// Stand-in until reading aloud lands: never available.
inline bool read_out_loud_available() { return false; }

// Stand-in until self-update lands: checks nothing.
class UpdateManager {
public:
    void check_now(QWidget* window) {}
};
namespace update {
// The process's one update manager, made by the first window that asks.
UpdateManager& manager(QWidget* window);
}  // namespace update

}  // namespace vivuruzoriz
