/*
 * Drives the Preferences dialog through its own widgets and checks the settings, the services it
 * calls and the windows it affects. The first fixture swaps the global preferences_services() for
 * fakes that count or record calls; the second leaves the defaults in place and follows an import
 * or an interval change into a real window. Both reset that global and the remembered page around
 * each test, because they outlive a dialog. The usual path is to set up services and settings,
 * build the dialog, change widgets, end it with Save or Cancel, and then compare.
 */
#include "core/storage/settings.h"
#include "main_window_fixture.h"
#include "signing/signing_window_fixture.h"
#include "ui/services/document.h"
#include "ui/signing/signatures_panel.h"
#include "ui/shell/auto_saver.h"
#include "ui/shell/preferences_dialog.h"
#include "core/speech/onnx_runtime.h"
#include "core/speech/system_voice.h"
#include "env_var.h"
#include "speech_fakes.h"
#include "ui/recognition/extras_ui.h"
#include "voice_models.h"

#include <QFile>
#include "qtest_checks.h"
#include "ui/viewer/page_view.h"

#include <QCheckBox>
#include <QDialog>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QUndoStack>

using namespace vivuruzoriz;
using namespace vivuruzoriz::test;

namespace {

// Builds a fixed moment on 7 March 2024: tm_year counts from 1900 (124) and tm_mon from 0 (2). The
// other fields stay zero, weekday included, so a pattern that prints the weekday would not match
// this date.
std::tm at(int hour, int minute)
{
    std::tm t{};
    t.tm_year = 124;
    t.tm_mon = 2;
    t.tm_mday = 7;
    t.tm_hour = hour;
    t.tm_min = minute;
    return t;
}

// Stands in for a running voice trial and counts explicit stop() calls only; destroying it adds
// nothing. The count lives outside the object, so it can still be read once the dialog has dropped
// the speaker, and the int must outlive it.
class CountingSpeaker : public TrialSpeaker {
public:
    explicit CountingSpeaker(int* stops) : stops_(stops) {}
    void stop() override { ++*stops_; }

private:
    int* stops_;
};

// Runs the dialog against fake services whose effects land in the fields below, so a test can
// check what the dialog asked for without sound, real voices or a real certificate store.
class PreferencesTest : public MainWindowTest {
protected:
    int resets = 0;
    int stops = 0;
    // Holds one entry per trial, in the order the trials were started.
    QList<VoiceChoice> spoken;
    // The fake certificate store: import_certificate appends to it and certificate_names lists it.
    // It belongs to the fixture and not to the dialog, so an import outlasts a cancelled dialog.
    QStringList store;

    void SetUp() override
    {
        MainWindowTest::SetUp();
        // The page is static and survives from dialog to dialog. Without this, a test that ended
        // on page 4 would make the next one open there instead of on page 0.
        PreferencesDialog::_last_page = 0;
        PreferencesServices& s = preferences_services();
        // s refers to the global object, so this assignment clears whatever was set before the
        // fakes go in one by one.
        s = PreferencesServices{};
        // The voices of this computer only where a test asks for them.
        s.voices = [] { return VoiceCatalog{}; };
        s.reset_speaker = [this] { ++resets; };
        s.certificate_names = [this](MainWindow&) { return store; };
        // Judges a file by its suffix alone and never opens it, so the paths given by the tests
        // need not exist. A refusal is thrown as PdfError, whose text the dialog is expected to
        // show in a message box.
        s.import_certificate = [this](MainWindow&, const QString& path) {
            if (!path.endsWith(QStringLiteral(".pem")))
                throw PdfError(QStringLiteral("notes.txt isn't a certificate file: no certificate in it"));
            store.append(QStringLiteral("Example Root CA"));
        };
        // Records the choice and hands the dialog a speaker it owns. Each speaker shares the one
        // stops counter, so the count covers all trials of a test.
        s.speak = [this](const VoiceChoice& choice, const QString& sentence) -> std::unique_ptr<TrialSpeaker> {
            EXPECT_EQ(sentence, PreferencesDialog::TRIAL_SENTENCE);
            spoken.append(choice);
            return std::make_unique<CountingSpeaker>(&stops);
        };
    }
    void TearDown() override
    {
        // The fakes capture this, so they have to leave the global before the fixture is
        // destroyed; otherwise a later call would reach a dead object.
        preferences_services() = PreferencesServices{};
        MainWindowTest::TearDown();
    }

    // Replaces the voice lookup with a catalog of the chosen engines. The flags are captured by
    // value because the lambda runs after this function has returned. The tests call it before
    // they build the dialog.
    static void use_voices(bool kokoro, bool piper, bool windows)
    {
        preferences_services().voices = [=] {
            VoiceCatalog c;
            c.kokoro_available = kokoro;
            if (kokoro)
                c.kokoro_voices = {{QStringLiteral("af_heart"), QStringLiteral("Heart")}};
            if (piper)
                c.piper_voices = {{QStringLiteral("en_US-amy"), QStringLiteral("Amy")},
                                  {QStringLiteral("en_GB-alan"), QStringLiteral("Alan")}};
            c.windows = windows;
            if (windows)
                c.windows_voices = QStringList{QStringLiteral("Microsoft Zira")};
            return c;
        };
    }
};

}  // namespace

TEST(PreferenceSamples, TimeDropsOnlyTheHoursLeadingZero)
{
    // strftime gives "00:30" here, and just one zero goes, leaving "0:30" and not ":30". In
    // "09:05" the hour loses its zero while the minutes keep theirs.
    EXPECT_EQ(time_sample("%H:%M", at(0, 30)), QStringLiteral("0:30"));
    EXPECT_EQ(time_sample("%H:%M", at(9, 5)), QStringLiteral("9:05"));
    EXPECT_EQ(time_sample("%H:%M", at(21, 5)), QStringLiteral("21:05"));
    EXPECT_EQ(time_sample("%I:%M %p", at(9, 5)), QStringLiteral("9:05 AM"));
    EXPECT_EQ(time_sample("%I:%M %p", at(22, 10)), QStringLiteral("10:10 PM"));
    // Dates keep their zeros: month and day stay "03-07", and "Mar 07" is not shortened either.
    EXPECT_EQ(date_sample("%Y-%m-%d", at(9, 5)), QStringLiteral("2024-03-07"));
    EXPECT_EQ(date_sample("%b %d, %Y", at(9, 5)), QStringLiteral("Mar 07, 2024"));
}

TEST_F(PreferencesTest, LayoutAndStartingValues)
{
    MainWindow* window = make_window();
    // Not one of the themes on offer, so the box has to fall back to Follow System Setting rather
    // than stay blank.
    window->settings->theme = QStringLiteral("sepia");
    // Zero minutes and zero days mean switched off, and the spin boxes must show them as the words
    // "Off" and "Never" instead of a number.
    window->settings->autosave_minutes = 0;
    window->settings->update_every_days = 0;
    window->settings->date_format = QStringLiteral("%Y-%m-%d");
    window->settings->time_format = QStringLiteral("%k");
    PreferencesDialog dialog(window);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Preferences"));
    EXPECT_EQ(dialog.pages->count(), 7);
    EXPECT_EQ(dialog.pages->item(5)->text(), QStringLiteral("Read Out Loud"));
    EXPECT_EQ(dialog.stack->widget(6)->objectName(), QStringLiteral("preferences_updates"));
    EXPECT_EQ(dialog.stack->currentIndex(), 0);
    EXPECT_EQ(dialog.theme->currentText(), QStringLiteral("Follow System Setting"));
    EXPECT_EQ(dialog.autosave->text(), QStringLiteral("Off"));
    EXPECT_EQ(dialog.update_every->text(), QStringLiteral("Never"));
    EXPECT_EQ(dialog.date_format->currentIndex(), 3);
    EXPECT_EQ(dialog.time_format->currentIndex(), 0);  // unknown pattern: the first entry
    EXPECT_EQ(dialog.profile_path->text(), QDir::toNativeSeparators(window->profile.root));
    EXPECT_EQ(dialog.default_app, nullptr);  // no default-application service here
    // An empty store still gives one row, the explanatory text. The count alone therefore can't
    // tell an empty list from a single certificate, so the text is checked too.
    ASSERT_EQ(dialog.certificates->count(), 1);
    EXPECT_EQ(dialog.certificates->item(0)->text(),
              QStringLiteral("(none: signatures will show as “signer not trusted”)"));
}

TEST_F(PreferencesTest, OpensWhereItWasLeft)
{
    MainWindow* window = make_window();
    {
        // The first dialog lives in its own block, so it is gone before the second is built. It
        // ends with reject(), which shows that the page is remembered without saving.
        PreferencesDialog dialog(window);
        dialog.pages->setCurrentRow(4);
        EXPECT_EQ(dialog.stack->currentWidget()->objectName(), QStringLiteral("preferences_signatures"));
        dialog.reject();
    }
    PreferencesDialog again(window);
    EXPECT_EQ(again.stack->currentIndex(), 4);
    EXPECT_EQ(again.pages->currentRow(), 4);
}

TEST_F(PreferencesTest, SaveWritesSettingsThatSurviveARestart)
{
    MainWindow* window = make_window();
    {
        PreferencesDialog dialog(window);
        // The three text fields get outer spaces on purpose: Save has to trim them, so "  Ann Lee
        // " is stored as "Ann Lee" with the inner space kept.
        dialog.user_name->setText(QStringLiteral("  Ann Lee "));
        dialog.company_name->setText(QStringLiteral(" Acme "));
        dialog.timestamp_url->setText(QStringLiteral(" http://tsa.example "));
        dialog.page_cache->setValue(400);
        dialog.autosave->setValue(0);
        dialog.update_every->setValue(30);
        dialog.check_updates->setChecked(false);
        dialog.theme->setCurrentIndex(2);
        dialog.date_format->setCurrentIndex(3);
        dialog.save_button->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    // The new limit reaches the open view without a restart. The setting is in megabytes and the
    // view counts bytes: 400 * 1024 * 1024 = 419430400. The qint64 keeps the product in 64 bits.
    EXPECT_EQ(window->view->cache_limit(), qint64(400) * 1024 * 1024);
    EXPECT_EQ(window->settings->theme, QStringLiteral("dark"));

    // Reads the settings back from the config folder, as a new start would. Checking
    // window->settings alone would pass even if nothing had been written.
    const storage::Settings saved = storage::load_settings(window->_config_dir);
    EXPECT_EQ(saved.user_name, QStringLiteral("Ann Lee"));
    EXPECT_EQ(saved.company_name, QStringLiteral("Acme"));
    EXPECT_EQ(saved.timestamp_url, QStringLiteral("http://tsa.example"));
    EXPECT_EQ(saved.page_cache_mb, 400);
    EXPECT_EQ(saved.autosave_minutes, 0);
    EXPECT_EQ(saved.update_every_days, 30);
    EXPECT_FALSE(saved.check_updates_on_start);
    EXPECT_EQ(saved.theme, QStringLiteral("dark"));
    EXPECT_EQ(saved.date_format, QStringLiteral("%Y-%m-%d"));
    EXPECT_EQ(resets, 0);  // the reading choice did not change
    // The save switched this window to the dark theme, so the test goes back to the system one
    // before it ends.
    window->set_theme(QStringLiteral("system"));
}

TEST_F(PreferencesTest, CancelKeepsSettingsButNotTheImport)
{
    MainWindow* window = make_window();
    // A copy of the value, not of the pointer; otherwise the comparison at the end would compare
    // the settings with themselves.
    const storage::Settings before = *window->settings;
    PreferencesDialog dialog(window);
    dialog.theme->setCurrentIndex(1);
    dialog.user_name->setText(QStringLiteral("Someone"));

    // The fake dialogs hand these paths to the next file question, so they have to be set before
    // _import_cert() asks.
    dialogs->files_to_open = {dir.filePath(QStringLiteral("notes.txt"))};
    dialog._import_cert();
    ASSERT_EQ(dialogs->boxes.size(), 1);
    EXPECT_EQ(dialogs->boxes[0].title, QStringLiteral("Import Certificate"));
    EXPECT_EQ(dialogs->boxes[0].text, QStringLiteral("notes.txt isn't a certificate file: no certificate in it"));
    // The refused import leaves the list as it was, with just the explanatory row.
    EXPECT_EQ(dialog.certificates->count(), 1);

    dialogs->files_to_open = {dir.filePath(QStringLiteral("root.pem"))};
    dialog._import_cert();
    // Still one row, but now the certificate has taken the place of the explanatory text.
    ASSERT_EQ(dialog.certificates->count(), 1);
    EXPECT_EQ(dialog.certificates->item(0)->text(), QStringLiteral("Example Root CA"));

    dialog.cancel_button->click();
    // Cancel drops the theme and the name, which were only in the widgets. The import took effect
    // when it was made, so the store keeps it.
    EXPECT_EQ(*window->settings, before);
    EXPECT_EQ(store, QStringList{QStringLiteral("Example Root CA")});
}

TEST_F(PreferencesTest, EngineListAndVoiceRows)
{
    MainWindow* window = make_window();
    {
        // Nothing installed and not Windows: no engine, and Save keeps the stored one.
        window->settings->read_aloud_engine = QStringLiteral("piper");
        // With the empty catalog from SetUp the engine box has no current entry. Saving must not
        // read that as a new choice, or it would overwrite "piper" with nothing and reset the
        // speaker.
        PreferencesDialog dialog(window);
        EXPECT_EQ(dialog.engine->count(), 0);
        dialog._save();
        EXPECT_EQ(window->settings->read_aloud_engine, QStringLiteral("piper"));
        EXPECT_EQ(resets, 0);
    }

    // With everything present the list reads auto, kokoro, piper, windows, which gives the count
    // of 4 and makes index 3 the windows engine.
    use_voices(true, true, true);
    window->settings->read_aloud_engine = QStringLiteral("auto");
    window->settings->read_aloud_voices = QJsonObject{{QStringLiteral("piper"), QStringLiteral("en_GB-alan")}};
    PreferencesDialog dialog(window);
    // isVisible() is false for a child of a hidden parent. The dialog must be shown and page 5
    // must be current, or the rows would count as hidden whatever the engine.
    dialog.show();
    dialog.pages->setCurrentRow(5);
    EXPECT_EQ(dialog.engine->count(), 4);
    EXPECT_EQ(dialog.engine->currentData().toString(), QStringLiteral("auto"));
    EXPECT_EQ(dialog.voice_boxes.value(QStringLiteral("piper"))->currentText(), QStringLiteral("Alan"));
    const auto shown = [&](const char* key) { return dialog.voice_boxes.value(QLatin1String(key))->isVisible(); };
    // With "auto" the rows of both neural engines are shown and the windows row is not; choosing
    // windows turns this round.
    EXPECT_TRUE(shown("kokoro"));
    EXPECT_TRUE(shown("piper"));
    EXPECT_FALSE(shown("windows"));
    dialog.engine->setCurrentIndex(3);  // windows
    EXPECT_FALSE(shown("kokoro"));
    EXPECT_FALSE(shown("piper"));
    EXPECT_TRUE(shown("windows"));

    // Try Voice stops the trial before it; ending the dialog stops the last one.
    dialog.rate->setValue(4);
    dialog.try_voice();
    dialog.try_voice();
    // The trials use what the widgets say now, before any save: engine "windows" and rate 4,
    // although the settings still hold "auto". Only the chosen engine's voice goes along, not the
    // piper one.
    ASSERT_EQ(spoken.size(), 2);
    EXPECT_EQ(spoken[0].engine, QStringLiteral("windows"));
    EXPECT_EQ(spoken[0].voices, (QJsonObject{{QStringLiteral("windows"), QStringLiteral("Microsoft Zira")}}));
    EXPECT_EQ(spoken[0].rate, 4);
    // Two trials and one stop: the second trial stopped the first and is itself still running.
    // Saving then brings the count to 2.
    EXPECT_EQ(stops, 1);

    dialog._save();
    EXPECT_EQ(stops, 2);
    // Engine and rate both changed, yet the speaker is reset just once for the whole save.
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(window->settings->read_aloud_engine, QStringLiteral("windows"));
    EXPECT_EQ(window->settings->read_aloud_rate, 4);
    // Only the voice the settings named is kept: no box the user left alone is stored.
    EXPECT_EQ(window->settings->read_aloud_voices, (QJsonObject{{QStringLiteral("piper"), QStringLiteral("en_GB-alan")}}));
}

// A fresh profile shows each engine's own default voice, and saving another change stores no
// voice; a voice the user picks is stored, even the default one picked back.
TEST_F(PreferencesTest, VoiceBoxesShowTheDefaultAndStoreOnlyWhatTheUserPicked)
{
    // The default voice is deliberately the second in the list. If the box simply showed its first
    // entry, it would read "Afrikaans" and the test would fail.
    preferences_services().voices = [] {
        VoiceCatalog c;
        c.windows = true;
        c.windows_voices = QStringList{QStringLiteral("Afrikaans"), QStringLiteral("English (America)"),
                                       QStringLiteral("English (Great Britain)")};
        c.default_voices.insert(QStringLiteral("windows"), QStringLiteral("English (America)"));
        return c;
    };
    MainWindow* window = make_window();
    window->settings->read_aloud_engine = QStringLiteral("windows");
    window->settings->read_aloud_voices = QJsonObject{};
    {
        PreferencesDialog dialog(window);
        QComboBox* voice = dialog.voice_boxes.value(QStringLiteral("windows"));
        EXPECT_EQ(voice->currentText(), QStringLiteral("English (America)"));
        // Changes something else on the same page, so Save has a reading setting to write while
        // the voice box stays untouched.
        dialog.rate->setValue(3);
        dialog._save();
        EXPECT_EQ(window->settings->read_aloud_rate, 3);
        EXPECT_TRUE(window->settings->read_aloud_voices.isEmpty());
    }
    {
        // Picked away and back: the user chose it, so it is kept.
        PreferencesDialog dialog(window);
        QComboBox* voice = dialog.voice_boxes.value(QStringLiteral("windows"));
        // The box ends on the index it started from, so comparing start and end values would miss
        // the choice. The dialog has to notice the change itself, as it happens.
        voice->setCurrentIndex(0);
        voice->setCurrentIndex(1);
        dialog._save();
        EXPECT_EQ(window->settings->read_aloud_voices,
                  (QJsonObject{{QStringLiteral("windows"), QStringLiteral("English (America)")}}));
    }
    // A stored voice that is no longer installed falls back to the engine's default, not to the
    // first entry.
    window->settings->read_aloud_voices = QJsonObject{{QStringLiteral("windows"), QStringLiteral("gone voice")}};
    PreferencesDialog dialog(window);
    EXPECT_EQ(dialog.voice_boxes.value(QStringLiteral("windows"))->currentText(), QStringLiteral("English (America)"));
}

TEST_F(PreferencesTest, EngineRowsFollowWhatIsInstalled)
{
    MainWindow* window = make_window();
    // With a single engine there is nothing to choose between, so the list holds just "piper",
    // without an "auto" entry.
    use_voices(false, true, false);
    PreferencesDialog dialog(window);
    ASSERT_EQ(dialog.engine->count(), 1);
    EXPECT_EQ(dialog.engine->currentData().toString(), QStringLiteral("piper"));  // stored "auto" is not listed
    dialog.show();
    dialog.pages->setCurrentRow(5);
    EXPECT_TRUE(dialog.voice_boxes.value(QStringLiteral("piper"))->isVisible());
    EXPECT_FALSE(dialog.voice_boxes.value(QStringLiteral("kokoro"))->isVisible());
}

// The models folder's voices fill the page, and Try Voice speaks with the chosen engine.
TEST_F(PreferencesTest, InstalledNeuralVoicesAreListedAndTried)
{
    if (speech::onnx_runtime_path().isEmpty())
        GTEST_SKIP() << "ONNX Runtime (libonnxruntime.so.1) isn't installed: run scripts/setup";
    // The temporary folder must stay alive until the test ends, because the trial loads its model
    // from there.
    QTemporaryDir models;
    test::write_kokoro(models.path(), {{QStringLiteral("af_heart"), 0.0f}});
    test::write_piper_voice(models.path(), QStringLiteral("en_US-joe-medium"));
    test::write_piper_voice(models.path(), QStringLiteral("zz_other"));
    // Has to be set before make_window(), since the window lists the installed voices as it is
    // built.
    test::EnvVar env("VIVURUZORIZ_MODELS", models.path().toUtf8());
    // The recording is shared because the lambda in the global services holds it too; it stays
    // valid for as long as either needs it.
    auto sink = std::make_shared<test::Recording>();
    preferences_services().speak = [sink](const VoiceChoice& choice, const QString& sentence) {
        return make_trial_speaker(choice, sentence, sink->opener());
    };
    // Takes out the empty catalog set by SetUp, so the dialog looks up the voices that are really
    // installed.
    preferences_services().voices = nullptr;
    MainWindow* window = make_window();  // its extras list the installed voices
    window->settings->read_aloud_engine = QStringLiteral("auto");
    PreferencesDialog dialog(window);
    dialog.show();
    dialog.pages->setCurrentRow(5);
    // The system voice is offered beside the neural ones.
    ASSERT_EQ(dialog.engine->count(), speech::system_voice_available() ? 4 : 3);
    EXPECT_EQ(dialog.engine->itemData(0).toString(), QStringLiteral("auto"));
    if (speech::system_voice_available()) {
        EXPECT_EQ(dialog.engine->itemText(3), QStringLiteral("System voice (espeak-ng)"));
        EXPECT_EQ(dialog.engine->itemData(3).toString(), QStringLiteral("windows"));
    }
    QComboBox* kokoro = dialog.voice_boxes.value(QStringLiteral("kokoro"));
    QComboBox* piper = dialog.voice_boxes.value(QStringLiteral("piper"));
    // The Kokoro list has 15 entries although the test wrote a style for af_heart only, so the box
    // does not mirror what was passed to write_kokoro().
    ASSERT_EQ(kokoro->count(), 15);
    EXPECT_EQ(kokoro->itemText(0), QStringLiteral("Heart (US, female)"));
    EXPECT_EQ(kokoro->itemText(14), QStringLiteral("Daniel (UK, male)"));
    ASSERT_EQ(piper->count(), 2);
    // A recognised id becomes a readable label, en_US-joe-medium turning into "Joe (US, male)". An
    // id without that form, zz_other, is shown as it is instead of being left out.
    EXPECT_EQ(piper->itemText(0), QStringLiteral("Joe (US, male)"));
    EXPECT_EQ(piper->itemText(1), QStringLiteral("zz_other"));
    EXPECT_TRUE(kokoro->isVisible());
    EXPECT_TRUE(piper->isVisible());

    dialog.engine->setCurrentIndex(2);  // Piper
    EXPECT_FALSE(kokoro->isVisible());
    QPushButton* try_button = nullptr;
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Try Voice"))
            try_button = b;
    ASSERT_NE(try_button, nullptr);
    QTest::mouseClick(try_button, Qt::LeftButton);
    // The click returns before there is any sound, so the test waits up to ten seconds for the
    // first samples.
    QTRY_VERIFY_WITH_TIMEOUT(sink->size() > 0, 10000);
    // A single opening at the test voice's own rate shows that Piper spoke and that no other
    // engine opened the output first.
    EXPECT_EQ(sink->opened, QList<int>{test::PIPER_TEST_RATE});
    dialog.reject();
}

// Try Voice with a damaged model speaks with the system voice and says so under the button.
TEST_F(PreferencesTest, TryVoiceSaysWhenItFallsBack)
{
    if (speech::onnx_runtime_path().isEmpty())
        GTEST_SKIP() << "ONNX Runtime (libonnxruntime.so.1) isn't installed: run scripts/setup";
    if (!speech::system_voice_available())
        GTEST_SKIP() << "espeak-ng's data isn't installed";
    QTemporaryDir models;
    test::write_piper_voice(models.path(), QStringLiteral("en_US-joe-medium"));
    QFile model(models.path() + "/piper/en_US-joe-medium.onnx");
    ASSERT_TRUE(model.open(QIODevice::ReadWrite));
    // Half a model keeps the file in its place, so the voice can still be chosen, but loading it
    // fails. That failure is what has to lead to the system voice.
    model.resize(model.size() / 2);  // as an interrupted download leaves it
    model.close();
    test::EnvVar env("VIVURUZORIZ_MODELS", models.path().toUtf8());
    auto sink = std::make_shared<test::Recording>();
    preferences_services().speak = [sink](const VoiceChoice& choice, const QString& sentence) {
        return make_trial_speaker(choice, sentence, sink->opener());
    };
    preferences_services().voices = nullptr;
    MainWindow* window = make_window();
    window->settings->read_aloud_engine = QStringLiteral("piper");
    PreferencesDialog dialog(window);
    dialog.show();
    dialog.pages->setCurrentRow(5);
    // Hidden before the click, so when it appears later the trial must have caused it.
    EXPECT_FALSE(dialog.trial_note->isVisible());
    QPushButton* try_button = nullptr;
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Try Voice"))
            try_button = b;
    ASSERT_NE(try_button, nullptr);
    QTest::mouseClick(try_button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dialog.trial_note->isVisible(), 10000);
    EXPECT_EQ(dialog.trial_note->text(),
              QStringLiteral("The Piper voice couldn't be loaded; reading with the system voice."));
    // The note comes as the voice falls back; the system voice opens its output after it.
    QTRY_VERIFY_WITH_TIMEOUT(sink->size() > 0, 10000);
    // One opening only, at the system voice's rate: the Piper voice failed before it opened an
    // output of its own.
    EXPECT_EQ(sink->opened, QList<int>{22050}) << "espeak-ng's rate";
    dialog.reject();
}

namespace {

// The dialog with the services the program itself gives it.
class PreferencesInWindowTest : public SigningWindowTest {
protected:
    void SetUp() override
    {
        SigningWindowTest::SetUp();
        PreferencesDialog::_last_page = 0;
        // Default services, without the fakes of the other fixture: imports go to the profile on
        // disk and reach the open windows.
        preferences_services() = PreferencesServices{};
    }
    void TearDown() override
    {
        preferences_services() = PreferencesServices{};
        SigningWindowTest::TearDown();
    }
    // Finds a button by its exact label, the ellipsis character included. It returns null when
    // there is none, so callers check before clicking.
    static QPushButton* button(QWidget* dialog, const QString& text)
    {
        for (QPushButton* b : dialog->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
};

}  // namespace

TEST_F(PreferencesInWindowTest, ImportedCertificateMakesTheOpenSignatureTrusted)
{
    const QString path = signed_by_alice(QStringLiteral("signed.pdf"));
    // The root certificate of the test PKI. Writing it to a file trusts nothing yet, so the
    // signature starts out intact but with an untrusted signer.
    const QString cert = write_file(dir, QStringLiteral("company-root.pem"),
                                    TestPki::pem_certificate(TestPki::shared().root().cert));
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(path));
    ASSERT_EQ(w->signatures_panel->list->topLevelItemCount(), 1);
    EXPECT_EQ(w->signatures_panel->list->topLevelItem(0)->text(0), QStringLiteral("✔ Intact (signer not trusted)"));

    PreferencesDialog dialog(w);
    dialog.show();
    dialog.pages->setCurrentRow(4);
    ASSERT_EQ(dialog.certificates->count(), 1);
    EXPECT_EQ(dialog.certificates->item(0)->text(),
              QStringLiteral("(none: signatures will show as “signer not trusted”)"));
    QPushButton* import = button(&dialog, QStringLiteral("Import Certificate…"));
    ASSERT_NE(import, nullptr);

    // Not a certificate: said so, nothing stored.
    dialogs->files_to_open = {write_file(dir, QStringLiteral("notes.pem"), "just words")};
    // The file has a .pem name but only words in it, so the refusal has to come from its content.
    QTest::mouseClick(import, Qt::LeftButton);
    ASSERT_EQ(dialogs->boxes.size(), 1);
    EXPECT_TRUE(dialogs->boxes[0].text.startsWith(QStringLiteral("notes.pem isn't a certificate file: ")))
        << dialogs->boxes[0].text.toStdString();

    dialogs->files_to_open = {cert};
    QTest::mouseClick(import, Qt::LeftButton);
    // Still the one box from the refused file: a successful import shows no message.
    EXPECT_EQ(dialogs->boxes.size(), 1);
    ASSERT_EQ(dialog.certificates->count(), 1);
    EXPECT_TRUE(dialog.certificates->item(0)->text().contains(QStringLiteral("Test Root CA")))
        << dialog.certificates->item(0)->text().toStdString();
    // The open document's signature is checked again at once.
    ASSERT_EQ(w->signatures_panel->list->topLevelItemCount(), 1);
    EXPECT_EQ(w->signatures_panel->list->topLevelItem(0)->text(0), QStringLiteral("✔ Valid"));
    dialog.cancel_button->click();
    // Cancel does not undo the import. The folder holds the certificate under its own file name
    // and no trace of notes.pem.
    EXPECT_EQ(QDir(profile_dir + QStringLiteral("/trusted-certificates")).entryList(QDir::Files),
              QStringList{QStringLiteral("company-root.pem")});

    // A later window of the same profile trusts it too.
    MainWindow* later = make_window();
    ASSERT_TRUE(later->open_file(path));
    EXPECT_EQ(later->signatures_panel->list->topLevelItem(0)->text(0), QStringLiteral("✔ Valid"));
}

TEST_F(PreferencesInWindowTest, AutoSaveIntervalAppliesAtOnce)
{
    auto* w = new MainWindow(profile_dir, dir.filePath(QStringLiteral("recovery")));
    w->show();
    ASSERT_TRUE(w->autosave);
    // The field is written directly, so apply_settings() has to be called by hand. Starting from 5
    // makes the later 1 a real change.
    w->settings->autosave_minutes = 5;
    w->autosave->apply_settings();
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("a.pdf"))));
    // A command that does nothing is enough to make the document dirty, and the undo stack takes
    // ownership of it.
    w->document->undo_stack->push(new QUndoCommand(QStringLiteral("Change")));
    ASSERT_TRUE(w->document->is_dirty());

    // Sets the interval as a user would. Selecting all first makes the digits replace the old
    // value instead of joining it, and Tab moves the focus on before Save is clicked.
    const auto set_interval = [&](int minutes) {
        PreferencesDialog dialog(w);
        dialog.show();
        dialog.pages->setCurrentRow(3);
        dialog.autosave->setFocus();
        dialog.autosave->selectAll();
        QTest::keyClicks(dialog.autosave, QString::number(minutes));
        QTest::keyClick(dialog.autosave, Qt::Key_Tab);
        QTest::mouseClick(dialog.save_button, Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    };
    set_interval(1);
    EXPECT_EQ(w->settings->autosave_minutes, 1);
    EXPECT_TRUE(w->autosave->timer->isActive());
    // One minute is 1 * 60 * 1000 = 60000 ms, and the running timer took it over without a
    // restart.
    EXPECT_EQ(w->autosave->timer->interval(), 60000);
    // The timer's turn writes the recovery copy.
    ASSERT_TRUE(QMetaObject::invokeMethod(w->autosave->timer, "timeout", Qt::DirectConnection));
    // The copy may still be being written when the timer's slots return, so the entries are
    // counted only once busy() is false.
    ASSERT_TRUE(QTest::qWaitFor([w] { return !w->autosave->busy(); }));
    ASSERT_EQ(w->autosave->store.entries().size(), 1);

    // Off stops the copies and drops the one written.
    set_interval(0);
    EXPECT_EQ(w->settings->autosave_minutes, 0);
    EXPECT_FALSE(w->autosave->timer->isActive());
    EXPECT_TRUE(w->autosave->store.entries().isEmpty());
}
