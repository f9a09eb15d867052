#pragma once
// The system voice: espeak-ng, made into samples here and played by the sentence speaker,
// so pause, stop and volume act within a block of sound.
#include "core/speech/sentence_speaker.h"

namespace vivuruzoriz::speech {

// Voices are named as espeak-ng names them ("English (America)").
class EspeakEngine : public Engine {
public:
    static constexpr const char* DEFAULT_VOICE = "English (America)";

    // Loads espeak-ng's data (once per process); throws when it can't.
    EspeakEngine();
    QString name() const override { return QStringLiteral("espeak-ng"); }
    QList<std::pair<QString, QString>> voices() const override { return voices_; }
    QString default_voice() const override;
    Sound make(const QString& text, const QString& voice, double speed) override;

private:
    QList<std::pair<QString, QString>> voices_;
};

// The IPA phonemes of a text in espeak-ng's voice for this language ("en-us", "en-gb"), with
// stress marks; clauses are joined by ", ". Shares espeak-ng with the system voice.
QString espeak_phonemes(const QString& text, const QString& language);

// Whether espeak-ng and its data load here: what "reading aloud is available" means on a
// system without neural voices.
bool system_voice_available();

// The system voice behind the speaker interface: loaded when made (it takes milliseconds),
// so it has nothing to prepare and no loading status, and it lists its voices at once.
class SystemSpeaker : public SentenceSpeaker {
public:
    explicit SystemSpeaker(AudioOpener open_output);
    QString status() const override { return {}; }
    bool can_prepare() const override { return false; }
    void prepare() override {}
};

}  // namespace vivuruzoriz::speech
