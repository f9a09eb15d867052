#pragma once
// One top-level window: it builds the frame, the docks, toolbars and command actions,
// holds the open documents as tabs, saves them, and keeps the list of the process's
// windows. Features reach it through WindowServices, WindowEvents and WindowActions.
#include "ui/shell/window_actions.h"
#include "ui/shell/window_host.h"
#include "ui/shell/window_options.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QMenu;
class QMimeData;
class QSplitter;
class QToolButton;
class QUndoView;

namespace vivuruzoriz {

class DocumentTabs;

class MainWindow : public QMainWindow, public WindowHost, public WindowActions {
    Q_OBJECT

public:
    explicit MainWindow(const QString& profile_dir, const std::optional<QString>& recovery_dir = std::nullopt,
                        WindowOptions options = {});
    ~MainWindow() override;

    QMainWindow* frame() override { return this; }
    // The whole set of actions, for the shell; a feature asks for its own by name.
    WindowActions& command_actions() override { return *this; }
    QAction* owned_action(std::string_view feature, const char* id) override;
    WindowEvents& events() override { return *events_; }
    void show_status(const QString& text, int ms = 0) override;
    QString status_text() const override;

    // Shared by all windows of the process.
    static QList<QPointer<MainWindow>> _windows;
    static std::optional<QStringList> _session_snapshot;
    static QPointer<MainWindow> _last_active;
    // Settings writes wait while a SettingsWriteHold lives (main_window_services.cpp).
    static int _settings_holds;
    static bool _settings_write_waiting;

    // What Reopen PDFs from last session offers: the documents open when the profile was
    // last left, by a quit or a crash. settings->last_session follows the documents open
    // now, so a crash leaves them behind; shared by the windows opened from one another.
    std::shared_ptr<QStringList> previous_session;

    // The window's own state.
    QUndoStack* _idle_stack = nullptr;
    QString _config_dir;
    std::optional<QString> _recovery_dir;
    bool _restore_layout = true;
    // Set once a close goes ahead: the documents it lets go of stay in the session list.
    bool _closing = false;
    bool _side_wanted = true;
    QSplitter* central_splitter = nullptr;
    DocumentTabs* tabs = nullptr;
    QUndoView* undo_view = nullptr;
    QToolBar* nav_rail = nullptr;
    QToolButton* close_doc_button = nullptr;

    WindowEvents* events_ = nullptr;

    // Frame state.
    QByteArray _full_screen_state;
    bool _full_screen_menubar = true;
    std::optional<QByteArray> _read_mode_state;


    // What the features use (window_host.h says what each does).
    QAction* _action(const QString& text, std::function<void()> slot, const QKeySequence& shortcut = {},
                     bool enabled_with_doc = false);
    QAction* _separator();
    QAction* make_action(const QString& text, std::function<void()> slot, const QKeySequence& shortcut = {},
                         bool enabled_with_doc = false) override
    {
        return _action(text, std::move(slot), shortcut, enabled_with_doc);
    }
    QAction* make_separator() override { return _separator(); }
    void bind_command(QAction* action, std::function<void()> slot) override;

    PdfSession* session() const override;
    QUndoStack* undo_stack() const override;
    bool signature_change_accepted() const override;
    void set_signature_change_accepted(bool on) override;

    bool push_command(QUndoCommand* command) override;
    bool confirm_signature_change(signing::ChangeLevel change = signing::ChangeLevel::Other) override;

    void pages_changed(const QList<std::optional<int>>& mapping, int focus,
                       const std::optional<QList<int>>& select = std::nullopt) override;
    void content_changed(const QSet<int>& pages) override;
    void fields_designed(const QSet<int>& pages) override;
    void document_replaced() override;
    void ocr_dialog() override;
    int run_ocr(const QList<int>& pages, const QString& language, int dpi) override;
    void text_layer_changed(const QSet<int>& pages) override;
    void combine_dialog(bool images_only = false) override;
    bool combine_files(const QStringList& files, const QString& target, const CombineOptions& options) override;
    void properties_dialog() override;
    QString choose_attachment() override;
    std::optional<QString> save_attachment(const QString& name, const QByteArray& data) override;
    void _refresh_navigation();
    void shown_file_changed() override
    {
        _update_title();
        note_open_documents();
    }
    qsizetype _unapplied_marks() const override;


    bool create_signature(const QString& kind) override;
    void manage_signatures() override;
    void manage_stamps() override;

    void show_message(const QString& title, const QString& text) override;
    bool ask(const QString& title, const QString& text) override;
    std::optional<bool> ask_three(const QString& title, const QString& text) override;
    std::variant<std::monostate, AnyProtection, bool> ask_output_protection(const QString& what) override;
    void report_error(const QString& what, std::exception_ptr error) override;

    // Pages and the centre.
    QList<int> selected_pages() const override;
    QList<int> target_pages() const override;
    QWidget* center_for(const std::optional<ToolKey>& tool) override;
    void show_center(const std::optional<ToolKey>& tool) override;
    void show_organizer(bool on) override;

    // Window state shown to the user.
    bool is_dirty() const override;
    void _update_title();
    void _update_document_actions() override;
    void _on_current_page_changed(int index);
    void _on_zoom_changed(double zoom);
    void _on_zoom_text(const QString& text);
    void save_settings_now() override;
    // Puts a file first in the recent files and writes the list when it changed.
    void remember_recent_file(const QString& path);
    // Brings the session list up to the documents this profile's windows hold now, and
    // writes it when it changed.
    void note_open_documents();
    void check_for_updates();

    // Documents, tabs and windows.
    static QList<MainWindow*> open_windows();
    static QList<std::pair<MainWindow*, Document*>> all_documents();
    static MainWindow* last_active_window();
    static MainWindow* window_at(const QPoint& global_pos);
    static std::optional<std::pair<MainWindow*, Document*>> find_document(const QString& path);
    static void show_document(MainWindow* window, Document* doc);
    void open_dialog() override;
    QList<MainWindow*> open_paths(const QStringList& paths);
    bool open_file(const QString& path, std::optional<int> index = std::nullopt) override;
    MainWindow* new_window();
    void open_documents(const QStringList& paths) override;
    void bring_forward() override;
    bool is_open_anywhere(const QString& path) const override;
    bool make_pdf_from_file(const std::optional<QString>& path = std::nullopt) override;
    bool make_pdf_from_clipboard() override;
    bool make_blank_pdf() override;
    bool insert_clipboard_pages() override;
    bool quit_all();
    void arrange_windows(const QString& how);
    bool close_all_documents();
    bool maybe_save_all();
    bool close_document();
    bool close_other_documents(Document* keep);
    void next_tab(int step = 1);
    QMenu* tab_menu(Document* doc);
    Document* _add_document(std::unique_ptr<PdfSession> session, std::optional<int> index = std::nullopt);
    void _insert_document(std::shared_ptr<Document> doc, std::optional<int> index);
    // `closing`: the document goes for good, so work lent its document is no longer waited for.
    std::shared_ptr<Document> _take_document(Document* doc, bool closing = false);
    void _remove_document(Document* doc);
    void release_document(Document* doc) override { _remove_document(doc); }
    void _leave_document();
    void _activate(Document* doc, bool first = false);
    void _show_document(bool first = false);
    // Reads an opened document's outline once its first page is seen, then lets go of the
    // objects kept for it.
    void _read_outline_later(const std::weak_ptr<Document>& opened);
    // A long document's pages read once its first page is seen (see _show_document): the
    // page tree checked, the pages laid out with their own sizes, the listings read.
    void _read_pages_later(const std::weak_ptr<Document>& opened, bool outline_later);
    void _opening_notes();
    // The page box, the count beside it and the side panel's line show `current` of `count`.
    void _show_page_count(int current, int count);
    void _read_page_labels();
    void _update_tabs();
    void _toggle_tabs(bool on);
    void _on_tab_changed(int index);
    void _on_tab_close(int index);
    void _on_tabs_moved(int from, int to);
    void _tab_menu(const QPoint& pos);

    // Saving and the unsaved-changes question.
    bool maybe_save();
    bool save() override;
    bool settle_disk_change() override;
    bool insert_file_pages(const QString& path, int index) override;
    void insert_dropped_files(const QStringList& paths, int index) override;
    bool save_new_pdf(const QByteArray& data, const QString& suggested) override;
    bool save_as_dialog();
    bool save_as(const QString& target);
    // Save As after the question about the file asked_about: starts at a free name beside it;
    // choosing that file after all counts as the question's Overwrite (consent).
    bool save_as_new_file(const QString& asked_about, const std::function<void()>& consent);
    bool _run_save(const std::function<void(bool)>& operation);
    bool reopen_last_session();

    // The frame.
    void _create_toolbar();
    void _layout_toolbars();
    void _restore_window_state();
    QList<QToolBar*> _toolbars() const;
    void toggle_toolbars();
    void toggle_full_screen();
    void _leave_full_screen();
    void toggle_read_mode();
    void set_theme(const QString& theme);
    void set_side_panel_side(const QString& side);
    void select_tool() override;
    void hand_tool(bool on) override;
    QDockWidget* _dock(const QString& title, const QString& object_name, QWidget* widget);
    QList<QDockWidget*> tool_panel_docks() const override;
    void show_tool_panel(QDockWidget* dock, bool unless_tool_has_one = false) override;
    void show_comments_panel() override;
    void _update_history_actions();
    void show_shortcuts();
    void show_about();
    // Moves a window that is off every screen onto the main one, and cuts one bigger than
    // its screen to it; names the screen when it moved the window there.
    std::optional<QString> ensure_on_screen();
    // The least the window's layout lets it shrink to.
    QSize minimum_window_size() const;

    // Small services of the page view's keys and panes.
    void _arrow(int dx, int dy);
    void add_text_tool() override;
    void _update_text_color_swatch() override;
    void go_to_page_box() override;
    void toggle_navigation_panes() override;
    std::optional<int> thumbnail_page_at(const QPoint& global_pos) override;
    void _auto_scroll_changed(bool on);
    void _read_aloud_toggled(bool on);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Construction, in order.
    void follow_window_events_();
    void load_profile_(const QString& profile_dir, const std::optional<QString>& recovery_dir,
                       const WindowOptions& options);
    void create_undo_group_();
    void create_centre_();
    void create_commands_();
    void create_panel_docks_();
    void create_markup_and_editing_();
    void create_text_format_();
    void create_document_tools_();
    void create_menus_and_toolbars_();
    void connect_page_lists_();
    void set_keys_();
    void size_frame_();
    void restore_state_();
    void install_features_();
    void install_page_features_();
    void install_signing_and_protection_();

    // The command actions (main_window_actions.cpp): made from the action table, then wired.
    QAction* adopt_(const char* id, QAction* action);
    // The window's own commands by action name; the other actions wait for their features.
    QHash<QString, std::function<void()>> window_commands_();
    void make_table_actions_();
    void wire_first_actions_();
    void create_side_actions_();
    void create_layout_actions_();
    void create_find_and_text_tools_();
    void wire_form_actions_();
    void create_edit_and_file_tools_();
    void create_scan_and_reading_tools_();
    void create_theme_actions_();
    void set_page_list_menus_();
    void add_window_shortcuts_();
    // Requests one feature makes of another, connected to the other's commands.
    void connect_feature_requests_();
    void disable_pending_commands_();
    struct PendingAction {
        QAction* action;
        QString reason;
        QMetaObject::Connection placeholder;
    };
    QList<PendingAction> _pending_actions;
    // A dock whose toggle action is the table's row toggle_id.
    void make_dock_(QDockWidget*& dock, const QString& title, const QString& object_name, QWidget* widget,
                    const char* toggle_id);
    static QStringList dropped_pdfs_(const QMimeData* mime);
    static void prune_registry_();
    // This profile's windows that are not closing, and the paths of their documents.
    QList<MainWindow*> profile_windows_() const;
    QStringList open_document_paths_() const;
};

// Settings writes asked for while one of these lives are made once, when the last ends:
// opening files writes the session list and the recent files together.
class SettingsWriteHold {
public:
    explicit SettingsWriteHold(MainWindow& window);
    ~SettingsWriteHold();
    SettingsWriteHold(const SettingsWriteHold&) = delete;
    SettingsWriteHold& operator=(const SettingsWriteHold&) = delete;

private:
    QPointer<MainWindow> window_;
};

}  // namespace vivuruzoriz
