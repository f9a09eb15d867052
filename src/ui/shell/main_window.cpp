// Building a main window, in the order its parts depend on each other.
#include "ui/shell/main_window.h"
#include "ui/services/window_events.h"

#include "core/markup/markup.h"
#include "core/markup/stamps.h"
#include "core/signing/providers/pkcs12.h"
#include "core/signing/visual.h"
#include "core/storage/app_info.h"
#include "core/storage/settings.h"
#include "ui/editing/clipboard_tools.h"
#include "ui/editing/edit_controller.h"
#include "ui/editing/edit_panel.h"
#include "ui/editing/edit_ui.h"
#include "ui/forms/fill_form_panel.h"
#include "ui/forms/form_controller.h"
#include "ui/forms/prepare_form_panel.h"
#include "ui/markup/comments_panel.h"
#include "ui/markup/markup_controller.h"
#include "ui/markup/markup_ui.h"
#include "ui/markup/stamp_ui.h"
#include "ui/markup/text_format.h"
#include "ui/shell/tool_panes.h"
#include "ui/output/batch_ui.h"
#include "ui/pages/organize_grid.h"
#include "ui/pages/side_panel.h"
#include "ui/protection/redaction_panel.h"
#include "ui/protection/security_ui.h"
#include "ui/recognition/extras_ui.h"
#include "ui/services/app_fonts.h"
#include "ui/shell/auto_saver.h"
#include "ui/shell/disk_changes.h"
#include "ui/services/document.h"
#include "ui/shell/document_tabs.h"
#include "ui/shell/file_commands.h"
#include "ui/shell/preferences_dialog.h"
#include "ui/services/icons.h"
#include "ui/editing/link_editing.h"
#include "ui/shell/menu_bar.h"
#include "ui/shell/shortcuts.h"
#include "ui/output/compress_commands.h"
#include "ui/output/output_commands.h"
#include "ui/output/document_tools.h"
#include "ui/output/page_mark_commands.h"
#include "ui/pages/page_commands.h"
#include "ui/recognition/recognize_text.h"
#include "ui/protection/protection_commands.h"
#include "ui/services/window_dialogs.h"
#include "ui/shell/window_options.h"
#include "ui/signing/signatures_panel.h"
#include "ui/spelling/spelling_commands.h"
#include "ui/recognition/scan_tools.h"
#include "ui/update/update_manager.h"
#include "ui/protection/redaction_commands.h"
#include "ui/protection/sanitize_command.h"
#include "ui/signing/signing_commands.h"
#include "ui/shell/save_flow.h"
#include "ui/shell/theme.h"
#include "ui/standins/feature_standins.h"
#include "ui/text/bookmark_tool.h"
#include "ui/text/bookmarks_panel.h"
#include "ui/text/text_tools.h"
#include "ui/viewer/page_view.h"
#include "ui/viewer/thumbnail_list.h"
#include "ui/shell/view_options.h"
#include "ui/shell/window_fit.h"
#include "ui/shell/window_moves.h"

#include <QAbstractButton>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QColorDialog>
#include <QDockWidget>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolBar>
#include <QToolButton>
#include <QUndoGroup>
#include <QUndoStack>
#include <QVBoxLayout>

#include <algorithm>

namespace vivuruzoriz {

// Windows enter this list at the end of restore_state_() and leave it in the destructor. The
// QPointers don't own them.
QList<QPointer<MainWindow>> MainWindow::_windows;
std::optional<QStringList> MainWindow::_session_snapshot;
int MainWindow::_settings_holds = 0;
bool MainWindow::_settings_write_waiting = false;
QPointer<MainWindow> MainWindow::_last_active;

// Goes up to the widget's top-level window. The result is null for a null widget and for a
// top-level window that isn't a MainWindow, such as a separate dialog, so callers must test it.
WindowHost* WindowHost::of(QWidget* widget)
{
    return widget ? qobject_cast<MainWindow*>(widget->window()) : nullptr;
}

namespace {

// Holds the one set of dialogs for the program, made on first use. It is returned by reference so
// that set_window_dialogs() can exchange the object inside.
std::unique_ptr<WindowDialogs>& dialogs_slot()
{
    static std::unique_ptr<WindowDialogs> dialogs = std::make_unique<WindowDialogs>();
    return dialogs;
}

// A saved theme name outside these three falls back to "system", so a damaged or unknown setting
// can't reach apply_theme().
QString known_theme(const QString& theme)
{
    static const QStringList themes{QStringLiteral("system"), QStringLiteral("light"), QStringLiteral("dark")};
    return themes.contains(theme) ? theme : QStringLiteral("system");
}

}  // namespace

QMessageBox::StandardButton WindowDialogs::box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                               const QString& text, QMessageBox::StandardButtons buttons,
                                               QMessageBox::StandardButton default_button)
{
    QMessageBox box(icon, title, text, buttons, parent);
    // Messages carry names and words from documents: never read them as markup.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(default_button);
    const int answer = box.exec();
    return QMessageBox::StandardButton(answer);
}

// Shows a box with custom buttons and returns the chosen one's index in the list passed in. The
// first button with RejectRole also answers Escape. For Save, Discard and Cancel, with Cancel as
// the reject button, Escape gives 2. With no reject button and nothing clicked the result is -1.
int WindowDialogs::choose(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                          const QList<std::pair<QString, QMessageBox::ButtonRole>>& buttons, int default_button)
{
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    QList<QAbstractButton*> made;
    int escape = -1;
    for (const auto& [label, role] : buttons) {
        made.append(box.addButton(label, role));
        // The size is read after the append, so size - 1 is the index of the button just added.
        if (escape < 0 && role == QMessageBox::RejectRole)
            escape = int(made.size()) - 1;
    }
    // An index outside the list, such as -1, leaves the default button to Qt.
    if (default_button >= 0 && default_button < made.size())
        box.setDefaultButton(qobject_cast<QPushButton*>(made[default_button]));
    if (escape >= 0)
        box.setEscapeButton(made[escape]);
    box.exec();
    // The made list runs parallel to the buttons passed in, so a position in it is the caller's
    // index.
    const qsizetype chosen = made.indexOf(box.clickedButton());
    return chosen >= 0 ? int(chosen) : escape;
}

// Cancel gives nullopt, while OK on an empty field gives an empty string. Callers must keep the
// two apart, as an empty password is still an answer.
std::optional<QString> WindowDialogs::password(QWidget* parent, const QString& title, const QString& prompt)
{
    bool ok = false;
    const QString text = QInputDialog::getText(parent, title, prompt, QLineEdit::Password, QString(), &ok);
    if (!ok)
        return std::nullopt;
    return text;
}

QStringList WindowDialogs::open_files(QWidget* parent, const QString& title, const QString& folder,
                                      const QString& filter)
{
    return QFileDialog::getOpenFileNames(parent, title, folder, filter);
}

QString WindowDialogs::save_file(QWidget* parent, const QString& title, const QString& start, const QString& filter)
{
    return QFileDialog::getSaveFileName(parent, title, start, filter);
}

std::optional<QColor> WindowDialogs::color(QWidget* parent, const QString& title, const QColor& initial)
{
    const QColor chosen = QColorDialog::getColor(initial, parent, title);
    // QColorDialog reports a cancelled dialog as an invalid colour.
    if (!chosen.isValid())
        return std::nullopt;
    return chosen;
}

std::optional<QString> WindowDialogs::text(QWidget* parent, const QString& title, const QString& label,
                                           const QString& initial)
{
    bool ok = false;
    const QString typed = QInputDialog::getText(parent, title, label, QLineEdit::Normal, initial, &ok);
    if (!ok)
        return std::nullopt;
    return typed;
}

WindowDialogs& window_dialogs() { return *dialogs_slot(); }

// Takes ownership of the new dialogs; null brings back the standard ones. The old object is
// destroyed here, so a reference got earlier from window_dialogs() must not be kept across this
// call.
void set_window_dialogs(std::unique_ptr<WindowDialogs> dialogs)
{
    dialogs_slot() = dialogs ? std::move(dialogs) : std::make_unique<WindowDialogs>();
}

// Each step uses what earlier ones made, so the order matters. The settings are loaded before the
// view reads its cache limit, the comments panel exists before the markup controller that takes
// it, and actions exist before the menus and the shortcut pass that gather them. The features come
// near the end because they take over actions made before. The window deletes itself when closed,
// so it must be created with new.
MainWindow::MainWindow(const QString& profile_dir, const std::optional<QString>& recovery_dir, WindowOptions options)
    : QMainWindow(nullptr)
{
    setAttribute(Qt::WA_DeleteOnClose);
    events_ = new WindowEvents(this);
    follow_window_events_();
    load_profile_(profile_dir, recovery_dir, options);
    create_undo_group_();
    create_centre_();
    create_commands_();
    create_panel_docks_();
    create_markup_and_editing_();
    create_document_tools_();
    create_menus_and_toolbars_();
    connect_page_lists_();
    set_keys_();
    size_frame_();
    restore_state_();
    install_features_();
    // Last: whatever no feature took over is shown disabled with its reason.
    disable_pending_commands_();
}

// These connections are made before the parts they serve exist. That is why the handlers test
// text_tools, thumbnails, organizer, markup and forms before using them; an event during
// construction then passes without effect on a part that isn't there yet.
void MainWindow::follow_window_events_()
{
    // Steps announce links and labels; the link areas and the page lists follow.
    connect(events_, &WindowEvents::linksChanged, this, [this](const QSet<int>& pages) {
        if (text_tools)
            text_tools->refresh_links(pages);
    });
    connect(events_, &WindowEvents::labelsChanged, this, [this] {
        if (thumbnails)
            thumbnails->refresh_labels();
        if (organizer)
            organizer->refresh_labels();
        _read_page_labels();
    });
    // Steps announce comments and field values; their parts follow (redaction marks: the
    // redaction commands and the page lists, below).
    connect(events_, &WindowEvents::markupChanged, this,
            [this](const QSet<int>& pages, const std::optional<QString>& select) {
                if (markup)
                    markup->changed(pages, select);
            });
    connect(events_, &WindowEvents::fieldValuesChanged, this, [this](const QSet<QString>& names) {
        if (forms)
            forms->values_changed(names);
    });
}

void MainWindow::load_profile_(const QString& profile_dir, const std::optional<QString>& recovery_dir,
                               const WindowOptions& options)
{
    // Frame, profile and folders.
    _restore_layout = options.restore_layout;
    setWindowIcon(QApplication::windowIcon());
    profile = storage::Profile{profile_dir};
    profile.ensure();
    _config_dir = profile.settings_dir();
    _recovery_dir = recovery_dir;

    // Settings and libraries, shared with the window this one was opened from.
    if (options.origin) {
        // A shared pointer, not a copy: a setting changed in one window is at once the setting of
        // the windows opened from it. The two libraries are shared in the same way.
        settings = options.origin->settings;
        // The origin comes as a WindowHost, and previous_session is taken from it as a MainWindow.
        // If the cast fails, the list is filled from the settings below.
        if (auto* origin = dynamic_cast<MainWindow*>(options.origin))
            previous_session = origin->previous_session;
        stamp_library = options.origin->stamp_library;
        signature_library = options.origin->signature_library;
    } else {
        settings = std::make_shared<storage::Settings>(storage::load_settings(_config_dir));
        stamp_library = std::make_shared<StampLibrary>(StampLibrary::load(profile.stamps_dir()));
        signature_library = std::make_shared<signing::SignatureLibrary>(signing::SignatureLibrary::load(profile.signatures_dir()));
    }
    if (!previous_session)
        previous_session = std::make_shared<QStringList>(settings->last_session);
    trust_store = std::make_shared<signing::FileTrustStore>(profile.trusted_certs_dir());

    theme::apply_theme(known_theme(settings->theme));
}

void MainWindow::create_undo_group_()
{
    // No document yet: the undo group shows its idle stack.
    undo_group = new QUndoGroup(this);
    // undo_stack() returns this stack while no document is open, so callers have a stack to work
    // with in an empty window too.
    _idle_stack = new QUndoStack(this);
    undo_group->addStack(_idle_stack);
    undo_group->setActiveStack(_idle_stack);
    // The title is refreshed whenever the active stack moves between clean and changed.
    connect(undo_group, &QUndoGroup::cleanChanged, this, [this](bool) { _update_title(); });
}

// Builds the middle of the window: the page view and the organizer grid share one stacked widget,
// that stack stands beside the side panel in a splitter, and the tab bar lies above both. The
// settings must be loaded by now, and the side panel needs the thumbnails and bookmarks panel made
// just before it.
void MainWindow::create_centre_()
{
    // Page view and the centre.
    view = new PageView(this);
    view->set_cache_limit(settings->page_cache_mb);
    central = new QStackedWidget(this);
    central->addWidget(view);
    organizer = new OrganizeGrid(this);
    central->addWidget(organizer);
    central->setMinimumWidth(240);

    // Page lists and the side panel.
    thumbnails = new ThumbnailList(this);
    bookmarks_panel = new BookmarksPanel(this);
    side_panel = new SidePanel(this, thumbnails, bookmarks_panel);
    // The panel already has its own bookmarks action, which is entered in the window's table under
    // this id, so there is one action and one ticked state.
    act_bookmarks_panel = adopt_("act_bookmarks_panel", side_panel->actions.value(QStringLiteral("bookmarks")));
    create_side_actions_();

    // Splitter.
    central_splitter = new QSplitter(Qt::Horizontal, this);
    central_splitter->setObjectName(QStringLiteral("centralSplitter"));
    central_splitter->addWidget(central);
    central_splitter->addWidget(side_panel);
    view->drag_page_picker = [this](const QPoint& pos) { return thumbnail_page_at(pos); };
    // The page area takes the extra room when the window grows, and the side panel keeps its
    // width.
    central_splitter->setStretchFactor(0, 1);
    central_splitter->setStretchFactor(1, 0);
    // Dragging the splitter can't squeeze either side down to nothing; the side panel is folded
    // through its own collapse().
    central_splitter->setCollapsible(0, false);
    central_splitter->setCollapsible(1, false);

    // Tab bar.
    tabs = new DocumentTabs(this);
    connect(tabs, &QTabBar::currentChanged, this, &MainWindow::_on_tab_changed);
    connect(tabs, &QTabBar::tabCloseRequested, this, &MainWindow::_on_tab_close);
    connect(tabs, &QTabBar::tabMoved, this, &MainWindow::_on_tabs_moved);
    connect(tabs, &QWidget::customContextMenuRequested, this, &MainWindow::_tab_menu);
    // Hidden to begin with, as no document is open yet.
    tabs->hide();

    // Central area: tabs over the splitter.
    auto* host = new QWidget(this);
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(tabs);
    layout->addWidget(central_splitter, 1);
    setCentralWidget(host);
}

// The actions must be made before they can be wired.
void MainWindow::create_commands_()
{
    make_table_actions_();
    wire_first_actions_();
}

// Makes the docks whose show and hide actions belong to the action table. The forms panel comes
// before the form controller, which takes it, and the comments panel must be ready for the markup
// controller in the next step.
void MainWindow::create_panel_docks_()
{
    // Redaction and Fill Form docks, the form controller, Comments and Signatures.
    redaction_panel = new RedactionPanel(this);
    make_dock_(_redact_dock, QStringLiteral("Redaction"), QStringLiteral("redactionDock"), redaction_panel,
               "act_redact_panel");
    forms_panel = new FormsPanel(this);
    make_dock_(_forms_dock, QStringLiteral("Fill Form"), QStringLiteral("formsDock"), forms_panel, "act_forms_panel");
    forms = new FormController(this, forms_panel);
    connect(forms, &FormController::pageRedrawn, this, [this](int page) { thumbnails->refresh_page(page); });
    fonts::register_bundled_fonts();
    comments_panel = new CommentsPanel(this);
    make_dock_(_comments_dock, QStringLiteral("Comments"), QStringLiteral("commentsDock"), comments_panel,
               "act_comments_panel");
    signatures_panel = new SignaturesPanel(this);
    make_dock_(_signatures_dock, QStringLiteral("Signatures"), QStringLiteral("signaturesDock"), signatures_panel,
               "act_signatures_panel");
}

// The parts are chained here: the edit controller takes the markup controller, the edit panel and
// the markup commands take the text formatter, and the mode switch joins both sets of commands.
// Moving one of these lines up would hand a null pointer to the next. The callbacks read
// tool_panes when they are called and test it, so they don't depend on when the panes are made.
void MainWindow::create_markup_and_editing_()
{
    // Markup and editing controllers, Prepare Form, text format, Edit PDF.
    markup = new MarkupController(this, comments_panel);
    markup->create_signature = [this](const QString& kind) { return create_signature(kind); };
    markup->open_tool = [this]() -> std::optional<ToolKey> { return tool_panes ? tool_panes->current : std::nullopt; };
    connect(markup, &MarkupController::pageRedrawn, this, [this](int page) {
        thumbnails->refresh_page(page);
        if (organizer)
            organizer->refresh_page(page);
    });
    // Comment and the edit modes end form filling.
    connect(markup, &MarkupController::otherModeStarting, forms, [this] { forms->deactivate(); });
    edit = new EditController(this, markup);
    connect(edit, &EditController::otherModeStarting, forms, [this] { forms->deactivate(); });
    edit_ui = std::make_unique<EditUi>(this, edit);
    edit_ui->edit_form_content = [this](bool on) {
        if (tool_panes)
            tool_panes->edit_form_content(on);
    };
    edit_ui->preview_form = [this](bool on) {
        if (tool_panes)
            tool_panes->preview_form(on);
    };
    // The field list is asked for again just while the form side mode is on; otherwise there is
    // nothing on show to refresh.
    edit_ui->fields_again = [this] {
        if (tool_panes && tool_panes->form_side_mode)
            tool_panes->form_side(std::nullopt);
    };
    // A line labelled for a signature is there to be signed on.
    bind_command(edit_ui->act_detect_fields, [this] { detect_form_fields(true); });
    form_panel = new FormPanel(this, edit);
    // This dock and the Edit PDF dock are made with _dock() directly, so unlike those from
    // make_dock_() their toggle actions aren't entered in the action table here.
    _form_design_dock = _dock(QStringLiteral("Prepare Form"), QStringLiteral("prepareFormDock"), form_panel);
    form_panel->connect_window();
    create_text_format_();
    edit_panel = new EditPanel(this, edit, text_format.get());
    _edit_dock = _dock(QStringLiteral("Edit PDF"), QStringLiteral("editPdfDock"), edit_panel);
    markup_ui = std::make_unique<MarkupUi>(this, markup, text_format.get());
    join_mode_switch(*markup_ui, *edit_ui, *edit);
    bind_command(markup_ui->act_manage_signatures, [this] { manage_signatures(); });
    bind_command(markup_ui->act_digital_sign, [this] { digitally_sign(); });
    bind_command(markup_ui->act_check_signatures, [this] { check_signatures(); });
    stamp_ui = std::make_unique<StampUi>(this, markup);
    // A plain pointer; the window's stamp_ui stays the owner.
    markup_ui->stamps = stamp_ui.get();
}

// Runs after the edit controller is made and before the edit panel, which takes the formatter. The
// bar's widget is also given to the formatter.
void MainWindow::create_text_format_()
{
    text_format = std::make_unique<TextFormatter>(this, markup);
    serve_text_format(*text_format, *edit);
    text_format_bar = new QToolBar(QStringLiteral("Text Format"), this);
    text_format_bar->setObjectName(QStringLiteral("textFormatBar"));
    text_format_bar->setMovable(false);
    text_format_widget = new TextFormatBar(text_format_bar, 1);
    text_format_bar->addWidget(text_format_widget);
    text_format->toolbar = text_format_bar;
    text_format->add_bar(text_format_widget);
}

void MainWindow::create_document_tools_()
{
    // The find bar, the text, clipboard, scan and reading tools, the themes, view options.
    create_find_and_text_tools_();
    wire_form_actions_();
    create_edit_and_file_tools_();
    create_scan_and_reading_tools_();
    create_theme_actions_();
    // Made before the menus, but its saved state is applied at the end of
    // create_menus_and_toolbars_(), when the menus and toolbars are there.
    view_options = std::make_unique<ViewOptions>(this);
    bind_command(act_preferences, [this] { preferences_dialog(*this); });
}

void MainWindow::create_menus_and_toolbars_()
{
    build_menus(this);
    close_doc_button = new QToolButton(this);
    close_doc_button->setAutoRaise(true);
    close_doc_button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    close_doc_button->setIcon(fa::icon(QStringLiteral("xmark")));
    close_doc_button->setToolTip(QStringLiteral("Close this document (Ctrl+W)"));
    // The button goes through the Close action, so it runs the same command as the menu and the
    // key, and does nothing while that action is disabled.
    connect(close_doc_button, &QToolButton::clicked, act_close, &QAction::trigger);
    // A plain QToolButton without a default action doesn't follow the action's state, so it is
    // copied over at each change.
    connect(act_close, &QAction::changed, close_doc_button,
            [this] { close_doc_button->setEnabled(act_close->isEnabled()); });
    menuBar()->setCornerWidget(close_doc_button, Qt::TopRightCorner);
    _create_toolbar();
    view_options->apply_saved();
}

// Ties the page view, the page lists and the redaction panel together. The Redact Area action is
// the meeting point: the view unticks it when the tool is cancelled, and the panel's own button
// sets it, so the tool's state is read from one action.
void MainWindow::connect_page_lists_()
{
    // View and page-list signals, context menus, redaction wiring.
    connect(view, &PageView::currentPageChanged, this, &MainWindow::_on_current_page_changed);
    connect(view, &PageView::zoomChanged, this, &MainWindow::_on_zoom_changed);
    connect(thumbnails, &ThumbnailList::pageActivated, view, [this](int row) { view->go_to_page(row); });
    set_page_list_menus_();
    connect(view, &PageView::areaToolCanceled, this, [this] { act_redact_area->setChecked(false); });
    connect(redaction_panel, &RedactionPanel::areaToolToggled, act_redact_area, &QAction::setChecked);
}

// The three steps depend on their order. The shortcut set is applied first, then the text tools'
// Copy loses its key, and the pass over all actions comes last; it skips actions without a key, so
// that Copy isn't added to the window.
void MainWindow::set_keys_()
{
    apply_classic_shortcuts(this);
    // Ctrl+C in the page view is one command, the window's Copy: two actions on one key
    // would leave Qt running neither.
    text_tools->act_copy->setShortcuts({});
    add_window_shortcuts_();
}

void MainWindow::size_frame_()
{
    // Drops, size, side panel and splitter.
    setAcceptDrops(true);
    // On a small or scaled screen the usual size would stick out of it.
    if (const QScreen* shown_on = screen() ? screen() : QGuiApplication::primaryScreen())
        setGeometry(first_window_geometry(shown_on->availableGeometry(), minimum_window_size()));
    else
        resize(FIRST_WINDOW_SIZE);
    _side_wanted = settings->show_thumbnails;
    // A saved value other than "bookmarks" opens the pages list.
    const QString side_page = settings->side_panel == QStringLiteral("bookmarks") ? QStringLiteral("bookmarks")
                                                                                 : QStringLiteral("pages");
    side_panel->current = side_page;
    // The panel starts folded with its buttons disabled, since there is no document to list. The
    // wish from the settings is kept in _side_wanted.
    side_panel->collapse();
    for (QAction* action : side_panel->actions)
        action->setEnabled(false);
    // The page area keeps at least 300 px even when the saved panel width would take it.
    const int page_area = std::max(width() - settings->side_panel_width, 300);
    // In a window 1200 wide with a saved width of 260, the page area gets 940 and the panel 260.
    // At 500 wide with a saved 400, the page area is held at 300 and the panel gets the remaining
    // 200. Below 300 the difference is negative and the panel gets 0.
    const int panel = std::min(settings->side_panel_width, std::max(width() - page_area, 0));
    // setSizes() goes by position in the splitter, so the panel's width comes first when it stands
    // on the left.
    if (settings->side_panel_side == QStringLiteral("left"))
        central_splitter->setSizes({panel, page_area});
    else
        central_splitter->setSizes({page_area, panel});
}

void MainWindow::restore_state_()
{
    // Saved state, actions and title, auto-save, the registry.
    _restore_window_state();
    _update_document_actions();
    _update_title();
    // Without a recovery folder the window has no auto-save, so autosave can be null.
    if (_recovery_dir)
        autosave = std::make_unique<AutoSaver>(this, *_recovery_dir);
    // Added once the frame is finished, so code that walks the list doesn't meet a window still
    // without its view or actions.
    _windows.append(this);
}

// Each feature takes over the actions it serves, which cuts their placeholders. All of them must
// be installed before disable_pending_commands_() runs, or a working command would be switched
// off. Document tools get the page commands, so install_page_features_() has to come before them.
void MainWindow::install_features_()
{
    // The save flow's menu entries and drops, and moving documents between windows.
    install_save_flow(*this);
    install_disk_changes(*this);
    install_window_moves(*this);
    install_page_features_();
    // Cut, Copy, Paste, Select All and Deselect All.
    install_clipboard_tools(*this, *clipboard_tools);
    recognize_text = &install_recognize_text(*this, *scan_tools);
    // Clear Form and Flatten Form.
    install_form_filling(*this, *forms);
    // Add/Edit Link and Remove Links.
    install_link_editing(*this, *markup);
    install_scan_tools(*this, *scan_tools);
    // PDFs from web pages, and Read Out Loud.
    install_preference_voices();
    install_preference_services();
    install_extras_ui(*this, *extras);
    install_spelling_commands(*this, *extras, forms, markup);
    // Sanitize Document.
    install_sanitize_command(*this);
    // Export, Extract Pages and Print.
    output_commands = &install_output_commands(*this);
    // Compare Files, compliance checks and standard conversions.
    document_tools = &install_document_tools(*this, *page_commands);
    // Headers, footers, Bates numbers, watermarks and backgrounds; Compress PDF and Space Usage.
    page_mark_commands = &install_page_mark_commands(*this);
    compress_commands = &install_compress_commands(*this);
    // Batch work, portfolios, combining, properties and attachments.
    install_file_commands(*this);
    install_signing_and_protection_();
    connect_feature_requests_();
    // A mark step's pages are drawn again in the page lists too.
    connect(events_, &WindowEvents::marksChanged, this, [this](const QSet<int>& pages) {
        // Without a session the count is 0, and every page number is then skipped.
        const int count = session() ? session()->page_count() : 0;
        for (int page : pages) {
            if (page < 0 || page >= count)
                continue;
            thumbnails->refresh_page(page);
            organizer->refresh_page(page);
        }
    });
    // Self-update asks the program's windows through these.
    update::windows().last_active = [] { return static_cast<WindowServices*>(MainWindow::last_active_window()); };
    // The cast is unchecked and relies on the window handed in being a MainWindow.
    update::windows().quit_all = [](WindowServices& window) { return static_cast<MainWindow&>(window).quit_all(); };
}

void MainWindow::install_page_features_()
{
    // The page organisation commands behind the page actions and page lists.
    page_commands = &install_page_commands(*this, thumbnails, organizer);
    // A crop box is drawn on the page view, whatever the centre shows now.
    page_commands->pick_box = [this](const QString& prompt, std::function<void(int, const QRectF&)> done) {
        // Puts the page view back in the centre first, since the organizer grid may be covering
        // it.
        show_center(std::nullopt);
        markup->pick_box(std::move(done), prompt);
    };
    connect(organizer, &OrganizeGrid::pageOpening, this, [this] { tool_panes->close(); });
    // Pages dragged from a page list onto another window are inserted there.
    for (ThumbnailList* list : {thumbnails, static_cast<ThumbnailList*>(organizer)})
        connect(list, &ThumbnailList::pagesDroppedOnWindow, this,
                [](QWidget* other, const QByteArray& pdf, int row, const QString& name, int count) {
                    auto* w = WindowHost::of(other);
                    if (w && w->session())
                        w->page_commands->receive_pages(pdf, row, name, count);
                });
}

void MainWindow::install_signing_and_protection_()
{
    // Digital signing, certifying and checking signatures.
    signing = new SigningCommands(*this, markup, edit, forms, signatures_panel, _signatures_dock);
    signing->fill_sign_open = [this] { return tool_panes && tool_panes->current == ToolKey::FILL_SIGN; };
    install_signing_commands(*this, *signing);
    // Password and certificate protection.
    install_protection_commands(*this);
    // Redaction marks, Find and Mark and Apply Redactions.
    redaction = std::make_unique<RedactionCommands>(*this, redaction_panel, _redact_dock, edit, markup);
    // The page lists hold the session pointer themselves, so both are given the current one again
    // when the redaction commands ask for it.
    redaction->page_lists_reset = [this] {
        thumbnails->set_session(session());
        organizer->set_session(session());
    };
    redaction->install();
}

// Takes the window apart while its members still exist: it leaves the registry, cuts its signals,
// empties the views and closes the sessions, in that order. Closing a session earlier would leave
// the views with pages they could still try to draw.
MainWindow::~MainWindow()
{
    // Must happen in this body, where a QPointer to this window still compares equal; the base
    // destructors clear such pointers.
    _windows.removeAll(QPointer<MainWindow>(this));
    // Children are deleted after this body; none of them may call back into a window
    // whose own members are gone.
    for (QObject* child : findChildren<QObject*>())
        QObject::disconnect(child, nullptr, this, nullptr);
    // Sessions go before the view that may still point at one.
    view->set_session(nullptr);
    thumbnails->set_session(nullptr);
    organizer->set_session(nullptr);
    for (const auto& doc : documents) {
        // A document in the list may have no session.
        if (doc->session)
            doc->session->close();
    }
}

// The open document's session, or null in an empty window. The document keeps ownership, so the
// pointer is good only as long as that session is.
PdfSession* MainWindow::session() const
{
    return document ? document->session.get() : nullptr;
}

QUndoStack* MainWindow::undo_stack() const
{
    return document ? document->undo_stack : _idle_stack;
}

bool MainWindow::signature_change_accepted() const
{
    return document && document->signature_change_accepted;
}

// Fills the dock member through the reference and enters Qt's own show and hide action for the
// dock under the given id, so its tick follows the dock even when the user closes it by its title
// bar.
void MainWindow::make_dock_(QDockWidget*& dock, const QString& title, const QString& object_name, QWidget* widget,
                           const char* toggle_id)
{
    dock = _dock(title, object_name, widget);
    adopt_(toggle_id, dock->toggleViewAction());
}

// Makes an action owned by the window. A PendingCommand passed as the slot marks a command that no
// feature serves yet: the action is remembered with its reason and an empty connection. Any other
// slot is run on triggered, and an empty one does nothing.
QAction* MainWindow::_action(const QString& text, std::function<void()> slot, const QKeySequence& shortcut,
                             bool enabled_with_doc)
{
    auto* action = new QAction(text, this);
    if (!shortcut.isEmpty())
        action->setShortcut(shortcut);
    // target() finds a PendingCommand only if the function object holds exactly that type; a
    // lambda wrapped around one would pass for a normal slot.
    if (const auto* pending = slot.target<PendingCommand>()) {
        // A feature taking the action over disconnects this placeholder; that is how the
        // window tells served commands from unserved ones once it is built.
        _pending_actions.append({action, pending->reason, connect(action, &QAction::triggered, this, [] {})});
    } else {
        connect(action, &QAction::triggered, this, [slot = std::move(slot)] {
            if (slot)
                slot();
        });
    }
    if (enabled_with_doc)
        _doc_actions.append(action);
    return action;
}

// Replaces whatever the action did before. A null action is ignored, but the slot must hold a
// function, because it is called without a test.
void MainWindow::bind_command(QAction* action, std::function<void()> slot)
{
    if (!action)
        return;
    // Cuts each connection to triggered, the placeholder of a pending action among them, so other
    // listeners have to connect after this call.
    QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
    connect(action, &QAction::triggered, this, [slot = std::move(slot)] { slot(); });
}

void MainWindow::disable_pending_commands_()
{
    // Actions in a disabled group stay disabled whatever else enables them later.
    auto* unserved = new QActionGroup(this);
    unserved->setExclusionPolicy(QActionGroup::ExclusionPolicy::None);
    for (const PendingAction& pending : std::as_const(_pending_actions)) {
        // A connection handle turns false once it has been cut, which means that a feature has
        // taken this action over.
        if (!pending.placeholder)
            continue;
        disconnect(pending.placeholder);
        // Taken off the list of document actions, so that opening a document doesn't try to enable
        // it.
        _doc_actions.removeAll(pending.action);
        pending.action->setToolTip(pending.reason);
        pending.action->setStatusTip(pending.reason);
        pending.action->setEnabled(false);
        // An action can be in one group at a time. One that already has a group stays there, as
        // moving it would break that group's exclusive choice.
        if (!pending.action->actionGroup())
            unserved->addAction(pending.action);
    }
    unserved->setEnabled(false);
    _pending_actions.clear();
}

// Joins features that know nothing of each other, so it runs after they are made. The requests go
// through the window's actions, and trigger() does nothing on a disabled action, so a command that
// isn't available can't be started by this way round.
void MainWindow::connect_feature_requests_()
{
    // A page tool of one feature puts away the Redact Area tool.
    const auto stop_redact_area = [this] {
        if (act_redact_area)
            act_redact_area->setChecked(false);
    };
    connect(edit, &EditController::pageToolStarted, this, stop_redact_area);
    connect(markup, &MarkupController::pageToolStarted, this, stop_redact_area);
    connect(text_tools, &TextTools::pageToolStarted, this, stop_redact_area);
    // Recognize Text and Print asked for from other features go through their actions.
    const auto recognize = [this] {
        if (act_ocr)
            act_ocr->trigger();
    };
    connect(edit_panel, &EditPanel::recognizeTextRequested, this, recognize);
    connect(redaction_panel, &RedactionPanel::recognizeTextRequested, this, recognize);
    extras->recognize_text = recognize;
    extras->insert_position = [this] { return page_commands->_insert_position(); };
    connect(forms, &FormController::printRequested, this, [this] { act_print->trigger(); });
}

// Owned by the window, like the actions from _action().
QAction* MainWindow::_separator()
{
    auto* action = new QAction(this);
    action->setSeparator(true);
    return action;
}

// A key with window context works when its action belongs to a widget of the window, so actions
// that sit in no menu or toolbar would otherwise have a dead key. This is one pass over the
// actions that exist now; it doesn't pick up actions or keys added afterwards.
void MainWindow::add_window_shortcuts_()
{
    const QList<QAction*> all = findChildren<QAction*>();
    for (QAction* action : all) {
        if (action->shortcuts().isEmpty() || action->shortcutContext() != Qt::WindowShortcut)
            continue;
        // Actions the window already has keep their place in its list.
        if (!actions().contains(action))
            addAction(action);
    }
}

}  // namespace vivuruzoriz
