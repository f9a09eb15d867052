#pragma once
// What a feature is handed of its window: the shown document and the one entry point for
// its undo steps, the change notifications, errors, questions and the status bar, settings,
// the profile and its libraries, and the window's own commands (files, pages, panels).
// It names no feature: a feature reaches another only through a step on the document and
// the notifications after it. The shell implements it and is the only code that knows
// every feature.
#include "core/document/session.h"
#include "core/storage/profile.h"
#include "ui/services/error_reporting.h"
#include "ui/services/tool_key.h"

#include <QByteArray>
#include <QKeySequence>
#include <QList>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

class QAction;
class QDockWidget;
class QMainWindow;
class QPoint;
class QUndoCommand;
class QUndoGroup;
class QUndoStack;
class QWidget;

namespace vivuruzoriz {

namespace storage {
struct Settings;
}
namespace signing {
class FileTrustStore;
class SignatureLibrary;
}

class Document;
class PageView;
class StampLibrary;
class WindowEvents;
struct CombineOptions;
struct WindowActions;

inline const QString PDF_FILTER = QStringLiteral("PDF files (*.pdf);;All files (*)");
inline constexpr std::array<double, 8> ZOOM_PRESETS{0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 3.0, 4.0};
inline constexpr int UNDO_STEPS = 100;
inline const QString FIT_WIDTH_TEXT = QStringLiteral("Fit width");
inline const QString FIT_PAGE_TEXT = QStringLiteral("Fit page");

class WindowServices : public ErrorReportTarget {
public:
    static constexpr double NUDGE_SMALL = 1.0;
    static constexpr double NUDGE_BIG = 10.0;

    WindowServices();
    ~WindowServices() override;
    WindowServices(const WindowServices&) = delete;
    WindowServices& operator=(const WindowServices&) = delete;

    // The window holding a widget, or none.
    static WindowServices* of(QWidget* widget);

    // The window itself: the parent of dialogs, the owner of the status bar.
    virtual QMainWindow* frame() = 0;
    virtual WindowActions& command_actions() = 0;
    // The change notifications.
    virtual WindowEvents& events() = 0;
    // Status bar text for `ms` milliseconds (0: until replaced); empty text clears it.
    // Every feature's status text goes through here.
    virtual void show_status(const QString& text, int ms = 0) = 0;
    // The status bar's text now.
    virtual QString status_text() const = 0;

    // Settings, the profile and its libraries.
    storage::Profile profile;
    std::shared_ptr<storage::Settings> settings;
    std::shared_ptr<StampLibrary> stamp_library;
    std::shared_ptr<signing::SignatureLibrary> signature_library;
    std::shared_ptr<signing::FileTrustStore> trust_store;

    // The documents of this window and the shown one.
    QList<std::shared_ptr<Document>> documents;
    Document* document = nullptr;
    QUndoGroup* undo_group = nullptr;
    QList<QAction*> _doc_actions;
    QList<QWidget*> _doc_widgets;

    // The page view: the floor below every feature.
    PageView* view = nullptr;

    virtual QAction* _action(const QString& text, std::function<void()> slot, const QKeySequence& shortcut = {},
                             bool enabled_with_doc = false) = 0;
    virtual QAction* _separator() = 0;
    // Replaces whatever the action did with the feature's command.
    virtual void bind_command(QAction* action, std::function<void()> slot) = 0;

    // The shown document.
    virtual PdfSession* session() const = 0;
    virtual QUndoStack* undo_stack() const = 0;
    virtual bool _signature_change_accepted() const = 0;
    virtual void _set_signature_change_accepted(bool on) = 0;

    // Changing a document (the window takes the command).
    // False when the step did not reach the stack: refused at the signed-document
    // question, or failed while being pushed.
    virtual bool push_command(QUndoCommand* command) = 0;
    virtual bool _push(QUndoCommand* command) = 0;
    virtual bool _confirm_signature_change() = 0;

    // Announcements after a change: the window brings its own parts up to date, then
    // passes each on through events().
    virtual void pages_changed(const QList<std::optional<int>>& mapping, int focus,
                               const std::optional<QList<int>>& select = std::nullopt) = 0;
    virtual void content_changed(const QSet<int>& pages) = 0;
    virtual void fields_designed(const QSet<int>& pages) = 0;
    virtual void document_replaced() = 0;
    virtual void text_layer_changed(const QSet<int>& pages) = 0;
    virtual void _refresh_navigation() = 0;

    // Document tools of the window: combining files into a new PDF, the properties dialog,
    // and the file dialogs of attachments (a saved attachment is never opened).
    virtual void combine_dialog(bool images_only = false) = 0;
    virtual bool combine_files(const QStringList& files, const QString& target, const CombineOptions& options) = 0;
    virtual void properties_dialog() = 0;
    virtual QString choose_attachment() = 0;
    virtual std::optional<QString> save_attachment(const QString& name, const QByteArray& data) = 0;

    // Questions and messages.
    virtual void show_message(const QString& title, const QString& text) = 0;
    virtual bool ask(const QString& title, const QString& text) = 0;
    virtual std::optional<bool> ask_three(const QString& title, const QString& text) = 0;
    // The protection for a new file (none: unprotected), or false when the user cancelled.
    virtual std::variant<std::monostate, AnyProtection, bool> ask_output_protection(const QString& what) = 0;

    // Pages and the centre.
    virtual QList<int> selected_pages() const = 0;
    virtual QList<int> target_pages() const = 0;
    virtual QWidget* center_for(const std::optional<ToolKey>& tool) = 0;
    virtual void show_center(const std::optional<ToolKey>& tool) = 0;
    virtual void show_organizer(bool on) = 0;

    // Documents: opening files into this window's tabs, and saving the shown one.
    virtual void open_dialog() = 0;
    virtual bool open_file(const QString& path, std::optional<int> index = std::nullopt) = 0;
    virtual bool save() = 0;
    // Pages of PDF files into the shown document, the way the save flow inserts them: one
    // file (false when nothing was inserted), or files dropped on a page list.
    virtual bool insert_file_pages(const QString& path, int index) = 0;
    virtual void insert_dropped_files(const QStringList& paths, int index) = 0;
    // Opens files as open_paths does: a file open in another window is shown there.
    virtual void open_documents(const QStringList& paths) = 0;
    virtual void bring_forward() = 0;
    // Whether a file is open in any window of the process.
    virtual bool is_open_anywhere(const QString& path) const = 0;
    // Drops a document from the tabs without asking (its file is about to be replaced).
    virtual void _remove_document(Document* doc) = 0;
    // Writes a new PDF under a name the user picks and opens it; false when not saved.
    virtual bool save_new_pdf(const QByteArray& data, const QString& suggested) = 0;
    // A new PDF saved where the user says and opened here (from a file: chosen when none is
    // given), and pages from the clipboard inserted into the shown one; false when nothing
    // was made.
    virtual bool make_pdf_from_file(const std::optional<QString>& path = std::nullopt) = 0;
    virtual bool make_pdf_from_clipboard() = 0;
    virtual bool make_blank_pdf() = 0;
    virtual bool insert_clipboard_pages() = 0;

    // Window state shown to the user.
    virtual bool is_dirty() const = 0;
    virtual void _update_title() = 0;
    virtual void _update_document_actions() = 0;
    virtual void save_settings_now() = 0;

    // Tools and panels.
    virtual void hand_tool(bool on) = 0;
    virtual QList<QDockWidget*> tool_panel_docks() const = 0;
    virtual void show_tool_panel(QDockWidget* dock, bool unless_tool_has_one = false) = 0;
    virtual void _update_history_actions() = 0;

    // Small services of the page view's keys and panes.
    virtual void _arrow(int dx, int dy) = 0;
    virtual void go_to_page_box() = 0;
    virtual void toggle_navigation_panes() = 0;
    virtual std::optional<int> thumbnail_page_at(const QPoint& global_pos) = 0;
};

}  // namespace vivuruzoriz
