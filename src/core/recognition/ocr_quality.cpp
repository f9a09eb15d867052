#include "core/recognition/ocr_quality.h"

#include "core/text/english_dictionary.h"

namespace vivuruzoriz::ocr {
namespace {

// Fewer judged words than this say nothing: a caption, a form, a table of numbers.
constexpr int ENOUGH_WORDS = 20;
// Text recognized upright reads 70 % English words and more even with names and misreads;
// turned pages read under 10 %.
constexpr double LEAST_ENGLISH = 0.25;

bool is_ascii_letter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// The word without the marks around it, when it is only letters.
QString letters_of(const QString& word)
{
    qsizetype from = 0;
    qsizetype to = word.size();
    while (from < to && !word[from].isLetterOrNumber())
        ++from;
    while (to > from && !word[to - 1].isLetterOrNumber())
        --to;
    const QString core = word.mid(from, to - from);
    for (const QChar c : core)
        if (!is_ascii_letter(c))
            return {};
    return core;
}

}  // namespace

EnglishShare english_share(const QList<OcrWord>& words)
{
    EnglishShare share;
    for (const OcrWord& w : words) {
        const QString core = letters_of(w.text);
        // All capitals are often codes and abbreviations, which no word list holds.
        if (core.size() < 3 || core == core.toUpper())
            continue;
        ++share.judged;
        if (text::is_english_word(core.toLower()))
            ++share.english;
    }
    return share;
}

bool looks_like_gibberish(const QList<OcrWord>& words, const QString& language)
{
    if (language != QLatin1String("eng"))
        return false;
    const EnglishShare share = english_share(words);
    return share.judged >= ENOUGH_WORDS && share.english < LEAST_ENGLISH * share.judged;
}

}  // namespace vivuruzoriz::ocr
