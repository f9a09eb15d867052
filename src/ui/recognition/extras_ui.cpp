/*
 * Makes PDF data from scanned pages or a captured web page, then either saves it as a new document
 * or pushes a command that inserts it into the open one. Each path runs in steps that report by
 * return value: an empty list, no value or false ends the command, and errors are shown where they
 * are caught. The code also lists the voices this computer offers, builds the speaker that tries
 * one out, and binds the web and reading commands. The constructor sets up the replaceable hooks
 * and the timer that reading starts later.
 */
#include "core/speech/speaker.h"
#include "ui/recognition/extras_ui.h"
#include "ui/recognition/voice_choice.h"

#include "core/capture/web_capture.h"
#include "core/recognition/ocr.h"
#include "core/spelling/speller.h"
#include "core/speech/audio_output.h"
#include "core/speech/neural_speech.h"
#include "core/speech/onnx_runtime.h"
#include "core/speech/system_voice.h"
#include "core/storage/settings.h"
#include "ui/commands/page_commands.h"
#include "ui/services/background_tasks.h"
#include "ui/services/icons.h"
#include "ui/services/window_dialogs.h"
#include "ui/viewer/zoom_tools.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QInputDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

namespace vivuruzoriz {
namespace {

const QString WEB_TITLE = QStringLiteral("PDF from Web Page");
const QString SCANNER_TITLE = QStringLiteral("Scanner");

void message(ExtrasUiRoles w, const QString& title, const QString& text)
{
    window_dialogs().box(w.messages().frame(), QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

// Any answer but Yes gives false, so callers treat a refusal and Cancel alike.
bool ask_yes(ExtrasUiRoles w, const QString& title, const QString& text)
{
    return window_dialogs().box(w.messages().frame(), QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::Cancel,
                                QMessageBox::Yes) == QMessageBox::Yes;
}

}  // namespace

// Works on plain text, without parsing the address. For "docs/guide.v2.html?x=1" the last part is
// "guide.v2.html?x=1", cutting the query leaves "guide.v2.html", and replacing the extension gives
// "guide.v2.pdf".
QString web_pdf_name(const QString& address)
{
    QString tail = address;
    // Without this a trailing slash would make the last part empty: "docs/guide/" has to give
    // "guide".
    while (tail.endsWith(QLatin1Char('/')))
        tail.chop(1);
    tail = tail.section(QLatin1Char('/'), -1);
    tail = tail.section(QLatin1Char('?'), 0, 0);
    // Reached when nothing stands before the query, as in "docs/?id=3"; the result is then "Web
    // Page.pdf".
    if (tail.isEmpty())
        tail = QStringLiteral("Web Page");
    // Letters and digits of any script stay, as do the underscore, space, hyphen and dot; every
    // other character becomes an underscore. It is static so that the pattern is built once.
    static const QRegularExpression unsafe(QStringLiteral("[^\\w \\-.]"), QRegularExpression::UseUnicodePropertiesOption);
    tail.replace(unsafe, QStringLiteral("_"));
    // Cut before the extension is removed, so the finished name has at most 60 characters plus the
    // 4 of ".pdf".
    tail = tail.left(60);
    const qsizetype dot = tail.lastIndexOf(QLatin1Char('.'));
    // A dot in first place is no extension: ".html" stays whole and gives ".html.pdf", where
    // cutting at 0 would leave no name.
    if (dot > 0)
        tail.truncate(dot);
    return tail + QStringLiteral(".pdf");
}

// Empty until someone assigns it; speaker() then falls back on make_reading_speaker.
std::function<std::unique_ptr<speech::Speaker>(const storage::Settings&)> ExtrasUi::speaker_factory;

bool read_out_loud_available() { return speech::available() || speech::system_voice_available(); }

void show_reading_state(ExtrasUiRoles window, const QString& state)
{
    // A window without this action is left as it is, so callers need not check first.
    QAction* action = window.actions().action("act_read_pause");
    if (!action)
        return;
    if (state == QStringLiteral("playing")) {
        action->setIcon(fa::icon(QStringLiteral("pause")));
        action->setToolTip(QStringLiteral("Pause reading (Shift+Ctrl+C)"));
    } else if (state == QStringLiteral("paused")) {
        action->setIcon(fa::icon(QStringLiteral("play")));
        action->setToolTip(QStringLiteral("Resume reading (Shift+Ctrl+C)"));
    } else {
        action->setIcon(fa::icon(QStringLiteral("play")));
        action->setToolTip(QStringLiteral("Read aloud from this page to the end (Shift+Ctrl+C)"));
    }
}

// The frame is the timer's parent and deletes it, so the destructor leaves it alone. The timer is
// only configured here; it runs once a reading method or prepare_speaker() starts it.
ExtrasUi::ExtrasUi(ExtrasUiRoles window) : w(window), _read_timer(new QTimer(window.messages().frame()))
{
    _read_timer->setInterval(300);
    QObject::connect(_read_timer, &QTimer::timeout, window.messages().frame(), [this] { _read_tick(); });
    ask_text = [this](const QString& title, const QString& prompt, const QString& text) -> std::optional<QString> {
        bool ok = false;
        // ok tells Cancel from an empty line: Cancel gives no value, while OK on an empty field
        // gives an empty string.
        const QString typed = QInputDialog::getText(w.messages().frame(), title, prompt, QLineEdit::Normal, text, &ok);
        if (!ok)
            return std::nullopt;
        return typed;
    };
    make_scanner = [] { return scanning::system_scanner(); };
}

// Defined here because the header only declares Speller: destroying its unique_ptr needs the full
// type, which speller.h supplies above.
ExtrasUi::~ExtrasUi() = default;

// ---- Scanner ----

scanning::Scanner& ExtrasUi::scanner_()
{
    // Makes the scanner at first use, so scan_one() also works when scan_pages() has not run
    // before it. make_scanner may throw PdfError, which passes through to the caller.
    if (!scanner_object_)
        scanner_object_ = make_scanner();
    return *scanner_object_;
}

std::optional<QString> ExtrasUi::scan_one(const QString& folder) { return scanner_().scan_page(folder); }

// Scans until the user declines another page, a scan gives no page, or an error occurs, and
// returns what was collected by then. An empty list means that nothing was scanned; the user has
// already seen a message if there was an error or no scanner.
QStringList ExtrasUi::scan_pages()
{
    try {
        scanner_object_ = make_scanner();  // each scanning command asks the system afresh
    } catch (const PdfError& e) {
        // Where the system has no scanner interface, say so rather than how it's missing.
        message(w, SCANNER_TITLE, scanning::scanning_available() ? e.message() : scanning::NO_SCANNING);
        return {};
    }
    if (scanner_().scanners().isEmpty()) {
        message(w, SCANNER_TITLE,
                QStringLiteral("No scanner was found. Check that it's on, connected, and installed in Windows."));
        return {};
    }
    const QString folder = scanning::make_scan_folder();
    QStringList pages;
    for (;;) {
        std::optional<QString> page;
        try {
            page = scan_one(folder);
        } catch (const PdfError& e) {
            // Leaves the loop rather than the method, so a failure on the third page still returns
            // the first two.
            message(w, SCANNER_TITLE, e.message());
            break;
        }
        if (!page)
            break;
        pages << *page;
        const qsizetype n = pages.size();
        // Yes goes round the loop again; Cancel ends scanning but keeps the pages. The count picks
        // the wording: "1 page scanned", "2 pages scanned".
        if (!ask_yes(w, SCANNER_TITLE,
                     QStringLiteral("%1 page%2 scanned.\n\nScan another page?")
                         .arg(n)
                         .arg(n == 1 ? QString() : QStringLiteral("s"))))
            break;
    }
    // Removed only when no page came of it. Otherwise the folder has to outlive this method, as
    // the caller still makes the PDF from the pages.
    if (pages.isEmpty())
        QDir(folder).removeRecursively();
    return pages;
}

std::optional<QByteArray> ExtrasUi::_scans_as_pdf(const QStringList& pages)
{
    return scanning::scans_as_pdf(pages, w.libraries().user_settings()->scan_letter_pages);
}

bool ExtrasUi::create_from_scanner()
{
    // The scan reports no failure of its own here: after an empty list, it is the missing PDF data
    // that ends the command.
    const auto data = _scans_as_pdf(scan_pages());
    if (!data)
        return false;
    // Recognition is offered only once the new PDF is saved, because act_ocr works through the
    // window's commands and not on the data held here.
    if (!w.files().save_new_pdf(*data, QStringLiteral("Scanned.pdf")))
        return false;
    _offer_ocr();
    return true;
}

bool ExtrasUi::insert_from_scanner()
{
    const auto data = _scans_as_pdf(scan_pages());
    if (!data)
        return false;
    // insert_position is called after scanning, so the place is the one that holds when the pages
    // are ready. The window must have set it: calling an empty std::function throws.
    w.steps().push_command(new InsertPdfPagesCommand(w, *data, insert_position(), QStringLiteral("Scanner")));
    return true;
}

void ExtrasUi::_offer_ocr()
{
    // With no recognition language the offer couldn't be met, so the question is not asked.
    if (ocr::available_languages().isEmpty())
        return;
    if (ask_yes(w, QStringLiteral("Recognize Text"), QStringLiteral("Make the scanned pages searchable (OCR) now?")))
        w.actions().action("act_ocr")->trigger();
}

// ---- Web page ----

std::optional<QString> ExtrasUi::ask_address()
{
    // The field starts with the address of the last successful capture. A blank answer counts as
    // Cancel, and spaces around the address are dropped.
    const auto typed = ask_text(WEB_TITLE, QStringLiteral("Web page address (or an .html file):"),
                                w.libraries().user_settings()->last_web_address);
    if (!typed || typed->trimmed().isEmpty())
        return std::nullopt;
    return typed->trimmed();
}

// Returns the bytes rather than a path, because the temporary folder and the PDF in it are deleted
// when this method returns. The address is remembered only after the capture was read, so a
// canceled or failed one leaves the earlier address in the settings.
std::optional<QByteArray> ExtrasUi::_capture(const QString& address)
{
    QTemporaryDir folder(QDir(QDir::tempPath()).filePath(QStringLiteral("vivuruzoriz-web-XXXXXX")));
    if (!folder.isValid()) {
        message(w, WEB_TITLE, QStringLiteral("A temporary folder couldn't be made: %1").arg(folder.errorString()));
        return std::nullopt;
    }
    const QString target = QDir(folder.path()).filePath(QStringLiteral("page.pdf"));
    QByteArray data;
    try {
        // The task borrows address and target by reference and the file is opened straight after,
        // so run_in_background must have finished the capture before it returns.
        run_in_background(w.messages().frame(), WEB_TITLE, QStringLiteral("Capturing %1").arg(address), [&](TaskProgress& progress) {
            return web_capture::web_page_to_pdf(address, target, web_capture::TIMEOUT_S, progress.callback());
        });
        QFile file(target);
        if (!file.open(QIODevice::ReadOnly))
            throw PdfError(QStringLiteral("The captured page couldn't be read: %1").arg(file.errorString()));
        data = file.readAll();
    } catch (const Canceled&) {
        // Canceling was the user's own choice, so it ends without a message; a PdfError is shown.
        return std::nullopt;
    } catch (const PdfError& e) {
        message(w, WEB_TITLE, e.message());
        return std::nullopt;
    }
    // A password typed into the address is used once and never kept.
    w.libraries().user_settings()->last_web_address = web_capture::without_credentials(address);
    return data;
}

bool ExtrasUi::create_from_web(std::optional<QString> address)
{
    // A caller that passes an address skips the question; the bound command passes none.
    if (!address)
        address = ask_address();
    if (!address)
        return false;
    const auto data = _capture(*address);
    if (!data)
        return false;
    return w.files().save_new_pdf(*data, web_pdf_name(*address));
}

bool ExtrasUi::insert_from_web(std::optional<QString> address)
{
    // Checked before anything is asked or captured, since without an open document there is
    // nowhere to insert the pages.
    if (!w.steps().session())
        return false;
    if (!address)
        address = ask_address();
    if (!address)
        return false;
    const auto data = _capture(*address);
    if (!data)
        return false;
    w.steps().push_command(new InsertPdfPagesCommand(w, *data, insert_position(), QStringLiteral("Web Page")));
    return true;
}

namespace {

// Try Voice in the Preferences dialog: a speaker of its own, stopped with the dialog.
class TrialVoice : public TrialSpeaker {
public:
    // Speaking starts in the constructor, so rate and voice must be set on the speaker before it
    // is handed over.
    TrialVoice(std::unique_ptr<speech::Speaker> speaker, const QString& sentence) : speaker_(std::move(speaker))
    {
        speaker_->speak(sentence);
    }
    void stop() override { speaker_->stop(); }
    QString take_notice() override
    {
        // A fallback notice comes before an error and ends the call, so an error waiting as well
        // is left for a later call. An empty string means there is nothing to tell.
        if (auto* neural = dynamic_cast<speech::NeuralSpeaker*>(speaker_.get()))
            if (QString notice = neural->take_fallback_notice(); !notice.isEmpty())
                return notice;
        if (const QString error = speaker_->take_error(); !error.isEmpty())
            return QStringLiteral("The reading voice didn't work:\n\n%1").arg(error);
        return {};
    }
    bool speaking() const override { return speaker_->speaking(); }

private:
    std::unique_ptr<speech::Speaker> speaker_;
};

}  // namespace

// Collects the system voice first and the neural ones after it, so each early return still hands
// back what was found. The "windows" key stands for the system voice on other platforms too.
VoiceCatalog installed_voices()
{
    VoiceCatalog catalog;
#ifndef Q_OS_WIN
    // espeak-ng is the system voice here: always a choice, and where a neural voice fails.
    if (speech::system_voice_available()) {
        catalog.windows = true;
        QStringList names;
        const speech::EspeakEngine espeak;
        for (const auto& [code, label] : espeak.voices())
            names << code;
        catalog.windows_voices = names;
        catalog.default_voices.insert(QStringLiteral("windows"), espeak.default_voice());
    }
#endif
    if (!speech::available())
        return catalog;
    // Models without the runtime can't speak: the neural lists stay empty and neural_problem says
    // why. Where no models are installed, the return above leaves that text unset.
    if (speech::onnx_runtime_path().isEmpty()) {
        catalog.neural_problem = QStringLiteral("ONNX Runtime (libonnxruntime.so.1) isn't installed, so the Kokoro "
                                                "and Piper voices in the models folder can't be used.");
        return catalog;
    }
    catalog.kokoro_available = speech::kokoro_available();
    // A default voice is entered only for an engine that has voices, so a key in default_voices
    // means that the engine can be chosen.
    if (catalog.kokoro_available) {
        catalog.kokoro_voices = speech::KOKORO_VOICE_NAMES;
        catalog.default_voices.insert(QStringLiteral("kokoro"), speech::default_kokoro_voice());
    }
    catalog.piper_voices = speech::piper_voice_choices();
    if (!catalog.piper_voices.isEmpty())
        catalog.default_voices.insert(QStringLiteral("piper"), speech::default_piper_voice(catalog.piper_voices));
    return catalog;
}

// Follows the same choice as make_reading_speaker, but from values not yet in the settings.
// Returns null when neither kind of voice can be used, so the caller must check.
std::unique_ptr<TrialSpeaker> make_trial_speaker(const VoiceChoice& choice, const QString& sentence,
                                                 speech::AudioOpener open_output)
{
    if (choice.engine != QLatin1String("windows") && neural_voices_usable()) {
        QMap<QString, QString> voices;
        for (auto it = choice.voices.constBegin(); it != choice.voices.constEnd(); ++it)
            voices.insert(it.key(), it.value().toString());
        // The empty OnEngine keeps a trial from recording its timing in the settings. The output
        // opener is moved in one branch only, as this one returns.
        return std::make_unique<TrialVoice>(
            std::make_unique<speech::NeuralSpeaker>(choice.engine, voices, choice.rate, choice.measured,
                                                    speech::OnEngine(), std::nullopt, std::move(open_output)),
            sentence);
    }
    if (!speech::system_voice_available())
        return nullptr;
    auto system = std::make_unique<speech::SystemSpeaker>(std::move(open_output));
    system->set_rate(choice.rate);
    // With no voice chosen, set_voice is not called and the speaker keeps its own default.
    const QString voice = choice.voices.value(QStringLiteral("windows")).toString();
    if (!voice.isEmpty())
        system->set_voice(voice);
    return std::make_unique<TrialVoice>(std::move(system), sentence);
}

// The commands keep a plain pointer to holder, so it must live as long as they can be triggered.
// The results of the web commands are dropped, since those methods show their own messages.
void install_extras_ui(ExtrasUiRoles window, ExtrasUi& holder)
{
    ExtrasUi* extras = &holder;
    window.actions().bind_command("act_web_create", [extras] { extras->create_from_web(); });
    window.actions().bind_command("act_web_insert", [extras] { extras->insert_from_web(); });
    window.actions().bind_command("act_read_page", [extras] { extras->read_page(); });
    window.actions().bind_command("act_read_end", [extras] { extras->read_to_end(); });
    window.actions().bind_command("act_read_pause", [extras] { extras->pause_or_resume(); });
    window.actions().bind_command("act_read_stop", [extras] { extras->stop_reading(); });
}

}  // namespace vivuruzoriz
