/*
 * Tests neural speech at three levels: finding voices in a models folder, loading an engine and
 * making sound with it, and a NeuralSpeaker playing text on its own threads. Small generated
 * models make the sound checkable: its level carries the number of tokens the model received, and
 * its length is that number scaled by the speed. A Recording stands in for the audio device, and
 * with its gate on, blocks pass only as the test allows, which fixes where the player stands at a
 * pause or stop. The recording has to outlive the speaker that writes to it, so it is declared
 * first.
 */
#include "core/speech/neural_speech.h"
#include "core/speech/onnx_runtime.h"
#include "core/speech/system_voice.h"

#include "env_var.h"
#include "speech_fakes.h"
#include "voice_models.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

using namespace vivuruzoriz::speech;
using namespace std::chrono_literals;
using vivuruzoriz::test::EnvVar;
using vivuruzoriz::test::Recording;
using vivuruzoriz::test::SAMPLES_PER_TOKEN;
using vivuruzoriz::test::write_kokoro;
using vivuruzoriz::test::write_piper_voice;

namespace {

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body and
// before any engine is loaded; in a helper it would only leave the helper.
#define NEED_RUNTIME()                                                                                     \
    if (onnx_runtime_path().isEmpty())                                                                     \
    GTEST_SKIP() << "ONNX Runtime (libonnxruntime.so.1) isn't installed: run scripts/setup"

// The runs of equal samples in a recording: (value, length).
std::vector<std::pair<float, std::size_t>> runs(const std::vector<float>& samples)
{
    // Exact float comparison is enough because one sentence's samples all carry the same level.
    // {0.02, 0.02, 0.03} gives (0.02, 2), (0.03, 1). Neighbouring sentences with the same token
    // count would merge into one run, so callers need texts of different lengths.
    std::vector<std::pair<float, std::size_t>> out;
    for (float s : samples) {
        if (!out.empty() && out.back().first == s)
            ++out.back().second;
        else
            out.push_back({s, 1});
    }
    return out;
}

// The test models' sound is (tokens / 1000) for tokens * SAMPLES_PER_TOKEN / speed samples.
std::size_t tokens_of(float level) { return static_cast<std::size_t>(std::lround(level * 1000.0)); }

TEST(NeuralVoices, ModelsFolderAndInstalledVoices)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    QDir().mkpath(root + "/piper");
    QDir().mkpath(root + "/kokoro");
    EnvVar env("VIVURUZORIZ_MODELS", root.toUtf8());
    EXPECT_EQ(models_dir(), QDir::cleanPath(root));
    // Both engine folders exist but are empty, and that alone doesn't count as having a voice.
    EXPECT_FALSE(available());

    // zz_voice is written first but expected last, so the list must be sorted by name. The model
    // without its config is left out.
    write_piper_voice(root, QStringLiteral("zz_voice"));
    write_piper_voice(root, QStringLiteral("en_US-joe-medium"));
    write_piper_voice(root, QStringLiteral("no_config"), /*with_config=*/false);
    EXPECT_EQ(piper_voices(), (QStringList{"en_US-joe-medium", "zz_voice"}));
    EXPECT_TRUE(available());

    // Kokoro needs both of its files.
    QFile model(root + "/kokoro/kokoro-v1.0.onnx");
    // Empty files are enough here, since the check is about the files being present and not about
    // what they hold.
    ASSERT_TRUE(model.open(QIODevice::WriteOnly));
    model.close();
    EXPECT_FALSE(kokoro_available(root));
    QFile voices(root + "/kokoro/voices-v1.0.bin");
    ASSERT_TRUE(voices.open(QIODevice::WriteOnly));
    voices.close();
    EXPECT_TRUE(kokoro_available(root));

    // A folder named by the variable that doesn't exist is passed over.
    EnvVar gone("VIVURUZORIZ_MODELS", QByteArray(root.toUtf8() + "/missing"));
    // Another models folder may be installed on this machine, so the test only rules out the
    // missing path. An empty optional also passes, as it differs from every value.
    EXPECT_NE(models_dir(), QDir::cleanPath(root + "/missing"));
}

TEST(NeuralVoices, LoadingFailsWithASentence)
{
    QTemporaryDir dir;
    // An unknown engine name is a caller's mistake and gets a different exception type from a
    // missing voice, which is a runtime_error with a sentence for the user.
    EXPECT_THROW(load_engine(QStringLiteral("espeak"), dir.path()), std::invalid_argument);
    try {
        load_engine(QStringLiteral("piper"), dir.path());
        FAIL() << "no Piper voice";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No Piper voice was found in the models folder.");
    }
    // Without a models folder the speaker reads with the system voice, or without one
    // reports it and stops speaking.
    EnvVar env("VIVURUZORIZ_MODELS", QByteArray(dir.path().toUtf8() + "/none"));
    // Even with the variable pointing nowhere, an installed folder can be found. The speaker below
    // is given no folder of its own, so it could then load a real voice and the expectations
    // wouldn't hold.
    if (models_dir())
        GTEST_SKIP() << "a models folder is installed at " << models_dir()->toStdString();
    Recording sink;
    NeuralSpeaker speaker(QStringLiteral("piper"), {}, 0, {}, {}, std::nullopt, sink.opener());
    speaker.speak(QStringLiteral("Hello there."));
    ASSERT_TRUE(speaker.wait(10000));
    EXPECT_FALSE(speaker.speaking());
    if (system_voice_available()) {
        EXPECT_EQ(speaker.take_error(), QString());
        EXPECT_EQ(sink.opened, QList<int>{22050});
        EXPECT_GT(sink.size(), 1000u);
    } else {
        EXPECT_EQ(speaker.take_error(), QStringLiteral("The voice files (models folder) weren't found."));
    }
}

TEST(NeuralVoices, PiperMakesSpeechScaledBySpeed)
{
    NEED_RUNTIME();
    QTemporaryDir dir;
    write_piper_voice(dir.path(), QStringLiteral("en_US-joe-medium"));
    write_piper_voice(dir.path(), QStringLiteral("en_US-kristin-medium"));
    const auto engine = load_engine(QStringLiteral("piper"), dir.path());
    EXPECT_EQ(engine->name(), QStringLiteral("piper"));
    // Joe comes first in the list, yet Kristin is the default, so the default isn't simply the
    // first voice.
    EXPECT_EQ(engine->default_voice(), QStringLiteral("en_US-kristin-medium"));
    EXPECT_EQ(engine->voices(), (QList<std::pair<QString, QString>>{{"en_US-joe-medium", "Joe (US, male)"},
                                                                    {"en_US-kristin-medium", "Kristin (US, female)"}}));
    // A voice that isn't installed must still give sound. The calls below pass an empty name and
    // expect the same token count.
    const Sound normal = engine->make(QStringLiteral("Hello from the reading voice."), QStringLiteral("nobody"), 1.0);
    EXPECT_EQ(normal.rate, vivuruzoriz::test::PIPER_TEST_RATE);
    ASSERT_FALSE(normal.samples.empty());
    // The phonemes reached the model: start, each phoneme and its pad, end.
    const std::size_t tokens = tokens_of(normal.samples.front());
    // The text has 29 characters, and the pads between phonemes push the count above that. The
    // bound is loose so that it doesn't depend on the exact phonemes.
    EXPECT_GT(tokens, 30u);
    EXPECT_EQ(normal.samples.size(), tokens * SAMPLES_PER_TOKEN);
    const Sound fast = engine->make(QStringLiteral("Hello from the reading voice."), QString(), 2.0);
    EXPECT_EQ(fast.samples.size(), tokens * SAMPLES_PER_TOKEN / 2);
    const Sound slow = engine->make(QStringLiteral("Hello from the reading voice."), QString(), 0.5);
    EXPECT_EQ(slow.samples.size(), tokens * SAMPLES_PER_TOKEN * 2);
}

TEST(NeuralVoices, KokoroSpeaksWithTheChosenVoicesStyle)
{
    NEED_RUNTIME();
    // Both exports: "tokens" with a float speed, and "input_ids" with an int32 speed.
    for (const bool other : {false, true}) {
        SCOPED_TRACE(other ? "input_ids, int32 speed" : "tokens, float speed");
        QTemporaryDir dir;
        // The number beside each voice is its style, which the test model adds to the level: 20
        // tokens sound at 0.02 with af_heart and at 2.02 with bm_george. The last field picks the
        // export.
        write_kokoro(dir.path(), {{"af_heart", 0.0f}, {"bm_george", 2.0f}, {"xx_unlisted", 4.0f}}, {other});
        const auto engine = load_engine(QStringLiteral("kokoro"), dir.path());
        EXPECT_EQ(engine->voices(), (QList<std::pair<QString, QString>>{{"af_heart", "Heart (US, female)"},
                                                                        {"bm_george", "George (UK, male)"}}));
        const Sound heart = engine->make(QStringLiteral("Good morning."), QStringLiteral("af_heart"), 1.0);
        EXPECT_EQ(heart.rate, 24000);
        ASSERT_FALSE(heart.samples.empty());
        const std::size_t tokens = tokens_of(heart.samples.front());
        EXPECT_GT(tokens, 8u);
        EXPECT_EQ(heart.samples.size(), tokens * SAMPLES_PER_TOKEN);
        const Sound george = engine->make(QStringLiteral("Good morning."), QStringLiteral("bm_george"), 2.0);
        ASSERT_FALSE(george.samples.empty());
        // George's style has to come off before the level is read as tokens: 2.02 - 2.0 gives 20,
        // where the raw level would give 2020.
        const std::size_t george_tokens = tokens_of(george.samples.front() - 2.0f);
        EXPECT_GT(george_tokens, 8u);
        EXPECT_EQ(george.samples.size(), george_tokens * SAMPLES_PER_TOKEN / 2);
        // A voice the system doesn't offer speaks with Heart.
        const Sound other_voice = engine->make(QStringLiteral("Good morning."), QStringLiteral("xx_unlisted"), 1.0);
        // Had the unlisted voice's own style been used, each sample would lie 4.0 higher than
        // Heart's.
        EXPECT_EQ(other_voice.samples, heart.samples);
    }
}

TEST(NeuralVoices, SpeakerMakesSentencesInOrderAtTheRate)
{
    NEED_RUNTIME();
    QTemporaryDir dir;
    write_piper_voice(dir.path(), QStringLiteral("en_US-joe-medium"));
    Recording sink;
    NeuralSpeaker speaker(QStringLiteral("piper"), {}, -10, {}, {}, dir.path(), sink.opener());
    // The sentences differ clearly in length, so their levels differ and runs() can tell them
    // apart.
    const QStringList said{"Yes.", "This second sentence is clearly a good deal longer.", "A third one."};
    speaker.speak(said.join(' '));
    ASSERT_TRUE(speaker.wait(10000));
    EXPECT_TRUE(speaker.take_error().isEmpty());
    const auto got = runs(sink.samples);
    ASSERT_EQ(got.size(), 3u);
    // A second engine, used directly, supplies the expected token counts. Speed 1.0 will do,
    // because speed changes the length of the sound and not its level.
    const auto engine = load_engine(QStringLiteral("piper"), dir.path());
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t tokens = tokens_of(engine->make(said[int(i)], QString(), 1.0).samples.front());
        EXPECT_EQ(tokens_of(got[i].first), tokens) << i;
        EXPECT_EQ(got[i].second, tokens * SAMPLES_PER_TOKEN * 2) << i;  // rate -10 is half speed
    }
    EXPECT_EQ(sink.opened, QList<int>{vivuruzoriz::test::PIPER_TEST_RATE});
}

TEST(NeuralVoices, SpeakerPausesResumesAndStops)
{
    NEED_RUNTIME();
    QTemporaryDir dir;
    write_piper_voice(dir.path(), QStringLiteral("en_US-joe-medium"));
    Recording sink;
    sink.gated = true;  // each block waits for the test, so it knows where the player stands
    // Held by pointer so the test can destroy the speaker early and then look at what the
    // recording received.
    auto speaker = std::make_unique<NeuralSpeaker>(QStringLiteral("piper"), QMap<QString, QString>(), 10, QString(),
                                                   OnEngine(), dir.path(), sink.opener());
    speaker->speak(QStringLiteral("One. Two."));
    // The first block plays; the pause comes while the second is under way, which ends.
    sink.let_through(1);
    ASSERT_TRUE(sink.wait_until([&] { return sink.begun == 2; }));
    speaker->pause();
    EXPECT_TRUE(speaker->paused());
    sink.let_through(1);
    ASSERT_TRUE(sink.wait_until([&] { return sink.written == 2; }));
    const std::size_t held = sink.size();
    // Every later block may pass: the paused player holds them.
    sink.let_through(1000000);
    EXPECT_TRUE(speaker->speaking());
    {
        std::lock_guard guard(sink.lock);
        EXPECT_EQ(sink.begun, 2);
        EXPECT_EQ(sink.samples.size(), held);
    }
    speaker->resume();
    ASSERT_TRUE(speaker->wait(10000));
    EXPECT_GT(sink.size(), held);
    // The length of one complete reading, against which the stopped reading is measured at the
    // end.
    const std::size_t whole = sink.size();

    // Of the next reading one block plays and the stop comes while the second is under way.
    int before = 0;
    {
        std::lock_guard guard(sink.lock);
        before = sink.begun;
        // The earlier let_through(1000000) left the gate wide open. Setting the allowance from the
        // blocks already begun lets exactly one more pass, and it must be done before speak() or
        // the new reading could run straight through.
        sink.allowed = before + 1;
    }
    speaker->speak(QStringLiteral("One. Two."));
    ASSERT_TRUE(sink.wait_until([&] { return sink.begun == before + 2; }));
    speaker->stop();
    EXPECT_FALSE(speaker->speaking());
    // The second block is still waiting at the gate. It has to be let go before the reset, because
    // the destructor joins the thread that is writing it.
    sink.open_gate();
    // Destroying the speaker joins its threads: nothing can play after this.
    speaker.reset();
    EXPECT_EQ(sink.written, before + 2);
    // The recording holds both readings, so the first is subtracted: the stopped one must have
    // added less than a complete reading.
    EXPECT_LT(sink.size() - whole, whole);
}

// A damaged model hands the reading to the system voice; without one it is a clear error.
TEST(NeuralVoices, ADamagedModelFallsBackToTheSystemVoice)
{
    NEED_RUNTIME();
    QTemporaryDir dir;
    write_piper_voice(dir.path(), QStringLiteral("en_US-joe-medium"));
    QFile model(dir.path() + "/piper/en_US-joe-medium.onnx");
    // ReadWrite keeps the file's content. WriteOnly would empty it on opening, and half of its
    // size would then be zero.
    ASSERT_TRUE(model.open(QIODevice::ReadWrite));
    model.resize(model.size() / 2);  // truncated, as an interrupted download leaves it
    model.close();
    Recording sink;
    NeuralSpeaker speaker(QStringLiteral("piper"), {}, 0, {}, {}, dir.path(), sink.opener());
    speaker.speak(QStringLiteral("Hello there. How are you?"));
    ASSERT_TRUE(speaker.wait(10000));
    EXPECT_FALSE(speaker.speaking());
    const QString error = speaker.take_error();
    if (!system_voice_available()) {
        // Only the fixed beginning is compared, as the reason after the colon comes from the
        // failed load.
        EXPECT_TRUE(error.startsWith(QStringLiteral("The voice model en_US-joe-medium.onnx couldn't be loaded: ")))
            << error.toStdString();
        EXPECT_EQ(sink.size(), 0u);
        EXPECT_EQ(speaker.take_fallback_notice(), QString());
        GTEST_SKIP() << "espeak-ng's data isn't installed";
    }
    EXPECT_EQ(error, QString());
    EXPECT_EQ(sink.opened, QList<int>{22050}) << "espeak-ng's rate, not the model's";
    // At 22050 samples a second this count is exactly one second of sound.
    EXPECT_GT(sink.size(), 22050u) << "both sentences, over a second";
    // The switch is told once, naming the voice that failed.
    EXPECT_EQ(speaker.take_fallback_notice(),
              QStringLiteral("The Piper voice couldn't be loaded; reading with the system voice."));
    EXPECT_EQ(speaker.take_fallback_notice(), QString());
}

TEST(NeuralVoices, AutoChoosesByTheMeasuredSpeed)
{
    NEED_RUNTIME();
    QTemporaryDir with_piper;
    write_kokoro(with_piper.path(), {{"af_heart", 0.0f}});
    write_piper_voice(with_piper.path(), QStringLiteral("en_US-joe-medium"));
    QTemporaryDir kokoro_only;
    write_kokoro(kokoro_only.path(), {{"af_heart", 0.0f}});
    // Just under the limit. Together with the 1.6 row below it pins the boundary: 1.59 falls back
    // to Piper where there is one, and 1.6 already keeps Kokoro. A fixed figure also keeps the
    // result independent of the machine.
    const Measure slow = [](Engine&) { return 1.59; };
    struct Case {
        QString root;
        QString preference;
        QString known;
        Measure measure;
        QString engine;
        std::optional<double> speed;
    };
    // Without Piper a slow Kokoro is still chosen. A known engine settles "auto" without
    // measuring, and a named preference wins over the known engine; in both cases no speed is
    // reported.
    const QList<Case> cases{
        {with_piper.path(), "auto", "", slow, "piper", 1.59},
        {kokoro_only.path(), "auto", "", slow, "kokoro", 1.59},
        {with_piper.path(), "auto", "", [](Engine&) { return 1.6; }, "kokoro", 1.6},
        {with_piper.path(), "auto", "piper", slow, "piper", std::nullopt},
        {with_piper.path(), "kokoro", "piper", slow, "kokoro", std::nullopt},
    };
    for (const Case& c : cases) {
        const EngineChoice got = choose_engine(c.preference, c.root, c.known, c.measure);
        EXPECT_EQ(got.engine->name(), c.engine) << c.preference.toStdString() << " " << c.known.toStdString();
        EXPECT_EQ(got.kokoro_speed, c.speed) << c.preference.toStdString() << " " << c.known.toStdString();
    }
    // Timed for real, the tiny model runs far faster than real time.
    const EngineChoice timed = choose_engine(QStringLiteral("auto"), with_piper.path());
    EXPECT_EQ(timed.engine->name(), QStringLiteral("kokoro"));
    ASSERT_TRUE(timed.kokoro_speed);
    EXPECT_GE(*timed.kokoro_speed, KOKORO_MIN_SPEED);

    // The speaker reports the engine once it is loaded, with the speed when a timing ran, and
    // meanwhile says "checking" for a timing and "loading" otherwise.
    struct Seen {
        QString known;
        QString engine;
        bool timed;
        QString status;
    };
    for (const Seen& want : QList<Seen>{{"", "kokoro", true, "checking"}, {"piper", "piper", false, "loading"}}) {
        // The callback uses these by reference from the speaker's side, so they are declared
        // before the speaker and destroyed after it.
        std::mutex lock;
        std::condition_variable told;
        std::optional<Seen> seen;
        Recording sink;
        // The callback needs the speaker's status but is written before the speaker exists. The
        // pointer is filled in before prepare() starts the loading, so it is set by the time the
        // callback runs.
        NeuralSpeaker* self = nullptr;
        NeuralSpeaker speaker(
            QStringLiteral("auto"), {}, 0, want.known,
            [&](const std::shared_ptr<Engine>& e, std::optional<double> speed) {
                std::lock_guard guard(lock);
                // The status is read inside the callback, while the speaker still shows what it
                // was doing; read later, it could have moved on.
                seen = Seen{want.known, e->name(), speed.has_value(), self->status()};
                told.notify_all();
            },
            with_piper.path(), sink.opener());
        self = &speaker;
        speaker.prepare();
        std::unique_lock guard(lock);
        // Waiting releases the lock so the callback can take it, and the predicate covers a
        // callback that came before the wait began.
        ASSERT_TRUE(told.wait_for(guard, 10s, [&] { return seen.has_value(); })) << want.known.toStdString();
        EXPECT_EQ(seen->engine, want.engine);
        EXPECT_EQ(seen->timed, want.timed);
        EXPECT_EQ(seen->status, want.status);
    }
}

}  // namespace
