#pragma once
// The window's `extras` command holder: PDFs from a web page or a scanner, and Read Out
// Loud. One per main window; the speaker behind Read Out Loud is one for the process.
//
// What other parts of the program call:
// - the Create and Prepare Form start pages: create_from_web(), create_from_scanner()
//   (true when a new PDF was saved and opened);
// - the main toolbar's reading buttons: set_volume(0..100), voice_choices() each time the
//   Voice menu opens, choose_voice(engine, id), choose_system_voice(); show_reading_state() keeps the Play /
//   Pause command (act_read_pause) in step;
// - the Preferences dialog: reset_speaker() after the reading preferences changed.
// The window's commands act_web_create, act_web_insert and act_read_* are bound by
// install_extras_ui; the scanner commands stay hidden where there is no scanner interface.
#include "core/capture/scanner.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QTimer;

namespace vivuruzoriz {

class CorrectOcrDialog;
class FormController;
class MarkupController;
class WindowServices;
class SpellingDialog;
namespace speech {
class AudioOutput;
class Engine;
class Speaker;
}
class TrialSpeaker;
struct VoiceChoice;
namespace spelling {
class Speller;
}
namespace storage {
struct Settings;
}

// True when a voice can read aloud here: a neural voice is installed, or the system voice
// (espeak-ng) loads.
bool read_out_loud_available();

// Whether the neural voices can be used: models installed and ONNX Runtime present (the
// runtime is only looked for, not loaded).
bool neural_voices_usable();

// The reading speaker the settings ask for: a neural speaker unless the engine is the
// system voice ("windows") or no neural voice can be used, else the system voice.
std::unique_ptr<speech::Speaker> make_reading_speaker(const storage::Settings& settings,
                                                      std::function<std::unique_ptr<speech::AudioOutput>(int)> open_output,
                                                      std::function<void(const std::shared_ptr<speech::Engine>&, std::optional<double>)> on_engine);
// Remembers the engine that an "auto" timing chose for this computer in the settings; called
// on a speaker's loading thread, it hands the name to the GUI thread.
std::function<void(const std::shared_ptr<speech::Engine>&, std::optional<double>)> engine_recorder(
    std::weak_ptr<storage::Settings> settings);

// Try Voice of the Preferences dialog with this choice, speaking through open_output.
std::unique_ptr<TrialSpeaker> make_trial_speaker(const VoiceChoice& choice, const QString& sentence,
                                                 std::function<std::unique_ptr<speech::AudioOutput>(int)> open_output);

// The Play / Pause command for a reading state ("playing", "paused", anything else).
void show_reading_state(WindowServices& window, const QString& state);

// The default name of a PDF made from a web page: the last part of the address's path,
// made safe as a file name, its extension replaced by ".pdf".
QString web_pdf_name(const QString& address);

struct VoiceChoices {
    QString engine;
    QList<std::pair<QString, QString>> voices;  // (id, label)
    QString current;
    // The system voice is offered beside the neural ones (engine "windows" when it is the one used).
    bool system_offered = false;
};

class ExtrasUi {
public:
    inline static const QMap<QString, QString> WAIT_MESSAGES{
        {QStringLiteral("checking"),
         QStringLiteral("Checking this computer's capabilities for the best reading voice (only the first time). "
                        "Please wait…")},
        {QStringLiteral("loading"), QStringLiteral("Loading the reading voice. Please wait…")},
        {QStringLiteral("preparing"), QStringLiteral("Getting ready to read. Please wait…")},
    };

    explicit ExtrasUi(WindowServices* window);
    ~ExtrasUi();

    WindowServices* w;
    // Set by the window: where inserted pages go, and asking for Recognize Text.
    std::function<int()> insert_position;
    std::function<void()> recognize_text;

    // Scanner.
    QStringList scan_pages();
    std::optional<QString> scan_one(const QString& folder);
    std::optional<QByteArray> _scans_as_pdf(const QStringList& pages);
    bool create_from_scanner();
    bool insert_from_scanner();
    void _offer_ocr();

    // Web page.
    std::optional<QString> ask_address();
    std::optional<QByteArray> _capture(const QString& address);
    bool create_from_web(std::optional<QString> address = std::nullopt);
    bool insert_from_web(std::optional<QString> address = std::nullopt);

    // Read Out Loud.
    speech::Speaker& speaker();
    void set_volume(int volume);
    VoiceChoices voice_choices();
    void choose_voice(const QString& engine, const QString& code);
    // Reading switches to the system voice (the "windows" engine of the settings).
    void choose_system_voice();
    static void reset_speaker();
    void prepare_speaker();
    void read_page();
    void read_to_end();
    void pause_or_resume();
    void stop_reading();
    QString reading_state() const;

    // Spelling and correcting recognized text (ui/spelling/spelling_commands.cpp). The
    // speller is made at first use and shared by all three commands of the window.
    spelling::Speller& speller();
    SpellingDialog* check_spelling();
    // Check Spelling corrects comments and form fields through their controllers.
    FormController* spelling_forms = nullptr;
    MarkupController* spelling_markup = nullptr;
    void edit_dictionary();
    CorrectOcrDialog* correct_ocr();

    // What the program asks the user and the devices it uses; tests replace them.
    // A line of text (none for Cancel).
    std::function<std::optional<QString>(const QString& title, const QString& prompt, const QString& text)> ask_text;
    std::function<std::unique_ptr<scanning::Scanner>()> make_scanner;
    // Makes the process's speaker from the settings.
    static std::function<std::unique_ptr<speech::Speaker>(const storage::Settings&)> speaker_factory;

    QTimer* _read_timer;
    bool _reading_to_end = false;
    bool _stopped = true;
    // Paused by the user: holds Read to End between pages too, where the speaker is idle.
    bool _held = false;
    int _reading_page = 0;
    bool _waiting = false;

private:
    static std::shared_ptr<speech::Speaker>& _shared_speaker();
    QString _page_text(int index) const;
    bool _show_wait();
    void _read_tick();
    void _show_state();
    scanning::Scanner& scanner_();

    std::shared_ptr<speech::Speaker> _speaker;  // the one this window used last
    std::unique_ptr<scanning::Scanner> scanner_object_;
    std::unique_ptr<spelling::Speller> _speller;
};

// Binds the window's web-page and reading commands to its extras.
void install_extras_ui(WindowServices& window, ExtrasUi& extras);

}  // namespace vivuruzoriz
