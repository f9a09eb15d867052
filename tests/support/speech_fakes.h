#pragma once
// A voice engine and a sound sink for tests: no model and no sound device needed.
#include "core/speech/sentence_speaker.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vivuruzoriz::test {

using speech::AudioOpener;
using speech::AudioOutput;
using speech::Engine;
using speech::Sound;

// Each sentence sounds as 0.25 s of one value: its position among all sentences made + 1.
class FakeEngine : public Engine {
public:
    std::mutex lock;
    std::condition_variable changed;
    QStringList made;
    QList<double> speeds;
    QStringList voices_used;
    std::chrono::milliseconds delay{0};
    QString fail_on;
    int rate = 1000;
    std::function<int(const QString&)> rate_for;

    QString name() const override { return QStringLiteral("fake"); }
    QList<std::pair<QString, QString>> voices() const override
    {
        return {{QStringLiteral("v1"), QStringLiteral("Voice One")}, {QStringLiteral("v2"), QStringLiteral("Voice Two")}};
    }
    QString default_voice() const override { return QStringLiteral("v1"); }
    Sound make(const QString& text, const QString& voice, double speed) override
    {
        std::this_thread::sleep_for(delay);
        if (!fail_on.isEmpty() && text.contains(fail_on))
            throw std::runtime_error("the engine broke");
        std::lock_guard guard(lock);
        made << text;
        speeds << speed;
        voices_used << voice;
        Sound s;
        s.rate = rate_for ? rate_for(text) : rate;
        s.samples.assign(static_cast<std::size_t>(s.rate / 4), static_cast<float>(made.size()) / 10.0f);
        changed.notify_all();
        return s;
    }
    // Waits until `count` sentences are made; false when that takes over ten seconds.
    bool wait_made(qsizetype count)
    {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return made.size() >= count; });
    }
};

// Records what it is given; optionally takes real time per block like a device. A gated
// sink holds each block until the test lets it through, so the test knows where the player
// stands: `begun` writes have started, `written` have ended.
struct Recording {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<float> samples;
    QList<int> opened;
    bool paced = false;
    bool gated = false;
    int allowed = 0;
    int begun = 0;
    int written = 0;

    AudioOpener opener()
    {
        return [this](int rate) {
            {
                std::lock_guard guard(lock);
                opened << rate;
            }
            struct Output : AudioOutput {
                Recording* r;
                int rate;
                void write(const float* s, std::size_t n) override
                {
                    if (r->paced)
                        std::this_thread::sleep_for(std::chrono::microseconds(1000000LL * static_cast<long long>(n) / rate));
                    std::unique_lock guard(r->lock);
                    const int mine = ++r->begun;
                    r->changed.notify_all();
                    // Bounded, so a failing test ends instead of hanging the player it joins.
                    r->changed.wait_for(guard, std::chrono::seconds(30), [&] { return !r->gated || r->allowed >= mine; });
                    r->samples.insert(r->samples.end(), s, s + n);
                    ++r->written;
                    r->changed.notify_all();
                }
            };
            auto out = std::make_unique<Output>();
            out->r = this;
            out->rate = rate;
            return std::unique_ptr<AudioOutput>(std::move(out));
        };
    }
    std::size_t size()
    {
        std::lock_guard guard(lock);
        return samples.size();
    }
    // A gated sink lets `blocks` more through.
    void let_through(int blocks)
    {
        std::lock_guard guard(lock);
        allowed += blocks;
        changed.notify_all();
    }
    // Every block goes through from now on.
    void open_gate()
    {
        std::lock_guard guard(lock);
        gated = false;
        changed.notify_all();
    }
    // Waits until `ready` holds (asked under the lock); false when that takes over ten seconds.
    bool wait_until(const std::function<bool()>& ready)
    {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), ready);
    }
};

}  // namespace vivuruzoriz::test
