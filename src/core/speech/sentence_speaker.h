#pragma once
// A speaker that cuts the text into sentences and makes the sound of the next sentences
// on one thread while another plays the current one. The engine is loaded on first need
// (or ahead of time by prepare) and kept for the speaker's life.
#include "core/speech/speaker.h"

#include <QMap>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace vivuruzoriz::speech {

using EngineLoader = std::function<std::shared_ptr<Engine>()>;
// Opens a sound output for this sample rate; throws when there is none.
using AudioOpener = std::function<std::unique_ptr<AudioOutput>(int rate)>;

class SentenceSpeaker : public Speaker {
public:
    // loading_status names what loading is about to do ("checking" or "loading"); without
    // it, "loading".
    SentenceSpeaker(EngineLoader load, AudioOpener open_output, std::function<QString()> loading_status = {});
    // Stops and joins every thread it started; they end within a block of sound or the
    // sentence being made, so this never holds up the program's exit for long.
    ~SentenceSpeaker() override;

    void speak(const QString& text) override;
    void pause() override;
    void resume() override;
    void stop() override;
    bool speaking() const override { return busy_.load(); }
    bool paused() const override { return paused_.load(); }
    int rate() const override { return rate_.load(); }
    void set_rate(int rate) override { rate_ = std::clamp(rate, -10, 10); }
    int volume() const override { return volume_.load(); }
    void set_volume(int volume) override { volume_ = std::clamp(volume, 0, 100); }
    QStringList voices() const override;
    bool wait(int ms) override;

    QString status() const override;
    QString take_error() override;
    bool can_prepare() const override { return true; }
    void prepare() override;
    QList<std::pair<QString, QString>> voice_labels() const override;
    void set_voice(const QString& description) override;
    QString default_voice() const override;

    // The voice id per engine name, read again for every sentence.
    void set_voice_for(const QString& engine, const QString& voice);
    QString voice_for(const QString& engine) const;
    // Loads the engine now on this thread (if not loaded yet); throws on failure.
    void load_engine() { ensure_engine_(); }
    // The loaded engine, or none before loading.
    std::shared_ptr<Engine> engine() const;

private:
    struct Queue;
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    bool current_(int job) const { return job_.load() == job; }
    void set_status_(const QString& status);
    void clear_preparing_();
    void fail_(const QString& text);
    std::shared_ptr<Engine> ensure_engine_();
    void start_(std::function<void()> body);
    void reap_();
    void maker_(int job, QStringList sentences, std::shared_ptr<Queue> queue);
    void player_(int job, std::shared_ptr<Queue> queue);

    EngineLoader load_;
    AudioOpener open_output_;
    std::function<QString()> loading_status_;
    std::atomic<int> job_{0};
    std::mutex job_lock_;
    std::atomic<bool> busy_{false};
    std::condition_variable busy_changed_;
    std::mutex busy_lock_;
    std::atomic<bool> paused_{false};
    std::condition_variable resume_;
    std::mutex resume_lock_;
    std::atomic<int> rate_{0};
    std::atomic<int> volume_{100};
    mutable std::mutex state_lock_;  // status, error and voices
    QString status_;
    QString error_;
    QMap<QString, QString> voice_for_;
    std::mutex engine_lock_;
    std::shared_ptr<Engine> engine_;
    bool preparing_ = false;
    std::mutex workers_lock_;
    std::list<Worker> workers_;
};

}  // namespace vivuruzoriz::speech
