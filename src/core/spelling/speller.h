#pragma once
// The spelling check of one window: the English dictionary, the user's own words (kept in
// a file of the profile), the words ignored for this run, and the word lists that are on.
#include "core/spelling/word_lists.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace vivuruzoriz::text {
class EnglishDictionary;
}

namespace vivuruzoriz::spelling {

struct Misspelling {
    QString word;
    int start = 0;

    bool operator==(const Misspelling&) const = default;
};

class Speller {
public:
    // Without a word file the user's words start empty and are never written; without a
    // folder there are no imported lists. The bundled lists' folder is builtin_dir() unless
    // given. A word file that isn't UTF-8 raises PdfError.
    explicit Speller(const std::optional<QString>& user_words_path = std::nullopt,
                     const std::optional<QString>& user_lists = std::nullopt, const QStringList& off = {},
                     const std::optional<QString>& bundled_dir = std::nullopt);

    QList<WordList> word_lists() const;
    void set_off(const QStringList& keys);
    QStringList off() const { return off_; }
    void reload_lists();

    QStringList user_words() const;
    // Each rewrites the word file, first merging in what other windows wrote meanwhile.
    void add_word(const QString& word);
    void remove_word(const QString& word);
    void ignore_all(const QString& word);

    // Words already judged, by their spelling in the text.
    using Verdicts = QHash<QString, bool>;

    bool is_wrong(const QString& word) const;
    QStringList proper_forms(const QString& word) const;
    // With verdicts, words judged before are not judged again and new ones are added: for a
    // caller that checks many texts while the speller stays as it is.
    QList<Misspelling> misspelled(const QString& text, Verdicts* verdicts = nullptr) const;
    QStringList suggestions(const QString& word, int limit = 6) const;

    std::optional<QString> user_words_path() const { return user_words_path_; }
    std::optional<QString> user_lists() const { return user_lists_; }

private:
    QSet<QString> _list_forms(const QString& lower) const;
    // (American, British): which spellings of English count.
    std::pair<bool, bool> englishes_() const;
    QSet<QString> read_user_file() const;
    void write_user_words(const QString& word, bool add);

    text::EnglishDictionary* dictionary_;
    std::optional<QString> user_words_path_;
    std::optional<QString> user_lists_;
    std::optional<QString> bundled_dir_;
    QStringList off_;
    QSet<QString> user_;
    QSet<QString> ignored_;
    QHash<QString, QStringList> list_cache_;
    QHash<QString, QSet<QString>> forms_;
};

// The form a word is looked up and stored in: trimmed, apostrophes off both ends, a final
// "'s" off, lower case.
QString lookup_form(const QString& word);
// Ratcliff-Obershelp similarity: twice the matching characters over both lengths.
double similarity(const QString& a, const QString& b);
bool is_mixed_case(const QString& form);

}  // namespace vivuruzoriz::spelling
