/*
 * Writes recognized words into the document page by page and removes them by page number. Pages
 * without words are dropped on construction, so the label, undo and the announcement all speak of
 * the same pages.
 */
#include "ui/commands/ocr_text_command.h"


namespace vivuruzoriz {
namespace {

// With words on pages 0 and 2 and an empty list for page 1, only 0 and 2 remain and the label
// counts two pages.
ocr::PageWords with_words(const ocr::PageWords& words)
{
    ocr::PageWords out;
    for (auto it = words.cbegin(); it != words.cend(); ++it)
        if (!it.value().isEmpty())
            out.insert(it.key(), it.value());
    return out;
}

}  // namespace

OcrTextCommand::OcrTextCommand(WindowCommandRoles window, const ocr::PageWords& words)
    : WindowCommand(window, QString()), words_(with_words(words))
{
    // Set here because the count comes from the filtered words_, not from the argument.
    setText(QStringLiteral("Recognize Text on ") + page_word(words_.size()));
}

int OcrTextCommand::word_count() const
{
    int n = 0;
    for (const auto& list : words_)
        n += int(list.size());
    return n;
}

void OcrTextCommand::apply_redo()
{
    PdfSession& s = session();
    for (auto it = words_.cbegin(); it != words_.cend(); ++it)
        ocr::insert_ocr_text(s, it.key(), it.value());
}

void OcrTextCommand::apply_undo() { ocr::remove_ocr_text(session(), words_.keys()); }

void OcrTextCommand::notify()
{
    const QList<int> pages = words_.keys();
    _window.steps().text_layer_changed(QSet<int>(pages.begin(), pages.end()));
}

}  // namespace vivuruzoriz
