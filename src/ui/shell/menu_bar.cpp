/*
 * Lays out a window's menu bar from two sources: actions that already exist, placed by add(), and
 * commands made on the spot by alias(). The layout itself is built once, while the recent files,
 * the tool ticks and the document rows are brought up to date whenever their menu is about to
 * show. Each open document is a widget action whose own widget draws the tick, the name and a
 * button. A click there first closes the open menus and then calls back into the action, which
 * shows the document or moves it to another window.
 */
#include "ui/shell/menu_bar.h"

#include "core/output/export.h"
#include "core/storage/app_info.h"
#include "ui/editing/clipboard_tools.h"
#include "ui/editing/edit_controller.h"
#include "ui/editing/edit_ui.h"
#include "ui/markup/markup_ui.h"
#include "ui/shell/action_table.h"
#include "ui/shell/tool_panes.h"
#include "ui/shell/tools.h"
#include "ui/output/compress_commands.h"
#include "ui/output/document_tools.h"
#include "ui/output/export_dialog.h"
#include "ui/output/output_commands.h"
#include "ui/pages/page_commands.h"
#include "ui/protection/protection_commands.h"
#include "ui/protection/redaction_commands.h"
#include "ui/services/document.h"
#include "ui/services/icons.h"
#include "ui/shell/main_window.h"
#include "ui/shell/save_flow.h"
#include "ui/shell/window_moves.h"
#include "ui/standins/feature_standins.h"
#include "ui/shell/view_options.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPointer>
#include <QToolButton>

namespace vivuruzoriz {

namespace {

// Dynamic property set on the Window menu entries that are rebuilt at each opening. An entry
// without it reads as false and so survives the clean-up in fill_window_menu_().
const char* const WINDOW_ROW = "windowMenuRow";

// Rich text in a tooltip would read a file name as markup; this shows it as written.
QString plain_tooltip(const QString& text)
{
    // The p tag makes Qt treat the tooltip as rich text, so the escaped characters are drawn as
    // themselves: a name with "&" in it goes in as an entity and comes out as "&". The pre style
    // keeps runs of spaces and stops long paths from wrapping.
    return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped());
}

}  // namespace

// Only keeps the pointer; nothing is added to the window until build() runs.
MenuBuilder::MenuBuilder(MainWindow* window) : w(window) {}

// The builder lives on the stack and is gone when this returns, while the menus and their slots
// stay with the window. So a slot connected during the build must capture the window or a copy of
// what it needs, never the builder itself.
void build_menus(MainWindow* window)
{
    MenuBuilder builder(window);
    builder.build();
}

// The call order is the order of the menus on the bar. The window's edit_ui and view_options must
// exist by now, because the Edit and View menus take actions straight from them; the tool panes
// may still be missing.
void MenuBuilder::build()
{
    QMenuBar* bar = w->menuBar();
    file_menu(bar);
    edit_menu(bar);
    view_menu(bar);
    tools_menu(bar);
    window_menu(bar);
    help_menu(bar);
}

// Makes a menu and hangs it in its parent at once, so the place of a submenu is set by when this
// is called, not by when it is filled. The window owns it, which lets it outlive the builder. A
// parent that is neither a bar nor a menu leaves it unattached.
QMenu* MenuBuilder::menu(QWidget* parent, const QString& title, const QString& icon)
{
    auto* made = new QMenu(title, w);
    // QMenu shows no action tooltips by default; without this the reason given on an unavailable
    // tool would stay hidden.
    made->setToolTipsVisible(true);
    if (!icon.isEmpty())
        made->setIcon(fa::icon(icon));
    if (auto* bar = qobject_cast<QMenuBar*>(parent))
        bar->addMenu(made);
    else if (auto* above = qobject_cast<QMenu*>(parent))
        above->addMenu(made);
    return made;
}

// Places an existing action without taking ownership, so one action can sit in several menus and
// keep a single enabled and checked state. The icon only fills a gap, but a given text replaces
// the action's own, and that shows wherever the action appears.
QAction* MenuBuilder::add(QMenu* menu, QAction* action, const QString& icon, const QString& text)
{
    // A null action adds no entry, so callers can pass the result of a lookup without testing it
    // first.
    if (!action)
        return nullptr;
    if (!icon.isEmpty() && action->icon().isNull())
        action->setIcon(fa::icon(icon));
    if (!text.isEmpty())
        action->setText(text);
    menu->addAction(action);
    return action;
}

// Looks the action up by its id and hands it to the overload above, so a null result is skipped
// there as well. No text is passed: the action keeps its own wording.
QAction* MenuBuilder::add(QMenu* menu, const char* id, const QString& icon)
{
    return add(menu, table_action(*w, id), icon);
}

// Makes a new action for a command that needs its own wording or slot here. With doc true, the
// default, the entry counts as needing an open document and starts enabled only if the window has
// one.
QAction* MenuBuilder::alias(QMenu* menu, const QString& text, std::function<void()> slot, const QString& icon,
                            bool doc, const QString& shortcut_text)
{
    // QMenu draws what follows a tab in its shortcut column. This is display only: the shortcut
    // argument of _action() stays empty, so no key is bound by it.
    const QString label = shortcut_text.isEmpty() ? text : text + QLatin1Char('\t') + shortcut_text;
    QAction* action = w->_action(label, std::move(slot), {}, doc);
    // Sets the state for this moment, as the menus may be built with or without a document in the
    // window.
    if (doc)
        action->setEnabled(w->document != nullptr);
    if (!icon.isEmpty())
        action->setIcon(fa::icon(icon));
    menu->addAction(action);
    return action;
}

void MenuBuilder::file_menu(QMenuBar* bar)
{
    QMenu* file = menu(bar, QStringLiteral("&File"));
    add(file, "act_open", QStringLiteral("folder-open"));
    add(file, "act_reopen_session", QStringLiteral("folder-arrow-up"));
    create_items(menu(file, QStringLiteral("C&reate"), QStringLiteral("file-circle-plus")));
    QMenu* insert = menu(file, QStringLiteral("I&nsert Pages"));
    MainWindow* win = w;
    alias(insert, QStringLiteral("From &File…"), [win] { win->page_commands->insert_pages_dialog(); },
          QStringLiteral("file-import"));
    alias(insert, QStringLiteral("From &Clipboard…"), [win] { insert_pages_from_clipboard(*win); },
          QStringLiteral("clipboard"));
    add(insert, "act_scan_insert", QStringLiteral("scanner-image"));
    add(insert, "act_web_insert", QStringLiteral("globe"));
    alias(insert, QStringLiteral("A &Blank Page…"), [win] { win->page_commands->insert_blank_page(); },
          QStringLiteral("file"));
    file->addSeparator();
    add(file, "act_save", QStringLiteral("floppy-disk"));
    add(file, "act_save_as");
    QMenu* other = menu(file, QStringLiteral("Save as Ot&her"));
    add(other, "act_reduce");
    add(other, "act_certify");
    alias(other, QStringLiteral("&Optimized PDF…"), [win] { win->compress_commands->reduce_size_dialog(); });
    other->addSeparator();
    const std::pair<QString, QString> standards[] = {
        {QStringLiteral("&Archivable PDF (PDF/A)…"), QStringLiteral("pdfa")},
        {QStringLiteral("Press-Ready PDF (PDF/&X)…"), QStringLiteral("pdfx")},
        {QStringLiteral("PDF/&E…"), QStringLiteral("pdfe")},
    };
    // The init capture copies the string into the slot. The copy is needed because the array is
    // gone when this function returns, and a C++17 lambda cannot capture a structured binding by
    // its plain name.
    for (const auto& [text, standard] : standards)
        alias(other, text, [win, standard = standard] { win->document_tools->save_as_standard(standard); });
    export_items(menu(file, QStringLiteral("Expor&t To")));
    alias(file, QStringLiteral("Protect Using Password"), [win] { protect_dialog(*win); }, {}, true);
    file->addSeparator();
    add(file, "act_revert");
    add(file, "act_close");
    file->addSeparator();
    add(file, "act_properties");
    file->addSeparator();
    add(file, "act_print", QStringLiteral("print"));
    // Kept as the fixed point for the recent files: the slot below passes this separator along
    // each time the File menu opens.
    _recent_marker = file->addSeparator();
    add(file, "act_all_recent");
    file->addSeparator();
    add(file, "act_quit");
    // A local copy for the slot, since the builder's own field will no longer exist when the menu
    // opens.
    QAction* marker = _recent_marker;
    QObject::connect(file, &QMenu::aboutToShow, w, [win, file, marker] { fill_recent_files(*win, file, marker); });
}

// The entries that start a new PDF from a file, the clipboard or a blank page pass false for doc,
// so alias() leaves them usable in a window with no document. Create Form keeps the default and
// needs one.
void MenuBuilder::create_items(QMenu* create)
{
    MainWindow* win = w;
    alias(create, QStringLiteral("PDF from &File…"), [win] { create_pdf_from_file(*win); },
          QStringLiteral("file-import"), false);
    add(create, "act_scan_create", QStringLiteral("scanner-image"));
    add(create, "act_web_create", QStringLiteral("globe"));
    alias(create, QStringLiteral("PDF from &Clipboard"), [win] { create_pdf_from_clipboard(*win); },
          QStringLiteral("clipboard"), false);
    create->addSeparator();
    add(create, "act_combine", QStringLiteral("object-group"));
    // Combining pictures and scans has no other place in the window.
    add(create, "act_from_images");
    add(create, "act_create_multiple", QStringLiteral("files"));
    create->addSeparator();
    const ToolKey form = ToolKey::PREPARE_FORM;
    // The entry has the same label and icon either way; only its slot differs. While the form tool
    // is listed as unavailable, the slot comes from pending_command() with the text stored for
    // that tool, otherwise it switches to design mode.
    if (UNAVAILABLE_TOOLS.contains(form))
        alias(create, QStringLiteral("Create F&orm…"), pending_command(UNAVAILABLE_TOOLS.value(form)),
              QStringLiteral("rectangle-list"));
    else
        alias(create, QStringLiteral("Create F&orm…"), [win] { win->markup_ui->set_mode(Mode::DESIGN); },
              QStringLiteral("rectangle-list"));
    create->addSeparator();
    add(create, "act_portfolio", QStringLiteral("briefcase"));
    create->addSeparator();
    alias(create, QStringLiteral("&Blank Page"), [win] { create_blank_pdf(*win); }, QStringLiteral("file"), false);
}

void MenuBuilder::export_items(QMenu* to)
{
    using output::ExportFormat;
    MainWindow* win = w;
    // Adds one format to a submenu with a slot that opens the export dialog for it. The helper may
    // capture the builder because it runs only inside this function; the slot it makes takes just
    // the window and the format.
    const auto entry = [this, win](QMenu* in, const QString& text, ExportFormat fmt, const QString& icon = {}) {
        QAction* action = alias(in, text, [win, fmt] { win->output_commands->export_dialog(fmt); }, icon);
        // Has to follow alias(), which enables the entry when a document is open and would undo an
        // earlier disabling.
        if (!format_available(fmt))
            disable_unavailable_format(action, fmt);
    };
    QMenu* word = menu(to, QStringLiteral("Microsoft &Word"), QStringLiteral("file-word"));
    entry(word, QStringLiteral("&Word Document"), ExportFormat::DOCX, QStringLiteral("file-word"));
    entry(word, QStringLiteral("Word &97-2003 Document"), ExportFormat::DOC);
    QMenu* sheet = menu(to, QStringLiteral("&Spreadsheet"), QStringLiteral("file-excel"));
    entry(sheet, QStringLiteral("Microsoft &Excel Workbook"), ExportFormat::XLSX, QStringLiteral("file-excel"));
    entry(sheet, QStringLiteral("&XML Spreadsheet 2003"), ExportFormat::XML_SPREADSHEET);
    entry(to, QStringLiteral("Microsoft PowerPoin&t Presentation"), ExportFormat::PPTX, QStringLiteral("file-powerpoint"));
    QMenu* image = menu(to, QStringLiteral("&Image"), QStringLiteral("file-image"));
    entry(image, QStringLiteral("&JPEG"), ExportFormat::JPG, QStringLiteral("file-image"));
    entry(image, QStringLiteral("JPEG&2000"), ExportFormat::JPX);
    entry(image, QStringLiteral("&PNG"), ExportFormat::PNG);
    entry(image, QStringLiteral("&TIFF"), ExportFormat::TIFF);
    image->addSeparator();
    entry(image, QStringLiteral("&Multi-page TIFF"), ExportFormat::TIFF_MULTI);
    entry(image, QStringLiteral("Image-only P&DF"), ExportFormat::IMAGE_PDF);
    to->addSeparator();
    entry(to, QStringLiteral("&HTML Web Page"), ExportFormat::HTML, QStringLiteral("globe"));
    to->addSeparator();
    entry(to, QStringLiteral("&Rich Text Format"), ExportFormat::RTF);
    to->addSeparator();
    entry(to, QStringLiteral("E&ncapsulated PostScript"), ExportFormat::EPS);
    entry(to, QStringLiteral("&PostScript"), ExportFormat::PS);
    to->addSeparator();
    entry(to, QStringLiteral("Text (A&ccessible)"), ExportFormat::TXT_ACCESSIBLE);
    entry(to, QStringLiteral("Text (P&lain)"), ExportFormat::TXT);
    to->addSeparator();
    entry(to, QStringLiteral("X&ML 1.0"), ExportFormat::XML);
}

void MenuBuilder::edit_menu(QMenuBar* bar)
{
    QMenu* edit = menu(bar, QStringLiteral("&Edit"));
    add(edit, "act_undo", QStringLiteral("arrow-rotate-left"));
    add(edit, "act_redo", QStringLiteral("arrow-rotate-right"));
    add(edit, "act_history_panel", QStringLiteral("clock-rotate-left"));
    edit->addSeparator();
    add(edit, "act_cut", QStringLiteral("scissors"));
    add(edit, "act_copy", QStringLiteral("copy"));
    add(edit, "act_paste", QStringLiteral("paste"));
    MainWindow* win = w;
    alias(edit, QStringLiteral("Delete"), [win] { win->clipboard_tools->delete_selection(); },
          QStringLiteral("delete-left"));
    add(edit, "act_select_all");
    add(edit, "act_deselect_all");
    alias(edit, QStringLiteral("Copy File to Clip&board"), [win] { win->clipboard_tools->copy_file(); },
          QStringLiteral("file-arrow-up"));
    alias(edit, QStringLiteral("Ta&ke a Snapshot"), [win] { win->clipboard_tools->take_snapshot(); },
          QStringLiteral("camera"));
    edit->addSeparator();
    // Add Text and Add Image first switch to Edit PDF.
    add(edit, w->edit_ui->act_mode_edit, QStringLiteral("pen-to-square"), QStringLiteral("Ed&it PDF"));
    alias(edit, QStringLiteral("A&dd Text"), [win] {
        win->markup_ui->set_mode(Mode::EDIT);
        win->edit->set_tool(EditTool::ADD_TEXT);
    }, QStringLiteral("i-cursor"), true);
    alias(edit, QStringLiteral("Add I&mage…"), [win] {
        win->markup_ui->set_mode(Mode::EDIT);
        win->edit->add_image();
    }, QStringLiteral("image"), true);
    edit->addSeparator();
    add(edit, "act_delete_pages_menu", QStringLiteral("trash"));
    add(edit, "act_rotate_cw", QStringLiteral("rotate-right"));
    add(edit, "act_rotate_ccw", QStringLiteral("rotate-left"));
    // A single "&" marks the access letter and a double one is drawn as "&", so this reads "Redact
    // Text & Images" with x as its letter.
    alias(edit, QStringLiteral("Redact Te&xt && Images"), [win] { win->redaction->start_redacting(); }, QStringLiteral("eraser"),
          true);
    edit->addSeparator();
    add(edit, "act_find", QStringLiteral("magnifying-glass"));
    add(edit, "act_advanced_search", QStringLiteral("magnifying-glass-plus"));
    add(edit, w->view_options->act_search_tools);
    edit->addSeparator();
    QMenu* spelling = menu(edit, QStringLiteral("Check &Spelling"));
    add(spelling, "act_spelling");
    add(spelling, "act_dictionary");
    edit->addSeparator();
    QMenu* protection = menu(edit, QStringLiteral("Pr&otection"));
    add(protection, "act_protect", QStringLiteral("lock"));
    add(protection, "act_encrypt_certificate", QStringLiteral("certificate"));
    add(protection, "act_unprotect", QStringLiteral("lock-open"));
    edit->addSeparator();
    add(edit, "act_preferences", QStringLiteral("gear"));
}

void MenuBuilder::view_menu(QMenuBar* bar)
{
    // Borrowed for the length of the build; the window keeps ownership. No slot made here holds
    // it.
    ViewOptions* options = w->view_options.get();
    QMenu* view = menu(bar, QStringLiteral("&View"));
    QMenu* rotate = menu(view, QStringLiteral("Rotate &View"));
    add(rotate, "act_rotate_view_cw", QStringLiteral("rotate-right"));
    add(rotate, "act_rotate_view_ccw", QStringLiteral("rotate-left"));
    QMenu* nav = menu(view, QStringLiteral("Page &Navigation"));
    add(nav, "act_first", QStringLiteral("circle-chevron-up"));
    add(nav, "act_prev", QStringLiteral("circle-arrow-up"));
    add(nav, "act_next", QStringLiteral("circle-arrow-down"));
    add(nav, "act_last", QStringLiteral("circle-chevron-down"));
    add(nav, "act_go_to_page");
    nav->addSeparator();
    add(nav, "act_back", QStringLiteral("circle-arrow-left"));
    add(nav, "act_forward", QStringLiteral("circle-arrow-right"));
    view->addSeparator();

    QMenu* display = menu(view, QStringLiteral("&Page Display"));
    // The order of this array is the order in the menu. The icon names are fallbacks, used only
    // where a layout action has no icon yet.
    const std::pair<LayoutMode, const char*> layouts[] = {
        {LayoutMode::SINGLE_PAGE, "file"},     {LayoutMode::SINGLE, "file-lines"},
        {LayoutMode::TWO_PAGE, "book-open"},   {LayoutMode::TWO_UP, "book-open-cover"},
        {LayoutMode::GRID_2X2, "table-cells-large"},
    };
    // A mode without an action gives a null pointer from value(), and add() leaves it out. The
    // label, theme and side pane lookups further down rely on the same rule.
    for (const auto& [mode, icon] : layouts)
        add(display, w->layout_actions.value(mode), QLatin1String(icon));
    display->addSeparator();
    add(display, options->act_gaps);
    add(display, "act_cover");
    display->addSeparator();
    add(display, "act_auto_scroll");

    QMenu* zoom = menu(view, QStringLiteral("&Zoom"));
    add(zoom, "act_zoom_to");
    add(zoom, options->act_marquee_zoom, QStringLiteral("magnifying-glass-arrows-rotate"));
    add(zoom, "act_dynamic_zoom", QStringLiteral("magnifying-glass-arrows-rotate"));
    zoom->addSeparator();
    add(zoom, "act_actual", QStringLiteral("1"));
    add(zoom, "act_fit_page", QStringLiteral("file-magnifying-glass"));
    add(zoom, "act_fit_width", QStringLiteral("arrows-left-right-to-line"));
    add(zoom, "act_fit_height");
    add(zoom, "act_fit_visible");
    zoom->addSeparator();
    add(zoom, "act_pan_zoom", QStringLiteral("image"));
    add(zoom, "act_loupe", QStringLiteral("magnifying-glass"));
    zoom->addSeparator();
    add(zoom, "act_reflow");
    view->addSeparator();

    QMenu* show = menu(view, QStringLiteral("&Show/Hide"));
    QMenu* panes = menu(show, QStringLiteral("&Navigation Panes"));
    add(panes, "act_toggle_nav");
    panes->addSeparator();
    // The elements are plain ids, so this picks the add() overload that looks them up in the
    // action table.
    for (const char* id : {"act_thumbs", "act_bookmarks_panel", "act_attachments_panel", "act_comments_panel",
                           "act_signatures_panel", "act_forms_panel", "act_redact_panel", "act_history_panel"})
        add(panes, id);
    panes->addSeparator();
    add(panes, w->side_actions.value(QStringLiteral("left")));
    add(panes, w->side_actions.value(QStringLiteral("right")));
    add(show, options->act_tools_pane);
    add(show, "act_show_tabs");
    add(menu(show, QStringLiteral("Tool&bar Items")), "act_toggle_toolbars");
    add(menu(show, QStringLiteral("&Page Controls")), options->act_page_controls);
    add(show, "act_toggle_menubar");
    show->addSeparator();
    QMenu* labels = menu(show, QStringLiteral("Button &Labels"));
    // LABEL_MODES sets both which label entries appear and their order; the first part of each
    // pair is the key of its action.
    for (const auto& mode : LABEL_MODES)
        add(labels, options->label_actions.value(mode.first));
    QMenu* rulers = menu(show, QStringLiteral("&Rulers && Grids"));
    for (QAction* action : {options->act_rulers, options->act_grid, options->act_snap, options->act_guides})
        add(rulers, action);
    rulers->addSeparator();
    add(rulers, options->act_clear_guides);
    add(show, options->act_cursor);
    view->addSeparator();

    QMenu* theme = menu(view, QStringLiteral("Display T&heme"));
    for (const char* key : {"system", "light", "dark"})
        add(theme, w->theme_actions.value(QLatin1String(key)));
    view->addSeparator();
    add(view, "act_read_mode", QStringLiteral("book-open-reader"));
    add(view, "act_full_screen", QStringLiteral("display"));
    view->addSeparator();
    QMenu* read = menu(view, QStringLiteral("Read &Out Loud"));
    add(read, "act_read_activate");
    read->addSeparator();
    for (QAction* action : w->read_actions)
        add(read, action);
    add(view, "act_compare");
}

// Makes one checkable action per tool in TOOLS and records it in tool_actions, from which the slot
// at the end sets the ticks. The order of TOOLS is the order in the menu.
void MenuBuilder::tools_menu(QMenuBar* bar)
{
    QMenu* tools = menu(bar, QStringLiteral("&Tools"));
    MainWindow* win = w;
    for (const Tool& tool : TOOLS) {
        // Compare comes from the action table instead, below the separator, so a tool entry would
        // list it twice.
        if (tool.key == ToolKey::COMPARE)
            continue;
        // The label is shown as written: "Fill & Sign" has no access letter.
        QString text = tool.label;
        // Doubling makes Qt draw the character instead of underlining the next one: "Fill & Sign"
        // is stored as "Fill && Sign" and shown as "Fill & Sign".
        text.replace(QLatin1Char('&'), QStringLiteral("&&"));
        auto* action = new QAction(fa::icon(tool.icon), text, w);
        action->setObjectName(QStringLiteral("tools_menu_") + tool_key_text(tool.key));
        // Qt flips the tick on every click, whether or not a tool opens. The aboutToShow slot
        // below puts it right before the menu is seen again.
        action->setCheckable(true);
        // An unavailable tool stays listed but disabled, with the reason in its tooltip and status
        // tip.
        if (UNAVAILABLE_TOOLS.contains(tool.key)) {
            action->setEnabled(false);
            action->setToolTip(UNAVAILABLE_TOOLS.value(tool.key));
            action->setStatusTip(UNAVAILABLE_TOOLS.value(tool.key));
        }
        // The tool panes are made after the menus.
        QObject::connect(action, &QAction::triggered, w, [win, key = tool.key] {
            // Tested at click time rather than at build time, when the panes do not exist yet; a
            // click without them does nothing.
            if (win->tool_panes)
                win->tool_panes->open(key);
        });
        tools->addAction(action);
        tool_actions.insert(tool.key, action);
    }
    tools->addSeparator();
    add(tools, "act_compare", QStringLiteral("code-compare"));
    add(tools, "act_reduce", QStringLiteral("file-zipper"));
    tools->addSeparator();
    add(tools, "act_close_tool", QStringLiteral("xmark"));
    // Takes tool_actions by value, because the map in the builder is gone by the time the menu
    // opens. The actions it points to belong to the window.
    QObject::connect(tools, &QMenu::aboutToShow, w, [win, entries = tool_actions] {
        const std::optional<ToolKey> open = win->tool_panes ? win->tool_panes->current : std::nullopt;
        // Compares the open tool with each key, so at most one entry is ticked. With no tool open
        // the optional is empty and equals no key, which clears every tick and also disables the
        // close command.
        for (auto it = entries.cbegin(); it != entries.cend(); ++it)
            it.value()->setChecked(open == it.key());
        win->act_close_tool->setEnabled(open.has_value());
    });
}

void MenuBuilder::window_menu(QMenuBar* bar)
{
    QMenu* window = menu(bar, QStringLiteral("&Window"));
    MainWindow* win = w;
    QAction* cascade = window->addAction(QStringLiteral("&Cascade"));
    QObject::connect(cascade, &QAction::triggered, w, [win] { win->arrange_windows(QStringLiteral("cascade")); });
    QMenu* tile = menu(window, QStringLiteral("&Tile"));
    QAction* horizontal = tile->addAction(QStringLiteral("&Horizontally"));
    QObject::connect(horizontal, &QAction::triggered, w, [win] { win->arrange_windows(QStringLiteral("horizontal")); });
    QAction* vertical = tile->addAction(QStringLiteral("&Vertically"));
    QObject::connect(vertical, &QAction::triggered, w, [win] { win->arrange_windows(QStringLiteral("vertical")); });
    window->addSeparator();
    add(window, "act_move_to_new_window", QStringLiteral("arrow-up-right-from-square"));
    add(window, "act_next_tab");
    add(window, "act_previous_tab");
    window->addSeparator();
    QAction* close_all = window->addAction(QStringLiteral("C&lose All"));
    QObject::connect(close_all, &QAction::triggered, w, [win] { win->close_all_documents(); });
    // This separator carries no row mark, so it stays in place, and the document rows are always
    // appended below it.
    window->addSeparator();
    // Runs at each opening, long after the first builder has gone, so it makes a short-lived one.
    // That is enough, as filling the rows needs only the window pointer.
    QObject::connect(window, &QMenu::aboutToShow, w, [this_menu = window, win] {
        MenuBuilder builder(win);
        builder.fill_window_menu_(this_menu, {});
    });
}

// Replaces the document rows: first the marked entries of the last opening go, then one row is
// added per open document in every window. Everything added here must be marked, or it would pile
// up with each opening.
void MenuBuilder::fill_window_menu_(QMenu* menu, const QList<QAction*>&)
{
    // actions() returns a copy of the list, so removing entries inside the loop does not disturb
    // it.
    for (QAction* action : menu->actions()) {
        if (action->property(WINDOW_ROW).toBool()) {
            menu->removeAction(action);
            // The entry leaves the menu now but is destroyed only once control is back in the
            // event loop, so code of the row still running can finish.
            action->deleteLater();
        }
    }
    // Returns the action it marks, so it can be wrapped around the call that makes one.
    const auto mark = [](QAction* action) {
        action->setProperty(WINDOW_ROW, true);
        return action;
    };
    int number = 0;
    bool first = true;
    // Numbers run on across windows, with a separator between groups. If the windows hold two, no
    // and one documents, the rows are 1, 2, separator, 3: the empty window adds neither a row nor
    // a separator.
    for (MainWindow* window : MainWindow::open_windows()) {
        if (window->documents.isEmpty())
            continue;
        if (!first)
            mark(menu->addSeparator());
        first = false;
        // False for the only document of a window; with two documents, both rows can be moved out.
        const bool can_pop_out = window->documents.size() > 1;
        for (const auto& doc : window->documents) {
            ++number;
            // Other windows have a document on show too, but only the one in the window this menu
            // belongs to gets the tick and bold name.
            const bool current = window == w && doc.get() == window->document;
            menu->addAction(mark(new DocumentMenuRow(menu, window, doc.get(), number, current, can_pop_out)));
        }
    }
    // The placeholder is marked like a row, so it disappears at the next opening.
    if (number == 0) {
        QAction* none = mark(menu->addAction(QStringLiteral("(no documents open)")));
        none->setEnabled(false);
    }
}

void MenuBuilder::help_menu(QMenuBar* bar)
{
    QMenu* help = menu(bar, QStringLiteral("&Help"));
    add(help, "act_help_shortcuts", QStringLiteral("keyboard"));
    add(help, "act_profile_folder", QStringLiteral("folder-tree"));
    help->addSeparator();
    add(help, "act_check_updates", QStringLiteral("cloud-arrow-down"));
    add(help, "act_about", QStringLiteral("circle-question"));
}

// The menu owns the row. The name is inserted by the last arg() call, so a "%1" inside a file name
// is left alone: number 3 and "a%1.pdf" give "3 a%1.pdf".
DocumentMenuRow::DocumentMenuRow(QMenu* menu, MainWindow* window, Document* doc, int number, bool current,
                                 bool can_pop_out)
    : QWidgetAction(menu), window(window), doc(doc), current(current), can_pop_out(can_pop_out)
{
    // setText would read "&" as a mnemonic mark; the row's label shows the name as it is.
    setText(QStringLiteral("%1 %2").arg(number).arg(doc->name()));
}

// The document is held as a bare pointer, so it is first looked for by address among the window's
// documents. If it is no longer there, nothing happens and the pointer is not followed.
void DocumentMenuRow::show_it()
{
    if (window && window->documents.end() != std::find_if(window->documents.begin(), window->documents.end(),
                                                          [this](const auto& d) { return d.get() == doc; }))
        MainWindow::show_document(window, doc);
}

// Every way of asking for the move ends here, so the rule that a window's only document stays put
// is applied in one place.
void DocumentMenuRow::pop_out()
{
    if (window && can_pop_out)
        move_document(*window, doc);
}

// Qt calls this when the action is added to a menu; the menu comes in as the parent and so owns
// the widget.
QWidget* DocumentMenuRow::createWidget(QWidget* parent) { return new DocumentRowWidget(this, parent); }

// Builds the row as tick, name and button from left to right. The action is read for its text and
// flags, and is asked to act when the row is clicked.
DocumentRowWidget::DocumentRowWidget(DocumentMenuRow* action, QWidget* parent) : QWidget(parent), _action(action)
{
    // highlight_() only changes palette colours; without a filled background its Window colour
    // would not be painted.
    setAutoFillBackground(true);
    setMouseTracking(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 2, 4, 2);
    mark = new QLabel(action->current ? QStringLiteral("✓") : QString(), this);
    // A fixed width keeps the names aligned whether or not a row has the tick.
    mark->setFixedWidth(16);
    layout->addWidget(mark);
    // Names and paths come from the file system: never read them as markup.
    label = new QLabel(this);
    label->setTextFormat(Qt::PlainText);
    label->setText(action->text());
    // The label's plain text format does not cover its tooltip, which is why the path is escaped
    // separately. A document without a session has no path to show.
    label->setToolTip(plain_tooltip(action->doc->session ? action->doc->session->path() : QString()));
    if (action->current) {
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
    }
    // The stretch gives the name all spare width and pushes the button to the right edge.
    layout->addWidget(label, 1);
    pop = new QToolButton(this);
    pop->setAutoRaise(true);
    pop->setIcon(fa::icon(QStringLiteral("arrow-up-right-from-square")));
    pop->setIconSize(QSize(14, 14));
    pop->setToolTip(QStringLiteral("Move to New Window"));
    pop->setVisible(action->can_pop_out);
    connect(pop, &QToolButton::clicked, this, [this] {
        // Closing the menus can outlast the row action, so it is held by a QPointer, which turns
        // null when the action is destroyed; the step then does nothing.
        QPointer<DocumentMenuRow> row = _action;
        close_menus_then_([row] {
            if (row)
                row->pop_out();
        });
    });
    layout->addWidget(pop);
    // Sets the starting colours. It must come after both labels are made, since it changes their
    // palettes.
    highlight_(false);
}

void DocumentRowWidget::highlight_(bool on)
{
    // Colours come from the menu, not from this widget, whose own palette was changed by the last
    // call: after a highlight its Window colour is already the highlight colour.
    const QPalette menu_palette = parentWidget() ? parentWidget()->palette() : palette();
    QPalette p = palette();
    p.setColor(QPalette::Window, menu_palette.color(on ? QPalette::Highlight : QPalette::Window));
    setPalette(p);
    QPalette text = label->palette();
    text.setColor(QPalette::WindowText, menu_palette.color(on ? QPalette::HighlightedText : QPalette::WindowText));
    label->setPalette(text);
    mark->setPalette(text);
}

// The widget covers its menu entry, so the hover colours have to be set here and taken back in
// leaveEvent().
void DocumentRowWidget::enterEvent(QEnterEvent* event)
{
    highlight_(true);
    QWidget::enterEvent(event);
}

void DocumentRowWidget::leaveEvent(QEvent* event)
{
    highlight_(false);
    QWidget::leaveEvent(event);
}

// A left click anywhere on the row except the button shows the document; the button handles its
// own clicks. Other mouse buttons go to the default handling.
void DocumentRowWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // Stops the event from travelling on to the menu that contains this widget.
    event->accept();
    QPointer<DocumentMenuRow> row = _action;
    close_menus_then_([row] {
        if (row)
            row->show_it();
    });
}

// Offers the same two actions as the row and its button, through the same path of closing the
// menus first.
void DocumentRowWidget::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu context(this);
    QAction* move = context.addAction(fa::icon(QStringLiteral("arrow-up-right-from-square")),
                                      QStringLiteral("Move to New Window"));
    move->setEnabled(_action->can_pop_out);
    QAction* show = context.addAction(QStringLiteral("Show"));
    // Taken before exec(), which runs its own event loop, so the row action may be gone by the
    // time a choice is made.
    QPointer<DocumentMenuRow> row = _action;
    // Returns null when the menu is dismissed without a choice; neither branch matches then, and
    // the Window menu is left as it is.
    QAction* chosen = context.exec(event->globalPos());
    if (chosen == move) {
        close_menus_then_([row] {
            if (row)
                row->pop_out();
        });
    } else if (chosen == show) {
        close_menus_then_([row] {
            if (row)
                row->show_it();
        });
    }
}

void DocumentRowWidget::close_menus_then_(const std::function<void()>& step)
{
    // The menu this row sits in, and each menu above it.
    for (QWidget* up = parentWidget(); up; up = up->parentWidget()) {
        if (auto* menu = qobject_cast<QMenu*>(up))
            menu->hide();
    }
    // Closes popups that are not parents of this row. The loop ends as soon as none is left, so
    // three open popups take three rounds; the limit of 8 keeps a popup that refuses to close from
    // holding it forever.
    for (int i = 0; i < 8 && QApplication::activePopupWidget(); ++i)
        QApplication::activePopupWidget()->close();
    // Runs last and in the same call, so the document is shown or moved after the menus have been
    // told to close.
    step();
}

}  // namespace vivuruzoriz
