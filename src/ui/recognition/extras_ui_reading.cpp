// Read Out Loud: one speaker for the process, polled every 300 ms by the window that reads.
#include "core/speech/speaker.h"
#include "ui/recognition/extras_ui.h"
#include "ui/services/window_dialogs.h"
#include "ui/viewer/page_view.h"

#include "core/output/export_formats.h"
#include "core/speech/audio_output.h"
#include "core/speech/neural_speech.h"
#include "core/speech/onnx_runtime.h"
#include "core/speech/system_voice.h"
#include "core/storage/settings.h"

#include <algorithm>

#include <QMainWindow>
#include <QCoreApplication>
#include <QHostInfo>
#include <QMessageBox>
#include <QTimer>

namespace vivuruzoriz {
namespace {

const QString SYSTEM_ENGINE = QStringLiteral("windows");  // the settings' key for the system voice

// These are compared with the engine setting and with engine names, and serve as keys into
// read_aloud_voices, so the spelling must agree in all three.
const QString KOKORO = QStringLiteral("kokoro");
const QString PIPER = QStringLiteral("piper");

// The key of this computer in read_aloud_measured.
QString computer_name() { return QHostInfo::localHostName(); }

// Applies the saved rate, volume and voice before the speaker is handed out. An empty voice is not
// set, which leaves the engine's own default.
std::unique_ptr<speech::Speaker> make_system_speaker(const storage::Settings& settings, speech::AudioOpener open_output)
{
    auto speaker = std::make_unique<speech::SystemSpeaker>(std::move(open_output));
    speaker->set_rate(settings.read_aloud_rate);
    speaker->set_volume(settings.read_aloud_volume);
    const QString voice = settings.read_aloud_voices.value(SYSTEM_ENGINE).toString();
    if (!voice.isEmpty())
        speaker->set_voice(voice);
    return speaker;
}

}  // namespace

// Models alone are not enough: without ONNX Runtime this is false and the callers turn to the
// system voice.
bool neural_voices_usable() { return speech::available() && !speech::onnx_runtime_path().isEmpty(); }

std::unique_ptr<speech::Speaker> make_reading_speaker(const storage::Settings& settings, speech::AudioOpener open_output,
                                                      speech::OnEngine on_engine)
{
    // The system voice is also the way out when a neural engine is set but can't be used; the
    // setting itself stays as it is. on_engine is then dropped, as there is no engine to time.
    if (settings.read_aloud_engine == SYSTEM_ENGINE || !neural_voices_usable())
        return make_system_speaker(settings, std::move(open_output));
    QMap<QString, QString> voices;
    for (auto it = settings.read_aloud_voices.constBegin(); it != settings.read_aloud_voices.constEnd(); ++it)
        voices.insert(it.key(), it.value().toString());
    // The measured engine is looked up under this computer's name, so settings used on several
    // computers keep one result for each. Before any timing the entry is missing and an empty
    // string is passed.
    auto speaker = std::make_unique<speech::NeuralSpeaker>(
        settings.read_aloud_engine, voices, settings.read_aloud_rate,
        settings.read_aloud_measured.value(computer_name()).toString(), std::move(on_engine), std::nullopt,
        std::move(open_output));
    speaker->set_volume(settings.read_aloud_volume);
    return speaker;
}

speech::OnEngine engine_recorder(std::weak_ptr<storage::Settings> settings)
{
    // Holds the settings weakly, so a speaker still loading doesn't keep them alive. The engine's
    // name is copied before the call is queued, so the queued part needs nothing from the engine.
    return [settings](const std::shared_ptr<speech::Engine>& engine, std::optional<double> speed) {
        if (!speed || !engine)
            return;  // no timing took place
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        // Only the GUI thread writes the settings; they reach the file with the next save.
        QMetaObject::invokeMethod(
            app,
            [settings, name = engine->name()] {
                // Both checks run later, on the GUI thread: by then the settings may be gone, or
                // the user may have picked an engine by name, and the timing no longer matters.
                if (const auto s = settings.lock())
                    if (s->read_aloud_engine == QLatin1String("auto"))
                        s->read_aloud_measured.insert(computer_name(), name);
            },
            Qt::QueuedConnection);
    };
}

// Returns a reference to the one shared pointer, so callers can fill or clear it for all windows.
// It may be null; speaker() is the method that fills it.
std::shared_ptr<speech::Speaker>& ExtrasUi::_shared_speaker()
{
    static std::shared_ptr<speech::Speaker> shared;
    // Runs once, at the first call, so the application object must exist by then or the quit hook
    // is never connected.
    static const bool hooked = [] {
        // Stopped and joined while the program still runs, not during static clean-up.
        if (auto* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { reset_speaker(); });
        return true;
    }();
    (void)hooked;
    return shared;
}

// Makes the shared speaker from the current settings at first use and after each reset. The window
// keeps its own reference in _speaker, which the timer and reading_state() look at without
// creating a speaker.
speech::Speaker& ExtrasUi::speaker()
{
    std::shared_ptr<speech::Speaker>& shared = _shared_speaker();
    if (!shared) {
        const storage::Settings& settings = *w.libraries().user_settings();
        std::unique_ptr<speech::Speaker> made =
            speaker_factory ? speaker_factory(settings)
                            : make_reading_speaker(settings, [](int rate) { return speech::open_system_audio(rate); },
                                                   engine_recorder(w.libraries().user_settings()));
        // Set here as well, so that a speaker from speaker_factory also starts at the saved
        // volume.
        made->set_volume(settings.read_aloud_volume);
        shared = std::move(made);
    }
    _speaker = shared;
    return *shared;
}

void ExtrasUi::reset_speaker()
{
    std::shared_ptr<speech::Speaker>& shared = _shared_speaker();
    // Dropping the shared pointer would not silence the voice by itself: each window that has read
    // still holds the speaker in _speaker. So it is stopped first, and a window moves to the new
    // one at its next speaker() call.
    if (shared)
        shared->stop();
    shared.reset();
}

void ExtrasUi::set_volume(int volume)
{
    // Out-of-range values are pulled in: 130 is stored as 100 and -5 as 0. A speaker is not made
    // just for this, as a later one reads the setting.
    w.libraries().user_settings()->read_aloud_volume = std::clamp(volume, 0, 100);
    if (auto& shared = _shared_speaker())
        shared->set_volume(w.libraries().user_settings()->read_aloud_volume);
}

// Describes the voices of the engine that speaks or is about to. It calls speaker(), so opening
// the menu may create the speaker. For a neural speaker the engine is found in this order: the one
// loaded, the one named in the settings, the one measured earlier on this computer, and last a
// guess from the installed voices.
VoiceChoices ExtrasUi::voice_choices()
{
    speech::Speaker& s = speaker();
    const storage::Settings& settings = *w.libraries().user_settings();
    VoiceChoices choices;
    if (auto* neural = dynamic_cast<speech::NeuralSpeaker*>(&s)) {
        if (const auto engine = neural->engine()) {
            choices.engine = engine->name();
        } else if (settings.read_aloud_engine == KOKORO || settings.read_aloud_engine == PIPER) {
            choices.engine = settings.read_aloud_engine;
        } else {
            // Loading (and timing) starts now, so a later opening shows the engine really chosen.
            neural->prepare();
            const QString measured = settings.read_aloud_measured.value(computer_name()).toString();
            if (measured == KOKORO || measured == PIPER)
                choices.engine = measured;
            else
                choices.engine = speech::piper_voices().isEmpty() ? KOKORO : PIPER;
        }
        QString fallback;
        if (choices.engine == KOKORO) {
            choices.voices = speech::KOKORO_VOICE_NAMES;
            fallback = speech::default_kokoro_voice();
        } else {
            choices.voices = speech::piper_voice_choices();
            fallback = speech::default_piper_voice(choices.voices);
        }
        // An unknown voice speaks with the engine's default, so that one is shown.
        choices.current = settings.read_aloud_voices.value(choices.engine).toString();
        // The saved voice may be missing from the list, for instance when its model was removed.
        // The menu then marks the default rather than nothing.
        if (std::none_of(choices.voices.cbegin(), choices.voices.cend(),
                         [&choices](const auto& v) { return v.first == choices.current; }))
            choices.current = fallback;
#ifndef Q_OS_WIN
        choices.system_offered = speech::system_voice_available();
#endif
        return choices;
    }
    choices.engine = SYSTEM_ENGINE;
#ifndef Q_OS_WIN
    choices.system_offered = neural_voices_usable();
#endif
    choices.voices = s.voice_labels();
    // Without a choice of the user's the engine's own default speaks, so that one is shown.
    choices.current = settings.read_aloud_voices.value(SYSTEM_ENGINE).toString();
    const auto listed = [&choices](const QString& id) {
        return std::any_of(choices.voices.cbegin(), choices.voices.cend(), [&id](const auto& v) { return v.first == id; });
    };
    // Three steps: the saved voice, then the engine's default, then the first in the list. If the
    // list is empty, the default's id stays although it can't be shown.
    if (!listed(choices.current))
        choices.current = s.default_voice();
    if (!listed(choices.current) && !choices.voices.isEmpty())
        choices.current = choices.voices.first().first;
    return choices;
}

void ExtrasUi::choose_system_voice()
{
    if (w.libraries().user_settings()->read_aloud_engine == SYSTEM_ENGINE)
        return;
    // Reading is stopped while the old speaker is still the shared one. The new engine is stored
    // before the reset, because the next speaker() call builds from the settings.
    stop_reading();
    w.libraries().user_settings()->read_aloud_engine = SYSTEM_ENGINE;
    reset_speaker();  // the next reading makes the system speaker
    w.libraries().save_settings_now();
    _show_state();
}

void ExtrasUi::choose_voice(const QString& engine, const QString& code)
{
    // The voice is stored under its engine, so each engine keeps its own choice. read_aloud_engine
    // is not changed here.
    w.libraries().user_settings()->read_aloud_voices.insert(engine, code);
    // Only an existing speaker is updated; a new one takes the voice from the settings.
    if (auto& shared = _shared_speaker()) {
        if (auto* neural = dynamic_cast<speech::NeuralSpeaker*>(shared.get()))
            neural->set_voice_for(engine, code);  // heard from the next sentence made
        else
            shared->set_voice(code);
    }
    w.libraries().save_settings_now();
    _show_state();
    // A second look 400 ms later catches a change of state that comes after the call above.
    QTimer::singleShot(400, w.messages().frame(), [this] { _show_state(); });
}

void ExtrasUi::prepare_speaker()
{
    speech::Speaker& s = speaker();
    if (s.can_prepare()) {
        s.prepare();
        // The timer shows the progress messages while the voice loads. Once the speaker is neither
        // waiting nor speaking, _read_tick() takes the single-page path and stops the timer.
        _read_timer->start();
    }
}

// Gives an empty string without a document or for an index outside 0 to page_count() - 1, so
// callers treat these like a page without text.
QString ExtrasUi::_page_text(int index) const
{
    PdfSession* session = w.steps().session();
    if (!session || index < 0 || index >= session->page_count())
        return {};
    // The paragraphs in the reading order the exports use, the pictures left out.
    QStringList paragraphs = output::paragraphs(std::as_const(*session).doc(), index);
    paragraphs.removeAll(QStringLiteral("[Picture]"));
    return paragraphs.join(QLatin1Char('\n'));
}

void ExtrasUi::read_page()
{
    if (!w.steps().session())
        return;
    // The flags must be set before _show_state(), because reading_state() answers "stopped" as
    // long as _stopped is true.
    _reading_to_end = false;
    _stopped = false;
    _held = false;
    _read_timer->stop();
    // A negative current page is read as the first one. The index counts from 0, hence page + 1 in
    // the status text.
    const int page = std::max(w.pages().page_view()->current_page(), 0);
    const QString text = _page_text(page);
    speaker().speak(text.trimmed().isEmpty() ? QStringLiteral("This page has no text.") : text);
    _show_state();
    _read_timer->start();
    // The hint is left out while a wait message is up, as it would replace it.
    if (!_show_wait())
        w.messages().show_status(QStringLiteral("Reading page %1 aloud. Shift+Ctrl+E stops.").arg(page + 1), 5000);
}

void ExtrasUi::read_to_end()
{
    if (!w.steps().session())
        return;
    _reading_to_end = true;
    _stopped = false;
    _held = false;
    // The tick counts on from this value and not from the page in view, so turning pages meanwhile
    // doesn't change what is read next.
    _reading_page = std::max(w.pages().page_view()->current_page(), 0);
    const QString text = _page_text(_reading_page);
    // A page without text speaks nothing, and the next tick moves on.
    speaker().speak(text.trimmed().isEmpty() ? QStringLiteral(" ") : text);
    _show_state();
    _read_timer->start();
    if (!_show_wait())
        w.messages().show_status(
            QStringLiteral("Reading aloud to the end. Shift+Ctrl+C pauses, Shift+Ctrl+E stops."), 6000);
}

// Shows the wait message for the speaker's status and returns true while one applies. The text is
// compared first, so a tick every 300 ms doesn't set the same message again.
bool ExtrasUi::_show_wait()
{
    const QString status = _speaker ? _speaker->status() : QString();
    const auto message = WAIT_MESSAGES.constFind(status);
    if (message != WAIT_MESSAGES.constEnd()) {
        if (w.messages().status_text() != *message)
            w.messages().show_status(*message);
        _waiting = true;
        return true;
    }
    // _waiting records that the message on show came from here. It is cleared once when the wait
    // ends, and later messages from elsewhere are not wiped.
    if (_waiting) {
        w.messages().show_status(QString());
        _waiting = false;
    }
    return false;
}

// Each tick goes through the same order: wait message, fallback notice, error, then the end of a
// single page or the move to the next one. An earlier step that returns holds back the later ones
// until another tick.
void ExtrasUi::_read_tick()
{
    const bool waiting = _show_wait();
    // A neural voice that failed is replaced by the system voice; the user hears why once.
    if (auto* neural = dynamic_cast<speech::NeuralSpeaker*>(_speaker.get()))
        if (const QString notice = neural->take_fallback_notice(); !notice.isEmpty())
            w.messages().show_status(notice, 10000);
    // A loading voice isn't speaking yet. Without this return, a single page would count as
    // finished and Read to End would skip ahead before a word was heard.
    if (waiting && !(_speaker && _speaker->speaking()))
        return;
    if (_speaker) {
        const QString error = _speaker->take_error();
        if (!error.isEmpty()) {
            // Stopped before the box opens: the box waits for an answer while events still run,
            // and a live timer would tick behind it.
            stop_reading();
            window_dialogs().box(w.messages().frame(), QMessageBox::Warning, QStringLiteral("Read Out Loud"),
                                 QStringLiteral("The reading voice didn't work:\n\n%1").arg(error), QMessageBox::Ok,
                                 QMessageBox::Ok);
            return;
        }
    }
    if (!_reading_to_end) {
        if (!_speaker || !_speaker->speaking()) {
            _read_timer->stop();
            _show_state();
        }
        return;
    }
    // An idle speaker means that the page is finished, unless the user paused. _held covers a
    // pause made between two pages, which the speaker itself doesn't report.
    if (_held || (_speaker && (_speaker->paused() || _speaker->speaking())))
        return;
    const int next = _reading_page + 1;
    PdfSession* session = w.steps().session();
    // In a document of 5 pages, reading from index 3 moves on to 4; the next step gives 5, which
    // is not below 5, so reading ends there.
    if (!session || next >= session->page_count()) {
        _reading_to_end = false;
        _read_timer->stop();
        _show_state();
        return;
    }
    _reading_page = next;
    w.pages().page_view()->go_to_page(next);
    const QString text = _page_text(next);
    // Blank text becomes a single space, so a page without words passes silently and a following
    // tick goes on.
    speaker().speak(text.trimmed().isEmpty() ? QStringLiteral(" ") : text);
}

void ExtrasUi::pause_or_resume()
{
    // When nothing is being read the command starts Read to End, so one button serves to start,
    // pause and resume.
    if (reading_state() == QStringLiteral("stopped")) {
        read_to_end();
        return;
    }
    speech::Speaker& s = speaker();
    if (_held || s.paused()) {
        _held = false;
        s.resume();
    } else {
        // The speaker ignores a pause while idle between two pages; the hold does not.
        _held = true;
        s.pause();
    }
    _show_state();
}

void ExtrasUi::stop_reading()
{
    _stopped = true;
    _reading_to_end = false;
    _held = false;
    _read_timer->stop();
    // A window that never used the speaker leaves it alone, so its stop doesn't cut off a reading
    // in another window. _stopped makes the state "stopped" at once, whatever the speaker still
    // reports.
    if (_speaker)
        if (auto& shared = _shared_speaker())
            shared->stop();
    _show_state();
}

QString ExtrasUi::reading_state() const
{
    // Between two pages of Read to End the speaker is idle, so _reading_to_end keeps the state
    // from dropping to "stopped" there. A single page has no such gap and ends with the speech.
    if (!_speaker || _stopped || (!_speaker->speaking() && !_reading_to_end))
        return QStringLiteral("stopped");
    return _held || _speaker->paused() ? QStringLiteral("paused") : QStringLiteral("playing");
}

void ExtrasUi::_show_state() { show_reading_state(w, reading_state()); }

}  // namespace vivuruzoriz
