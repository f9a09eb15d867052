#include "ui/recognition/recognize_text.h"

#include "core/pages/page_ranges.h"
#include "core/recognition/ocr.h"
#include "core/storage/settings.h"
#include "ui/commands/ocr_text_command.h"
#include "ui/recognition/ocr_dialog.h"
#include "ui/recognition/scan_tools.h"
#include "ui/services/background_tasks.h"
#include "ui/services/document.h"
#include "ui/services/window_actions.h"
#include "ui/services/window_services.h"
#include "ui/services/window_dialogs.h"

#include <QMainWindow>
#include <QDialog>
#include <QMessageBox>
#include <QUndoStack>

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

}  // namespace

RecognizeText::RecognizeText(WindowServices& window) : QObject(window.frame()), window_(window)
{
    run_dialog = [](QDialog& dialog) { return dialog.exec(); };
}

void RecognizeText::status_(const QString& text, int ms) { window_.show_status(text, ms); }

void RecognizeText::ocr_dialog()
{
    PdfSession* session = window_.session();
    if (!session)
        return;
    const QStringList languages = ocr::available_languages();
    if (languages.isEmpty()) {
        window_dialogs().box(window_.frame(), QMessageBox::Warning, DIALOG_TITLE,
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
    OcrDialog dialog(session->page_count(), without_text, window_.selected_pages(), languages,
                     window_.settings->ocr_language, window_.settings->ocr_dpi, window_.frame());
    if (run_dialog(dialog) != QDialog::Accepted)
        return;
    QList<int> pages;
    try {
        pages = dialog.pages();
    } catch (const PageRangeError& e) {
        window_.show_message(DIALOG_TITLE, e.message());
        return;
    }
    window_.settings->ocr_language = dialog.language_code();
    window_.settings->ocr_dpi = dialog.dpi_value();
    window_.save_settings_now();
    // Rough scans are offered a clean-up first; no answer ends the command here.
    if (!scan_tools_->suggest_cleanup(pages))
        return;
    run_ocr(pages, dialog.language_code(), dialog.dpi_value());
}

int RecognizeText::run_ocr(const QList<int>& pages, const QString& language, int dpi)
{
    PdfSession* session = window_.session();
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
    for (const auto& doc : window_.documents)
        if (doc.get() == window_.document)
            document = doc;
    const int revision = window_.undo_stack()->index();
    ocr::PageWords words;
    try {
        words = run_in_background(
            window_.frame(), DIALOG_TITLE, QStringLiteral("OCR in progress"),
            [&copy, &todo, &language, dpi](TaskProgress& progress) {
                return ocr::recognize_pages(copy, todo, language, dpi, std::nullopt,
                                            [&progress](int done, int total) { return progress(done, total); });
            },
            true,
            page_progress_text(QStringLiteral("OCR in progress"), todo, QStringLiteral("Recognizing text on page")));
    } catch (const Canceled&) {
        status_(QStringLiteral("Text recognition canceled; nothing was changed."), 5000);
        return 0;
    } catch (const PdfError& e) {
        window_dialogs().box(window_.frame(), QMessageBox::Critical, QStringLiteral("Recognize Text"), e.message(),
                             QMessageBox::Ok, QMessageBox::Ok);
        return 0;
    }
    // The words belong to the document they were read from, as it was then.
    const std::shared_ptr<Document> still = document.lock();
    if (!still || window_.document != still.get() || still->undo_stack->index() != revision) {
        status_(QStringLiteral("The document was closed or changed during text recognition; nothing was changed."),
                6000);
        return 0;
    }
    auto* command = new OcrTextCommand(&window_, words);
    if (command->words().isEmpty()) {
        delete command;
        status_(QStringLiteral("No text was recognized on those pages."), 6000);
        return 0;
    }
    const int count = command->word_count();
    const auto page_count = command->words().size();
    // Straight onto the stack, without the signed-document question: saving still asks
    // before it would break a signature.
    window_.undo_stack()->push(command);
    status_(QStringLiteral("Recognized %1 words on %2 page(s).").arg(count).arg(page_count), 6000);
    return count;
}

RecognizeText& install_recognize_text(WindowServices& window, ScanTools& scan_tools)
{
    auto* holder = new RecognizeText(window);
    holder->scan_tools_ = &scan_tools;
    scan_tools.recognize_text_ = holder;
    QObject::disconnect(window.command_actions().act_ocr, &QAction::triggered, nullptr, nullptr);
    QObject::connect(window.command_actions().act_ocr, &QAction::triggered, holder, [holder] { holder->ocr_dialog(); });
    return *holder;
}

}  // namespace vivuruzoriz
