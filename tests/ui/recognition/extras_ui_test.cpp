#include "core/speech/speaker.h"
#include "core/storage/settings.h"
#include "env_var.h"
#include "fruit_columns.h"
#include "main_window_fixture.h"
#include "producers.h"
#include "qtest_checks.h"
#include "speech_fakes.h"
#include "ui/viewer/page_view.h"

#include "core/speech/neural_speech.h"
#include "core/speech/onnx_runtime.h"
#include "core/speech/system_voice.h"
#include "ui/recognition/extras_ui.h"
#include "voice_models.h"

#include <QAction>
#include <QDir>
#include <QHostInfo>
#include <QMenu>
#include <QToolButton>
#include <QFile>
#include <QMessageBox>
#include <QStatusBar>
#include <QTimer>
#include <QUndoStack>

using namespace vivuruzoriz;
using namespace vivuruzoriz::test;

namespace {

TEST(WebPdfName, TakesTheLastPartOfThePath)
{
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("https://example.org/reports/q3.html?x=1"), QStringLiteral("q3.pdf")},
        {QStringLiteral("https://example.org/"), QStringLiteral("example.pdf")},
        {QStringLiteral("https://example.org/a b:c*d.htm"), QStringLiteral("a b_c_d.pdf")},
        {QStringLiteral("https://example.org/?only=query"), QStringLiteral("Web Page.pdf")},
        {QStringLiteral("https://x.org/") + QString(80, QLatin1Char('n')) + QStringLiteral(".html"),
         QString(60, QLatin1Char('n')) + QStringLiteral(".pdf")},
    };
    for (const auto& [address, name] : cases)
        EXPECT_EQ(web_pdf_name(address), name) << address.toStdString();
}

// A browser stand-in that prints a fixed PDF (or fails with code 3 when FAIL is in the URL).
class WebCaptureWindowTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        const QString source = write_file(dir, QStringLiteral("web.pdf"), numbered_pdf(1));
        const QString script = write_file(
            dir, QStringLiteral("fakebrowser"),
            "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in --print-to-pdf=*) OUT=\"${a#--print-to-pdf=}\";; esac; URL=\"$a\"; done\n"
            "case \"$URL\" in *FAIL*) exit 3;; esac\n"
            "cp '" + source.toUtf8() + "' \"$OUT\"\necho \"$(stat -c %s \"$OUT\") bytes written to file $OUT\"\nsleep 30\n");
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        browser = std::make_unique<EnvVar>("VIVURUZORIZ_BROWSER", script.toUtf8());
        ASSERT_TRUE(temp.isValid());
        tmp = std::make_unique<EnvVar>("TMPDIR", temp.path().toUtf8());
    }
    void TearDown() override
    {
        MainWindowTest::TearDown();
        tmp.reset();
        browser.reset();
    }
    bool no_work_folders() const { return QDir(temp.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty(); }

    QTemporaryDir temp;
    std::unique_ptr<EnvVar> browser;
    std::unique_ptr<EnvVar> tmp;
};

TEST_F(WebCaptureWindowTest, NewPdfAndInsertedPagesFromAWebPage)
{
    MainWindow* w = make_window();
    // Asked through the window's command, prefilled with the last address.
    w->settings->last_web_address = QStringLiteral("https://earlier.example/");
    QString offered;
    w->extras->ask_text = [&](const QString& title, const QString& prompt, const QString& text) {
        EXPECT_EQ(title, QStringLiteral("PDF from Web Page"));
        EXPECT_EQ(prompt, QStringLiteral("Web page address (or an .html file):"));
        offered = text;
        return std::optional<QString>(QStringLiteral("  https://ann:secret@intranet.example/news/today.html  "));
    };
    dialogs->save_target = dir.filePath(QStringLiteral("captured"));
    w->act_web_create->trigger();
    EXPECT_EQ(offered, QStringLiteral("https://earlier.example/"));
    ASSERT_TRUE(w->session());
    EXPECT_EQ(QFileInfo(w->session()->path()).fileName(), QStringLiteral("captured.pdf"));
    EXPECT_EQ(w->session()->page_count(), 1);
    // The address is remembered, its password is not.
    EXPECT_EQ(w->settings->last_web_address, QStringLiteral("https://intranet.example/news/today.html"));
    EXPECT_TRUE(no_work_folders());

    // Pages into the shown document, as one undo step.
    w->open_file(pdf(QStringLiteral("two.pdf"), 2));
    ASSERT_TRUE(w->extras->insert_from_web(QStringLiteral("https://example.org/x")));
    EXPECT_EQ(w->session()->page_count(), 3);
    EXPECT_EQ(w->undo_stack()->undoText(), QStringLiteral("Insert Pages from Web Page"));
    w->undo_stack()->undo();
    EXPECT_EQ(w->session()->page_count(), 2);

    // A failure is told once and changes nothing; the last good address stays.
    EXPECT_FALSE(w->extras->insert_from_web(QStringLiteral("https://example.org/FAIL")));
    ASSERT_FALSE(dialogs->boxes.isEmpty());
    EXPECT_EQ(dialogs->boxes.last().title, QStringLiteral("PDF from Web Page"));
    EXPECT_EQ(dialogs->boxes.last().text,
              QStringLiteral("The web page couldn't be captured. Check the address and the network connection. "
                             "(the browser stopped with code 3.)"));
    EXPECT_EQ(w->session()->page_count(), 2);
    EXPECT_EQ(w->settings->last_web_address, QStringLiteral("https://example.org/x"));
    EXPECT_TRUE(no_work_folders());

    // Other schemes are refused before any browser runs; Cancel in the address box does nothing.
    EXPECT_FALSE(w->extras->create_from_web(QStringLiteral("ftp://files.example/x")));
    EXPECT_EQ(dialogs->boxes.last().text,
              QStringLiteral("VivuruzoRIZ can only capture web pages (http, https) and files, not “ftp:” addresses."));
    w->extras->ask_text = [](const QString&, const QString&, const QString&) { return std::optional<QString>(); };
    const int boxes = dialogs->boxes.size();
    EXPECT_FALSE(w->extras->create_from_web());
    EXPECT_EQ(dialogs->boxes.size(), boxes);
}

// Scans PNG pages drawn by mutool; `fail_at` throws at that scan, `cancel_at` cancels there.
class FakeScanner : public scanning::Scanner {
public:
    QStringList names{QStringLiteral("Desk scanner")};
    int scans = 0;
    int fail_at = 0;
    int cancel_at = 0;
    QString source;

    QStringList scanners() override { return names; }
    std::optional<QString> scan_page(const QString& folder) override
    {
        ++scans;
        if (scans == fail_at)
            throw PdfError(QStringLiteral("The scanner isn't responding. Check that it's on and connected."));
        if (scans == cancel_at)
            return std::nullopt;
        const QString png = scanning::next_scan_path(folder);
        EXPECT_EQ(run_tool(mutool_path(), {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-r"),
                                           QStringLiteral("36"), QStringLiteral("-o"), png, source}),
                  0);
        return png;
    }
};

TEST_F(WebCaptureWindowTest, ScannedPagesWithAFakeScanner)
{
    MainWindow* w = make_window();
    w->open_file(pdf(QStringLiteral("two.pdf"), 2));
    const QString source = pdf(QStringLiteral("scan-source.pdf"), 1);
    auto use = [&](int fail_at, int cancel_at, QStringList names = {QStringLiteral("Desk scanner")}) {
        w->extras->make_scanner = [=] {
            auto s = std::make_unique<FakeScanner>();
            s->fail_at = fail_at;
            s->cancel_at = cancel_at;
            s->names = names;
            s->source = source;
            return std::unique_ptr<scanning::Scanner>(std::move(s));
        };
    };
    auto asked = [&](int from) {
        QStringList texts;
        for (int i = from; i < dialogs->boxes.size(); ++i)
            texts << dialogs->boxes[i].title + QStringLiteral("|") + dialogs->boxes[i].text;
        return texts;
    };

    // Two pages: Yes after the first, Cancel after the second.
    use(0, 0);
    int from = dialogs->boxes.size();
    dialogs->answers = {QMessageBox::Yes, QMessageBox::Cancel};
    ASSERT_TRUE(w->extras->insert_from_scanner());
    EXPECT_EQ(asked(from), (QStringList{"Scanner|1 page scanned.\n\nScan another page?",
                                        "Scanner|2 pages scanned.\n\nScan another page?"}));
    EXPECT_EQ(w->session()->page_count(), 4);
    EXPECT_EQ(w->undo_stack()->undoText(), QStringLiteral("Insert Pages from Scanner"));

    // The scanner stops answering after one page: that page is still used.
    use(2, 0);
    from = dialogs->boxes.size();
    dialogs->answers = {QMessageBox::Yes};
    ASSERT_TRUE(w->extras->insert_from_scanner());
    EXPECT_EQ(asked(from), (QStringList{"Scanner|1 page scanned.\n\nScan another page?",
                                        "Scanner|The scanner isn't responding. Check that it's on and connected."}));
    EXPECT_EQ(w->session()->page_count(), 5);

    // Cancelling the first scan dialog makes nothing; no scanner says so.
    use(0, 1);
    EXPECT_FALSE(w->extras->insert_from_scanner());
    use(0, 0, {});
    from = dialogs->boxes.size();
    EXPECT_FALSE(w->extras->insert_from_scanner());
    EXPECT_EQ(asked(from),
              QStringList{"Scanner|No scanner was found. Check that it's on, connected, and installed in Windows."});
    EXPECT_EQ(w->session()->page_count(), 5);
    EXPECT_TRUE(no_work_folders());  // no scan folder left behind

    // A new PDF of the scanned pages; Letter pages when the setting asks for them.
    use(0, 0);
    w->settings->scan_letter_pages = true;
    dialogs->save_target = dir.filePath(QStringLiteral("Scanned.pdf"));
    dialogs->answers = {QMessageBox::Cancel, QMessageBox::Cancel};  // one page; no OCR now
    ASSERT_TRUE(w->extras->create_from_scanner());
    EXPECT_EQ(QFileInfo(w->session()->path()).fileName(), QStringLiteral("Scanned.pdf"));
    EXPECT_EQ(w->session()->page_count(), 1);
    EXPECT_EQ(w->session()->page_size(0), QSizeF(612, 792));
    EXPECT_TRUE(no_work_folders());
}

// Read Out Loud through the window with a fake voice: the engine hears the page text, the
// sink gets the sound.
class ReadAloudTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        engine = std::make_shared<FakeEngine>();
        sink = std::make_shared<Recording>();
        auto e = engine;
        auto s = sink;
        ExtrasUi::speaker_factory = [e, s](const storage::Settings&) -> std::unique_ptr<speech::Speaker> {
            return std::make_unique<speech::SentenceSpeaker>([e] { return e; }, s->opener());
        };
        ExtrasUi::reset_speaker();
    }
    void TearDown() override
    {
        ExtrasUi::reset_speaker();
        ExtrasUi::speaker_factory = nullptr;
        MainWindowTest::TearDown();
    }
    // Three pages: text, nothing, text.
    MainWindow* open_three()
    {
        MainWindow* w = make_window();
        PageSpec one, two, three;
        one.items = {{72, 700, 12, "First page words."}};
        three.items = {{72, 700, 12, "Third page words."}};
        w->open_file(write_file(dir, QStringLiteral("three.pdf"), text_pdf({one, two, three})));
        return w;
    }
    // Waits until the reading timer has ticked n more times.
    static void wait_ticks(MainWindow* w, int n)
    {
        int ticks = 0;
        const QMetaObject::Connection c =
            QObject::connect(w->extras->_read_timer, &QTimer::timeout, w, [&ticks] { ++ticks; });
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= n, 10000);
        QObject::disconnect(c);
    }
    QStringList made()
    {
        std::lock_guard guard(engine->lock);
        return engine->made;
    }
    std::shared_ptr<FakeEngine> engine;
    std::shared_ptr<Recording> sink;
};

TEST_F(ReadAloudTest, ActivationEnablesTheCommandsAndKeysReadThePage)
{
    MainWindow* w = open_three();
    sink->paced = true;  // sound takes its real time
    for (QAction* a : w->read_actions)
        EXPECT_FALSE(a->isEnabled());
    EXPECT_EQ(w->extras->reading_state(), QStringLiteral("stopped"));
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    QTest::keyClick(w, Qt::Key_Y, Qt::ShiftModifier | Qt::ControlModifier);
    ASSERT_TRUE(w->act_read_activate->isChecked());
    for (QAction* a : w->read_actions)
        EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();

    QTest::keyClick(w, Qt::Key_V, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(w->extras->reading_state(), QStringLiteral("playing"));
    EXPECT_EQ(w->act_read_pause->toolTip(), QStringLiteral("Pause reading (Shift+Ctrl+C)"));
    QTRY_COMPARE_WITH_TIMEOUT(w->extras->reading_state(), QStringLiteral("stopped"), 5000);
    QTRY_VERIFY(!w->extras->_read_timer->isActive());
    EXPECT_EQ(made(), QStringList{"First page words."});
    EXPECT_EQ(sink->size(), 250u);
    EXPECT_EQ(w->act_read_pause->toolTip(), QStringLiteral("Read aloud from this page to the end (Shift+Ctrl+C)"));

    // A page without text says so.
    w->view->go_to_page(1);
    w->act_read_page->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(w->extras->reading_state(), QStringLiteral("stopped"), 5000);
    EXPECT_EQ(made().last(), QStringLiteral("This page has no text."));

    // Off again: the commands are disabled and nothing reads.
    w->act_read_activate->setChecked(false);
    for (QAction* a : w->read_actions)
        EXPECT_FALSE(a->isEnabled());
}

TEST_F(ReadAloudTest, ATwoColumnPageIsReadColumnByColumn)
{
    MainWindow* w = make_window();
    // Lines of the two columns share their baselines; each line is a sentence of its own.
    PageSpec page;
    const QList<QByteArray> left{"Left column opens the page.", "Left column goes on here.", "Left column ends its part."};
    const QList<QByteArray> right{"Right column comes next.", "Right column adds a line.", "Right column closes it all."};
    for (int i = 0; i < 3; ++i) {
        page.items.append({72, 700.0 - 14 * i, 12, left[i]});
        page.items.append({330, 700.0 - 14 * i, 12, right[i]});
    }
    w->open_file(write_file(dir, QStringLiteral("columns.pdf"), text_pdf({page})));
    w->act_read_activate->setChecked(true);
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    QTest::keyClick(w, Qt::Key_V, Qt::ShiftModifier | Qt::ControlModifier);
    QTRY_COMPARE_WITH_TIMEOUT(w->extras->reading_state(), QStringLiteral("stopped"), 5000);
    QStringList expected;
    for (const QByteArray& line : left + right)
        expected << QString::fromLatin1(line);
    EXPECT_EQ(made(), expected);
}

// Read to End on a pdflatex article in two justified columns: every paragraph is spoken once,
// in the order the columns give, the same order the text export writes.
TEST_F(ReadAloudTest, ReadToEndSpeaksATwoColumnArticleInReadingOrder)
{
    QString why;
    const QString path = latex_pdf(dir, QStringLiteral("fruit.pdf"), fruit_columns_tex(), &why);
    if (path.isEmpty())
        GTEST_SKIP() << why.toStdString();
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(path));
    ASSERT_EQ(w->session()->page_count(), 2);
    w->act_read_activate->setChecked(true);
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    QTest::keyClick(w, Qt::Key_B, Qt::ShiftModifier | Qt::ControlModifier);
    QTRY_COMPARE_WITH_TIMEOUT(w->extras->reading_state(), QStringLiteral("stopped"), 10000);
    EXPECT_EQ(w->view->current_page(), 1);
    EXPECT_EQ(made().join(QLatin1Char(' ')).toStdString(), fruit_paragraphs().join(QLatin1Char(' ')).toStdString());
}

TEST_F(ReadAloudTest, ReadToEndFollowsThePagesAndStopsAtTheLast)
{
    MainWindow* w = open_three();
    w->act_read_activate->setChecked(true);
    w->view->go_to_page(0);
    // A voice slow enough that the first sentence is still being made when the command returns.
    engine->delay = std::chrono::milliseconds(300);
    // Play while stopped reads to the end from the current page.
    w->act_read_pause->trigger();
    EXPECT_TRUE(w->extras->_reading_to_end);
    // A voice that prepares says so until the first sound, then clears the message.
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("Getting ready to read. Please wait…"));
    QTRY_VERIFY_WITH_TIMEOUT(w->statusBar()->currentMessage().isEmpty(), 3000);
    QTRY_COMPARE_WITH_TIMEOUT(w->extras->reading_state(), QStringLiteral("stopped"), 8000);
    // The empty middle page is passed silently; the view followed to the last page.
    EXPECT_EQ(made(), (QStringList{"First page words.", "Third page words."}));
    EXPECT_EQ(w->view->current_page(), 2);
    EXPECT_FALSE(w->extras->_read_timer->isActive());
}

TEST_F(ReadAloudTest, PauseResumeStopAndVoiceFailures)
{
    MainWindow* w = open_three();
    sink->paced = true;
    w->act_read_activate->setChecked(true);
    w->act_read_end->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(sink->size() > 0, 5000);
    w->act_read_pause->trigger();
    EXPECT_EQ(w->extras->reading_state(), QStringLiteral("paused"));
    EXPECT_EQ(w->act_read_pause->toolTip(), QStringLiteral("Resume reading (Shift+Ctrl+C)"));
    wait_ticks(w, 3);
    EXPECT_EQ(w->extras->reading_state(), QStringLiteral("paused"));  // the tick does not move on
    EXPECT_EQ(w->view->current_page(), 0);
    w->act_read_pause->trigger();
    EXPECT_EQ(w->extras->reading_state(), QStringLiteral("playing"));
    w->act_read_stop->trigger();
    EXPECT_EQ(w->extras->reading_state(), QStringLiteral("stopped"));
    EXPECT_FALSE(w->extras->_read_timer->isActive());

    // Volume reaches the settings and the speaker at once.
    w->extras->set_volume(140);
    EXPECT_EQ(w->settings->read_aloud_volume, 100);
    w->extras->set_volume(30);
    EXPECT_EQ(w->extras->speaker().volume(), 30);

    // A voice failure stops the reading and is shown once.
    engine->fail_on = QStringLiteral("First");
    const int before = dialogs->boxes.size();
    w->act_read_page->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(dialogs->boxes.size(), before + 1, 5000);
    EXPECT_EQ(dialogs->boxes.last().title, QStringLiteral("Read Out Loud"));
    EXPECT_EQ(dialogs->boxes.last().text, QStringLiteral("The reading voice didn't work:\n\nthe engine broke"));
    EXPECT_EQ(w->extras->reading_state(), QStringLiteral("stopped"));
    EXPECT_FALSE(w->extras->_read_timer->isActive()) << "nothing left to show the error again";
    EXPECT_EQ(dialogs->boxes.size(), before + 1);
}

// Pause pressed while Read to End is between pages (the speaker idle) holds the next page
// back until Resume.
TEST_F(ReadAloudTest, PauseBetweenPagesHolds)
{
    MainWindow* w = open_three();
    w->act_read_activate->setChecked(true);
    // Pressed on the turn the empty middle page is reached: nothing is being spoken.
    bool pressed = false;
    QObject::connect(w->extras->_read_timer, &QTimer::timeout, w, [&] {
        if (!pressed && w->view->current_page() == 1) {
            pressed = true;
            EXPECT_FALSE(w->extras->speaker().speaking());
            w->act_read_pause->trigger();
        }
    });
    w->act_read_end->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(pressed, 8000);
    EXPECT_EQ(w->extras->reading_state(), QStringLiteral("paused"));
    EXPECT_EQ(w->act_read_pause->toolTip(), QStringLiteral("Resume reading (Shift+Ctrl+C)"));
    wait_ticks(w, 3);
    EXPECT_EQ(w->view->current_page(), 1);
    EXPECT_EQ(made(), QStringList{"First page words."});
    EXPECT_EQ(w->extras->reading_state(), QStringLiteral("paused"));

    w->act_read_pause->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(w->extras->reading_state(), QStringLiteral("stopped"), 8000);
    EXPECT_EQ(made(), (QStringList{"First page words.", "Third page words."}));
    EXPECT_EQ(w->view->current_page(), 2);
}

// The real system voice reading a real page into a recording sink.
TEST_F(MainWindowTest, ReadThisPageWithTheSystemVoice)
{
    if (!speech::system_voice_available())
        GTEST_SKIP() << "espeak-ng or its data isn't installed";
    auto sink = std::make_shared<Recording>();
    ExtrasUi::speaker_factory = [sink](const storage::Settings&) -> std::unique_ptr<speech::Speaker> {
        return std::make_unique<speech::SystemSpeaker>(sink->opener());
    };
    ExtrasUi::reset_speaker();
    MainWindow* w = make_window();
    w->open_file(pdf(QStringLiteral("one.pdf"), 1));
    w->act_read_activate->setChecked(true);
    w->act_read_page->trigger();
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("Reading page 1 aloud. Shift+Ctrl+E stops."));
    QTRY_COMPARE_WITH_TIMEOUT(w->extras->reading_state(), QStringLiteral("stopped"), 10000);
    EXPECT_GE(sink->size(), 11025u);  // "Page 1": at least half a second at 22050 Hz
    const VoiceChoices choices = w->extras->voice_choices();
    EXPECT_EQ(choices.engine, QStringLiteral("windows"));
    EXPECT_FALSE(choices.voices.isEmpty());
    // Nothing chosen: the Voice menu ticks the voice that spoke, espeak-ng's own default,
    // not the first of its list.
    EXPECT_EQ(choices.current, QStringLiteral("English (America)"));
    EXPECT_TRUE(w->settings->read_aloud_voices.isEmpty());
    ExtrasUi::reset_speaker();
    ExtrasUi::speaker_factory = nullptr;
}

// Tiny Kokoro and Piper models in the models folder: "auto" times Kokoro on the first
// reading, remembers it for this computer, and the Voice menu switches Kokoro's voice.
TEST_F(MainWindowTest, ReadWithTheNeuralVoicesFromTheModelsFolder)
{
    if (speech::onnx_runtime_path().isEmpty())
        GTEST_SKIP() << "ONNX Runtime (libonnxruntime.so.1) isn't installed: run scripts/setup";
    QTemporaryDir models;
    write_kokoro(models.path(), {{QStringLiteral("af_heart"), 0.0f}, {QStringLiteral("bm_george"), 2.0f}});
    write_piper_voice(models.path(), QStringLiteral("en_US-joe-medium"));
    EnvVar env("VIVURUZORIZ_MODELS", models.path().toUtf8());
    ASSERT_TRUE(read_out_loud_available());
    auto sink = std::make_shared<Recording>();
    MainWindow* w = make_window();
    std::weak_ptr<storage::Settings> settings = w->settings;
    ExtrasUi::speaker_factory = [sink, settings](const storage::Settings& s) {
        return make_reading_speaker(s, sink->opener(), engine_recorder(settings));
    };
    ExtrasUi::reset_speaker();
    w->settings->read_aloud_engine = QStringLiteral("auto");
    w->settings->read_aloud_measured = QJsonObject();
    w->open_file(pdf(QStringLiteral("one.pdf"), 1));
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    QTest::keyClick(w, Qt::Key_Y, Qt::ShiftModifier | Qt::ControlModifier);
    ASSERT_TRUE(w->act_read_activate->isChecked());
    QTest::keyClick(w, Qt::Key_V, Qt::ShiftModifier | Qt::ControlModifier);
    QTRY_COMPARE_WITH_TIMEOUT(w->extras->reading_state(), QStringLiteral("stopped"), 10000);
    EXPECT_TRUE(dialogs->boxes.isEmpty());
    EXPECT_EQ(sink->opened, QList<int>{24000});  // Kokoro's rate
    ASSERT_GT(sink->size(), 0u);
    EXPECT_LT(sink->samples.front(), 1.0f);  // Heart's style
    QTRY_COMPARE(w->settings->read_aloud_measured.value(QHostInfo::localHostName()).toString(), QStringLiteral("kokoro"));

    // The Voice menu offers Kokoro's voices; George is heard from the next reading.
    QMenu* menu = w->read_voice_button->menu();
    emit menu->aboutToShow();
    QAction* george = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == QStringLiteral("George (UK, male)"))
            george = a;
    ASSERT_NE(george, nullptr);
    george->trigger();
    EXPECT_EQ(w->settings->read_aloud_voices.value(QStringLiteral("kokoro")).toString(), QStringLiteral("bm_george"));
    const std::size_t before = sink->size();
    QTest::keyClick(w, Qt::Key_V, Qt::ShiftModifier | Qt::ControlModifier);
    QTRY_COMPARE_WITH_TIMEOUT(w->extras->reading_state(), QStringLiteral("stopped"), 10000);
    ASSERT_GT(sink->size(), before);
    EXPECT_GT(sink->samples[before], 2.0f);

    // Piper chosen in the settings: a new speaker reads with it.
    w->settings->read_aloud_engine = QStringLiteral("piper");
    ExtrasUi::reset_speaker();
    QTest::keyClick(w, Qt::Key_V, Qt::ShiftModifier | Qt::ControlModifier);
    QTRY_COMPARE_WITH_TIMEOUT(w->extras->reading_state(), QStringLiteral("stopped"), 10000);
    EXPECT_EQ(sink->opened.last(), test::PIPER_TEST_RATE);
    EXPECT_EQ(w->extras->voice_choices().engine, QStringLiteral("piper"));
    EXPECT_EQ(w->extras->voice_choices().voices,
              (QList<std::pair<QString, QString>>{{QStringLiteral("en_US-joe-medium"), QStringLiteral("Joe (US, male)")}}));
    // No Piper voice chosen: the menu marks the installed voice that is heard.
    EXPECT_EQ(w->extras->voice_choices().current, QStringLiteral("en_US-joe-medium"));
    ExtrasUi::reset_speaker();
    ExtrasUi::speaker_factory = nullptr;
}

// A truncated Piper model beside its .onnx.json: reading goes on with espeak-ng and the status
// bar says why, once; the Voice menu then offers the system voice, which replaces Piper.
TEST_F(MainWindowTest, ADamagedPiperVoiceReadsWithTheSystemVoiceTheVoiceMenuAlsoOffers)
{
    if (speech::onnx_runtime_path().isEmpty())
        GTEST_SKIP() << "ONNX Runtime (libonnxruntime.so.1) isn't installed: run scripts/setup";
    if (!speech::system_voice_available())
        GTEST_SKIP() << "espeak-ng or its data isn't installed";
    QTemporaryDir models;
    write_piper_voice(models.path(), QStringLiteral("en_US-joe-medium"));
    {
        QFile model(models.filePath(QStringLiteral("piper/en_US-joe-medium.onnx")));
        ASSERT_TRUE(model.open(QIODevice::ReadWrite));
        ASSERT_TRUE(model.resize(model.size() / 2));
    }
    EnvVar env("VIVURUZORIZ_MODELS", models.path().toUtf8());
    auto sink = std::make_shared<Recording>();
    MainWindow* w = make_window();
    std::weak_ptr<storage::Settings> settings = w->settings;
    ExtrasUi::speaker_factory = [sink, settings](const storage::Settings& s) {
        return make_reading_speaker(s, sink->opener(), engine_recorder(settings));
    };
    ExtrasUi::reset_speaker();
    w->settings->read_aloud_engine = QStringLiteral("piper");
    w->open_file(pdf(QStringLiteral("one.pdf"), 1));
    w->act_read_activate->setChecked(true);
    const QString notice = QStringLiteral("The Piper voice couldn't be loaded; reading with the system voice.");

    w->act_read_page->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(w->statusBar()->currentMessage(), notice, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(w->extras->reading_state(), QStringLiteral("stopped"), 10000);
    EXPECT_TRUE(dialogs->boxes.isEmpty());
    EXPECT_EQ(sink->opened, QList<int>{22050});  // espeak-ng's rate, not the Piper model's
    EXPECT_GE(sink->size(), 11025u);

    // Told once per speaker: the next reading is quiet about it.
    w->statusBar()->clearMessage();
    std::size_t before = sink->size();
    w->act_read_page->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(w->extras->reading_state(), QStringLiteral("stopped"), 10000);
    EXPECT_GT(sink->size(), before);
    EXPECT_NE(w->statusBar()->currentMessage(), notice);

    // The Voice menu offers the system voice under Preferences' name, unmarked while Piper is chosen.
    QMenu* menu = w->read_voice_button->menu();
    const auto system_entry = [menu]() -> QAction* {
        for (QAction* a : menu->actions())
            if (a->text() == QStringLiteral("System voice (espeak-ng)"))
                return a;
        return nullptr;
    };
    menu->popup(w->read_voice_button->mapToGlobal(QPoint(0, w->read_voice_button->height())));
    QTRY_VERIFY(menu->isVisible());
    QAction* system = system_entry();
    ASSERT_NE(system, nullptr);
    EXPECT_TRUE(system->isCheckable());
    EXPECT_FALSE(system->isChecked());
    system->trigger();
    menu->hide();
    EXPECT_EQ(w->settings->read_aloud_engine, QStringLiteral("windows"));

    // The next reading is the system speaker's; the menu now marks it beside espeak-ng's voices.
    before = sink->size();
    w->act_read_page->trigger();
    EXPECT_NE(dynamic_cast<speech::SystemSpeaker*>(&w->extras->speaker()), nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(w->extras->reading_state(), QStringLiteral("stopped"), 10000);
    EXPECT_GT(sink->size(), before);
    EXPECT_EQ(sink->opened.last(), 22050);
    menu->popup(w->read_voice_button->mapToGlobal(QPoint(0, w->read_voice_button->height())));
    QTRY_VERIFY(menu->isVisible());
    system = system_entry();
    ASSERT_NE(system, nullptr);
    EXPECT_TRUE(system->isChecked());
    EXPECT_GT(menu->actions().size(), 3);  // espeak-ng's voices are listed too
    menu->hide();
    ExtrasUi::reset_speaker();
    ExtrasUi::speaker_factory = nullptr;
}

}  // namespace
