#pragma once
// One top-level window and the hub every feature goes through: it owns the profile and
// settings, the open documents as tabs, the undo group, the page view and page lists,
// the feature controllers, the docks and toolbars and the command actions.
#include "core/document/session.h"
#include "core/storage/profile.h"
#include "ui/shell/error_reporting.h"
#include "ui/shell/window_options.h"

#include <QByteArray>
#include <QKeySequence>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

class QComboBox;
class QDockWidget;
class QLabel;
class QMenu;
class QMimeData;
class QSlider;
class QSpinBox;
class QSplitter;
class QStackedWidget;
class QToolBar;
class QToolButton;
class QUndoCommand;
class QUndoGroup;
class QUndoStack;
class QUndoView;

namespace vivuruzoriz {

namespace storage {
struct Settings;
}
namespace signing {
class FileTrustStore;
class SignatureLibrary;
class SigningProvider;
class TrustStore;
struct SignatureStatus;
}

class AttachmentsPanel;
class AutoSaver;
class BatchUi;
class BookmarkTool;
class BookmarksPanel;
class ClipboardTools;
class CommentsPanel;
class Document;
class DocumentTabs;
class EditController;
class EditPanel;
class EditUi;
class ExtrasUi;
class FindBar;
class FormController;
class FormPanel;
class FormsPanel;
class MarkupController;
class MarkupUi;
class OrganizeGrid;
class PageView;
class RedactionPanel;
class ScanTools;
class SecurityUi;
class SidePanel;
class SignaturesPanel;
class StampLibrary;
class StampUi;
class TextFormatBar;
class TextFormatter;
class TextTools;
class ThumbnailList;
class ToolPanes;
class ViewOptions;
struct CombineOptions;
struct MarkSpec;
enum class LayoutMode;  // ui/viewer/page_view.h
enum class ToolKey;  // ui/menus/tool_key.h

inline const QString PDF_FILTER = QStringLiteral("PDF files (*.pdf);;All files (*)");
inline constexpr std::array<double, 8> ZOOM_PRESETS{0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 3.0, 4.0};
inline constexpr int WINDOW_STATE_VERSION = 7;
inline constexpr int UNDO_STEPS = 100;
inline const QString FIT_WIDTH_TEXT = QStringLiteral("Fit width");
inline const QString FIT_PAGE_TEXT = QStringLiteral("Fit page");

class MainWindow : public QMainWindow, public ErrorReportTarget {
    Q_OBJECT

public:
    static constexpr double NUDGE_SMALL = 1.0;
    static constexpr double NUDGE_BIG = 10.0;
    static constexpr int RECENT_IN_MENU = 5;
    static const QMap<QString, QString> MARK_NAMES;
    static const QMap<QString, QString> MARK_TITLES;

    explicit MainWindow(const QString& profile_dir, const std::optional<QString>& recovery_dir = std::nullopt,
                        WindowOptions options = {});
    ~MainWindow() override;

    // Shared by all windows of the process.
    static QList<QPointer<MainWindow>> _windows;
    static std::optional<QStringList> _session_snapshot;
    static QPointer<MainWindow> _last_active;

    // Shared state and bookkeeping.
    storage::Profile profile;
    std::shared_ptr<storage::Settings> settings;
    std::shared_ptr<StampLibrary> stamp_library;
    std::shared_ptr<signing::SignatureLibrary> signature_library;
    std::shared_ptr<signing::FileTrustStore> trust_store;
    QList<std::shared_ptr<Document>> documents;
    Document* document = nullptr;
    QUndoGroup* undo_group = nullptr;
    QUndoStack* _idle_stack = nullptr;
    std::unique_ptr<AutoSaver> autosave;
    QString _config_dir;
    std::optional<QString> _recovery_dir;
    bool _restore_layout = true;
    bool _side_wanted = true;
    QList<QAction*> _doc_actions;
    QList<QWidget*> _doc_widgets;

    // Widgets.
    PageView* view = nullptr;
    QStackedWidget* central = nullptr;
    OrganizeGrid* organizer = nullptr;
    ThumbnailList* thumbnails = nullptr;
    BookmarksPanel* bookmarks_panel = nullptr;
    SidePanel* side_panel = nullptr;
    QSplitter* central_splitter = nullptr;
    DocumentTabs* tabs = nullptr;
    RedactionPanel* redaction_panel = nullptr;
    FormsPanel* forms_panel = nullptr;
    CommentsPanel* comments_panel = nullptr;
    SignaturesPanel* signatures_panel = nullptr;
    FormPanel* form_panel = nullptr;
    EditPanel* edit_panel = nullptr;
    AttachmentsPanel* attachments_panel = nullptr;
    QUndoView* undo_view = nullptr;
    QToolBar* text_format_bar = nullptr;
    TextFormatBar* text_format_widget = nullptr;
    FindBar* find_bar = nullptr;
    QToolBar* main_toolbar = nullptr;
    QSpinBox* page_spin = nullptr;
    QLabel* page_count_label = nullptr;
    QComboBox* zoom_combo = nullptr;
    std::unique_ptr<ToolPanes> tool_panes;
    QToolBar* nav_rail = nullptr;
    QToolButton* close_doc_button = nullptr;
    QMap<QString, QWidget*> start_pages;

    // Controllers and command holders.
    FormController* forms = nullptr;
    MarkupController* markup = nullptr;
    EditController* edit = nullptr;
    std::unique_ptr<EditUi> edit_ui;
    std::unique_ptr<TextFormatter> text_format;
    std::unique_ptr<MarkupUi> markup_ui;
    std::unique_ptr<StampUi> stamp_ui;
    TextTools* text_tools = nullptr;
    std::unique_ptr<ClipboardTools> clipboard_tools;
    std::unique_ptr<BatchUi> batch;
    std::unique_ptr<ScanTools> scan_tools;
    std::unique_ptr<BookmarkTool> bookmark_tool;
    std::unique_ptr<SecurityUi> security_ui;
    std::unique_ptr<ExtrasUi> extras;
    std::unique_ptr<ViewOptions> view_options;

    // Docks.
    QDockWidget* _redact_dock = nullptr;
    QDockWidget* _comments_dock = nullptr;
    QDockWidget* _forms_dock = nullptr;
    QDockWidget* _signatures_dock = nullptr;
    QDockWidget* _edit_dock = nullptr;
    QDockWidget* _form_design_dock = nullptr;
    QDockWidget* _history_dock = nullptr;
    QDockWidget* _attachments_dock = nullptr;

    // Frame state.
    QByteArray _full_screen_state;
    bool _full_screen_menubar = true;
    std::optional<QByteArray> _read_mode_state;

    // Command actions; each one's object name is its attribute name.
    QAction *act_open{}, *act_save{}, *act_save_as{}, *act_close{}, *act_quit{}, *act_undo{}, *act_redo{};
    QAction *act_move_to_new_window{}, *act_next_tab{}, *act_previous_tab{}, *act_show_tabs{};
    QAction *act_zoom_in{}, *act_zoom_out{}, *act_actual{}, *act_fit_width{}, *act_fit_page{}, *act_fit_height{};
    QAction *act_fit_visible{}, *act_rotate_view_cw{}, *act_rotate_view_ccw{}, *act_dynamic_zoom{}, *act_loupe{};
    QAction *act_pan_zoom{}, *act_reflow{}, *act_thumbs{}, *act_first{}, *act_prev{}, *act_next{}, *act_last{};
    QAction *act_auto_scroll{}, *act_cover{};
    QAction *act_insert_blank{}, *act_insert_file{}, *act_delete_pages{}, *act_rotate_cw{}, *act_rotate_ccw{};
    QAction *act_rotate{}, *act_export_pages{}, *act_export{}, *act_ocr{}, *act_print{}, *act_redact_area{};
    QAction *act_redact_find{}, *act_redact_apply{};
    QAction *act_sanitize{}, *act_redact_pages{};
    QAction *act_redact_panel{}, *act_forms_panel{}, *act_comments_panel{}, *act_signatures_panel{};
    QAction *act_history_panel{}, *act_attachments_panel{}, *act_bookmarks_panel{};
    QAction *act_preferences{}, *act_find{}, *act_properties{}, *act_protect{}, *act_unprotect{}, *act_certify{};
    QAction *act_encrypt_certificate{}, *act_header_footer{}, *act_page_numbers{}, *act_bates{}, *act_watermark{};
    QAction *act_header_update{}, *act_header_remove{}, *act_watermark_update{}, *act_watermark_remove{};
    QAction *act_bates_remove{}, *act_background{}, *act_background_update{}, *act_background_remove{};
    QAction *act_add_link{}, *act_remove_links{}, *act_page_labels{}, *act_replace_pages{}, *act_crop{};
    QAction *act_split{}, *act_reduce{}, *act_combine{}, *act_from_images{};
    QAction *act_go_to_page{}, *act_delete_pages_menu{}, *act_full_screen{}, *act_toggle_nav{};
    QAction *act_toggle_toolbars{}, *act_toggle_menubar{}, *act_help_shortcuts{}, *act_profile_folder{};
    QAction *act_about{}, *act_check_updates{}, *act_compare{};
    QAction *act_highlight_fields{}, *act_clear_form{}, *act_flatten_form{}, *act_add_placed_text{};
    QAction *act_text_color{}, *act_text_larger{}, *act_text_smaller{}, *act_flatten_page{}, *act_flatten_all{};
    QAction *act_cut{}, *act_copy{}, *act_paste{}, *act_select_all{}, *act_deselect_all{}, *act_advanced_search{};
    QAction *act_back{}, *act_forward{}, *act_zoom_to{}, *act_read_mode{}, *act_reopen_session{}, *act_revert{};
    QAction *act_all_recent{}, *act_close_tool{};
    QAction *act_create_multiple{}, *act_portfolio{}, *act_ocr_multiple{}, *act_enhance_scan{};
    QAction *act_enhance_camera{}, *act_optimize_scans{}, *act_scan_create{}, *act_scan_insert{};
    QAction *act_web_create{}, *act_web_insert{}, *act_spelling{}, *act_dictionary{}, *act_correct_ocr{};
    QAction *act_read_activate{}, *act_read_page{}, *act_read_end{}, *act_read_pause{}, *act_read_stop{};
    QAction *act_view_prev{}, *act_view_next{}, *act_view_up{}, *act_view_down{}, *act_view_first{};
    QAction *act_view_last{}, *act_delete_marks{};
    QAction *act_select_tool{}, *act_hand_tool{};
    QMap<QString, QAction*> side_actions;
    QMap<LayoutMode, QAction*> layout_actions;
    QMap<QString, QAction*> theme_actions;
    QMap<QString, QAction*> quick_actions;
    // The main toolbar's Read Out Loud group: shown while reading aloud is switched on.
    QList<QAction*> read_toolbar_actions;
    QToolButton* read_voice_button = nullptr;
    QSlider* read_volume_slider = nullptr;
    QList<QAction*> read_actions;

    QAction* _action(const QString& text, std::function<void()> slot, const QKeySequence& shortcut = {},
                     bool enabled_with_doc = false);
    QAction* _separator();
    // Replaces whatever the action did with the feature's command.
    void bind_command(QAction* action, std::function<void()> slot);

    // The shown document.
    PdfSession* session() const;
    QUndoStack* undo_stack() const;
    bool _signature_change_accepted() const;
    void _set_signature_change_accepted(bool on);

    // Changing a document (the window takes the command).
    // False when the step did not reach the stack: refused at the signed-document
    // question, or failed while being pushed.
    bool push_command(QUndoCommand* command);
    bool _push(QUndoCommand* command);
    bool _confirm_signature_change();

    // Notifications after a change.
    void pages_changed(const QList<std::optional<int>>& mapping, int focus,
                       const std::optional<QList<int>>& select = std::nullopt);
    void content_changed(const QSet<int>& pages);
    void fields_designed(const QSet<int>& pages);
    // Prepare Form (ui/forms): starting a form on the shown document, and detecting its
    // fields as one undo step; each gives the number of fields made.
    int start_form(bool detect, bool signatures);
    int detect_form_fields(bool signatures = false, const std::optional<QList<int>>& pages = std::nullopt);
    void document_replaced();
    // Recognize Text (ui/recognition): the dialog, recognition of given pages, and the
    // notification after the text layer changed.
    void ocr_dialog();
    int run_ocr(const QList<int>& pages, const QString& language, int dpi);
    void text_layer_changed(const QSet<int>& pages);
    // Document tools: combining files into a new PDF, the properties dialog, and the file
    // dialogs of attachments (a saved attachment is never opened).
    void combine_dialog(bool images_only = false);
    bool combine_files(const QStringList& files, const QString& target, const CombineOptions& options);
    void properties_dialog();
    QString choose_attachment();
    std::optional<QString> save_attachment(const QString& name, const QByteArray& data);
    void _refresh_navigation();
    // Digital signatures (ui/signing): signing or certifying the saved document, finishing
    // it once the box is known (none: invisible; no target: ask), and checking the saved
    // file's signatures into the Signatures panel.
    void digitally_sign(bool certify = false);
    bool finish_digital_sign(std::shared_ptr<signing::SigningProvider> provider, int page,
                             const std::optional<QRectF>& rect, bool show_image,
                             const std::optional<QString>& target = std::nullopt, const QString& certify = {});
    QList<signing::SignatureStatus> check_signatures();
    std::shared_ptr<const signing::TrustStore> validation_trust() const;
    // Redaction marks (ui/protection): each change is one undo step; marks_changed is the
    // steps' notification, _refresh_marks redraws the marks in the view and the panel.
    // False when the step did not reach the document.
    bool add_marks(const QList<MarkSpec>& specs);
    void remove_marks(const QStringList& mark_ids);
    void marks_changed(const QSet<int>& pages, const std::optional<QSet<QString>>& select = std::nullopt);
    void _refresh_marks(const std::optional<QSet<QString>>& select = std::nullopt);
    // The redaction marks the shown document still holds: what a save has not removed.
    qsizetype _unapplied_marks() const;

    // Protection (ui/protection): what the next save does about passwords and certificates.
    void protect_dialog();
    void remove_protection();
    void encrypt_with_certificate();

    // The profile's saved signatures and stamps: true when a new entry of the kind was saved.
    bool create_signature(const QString& kind);
    void manage_signatures();
    void manage_stamps();

    // Questions and messages.
    void show_message(const QString& title, const QString& text);
    bool ask(const QString& title, const QString& text);
    std::optional<bool> ask_three(const QString& title, const QString& text);
    // The protection for a new file (none: unprotected), or false when the user cancelled.
    std::variant<std::monostate, AnyProtection, bool> ask_output_protection(const QString& what);
    void report_error(const QString& what, std::exception_ptr error) override;

    // Pages and the centre.
    std::pair<ThumbnailList*, OrganizeGrid*> page_lists() const { return {thumbnails, organizer}; }
    QList<int> selected_pages() const;
    QList<int> target_pages() const;
    QWidget* center_for(const std::optional<ToolKey>& tool);
    void show_center(const std::optional<ToolKey>& tool);
    void show_organizer(bool on);

    // Window state shown to the user.
    bool is_dirty() const;
    void _update_title();
    void _update_document_actions();
    void _on_current_page_changed(int index);
    void _on_zoom_changed(double zoom);
    void _on_zoom_text(const QString& text);
    void save_settings_now();
    void check_for_updates();

    // Documents, tabs and windows.
    static QList<MainWindow*> open_windows();
    static QList<std::pair<MainWindow*, Document*>> all_documents();
    static MainWindow* last_active_window();
    static MainWindow* window_at(const QPoint& global_pos);
    static std::optional<std::pair<MainWindow*, Document*>> find_document(const QString& path);
    static void show_document(MainWindow* window, Document* doc);
    void open_dialog();
    QList<MainWindow*> open_paths(const QStringList& paths);
    bool open_file(const QString& path, std::optional<int> index = std::nullopt);
    std::unique_ptr<PdfSession> open_certificate_encrypted(const QString& path);
    MainWindow* new_window();
    void bring_forward();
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
    std::shared_ptr<Document> _take_document(Document* doc);
    void _remove_document(Document* doc);
    void _leave_document();
    void _activate(Document* doc, bool first = false);
    void _show_document(bool first = false);
    void _update_tabs();
    void _toggle_tabs(bool on);
    void _on_tab_changed(int index);
    void _on_tab_close(int index);
    void _on_tabs_moved(int from, int to);
    void _tab_menu(const QPoint& pos);

    // Saving and the unsaved-changes question.
    bool maybe_save();
    bool save();
    bool save_as_dialog();
    bool save_as(const QString& target);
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
    void hand_tool(bool on);
    QDockWidget* _dock(const QString& title, const QString& object_name, QWidget* widget);
    QList<QDockWidget*> tool_panel_docks() const;
    void show_tool_panel(QDockWidget* dock, bool unless_tool_has_one = false);
    void show_comments_panel();
    void _update_history_actions();
    void show_shortcuts();
    void show_about();
    std::optional<QString> ensure_on_screen();

    // Small services of the page view's keys and panes.
    void _arrow(int dx, int dy);
    void add_text_tool();
    void _update_text_color_swatch();
    void go_to_page_box();
    void toggle_navigation_panes();
    std::optional<int> thumbnail_page_at(const QPoint& global_pos);
    void _auto_scroll_changed(bool on);
    void _read_aloud_toggled(bool on);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QAction* named_(const char* name, QAction* action);
    void create_side_actions_();
    void create_first_actions_();
    void create_document_tool_actions_();
    void create_classic_actions_();
    void set_page_list_menus_();
    void add_window_shortcuts_();
    void disable_pending_commands_();
    struct PendingAction {
        QAction* action;
        QString reason;
        QMetaObject::Connection placeholder;
    };
    QList<PendingAction> _pending_actions;
    void make_dock_(QDockWidget*& dock, const QString& title, const QString& object_name, QWidget* widget,
                    QAction** toggle, const char* toggle_name, const QString& toggle_text);
    static QStringList dropped_pdfs_(const QMimeData* mime);
    static void prune_registry_();
};

}  // namespace vivuruzoriz
