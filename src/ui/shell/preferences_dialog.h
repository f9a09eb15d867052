#pragma once
// Edit > Preferences: the settings of several subsystems on seven pages. Save writes them
// into the shared settings, applies them to every open window and writes the file; Cancel
// leaves them alone. Importing a certificate, becoming the default PDF application,
// checking for updates and trying a voice act at once.
#include "ui/recognition/voice_choice.h"

#include <QComboBox>
#include <QDialog>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <array>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QStackedWidget;

namespace vivuruzoriz {

namespace storage {
struct Settings;
}
class MainWindow;

inline constexpr std::array<const char*, 6> DATE_FORMATS{"%b %d, %Y", "%m/%d/%Y", "%d/%m/%Y",
                                                         "%Y-%m-%d",  "%B %d, %Y", "%d %b %Y"};
inline constexpr std::array<const char*, 2> TIME_FORMATS{"%I:%M %p", "%H:%M"};

// A date in a strftime pattern, and a time without the hour's leading zero.
QString date_sample(const char* pattern, const std::tm& when);
QString time_sample(const char* pattern, const std::tm& when);

// What the dialog needs of subsystems outside the window; replaced by those subsystems
// (and by tests). The defaults know no certificates and no voices.
struct PreferencesServices {
    std::function<QStringList(MainWindow&)> certificate_names;
    // Throws PdfError with the sentence to show when the file is not a certificate.
    std::function<void(MainWindow&, const QString& path)> import_certificate;
    std::function<VoiceCatalog()> voices;
    std::function<std::unique_ptr<TrialSpeaker>(const VoiceChoice&, const QString& sentence)> speak;
    std::function<void()> reset_speaker;
    // The window's auto-saver takes a new period.
    std::function<void(MainWindow&, int minutes)> apply_autosave;
};
PreferencesServices& preferences_services();
// Gives Read Out Loud's voices to the dialog where no hook was given yet.
void install_preference_voices();
// Gives the window's own trust store and auto-saver to the services not given yet.
void install_preference_services();

// Makes the dialog for this window and runs it modally.
void preferences_dialog(MainWindow& window);

class PreferencesDialog : public QDialog {
    Q_OBJECT

public:
    struct PageInfo {
        const char* key;
        const char* label;
        const char* icon;
    };
    static constexpr std::array<PageInfo, 7> PAGES{{
        {"general", "General", "user"},
        {"appearance", "Appearance", "palette"},
        {"performance", "Performance", "gauge-high"},
        {"documents", "Documents", "floppy-disk"},
        {"signatures", "Signatures", "file-signature"},
        {"reading", "Read Out Loud", "volume"},
        {"updates", "Updates", "arrows-rotate"},
    }};
    static const QList<std::pair<QString, QString>> THEMES;
    static const QList<std::pair<QString, QString>> ENGINES;
    static inline int _last_page = 0;
    static inline const QString TRIAL_SENTENCE =
        QStringLiteral("This is how VivuruzoRIZ reads your documents aloud.");

    explicit PreferencesDialog(MainWindow* window, QWidget* parent = nullptr);
    ~PreferencesDialog() override;

    void try_voice();
    void done(int result) override;
    void _save();
    void _import_cert();
    void _refresh_certs();
    // The engine, voices and speed to keep: a voice box counts only once the user picked in
    // it (or the settings already named a voice it lists); otherwise the engine's default speaks.
    VoiceChoice reading_choice() const;
    // The same with every voice as the boxes show it: what Try Voice reads with.
    VoiceChoice shown_choice() const;

    MainWindow* window;
    QListWidget* pages = nullptr;
    QStackedWidget* stack = nullptr;
    QLineEdit* user_name = nullptr;
    QLineEdit* company_name = nullptr;
    QComboBox* date_format = nullptr;
    QComboBox* time_format = nullptr;
    QLabel* profile_path = nullptr;
    QPushButton* default_app = nullptr;
    QComboBox* theme = nullptr;
    QSpinBox* page_cache = nullptr;
    QCheckBox* font_previews = nullptr;
    QSpinBox* autosave = nullptr;
    QLineEdit* timestamp_url = nullptr;
    QListWidget* certificates = nullptr;
    QCheckBox* trust_windows_roots = nullptr;
    QComboBox* engine = nullptr;
    QMap<QString, QComboBox*> voice_boxes;
    QSpinBox* rate = nullptr;
    QCheckBox* check_updates = nullptr;
    QSpinBox* update_every = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* cancel_button = nullptr;
    std::unique_ptr<TrialSpeaker> _trial;
    QLabel* trial_note = nullptr;  // what became of the last trial, when it had to say something

private:
    // Construction, in order: the list of pages, each page, the buttons.
    void make_page_list_();
    void make_general_page_(const storage::Settings& s);
    void make_appearance_page_(const storage::Settings& s);
    void make_performance_page_(const storage::Settings& s);
    void make_documents_page_(const storage::Settings& s);
    void make_signatures_page_(const storage::Settings& s);
    void make_reading_page_(const storage::Settings& s);
    void make_updates_page_(const storage::Settings& s);
    void lay_out_();
    QWidget* page_(const char* key);
    void update_voice_rows_();

    QMap<QString, QWidget*> voice_rows_;
    QStringList picked_voices_;  // engine keys whose voice box the user changed
    QStringList stored_voices_;  // engine keys whose stored voice the box lists
    QTimer* trial_timer_ = nullptr;
};

}  // namespace vivuruzoriz
