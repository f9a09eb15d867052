/*
 * Opens the three spelling dialogs and binds them to their commands. All of them use one speller,
 * created on first use, so they work on the same lists and words. Check Spelling and Correct
 * Recognized Text delete themselves on closing, while Edit Dictionary lives on the stack and
 * returns when it is closed. install_spelling_commands() has to run first, as it supplies the form
 * and markup controllers that Check Spelling passes on.
 */
#include "ui/spelling/spelling_commands.h"

#include "core/recognition/ocr.h"
#include "core/spelling/speller.h"
#include "core/storage/settings.h"
#include "ui/recognition/extras_ui.h"
#include "ui/spelling/correct_ocr_dialog.h"
#include "ui/spelling/dictionary_dialog.h"
#include "ui/spelling/spelling_dialog.h"

#include <QAction>
#include <QDir>

namespace vivuruzoriz {

spelling::Speller& ExtrasUi::speller()
{
    // If the constructor throws, _speller stays empty, so the next command tries again.
    if (!_speller) {
        const QDir folder(QDir(w.libraries().user_profile().root).filePath(QStringLiteral("spelling")));
        _speller = std::make_unique<spelling::Speller>(folder.filePath(QStringLiteral("user_words.txt")),
                                                       folder.filePath(QStringLiteral("dictionaries")),
                                                       w.libraries().user_settings()->spelling_off);
    }
    return *_speller;
}

SpellingDialog* ExtrasUi::check_spelling()
{
    auto* dialog = new SpellingDialog(w, speller(), spelling_forms, spelling_markup);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    return dialog;
}

void ExtrasUi::edit_dictionary()
{
    DictionaryDialog dialog(w, speller());
    dialog.exec();
}

CorrectOcrDialog* ExtrasUi::correct_ocr()
{
    PdfSession* session = w.steps().session();
    if (!session)
        return nullptr;
    bool any = false;
    // Stops at the first page with OCR text; one is enough to open the dialog.
    for (int p = 0; p < session->page_count() && !any; ++p)
        any = ocr::page_has_ocr(session->doc(), p);
    if (!any) {
        if (w.messages().ask(QStringLiteral("Correct Recognized Text"),
                   QStringLiteral("This document has no recognized (OCR) text to correct yet.\n\nRecognize the text now?")))
            recognize_text();
        // Null is returned even when the user chose to recognize the text: the command has to be
        // run again afterwards.
        return nullptr;
    }
    auto* dialog = new CorrectOcrDialog(w, speller());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    return dialog;
}

void install_spelling_commands(SpellingCommandsRoles window, ExtrasUi& holder, FormController* forms,
                               MarkupController* markup)
{
    // The commands keep this pointer, so holder must outlive them.
    ExtrasUi* extras = &holder;
    extras->spelling_forms = forms;
    extras->spelling_markup = markup;
    SpellingCommandsRoles w = window;
    // The speller may fail to load (no dictionary, an unreadable word file): say so.
    const auto guarded = [w](const QString& what, auto run) {
        // Everything is captured by value because the command runs after this function has
        // returned.
        return [w, what, run] {
            try {
                run();
            } catch (...) {
                w.messages().report_error(what, std::current_exception());
            }
        };
    };
    window.actions().bind_command("act_spelling",
                        guarded(QStringLiteral("Check Spelling"), [extras] { extras->check_spelling(); }));
    window.actions().bind_command("act_dictionary",
                        guarded(QStringLiteral("Edit Dictionary"), [extras] { extras->edit_dictionary(); }));
    window.actions().bind_command("act_correct_ocr",
                        guarded(QStringLiteral("Correct Recognized Text"), [extras] { extras->correct_ocr(); }));
}

}  // namespace vivuruzoriz
