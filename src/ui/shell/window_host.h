#pragma once
// What the features see of their window: the shared state (profile, settings, libraries,
// documents), the widgets and controllers they work with, the one entry point for undo
// steps with the notifications after them, and the window's questions and dialogs.
// MainWindow implements it; code that only needs this surface includes this header and
// stays out of the window's own construction, frame and tab handling.
#include "core/document/session.h"
#include "core/storage/profile.h"
#include "ui/shell/error_reporting.h"

#include <QByteArray>
#include <QKeySequence>
#include <QList>
#include <QMap>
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

class QAction;
class QComboBox;
class QDockWidget;
class QLabel;
class QMainWindow;
class QPoint;
class QWidget;
class QSpinBox;
class QStackedWidget;
class QToolBar;
class QUndoCommand;
class QUndoGroup;
class QUndoStack;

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
struct WindowActions;
enum class ToolKey;  // ui/menus/tool_key.h

inline const QString PDF_FILTER = QStringLiteral("PDF files (*.pdf);;All files (*)");
inline constexpr std::array<double, 8> ZOOM_PRESETS{0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 3.0, 4.0};
inline constexpr int WINDOW_STATE_VERSION = 7;
inline constexpr int UNDO_STEPS = 100;
inline const QString FIT_WIDTH_TEXT = QStringLiteral("Fit width");
inline const QString FIT_PAGE_TEXT = QStringLiteral("Fit page");

class WindowHost : public ErrorReportTarget {
public:
    static constexpr double NUDGE_SMALL = 1.0;
    static constexpr double NUDGE_BIG = 10.0;
    static constexpr int RECENT_IN_MENU = 5;
    static const QMap<QString, QString> MARK_NAMES;
    static const QMap<QString, QString> MARK_TITLES;

    WindowHost();
    ~WindowHost() override;
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    // The window holding a widget, or none.
    static WindowHost* of(QWidget* widget);

    // The window itself: the parent of dialogs, the owner of the status bar.
    virtual QMainWindow* frame() = 0;
    virtual WindowActions& command_actions() = 0;

    // Shared state and bookkeeping.
    storage::Profile profile;
    std::shared_ptr<storage::Settings> settings;
    std::shared_ptr<StampLibrary> stamp_library;
    std::shared_ptr<signing::SignatureLibrary> signature_library;
    std::shared_ptr<signing::FileTrustStore> trust_store;
    QList<std::shared_ptr<Document>> documents;
    Document* document = nullptr;
    QUndoGroup* undo_group = nullptr;
    std::unique_ptr<AutoSaver> autosave;
    QList<QAction*> _doc_actions;
    QList<QWidget*> _doc_widgets;

    // Widgets.
    PageView* view = nullptr;
    QStackedWidget* central = nullptr;
    OrganizeGrid* organizer = nullptr;
    ThumbnailList* thumbnails = nullptr;
    BookmarksPanel* bookmarks_panel = nullptr;
    SidePanel* side_panel = nullptr;
    RedactionPanel* redaction_panel = nullptr;
    FormsPanel* forms_panel = nullptr;
    CommentsPanel* comments_panel = nullptr;
    SignaturesPanel* signatures_panel = nullptr;
    FormPanel* form_panel = nullptr;
    EditPanel* edit_panel = nullptr;
    AttachmentsPanel* attachments_panel = nullptr;
    QToolBar* text_format_bar = nullptr;
    TextFormatBar* text_format_widget = nullptr;
    FindBar* find_bar = nullptr;
    QToolBar* main_toolbar = nullptr;
    QSpinBox* page_spin = nullptr;
    QLabel* page_count_label = nullptr;
    QComboBox* zoom_combo = nullptr;
    std::unique_ptr<ToolPanes> tool_panes;
    QMap<ToolKey, QWidget*> start_pages;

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

    // Notifications after a change.
    virtual void pages_changed(const QList<std::optional<int>>& mapping, int focus,
                               const std::optional<QList<int>>& select = std::nullopt) = 0;
    virtual void content_changed(const QSet<int>& pages) = 0;
    virtual void fields_designed(const QSet<int>& pages) = 0;
    // Prepare Form (ui/forms): starting a form on the shown document, and detecting its
    // fields as one undo step; each gives the number of fields made.
    int start_form(bool detect, bool signatures);
    int detect_form_fields(bool signatures = false,
                                   const std::optional<QList<int>>& pages = std::nullopt);
    virtual void document_replaced() = 0;
    // Recognize Text (ui/recognition): the dialog, recognition of given pages, and the
    // notification after the text layer changed.
    virtual void ocr_dialog() = 0;
    virtual int run_ocr(const QList<int>& pages, const QString& language, int dpi) = 0;
    virtual void text_layer_changed(const QSet<int>& pages) = 0;
    // Document tools: combining files into a new PDF, the properties dialog, and the file
    // dialogs of attachments (a saved attachment is never opened).
    virtual void combine_dialog(bool images_only = false) = 0;
    virtual bool combine_files(const QStringList& files, const QString& target, const CombineOptions& options) = 0;
    virtual void properties_dialog() = 0;
    virtual QString choose_attachment() = 0;
    virtual std::optional<QString> save_attachment(const QString& name, const QByteArray& data) = 0;
    virtual void _refresh_navigation() = 0;
    // Digital signatures (ui/signing): signing or certifying the saved document, finishing
    // it once the box is known (none: invisible; no target: ask), and checking the saved
    // file's signatures into the Signatures panel.
    void digitally_sign(bool certify = false);
    bool finish_digital_sign(std::shared_ptr<signing::SigningProvider> provider, int page,
                                     const std::optional<QRectF>& rect, bool show_image,
                                     const std::optional<QString>& target = std::nullopt,
                                     const QString& certify = {});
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
    virtual qsizetype _unapplied_marks() const = 0;

    // Protection (ui/protection): what the next save does about passwords and certificates.
    void protect_dialog();
    void remove_protection();
    void encrypt_with_certificate();
    // A certificate-encrypted file opened with one of the user's keys; none when no key fits.
    std::unique_ptr<PdfSession> open_certificate_encrypted(const QString& path);

    // The profile's saved signatures and stamps: true when a new entry of the kind was saved.
    virtual bool create_signature(const QString& kind) = 0;
    virtual void manage_signatures() = 0;
    virtual void manage_stamps() = 0;

    // Questions and messages.
    virtual void show_message(const QString& title, const QString& text) = 0;
    virtual bool ask(const QString& title, const QString& text) = 0;
    virtual std::optional<bool> ask_three(const QString& title, const QString& text) = 0;
    // The protection for a new file (none: unprotected), or false when the user cancelled.
    virtual std::variant<std::monostate, AnyProtection, bool> ask_output_protection(const QString& what) = 0;

    // Pages and the centre.
    std::pair<ThumbnailList*, OrganizeGrid*> page_lists() const { return {thumbnails, organizer}; }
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
    virtual void show_comments_panel() = 0;
    virtual void _update_history_actions() = 0;

    // Small services of the page view's keys and panes.
    virtual void _arrow(int dx, int dy) = 0;
    virtual void add_text_tool() = 0;
    virtual void _update_text_color_swatch() = 0;
    virtual void go_to_page_box() = 0;
    virtual void toggle_navigation_panes() = 0;
    virtual std::optional<int> thumbnail_page_at(const QPoint& global_pos) = 0;
};

}  // namespace vivuruzoriz
