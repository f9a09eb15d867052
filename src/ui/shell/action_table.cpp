/*
 * Describes the window's actions in one constant table and turns its rows into live QAction
 * objects. Other code names an action by its id: the row gives the label, shortcuts, tip and flags
 * to put on it, and a WindowActions object remembers the resulting pointer both by id and in a
 * member of its own. An action has to be kept or adopted before it can be fetched as anything but
 * null. Each row also names the feature it belongs to, and a feature asking through owned_action()
 * for another's action stops the program. View option rows share the table but are refused by the
 * lookups that serve the window.
 */
#include "ui/shell/action_table.h"

#include "core/storage/app_info.h"

#include <QAction>


namespace vivuruzoriz {

namespace {

using W = WindowActions;

// Shared by the clockwise and counterclockwise rows, so a change of wording reaches both.
const char* const ROTATE_VIEW_TIP = "Turns how the pages are shown; the file isn't changed";
// Shared by the rows for one page and for all pages. Like the other texts in the table it is read
// as UTF-8.
const char* const FLATTEN_TIP = "Placed text, signatures and stamps become part of the page (can't be moved afterwards)";

// clang-format off
const ActionEntry TABLE[] = {
    // Files, windows and undo.
    {"act_open", &W::act_open, "shell", "&Open…", {"Ctrl+O"}},
    {"act_save", &W::act_save, "shell", "&Save", {"Ctrl+S"}, nullptr, DOC},
    {"act_save_as", &W::act_save_as, "shell", "Save &As…", {"Ctrl+Shift+S"}, nullptr, DOC},
    {"act_close", &W::act_close, "shell", "&Close File", {"Ctrl+W", "Ctrl+F4"}, nullptr, DOC},
    {"act_quit", &W::act_quit, "shell", "E&xit Application", {"Ctrl+Q"}},
    {"act_undo", &W::act_undo, "shell", "&Undo", {"Ctrl+Z"}, nullptr, ADOPTED},
    {"act_redo", &W::act_redo, "shell", "&Redo", {"Ctrl+Shift+Z"}, nullptr, ADOPTED},
    {"act_move_to_new_window", &W::act_move_to_new_window, "shell", "&Move to New Window", {},
     "Give the current document a window of its own (to put documents side by side and drag pages between them)",
     WAITS | STARTS_OFF},
    {"act_next_tab", &W::act_next_tab, "shell", "&Next Document", {"Ctrl+Tab", "Ctrl+F6"}, nullptr, STARTS_OFF},
    {"act_previous_tab", &W::act_previous_tab, "shell", "&Previous Document", {"Ctrl+Shift+Tab", "Ctrl+Shift+F6"},
     nullptr, STARTS_OFF},
    {"act_show_tabs", &W::act_show_tabs, "shell", "Document T&abs", {},
     "A tab for each open document above the pages (otherwise switch with the Window menu)", CHECKABLE},

    // View, zoom and page navigation.
    {"act_zoom_in", &W::act_zoom_in, "shell", "Zoom &In", {"Ctrl+=", "Ctrl++"}, nullptr, DOC},
    {"act_zoom_out", &W::act_zoom_out, "shell", "Zoom &Out", {"Ctrl+-"}, nullptr, DOC},
    {"act_actual", &W::act_actual, "shell", "&Actual Size", {"Ctrl+1"}, nullptr, DOC},
    {"act_fit_width", &W::act_fit_width, "shell", "Fit &Width", {"Ctrl+2"}, nullptr, DOC},
    {"act_fit_page", &W::act_fit_page, "shell", "Zoom to &Page Level", {"Ctrl+0"}, nullptr, DOC},
    {"act_fit_height", &W::act_fit_height, "shell", "Fit &Height", {}, nullptr, DOC},
    {"act_fit_visible", &W::act_fit_visible, "shell", "Fit &Visible", {"Ctrl+3"},
     "The printed part of the page fills the width (the margins are left out)", DOC},
    {"act_rotate_view_cw", &W::act_rotate_view_cw, "shell", "Cloc&kwise", {"Ctrl+Shift++"}, ROTATE_VIEW_TIP, DOC},
    {"act_rotate_view_ccw", &W::act_rotate_view_ccw, "shell", "Counterclock&wise", {"Ctrl+Shift+-"}, ROTATE_VIEW_TIP,
     DOC},
    // The view tools, Pan & Zoom, Reflow and the cover page: the view options take them over.
    {"act_dynamic_zoom", &W::act_dynamic_zoom, "shell", "&Dynamic Zoom", {},
     "Drag up to zoom in, down to zoom out. Esc stops.", WAITS | DOC | CHECKABLE},
    {"act_loupe", &W::act_loupe, "shell", "&Loupe Tool", {},
     "Click or drag on the page to see that spot magnified in a small window", WAITS | DOC | CHECKABLE},
    {"act_pan_zoom", &W::act_pan_zoom, "shell", "Pa&n && Zoom", {}, nullptr, WAITS | DOC},
    {"act_reflow", &W::act_reflow, "shell", "&Reflow", {"Ctrl+4"}, nullptr, WAITS | DOC | CHECKABLE},
    {"act_thumbs", &W::act_thumbs, "pages", "Page &Thumbnails", {}, nullptr, ADOPTED},
    // The page keys belong to the view's own actions (below); the menu only shows them.
    {"act_first", &W::act_first, "shell", "&First Page\tHome", {}, nullptr, DOC},
    {"act_prev", &W::act_prev, "shell", "Pr&evious Page\tLeft Arrow", {}, nullptr, DOC},
    {"act_next", &W::act_next, "shell", "&Next Page\tRight Arrow", {}, nullptr, DOC},
    {"act_last", &W::act_last, "shell", "&Last Page\tEnd", {}, nullptr, DOC},
    {"act_auto_scroll", &W::act_auto_scroll, "shell", "Automatically Scro&ll", {"Shift+Ctrl+H"}, nullptr,
     DOC | CHECKABLE},
    {"act_cover", &W::act_cover, "shell", "Show Co&ver Page in Two Page View", {},
     "In Two and Four Page Scrolling, the first page on its own (like a book's cover)", WAITS | CHECKABLE},

    // Pages, output and redaction.
    {"act_insert_blank", &W::act_insert_blank, "pages", "Insert &Blank Page", {}, nullptr, WAITS | DOC},
    {"act_insert_file", &W::act_insert_file, "pages", "Insert Pages from &File…", {"Ctrl+Shift+I"}, nullptr,
     WAITS | DOC},
    {"act_delete_pages", &W::act_delete_pages, "pages", "&Delete Selected Pages", {"Del"}, nullptr,
     WAITS | DOC | LOCAL_KEYS},
    {"act_rotate_cw", &W::act_rotate_cw, "pages", "Rot&ate Clockwise", {}, nullptr, WAITS | DOC},
    {"act_rotate_ccw", &W::act_rotate_ccw, "pages", "Rotate Counterclock&wise", {}, nullptr, WAITS | DOC},
    {"act_rotate", &W::act_rotate, "pages", "&Rotate Pages…", {"Ctrl+Shift+R"}, nullptr, WAITS | DOC},
    {"act_export_pages", &W::act_export_pages, "output", "E&xtract Pages…", {}, nullptr, WAITS | DOC},
    {"act_export", &W::act_export, "output", "&Export…", {"Ctrl+E"}, nullptr, WAITS | DOC},
    {"act_ocr", &W::act_ocr, "recognition", "Scan && &OCR (Recognize Text)…", {"Ctrl+Shift+O"}, nullptr,
     WAITS | DOC},
    {"act_print", &W::act_print, "output", "&Print…", {"Ctrl+P"}, nullptr, WAITS | DOC},
    {"act_redact_area", &W::act_redact_area, "protection", "Mark &Area for Redaction", {}, nullptr, DOC | CHECKABLE},
    {"act_redact_find", &W::act_redact_find, "protection", "&Find and Mark…", {}, nullptr, WAITS | DOC},
    {"act_redact_apply", &W::act_redact_apply, "protection", "&Apply Redactions…", {}, nullptr, WAITS | DOC},

    // Preferences, Find and the document tools.
    {"act_preferences", &W::act_preferences, "shell", "Prefere&nces…", {"Ctrl+K", "Ctrl+,"}, nullptr, WAITS},
    {"act_find", &W::act_find, "shell", "&Find…", {"Ctrl+F"}, nullptr, DOC},
    {"act_properties", &W::act_properties, "shell", "Propert&ies…", {"Ctrl+D"}, nullptr, WAITS | DOC},
    {"act_protect", &W::act_protect, "protection", "Encrypt with &Password…", {}, nullptr, WAITS | DOC},
    {"act_unprotect", &W::act_unprotect, "protection", "&Remove Security", {}, nullptr, WAITS | DOC},
    {"act_certify", &W::act_certify, "signing", "&Certified PDF…", {},
     "Certify the document as its author, choosing which changes stay allowed", WAITS | DOC},
    {"act_encrypt_certificate", &W::act_encrypt_certificate, "protection", "Encrypt with &Certificate…", {},
     "Only the people you choose (with their Digital IDs) can open it", WAITS | DOC},
    {"act_header_footer", &W::act_header_footer, "output", "&Header && Footer…", {}, nullptr, WAITS | DOC},
    {"act_page_numbers", &W::act_page_numbers, "output", "Add Page &Numbers…", {}, nullptr, WAITS | DOC},
    {"act_bates", &W::act_bates, "output", "&Bates Numbering…", {}, nullptr, WAITS | DOC},
    {"act_watermark", &W::act_watermark, "output", "&Watermark…", {}, nullptr, WAITS | DOC},
    {"act_header_update", &W::act_header_update, "output", "&Update…", {}, nullptr, WAITS | DOC},
    {"act_header_remove", &W::act_header_remove, "output", "&Remove…", {}, nullptr, WAITS | DOC},
    {"act_watermark_update", &W::act_watermark_update, "output", "&Update…", {}, nullptr, WAITS | DOC},
    {"act_watermark_remove", &W::act_watermark_remove, "output", "&Remove…", {}, nullptr, WAITS | DOC},
    {"act_bates_remove", &W::act_bates_remove, "output", "&Remove…", {}, nullptr, WAITS | DOC},
    {"act_background", &W::act_background, "output", "&Add…", {}, nullptr, WAITS | DOC},
    {"act_background_update", &W::act_background_update, "output", "&Update…", {}, nullptr, WAITS | DOC},
    {"act_background_remove", &W::act_background_remove, "output", "&Remove…", {}, nullptr, WAITS | DOC},
    {"act_add_link", &W::act_add_link, "editing", "Add/Edit Web or Document &Link", {},
     "Drag a box where the link goes, or click an existing link to change it", WAITS | DOC},
    {"act_remove_links", &W::act_remove_links, "editing", "&Remove Links…", {}, nullptr, WAITS | DOC},
    {"act_page_labels", &W::act_page_labels, "pages", "Page &Labels…", {}, nullptr, WAITS | DOC},
    {"act_replace_pages", &W::act_replace_pages, "pages", "&Replace Pages…", {},
     "Replace pages with pages from another PDF", WAITS | DOC},
    {"act_crop", &W::act_crop, "pages", "&Crop Pages…", {"Ctrl+Shift+T"}, nullptr, WAITS | DOC},
    {"act_split", &W::act_split, "pages", "&Split Document…", {}, nullptr, WAITS | DOC},
    {"act_reduce", &W::act_reduce, "output", "&Reduced Size PDF…", {}, nullptr, WAITS | DOC},
    {"act_combine", &W::act_combine, "shell", "Co&mbine Files into a Single PDF…", {}, nullptr, WAITS},
    {"act_from_images", &W::act_from_images, "shell", "From &Images or Scans…", {}, nullptr, WAITS},

    // Window, help and page commands.
    {"act_go_to_page", &W::act_go_to_page, "shell", "&Go To Page…", {"Ctrl+Shift+N"}, nullptr, DOC},
    {"act_delete_pages_menu", &W::act_delete_pages_menu, "pages", "Delete Pa&ges", {"Ctrl+Shift+D"}, nullptr,
     WAITS | DOC},
    {"act_full_screen", &W::act_full_screen, "shell", "&Full Screen Mode", {"Ctrl+L"}, nullptr, CHECKABLE},
    {"act_toggle_nav", &W::act_toggle_nav, "shell", "Show/Hide &Navigation Pane", {"F4"}},
    {"act_toggle_toolbars", &W::act_toggle_toolbars, "shell", "&Main Toolbar", {"F8"}, nullptr, CHECKABLE | CHECKED},
    {"act_toggle_menubar", &W::act_toggle_menubar, "shell", "&Menu Bar", {"F9"}, nullptr, CHECKABLE | CHECKED},
    {"act_help_shortcuts", &W::act_help_shortcuts, "shell", "&Keyboard Shortcuts", {"F1"}},
    {"act_profile_folder", &W::act_profile_folder, "shell", "Open &Profile Folder"},
    {"act_about", &W::act_about, "shell", "&About %1"},
    {"act_check_updates", &W::act_check_updates, "shell", "Check for &Updates…"},
    {"act_compare", &W::act_compare, "output", "&Compare Files", {}, nullptr, WAITS | DOC},

    // Forms, placed text and flattening.
    {"act_highlight_fields", &W::act_highlight_fields, "shell", "&Highlight Fields", {}, nullptr, CHECKABLE},
    {"act_clear_form", &W::act_clear_form, "forms", "&Clear Form", {}, nullptr, WAITS | DOC},
    {"act_flatten_form", &W::act_flatten_form, "forms", "&Flatten Form…", {}, nullptr, WAITS | DOC},
    {"act_add_placed_text", &W::act_add_placed_text, "shell", "Add &Text", {},
     "Click on the page and type; move it or change its size until you flatten the page", DOC},
    {"act_text_color", &W::act_text_color, "shell", "Text &Color…", {},
     "Color of the selected text, or of the next text you add", DOC},
    {"act_text_larger", &W::act_text_larger, "shell", "Larger Text", {"Ctrl+]"}, nullptr, DOC},
    {"act_text_smaller", &W::act_text_smaller, "shell", "Smaller Text", {"Ctrl+["}, nullptr, DOC},
    {"act_flatten_page", &W::act_flatten_page, "shell", "Flatten &Page", {}, FLATTEN_TIP, DOC},
    {"act_flatten_all", &W::act_flatten_all, "shell", "Flatten &All Pages", {}, FLATTEN_TIP, DOC},

    // Edit, history and files; the clipboard commands answer in the page view.
    {"act_cut", &W::act_cut, "editing", "Cu&t", {"Ctrl+X"}, nullptr, WAITS | DOC | IN_VIEW},
    {"act_copy", &W::act_copy, "editing", "&Copy", {"Ctrl+C"}, nullptr, WAITS | DOC | IN_VIEW},
    {"act_paste", &W::act_paste, "editing", "&Paste", {"Ctrl+V"}, nullptr, WAITS | DOC | IN_VIEW},
    {"act_select_all", &W::act_select_all, "editing", "Se&lect All", {"Ctrl+A"}, nullptr, WAITS | DOC | IN_VIEW},
    {"act_deselect_all", &W::act_deselect_all, "editing", "D&eselect All", {"Ctrl+Shift+A"}, nullptr,
     WAITS | DOC | IN_VIEW},
    {"act_advanced_search", &W::act_advanced_search, "shell", "Ad&vanced Search", {"Ctrl+Shift+F"}, nullptr, DOC},
    {"act_back", &W::act_back, "shell", "Previous &View", {"Alt+Left"}, nullptr, DOC},
    {"act_forward", &W::act_forward, "shell", "Next Vie&w", {"Alt+Right"}, nullptr, DOC},
    {"act_zoom_to", &W::act_zoom_to, "shell", "&Zoom To…", {"Ctrl+Y"}, nullptr, WAITS | DOC},
    {"act_read_mode", &W::act_read_mode, "shell", "Rea&d Mode", {"Ctrl+H"}, nullptr, DOC | CHECKABLE},
    {"act_reopen_session", &W::act_reopen_session, "shell", "Reopen P&DFs from last session"},
    {"act_revert", &W::act_revert, "shell", "Re&vert", {}, nullptr, WAITS | DOC},
    {"act_all_recent", &W::act_all_recent, "shell", "View All Recent &Files…", {}, nullptr, WAITS},
    {"act_close_tool", &W::act_close_tool, "shell", "C&lose Tool"},

    // Batch work, scans, capture, spelling and reading aloud.
    {"act_create_multiple", &W::act_create_multiple, "output", "Create M&ultiple PDF Files…", {}, nullptr, WAITS},
    {"act_portfolio", &W::act_portfolio, "output", "PDF &Portfolio…", {}, nullptr, WAITS},
    {"act_ocr_multiple", &W::act_ocr_multiple, "output", "In &Multiple Files…", {}, nullptr, WAITS},
    {"act_enhance_scan", &W::act_enhance_scan, "output", "&Scanned Document…", {}, nullptr, WAITS | DOC},
    {"act_enhance_camera", &W::act_enhance_camera, "output", "&Camera Image…", {}, nullptr, WAITS | DOC},
    {"act_optimize_scans", &W::act_optimize_scans, "recognition", "&Optimize Scans…", {},
     "Straighten, clean, black and white, page direction, bleed-through, blank pages: every scan clean-up step, "
     "with a preview",
     WAITS | DOC},
    {"act_scan_create", &W::act_scan_create, "recognition", "PDF from &Scanner…", {}, nullptr, WAITS | SCANNER},
    {"act_scan_insert", &W::act_scan_insert, "recognition", "From &Scanner…", {}, nullptr, WAITS | DOC | SCANNER},
    {"act_web_create", &W::act_web_create, "recognition", "PDF from &Web Page…", {}, nullptr, WAITS},
    {"act_web_insert", &W::act_web_insert, "recognition", "From &Web Page…", {}, nullptr, WAITS | DOC},
    {"act_spelling", &W::act_spelling, "spelling", "In Comments, Fields && Editable Text…", {}, nullptr, WAITS | DOC},
    {"act_dictionary", &W::act_dictionary, "spelling", "Edit &Dictionary…", {}, nullptr, WAITS},
    {"act_correct_ocr", &W::act_correct_ocr, "spelling", "&Correct Recognized Text…", {},
     "Words the text recognition (OCR) may have misread, next to the scan, to check and retype", WAITS | DOC},
    {"act_read_activate", &W::act_read_activate, "shell", "Activate Read Out &Loud", {"Shift+Ctrl+Y"}, nullptr,
     DOC | CHECKABLE},
    {"act_read_page", &W::act_read_page, "recognition", "Read This Page &Only", {"Shift+Ctrl+V"}, nullptr, WAITS},
    {"act_read_end", &W::act_read_end, "recognition", "Read to &End of Document", {"Shift+Ctrl+B"}, nullptr, WAITS},
    {"act_read_pause", &W::act_read_pause, "recognition", "&Pause / Resume", {"Shift+Ctrl+C"}, nullptr, WAITS},
    {"act_read_stop", &W::act_read_stop, "recognition", "&Stop", {"Shift+Ctrl+E"}, nullptr, WAITS},

    // The page view's own keys; they stand in no menu. Their text is their name.
    {"act_view_prev", &W::act_view_prev, "shell", "act_view_prev", {"Left", "Shift+Left"}, nullptr, DOC | IN_VIEW,
     "Previous Page, or nudge the selected item left"},
    {"act_view_next", &W::act_view_next, "shell", "act_view_next", {"Right", "Shift+Right"}, nullptr, DOC | IN_VIEW,
     "Next Page, or nudge right"},
    {"act_view_up", &W::act_view_up, "shell", "act_view_up", {"Up", "Shift+Up"}, nullptr, DOC | IN_VIEW,
     "Scroll up, or nudge the selected item up"},
    {"act_view_down", &W::act_view_down, "shell", "act_view_down", {"Down", "Shift+Down"}, nullptr, DOC | IN_VIEW,
     "Scroll down, or nudge down"},
    {"act_view_first", &W::act_view_first, "shell", "act_view_first", {"Home", "Ctrl+Home"}, nullptr,
     DOC | IN_VIEW, "First Page"},
    {"act_view_last", &W::act_view_last, "shell", "act_view_last", {"End", "Ctrl+End"}, nullptr, DOC | IN_VIEW,
     "Last Page"},
    // Delete in the page view removes the selected redaction marks.
    {"act_delete_marks", &W::act_delete_marks, "protection", "Remove Selected Marks", {"Del"}, nullptr,
     WAITS | IN_VIEW},

    // Made by the side panel, the docks and the main toolbar.
    {"act_bookmarks_panel", &W::act_bookmarks_panel, "text", nullptr, {}, nullptr, ADOPTED},
    {"act_redact_panel", &W::act_redact_panel, "protection", "Re&daction Panel", {}, nullptr, ADOPTED},
    {"act_forms_panel", &W::act_forms_panel, "forms", "Fill Form &Panel", {}, nullptr, ADOPTED},
    {"act_comments_panel", &W::act_comments_panel, "markup", "&Comments Panel", {}, nullptr, ADOPTED},
    {"act_signatures_panel", &W::act_signatures_panel, "signing", "Si&gnatures Panel", {}, nullptr, ADOPTED},
    {"act_history_panel", &W::act_history_panel, "shell", "Undo Histor&y", {},
     "Every change since the file was opened: click one to go back to it", ADOPTED},
    {"act_attachments_panel", &W::act_attachments_panel, "output", "&Attachments", {}, nullptr, ADOPTED},
    {"act_select_tool", &W::act_select_tool, "shell", "Select", {}, "Select: click items, drag over text to select it",
     ADOPTED | CHECKABLE},
    {"act_hand_tool", &W::act_hand_tool, "shell", "Hand", {}, "Hand: drag to move around the page",
     ADOPTED | CHECKABLE},
    // Shared by the menus and the Protect and Redact bars.
    {"act_sanitize", &W::act_sanitize, "protection", "Sanitize Document", {},
     "Remove hidden information: metadata, attachments, scripts, hidden layers, comments…", WAITS | DOC},
    {"act_redact_pages", &W::act_redact_pages, "protection", "Redact Pages…", {}, "Mark whole pages for redaction",
     WAITS | DOC},

    // The view options' own actions.
    {"act_tools_pane", nullptr, "shell", nullptr, {"Shift+F4"}, nullptr, VIEW_OPTION},
    {"act_rulers", nullptr, "shell", nullptr, {"Ctrl+R"}, nullptr, VIEW_OPTION},
    {"act_grid", nullptr, "shell", nullptr, {"Ctrl+U"}, nullptr, VIEW_OPTION},
    {"act_snap", nullptr, "shell", nullptr, {"Shift+Ctrl+U"}, nullptr, VIEW_OPTION},
    {"act_guides", nullptr, "shell", nullptr, {"Ctrl+;"}, nullptr, VIEW_OPTION},
};
// clang-format on

}  // namespace

// The table has static storage, so the span, and the entry pointers and references handed out
// below, stay valid for the whole run. Callers see the view option rows too, whose member and text
// are null, and have to allow for that.
std::span<const ActionEntry> action_table() { return TABLE; }

// Looks for an exact, case-sensitive match from the top, so ids must be unique: a second row with
// the same id would never be found. Returns null for an unknown id. View option rows are found
// here, so "act_rulers" gives a row although window_entry() refuses it.
const ActionEntry* action_entry(const QString& id)
{
    for (const ActionEntry& entry : TABLE) {
        if (id == QLatin1String(entry.id))
            return &entry;
    }
    return nullptr;
}

// Returns the label as a menu expects it: "&" marks the access key, "&&" stands for a plain
// ampersand, and what follows a tab is shown in the shortcut column without binding a key. A row
// whose text is null gives an empty string.
QString entry_text(const ActionEntry& entry)
{
    // The labels contain "…", which is more than one byte in UTF-8 and would come out garbled if
    // read as Latin-1.
    const QString text = QString::fromUtf8(entry.text);
    // Only a label with a place for the program's name is filled in, as in "&About %1". Calling
    // arg() on the others would make Qt warn about a missing place marker.
    return text.contains(QLatin1String("%1")) ? text.arg(APP_NAME) : text;
}

// Keeps the order of the row, which matters because Qt treats the first shortcut of a list as the
// main one and shows it in menus. For act_close that is Ctrl+W, with Ctrl+F4 as the second way.
QList<QKeySequence> entry_keys(const ActionEntry& entry)
{
    QList<QKeySequence> keys;
    for (const char* key : entry.keys) {
        // A row that names fewer keys than there are slots leaves the rest null, so {"Ctrl+O"}
        // gives a list of one and {} gives an empty list. PortableText reads the key names in
        // their fixed English form, whatever the language of the system.
        if (key)
            keys.append(QKeySequence(QString::fromLatin1(key), QKeySequence::PortableText));
    }
    return keys;
}

namespace {

// The strict counterpart of action_entry(), for ids written in the program itself. A wrong one is
// a programming error, so it ends the program with the id in the message instead of handing back
// null. The reference points into the static table and may be kept.
const ActionEntry& window_entry(const char* id)
{
    const ActionEntry* entry = action_entry(QLatin1String(id));
    // qFatal() doesn't return, which is why the pointer can be dereferenced below without another
    // test. View option rows count as lacking here: they have no member in WindowActions to be
    // stored in.
    if (!entry || (entry->flags & VIEW_OPTION))
        qFatal("The window's action table has no action %s", id);
    return *entry;
}

}  // namespace

// The id is checked against the table first, so a misspelt one stops the program. A null result
// therefore has a narrower meaning: the id is right, but no action has been kept under it yet, or
// null was adopted for it.
QAction* table_action(WindowActions& actions, const char* id)
{
    return actions.by_id.value(QLatin1String(window_entry(id).id));
}

// Records the pointer in two places that must agree, by id and in the member, so new actions
// should be stored through here and not in one of them alone. Keeping a second action under the
// same id replaces the first in both. No parent is set, so whoever made the action still decides
// how long it lives.
void keep_action(WindowActions& actions, const ActionEntry& entry, QAction* action)
{
    actions.by_id.insert(QLatin1String(entry.id), action);
    // entry.member is a pointer to a data member: for the act_open row this line assigns
    // actions.act_open. The view option rows have a null one, and writing through that would be
    // undefined behaviour, so they are recorded by id alone.
    if (entry.member)
        actions.*(entry.member) = action;
}

// Returns an empty string when the feature may have the action, otherwise a sentence saying why
// not. It never ends the program itself, so a caller can examine the answer. For example "pages"
// asking for "act_print" gives "ui/pages asked for act_print, which belongs to ui/output", because
// that row names "output".
QString ownership_problem(std::string_view feature, const char* id)
{
    // A string_view need not end in a zero byte, so its length is passed along.
    const QString asker = QString::fromUtf8(feature.data(), qsizetype(feature.size()));
    const ActionEntry* entry = action_entry(QLatin1String(id));
    // View options are refused before the feature is compared, so even "shell", which their rows
    // name, can't get "act_grid" this way.
    if (!entry || (entry->flags & VIEW_OPTION))
        return QStringLiteral("ui/%1 asked for %2, which the window's action table lacks").arg(asker, QLatin1String(id));
    // With a string_view on the left this compares the characters, not the addresses of two string
    // literals.
    if (feature != entry->feature)
        return QStringLiteral("ui/%1 asked for %2, which belongs to ui/%3")
            .arg(asker, QLatin1String(id), QLatin1String(entry->feature));
    return {};
}

// The way for a feature to fetch an action while proving that it is the owner. Like table_action()
// it can return null, when the action is known but hasn't been kept yet, so the actions must be
// made before features ask for them.
QAction* owned_action(WindowActions& actions, std::string_view feature, const char* id)
{
    // The message goes through "%s" so that a percent sign in it isn't taken for a format. Once
    // this check has passed, the lookup in table_action() can't fail on the id.
    if (const QString problem = ownership_problem(feature, id); !problem.isEmpty())
        qFatal("%s", qPrintable(problem));
    return table_action(actions, id);
}

// For an action that was created elsewhere: it gets the row's looks and is then recorded like the
// others. The same pointer comes back, so the call can wrap the expression that makes the action.
// The id is looked up first, so a wrong one stops the program before the action is changed.
QAction* adopt_action(WindowActions& actions, const char* id, QAction* action)
{
    const ActionEntry& entry = window_entry(id);
    // Null is allowed and is recorded as null, both by id and in the member. The test is needed
    // because dress_action() uses its pointer unchecked.
    if (action)
        dress_action(action, entry);
    keep_action(actions, entry, action);
    return action;
}

// Only adds what the row states and otherwise leaves the action as its maker set it up. Adopting
// act_bookmarks_panel, whose text is null, keeps the label it came with; a row without CHECKABLE
// doesn't make a checkable action uncheckable. The action must not be null.
void dress_action(QAction* action, const ActionEntry& entry)
{
    action->setObjectName(QLatin1String(entry.id));
    if (entry.text)
        action->setText(entry_text(entry));
    if (entry.tip)
        action->setToolTip(QString::fromUtf8(entry.tip));
    if (entry.flags & CHECKABLE)
        action->setCheckable(true);
    // Both rows with this flag, the main toolbar and the menu bar, also carry CHECKABLE, without
    // which Qt doesn't report an action as checked. If the action was unchecked this emits
    // toggled(), so handlers connected before this point will run.
    if (entry.flags & CHECKED)
        action->setChecked(true);
    const QList<QKeySequence> keys = entry_keys(entry);
    // setShortcuts() replaces the whole list, so an empty one would wipe out keys the action
    // already had. That matters for adopted actions such as act_thumbs, whose row names none.
    if (!keys.isEmpty())
        action->setShortcuts(keys);
    // Either flag limits the keys to the widgets the action was added to and their children, so
    // the action must be added to a widget for its keys to work. By default a shortcut counts in
    // the whole window. Del stands in two rows, act_delete_pages with LOCAL_KEYS and
    // act_delete_marks with IN_VIEW; if both were window-wide, Qt would find the key ambiguous and
    // trigger neither. Another action that reuses a key needs the same care.
    if (entry.flags & (IN_VIEW | LOCAL_KEYS))
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
}

}  // namespace vivuruzoriz
