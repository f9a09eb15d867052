#pragma once
// The shell's view of a main window: the services every feature is handed, plus the
// feature widgets, controllers and docks the window composes. Only the shell includes it.
#include "core/document/session.h"
#include "core/storage/profile.h"
#include "ui/services/window_services.h"
#include "ui/shell/page_box.h"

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
class CompressCommands;
class Document;
class DocumentTools;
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
class OutputCommands;
class PageCommands;
class PageMarkCommands;
class PageView;
class RecognizeText;
class RedactionCommands;
class RedactionPanel;
class ScanTools;
class SecurityUi;
class SidePanel;
class SignaturesPanel;
class SigningCommands;
class StampLibrary;
class StampUi;
class TextFormatBar;
class TextFormatter;
class TextTools;
class ThumbnailList;
class ToolPanes;
class ViewOptions;
struct CombineOptions;
struct WindowActions;
enum class ToolKey;  // ui/services/tool_key.h

inline constexpr int WINDOW_STATE_VERSION = 7;

class WindowHost : public WindowServices {
public:
    static constexpr int RECENT_IN_MENU = 5;

    WindowHost();
    ~WindowHost() override;

    // The window holding a widget, or none.
    static WindowHost* of(QWidget* widget);

    std::unique_ptr<AutoSaver> autosave;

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
    // Actions and widgets enabled only while a document is shown.
    QList<QAction*> _doc_actions;
    QList<QWidget*> _doc_widgets;

    // The page view: the floor below every feature.
    PageView* view = nullptr;

    // The roles read the fields above.
    Document* shown_document() const override { return document; }
    QUndoGroup* undo_stacks() const override { return undo_group; }
    const QList<std::shared_ptr<Document>>& window_documents() const override { return documents; }
    PageView* page_view() const override { return view; }
    const storage::Profile& user_profile() const override { return profile; }
    const std::shared_ptr<storage::Settings>& user_settings() const override { return settings; }
    const std::shared_ptr<StampLibrary>& saved_stamps() const override { return stamp_library; }
    const std::shared_ptr<signing::SignatureLibrary>& saved_signatures() const override { return signature_library; }
    const std::shared_ptr<signing::FileTrustStore>& trusted_certificates() const override { return trust_store; }
    void enable_with_document(QAction* action) override { _doc_actions.append(action); }
    // The shell's menus and toolbars make their actions as features do.
    QAction* _action(const QString& text, std::function<void()> slot, const QKeySequence& shortcut = {},
                     bool enabled_with_doc = false)
    {
        return make_action(text, std::move(slot), shortcut, enabled_with_doc);
    }

    // Widgets.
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
    PageBox* page_spin = nullptr;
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
    // Command holders, children of the window; a feature that needs one is handed it.
    PageCommands* page_commands = nullptr;
    OutputCommands* output_commands = nullptr;
    DocumentTools* document_tools = nullptr;
    PageMarkCommands* page_mark_commands = nullptr;
    CompressCommands* compress_commands = nullptr;
    RecognizeText* recognize_text = nullptr;

    // Docks.
    QDockWidget* _redact_dock = nullptr;
    QDockWidget* _comments_dock = nullptr;
    QDockWidget* _forms_dock = nullptr;
    QDockWidget* _signatures_dock = nullptr;
    QDockWidget* _edit_dock = nullptr;
    QDockWidget* _form_design_dock = nullptr;
    QDockWidget* _history_dock = nullptr;
    QDockWidget* _attachments_dock = nullptr;

    // Prepare Form (ui/forms): starting a form on the shown document, and detecting its
    // fields as one undo step; each gives the number of fields made.
    int start_form(bool detect, bool signatures);
    int detect_form_fields(bool signatures = false,
                                   const std::optional<QList<int>>& pages = std::nullopt);
    // Recognize Text (ui/recognition): the dialog and recognition of given pages.
    virtual void ocr_dialog() = 0;
    virtual int run_ocr(const QList<int>& pages, const QString& language, int dpi) = 0;
    // Digital signatures (ui/signing): forwarders to `signing` for the menus and tests.
    SigningCommands* signing = nullptr;
    void digitally_sign(bool certify = false);
    bool finish_digital_sign(std::shared_ptr<signing::SigningProvider> provider, int page,
                                     const std::optional<QRectF>& rect, bool show_image,
                                     const std::optional<QString>& target = std::nullopt,
                                     const QString& certify = {});
    QList<signing::SignatureStatus> check_signatures();
    // Redaction marks and their commands (ui/protection); _refresh_marks redraws the marks
    // in the view and the panel.
    std::unique_ptr<RedactionCommands> redaction;
    void _refresh_marks(const std::optional<QSet<QString>>& select = std::nullopt);
    // The redaction marks the shown document still holds: what a save has not removed.
    virtual qsizetype _unapplied_marks() const = 0;

    // The profile's saved signatures and stamps: true when a new entry of the kind was saved.
    virtual bool create_signature(const QString& kind) = 0;
    virtual void manage_signatures() = 0;
    virtual void manage_stamps() = 0;

    virtual void show_comments_panel() = 0;
    virtual void add_text_tool() = 0;
    virtual void _update_text_color_swatch() = 0;
    // Document actions and widgets enabled as a document is shown or not.
    virtual void _update_document_actions() = 0;
    // Every command action of the window: the shell's alone (a feature asks for its own
    // by name through FeatureActions).
    virtual WindowActions& command_actions() = 0;
};

}  // namespace vivuruzoriz
