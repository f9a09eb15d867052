#pragma once
// Word lists of specialist terms and names: the bundled ones beside the program and the
// ones the user imported into the profile. A list is a UTF-8 text file with optional
// "# name:" and "# about:" header lines, then words separated by blanks or line breaks;
// a Hunspell .dic file reads as a list too.
#include "core/base/errors.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace vivuruzoriz::spelling {

struct WordList {
    QString key;  // file stem for a bundled list, "user:" + stem for an imported one
    QString name;
    QString about;
    QString path;
    bool builtin = false;

    bool operator==(const WordList&) const = default;
};

// The bundled lists' folder: "dictionaries" in the resources folder.
QString builtin_dir();
// Bundled lists sorted by name, then the imported ones of the folder in file-name order.
QList<WordList> word_lists(const std::optional<QString>& imported_dir = std::nullopt,
                           const std::optional<QString>& bundled_dir = std::nullopt);
// The words of a list or Hunspell dictionary, in file order, repeats kept.
QStringList read_words(const QString& path);
// Copies the source's words into a new list file in the folder.
WordList import_word_list(const QString& source, const QString& folder,
                          const std::optional<QString>& name = std::nullopt);
// Deletes an imported list's file; a bundled list raises PdfError.
void remove_word_list(const WordList& list);

// The word-shaped runs of a text as (offset, length): letters A-Z and a-z with straight
// apostrophes inside, or a single letter.
QList<std::pair<int, int>> word_runs(const QString& text);
// File text as UTF-8 with a leading byte-order mark skipped; bad bytes read as U+FFFD.
QString read_utf8(const QString& path);

}  // namespace vivuruzoriz::spelling
