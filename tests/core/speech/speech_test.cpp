#include "core/speech/sentence_speaker.h"
#include "core/speech/sentences.h"
#include "core/speech/system_voice.h"

#include "speech_fakes.h"


#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace vivuruzoriz::speech;
using namespace std::chrono_literals;
using vivuruzoriz::test::FakeEngine;
using vivuruzoriz::test::Recording;

namespace {

TEST(Sentences, CutsParagraphsAndSentences)
{
    struct Case {
        QString text;
        QStringList want;
    };
    const QList<Case> cases{
        {QStringLiteral("One here. Two there."), {QStringLiteral("One here."), QStringLiteral("Two there.")}},
        {QStringLiteral("Dr. smith came. Then left!"), {QStringLiteral("Dr. smith came."), QStringLiteral("Then left!")}},
        {QStringLiteral("Items: 3 left; \"quoted\" next? (aside) end"),
         {QStringLiteral("Items:"), QStringLiteral("3 left;"), QStringLiteral("\"quoted\" next?"),
          QStringLiteral("(aside) end")}},
        {QStringLiteral("a line\nwrapped here\n  \nnew paragraph\fform feed"),
         {QStringLiteral("a line wrapped here"), QStringLiteral("new paragraph"), QStringLiteral("form feed")}},
        {QStringLiteral("Ends with period.\n\nNext"), {QStringLiteral("Ends with period."), QStringLiteral("Next")}},
        {QString(), {}},
        {QStringLiteral(" \n\n\t "), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sentences(c.text), c.want) << c.text.toStdString();
}

TEST(Sentences, CutsLongSentencesAtACommaOrASpace)
{
    // ", " at index 150: the head ends just after that comma.
    const QString comma_late = QString(150, QLatin1Char('a')) + QStringLiteral(", ") + QString(148, QLatin1Char('b'));
    QStringList got = sentences(comma_late);
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0].size(), 151);
    EXPECT_TRUE(got[0].endsWith(QLatin1Char(',')));

    // Only comma at index 50 (not past a third of the limit): cut at the last space before 280.
    QString words = QString(50, QLatin1Char('c')) + QStringLiteral(", ");
    while (words.size() < 300)
        words += QStringLiteral("word ");
    got = sentences(words.trimmed());
    ASSERT_GE(got.size(), 2);
    EXPECT_LE(got[0].size(), 280);
    EXPECT_EQ(words.lastIndexOf(QLatin1Char(' '), 279), got[0].size());

    // No space at all: exact pieces of the limit.
    got = sentences(QString(600, QLatin1Char('x')));
    ASSERT_EQ(got.size(), 3);
    EXPECT_EQ(got[0].size(), 280);
    EXPECT_EQ(got[1].size(), 280);
    EXPECT_EQ(got[2].size(), 40);

    // Counted in code points: 290 letters outside the basic plane are cut at 280.
    QString wide;
    for (int i = 0; i < 290; ++i)
        wide += QString::fromUcs4(U"\U0001D400", 1);
    got = sentences(wide);
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0].toUcs4().size(), 280);
}

TEST(Sentences, SplitsALongFirstSentenceOnce)
{
    const QString short_one = QString(60, QLatin1Char('s'));
    EXPECT_EQ(split_first(short_one), QStringList{short_one});

    // Comma at index 30: first half ends after it.
    const QString comma = QString(30, QLatin1Char('a')) + QStringLiteral(", ") + QString(40, QLatin1Char('b'));
    EXPECT_EQ(split_first(comma), (QStringList{QString(30, QLatin1Char('a')) + QLatin1Char(','), QString(40, QLatin1Char('b'))}));

    // No comma in range: at the first space from index 40.
    const QString spaced = QString(45, QLatin1Char('a')) + QLatin1Char(' ') + QString(30, QLatin1Char('b'));
    EXPECT_EQ(split_first(spaced), (QStringList{QString(45, QLatin1Char('a')), QString(30, QLatin1Char('b'))}));

    // Ten characters or fewer would follow: no split.
    const QString tail = QString(55, QLatin1Char('a')) + QLatin1Char(' ') + QString(9, QLatin1Char('b'));
    EXPECT_EQ(split_first(tail), QStringList{tail});
}

TEST(Sentences, SpeedFromRate)
{
    const std::pair<int, double> cases[] = {{-10, 0.5}, {0, 1.0}, {10, 2.0}, {25, 2.0}, {-30, 0.5}, {5, 1.4142}};
    for (const auto& [rate, speed] : cases)
        EXPECT_NEAR(speed_from_rate(rate), speed, 1e-4) << rate;
}

struct Fixture {
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    Recording sink;
    std::unique_ptr<SentenceSpeaker> speaker;
    Fixture()
    {
        auto e = engine;
        speaker = std::make_unique<SentenceSpeaker>([e] { return e; }, sink.opener());
    }
};

TEST(SentenceSpeaker, SpeaksEverySentenceInOrderAtTheVolume)
{
    Fixture f;
    f.speaker->set_volume(50);
    f.speaker->set_rate(10);
    f.speaker->set_voice_for(QStringLiteral("fake"), QStringLiteral("v2"));
    {
        // The engine held, so the instant fake can't finish before it is asked.
        std::unique_lock hold(f.engine->lock);
        f.speaker->speak(QStringLiteral("First one. Second one.\n\nThird."));
        EXPECT_TRUE(f.speaker->speaking());
    }
    ASSERT_TRUE(f.speaker->wait(5000));
    EXPECT_FALSE(f.speaker->speaking());
    EXPECT_EQ(f.engine->made, (QStringList{"First one.", "Second one.", "Third."}));
    EXPECT_EQ(f.engine->speeds, (QList<double>{2.0, 2.0, 2.0}));
    EXPECT_EQ(f.engine->voices_used, (QStringList{"v2", "v2", "v2"}));
    ASSERT_EQ(f.sink.size(), 750u);
    EXPECT_FLOAT_EQ(f.sink.samples.front(), 0.05f);  // 0.1 at half volume
    EXPECT_FLOAT_EQ(f.sink.samples.back(), 0.15f);
    EXPECT_EQ(f.sink.opened, QList<int>{1000});  // one stream for one rate
    EXPECT_TRUE(f.speaker->take_error().isEmpty());
}

TEST(SentenceSpeaker, BlankTextSpeaksNothing)
{
    Fixture f;
    f.speaker->speak(QStringLiteral("  \n\n "));
    EXPECT_FALSE(f.speaker->speaking());
    ASSERT_TRUE(f.speaker->wait(5000));  // nothing under way that could still speak
    EXPECT_TRUE(f.engine->made.isEmpty());
    EXPECT_EQ(f.sink.size(), 0u);
}

TEST(SentenceSpeaker, PiecesOfAnotherRateReopenTheOutput)
{
    Fixture f;
    f.engine->rate_for = [](const QString& t) { return t.startsWith(QLatin1Char('A')) ? 800 : 1200; };
    f.speaker->speak(QStringLiteral("A one. B two. A three."));
    ASSERT_TRUE(f.speaker->wait(5000));
    EXPECT_EQ(f.sink.opened, (QList<int>{800, 1200, 800}));
}

// Plays the first block of sound and pauses while the second is under way; the block under
// way ends. Every block after it is let through, for a player that ignored the pause.
void pause_in_the_second_block(Fixture& f)
{
    f.sink.let_through(1);
    ASSERT_TRUE(f.sink.wait_until([&] { return f.sink.begun == 2; }));
    f.speaker->pause();
    EXPECT_TRUE(f.speaker->paused());
    f.sink.let_through(1);
    ASSERT_TRUE(f.sink.wait_until([&] { return f.sink.written == 2; }));
    f.sink.let_through(1000);
}

TEST(SentenceSpeaker, PauseHoldsTheSoundAndResumeFinishesIt)
{
    Fixture f;
    f.sink.gated = true;
    f.speaker->pause();  // not speaking: nothing to pause
    EXPECT_FALSE(f.speaker->paused());
    f.speaker->speak(QStringLiteral("One. Two."));
    pause_in_the_second_block(f);
    // Both sentences are made meanwhile; the paused player takes none of them further.
    ASSERT_TRUE(f.engine->wait_made(2));
    EXPECT_TRUE(f.speaker->speaking());
    EXPECT_TRUE(f.speaker->paused());
    {
        std::lock_guard guard(f.sink.lock);
        EXPECT_EQ(f.sink.begun, 2);
        EXPECT_EQ(f.sink.samples.size(), 200u);
    }
    f.speaker->resume();
    EXPECT_FALSE(f.speaker->paused());
    ASSERT_TRUE(f.speaker->wait(5000));
    EXPECT_EQ(f.sink.size(), 500u);
}

TEST(SentenceSpeaker, StopWhilePausedEndsAtOnce)
{
    Fixture f;
    f.sink.gated = true;
    f.speaker->speak(QStringLiteral("One. Two. Three. Four. Five. Six."));
    pause_in_the_second_block(f);
    // The queue fills up behind the paused player: it holds three sentences after the one
    // playing, and the maker waits with a fifth.
    ASSERT_TRUE(f.engine->wait_made(5));
    f.speaker->stop();
    EXPECT_FALSE(f.speaker->speaking());
    EXPECT_FALSE(f.speaker->paused());
    const std::size_t at_stop = f.sink.size();
    // Destroying the speaker joins its threads; none is left blocked on the full queue.
    f.speaker.reset();
    // With the threads gone, nothing played after the stop.
    EXPECT_EQ(f.sink.size(), at_stop);
    EXPECT_EQ(at_stop, 200u);
}

TEST(SentenceSpeaker, DestroyingWhilePausedDoesNotHang)
{
    Fixture f;
    f.sink.gated = true;
    f.speaker->speak(QStringLiteral("One. Two. Three. Four."));
    pause_in_the_second_block(f);
    f.speaker.reset();  // returns: the paused player is woken to end
}

TEST(SentenceSpeaker, ANewSpeakReplacesTheOldText)
{
    Fixture f;
    f.engine->delay = 60ms;
    f.speaker->speak(QStringLiteral("Old text here."));
    f.speaker->speak(QStringLiteral("New text."));
    ASSERT_TRUE(f.speaker->wait(5000));
    f.speaker.reset();  // joins the stale maker too, once it has finished its sentence
    // Whatever the old job made, only the new sentence reached the output.
    std::lock_guard guard(f.sink.lock);
    ASSERT_EQ(f.sink.samples.size(), 250u);
    const int index = f.engine->made.indexOf(QStringLiteral("New text.")) + 1;
    EXPECT_FLOAT_EQ(f.sink.samples.front(), index / 10.0f);
}

TEST(SentenceSpeaker, FailuresGoToErrorAndEndTheJob)
{
    Fixture f;
    f.engine->fail_on = QStringLiteral("Bad");
    f.speaker->speak(QStringLiteral("Good one. Bad one. Never."));
    ASSERT_TRUE(f.speaker->wait(5000));
    EXPECT_EQ(f.speaker->take_error(), QStringLiteral("the engine broke"));
    EXPECT_TRUE(f.speaker->take_error().isEmpty());  // read once
    EXPECT_EQ(f.engine->made, QStringList{"Good one."});

    // A voice that does not load: the error, and nothing left speaking.
    Recording sink;
    SentenceSpeaker broken([]() -> std::shared_ptr<Engine> { throw std::runtime_error("The voice files weren't found."); },
                           sink.opener());
    broken.speak(QStringLiteral("Hello."));
    ASSERT_TRUE(broken.wait(5000));
    EXPECT_EQ(broken.take_error(), QStringLiteral("The voice files weren't found."));
    EXPECT_TRUE(broken.status().isEmpty());

    // No sound device.
    auto engine = f.engine;
    SentenceSpeaker mute([engine] { return engine; },
                         [](int) -> std::unique_ptr<AudioOutput> { throw std::runtime_error("No sound output"); });
    f.engine->fail_on.clear();
    mute.speak(QStringLiteral("Hello."));
    ASSERT_TRUE(mute.wait(5000));
    EXPECT_EQ(mute.take_error(), QStringLiteral("No sound output"));
}

TEST(SentenceSpeaker, StatusTellsLoadingAndPreparing)
{
    Recording sink;
    sink.paced = true;
    auto engine = std::make_shared<FakeEngine>();
    // The loader says when it has begun and holds until the test releases it.
    std::mutex lock;
    std::condition_variable changed;
    bool loading = false;
    bool release = false;
    SentenceSpeaker speaker(
        [&] {
            std::unique_lock guard(lock);
            loading = true;
            changed.notify_all();
            changed.wait_for(guard, 30s, [&] { return release; });
            return engine;
        },
        sink.opener());
    EXPECT_TRUE(speaker.status().isEmpty());
    speaker.prepare();
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, 10s, [&] { return loading; }));
    }
    EXPECT_EQ(speaker.status(), QStringLiteral("loading"));
    speaker.speak(QStringLiteral("Hello there."));
    EXPECT_EQ(speaker.status(), QStringLiteral("loading"));  // not "preparing" while loading
    {
        std::lock_guard guard(lock);
        release = true;
    }
    changed.notify_all();
    ASSERT_TRUE(speaker.wait(5000));
    EXPECT_TRUE(speaker.engine());
    EXPECT_TRUE(speaker.status().isEmpty());
    EXPECT_EQ(speaker.voices(), (QStringList{"Voice One", "Voice Two"}));
}

TEST(SystemVoice, EspeakSaysHelloWorldForHalfASecond)
{
    if (!system_voice_available())
        GTEST_SKIP() << "espeak-ng or its data isn't installed";
    EspeakEngine engine;
    EXPECT_FALSE(engine.voices().isEmpty());
    EXPECT_EQ(engine.default_voice(), QStringLiteral("English (America)"));
    const Sound sound = engine.make(QStringLiteral("Hello world"), QString(), 1.0);
    EXPECT_GE(sound.samples.size(), static_cast<std::size_t>(sound.rate / 2));
    // Faster speech is shorter.
    const Sound fast = engine.make(QStringLiteral("Hello world"), QString(), 2.0);
    EXPECT_LT(fast.samples.size(), sound.samples.size());

    // Through the speaker into a recording sink.
    Recording sink;
    SystemSpeaker speaker(sink.opener());
    EXPECT_FALSE(speaker.voice_labels().isEmpty());
    speaker.speak(QStringLiteral("Hello world"));
    ASSERT_TRUE(speaker.wait(10000));
    EXPECT_TRUE(speaker.take_error().isEmpty());
    EXPECT_GE(sink.size(), static_cast<std::size_t>(sound.rate / 2));
    float peak = 0;
    for (float s : sink.samples)
        peak = std::max(peak, std::abs(s));
    EXPECT_GT(peak, 0.05f);  // real sound, not silence
}

}  // namespace
