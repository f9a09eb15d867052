// Every command action of the window: its text, its key and whether it needs a document.
#include "main_window_fixture.h"
#include "ui/forms/fill_form_panel.h"
#include "ui/pages/organize_grid.h"
#include "ui/recognition/extras_ui.h"
#include "ui/viewer/page_view.h"
#include "ui/viewer/thumbnail_list.h"

#include <QAction>
#include <QCheckBox>
#include <QSet>
#include <QToolButton>

namespace vivuruzoriz::test {
namespace {

struct ActionRow {
    const char* name;
    QString text;
    QKeySequence key;
    bool doc;
};

QKeySequence std_key(QKeySequence::StandardKey key) { return QKeySequence(key); }
QKeySequence key(const char* text) { return QKeySequence(QString::fromLatin1(text)); }

// Texts and keys as the menus and the shortcut tables leave them after construction.
QList<ActionRow> action_table()
{
    const QString ell = QStringLiteral("…");
    return {
        {"act_open", "&Open" + ell, key("Ctrl+O"), false},
        {"act_save", "&Save", key("Ctrl+S"), true},
        {"act_save_as", "Save &As" + ell, key("Ctrl+Shift+S"), true},
        {"act_close", "&Close File", key("Ctrl+W"), true},
        {"act_quit", "E&xit Application", key("Ctrl+Q"), false},
        {"act_undo", "&Undo", key("Ctrl+Z"), false},
        {"act_redo", "&Redo", key("Ctrl+Shift+Z"), false},
        {"act_move_to_new_window", "&Move to New Window", {}, false},
        {"act_next_tab", "&Next Document", key("Ctrl+Tab"), false},
        {"act_previous_tab", "&Previous Document", key("Ctrl+Shift+Tab"), false},
        {"act_show_tabs", "Document T&abs", {}, false},
        {"act_zoom_in", "Zoom &In", key("Ctrl+="), true},
        {"act_zoom_out", "Zoom &Out", key("Ctrl+-"), true},
        {"act_actual", "&Actual Size", key("Ctrl+1"), true},
        {"act_fit_width", "Fit &Width", key("Ctrl+2"), true},
        {"act_fit_page", "Zoom to &Page Level", key("Ctrl+0"), true},
        {"act_fit_height", "Fit &Height", {}, true},
        {"act_fit_visible", "Fit &Visible", key("Ctrl+3"), true},
        {"act_rotate_view_cw", "Cloc&kwise", key("Ctrl+Shift++"), true},
        {"act_rotate_view_ccw", "Counterclock&wise", key("Ctrl+Shift+-"), true},
        {"act_dynamic_zoom", "&Dynamic Zoom", {}, true},
        {"act_loupe", "&Loupe Tool", {}, true},
        {"act_pan_zoom", "Pa&n && Zoom", {}, true},
        {"act_reflow", "&Reflow", key("Ctrl+4"), true},
        {"act_thumbs", "Page &Thumbnails", {}, false},
        {"act_first", "&First Page\tHome", {}, true},
        {"act_prev", "Pr&evious Page\tLeft Arrow", {}, true},
        {"act_next", "&Next Page\tRight Arrow", {}, true},
        {"act_last", "&Last Page\tEnd", {}, true},
        {"act_auto_scroll", "Automatically Scro&ll", key("Shift+Ctrl+H"), true},
        {"act_cover", "Show Co&ver Page in Two Page View", {}, false},
        {"act_insert_blank", "Insert &Blank Page", {}, true},
        {"act_insert_file", "Insert Pages from &File" + ell, key("Ctrl+Shift+I"), true},
        {"act_delete_pages", "&Delete Selected Pages", std_key(QKeySequence::Delete), true},
        {"act_rotate_cw", "Rot&ate Clockwise", {}, true},
        {"act_rotate_ccw", "Rotate Counterclock&wise", {}, true},
        {"act_rotate", "&Rotate Pages" + ell, key("Ctrl+Shift+R"), true},
        {"act_export_pages", "E&xtract Pages" + ell, {}, true},
        {"act_export", "&Export" + ell, key("Ctrl+E"), true},
        {"act_ocr", "Scan && &OCR (Recognize Text)" + ell, key("Ctrl+Shift+O"), true},
        {"act_print", "&Print" + ell, key("Ctrl+P"), true},
        {"act_redact_area", "Mark &Area for Redaction", {}, true},
        {"act_redact_find", "&Find and Mark" + ell, {}, true},
        {"act_redact_apply", "&Apply Redactions" + ell, {}, true},
        {"act_sanitize", "Sanitize Document", {}, true},
        {"act_redact_pages", "Redact Pages" + ell, {}, true},
        {"act_redact_panel", "Re&daction Panel", {}, false},
        {"act_forms_panel", "Fill Form &Panel", {}, false},
        {"act_comments_panel", "&Comments Panel", {}, false},
        {"act_signatures_panel", "Si&gnatures Panel", {}, false},
        {"act_history_panel", "Undo Histor&y", {}, false},
        {"act_attachments_panel", "&Attachments", {}, false},
        {"act_bookmarks_panel", "Bookmarks", {}, false},
        {"act_preferences", "Prefere&nces" + ell, key("Ctrl+K"), false},
        {"act_find", "&Find" + ell, key("Ctrl+F"), true},
        {"act_properties", "Propert&ies" + ell, key("Ctrl+D"), true},
        {"act_protect", "Encrypt with &Password" + ell, {}, true},
        {"act_unprotect", "&Remove Security", {}, true},
        {"act_certify", "&Certified PDF" + ell, {}, true},
        {"act_encrypt_certificate", "Encrypt with &Certificate" + ell, {}, true},
        {"act_header_footer", "&Header && Footer" + ell, {}, true},
        {"act_page_numbers", "Add Page &Numbers" + ell, {}, true},
        {"act_bates", "&Bates Numbering" + ell, {}, true},
        {"act_watermark", "&Watermark" + ell, {}, true},
        {"act_header_update", "&Update" + ell, {}, true},
        {"act_header_remove", "&Remove" + ell, {}, true},
        {"act_watermark_update", "&Update" + ell, {}, true},
        {"act_watermark_remove", "&Remove" + ell, {}, true},
        {"act_bates_remove", "&Remove" + ell, {}, true},
        {"act_background", "&Add" + ell, {}, true},
        {"act_background_update", "&Update" + ell, {}, true},
        {"act_background_remove", "&Remove" + ell, {}, true},
        {"act_add_link", "Add/Edit Web or Document &Link", {}, true},
        {"act_remove_links", "&Remove Links" + ell, {}, true},
        {"act_page_labels", "Page &Labels" + ell, {}, true},
        {"act_replace_pages", "&Replace Pages" + ell, {}, true},
        {"act_crop", "&Crop Pages" + ell, key("Ctrl+Shift+T"), true},
        {"act_split", "&Split Document" + ell, {}, true},
        {"act_reduce", "&Reduced Size PDF" + ell, {}, true},
        {"act_space_usage", "Space &Usage", {}, true},
        {"act_combine", "Co&mbine Files into a Single PDF" + ell, {}, false},
        {"act_from_images", "From &Images or Scans" + ell, {}, false},
        {"act_go_to_page", "&Go To Page" + ell, key("Ctrl+Shift+N"), true},
        {"act_delete_pages_menu", "Delete Pa&ges", key("Ctrl+Shift+D"), true},
        {"act_full_screen", "&Full Screen Mode", key("Ctrl+L"), false},
        {"act_toggle_nav", "Show/Hide &Navigation Pane", key("F4"), false},
        {"act_toggle_toolbars", "&Main Toolbar", key("F8"), false},
        {"act_toggle_menubar", "&Menu Bar", key("F9"), false},
        {"act_help_shortcuts", "&Keyboard Shortcuts", key("F1"), false},
        {"act_profile_folder", "Open &Profile Folder", {}, false},
        {"act_about", "&About VivuruzoRIZ", {}, false},
        {"act_check_updates", "Check for &Updates" + ell, {}, false},
        {"act_compare", "&Compare Files", {}, true},
        {"act_save_pdfa", "Save as PDF/A", {}, true},
        {"act_save_pdfx", "Save as PDF/X", {}, true},
        {"act_save_pdfe", "Save as PDF/E", {}, true},
        {"act_check_compliance", "Check Compliance", {}, true},
        {"act_highlight_fields", "&Highlight Fields", {}, false},
        {"act_clear_form", "&Clear Form", {}, true},
        {"act_flatten_form", "&Flatten Form" + ell, {}, true},
        {"act_add_placed_text", "Add &Text", {}, true},
        {"act_text_color", "Text &Color" + ell, {}, true},
        {"act_text_larger", "Larger Text", key("Ctrl+]"), true},
        {"act_text_smaller", "Smaller Text", key("Ctrl+["), true},
        {"act_flatten_page", "Flatten &Page", {}, true},
        {"act_flatten_all", "Flatten &All Pages", {}, true},
        {"act_cut", "Cu&t", key("Ctrl+X"), true},
        {"act_copy", "&Copy", key("Ctrl+C"), true},
        {"act_paste", "&Paste", key("Ctrl+V"), true},
        {"act_select_all", "Se&lect All", key("Ctrl+A"), true},
        {"act_deselect_all", "D&eselect All", key("Ctrl+Shift+A"), true},
        {"act_advanced_search", "Ad&vanced Search", key("Ctrl+Shift+F"), true},
        {"act_back", "Previous &View", key("Alt+Left"), true},
        {"act_forward", "Next Vie&w", key("Alt+Right"), true},
        {"act_zoom_to", "&Zoom To" + ell, key("Ctrl+Y"), true},
        {"act_read_mode", "Rea&d Mode", key("Ctrl+H"), true},
        {"act_reopen_session", "Reopen P&DFs from last session", {}, false},
        {"act_revert", "Re&vert", {}, true},
        {"act_all_recent", "View All Recent &Files" + ell, {}, false},
        {"act_close_tool", "C&lose Tool", {}, false},
        {"act_create_multiple", "Create M&ultiple PDF Files" + ell, {}, false},
        {"act_portfolio", "PDF &Portfolio" + ell, {}, false},
        {"act_ocr_multiple", "In &Multiple Files" + ell, {}, false},
        {"act_enhance_scan", "&Scanned Document" + ell, {}, true},
        {"act_enhance_camera", "&Camera Image" + ell, {}, true},
        {"act_optimize_scans", "&Optimize Scans" + ell, {}, true},
        {"act_scan_create", "PDF from &Scanner" + ell, {}, false},
        {"act_scan_insert", "From &Scanner" + ell, {}, true},
        {"act_web_create", "PDF from &Web Page" + ell, {}, false},
        {"act_web_insert", "From &Web Page" + ell, {}, true},
        {"act_spelling", "In Comments, Fields && Editable Text" + ell, {}, true},
        {"act_dictionary", "Edit &Dictionary" + ell, {}, false},
        {"act_correct_ocr", "&Correct Recognized Text" + ell, {}, true},
        {"act_read_activate", "Activate Read Out &Loud", key("Shift+Ctrl+Y"), true},
        {"act_read_page", "Read This Page &Only", key("Shift+Ctrl+V"), false},
        {"act_read_end", "Read to &End of Document", key("Shift+Ctrl+B"), false},
        {"act_read_pause", "&Pause / Resume", key("Shift+Ctrl+C"), false},
        {"act_read_stop", "&Stop", key("Shift+Ctrl+E"), false},
        {"act_view_prev", "act_view_prev", key("Left"), true},
        {"act_view_next", "act_view_next", key("Right"), true},
        {"act_view_up", "act_view_up", key("Up"), true},
        {"act_view_down", "act_view_down", key("Down"), true},
        {"act_view_first", "act_view_first", key("Home"), true},
        {"act_view_last", "act_view_last", key("End"), true},
        {"act_delete_marks", "Remove Selected Marks", std_key(QKeySequence::Delete), false},
        {"act_show_names", "Show Stamp Names", {}, false},
        {"act_paste_stamp", "Paste Clipboard Image as Stamp Tool", {}, true},
        {"act_palette", "Stamps Palette", {}, false},
        {"act_create_text_stamp", "Create Text Stamp" + ell, {}, false},
        {"act_create_image_stamp", "Create from Image" + ell, {}, false},
        {"act_manage_stamps", "Manage" + ell, {}, false},
        {"act_select_tool", "Select", {}, false},
        {"act_hand_tool", "Hand", {}, false},
        {"act_mode_form", "Fill && Sign", {}, false},
        {"act_mode_edit", "Ed&it PDF", {}, false},
        {"act_mode_design", "Prepare Form", {}, false},
        {"act_add_text", "Add Text", {}, true},
        {"act_add_image", "Add Image" + ell, {}, true},
        {"act_erase", "Eraser", {}, true},
        {"act_select_field", "Select", {}, false},
        {"act_edit_form_content", "Edit text && images", {}, false},
        {"act_keep_field_tool", "Keep Tool Selected", {}, false},
        {"act_detect_fields", "Detect Fields", {}, true},
        {"act_form_help", "Help", {}, false},
        {"act_preview_form", "Preview", {}, false},
        {"act_mode_markup", "Comment", {}, false},
        {"act_text_comment", "Add text comment", {}, false},
        {"act_collapse_drawing", "Collapse Drawing Tools", {}, false},
        {"act_expand_drawing", "Expand Drawing Tools", {}, false},
        {"act_keep_tool", "Keep Tool Selected", {}, false},
        {"act_line_color", "Line Color" + ell, {}, false},
        {"act_fill", "Fill Shapes", {}, false},
        {"act_fill_color", "Fill Color" + ell, {}, false},
        {"act_manage_signatures", "&Manage Signatures and Initials" + ell, {}, false},
        {"act_digital_sign", "&Digitally Sign Document" + ell, {}, true},
        {"act_check_signatures", "&Check Signatures", {}, true},
    };
}

class MainWindowActionsTest : public MainWindowTest {};

// Off because its feature isn't built, or (the scanner commands) because this system can't scan.
bool unserved(const QAction* action)
{
    return action->statusTip() == QStringLiteral("This command isn't available in this version yet.") ||
           action->statusTip() == QStringLiteral("Scanning isn't available on this system.");
}

TEST_F(MainWindowActionsTest, CommandsWithoutTheirFeatureStayDisabledAndServedOnesWork)
{
    MainWindow* w = make_window();
    w->open_file(pdf(QStringLiteral("a.pdf")));
    int off = 0;
    for (QAction* action : w->findChildren<QAction*>()) {
        if (!unserved(action))
            continue;
        ++off;
        // Nothing that enables actions later (documents, modes) brings them back.
        action->setEnabled(true);
        EXPECT_FALSE(action->isEnabled()) << action->objectName().toStdString();
    }
    EXPECT_GT(off, 0);
    // Commands whose features exist are not caught: they are enabled and keep their own tip.
    for (QAction* action : {w->act_export, w->act_print, w->act_insert_blank, w->act_revert, w->act_preferences,
                            w->act_spelling, w->act_dictionary, w->act_correct_ocr}) {
        EXPECT_FALSE(unserved(action)) << action->objectName().toStdString();
        EXPECT_TRUE(action->isEnabled()) << action->objectName().toStdString();
    }
}

TEST_F(MainWindowActionsTest, EveryActionHasItsTextKeyAndDocumentRule)
{
    MainWindow* w = make_window();
    const QList<ActionRow> table = action_table();
    QSet<QString> listed;
    for (const ActionRow& row : table) {
        SCOPED_TRACE(row.name);
        listed.insert(QLatin1String(row.name));
        auto* action = w->findChild<QAction*>(QLatin1String(row.name));
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->text(), row.text);
        EXPECT_EQ(action->shortcut(), row.key);
        if (unserved(action)) {
            // A command whose feature isn't built is off in every state and says why.
            EXPECT_FALSE(action->isEnabled());
            EXPECT_EQ(action->toolTip(), action->statusTip());
            EXPECT_FALSE(w->_doc_actions.contains(action));
            continue;
        }
        EXPECT_EQ(w->_doc_actions.contains(action), row.doc);
        if (row.doc) {
            EXPECT_FALSE(action->isEnabled()) << "document action enabled without a document";
        }
    }
    // The table covers every act_ action the window made.
    for (QAction* action : w->findChildren<QAction*>()) {
        const QString name = action->objectName();
        if (name.startsWith(QStringLiteral("act_"))) {
            EXPECT_TRUE(listed.contains(name)) << name.toStdString() << " is missing from the table";
        }
    }

    w->open_file(pdf(QStringLiteral("a.pdf")));
    for (const ActionRow& row : table) {
        auto* action = w->findChild<QAction*>(QLatin1String(row.name));
        if (unserved(action)) {
            EXPECT_FALSE(action->isEnabled()) << row.name;
            continue;
        }
        // Hidden actions (scanner, reading aloud) stay off; the history pair follows the view.
        if (row.doc && action->isVisible() && row.name != std::string("act_back") &&
            row.name != std::string("act_forward")) {
            EXPECT_TRUE(action->isEnabled()) << row.name;
        }
    }
    w->close_document();
    for (QAction* action : w->_doc_actions)
        EXPECT_FALSE(action->isEnabled()) << action->objectName().toStdString();
}

TEST_F(MainWindowActionsTest, GroupsTipsAndCornerButton)
{
    MainWindow* w = make_window();
    EXPECT_EQ(w->side_actions.keys(), (QStringList{QStringLiteral("left"), QStringLiteral("right")}));
    EXPECT_TRUE(w->side_actions[QStringLiteral("left")]->isChecked());
    EXPECT_EQ(w->side_actions[QStringLiteral("right")]->toolTip(),
              QStringLiteral("Show the Pages / Bookmarks panel on the right of the page"));
    EXPECT_EQ(w->layout_actions.size(), 5);
    EXPECT_EQ(w->layout_actions[LayoutMode::GRID_2X2]->text(), QStringLiteral("&Four Page Scrolling (2×2)"));
    EXPECT_TRUE(w->theme_actions[QStringLiteral("system")]->isChecked());
    EXPECT_EQ(w->read_actions.size(), 4);
    for (QAction* action : w->read_actions)
        EXPECT_FALSE(action->isEnabled());
    EXPECT_EQ(w->act_read_activate->isVisible(), read_out_loud_available());
    EXPECT_FALSE(w->act_scan_create->isVisible());
    EXPECT_EQ(w->act_history_panel->toolTip(),
              QStringLiteral("Every change since the file was opened: click one to go back to it"));

    // The corner close button follows Close.
    EXPECT_FALSE(w->close_doc_button->isEnabled());
    EXPECT_EQ(w->close_doc_button->toolTip(), QStringLiteral("Close this document (Ctrl+W)"));
    w->open_file(pdf(QStringLiteral("a.pdf")));
    EXPECT_TRUE(w->close_doc_button->isEnabled());
    w->close_doc_button->click();
    EXPECT_TRUE(w->documents.isEmpty());
    EXPECT_FALSE(w->close_doc_button->isEnabled());
}

TEST_F(MainWindowActionsTest, UndoTextFollowsTheShownStack)
{
    MainWindow* w = make_window();
    EXPECT_EQ(w->act_undo->text(), QStringLiteral("&Undo"));
    EXPECT_FALSE(w->act_undo->isEnabled());
    w->open_file(pdf(QStringLiteral("a.pdf")));
    int runs = 0;
    w->push_command(new CountingCommand(&runs, QStringLiteral("Rotate Pages")));
    EXPECT_EQ(w->act_undo->text(), QStringLiteral("&Undo Rotate Pages"));
    EXPECT_TRUE(w->act_undo->isEnabled());
    w->act_undo->trigger();
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(w->act_redo->text(), QStringLiteral("&Redo Rotate Pages"));
}

TEST_F(MainWindowActionsTest, TabCommandsNeedTwoDocuments)
{
    MainWindow* w = make_window();
    w->open_file(pdf(QStringLiteral("a.pdf")));
    for (QAction* action : {w->act_move_to_new_window, w->act_next_tab, w->act_previous_tab})
        EXPECT_FALSE(action->isEnabled());
    w->open_file(pdf(QStringLiteral("b.pdf")));
    for (QAction* action : {w->act_move_to_new_window, w->act_next_tab, w->act_previous_tab})
        EXPECT_TRUE(action->isEnabled());
}

TEST_F(MainWindowActionsTest, HighlightFieldsAndThePanelBoxStayInStep)
{
    MainWindow* w = make_window();
    QCheckBox* box = w->forms_panel->highlight;
    EXPECT_TRUE(w->act_highlight_fields->isChecked());
    EXPECT_TRUE(box->isChecked());
    int action_changes = 0;
    int box_changes = 0;
    QObject::connect(w->act_highlight_fields, &QAction::toggled, [&] { ++action_changes; });
    QObject::connect(box, &QCheckBox::toggled, [&] { ++box_changes; });
    w->act_highlight_fields->trigger();
    EXPECT_FALSE(box->isChecked());
    box->click();
    EXPECT_TRUE(w->act_highlight_fields->isChecked());
    EXPECT_EQ(action_changes, 2);
    EXPECT_EQ(box_changes, 2);
}

TEST_F(MainWindowActionsTest, WindowKeysReachTheWindowAndViewKeysStayInTheView)
{
    MainWindow* w = make_window();
    EXPECT_TRUE(w->actions().contains(w->act_open));
    EXPECT_TRUE(w->actions().contains(w->act_export));
    EXPECT_FALSE(w->actions().contains(w->act_delete_marks));
    EXPECT_TRUE(w->view->actions().contains(w->act_delete_marks));
    EXPECT_TRUE(w->view->actions().contains(w->act_copy));
    EXPECT_EQ(w->act_copy->shortcutContext(), Qt::WidgetWithChildrenShortcut);
    EXPECT_TRUE(w->thumbnails->actions().contains(w->act_delete_pages));
    EXPECT_TRUE(w->organizer->actions().contains(w->act_delete_pages));
    EXPECT_FALSE(w->view->actions().contains(w->act_delete_pages));
}

}  // namespace
}  // namespace vivuruzoriz::test
