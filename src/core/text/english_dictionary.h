#pragma once
// The general English vocabulary: Hunspell's en_US dictionary answers whether a word is
// known and which known words are close to it; Debian's American word lists (small,
// medium, large, huge) stand in for usage frequencies: the smaller the list that holds a
// word, the more common it is. Loaded once per process; safe to call from any thread.
#include "core/base/errors.h"

#include <QHash>
#include <QString>
#include <QStringList>

namespace vivuruzoriz::text {

class DictionaryUnavailable : public PdfError {
public:
    using PdfError::PdfError;
};

// Where the system keeps the files; tests and the self-test read these.
inline const QString HUNSPELL_AFF = QStringLiteral("/usr/share/hunspell/en_US.aff");
inline const QString HUNSPELL_DIC = QStringLiteral("/usr/share/hunspell/en_US.dic");
// Most common first: a word in the first list has frequency 4, in the last only 1.
inline const QStringList FREQUENCY_LISTS{
    QStringLiteral("/usr/share/dict/american-english-small"),
    QStringLiteral("/usr/share/dict/american-english"),
    QStringLiteral("/usr/share/dict/american-english-large"),
    QStringLiteral("/usr/share/dict/american-english-huge"),
};

class EnglishDictionary {
public:
    // The process's dictionary; DictionaryUnavailable when Hunspell's English files are missing.
    static EnglishDictionary& shared();

    // Without regard to case: "monday" is known because "Monday" is.
    bool knows(const QString& word);
    // Known words close to the word, most frequent first (Hunspell's order among equals).
    QStringList candidates(const QString& word);
    // 4 (in the small list) down to 1 (only in the huge list); 0 for a word in none.
    int frequency(const QString& word);

    ~EnglishDictionary();
    EnglishDictionary(const EnglishDictionary&) = delete;
    EnglishDictionary& operator=(const EnglishDictionary&) = delete;

private:
    EnglishDictionary();
    struct Impl;
    Impl* d_;
};

// The English word-frequency list: every word of the Debian lists in lower case, with its
// frequency as above. Loaded at the first call and kept for the rest of the process; empty
// when no list is installed.
const QHash<QString, int>& english_word_frequencies();
// Whether the list holds the lower-case word.
bool is_english_word(const QString& lower_word);
// Frequency of a lower-case word; 0 when no list holds it.
int word_frequency(const QString& lower_word);

}  // namespace vivuruzoriz::text
