/*
 * Fills the tool bars of the main window, one tool at a time. build_tool_bar chooses a builder
 * from the tool's key and the bar it is given; start_bar puts the tool's name in front, the
 * builder adds its buttons and menus, and finish_bar ends with Close. A button shows a window
 * action directly, a follower that mirrors one under another name, or a command made on the spot.
 * Because window actions are shared with the menus, an icon or short text set on one here shows
 * elsewhere too. make_shared_actions gives icons to the Comment actions, and symbol_action makes
 * the Fill & Sign symbols on demand.
 */
#include "ui/shell/tool_bars.h"

#include "core/output/export.h"
#include "ui/editing/edit_controller.h"
#include "ui/editing/edit_ui.h"
#include "ui/markup/markup_controller.h"
#include "ui/shell/tool_panes.h"
#include "ui/markup/markup_ui.h"
#include "ui/markup/stamp_ui.h"
#include "ui/shell/tools.h"
#include "ui/output/compress_commands.h"
#include "ui/output/document_tools.h"
#include "ui/output/export_dialog.h"
#include "ui/output/output_commands.h"
#include "ui/pages/organize_grid.h"
#include "ui/pages/page_commands.h"
#include "ui/protection/redaction_commands.h"
#include "ui/protection/security_ui.h"
#include "ui/recognition/scan_tools.h"
#include "ui/services/icons.h"
#include "ui/shell/window_actions.h"
#include "ui/shell/window_host.h"
#include "ui/text/bookmark_tool.h"
#include "ui/text/bookmarks_panel.h"
#include "ui/viewer/thumbnail_list.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QSizePolicy>
#include <QToolBar>
#include <QToolButton>
#include <QUndoGroup>
#include <QUndoStack>

namespace vivuruzoriz {

namespace {

// A new action whose command runs another window action: it is on, shown and explained
// exactly as that action is, so a bar never offers a command that cannot run.
QAction* follower(WindowHost* w, const QString& text, const QString& icon, QAction* target)
{
    // The frame owns the action, not the bar, so clearing a bar takes the button away but leaves
    // the action alive.
    auto* action = new QAction(text, w->frame());
    if (!icon.isEmpty())
        action->setIcon(fa::icon(icon));
    // Copies the enabled and visible states and, while the target is off, its status tip if it has
    // one. Text, icon and tool tip stay the follower's own, which is why callers set a tool tip on
    // the result.
    const auto follow = [action, target] {
        action->setEnabled(target->isEnabled());
        action->setVisible(target->isVisible());
        if (!target->isEnabled() && !target->statusTip().isEmpty())
            action->setStatusTip(target->statusTip());
    };
    // QAction::changed reports later changes only, so the starting state has to be copied by hand.
    follow();
    // The follower is the context object, so the connection ends with it. Setting the follower's
    // state emits its own changed signal, not the target's, so this cannot loop.
    QObject::connect(target, &QAction::changed, action, follow);
    // Triggering the target runs whatever is connected to it, so the work itself stays in one
    // place.
    QObject::connect(action, &QAction::triggered, target, [target] { target->trigger(); });
    return action;
}

// A new action with its own command; document-only ones join the window's list.
QAction* command(WindowHost* w, const QString& text, const QString& icon, std::function<void()> run, bool doc = false)
{
    QAction* action = w->_action(text, std::move(run), {}, doc);
    // The document may already be open when a bar is built, so the state is set now instead of
    // waiting for the next document to be shown.
    if (doc)
        action->setEnabled(w->document != nullptr);
    if (!icon.isEmpty())
        action->setIcon(fa::icon(icon));
    return action;
}

// A command whose service is not in this version: shown, off, and saying why.
QAction* unavailable(WindowHost* w, const QString& text, const QString& icon,
                     const QString& reason = QStringLiteral("This command isn't available in this version yet."))
{
    auto* action = new QAction(text, w->frame());
    if (!icon.isEmpty())
        action->setIcon(fa::icon(icon));
    action->setToolTip(reason);
    action->setStatusTip(reason);
    // In a disabled group nothing that enables actions later (a document shown) brings it back.
    auto* group = w->frame()->findChild<QActionGroup*>(QStringLiteral("unavailableCommands"), Qt::FindDirectChildrenOnly);
    // One group per frame serves these commands. It is made on first use and found again by its
    // object name among the frame's direct children.
    if (!group) {
        group = new QActionGroup(w->frame());
        group->setObjectName(QStringLiteral("unavailableCommands"));
        // A QActionGroup is exclusive by default; here it is wanted just for its shared off state,
        // not to make its members exclude one another.
        group->setExclusionPolicy(QActionGroup::ExclusionPolicy::None);
        group->setEnabled(false);
    }
    group->addAction(action);
    action->setEnabled(false);
    return action;
}

// The menu belongs to the bar and goes with it, since QToolButton::setMenu takes no ownership.
// QMenu hides its actions' tool tips unless told otherwise, and entries such as Find Text &&
// Redact explain themselves there.
QMenu* bar_menu(QToolBar* bar, const QString& title)
{
    auto* menu = new QMenu(title, bar);
    menu->setToolTipsVisible(true);
    return menu;
}

// Nothing made here is document-only, as these commands create a PDF and have to work with an
// empty window. Those that exist as window actions are followed, so they go off together with
// them.
void build_create(ToolPanes& panes, QToolBar* bar)
{
    WindowHost* w = panes.w;
    add_button(bar, command(w, QStringLiteral("PDF from File"), QStringLiteral("file-import"),
                            [w] { w->make_pdf_from_file(); }));
    add_button(bar, follower(w, QStringLiteral("Scanner"), QStringLiteral("scanner-image"), w->command_actions().act_scan_create));
    add_button(bar, follower(w, QStringLiteral("Web Page"), QStringLiteral("globe"), w->command_actions().act_web_create));
    add_button(bar, command(w, QStringLiteral("PDF from Clipboard"), QStringLiteral("clipboard"),
                            [w] { w->make_pdf_from_clipboard(); }));
    add_button(bar, command(w, QStringLiteral("Blank Page"), QStringLiteral("file"), [w] { w->make_blank_pdf(); }));
    add_button(bar, follower(w, QStringLiteral("Combine Files"), QStringLiteral("object-group"), w->command_actions().act_combine));
    add_button(bar, follower(w, QStringLiteral("Multiple PDF Files"), QStringLiteral("files"), w->command_actions().act_create_multiple));
    add_button(bar, follower(w, QStringLiteral("Portfolio"), QStringLiteral("briefcase"), w->command_actions().act_portfolio));
    const ToolKey form = ToolKey::PREPARE_FORM;
    // UNAVAILABLE_TOOLS maps a tool to the reason it is off, and that reason becomes the button's
    // tip. Otherwise the command opens the Prepare Form tool. Its lambda holds panes by reference,
    // so panes must outlive the action.
    if (UNAVAILABLE_TOOLS.contains(form))
        add_button(bar, unavailable(w, QStringLiteral("Create Form"), QStringLiteral("rectangle-list"),
                                    UNAVAILABLE_TOOLS.value(form)));
    else
        add_button(bar, command(w, QStringLiteral("Create Form"), QStringLiteral("rectangle-list"),
                                [&panes, form] { panes.open(form); }));
}

void build_export(ToolPanes& panes, QToolBar* bar)
{
    using output::ExportFormat;
    WindowHost* w = panes.w;
    // Makes the entry for one format: they share one export dialog and differ in the format passed
    // to it. A format that format_available refuses still gets its entry, handed to
    // disable_unavailable_format. The click handler copies w and fmt, so it does not depend on
    // this local lambda.
    const auto format = [w](const QString& text, ExportFormat fmt, const QString& icon = {}) {
        QAction* action = command(w, text, icon, [w, fmt] { w->output_commands->export_dialog(fmt); });
        if (!format_available(fmt))
            disable_unavailable_format(action, fmt);
        return action;
    };
    add_button(bar, format(QStringLiteral("Word"), ExportFormat::DOCX, QStringLiteral("file-word")));
    add_button(bar, format(QStringLiteral("Rich Text"), ExportFormat::RTF, QStringLiteral("file-lines")));
    add_button(bar, format(QStringLiteral("Text"), ExportFormat::TXT, QStringLiteral("file-lines")));
    add_button(bar, format(QStringLiteral("Image-only PDF"), ExportFormat::IMAGE_PDF, QStringLiteral("file-pdf")));
    // Entries in the drop-down menus pass no icon name, and command then leaves the icon unset;
    // the menu's button carries the picture.
    QMenu* image = bar_menu(bar, QStringLiteral("Image"));
    image->addAction(format(QStringLiteral("JPEG"), ExportFormat::JPG));
    image->addAction(format(QStringLiteral("JPEG 2000"), ExportFormat::JPX));
    image->addAction(format(QStringLiteral("PNG"), ExportFormat::PNG));
    image->addAction(format(QStringLiteral("TIFF"), ExportFormat::TIFF));
    image->addAction(format(QStringLiteral("Multi-page TIFF"), ExportFormat::TIFF_MULTI));
    add_menu_button(bar, QStringLiteral("Image"), QStringLiteral("file-image"), image);
    QMenu* sheet = bar_menu(bar, QStringLiteral("Spreadsheet"));
    sheet->addAction(format(QStringLiteral("Microsoft Excel Workbook"), ExportFormat::XLSX));
    sheet->addAction(format(QStringLiteral("XML Spreadsheet 2003"), ExportFormat::XML_SPREADSHEET));
    add_menu_button(bar, QStringLiteral("Spreadsheet"), QStringLiteral("file-excel"), sheet);
    add_button(bar, format(QStringLiteral("PowerPoint"), ExportFormat::PPTX, QStringLiteral("file-powerpoint")));
    add_button(bar, format(QStringLiteral("HTML"), ExportFormat::HTML, QStringLiteral("file-code")));
    QMenu* more = bar_menu(bar, QStringLiteral("More Formats"));
    more->addAction(format(QStringLiteral("Word 97-2003"), ExportFormat::DOC));
    more->addAction(format(QStringLiteral("PostScript"), ExportFormat::PS));
    more->addAction(format(QStringLiteral("Encapsulated PostScript"), ExportFormat::EPS));
    more->addAction(format(QStringLiteral("XML 1.0"), ExportFormat::XML));
    more->addAction(format(QStringLiteral("Text (Accessible)"), ExportFormat::TXT_ACCESSIBLE));
    add_menu_button(bar, QStringLiteral("More Formats"), QStringLiteral("ellipsis"), more);
}

// The page box and the organizer grid drive each other: choosing a set or pressing Enter in the
// box selects pages in the grid, and a new grid selection is written back to the box as text. The
// buttons after it act on pages through window actions or document-only commands.
void build_organize(ToolPanes& panes, QToolBar* bar)
{
    WindowHost* w = panes.w;
    OrganizeGrid* grid = w->organizer;
    auto* sets = new QComboBox(bar);
    sets->setObjectName(QStringLiteral("page_set"));
    sets->setEditable(true);
    // Without NoInsert, pressing Enter on a typed range such as 1-3, 7 would add it to the list of
    // page sets.
    sets->setInsertPolicy(QComboBox::NoInsert);
    sets->addItems(OrganizeGrid::PAGE_SETS);
    sets->setMinimumContentsLength(14);
    sets->setToolTip(QStringLiteral("The selected pages: type pages (e.g. 1-3, 7) or choose a set"));
    // activated comes from the user's choice and not from text set by code, so writing the
    // selection back below does not select again.
    QObject::connect(sets, &QComboBox::activated, grid, [grid, sets](int index) {
        grid->select_set(sets->itemText(index));
    });
    QObject::connect(sets->lineEdit(), &QLineEdit::returnPressed, grid, [grid, sets] {
        grid->select_range(sets->currentText());
    });
    QObject::connect(grid, &ThumbnailList::itemSelectionChanged, sets, [grid, sets] {
        // While the box has the focus the text is left alone, so a selection change cannot
        // overwrite a range being typed. After Enter the focus is still there, so the typed range
        // stays as written.
        if (!sets->lineEdit()->hasFocus())
            sets->setEditText(grid->selection_text());
    });
    bar->addWidget(sets);
    // The icon name is a fallback: add_button uses it just when the window action has no icon yet.
    add_button(bar, w->command_actions().act_rotate_ccw, false, QStringLiteral("rotate-left"));
    add_button(bar, w->command_actions().act_rotate_cw, false, QStringLiteral("rotate-right"));
    add_button(bar, w->command_actions().act_delete_pages_menu, false, QStringLiteral("trash"));
    bar->addSeparator();
    // A follower lets the bar show a short name and its own tip while the window action keeps the
    // wording it has in the menus.
    QAction* extract = follower(w, QStringLiteral("Extract"), QStringLiteral("file-export"), w->command_actions().act_export_pages);
    extract->setToolTip(QStringLiteral("Save the selected pages as a new PDF"));
    add_button(bar, extract);
    QMenu* insert = bar_menu(bar, QStringLiteral("Insert"));
    insert->addAction(command(w, QStringLiteral("From File…"), {}, [w] { w->page_commands->insert_pages_dialog(); }, true));
    insert->addAction(command(w, QStringLiteral("From Clipboard…"), {}, [w] { w->insert_clipboard_pages(); }, true));
    insert->addAction(command(w, QStringLiteral("Blank Page"), {}, [w] { w->page_commands->insert_blank_page(); }, true));
    insert->addAction(w->command_actions().act_scan_insert);
    insert->addAction(w->command_actions().act_web_insert);
    add_menu_button(bar, QStringLiteral("Insert"), QStringLiteral("file-circle-plus"), insert);
    // A tool button shows its action's icon text and a menu shows its full text, so this shortens
    // the button without renaming the menu entry. It is set on the shared action, so other tool
    // buttons for it get the short name too.
    w->command_actions().act_replace_pages->setIconText(QStringLiteral("Replace"));
    add_button(bar, w->command_actions().act_replace_pages, true, QStringLiteral("arrow-right-arrow-left"));
    QAction* split = follower(w, QStringLiteral("Split"), QStringLiteral("scissors"), w->command_actions().act_split);
    split->setToolTip(QStringLiteral("Split the document into several files"));
    add_button(bar, split);
    QMenu* more = bar_menu(bar, QStringLiteral("More"));
    for (QAction* action : {w->command_actions().act_rotate, w->command_actions().act_crop, w->command_actions().act_page_numbers, w->command_actions().act_header_footer, w->command_actions().act_page_labels})
        more->addAction(action);
    add_menu_button(bar, QStringLiteral("More"), QStringLiteral("ellipsis"), more);
}

void build_compress(ToolPanes& panes, QToolBar* bar)
{
    WindowHost* w = panes.w;
    QAction* compress = command(w, QStringLiteral("Compress…"), QStringLiteral("file-zipper"),
                                [w] { w->compress_commands->reduce_size_dialog(); });
    compress->setToolTip(
        QStringLiteral("Make this document smaller: scanned pages, pictures and fonts (Undo puts it back)"));
    add_button(bar, compress);
    QAction* usage = command(w, QStringLiteral("Space Usage"), QStringLiteral("chart-pie"),
                             [w] { w->compress_commands->space_usage_dialog(); });
    usage->setToolTip(QStringLiteral("What takes up the room in this file: pictures, fonts, page content…"));
    add_button(bar, usage);
}

// The two adding actions are BookmarkTool's own. Delete is made here, works on the selection in
// the Bookmarks panel, and is document-only.
void build_bookmark(ToolPanes& panes, QToolBar* bar)
{
    WindowHost* w = panes.w;
    add_button(bar, w->bookmark_tool->act_add);
    add_button(bar, w->bookmark_tool->act_auto);
    QAction* remove = command(w, QStringLiteral("Delete Bookmark"), QStringLiteral("trash"),
                              [w] { w->bookmarks_panel->delete_selected(); }, true);
    remove->setToolTip(QStringLiteral("Delete the bookmark selected in the Bookmarks panel (and the ones under it)"));
    add_button(bar, remove);
}

void build_fill_sign(ToolPanes& panes, QToolBar* bar)
{
    WindowHost* w = panes.w;
    add_button(bar, w->command_actions().act_add_placed_text, true, QStringLiteral("text"));
    bar->addSeparator();
    // symbol_action returns the window's existing action for a symbol or makes it, so asking again
    // does not produce duplicates. The names come from the same table it searches, so it does not
    // return null here.
    for (const SymbolButton& symbol : SYMBOL_BUTTONS)
        add_button(bar, symbol_action(panes, symbol.name), false);
    add_button(bar, w->command_actions().act_text_color, false);
    bar->addSeparator();
    // The pointer is used without a null test, so MarkupUi must exist before this bar is built.
    MarkupUi* ui = w->markup_ui.get();
    // add_menu_button returns the button, so its tip can be set in the same statement. The menu is
    // MarkupUi's own and is merely shown here.
    add_menu_button(bar, QStringLiteral("Sign Yourself"), QStringLiteral("signature"), ui->choose_menu)
        ->setToolTip(QStringLiteral("Place one of your saved signatures or initials, or create one"));
    QMenu* more = bar_menu(bar, QStringLiteral("More"));
    more->addAction(w->command_actions().act_text_smaller);
    more->addAction(w->command_actions().act_text_larger);
    more->addSeparator();
    more->addAction(w->command_actions().act_highlight_fields);
    more->addAction(w->command_actions().act_clear_form);
    more->addSeparator();
    more->addAction(w->command_actions().act_flatten_page);
    more->addAction(w->command_actions().act_flatten_all);
    more->addAction(w->command_actions().act_flatten_form);
    more->addSeparator();
    more->addAction(ui->act_digital_sign);
    more->addAction(ui->act_check_signatures);
    more->addAction(ui->act_manage_signatures);
    add_menu_button(bar, QStringLiteral("More"), QStringLiteral("ellipsis"), more);
}

void build_stamp(ToolPanes& panes, QToolBar* bar)
{
    WindowHost* w = panes.w;
    add_menu_button(bar, QStringLiteral("Stamp"), QStringLiteral("stamp"), w->markup_ui->stamp_menu)
        ->setToolTip(QStringLiteral("Pick a stamp, then click on the page (drag to size it). It sits on top of "
                                    "the page."));
    add_button(bar, w->stamp_ui->act_palette, true, QStringLiteral("table-cells"));
    add_menu_button(bar, QStringLiteral("Custom Stamps"), QStringLiteral("pen-ruler"), w->stamp_ui->custom_menu);
    QMenu* bates = bar_menu(bar, QStringLiteral("Bates Numbering"));
    // A follower lets the entry read "Add…" under a button already called Bates Numbering; the
    // window action keeps its own name for other menus.
    bates->addAction(follower(w, QStringLiteral("Add…"), {}, w->command_actions().act_bates));
    bates->addAction(w->command_actions().act_bates_remove);
    add_menu_button(bar, QStringLiteral("Bates Numbering"), QStringLiteral("file-binary"), bates);
}

// Edit PDF's bar is the one EditUi made: its tools again, the eraser with its sizes, then
// the page-wide edits.
void build_edit(ToolPanes& panes, QToolBar* bar)
{
    WindowHost* w = panes.w;
    EditUi* ui = w->edit_ui.get();
    // The bar arrives with the tools EditUi put on it. Clearing takes them off, and they are added
    // again below in a new order, after the tool's name. Skipping the clear would show them twice.
    start_bar(ToolKey::EDIT, bar, true);
    // Gives the edit controller a null tool, so choosing Edit leaves no adding or erasing tool
    // set.
    QAction* edit_objects = command(
        w, QStringLiteral("Edit"), QStringLiteral("pen-to-square"), [w] { w->edit->set_tool(nullptr); }, true);
    edit_objects->setObjectName(QStringLiteral("act_edit_objects"));
    edit_objects->setToolTip(QStringLiteral("Click a line of text to retype it; drag images to move or resize them"));
    add_button(bar, edit_objects);
    add_button(bar, ui->act_add_text);
    add_button(bar, ui->act_add_image);
    QToolButton* eraser = add_button(bar, ui->act_erase);
    eraser->setObjectName(QStringLiteral("eraser_button"));
    eraser->setMenu(ui->eraser_menu);
    // MenuButtonPopup splits the button: a click on the picture runs the erase action and the
    // arrow opens the sizes. The plain menu buttons from add_menu_button open their menu wherever
    // they are pressed.
    eraser->setPopupMode(QToolButton::MenuButtonPopup);
    QMenu* link = bar_menu(bar, QStringLiteral("Link"));
    link->addAction(panes.w->command_actions().act_add_link);
    link->addAction(panes.w->command_actions().act_remove_links);
    add_menu_button(bar, QStringLiteral("Link"), QStringLiteral("link"), link)->setObjectName(QStringLiteral("link_button"));
    add_button(bar, follower(w, QStringLiteral("Crop page"), QStringLiteral("crop-simple"), w->command_actions().act_crop));
    QMenu* header = bar_menu(bar, QStringLiteral("Header & Footer"));
    header->addAction(follower(w, QStringLiteral("Add…"), {}, w->command_actions().act_header_footer));
    header->addAction(w->command_actions().act_header_update);
    header->addAction(w->command_actions().act_header_remove);
    // In a button's text a single & marks a shortcut letter, so the doubled one is needed to show
    // "Header & Footer".
    add_menu_button(bar, QStringLiteral("Header && Footer"), QStringLiteral("heading"), header);
    QMenu* watermark = bar_menu(bar, QStringLiteral("Watermark"));
    watermark->addAction(follower(w, QStringLiteral("Add…"), {}, w->command_actions().act_watermark));
    watermark->addAction(w->command_actions().act_watermark_update);
    watermark->addAction(w->command_actions().act_watermark_remove);
    add_menu_button(bar, QStringLiteral("Watermark"), QStringLiteral("droplet"), watermark);
    QMenu* more = bar_menu(bar, QStringLiteral("More"));
    more->addAction(w->command_actions().act_page_numbers);
    more->addAction(w->command_actions().act_bates);
    QMenu* background = more->addMenu(QStringLiteral("Background"));
    // The submenu is a QMenu of its own and does not take this setting from its parent.
    background->setToolTipsVisible(true);
    background->addAction(w->command_actions().act_background);
    background->addAction(w->command_actions().act_background_update);
    background->addAction(w->command_actions().act_background_remove);
    add_menu_button(bar, QStringLiteral("More"), QStringLiteral("rectangle-list"), more);
    finish_bar(panes, bar);
}

// Prepare Form's bar keeps the field tools EditUi put there; the tool's name goes in front
// and Preview and Close at the end.
void build_prepare_form(ToolPanes& panes, QToolBar* bar)
{
    // Unlike Edit's bar, this one is not cleared, so the field tools stay where they are. For the
    // same reason it must be built once per bar: a second run would add another name, Preview and
    // Close.
    const ToolKey key = ToolKey::PREPARE_FORM;
    const QList<QAction*> existing = bar->actions();
    QAction* first = existing.isEmpty() ? nullptr : existing.first();
    // Both inserts go before the same first action, so they end up in the order written: a bar
    // holding A, B becomes name, spacer, A, B. On an empty bar first is null, and insertWidget
    // then appends.
    bar->insertWidget(first, tool_label(key, TOOL_BY_KEY.value(key).label, bar));
    bar->insertWidget(first, spacer(bar));
    // Has to come before the loop: the bar passes a new style on to the buttons it made for its
    // actions, which would undo the icon-only setting.
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Nine field tools with their names would push Preview and Close off a 1600 px
    // window: they show their pictures, and their names as tips.
    for (QAction* action : panes.w->edit_ui->field_actions)
        if (auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(action)))
            button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // Made by hand and passed to finish_bar, so that it lands after the spacer, right beside
    // Close. A button added as a widget does not follow the bar's style, so it sets its own.
    auto* preview = new QToolButton(bar);
    preview->setAutoRaise(true);
    preview->setDefaultAction(panes.w->edit_ui->act_preview_form);
    preview->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    finish_bar(panes, bar, preview);
}

// The Comment tool shows the Comment toolbar itself: its name goes in front of the tools
// already there.
void build_comment(ToolPanes& panes, QToolBar* bar)
{
    // The existing tools stay and the name and spacer go before them, as in build_prepare_form.
    // Nothing is cleared here either, so build this bar once.
    const QList<QAction*> existing = bar->actions();
    QAction* first = existing.isEmpty() ? nullptr : existing.first();
    bar->insertWidget(first, tool_label(ToolKey::COMMENT, TOOL_BY_KEY.value(ToolKey::COMMENT).label, bar));
    bar->insertWidget(first, spacer(bar));
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    finish_bar(panes, bar);
}

void build_protect(ToolPanes& panes, QToolBar* bar)
{
    WindowHost* w = panes.w;
    QAction* password = follower(w, QStringLiteral("Protect Using Password"), QStringLiteral("file-lock"), w->command_actions().act_protect);
    // The tip is chosen once, while the bar is built: the window action's own if it is on and has
    // one, otherwise the general sentence. Followers do not copy later tool tip changes.
    password->setToolTip(w->command_actions().act_protect->toolTip().isEmpty() || !w->command_actions().act_protect->isEnabled()
                             ? QStringLiteral("Require a password to open or change this document")
                             : w->command_actions().act_protect->toolTip());
    add_button(bar, password);
    QAction* hidden = follower(w, QStringLiteral("Remove Hidden Information"), QStringLiteral("file-magnifying-glass"),
                               w->command_actions().act_sanitize);
    hidden->setToolTip(w->command_actions().act_sanitize->toolTip());
    add_button(bar, hidden);
    QMenu* advanced = bar_menu(bar, QStringLiteral("Advanced Options"));
    // The & before a digit or letter makes it the entry's key while the menu is open, so 1 and 2
    // pick the two ways to encrypt.
    advanced->addAction(follower(w, QStringLiteral("&1 Encrypt with Certificate…"), {}, w->command_actions().act_encrypt_certificate));
    advanced->addAction(follower(w, QStringLiteral("&2 Encrypt with Password…"), {}, w->command_actions().act_protect));
    advanced->addSeparator();
    SecurityUi* security_ui = w->security_ui.get();
    QMenu* security = advanced->addMenu(fa::icon(QStringLiteral("user-lock")), QStringLiteral("Document &Security"));
    security->addActions(security_ui->method_actions);
    // The methods are SecurityUi's shared actions; calling show_method just before the menu opens
    // lets it bring them up to date for the current document.
    QObject::connect(security, &QMenu::aboutToShow, w->frame(), [security_ui] { security_ui->show_method(); });
    advanced->addAction(security_ui->properties_action);
    advanced->addAction(security_ui->envelope_action);
    advanced->addAction(security_ui->policies_action);
    advanced->addAction(follower(w, QStringLiteral("&Remove Security"), QStringLiteral("lock-open"), w->command_actions().act_unprotect));
    add_menu_button(bar, QStringLiteral("Advanced Options"), QStringLiteral("sliders"), advanced);
}

void build_redact(ToolPanes& panes, QToolBar* bar)
{
    WindowHost* w = panes.w;
    // Redact's main button needs a checked state, which follower does not mirror, so this action
    // is tied to the window's Redact Area action by hand: checked both ways, enabled one way.
    auto* mark = new QAction(fa::icon(QStringLiteral("eraser")), QStringLiteral("Redact Text && Images"), w->frame());
    mark->setCheckable(true);
    mark->setToolTip(QStringLiteral("Drag boxes over text or images to mark them for redaction"));
    mark->setChecked(w->command_actions().act_redact_area->isChecked());
    mark->setEnabled(w->command_actions().act_redact_area->isEnabled());
    // A click has already flipped this action when triggered arrives. Say both were off: mark is
    // now on and the window action still off, so they differ and the window action is triggered,
    // which turns it on too. If they already agree, a trigger would switch it the wrong way.
    QObject::connect(mark, &QAction::triggered, w->frame(), [w, mark] {
        if (mark->isChecked() != w->command_actions().act_redact_area->isChecked())
            w->command_actions().act_redact_area->trigger();
    });
    // Covers changes made elsewhere, such as from a menu. setChecked emits toggled but not
    // triggered, so it does not come back through the handler above.
    QObject::connect(w->command_actions().act_redact_area, &QAction::toggled, mark, &QAction::setChecked);
    QObject::connect(w->command_actions().act_redact_area, &QAction::changed, mark,
                     [w, mark] { mark->setEnabled(w->command_actions().act_redact_area->isEnabled()); });
    QMenu* menu = bar_menu(bar, QStringLiteral("Redact Text & Images"));
    menu->addAction(w->command_actions().act_redact_pages);
    QAction* find = follower(w, QStringLiteral("Find Text && Redact…"), {}, w->command_actions().act_redact_find);
    find->setToolTip(QStringLiteral("Search for words or patterns (SSN, phone, email…) and mark them"));
    menu->addAction(find);
    menu->addSeparator();
    menu->addAction(command(w, QStringLiteral("Properties…"), {}, [w] { w->show_tool_panel(w->_redact_dock); }));
    QToolButton* split = add_button(bar, mark);
    split->setObjectName(QStringLiteral("redact_button"));
    split->setMenu(menu);
    // The button itself turns marking on or off, while its arrow opens the other ways to mark.
    split->setPopupMode(QToolButton::MenuButtonPopup);
    add_button(bar, w->command_actions().act_sanitize);

    auto* apply = new QPushButton(QStringLiteral("Apply"), bar);
    apply->setObjectName(QStringLiteral("apply_button"));
    apply->setToolTip(QStringLiteral("Apply the redaction marks: saves a redacted copy and checks it"));
    // These colours are fixed instead of taken from the palette, so Apply looks the same in the
    // light and dark themes.
    apply->setStyleSheet(QStringLiteral(
        "QPushButton { border: none; border-radius: 12px; padding: 3px 16px; background: #1473e6; color: white; }"
        "QPushButton:disabled { background: #e6e6e6; color: #9a9a9a; }"));
    QObject::connect(apply, &QPushButton::clicked, w->command_actions().act_redact_apply, &QAction::trigger);
    // Apply is on when a document is open, it has marks not yet applied and the window's own apply
    // action is on. The document test comes first, so the marks are not counted without one.
    const auto update = [w, apply] {
        apply->setEnabled(w->document != nullptr && w->_unapplied_marks() > 0 && w->command_actions().act_redact_apply->isEnabled());
    };
    update();
    // The index moves when a command is pushed, undone or redone, and the active stack changes
    // when the undo group turns to another one; both can change the number of marks.
    QObject::connect(w->undo_group, &QUndoGroup::indexChanged, apply, update);
    QObject::connect(w->undo_group, &QUndoGroup::activeStackChanged, apply, update);
    // A second look when the bar appears catches changes that came without an undo step, such as
    // the apply action going on or off.
    QObject::connect(bar, &QToolBar::visibilityChanged, apply, [update](bool shown) {
        if (shown)
            update();
    });
    // Redact ends its own bar so that Apply can sit before Close; build_tool_bar returns right
    // after this builder to avoid a second Close.
    finish_bar(panes, bar, apply);
}

void build_ocr(ToolPanes& panes, QToolBar* bar)
{
    WindowHost* w = panes.w;
    QMenu* insert = bar_menu(bar, QStringLiteral("Insert"));
    // Text after the tab is drawn in the menu's shortcut column. It is just a label and binds no
    // key by itself.
    insert->addAction(follower(w, QStringLiteral("From &File…\tShift+Ctrl+I"), QStringLiteral("file-import"),
                               w->command_actions().act_insert_file));
    insert->addAction(follower(w, QStringLiteral("From &Scanner"), QStringLiteral("scanner-image"), w->command_actions().act_scan_insert));
    add_menu_button(bar, QStringLiteral("Insert"), QStringLiteral("file-circle-plus"), insert);
    QMenu* enhance = bar_menu(bar, QStringLiteral("Enhance"));
    enhance->addAction(w->command_actions().act_enhance_scan);
    enhance->addAction(w->command_actions().act_enhance_camera);
    enhance->addSeparator();
    enhance->addAction(w->command_actions().act_optimize_scans);
    add_menu_button(bar, QStringLiteral("Enhance"), QStringLiteral("wand-magic-sparkles"), enhance);
    QMenu* recognize = bar_menu(bar, QStringLiteral("Recognize Text"));
    recognize->addAction(follower(w, QStringLiteral("In This File"), QStringLiteral("file-lines"), w->command_actions().act_ocr));
    recognize->addAction(w->command_actions().act_ocr_multiple);
    recognize->addSeparator();
    recognize->addAction(w->command_actions().act_correct_ocr);
    add_menu_button(bar, QStringLiteral("Recognize Text"), QStringLiteral("text-size"), recognize);
    QMenu* bates = bar_menu(bar, QStringLiteral("Bates Numbering"));
    bates->addAction(follower(w, QStringLiteral("&Add…"), {}, w->command_actions().act_bates));
    bates->addAction(follower(w, QStringLiteral("&Remove…"), {}, w->command_actions().act_bates_remove));
    add_menu_button(bar, QStringLiteral("Bates Numbering"), QStringLiteral("file-binary"), bates);
    bar->addSeparator();
    // This button starts cropping by drawing on the page, whereas Crop page on the Edit bar
    // follows the window's crop action. It shows no text, so the tip begins with its name.
    QAction* crop = command(w, QStringLiteral("Crop Pages"), QStringLiteral("crop-simple"),
                            [w] { w->page_commands->crop_by_drawing(); }, true);
    crop->setToolTip(QStringLiteral("Crop Pages: drag a box around the part of the page to keep"));
    add_button(bar, crop, false);
    add_button(bar, w->command_actions().act_rotate_ccw, false, QStringLiteral("rotate-left"));
    add_button(bar, w->command_actions().act_rotate_cw, false, QStringLiteral("rotate-right"));
    add_button(bar, w->command_actions().act_delete_pages_menu, false, QStringLiteral("trash"));
}

void build_scans(ToolPanes& panes, QToolBar* bar)
{
    WindowHost* w = panes.w;
    // Each row holds the button text, icon name, tip and the ScanTools call to run. Adding a row
    // is enough to add a button.
    const std::tuple<const char*, const char*, const char*, std::function<void(ScanTools&)>> rows[] = {
        {"Optimize…", "scanner-image", "Choose clean-up steps, see before and after, optionally recognize text",
         [](ScanTools& t) { t.optimize_dialog(); }},
        {"Black && White", "circle-half-stroke", "Make the scanned pages black and white (crisp text, much smaller)",
         [](ScanTools& t) { t.black_white(); }},
        {"Straighten && Clean", "broom",
         "Straighten crooked pages, remove dark edges, specks and bleed-through, white paper",
         [](ScanTools& t) { t.straighten_clean(); }},
        {"Fix Page Direction", "arrows-rotate", "Turn pages scanned sideways or upside down the right way up",
         [](ScanTools& t) { t.fix_direction(); }},
        {"Remove Blank Pages…", "file-slash", "Find empty pages (the backs of double-sided scans) and delete them",
         [](ScanTools& t) { t.remove_blank_pages(); }},
    };
    for (const auto& [text, icon, tip, run] : rows) {
        // run = run copies the function into the handler: rows is a local array, gone by the time
        // of a click, and capturing a structured binding by plain name needs C++20. scan_tools is
        // looked up at the click, not now. fromUtf8 is needed for the text because of the "…" in
        // some rows.
        QAction* action = command(w, QString::fromUtf8(text), QLatin1String(icon),
                                  [w, run = run] { run(*w->scan_tools); }, true);
        action->setToolTip(QString::fromUtf8(tip));
        add_button(bar, action);
    }
}

void build_standards(ToolPanes& panes, QToolBar* bar)
{
    WindowHost* w = panes.w;
    // The last column is the key passed to save_as_standard, so it must be one that function
    // knows; the other three are for display.
    const std::tuple<const char*, const char*, const char*, const char*> rows[] = {
        {"Save as PDF/A", "box-archive", "A copy for long-term archiving (PDF/A-2b)", "pdfa"},
        {"Save as PDF/X", "print", "A copy for a printing press (PDF/X-3, CMYK)", "pdfx"},
        {"Save as PDF/E", "compass-drafting", "A copy for engineering documents (PDF/E-1)", "pdfe"},
    };
    for (const auto& [text, icon, tip, standard] : rows) {
        // Turned into a QString of its own so that the handler can keep a copy after the loop has
        // moved on.
        const QString name = QLatin1String(standard);
        QAction* action = command(w, QString::fromUtf8(text), QLatin1String(icon),
                                  [w, name] { w->document_tools->save_as_standard(name); }, true);
        action->setToolTip(QString::fromUtf8(tip));
        add_button(bar, action);
    }
    QAction* check = command(w, QStringLiteral("Check Compliance"), QStringLiteral("clipboard-check"),
                             [w] { w->document_tools->check_compliance_dialog(); }, true);
    check->setToolTip(QStringLiteral("Check this document against PDF/A, PDF/X or PDF/E"));
    add_button(bar, check);
}

}  // namespace

// Finds or makes the action that places one symbol, using its object name as the key. The first
// call for a name creates the action and names it; later calls get the same one back. A name not
// in SYMBOL_BUTTONS gives null, so callers with names from elsewhere must test for it.
QAction* symbol_action(ToolPanes& panes, const QString& name)
{
    WindowHost* w = panes.w;
    const QString object = QStringLiteral("symbol_") + name;
    // Looks among the frame's direct children only; an action with another parent would be missed
    // and a second one made.
    if (auto* made = w->frame()->findChild<QAction*>(object, Qt::FindDirectChildrenOnly))
        return made;
    for (const SymbolButton& symbol : SYMBOL_BUTTONS) {
        if (symbol.name != name)
            continue;
        QAction* action = command(w, symbol.label, symbol.icon, [w, name] { w->markup->place_symbol(name); }, true);
        action->setObjectName(object);
        // The label is lowered to fit the sentence: a label "Dot" would read "Add a dot".
        action->setToolTip(QStringLiteral("Add a %1 (click on the page; − / + to resize it)").arg(symbol.label.toLower()));
        return action;
    }
    return nullptr;
}

void make_shared_actions(ToolPanes& panes)
{
    WindowHost* w = panes.w;
    // The Comment commands get their icons here, so the menus show them too.
    if (MarkupUi* ui = w->markup_ui.get()) {
        // Accepts a null action and leaves an existing icon alone, so running this function again
        // does not replace icons.
        const auto give = [](QAction* action, const QString& icon) {
            if (action && action->icon().isNull())
                action->setIcon(fa::icon(icon));
        };
        // at() throws if the kind is missing, so each kind listed in TOOLS needs an action in
        // tool_actions before this runs.
        for (const CommentTool& row : MarkupUi::TOOLS)
            give(ui->tool_actions.at(row.kind), QLatin1String(row.icon));
        // Attach is handled apart from the table and tested first, so a window without it is
        // skipped instead of throwing.
        if (ui->tool_actions.count(Kind::ATTACH))
            give(ui->tool_actions.at(Kind::ATTACH), QStringLiteral("paperclip"));
        give(ui->act_text_comment, QStringLiteral("text"));
        give(ui->act_keep_tool, QStringLiteral("thumbtack"));
        give(ui->act_collapse_drawing, QStringLiteral("arrow-down-left-and-arrow-up-right-to-center"));
        give(ui->act_expand_drawing, QStringLiteral("up-right-and-down-left-from-center"));
        // Copies the icons given above to the matching drawing menu entries. Moved before the
        // first loop, it would copy empty icons.
        for (auto it = ui->drawing_menu_actions.cbegin(); it != ui->drawing_menu_actions.cend(); ++it)
            it.value()->setIcon(ui->tool_actions.at(it.key())->icon());
        // Called once the drawing actions have their icons, so the button is refreshed from their
        // final state.
        ui->update_drawing_button();
        // These are buttons, not actions, so give cannot serve them and the same test for a
        // missing icon is written out.
        if (ui->stamp_button && ui->stamp_button->icon().isNull())
            ui->stamp_button->setIcon(fa::icon(QStringLiteral("stamp")));
        if (ui->width_button && ui->width_button->icon().isNull())
            ui->width_button->setIcon(fa::icon(QStringLiteral("bars-staggered")));
    }
    // The action table makes these; their bars give them their icons.
    if (QAction* sanitize = w->command_actions().act_sanitize; sanitize && sanitize->icon().isNull())
        sanitize->setIcon(fa::icon(QStringLiteral("broom")));
}

// Entry point for filling a bar. Comment, Edit and Prepare Form have bars made by other classes
// and take their own path, Redact closes its own bar, and the remaining tools go through the table
// between start_bar and finish_bar.
void build_tool_bar(ToolPanes& panes, ToolKey key, QToolBar* bar)
{
    static const QHash<ToolKey, void (*)(ToolPanes&, QToolBar*)> builders{
        {ToolKey::CREATE, build_create},     {ToolKey::EXPORT, build_export},
        {ToolKey::ORGANIZE, build_organize}, {ToolKey::COMPRESS, build_compress},
        {ToolKey::BOOKMARK, build_bookmark}, {ToolKey::FILL_SIGN, build_fill_sign},
        {ToolKey::PROTECT, build_protect},   {ToolKey::OCR, build_ocr},
        {ToolKey::SCANS, build_scans},       {ToolKey::STANDARDS, build_standards},
        {ToolKey::STAMP, build_stamp},
    };
    // Both the key and the bar must match, since build_comment expects a bar that already holds
    // the tools. The same key with another bar falls through and gets a name and Close, as Comment
    // has no entry in the table. Edit and Prepare Form work the same way.
    if (key == ToolKey::COMMENT && bar == panes.w->markup_ui->toolbar) {
        build_comment(panes, bar);
        return;
    }
    if (key == ToolKey::EDIT && bar == panes.w->edit_ui->edit_toolbar) {
        build_edit(panes, bar);
        return;
    }
    if (key == ToolKey::PREPARE_FORM && bar == panes.w->edit_ui->design_toolbar) {
        build_prepare_form(panes, bar);
        return;
    }
    start_bar(key, bar);
    if (key == ToolKey::REDACT) {
        build_redact(panes, bar);
        return;
    }
    // value() gives null for a tool without a builder, and the bar then has just its name and
    // Close.
    if (const auto builder = builders.value(key))
        builder(panes, bar);
    finish_bar(panes, bar);
}

// The tool's accent colour goes into the bar on the left edge, while the text takes the palette's
// colour so that it stays readable in either theme. apply_theme sets such sheets again after a
// switch to refresh it.
QLabel* tool_label(ToolKey key, const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("QLabel { border-left: 4px solid %1; padding: 2px 14px 2px 8px; "
                                        "font-weight: 600; color: palette(window-text); }")
                             .arg(accent(key)));
    return label;
}

// An empty widget that takes up free width. start_bar puts one after the name and finish_bar one
// before the end, so the tools between them sit near the middle and Close stays at the right.
QWidget* spacer(QWidget* parent)
{
    auto* widget = new QWidget(parent);
    widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return widget;
}

// Pass clear for a bar that already has contents to be replaced; otherwise the name and spacer are
// appended after them. The bar's style set here reaches the buttons it makes itself, not those
// from add_button.
void start_bar(ToolKey key, QToolBar* bar, bool clear)
{
    if (clear)
        bar->clear();
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bar->addWidget(tool_label(key, TOOL_BY_KEY.value(key).label, bar));
    bar->addWidget(spacer(bar));
}

// Call this last, as whatever is added afterwards would land behind Close. before_close may be
// null; if given, it goes between the spacer and Close, and the bar takes it over.
QPushButton* finish_bar(ToolPanes& panes, QToolBar* bar, QWidget* before_close)
{
    bar->addWidget(spacer(bar));
    if (before_close)
        bar->addWidget(before_close);
    auto* close = new QPushButton(QStringLiteral("Close"), bar);
    close->setObjectName(QStringLiteral("close_button"));
    close->setToolTip(QStringLiteral("Close this tool"));
    close->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid #8a8a8a; border-radius: 12px; "
                                        "padding: 3px 16px; color: palette(button-text); }"));
    // panes is held by reference and used at the click, so it must live at least as long as the
    // bar.
    QObject::connect(close, &QPushButton::clicked, bar, [&panes] { panes.close(); });
    bar->addWidget(close);
    return close;
}

// Adds a button that mirrors an action: setDefaultAction brings its text, icon, tip, checked and
// enabled states and keeps them in step. Making the button here instead of through addAction lets
// each one choose whether to show text.
QToolButton* add_button(QToolBar* bar, QAction* action, bool text, const QString& icon)
{
    // The icon goes on the action, not the button, so menus holding the same action show it too.
    // An icon already there wins over the name passed in.
    if (!icon.isEmpty() && action->icon().isNull())
        action->setIcon(fa::icon(icon));
    auto* button = new QToolButton(bar);
    button->setAutoRaise(true);
    button->setDefaultAction(action);
    button->setToolButtonStyle(text ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
    bar->addWidget(button);
    return button;
}

// The button has no action behind it, so its text and icon are set directly and it stays on even
// when the entries in its menu are off. It does not own the menu: whoever made it must keep it
// alive while the bar is in use.
QToolButton* add_menu_button(QToolBar* bar, const QString& text, const QString& icon, QMenu* menu)
{
    auto* button = new QToolButton(bar);
    button->setAutoRaise(true);
    button->setText(text);
    button->setIcon(fa::icon(icon));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setMenu(menu);
    button->setPopupMode(QToolButton::InstantPopup);
    bar->addWidget(button);
    return button;
}

}  // namespace vivuruzoriz
