#include "ui/recognition/recognize_text.h"

#include "core/base/error_log.h"
#include "core/pages/page_ranges.h"
#include "core/recognition/ocr.h"
#include "core/recognition/ocr_quality.h"
#include "core/recognition/scan_cleanup.h"
#include "core/storage/settings.h"
#include "ui/commands/ocr_text_command.h"
#include "ui/recognition/ocr_dialog.h"
#include "ui/recognition/scan_tools.h"
#include "ui/services/background_tasks.h"
#include "ui/services/document.h"
#include "ui/services/window_dialogs.h"

#include <QMainWindow>
#include <QDialog>
#include <QMessageBox>
#include <QUndoStack>

#include <atomic>
#include <iterator>
#include <memory>

namespace vivuruzoriz {
namespace {

const QString DIALOG_TITLE = QStringLiteral("Recognize Text (OCR)");

// The document's bytes without encryption, so the worker opens them without a password.
// Written from a second copy: writing the open document without its encryption would make
// MuPDF drop the encryption from the document itself, and the next save would write the
// file unprotected.
QByteArray plain_copy(PdfSession& session)
{
    mupdf::Document copy = session.open_snapshot(session.snapshot());
    return copy.write({.encryption = mupdf::WriteOptions::Encryption::None});
}

// "Page 3" or "Pages 3, 4 and 7".
QString pages_named(const QList<int>& pages)
{
    QStringList numbers;
    for (const int p : pages)
        numbers << QString::number(p + 1);
    if (numbers.size() == 1)
        return QStringLiteral("page ") + numbers.first();
    return QStringLiteral("pages ") + numbers.mid(0, numbers.size() - 1).join(QStringLiteral(", ")) +
           QStringLiteral(" and ") + numbers.last();
}

// Per page whose words read as gibberish, the turn it is shown with, when that was found.
using GibberishTurns = QMap<int, std::optional<int>>;

// Gibberish from a scan is what a turned page gives: its direction tells.
GibberishTurns gibberish_turns(const QByteArray& copy, const ocr::PageWords& words, const QString& language)
{
    GibberishTurns gibberish;
    std::optional<mupdf::Document> doc;
    for (auto it = words.cbegin(); it != words.cend(); ++it) {
        if (!ocr::looks_like_gibberish(it.value(), language))
            continue;
        std::optional<int> turn;
        try {
            if (!doc)
                doc.emplace(mupdf::Document::open_bytes(copy));
            turn = scans::shown_turn(*doc, it.key(), language);
        } catch (const std::exception&) {
            log_recovered(QStringLiteral("Finding which way up a recognized page is"), std::current_exception(),
                          QStringLiteral("The page is only called unreadable, not turned."));
        }
        gibberish.insert(it.key(), turn);
    }
    return gibberish;
}

// The worker's part: the pages' words and the turns of those that read as gibberish. Pages
// finished before a Cancel go to `kept`.
std::pair<ocr::PageWords, GibberishTurns> recognize(const QByteArray& copy, const QList<int>& todo,
                                                    const QString& language, int dpi, std::atomic<int>& finished,
                                                    ocr::PageWords& kept, TaskProgress& progress)
{
    bool canceled = false;
    ocr::PageWords words =
        ocr::recognize_pages(copy, todo, language, dpi, std::nullopt, [&](int done, int total, double under_way) {
            finished = done;
            canceled = !progress(done * 100 + int(under_way * 100), total * 100);
            return !canceled;
        });
    if (canceled) {
        kept = words;
        return std::make_pair(ocr::PageWords(), GibberishTurns());
    }
    GibberishTurns gibberish = gibberish_turns(copy, words, language);
    return std::make_pair(words, gibberish);
}

// After a Cancel: what was read before it stays, but never text that reads as gibberish.
int keep_canceled(RecognizeTextRoles& window, ocr::PageWords kept, const QString& language,
                  const std::function<bool()>& unchanged)
{
    for (auto it = kept.begin(); it != kept.end();)
        it = ocr::looks_like_gibberish(it.value(), language) ? kept.erase(it) : std::next(it);
    auto* command = kept.isEmpty() || !unchanged() ? nullptr : new OcrTextCommand(window, kept);
    if (command && command->words().isEmpty()) {
        delete command;
        command = nullptr;
    }
    if (!command) {
        window.messages().show_status(QStringLiteral("Text recognition canceled; nothing was changed."), 5000);
        return 0;
    }
    const int count = command->word_count();
    const QString pages_kept = pages_named(command->words().keys());
    window.steps().undo_stack()->push(command);
    window.messages().show_status(
        QStringLiteral("Text recognition canceled; kept %1 words recognized on %2.").arg(count).arg(pages_kept), 8000);
    return count;
}

// The words recognized, as one undo step; pages known to be turned get no text layer (what
// was read from them is gibberish) and go to `turned`. Returns the words added, and in
// `said` what to tell.
int add_words(RecognizeTextRoles& window, std::pair<ocr::PageWords, GibberishTurns>& found, QMap<int, int>& turned,
              QString& said)
{
    ocr::PageWords& words = found.first;
    QList<int> unreadable;
    for (auto it = found.second.cbegin(); it != found.second.cend(); ++it) {
        if (it.value().value_or(0) != 0) {
            turned.insert(it.key(), *it.value());
            words.remove(it.key());
        } else {
            unreadable << it.key();
        }
    }
    auto* command = new OcrTextCommand(window, words);
    int count = 0;
    if (command->words().isEmpty()) {
        delete command;
        said = turned.isEmpty() ? QStringLiteral("No text was recognized on those pages.") : QString();
    } else {
        count = command->word_count();
        const auto page_count = command->words().size();
        // Straight onto the stack, without the signed-document question: saving still asks
        // before it would break a signature.
        window.steps().undo_stack()->push(command);
        said = QStringLiteral("Recognized %1 words on %2 page(s).").arg(count).arg(page_count);
    }
    if (!unreadable.isEmpty())
        said += QStringLiteral(" The text of %1 doesn't read as English: check the recognition language.")
                    .arg(pages_named(unreadable));
    return count;
}

QString turning_question(const QMap<int, int>& turned)
{
    QStringList how;
    for (auto it = turned.cbegin(); it != turned.cend(); ++it)
        how << QStringLiteral("page %1 %2").arg(it.key() + 1).arg(it.value() == 180 ? QStringLiteral("is upside down")
                                                                                  : QStringLiteral("lies sideways"));
    QString list = how.join(QStringLiteral(", "));
    if (how.size() > 1)
        list = how.mid(0, how.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + how.last();
    list[0] = list[0].toUpper();
    return QStringLiteral("%1, so the text recognized there was gibberish and was left out.\n\n"
                          "Turn %2 the right way up and recognize %3 again?")
        .arg(list, turned.size() == 1 ? QStringLiteral("it") : QStringLiteral("them"),
             turned.size() == 1 ? QStringLiteral("it") : QStringLiteral("them"));
}

}  // namespace

RecognizeText::RecognizeText(RecognizeTextRoles window) : QObject(window.messages().frame()), window_(window)
{
    run_dialog = [](QDialog& dialog) { return dialog.exec(); };
}

void RecognizeText::status_(const QString& text, int ms) { window_.messages().show_status(text, ms); }

void RecognizeText::ocr_dialog()
{
    PdfSession* session = window_.steps().session();
    if (!session)
        return;
    const QStringList languages = ocr::available_languages();
    if (languages.isEmpty()) {
        window_dialogs().box(window_.messages().frame(), QMessageBox::Warning, DIALOG_TITLE,
                             QStringLiteral("Text recognition needs Tesseract OCR, which wasn't found on this computer.\n\n"
                                            "Install Tesseract OCR (or set TESSDATA_PREFIX to its tessdata folder) and "
                                            "try again."),
                             QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    QList<int> without_text;
    for (int i = 0; i < session->page_count(); ++i)
        if (ocr::page_needs_ocr(session->doc(), i))
            without_text << i;
    OcrDialog dialog(session->page_count(), without_text, window_.pages().selected_pages(), languages,
                     window_.libraries().user_settings()->ocr_language, window_.libraries().user_settings()->ocr_dpi, window_.messages().frame());
    if (run_dialog(dialog) != QDialog::Accepted)
        return;
    QList<int> pages;
    try {
        pages = dialog.pages();
    } catch (const PageRangeError& e) {
        window_.messages().show_message(DIALOG_TITLE, e.message());
        return;
    }
    window_.libraries().user_settings()->ocr_language = dialog.language_code();
    window_.libraries().user_settings()->ocr_dpi = dialog.dpi_value();
    window_.libraries().save_settings_now();
    // Rough scans are offered a clean-up first; no answer ends the command here.
    if (!scan_tools_->suggest_cleanup(pages))
        return;
    run_ocr(pages, dialog.language_code(), dialog.dpi_value());
}

int RecognizeText::run_ocr(const QList<int>& pages, const QString& language, int dpi)
{
    PdfSession* session = window_.steps().session();
    if (!session)
        return 0;
    QList<int> todo;
    for (const int page : pages)
        if (page >= 0 && page < session->page_count() && !todo.contains(page) &&
            !ocr::page_has_ocr(session->doc(), page))
            todo << page;
    if (todo.isEmpty()) {
        status_(QStringLiteral("Those pages already have recognized text."), 5000);
        return 0;
    }
    // The worker gets a copy kept in memory; the open document stays with this thread.
    const QByteArray copy = plain_copy(*session);
    std::weak_ptr<Document> document;
    for (const auto& doc : window_.steps().window_documents())
        if (doc.get() == window_.steps().shown_document())
            document = doc;
    const int revision = window_.steps().undo_stack()->index();
    // The words belong to the document they were read from, as it was then.
    const auto unchanged = [&] {
        const std::shared_ptr<Document> still = document.lock();
        return still && window_.steps().shown_document() == still.get() && still->undo_stack->index() == revision;
    };
    // The bar moves in hundredths of a page as lines are read; the text names the page
    // next in order.
    std::atomic<int> finished = 0;
    const Describe pages_text =
        page_progress_text(QStringLiteral("OCR in progress"), todo, QStringLiteral("Recognizing text on page"));
    // Pages finished before a Cancel, kept.
    ocr::PageWords kept;
    std::pair<ocr::PageWords, GibberishTurns> found;
    try {
        found = run_in_background(
            window_.messages().frame(), DIALOG_TITLE, QStringLiteral("OCR in progress"),
            [&copy, &todo, &language, dpi, &finished, &kept](TaskProgress& progress) {
                return recognize(copy, todo, language, dpi, finished, kept, progress);
            },
            true, [&finished, &pages_text](int, int total) { return pages_text(finished, total / 100); });
    } catch (const Canceled&) {
        ocr::release_recognition_memory();
        return keep_canceled(window_, kept, language, unchanged);
    } catch (const PdfError& e) {
        ocr::release_recognition_memory();
        window_dialogs().box(window_.messages().frame(), QMessageBox::Critical, QStringLiteral("Recognize Text"), e.message(),
                             QMessageBox::Ok, QMessageBox::Ok);
        return 0;
    }
    // What the engines took is given back now that their words are here.
    ocr::release_recognition_memory();
    if (!unchanged()) {
        status_(QStringLiteral("The document was closed or changed during text recognition; nothing was changed."),
                6000);
        return 0;
    }
    QMap<int, int> turned;
    QString said;
    const int count = add_words(window_, found, turned, said);
    if (turned.isEmpty()) {
        status_(said.trimmed(), 6000);
        return count;
    }
    const QString question = turning_question(turned);
    if (!said.isEmpty())
        status_(said.trimmed(), 6000);
    if (!window_.messages().ask(QStringLiteral("Recognize Text"), question)) {
        QString left = pages_named(turned.keys());
        left[0] = left[0].toUpper();
        status_((said + QStringLiteral(" %1 got no text: turned the wrong way, %2 as gibberish.")
                            .arg(left, turned.size() == 1 ? QStringLiteral("it reads") : QStringLiteral("they read")))
                    .trimmed(),
                8000);
        return count;
    }
    scans::CleanupOptions turn;
    turn.direction = QStringLiteral("auto");
    turn.straighten = turn.borders = turn.clean = turn.bleed_through = QStringLiteral("off");
    turn.color = QStringLiteral("keep");
    turn.dpi.reset();
    turn.language = language;
    if (!scan_tools_->run(turn, turned.keys(), false, false, QStringLiteral("Fix Page Direction")))
        return count;
    return count + run_ocr(turned.keys(), language, dpi);
}

RecognizeText& install_recognize_text(RecognizeTextRoles window, ScanTools& scan_tools)
{
    auto* holder = new RecognizeText(window);
    holder->scan_tools_ = &scan_tools;
    scan_tools.recognize_text_ = holder;
    QObject::disconnect(window.actions().action("act_ocr"), &QAction::triggered, nullptr, nullptr);
    QObject::connect(window.actions().action("act_ocr"), &QAction::triggered, holder, [holder] { holder->ocr_dialog(); });
    return *holder;
}

}  // namespace vivuruzoriz
