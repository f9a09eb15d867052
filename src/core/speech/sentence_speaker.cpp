/*
 * Speaks a text with two threads per job: maker_ turns sentences into sound, player_ writes that
 * sound to an audio output, and a small queue joins them. Both speak and stop raise job_, and a
 * worker whose number is no longer current leaves at its next test, so neither call waits for old
 * threads. Failures on the threads are kept for take_error. Each group of shared state has its own
 * mutex; engine_lock_ may be held while state_lock_ is taken, so never take them the other way
 * round.
 */
#include "core/speech/sentence_speaker.h"

#include "core/speech/sentences.h"
#include "core/base/error_log.h"

#include <chrono>
#include <deque>
#include <exception>
#include <optional>

namespace vivuruzoriz::speech {
namespace {

constexpr auto TRY = std::chrono::milliseconds(200);  // one wait of the queue before the job is tested again
constexpr auto PAUSE_STEP = std::chrono::milliseconds(100);

// An exception_ptr can only be read by throwing it again. It must not be null, which holds for
// callers inside a catch block.
QString what_of(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

}  // namespace

// At most 3 sentences wait between the maker and the player; an empty optional marks the end.
struct SentenceSpeaker::Queue {
    static constexpr std::size_t LIMIT = 3;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::optional<Sound>> items;

    // Moves the item out only on success. After a false return it is untouched, so the maker can
    // offer the same sentence again.
    bool put(std::optional<Sound>& item)
    {
        std::unique_lock guard(lock);
        if (!changed.wait_for(guard, TRY, [this] { return items.size() < LIMIT; }))
            return false;
        items.push_back(std::move(item));
        // One condition serves both a full and an empty queue, so everyone is woken and tests
        // their own predicate.
        changed.notify_all();
        return true;
    }
    // Nothing when the wait ran out; else the item (an empty optional at the end).
    std::optional<std::optional<Sound>> take()
    {
        std::unique_lock guard(lock);
        if (!changed.wait_for(guard, TRY, [this] { return !items.empty(); }))
            return std::nullopt;
        std::optional<Sound> item = std::move(items.front());
        items.pop_front();
        changed.notify_all();
        return item;
    }
};

SentenceSpeaker::SentenceSpeaker(EngineLoader load, AudioOpener open_output, std::function<QString()> loading_status)
    : load_(std::move(load)), open_output_(std::move(open_output)), loading_status_(std::move(loading_status))
{
}

SentenceSpeaker::~SentenceSpeaker()
{
    // Raises the job number first; without that the joins below would wait for the whole text to
    // be read.
    stop();
    std::list<Worker> workers;
    {
        std::lock_guard guard(workers_lock_);
        workers.swap(workers_);
    }
    for (Worker& w : workers)
        w.thread.join();
}

void SentenceSpeaker::start_(std::function<void()> body)
{
    // Finished threads are collected here, so the list doesn't grow with every text spoken.
    reap_();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard guard(workers_lock_);
    // The flag is shared, so the thread can set it wherever its list entry has moved. An exception
    // leaving a thread would end the program, so a body has to catch its own.
    workers_.push_back({std::thread([body = std::move(body), done] {
                            body();
                            *done = true;
                        }),
                        done});
}

void SentenceSpeaker::reap_()
{
    std::list<Worker> finished;
    {
        std::lock_guard guard(workers_lock_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (it->done->load()) {
                // The iterator steps on before splice moves its node to the other list; otherwise
                // the loop would go on in finished.
                finished.splice(finished.end(), workers_, it++);
            } else {
                ++it;
            }
        }
    }
    // Joined without the lock. Their flags are set, so these threads have nothing left to do but
    // return.
    for (Worker& w : finished)
        w.thread.join();
}

QString SentenceSpeaker::status() const
{
    std::lock_guard guard(state_lock_);
    return status_;
}

void SentenceSpeaker::set_status_(const QString& status)
{
    std::lock_guard guard(state_lock_);
    status_ = status;
}

void SentenceSpeaker::clear_preparing_()
{
    std::lock_guard guard(state_lock_);
    // Only this word is cleared, so stopping during a load leaves the loading status visible.
    if (status_ == QStringLiteral("preparing"))
        status_.clear();
}

QString SentenceSpeaker::take_error()
{
    std::lock_guard guard(state_lock_);
    // Reading the error also clears it, so each one is reported once. A newer failure replaces one
    // not yet taken.
    return std::exchange(error_, QString());
}

void SentenceSpeaker::fail_(const QString& text)
{
    std::lock_guard guard(state_lock_);
    error_ = text;
}

std::shared_ptr<Engine> SentenceSpeaker::engine() const
{
    std::lock_guard guard(state_lock_);
    return engine_;
}

void SentenceSpeaker::set_voice_for(const QString& engine, const QString& voice)
{
    std::lock_guard guard(state_lock_);
    voice_for_.insert(engine, voice);
}

QString SentenceSpeaker::voice_for(const QString& engine) const
{
    std::lock_guard guard(state_lock_);
    return voice_for_.value(engine);
}

QStringList SentenceSpeaker::voices() const
{
    QStringList labels;
    // engine() returns its own shared pointer, so state_lock_ isn't held while the engine lists
    // its voices.
    if (const auto e = engine())
        for (const auto& [id, label] : e->voices())
            labels << label;
    return labels;
}

QList<std::pair<QString, QString>> SentenceSpeaker::voice_labels() const
{
    QList<std::pair<QString, QString>> out;
    if (const auto e = engine())
        for (const auto& [id, label] : e->voices())
            out.append({id, label});
    return out;
}

QString SentenceSpeaker::default_voice() const
{
    const auto e = engine();
    return e ? e->default_voice() : QString();
}

void SentenceSpeaker::set_voice(const QString& description)
{
    const auto e = engine();
    if (!e) {
        set_voice_for(QString(), description);  // checked by the engine when it speaks
        return;
    }
    // Compared with the ids, not the labels; an unknown id leaves the chosen voice as it was.
    for (const auto& [id, label] : e->voices())
        if (id == description)
            set_voice_for(e->name(), id);
}

std::shared_ptr<Engine> SentenceSpeaker::ensure_engine_()
{
    // Held for the whole load, so a second caller, such as maker_ during prepare, waits here and
    // then finds the engine already there.
    std::lock_guard guard(engine_lock_);
    if (auto e = engine())
        return e;
    set_status_(loading_status_ ? loading_status_() : QStringLiteral("loading"));
    std::shared_ptr<Engine> loaded;
    // The exception is kept so that the status can be reset before it goes on to the caller. After
    // a failure engine_ stays null, and the next call tries again.
    std::exception_ptr failure;
    try {
        loaded = load_();
    } catch (...) {
        failure = std::current_exception();
    }
    {
        std::lock_guard state(state_lock_);
        status_ = busy_.load() ? QStringLiteral("preparing") : QString();
        engine_ = loaded;
    }
    if (failure)
        std::rethrow_exception(failure);
    return loaded;
}

void SentenceSpeaker::prepare()
{
    {
        // Test and flag share one lock, so two quick calls start one thread, not two.
        std::lock_guard guard(state_lock_);
        if (engine_ || preparing_)
            return;
        preparing_ = true;
    }
    start_([this] {
        try {
            ensure_engine_();
        } catch (...) {
            fail_(what_of(std::current_exception()));
        }
    });
}

void SentenceSpeaker::speak(const QString& text)
{
    stop();
    QStringList parts = sentences(text);
    if (parts.isEmpty())
        return;
    // The first piece may be split in two: a shorter one is made sooner, so sound begins earlier.
    const QStringList first = split_first(parts.takeFirst());
    parts = first + parts;
    int job;
    {
        std::lock_guard guard(job_lock_);
        // On a new speaker the stop above makes the number 1 and this text becomes job 2.
        job = ++job_;
    }
    {
        std::lock_guard guard(state_lock_);
        if (status_ != QStringLiteral("checking") && status_ != QStringLiteral("loading"))
            status_ = QStringLiteral("preparing");
    }
    // Set before the threads start. Set afterwards, it could overwrite the false of a player that
    // had already ended, and wait would run out for nothing.
    busy_ = true;
    {
        std::lock_guard guard(resume_lock_);
        paused_ = false;
    }
    resume_.notify_all();
    // A fresh queue for each job, so an old maker still busy with a sentence can't put it into the
    // new text. The shared pointer keeps it until both threads are done.
    auto queue = std::make_shared<Queue>();
    start_([this, job, parts, queue] { maker_(job, parts, queue); });
    start_([this, job, queue] { player_(job, queue); });
}

void SentenceSpeaker::maker_(int job, QStringList parts, std::shared_ptr<Queue> queue)
{
    try {
        const auto engine = ensure_engine_();
        for (const QString& sentence : parts) {
            if (!current_(job))
                break;
            // Voice and rate are read again for each sentence, so a change is heard only after the
            // sentences already made, up to three of them in the queue.
            QString voice = voice_for(engine->name());
            if (voice.isEmpty())
                voice = voice_for(QString());
            std::optional<Sound> piece = engine->make(sentence, voice, speed_from_rate(rate_.load()));
            // put gives up after a short wait so that the job is tested again; a maker facing a
            // full queue would otherwise never notice a stop.
            while (current_(job) && !queue->put(piece)) {
            }
        }
    } catch (...) {
        fail_(what_of(std::current_exception()));
    }
    // Sent after a failure too, so the player finishes what was queued and then ends instead of
    // polling for more.
    std::optional<Sound> end;
    while (current_(job) && !queue->put(end)) {
    }
}

void SentenceSpeaker::player_(int job, std::shared_ptr<Queue> queue)
{
    std::unique_ptr<AudioOutput> output;
    int output_rate = 0;
    std::vector<float> block;
    try {
        while (current_(job)) {
            auto item = queue->take();
            if (!item)
                continue;
            if (!*item)
                break;
            const Sound& piece = **item;
            // The output is kept between sentences and reopened only when the sample rate changes,
            // the old one being closed first.
            if (!output || output_rate != piece.rate) {
                output.reset();
                output = open_output_(piece.rate);
                output_rate = piece.rate;
            }
            // A tenth of a second: 2205 samples at 22050 per second. A stop, pause or volume
            // change takes effect at the next block. The minimum of 1 keeps the loop moving at
            // rates below 10.
            const std::size_t step = std::max<std::size_t>(1, static_cast<std::size_t>(piece.rate / 10));
            for (std::size_t at = 0; at < piece.samples.size(); at += step) {
                {
                    std::unique_lock guard(resume_lock_);
                    // The job is tested along with the pause, so stopping a paused text ends it
                    // too.
                    while (paused_.load() && current_(job))
                        resume_.wait_for(guard, PAUSE_STEP);
                }
                // Leaves the block loop only; the outer loop makes the same test and ends the job.
                if (!current_(job))
                    break;
                const std::size_t n = std::min(step, piece.samples.size() - at);
                const float gain = static_cast<float>(std::clamp(volume_.load(), 0, 100)) / 100.0f;
                // Scaled in a copy, with the volume as a factor: 50 gives 0.5. The same vector is
                // reused for each block.
                block.assign(piece.samples.begin() + static_cast<std::ptrdiff_t>(at),
                             piece.samples.begin() + static_cast<std::ptrdiff_t>(at + n));
                for (float& s : block)
                    s *= gain;
                output->write(block.data(), block.size());
                clear_preparing_();
            }
        }
    } catch (...) {
        fail_(what_of(std::current_exception()));
    }
    try {
        output.reset();
    } catch (...) {
        log_recovered(QStringLiteral("Closing the sound output"), std::current_exception(),
                      QStringLiteral("The reading has ended either way."));
    }
    // A stopped job leaves the flags alone, because they may already belong to the next text.
    if (current_(job)) {
        // The status first: whoever waits for the end must not still see "preparing".
        clear_preparing_();
        {
            // busy_ is atomic, yet it is changed under the lock: otherwise wait could test it,
            // miss the notification and sleep until its time runs out.
            std::lock_guard guard(busy_lock_);
            busy_ = false;
        }
        busy_changed_.notify_all();
    }
}

void SentenceSpeaker::pause()
{
    // Does nothing unless a text is being read. The maker isn't paused and goes on until the queue
    // is full.
    if (!busy_.load() || paused_.load())
        return;
    std::lock_guard guard(resume_lock_);
    paused_ = true;
}

void SentenceSpeaker::resume()
{
    {
        std::lock_guard guard(resume_lock_);
        if (!paused_.load())
            return;
        paused_ = false;
    }
    resume_.notify_all();
}

void SentenceSpeaker::stop()
{
    {
        std::lock_guard guard(job_lock_);
        // Raised before the pause is lifted, so a player woken below finds its job outdated and
        // doesn't play on.
        ++job_;
    }
    {
        std::lock_guard guard(resume_lock_);
        paused_ = false;
    }
    resume_.notify_all();
    clear_preparing_();
    {
        std::lock_guard guard(busy_lock_);
        // Cleared here because the outdated player won't do it; callers of wait are released at
        // once, though the threads may still be ending.
        busy_ = false;
    }
    busy_changed_.notify_all();
}

bool SentenceSpeaker::wait(int ms)
{
    std::unique_lock guard(busy_lock_);
    // True once nothing is being read, whether it ended or was stopped; false when the time ran
    // out.
    return busy_changed_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return !busy_.load(); });
}

}  // namespace vivuruzoriz::speech
