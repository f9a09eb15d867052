/*
 * Turns sentences into samples, and text into phonemes, through the one espeak-ng instance of the
 * process. The library has to be initialised before it is used, which both the engine's
 * constructor and espeak_phonemes see to under the shared lock. Synthesis is synchronous:
 * espeak_Synth passes blocks of sound to collect, which appends them to the caller's vector, so
 * the sound is complete when the call returns. The chosen voice and rate belong to the library and
 * not to an engine object, so make sets both under the same lock as the synthesis.
 */
#include "core/speech/system_voice.h"
#include "core/base/error_log.h"

#include <espeak-ng/speak_lib.h>

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>

namespace vivuruzoriz::speech {
namespace {

// espeak-ng keeps one synthesizer per process: every call goes through this lock.
std::mutex& espeak_lock()
{
    static std::mutex lock;
    return lock;
}

int sample_rate = 0;  // set once, under the lock

// espeak-ng calls this for each block, and with a null wav at the end. Dividing by 32768 maps
// 16384 to 0.5 and -32768 to -1. Returning 0 lets synthesis go on; 1 would abort it.
int collect(short* wav, int count, espeak_EVENT* events)
{
    auto* out = static_cast<std::vector<float>*>(events->user_data);
    if (wav && out)
        for (int i = 0; i < count; ++i)
            out->push_back(static_cast<float>(wav[i]) / 32768.0f);
    return 0;
}

// Must hold the lock.
void initialise_locked()
{
    // The rate doubles as the "initialised" flag. A failure leaves it at 0, so the next caller
    // tries again.
    if (sample_rate > 0)
        return;
    const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
    if (rate <= 0)
        throw std::runtime_error("The system voice (espeak-ng) couldn't load its data.");
    espeak_SetSynthCallback(collect);
    sample_rate = rate;
}

}  // namespace

EspeakEngine::EspeakEngine()
{
    std::lock_guard guard(espeak_lock());
    initialise_locked();
    // The list ends with a null pointer. The name serves as id and label alike, since
    // espeak_SetVoiceByName in make takes it.
    for (const espeak_VOICE** v = espeak_ListVoices(nullptr); v && *v; ++v) {
        const QString id = QString::fromUtf8((*v)->identifier);
        // MBROLA voices need a separate program and data that are rarely installed.
        if (id.startsWith(QStringLiteral("mb/")))
            continue;
        const QString name = QString::fromUtf8((*v)->name);
        voices_.append({name, name});
    }
    std::sort(voices_.begin(), voices_.end(),
              [](const auto& a, const auto& b) { return a.second.compare(b.second, Qt::CaseInsensitive) < 0; });
}

QString EspeakEngine::default_voice() const
{
    const QString preferred = QLatin1String(DEFAULT_VOICE);
    for (const auto& [id, label] : voices_)
        if (id == preferred)
            return id;
    // Without the preferred voice, the first in sorted order; empty when there are no voices.
    return voices_.isEmpty() ? QString() : voices_.first().first;
}

Sound EspeakEngine::make(const QString& text, const QString& voice, double speed)
{
    // voices_ doesn't change after the constructor, so it is searched before the lock is taken.
    QString chosen = default_voice();
    for (const auto& [id, label] : voices_)
        if (id == voice)
            chosen = id;
    Sound sound;
    const QByteArray utf8 = text.toUtf8();
    std::lock_guard guard(espeak_lock());
    sound.rate = sample_rate;
    if (!chosen.isEmpty() && espeak_SetVoiceByName(chosen.toUtf8().constData()) != EE_OK)
        throw std::runtime_error("The system voice couldn't switch to " + chosen.toStdString() + ".");
    // With the normal rate of 175 words a minute, speed 2 gives 350 and 0.5 gives 88; the
    // library's limits are 80 and 450.
    const int wpm = std::clamp(static_cast<int>(std::lround(espeakRATE_NORMAL * speed)), espeakRATE_MINIMUM,
                               espeakRATE_MAXIMUM);
    espeak_SetParameter(espeakRATE, wpm, 0);
    // The size counts the terminating zero, hence the + 1. The vector's address comes back to
    // collect as the event's user_data.
    const espeak_ERROR err = espeak_Synth(utf8.constData(), static_cast<std::size_t>(utf8.size()) + 1, 0,
                                          POS_CHARACTER, 0, espeakCHARS_UTF8 | espeakENDPAUSE, nullptr,
                                          &sound.samples);
    if (err != EE_OK)
        throw std::runtime_error("The system voice couldn't speak this sentence.");
    return sound;
}

QString espeak_phonemes(const QString& text, const QString& language)
{
    const QByteArray utf8 = text.toUtf8();
    std::lock_guard guard(espeak_lock());
    initialise_locked();
    const QByteArray code = language.toUtf8();
    espeak_VOICE wanted{};
    wanted.languages = code.constData();
    // The code is tried as a voice name first, then as a language. wanted points into code's
    // bytes, so code must outlive the call.
    if (espeak_SetVoiceByName(code.constData()) != EE_OK && espeak_SetVoiceByProperties(&wanted) != EE_OK)
        throw std::runtime_error("espeak-ng has no voice for the language " + language.toStdString() + ".");
    QStringList clauses;
    const void* at = utf8.constData();
    // Each call translates one clause and moves at past it; at becomes null when the text is used
    // up.
    while (at) {
        const char* ipa = espeak_TextToPhonemes(&at, espeakCHARS_UTF8, espeakPHONEMES_IPA);
        if (ipa && *ipa)
            clauses << QString::fromUtf8(ipa).trimmed();
    }
    return clauses.join(QStringLiteral(", "));
}

bool system_voice_available()
{
    // Tried once; the answer, a failure included, is kept for the process.
    static const bool available = [] {
        try {
            EspeakEngine engine;
            return !engine.voices().isEmpty();
        } catch (const std::exception&) {
            return false;
        }
    }();
    return available;
}

SystemSpeaker::SystemSpeaker(AudioOpener open_output)
    : SentenceSpeaker([] { return std::make_shared<EspeakEngine>(); }, std::move(open_output))
{
    // A failure is logged and not thrown on, so the speaker can be made even where espeak-ng
    // doesn't load.
    try {
        load_engine();
    } catch (const std::exception&) {
        log_recovered(QStringLiteral("Loading the speech engine"), std::current_exception(),
                      QStringLiteral("Loading is tried again by the first reading, which reports the failure."));
    }
}

}  // namespace vivuruzoriz::speech
