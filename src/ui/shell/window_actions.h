#pragma once
// The window's command actions and the action groups its menus and toolbars are built
// from: the shell's alone. A feature asks for the ones it owns by name (FeatureActions).
// The action table (action_table.cpp) holds each action's name, words, keys and owning
// feature, and the window makes the actions from it.
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

class QAction;
class QSlider;
class QToolButton;

namespace vivuruzoriz {

enum class LayoutMode;  // ui/viewer/page_view.h

struct WindowActions {
    // Every action the table made or adopted, by its row's name; a new command needs only
    // its row.
    QHash<QString, QAction*> by_id;
    // The shell's names for the table's actions; the object name is the attribute name.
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
};

}  // namespace vivuruzoriz
