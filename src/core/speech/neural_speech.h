#pragma once
// The neural voices: the Kokoro and Piper voice-model families, run offline through ONNX
// Runtime. The model files are data outside the program, found in the models folder at run
// time and never downloaded.
#include "core/speech/sentence_speaker.h"

#include <QMap>

#include <functional>
#include <memory>
#include <optional>

namespace vivuruzoriz::speech {

// "auto" takes Kokoro only when it makes speech at least this many times faster than real time.
inline constexpr double KOKORO_MIN_SPEED = 1.6;
inline constexpr const char* KOKORO_MODEL = "kokoro-v1.0.onnx";
inline constexpr const char* KOKORO_VOICES = "voices-v1.0.bin";
inline constexpr const char* TEST_SENTENCE =
    "This is a short test of the reading voice, to see how fast it runs on this computer.";

// (voice id, label), in the order offered.
extern const QList<std::pair<QString, QString>> KOKORO_VOICE_NAMES;
extern const QList<std::pair<QString, QString>> PIPER_VOICE_NAMES;
// The voice each engine speaks with when none was chosen; Piper's must be installed, so it
// falls back to the first installed voice.
QString default_kokoro_voice();
QString default_piper_voice(const QList<std::pair<QString, QString>>& installed);

// The models folder: VIVURUZORIZ_MODELS, then "models" in the program's data folder, beside
// the program, beside a "versions" folder holding it, and at the source tree's root.
std::optional<QString> models_dir();
// Without root, models_dir() is asked.
bool kokoro_available(std::optional<QString> root = std::nullopt);
QStringList piper_voices(std::optional<QString> root = std::nullopt);
// The installed Piper voices as (id, label): the label from PIPER_VOICE_NAMES, else the id.
QList<std::pair<QString, QString>> piper_voice_choices(std::optional<QString> root = std::nullopt);
bool available(std::optional<QString> root = std::nullopt);

// Kokoro: one model for every voice, the voices' style data in one file.
class KokoroEngine : public Engine {
public:
    explicit KokoroEngine(const QString& root);
    ~KokoroEngine() override;
    QString name() const override { return QStringLiteral("kokoro"); }
    QList<std::pair<QString, QString>> voices() const override { return voices_; }
    QString default_voice() const override { return default_kokoro_voice(); }
    Sound make(const QString& text, const QString& voice, double speed) override;

private:
    struct Model;
    std::unique_ptr<Model> model_;
    QList<std::pair<QString, QString>> voices_;
};

// Piper: one model per voice, each loaded on first use and kept.
class PiperEngine : public Engine {
public:
    explicit PiperEngine(const QString& root);
    ~PiperEngine() override;
    QString name() const override { return QStringLiteral("piper"); }
    QList<std::pair<QString, QString>> voices() const override { return voices_; }
    QString default_voice() const override { return default_; }
    Sound make(const QString& text, const QString& voice, double speed) override;

private:
    struct Voice;
    std::shared_ptr<Voice> voice_(const QString& id);

    QString folder_;
    QList<std::pair<QString, QString>> voices_;
    QString default_;
    std::mutex lock_;
    QMap<QString, std::shared_ptr<Voice>> loaded_;
};

// How many times faster than real time the engine speaks here (one untimed warm-up first).
double measure(Engine& engine, const QString& voice = QString());

// "kokoro" or "piper" from the models folder; throws with a sentence for the user.
std::shared_ptr<Engine> load_engine(const QString& name, std::optional<QString> root = std::nullopt);

struct EngineChoice {
    std::shared_ptr<Engine> engine;
    std::optional<double> kokoro_speed;  // set when a timing took place
};
using Measure = std::function<double(Engine&)>;
// The engine to read with. "auto" without a known engine times Kokoro (through measure_with
// when given) and keeps it only at KOKORO_MIN_SPEED or faster, or when there is no Piper voice.
EngineChoice choose_engine(const QString& preference = QStringLiteral("auto"),
                           std::optional<QString> root = std::nullopt, const QString& known = QString(),
                           const Measure& measure_with = {});

// Told (engine, Kokoro's measured speed) on the loading thread once the engine is loaded.
using OnEngine = std::function<void(const std::shared_ptr<Engine>&, std::optional<double>)>;

// The neural voice behind the speaker interface. Making it loads nothing; the engine is
// chosen and loaded by prepare() or the first reading and kept for the speaker's life.
class NeuralSpeaker : public SentenceSpeaker {
public:
    NeuralSpeaker(const QString& preference = QStringLiteral("auto"), const QMap<QString, QString>& voices = {},
                  int rate = 0, const QString& known = QString(), OnEngine on_engine = {},
                  std::optional<QString> root = std::nullopt, AudioOpener open_output = {});
    QString preference() const { return preference_; }
    // Once a neural voice has failed and the system voice reads instead, a sentence saying so,
    // given once; empty otherwise. Safe to call from any thread.
    QString take_fallback_notice();

    struct FallbackNotice;

private:
    NeuralSpeaker(const QString& preference, const QMap<QString, QString>& voices, int rate, const QString& known,
                  OnEngine on_engine, std::optional<QString> root, AudioOpener open_output,
                  std::shared_ptr<FallbackNotice> notice);
    QString preference_;
    std::shared_ptr<FallbackNotice> notice_;
};

}  // namespace vivuruzoriz::speech
