#pragma once
// Speakers: one interface for every voice. speak, pause, resume and stop return at once
// while the speech goes on in the background; the state is read by polling.
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

namespace vivuruzoriz::speech {

// The speech of one sentence: mono samples in -1..1 and their rate per second.
struct Sound {
    std::vector<float> samples;
    int rate = 22050;
};

// A voice engine: makes the sound of one sentence. make may run on two threads at once.
class Engine {
public:
    virtual ~Engine() = default;
    virtual QString name() const = 0;
    // (voice id, label), in the order offered to the user.
    virtual QList<std::pair<QString, QString>> voices() const = 0;
    virtual QString default_voice() const = 0;
    // speed is a factor: 1 is normal. An unknown voice speaks with the default one.
    virtual Sound make(const QString& text, const QString& voice, double speed) = 0;
};

// One open sound output. write blocks until the device has taken the samples, which
// paces the player in real time.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    virtual void write(const float* samples, std::size_t count) = 0;
};

class Speaker {
public:
    virtual ~Speaker() = default;
    virtual void speak(const QString& text) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void stop() = 0;
    virtual bool speaking() const = 0;
    virtual bool paused() const = 0;
    // -10 slowest, 0 normal, 10 fastest.
    virtual int rate() const = 0;
    virtual void set_rate(int rate) = 0;
    // 0 to 100.
    virtual int volume() const = 0;
    virtual void set_volume(int volume) = 0;
    virtual QStringList voices() const = 0;
    // Blocks up to ms milliseconds; true when speaking has ended.
    virtual bool wait(int ms) = 0;

    // What the voice is doing before any sound comes: "checking", "loading", "preparing"
    // or empty. Voices without a loading step always say empty.
    virtual QString status() const { return {}; }
    // The last failure of a background thread, cleared by reading it.
    virtual QString take_error() { return {}; }
    // Voices that load in the background can start loading before the first reading.
    virtual bool can_prepare() const { return false; }
    virtual void prepare() {}
    // (description, label) of each voice, and choosing one by its description; a
    // description no voice has changes nothing.
    virtual QList<std::pair<QString, QString>> voice_labels() const { return {}; }
    virtual void set_voice(const QString& description) { (void)description; }
    // The voice that speaks when none is chosen; empty while that isn't known yet.
    virtual QString default_voice() const { return {}; }
};

}  // namespace vivuruzoriz::speech
