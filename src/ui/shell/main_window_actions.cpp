// The window's command actions, in the blocks construction makes them.
#include "core/capture/scanner.h"
#include "core/storage/app_info.h"
#include "core/storage/settings.h"
#include "ui/editing/edit_controller.h"
#include "ui/forms/fill_form_panel.h"
#include "ui/markup/markup_controller.h"
#include "ui/shell/tool_panes.h"
#include "ui/output/attachments_panel.h"
#include "ui/output/batch_ui.h"
#include "ui/pages/organize_grid.h"
#include "ui/pages/side_panel.h"
#include "ui/protection/redaction_commands.h"
#include "ui/protection/security_ui.h"
#include "ui/recognition/extras_ui.h"
#include "ui/shell/main_window.h"
#include "ui/standins/feature_standins.h"
#include "ui/text/bookmark_tool.h"
#include "ui/text/bookmarks_panel.h"
#include "ui/text/text_tools.h"
#include "ui/viewer/page_view.h"
#include "ui/viewer/thumbnail_list.h"

#include "ui/editing/clipboard_tools.h"
#include "ui/recognition/scan_tools.h"
#include "ui/services/arrow_keys.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDockWidget>
#include <QMenuBar>
#include <QStatusBar>
#include <QUndoGroup>
#include <QUndoView>
#include <QUrl>

namespace vivuruzoriz {

void MainWindow::create_side_actions_()
{
    auto* group = new QActionGroup(this);
    group->setExclusive(true);
    const std::pair<const char*, QString> sides[] = {
        {"left", QStringLiteral("Pages Panel on the &Left")},
        {"right", QStringLiteral("Pages Panel on the &Right")},
    };
    for (const auto& [key, text] : sides) {
        const QString side = QLatin1String(key);
        QAction* action = _action(text, [this, side] { set_side_panel_side(side); });
        action->setObjectName(QStringLiteral("side_") + side);
        action->setCheckable(true);
        action->setToolTip(QStringLiteral("Show the Pages / Bookmarks panel on the %1 of the page").arg(side));
        group->addAction(action);
        side_actions.insert(side, action);
    }
}

void MainWindow::create_first_actions_()
{
    // Files, windows and undo.
    act_open = named_("act_open", _action(QStringLiteral("&Open…"), [this] { open_dialog(); }, QKeySequence::Open));
    act_save = named_("act_save", _action(QStringLiteral("&Save"), [this] { save(); }, QKeySequence::Save, true));
    act_save_as = named_("act_save_as", _action(QStringLiteral("Save &As…"), [this] { save_as_dialog(); },
                                                QKeySequence::SaveAs, true));
    act_close = named_("act_close",
                       _action(QStringLiteral("&Close"), [this] { close_document(); }, QKeySequence::Close, true));
    act_quit = named_("act_quit", _action(QStringLiteral("E&xit"), [this] { quit_all(); }, QKeySequence::Quit));
    act_undo = named_("act_undo", undo_group->createUndoAction(this, QStringLiteral("&Undo")));
    act_undo->setShortcut(QKeySequence::Undo);
    act_redo = named_("act_redo", undo_group->createRedoAction(this, QStringLiteral("&Redo")));
    act_redo->setShortcut(QKeySequence::Redo);
    // Moving a document to another window lands with its own feature.
    act_move_to_new_window =
        named_("act_move_to_new_window", _action(QStringLiteral("&Move to New Window"), pending_command()));
    act_move_to_new_window->setEnabled(false);
    act_move_to_new_window->setToolTip(QStringLiteral(
        "Give the current document a window of its own (to put documents side by side and drag pages between them)"));
    act_next_tab = named_("act_next_tab", _action(QStringLiteral("&Next Document"), [this] { next_tab(1); }));
    act_next_tab->setEnabled(false);
    act_previous_tab =
        named_("act_previous_tab", _action(QStringLiteral("&Previous Document"), [this] { next_tab(-1); }));
    act_previous_tab->setEnabled(false);
    act_show_tabs = named_("act_show_tabs", _action(QStringLiteral("Document &Tabs"), {}));
    act_show_tabs->setCheckable(true);
    act_show_tabs->setChecked(settings->show_document_tabs);
    act_show_tabs->setToolTip(
        QStringLiteral("A tab for each open document above the pages (otherwise switch with the Window menu)"));
    connect(act_show_tabs, &QAction::triggered, this, &MainWindow::_toggle_tabs);

    // View, zoom and page navigation.
    act_zoom_in = named_("act_zoom_in",
                         _action(QStringLiteral("Zoom &In"), [this] { view->zoom_in(); }, QKeySequence::ZoomIn, true));
    act_zoom_out = named_(
        "act_zoom_out", _action(QStringLiteral("Zoom &Out"), [this] { view->zoom_out(); }, QKeySequence::ZoomOut, true));
    act_actual = named_("act_actual", _action(QStringLiteral("&Actual Size"), [this] { view->set_zoom(1.0); },
                                              QKeySequence(QStringLiteral("Ctrl+0")), true));
    act_fit_width = named_("act_fit_width", _action(QStringLiteral("Fit &Width"), [this] { view->fit_width(); },
                                                    QKeySequence(QStringLiteral("Ctrl+1")), true));
    act_fit_page = named_("act_fit_page", _action(QStringLiteral("Fit &Page"), [this] { view->fit_page(); },
                                                  QKeySequence(QStringLiteral("Ctrl+2")), true));
    act_fit_height =
        named_("act_fit_height", _action(QStringLiteral("Fit &Height"), [this] { view->fit_height(); }, {}, true));
    act_fit_visible =
        named_("act_fit_visible", _action(QStringLiteral("Fit &Visible"), [this] { view->fit_visible(); }, {}, true));
    act_fit_visible->setToolTip(QStringLiteral("The printed part of the page fills the width (the margins are left out)"));
    const QString rotate_tip = QStringLiteral("Turns how the pages are shown; the file isn't changed");
    act_rotate_view_cw = named_("act_rotate_view_cw",
                                _action(QStringLiteral("Cloc&kwise"), [this] { view->rotate_view(90); }, {}, true));
    act_rotate_view_cw->setToolTip(rotate_tip);
    act_rotate_view_ccw = named_(
        "act_rotate_view_ccw", _action(QStringLiteral("Counterclock&wise"), [this] { view->rotate_view(-90); }, {}, true));
    act_rotate_view_ccw->setToolTip(rotate_tip);
    // The view tools, Pan & Zoom and Reflow land with the view options.
    act_dynamic_zoom = named_("act_dynamic_zoom", _action(QStringLiteral("&Dynamic Zoom"), pending_command(), {}, true));
    act_dynamic_zoom->setCheckable(true);
    act_dynamic_zoom->setToolTip(QStringLiteral("Drag up to zoom in, down to zoom out. Esc stops."));
    act_loupe = named_("act_loupe", _action(QStringLiteral("&Loupe Tool"), pending_command(), {}, true));
    act_loupe->setCheckable(true);
    act_loupe->setToolTip(QStringLiteral("Click or drag on the page to see that spot magnified in a small window"));
    act_pan_zoom = named_("act_pan_zoom", _action(QStringLiteral("Pa&n && Zoom"), pending_command(), {}, true));
    act_reflow = named_("act_reflow", _action(QStringLiteral("&Reflow"), pending_command(), {}, true));
    act_reflow->setCheckable(true);
    act_thumbs = named_("act_thumbs", side_panel->actions.value(QStringLiteral("pages")));
    act_thumbs->setText(QStringLiteral("Page &Thumbnails"));
    act_first = named_("act_first", _action(QStringLiteral("&First Page"), [this] { view->go_to_page(0); },
                                            QKeySequence::MoveToStartOfDocument, true));
    act_prev = named_("act_prev", _action(QStringLiteral("&Previous Page"), [this] { view->step_page(-1); },
                                          QKeySequence(QStringLiteral("Ctrl+PgUp")), true));
    act_next = named_("act_next", _action(QStringLiteral("&Next Page"), [this] { view->step_page(1); },
                                          QKeySequence(QStringLiteral("Ctrl+PgDown")), true));
    act_last = named_("act_last", _action(QStringLiteral("&Last Page"), [this] { view->go_to_page(view->page_count() - 1); },
                                          QKeySequence::MoveToEndOfDocument, true));
    act_auto_scroll = named_("act_auto_scroll", _action(QStringLiteral("Automatically Scro&ll"), {},
                                                        QKeySequence(QStringLiteral("Shift+Ctrl+H")), true));
    act_auto_scroll->setCheckable(true);
    connect(act_auto_scroll, &QAction::triggered, this, [this] {
        // The view reports the real state back through autoScrollChanged.
        view->toggle_auto_scroll();
        act_auto_scroll->setChecked(view->auto_scrolling());
    });
    act_cover = named_("act_cover", _action(QStringLiteral("Show Co&ver Page in Two Page View"), pending_command()));
    act_cover->setCheckable(true);
    act_cover->setToolTip(
        QStringLiteral("In Two and Four Page Scrolling, the first page on its own (like a book's cover)"));
    connect(view, &PageView::autoScrollChanged, this, &MainWindow::_auto_scroll_changed);
    connect(view, &PageView::autoScrollSpeedChanged, this, [this](double speed) {
        statusBar()->showMessage(
            QStringLiteral("Automatically Scroll: speed %1   (+ faster, - slower)").arg(QString::number(speed, 'g')),
            3000);
    });

    // Page layouts; the view options put them to work.
    auto* layouts = new QActionGroup(this);
    layouts->setExclusive(true);
    const std::pair<LayoutMode, QString> modes[] = {
        {LayoutMode::SINGLE_PAGE, QStringLiteral("&Single Page View")},
        {LayoutMode::SINGLE, QStringLiteral("Enable Sc&rolling")},
        {LayoutMode::TWO_PAGE, QStringLiteral("Two &Page View")},
        {LayoutMode::TWO_UP, QStringLiteral("&Two Page Scrolling")},
        {LayoutMode::GRID_2X2, QStringLiteral("&Four Page Scrolling (2×2)")},
    };
    for (const auto& [mode, text] : modes) {
        QAction* action = _action(text, [this, mode = mode] { view->set_layout(mode); });
        action->setObjectName(QStringLiteral("layout_") + layout_mode_value(mode));
        action->setCheckable(true);
        layouts->addAction(action);
        layout_actions.insert(mode, action);
    }
    if (QAction* current = layout_actions.value(view->layout_mode()))
        current->setChecked(true);

    // Pages, output and redaction: their commands land with the page commands, output and
    // redaction features.
    act_insert_blank = named_("act_insert_blank", _action(QStringLiteral("Insert &Blank Page"), pending_command(), {}, true));
    act_insert_file =
        named_("act_insert_file", _action(QStringLiteral("Insert Pages from &File…"), pending_command(), {}, true));
    act_delete_pages = named_("act_delete_pages", _action(QStringLiteral("&Delete Selected Pages"), pending_command(),
                                                          QKeySequence::Delete, true));
    act_delete_pages->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    act_rotate_cw = named_("act_rotate_cw", _action(QStringLiteral("Rotate &Clockwise 90°"), pending_command(), {}, true));
    act_rotate_ccw =
        named_("act_rotate_ccw", _action(QStringLiteral("Rotate Counterclock&wise 90°"), pending_command(), {}, true));
    act_rotate = named_("act_rotate", _action(QStringLiteral("&Rotate Pages…"), pending_command(), {}, true));
    act_export_pages = named_("act_export_pages", _action(QStringLiteral("E&xtract Pages…"), pending_command(), {}, true));
    act_export = named_("act_export", _action(QStringLiteral("&Export…"), pending_command(),
                                              QKeySequence(QStringLiteral("Ctrl+E")), true));
    act_ocr = named_("act_ocr", _action(QStringLiteral("Scan && &OCR (Recognize Text)…"), pending_command(),
                                        QKeySequence(QStringLiteral("Ctrl+Shift+O")), true));
    act_print = named_("act_print", _action(QStringLiteral("&Print…"), pending_command(), QKeySequence::Print, true));
    act_redact_area = named_("act_redact_area", _action(QStringLiteral("Mark &Area for Redaction"), {}, {}, true));
    act_redact_area->setCheckable(true);
    act_redact_find = named_("act_redact_find", _action(QStringLiteral("&Find and Mark…"), pending_command(), {}, true));
    act_redact_apply =
        named_("act_redact_apply", _action(QStringLiteral("&Apply Redactions…"), pending_command(), {}, true));
}

void MainWindow::create_document_tool_actions_()
{
    // Preferences come with their dialog.
    act_preferences = named_("act_preferences", _action(QStringLiteral("&Preferences…"), pending_command(),
                                                        QKeySequence(QStringLiteral("Ctrl+,"))));
    find_bar = new FindBar(this);
    text_tools = new TextTools(this);
    find_bar->text_tools = text_tools;
    bookmarks_panel->text_tools = text_tools;
    // Highlights and the comment tools: the text tools hand over, the markup answers.
    text_tools->add_highlight = [this](const MarkupSpec& spec) { markup->add(spec); };
    text_tools->highlight_style = [this] { return markup->style_for(Kind::HIGHLIGHT); };
    text_tools->markup_tool_chosen = [this] { return markup->tool().has_value(); };
    connect(text_tools, &TextTools::textToolChosen, markup, [this] { markup->set_tool(nullptr); });
    connect(markup, &MarkupController::toolChanged, text_tools, &TextTools::on_markup_tool_changed);
    connect(text_tools, &TextTools::findRequested, find_bar, &FindBar::open_bar);
    act_find = named_("act_find",
                      _action(QStringLiteral("&Find…"), [this] { find_bar->open_bar(); }, QKeySequence::Find, true));

    // Document tools land with their features; until then the commands do nothing.
    struct Row {
        QAction** slot;
        const char* name;
        const char* text;
        const char* tip;
    };
    const Row rows[] = {
        {&act_properties, "act_properties", "Document &Properties…", nullptr},
        {&act_protect, "act_protect", "Protect with &Password…", nullptr},
        {&act_unprotect, "act_unprotect", "&Remove Password Protection", nullptr},
        {&act_certify, "act_certify", "&Certified PDF…",
         "Certify the document as its author, choosing which changes stay allowed"},
        {&act_encrypt_certificate, "act_encrypt_certificate", "Encrypt with &Certificate…",
         "Only the people you choose (with their Digital IDs) can open it"},
        {&act_header_footer, "act_header_footer", "&Header && Footer…", nullptr},
        {&act_page_numbers, "act_page_numbers", "Add Page &Numbers…", nullptr},
        {&act_bates, "act_bates", "&Bates Numbering…", nullptr},
        {&act_watermark, "act_watermark", "&Watermark…", nullptr},
        {&act_header_update, "act_header_update", "&Update…", nullptr},
        {&act_header_remove, "act_header_remove", "&Remove…", nullptr},
        {&act_watermark_update, "act_watermark_update", "&Update…", nullptr},
        {&act_watermark_remove, "act_watermark_remove", "&Remove…", nullptr},
        {&act_bates_remove, "act_bates_remove", "&Remove…", nullptr},
        {&act_background, "act_background", "&Add…", nullptr},
        {&act_background_update, "act_background_update", "&Update…", nullptr},
        {&act_background_remove, "act_background_remove", "&Remove…", nullptr},
        {&act_add_link, "act_add_link", "Add/Edit Web or Document &Link",
         "Drag a box where the link goes, or click an existing link to change it"},
        {&act_remove_links, "act_remove_links", "&Remove Links…", nullptr},
        {&act_page_labels, "act_page_labels", "Page &Labels…", nullptr},
        {&act_replace_pages, "act_replace_pages", "&Replace Pages…", "Replace pages with pages from another PDF"},
        {&act_crop, "act_crop", "&Crop Pages…", nullptr},
        {&act_split, "act_split", "&Split Document…", nullptr},
        {&act_reduce, "act_reduce", "Co&mpress PDF (Reduce File Size)…", nullptr},
    };
    for (const Row& row : rows) {
        *row.slot = named_(row.name, _action(QString::fromUtf8(row.text), pending_command(), {}, true));
        if (row.tip)
            (*row.slot)->setToolTip(QString::fromUtf8(row.tip));
    }
    act_combine = named_("act_combine", _action(QStringLiteral("Com&bine Files…"), pending_command()));
    act_from_images = named_("act_from_images", _action(QStringLiteral("From &Images or Scans…"), pending_command()));
}

void MainWindow::create_classic_actions_()
{
    // Window, help and page commands.
    act_go_to_page =
        named_("act_go_to_page", _action(QStringLiteral("&Go to Page…"), [this] { go_to_page_box(); }, {}, true));
    act_delete_pages_menu =
        named_("act_delete_pages_menu", _action(QStringLiteral("&Delete Pages"), pending_command(), {}, true));
    act_full_screen = named_("act_full_screen", _action(QStringLiteral("&Full Screen Mode"), {}));
    act_full_screen->setCheckable(true);
    connect(act_full_screen, &QAction::triggered, this, [this] { toggle_full_screen(); });
    act_toggle_nav =
        named_("act_toggle_nav", _action(QStringLiteral("&Navigation Panes"), [this] { toggle_navigation_panes(); }));
    act_toggle_toolbars = named_("act_toggle_toolbars", _action(QStringLiteral("&Toolbars"), {}));
    act_toggle_toolbars->setCheckable(true);
    act_toggle_toolbars->setChecked(true);
    connect(act_toggle_toolbars, &QAction::triggered, this, [this] { toggle_toolbars(); });
    act_toggle_menubar = named_("act_toggle_menubar", _action(QStringLiteral("&Menu Bar"), {}));
    act_toggle_menubar->setCheckable(true);
    act_toggle_menubar->setChecked(true);
    connect(act_toggle_menubar, &QAction::triggered, this, [this] { menuBar()->setVisible(menuBar()->isHidden()); });
    act_help_shortcuts =
        named_("act_help_shortcuts", _action(QStringLiteral("&Keyboard Shortcuts"), [this] { show_shortcuts(); }));
    act_profile_folder = named_("act_profile_folder", _action(QStringLiteral("Open &Profile Folder"), [this] {
                                    QDesktopServices::openUrl(QUrl::fromLocalFile(profile.root));
                                }));
    act_about = named_("act_about", _action(QStringLiteral("&About ") + APP_NAME, [this] { show_about(); }));
    act_check_updates =
        named_("act_check_updates", _action(QStringLiteral("Check for &Updates…"), [this] { check_for_updates(); }));
    act_compare = named_("act_compare", _action(QStringLiteral("&Compare Files…"), pending_command(), {}, true));

    // Forms, placed text and flattening.
    act_highlight_fields = named_("act_highlight_fields", _action(QStringLiteral("&Highlight Fields"), {}));
    act_highlight_fields->setCheckable(true);
    act_highlight_fields->setChecked(settings->highlight_fields);
    forms_panel->highlight->setChecked(settings->highlight_fields);
    // Each follows the other; setChecked to the same state emits nothing, so no loop.
    connect(act_highlight_fields, &QAction::toggled, forms_panel->highlight, &QCheckBox::setChecked);
    connect(forms_panel->highlight, &QCheckBox::toggled, act_highlight_fields, &QAction::setChecked);
    act_clear_form = named_("act_clear_form", _action(QStringLiteral("&Clear Form"), pending_command(), {}, true));
    act_flatten_form = named_("act_flatten_form", _action(QStringLiteral("&Flatten Form…"), pending_command(), {}, true));
    act_add_placed_text =
        named_("act_add_placed_text", _action(QStringLiteral("Add &Text"), [this] { add_text_tool(); }, {}, true));
    act_add_placed_text->setToolTip(
        QStringLiteral("Click on the page and type; move it or change its size until you flatten the page"));
    // The text actions act on the selected markup item, else on the next text added.
    const auto selected_item = [this] { return selected_markup_id(view->selected_markup(), edit->mode().has_value()); };
    act_text_color = named_("act_text_color", _action(QStringLiteral("Text &Color…"),
                                                      [this, selected_item] { markup->pick_text_color(selected_item()); },
                                                      {}, true));
    act_text_color->setToolTip(QStringLiteral("Color of the selected text, or of the next text you add"));
    act_text_larger = named_("act_text_larger", _action(QStringLiteral("Larger Text"),
                                                        [this, selected_item] { markup->change_text_size(selected_item(), +1); },
                                                        {}, true));
    act_text_smaller = named_("act_text_smaller", _action(QStringLiteral("Smaller Text"),
                                                          [this, selected_item] { markup->change_text_size(selected_item(), -1); },
                                                          {}, true));
    const QString flatten_tip =
        QStringLiteral("Placed text, signatures and stamps become part of the page (can't be moved afterwards)");
    act_flatten_page = named_("act_flatten_page", _action(QStringLiteral("Flatten &Page"),
                                                          [this] { markup->flatten_page({view->current_page()}); },
                                                          {}, true));
    act_flatten_page->setToolTip(flatten_tip);
    act_flatten_all = named_("act_flatten_all", _action(QStringLiteral("Flatten &All Pages"),
                                                        [this] {
                                                            QList<int> pages;
                                                            for (int i = 0; session() && i < session()->page_count(); ++i)
                                                                pages.append(i);
                                                            markup->flatten_page(pages);
                                                        },
                                                        {}, true));
    act_flatten_all->setToolTip(flatten_tip);

    // The page keys belong to the view's own actions; the menu only shows them.
    const std::pair<QAction*, QString> hints[] = {
        {act_first, QStringLiteral("&First Page\tHome")},
        {act_prev, QStringLiteral("Pr&evious Page\tLeft Arrow")},
        {act_next, QStringLiteral("&Next Page\tRight Arrow")},
        {act_last, QStringLiteral("&Last Page\tEnd")},
    };
    for (const auto& [action, text] : hints) {
        action->setText(text);
        action->setShortcuts({});
    }

    // Edit, history and files.
    clipboard_tools = std::make_unique<ClipboardTools>(this, markup, edit, text_tools);
    clipboard_tools->delete_selected = [this] { redaction->delete_selected_marks(); };
    clipboard_tools->deselect_marks = [this] { redaction->on_mark_clicked(QString(), false); };
    const std::pair<QAction**, std::pair<const char*, QString>> clip[] = {
        {&act_cut, {"act_cut", QStringLiteral("Cu&t")}},
        {&act_copy, {"act_copy", QStringLiteral("&Copy")}},
        {&act_paste, {"act_paste", QStringLiteral("&Paste")}},
        {&act_select_all, {"act_select_all", QStringLiteral("Se&lect All")}},
        {&act_deselect_all, {"act_deselect_all", QStringLiteral("D&eselect All")}},
    };
    for (const auto& [slot, row] : clip) {
        *slot = named_(row.first, _action(row.second, pending_command(), {}, true));
        (*slot)->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        view->addAction(*slot);
    }
    act_advanced_search = named_("act_advanced_search",
                                 _action(QStringLiteral("Ad&vanced Search"), [this] { find_bar->open_bar(); }, {}, true));
    act_back = named_("act_back", _action(QStringLiteral("Previous &View"), [this] { view->go_back(); }, {}, true));
    act_forward = named_("act_forward", _action(QStringLiteral("Next Vie&w"), [this] { view->go_forward(); }, {}, true));
    act_zoom_to = named_("act_zoom_to", _action(QStringLiteral("&Zoom To…"), pending_command(), {}, true));
    act_read_mode = named_("act_read_mode", _action(QStringLiteral("Rea&d Mode"), {}, {}, true));
    act_read_mode->setCheckable(true);
    connect(act_read_mode, &QAction::triggered, this, [this] { toggle_read_mode(); });
    act_reopen_session = named_("act_reopen_session", _action(QStringLiteral("Reopen P&DFs from last session"),
                                                              [this] { reopen_last_session(); }));
    act_revert = named_("act_revert", _action(QStringLiteral("Re&vert"), pending_command(), {}, true));
    act_all_recent = named_("act_all_recent", _action(QStringLiteral("View All Recent &Files…"), pending_command()));
    act_close_tool = named_("act_close_tool", _action(QStringLiteral("C&lose Tool"), [this] { tool_panes->close(); }));
    connect(view, &PageView::historyChanged, this, &MainWindow::_update_history_actions);

    undo_view = new QUndoView(undo_group, this);
    undo_view->setEmptyLabel(QStringLiteral("(as opened or last saved)"));
    make_dock_(_history_dock, QStringLiteral("Undo History"), QStringLiteral("historyDock"), undo_view,
               &act_history_panel, "act_history_panel", QStringLiteral("Undo &History"));
    batch = std::make_unique<BatchUi>(this);
    attachments_panel = new AttachmentsPanel(this);
    make_dock_(_attachments_dock, QStringLiteral("Attachments"), QStringLiteral("attachmentsDock"), attachments_panel,
               &act_attachments_panel, "act_attachments_panel", QStringLiteral("&Attachments"));
    connect(_attachments_dock, &QDockWidget::visibilityChanged, this, [this](bool shown) {
        if (shown)
            attachments_panel->refresh();
    });
    connect(undo_group, &QUndoGroup::indexChanged, this, [this](int) { attachments_panel->refresh(); });

    // Batch work, scans, capture, spelling and reading aloud.
    act_create_multiple =
        named_("act_create_multiple", _action(QStringLiteral("Create M&ultiple PDF Files…"), pending_command()));
    act_portfolio = named_("act_portfolio", _action(QStringLiteral("PDF &Portfolio…"), pending_command()));
    act_ocr_multiple = named_("act_ocr_multiple", _action(QStringLiteral("In &Multiple Files…"), pending_command()));
    act_enhance_scan =
        named_("act_enhance_scan", _action(QStringLiteral("&Scanned Document…"), pending_command(), {}, true));
    act_enhance_camera =
        named_("act_enhance_camera", _action(QStringLiteral("&Camera Image…"), pending_command(), {}, true));
    scan_tools = std::make_unique<ScanTools>(this);
    bookmark_tool = std::make_unique<BookmarkTool>(this, text_tools, bookmarks_panel);
    connect(bookmark_tool.get(), &BookmarkTool::panelWanted, side_panel,
            [this] { side_panel->show_panel(QStringLiteral("bookmarks")); });
    security_ui = std::make_unique<SecurityUi>(this);
    act_optimize_scans =
        named_("act_optimize_scans", _action(QStringLiteral("&Optimize Scans…"), pending_command(), {}, true));
    act_optimize_scans->setToolTip(QStringLiteral(
        "Straighten, clean, black and white, page direction, bleed-through, blank pages: every scan clean-up step, "
        "with a preview"));
    extras = std::make_unique<ExtrasUi>(this);
#ifdef Q_OS_WIN
    const bool scanners = true;
#else
    const bool scanners = false;
#endif
    // Where this platform can't scan, the commands' tip says so rather than "not yet".
    const auto scan_pending = [] {
        return scanning::scanning_available() ? pending_command() : pending_command(scanning::NO_SCANNING);
    };
    act_scan_create = named_("act_scan_create", _action(QStringLiteral("PDF from &Scanner…"), scan_pending()));
    act_scan_create->setVisible(scanners);
    act_scan_insert = named_("act_scan_insert", _action(QStringLiteral("From &Scanner…"), scan_pending(), {}, true));
    act_scan_insert->setVisible(scanners);
    act_web_create = named_("act_web_create", _action(QStringLiteral("PDF from &Web Page…"), pending_command()));
    act_web_insert = named_("act_web_insert", _action(QStringLiteral("From &Web Page…"), pending_command(), {}, true));
    act_spelling = named_("act_spelling",
                          _action(QStringLiteral("In Comments, Fields && Editable Text…"), pending_command(), {}, true));
    act_dictionary = named_("act_dictionary", _action(QStringLiteral("Edit &Dictionary…"), pending_command()));
    act_correct_ocr =
        named_("act_correct_ocr", _action(QStringLiteral("&Correct Recognized Text…"), pending_command(), {}, true));
    act_correct_ocr->setToolTip(QStringLiteral(
        "Words the text recognition (OCR) may have misread, next to the scan, to check and retype"));
    act_read_activate = named_("act_read_activate", _action(QStringLiteral("Activate Read Out &Loud"), {},
                                                            QKeySequence(QStringLiteral("Shift+Ctrl+Y")), true));
    act_read_activate->setCheckable(true);
    act_read_activate->setVisible(read_out_loud_available());
    connect(act_read_activate, &QAction::toggled, this, &MainWindow::_read_aloud_toggled);
    act_read_page = named_("act_read_page", _action(QStringLiteral("Read This &Page Only"), pending_command(),
                                                    QKeySequence(QStringLiteral("Shift+Ctrl+V"))));
    act_read_end = named_("act_read_end", _action(QStringLiteral("Read to &End of Document"), pending_command(),
                                                  QKeySequence(QStringLiteral("Shift+Ctrl+B"))));
    act_read_pause = named_("act_read_pause", _action(QStringLiteral("&Pause / Resume"), pending_command(),
                                                      QKeySequence(QStringLiteral("Shift+Ctrl+C"))));
    act_read_stop = named_("act_read_stop", _action(QStringLiteral("&Stop"), pending_command(),
                                                    QKeySequence(QStringLiteral("Shift+Ctrl+E"))));
    read_actions = {act_read_page, act_read_end, act_read_pause, act_read_stop};
    _read_aloud_toggled(false);

    // Display theme.
    auto* themes = new QActionGroup(this);
    themes->setExclusive(true);
    const std::pair<const char*, QString> theme_rows[] = {
        {"system", QStringLiteral("&Follow System Setting")},
        {"light", QStringLiteral("&Light")},
        {"dark", QStringLiteral("&Dark")},
    };
    for (const auto& [key, text] : theme_rows) {
        const QString name = QLatin1String(key);
        QAction* action = _action(text, [this, name] { set_theme(name); });
        action->setObjectName(QStringLiteral("theme_") + name);
        action->setCheckable(true);
        themes->addAction(action);
        theme_actions.insert(name, action);
    }
    const QString saved = settings->theme;
    set_theme(theme_actions.contains(saved) ? saved : QStringLiteral("system"));

    // The page view's own keys; the shortcut table gives them arrows, Home and End.
    const std::pair<QAction**, std::pair<const char*, std::function<void()>>> keys[] = {
        {&act_view_prev, {"act_view_prev", [this] { _arrow(-1, 0); }}},
        {&act_view_next, {"act_view_next", [this] { _arrow(1, 0); }}},
        {&act_view_up, {"act_view_up", [this] { _arrow(0, -1); }}},
        {&act_view_down, {"act_view_down", [this] { _arrow(0, 1); }}},
        {&act_view_first, {"act_view_first", [this] { view->go_to_page(0); }}},
        {&act_view_last, {"act_view_last", [this] { view->go_to_page(view->page_count() - 1); }}},
    };
    for (const auto& [slot, row] : keys) {
        *slot = named_(row.first, _action(QLatin1String(row.first), row.second, {}, true));
        (*slot)->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        view->addAction(*slot);
    }

    act_toggle_nav->setText(QStringLiteral("Show/Hide &Navigation Pane"));
    act_toggle_toolbars->setText(QStringLiteral("&Main Toolbar"));
    act_history_panel->setToolTip(QStringLiteral("Every change since the file was opened: click one to go back to it"));
}

void MainWindow::set_page_list_menus_()
{
    const QList<QAction*> entries{act_rotate_cw,   act_rotate_ccw,   act_rotate,   _separator(),
                                  act_insert_blank, act_insert_file, _separator(), act_export_pages,
                                  _separator(),    act_delete_pages};
    for (ThumbnailList* list : {thumbnails, static_cast<ThumbnailList*>(organizer)}) {
        list->setContextMenuPolicy(Qt::ActionsContextMenu);
        list->addActions(entries);
    }
}

}  // namespace vivuruzoriz
