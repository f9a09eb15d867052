#pragma once
// The user's preferences and their file "settings.json".
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace vivuruzoriz::storage {

inline const QString SETTINGS_FILENAME = QStringLiteral("settings.json");
inline constexpr int MAX_RECENT_FILES = 10;

// One object serves every window of a run. The members keep the file's key order.
struct Settings {
    QString user_name;
    QString company_name;
    bool asked_default_pdf_app = false;
    QString timestamp_url;
    QString last_directory;
    QStringList recent_files;
    QString theme = QStringLiteral("system");
    QStringList last_session;
    bool show_thumbnails = true;
    QString side_panel = QStringLiteral("pages");
    int side_panel_width = 190;
    QString side_panel_side = QStringLiteral("left");
    QString view_layout = QStringLiteral("single");
    bool cover_page_separate = false;
    bool show_page_gaps = true;
    bool show_rulers = false;
    bool show_grid = false;
    bool snap_to_grid = false;
    bool show_guides = true;
    bool cursor_coordinates = false;
    QString button_labels = QStringLiteral("default");
    bool page_controls = false;
    bool tools_pane = true;
    QStringList tool_order;
    QStringList recent_tools;
    bool trust_windows_roots = true;
    QString last_windows_certificate;
    QString pkcs11_module;
    bool scan_letter_pages = false;
    QString last_web_address;
    QString read_aloud_voice;
    int read_aloud_rate = 0;
    int read_aloud_volume = 100;
    QString read_aloud_engine = QStringLiteral("auto");
    QJsonObject read_aloud_voices;
    QJsonObject read_aloud_measured;
    bool show_document_tabs = true;
    QStringList spelling_off;
    QString last_printer;
    bool check_updates_on_start = true;
    int update_every_days = 14;
    double update_last_check = 0.0;
    bool font_previews = true;
    int page_cache_mb = 200;
    QString update_skipped;
    int autosave_minutes = 5;
    QString redact_fill = QStringLiteral("#000000");
    bool redact_overlay_enabled = false;
    QString redact_overlay_text = QStringLiteral("REDACTED");
    bool redact_remove_touching = false;
    bool highlight_fields = true;
    QString date_format = QStringLiteral("%b %d, %Y");
    QString time_format = QStringLiteral("%I:%M %p");
    QString last_stamp = QStringLiteral("builtin-approved");
    QStringList stamp_favorites;
    bool show_stamp_names = false;
    bool keep_comment_tool = true;
    bool comments_in_panel = false;
    bool collapse_drawing_tools = false;
    QString markup_color = QStringLiteral("#d11a1a");
    QJsonObject markup_colors;
    bool markup_fill_enabled = false;
    QString markup_fill = QStringLiteral("#fff3b0");
    double markup_width = 2.0;
    double markup_opacity = 1.0;
    double markup_font_size = 12.0;
    bool form_auto_detect = true;
    bool keep_form_tool = false;
    QJsonObject text_format;
    QJsonObject textbox_format;
    QString last_certificate;
    QString sign_reason;
    QString sign_location;
    QString ocr_language = QStringLiteral("eng");
    int ocr_dpi = 300;
    QString export_format = QStringLiteral("pdf");
    int export_dpi = 150;
    int export_jpeg_quality = 85;
    bool export_compress = true;
    bool export_ocr = true;
    QString window_geometry;
    QString window_state;

    // Keys of the file this version does not know, in file order, each with its value
    // as compact JSON text; written back unchanged ahead of the known keys.
    QList<std::pair<QString, QByteArray>> unknown;

    // The name comments are signed with.
    QString author() const;
    void add_recent_file(const QString& path);

    bool operator==(const Settings&) const = default;
};

// The known keys in file order.
QStringList settings_keys();

// Never fails: a missing or unreadable file gives the defaults.
Settings load_settings(const QString& folder);
// Writes atomically; a present file that cannot be read is first moved aside under a
// new name so its content survives. Throws PdfError when writing fails.
void save_settings(const Settings& settings, const QString& folder);

}  // namespace vivuruzoriz::storage
