/*
 * Answers vocabulary questions from two separate sources. One Hunspell object per process checks
 * spelling and suggests corrections, with a mutex around each use; a hash of word ranks, read from
 * the word lists at its first lookup, needs no lock once built. Suggestions pass through both:
 * Hunspell proposes them, then the ranks sort them. Missing Hunspell files throw, while a missing
 * word list only leaves its words without that rank.
 */
#include "core/text/english_dictionary.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <hunspell/hunspell.hxx>

#include <algorithm>
#include <memory>
#include <mutex>

namespace vivuruzoriz::text {

namespace {

QHash<QString, int> load_frequencies()
{
    QHash<QString, int> ranks;
    ranks.reserve(360000);
    int rank = int(FREQUENCY_LISTS.size());
    for (const QString& path : FREQUENCY_LISTS) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray all = file.readAll();
            qsizetype start = 0;
            while (start < all.size()) {
                qsizetype end = all.indexOf('\n', start);
                // A last line without a newline ends at the end of the data; start then passes the
                // size and the loop stops.
                if (end < 0)
                    end = all.size();
                const QString word = QString::fromUtf8(all.constData() + start, end - start).trimmed().toLower();
                // A smaller list came first: keep its higher rank.
                if (!word.isEmpty() && !ranks.contains(word))
                    ranks.insert(word, rank);
                start = end + 1;
            }
        }
        // Lowered even when the list couldn't be opened, so a missing file doesn't shift the
        // others: the third list gives 4 - 2 = 2 either way.
        --rank;
    }
    return ranks;
}

}  // namespace

struct EnglishDictionary::Impl {
    std::unique_ptr<Hunspell> hunspell;
    QMutex mutex;  // Hunspell keeps state between calls
    QHash<QString, bool> known;
};

EnglishDictionary::EnglishDictionary() : d_(new Impl)
{
    if (!QFile::exists(HUNSPELL_AFF) || !QFile::exists(HUNSPELL_DIC))
        throw DictionaryUnavailable(
            QStringLiteral("The English dictionary isn't installed (Hunspell's en_US files are missing)."));
    d_->hunspell = std::make_unique<Hunspell>(QFile::encodeName(HUNSPELL_AFF).constData(),
                                              QFile::encodeName(HUNSPELL_DIC).constData());
}

EnglishDictionary::~EnglishDictionary() { delete d_; }

EnglishDictionary& EnglishDictionary::shared()
{
    // Not a function-local static object: a failed load must be retried, not remembered.
    static std::mutex mutex;
    static std::unique_ptr<EnglishDictionary> instance;
    std::lock_guard lock(mutex);
    if (!instance)
        instance.reset(new EnglishDictionary);
    return *instance;
}

bool EnglishDictionary::knows(const QString& word)
{
    if (word.isEmpty())
        return false;
    // Held to the end, since the lock guards the cache as well as Hunspell.
    QMutexLocker lock(&d_->mutex);
    const auto hit = d_->known.constFind(word);
    if (hit != d_->known.constEnd())
        return *hit;
    const QString lower = word.toLower();
    QString capitalised = lower;
    capitalised[0] = capitalised[0].toUpper();
    const auto spell = [&](const QString& w) { return d_->hunspell->spell(w.toStdString()); };
    // Tries the word as given, then lower, capitalised and upper case: "nasa" is also tried as
    // "Nasa" and "NASA". The result is cached under the spelling given, misses included.
    const bool ok = spell(word) || spell(lower) || spell(capitalised) || spell(word.toUpper());
    d_->known.insert(word, ok);
    return ok;
}

QStringList EnglishDictionary::candidates(const QString& word)
{
    std::vector<std::string> found;
    {
        // Released before the sort, which reads only the rank table.
        QMutexLocker lock(&d_->mutex);
        found = d_->hunspell->suggest(word.toStdString());
    }
    QStringList out;
    for (const std::string& s : found)
        out.append(QString::fromStdString(s));
    std::stable_sort(out.begin(), out.end(), [](const QString& a, const QString& b) {
        return word_frequency(a.toLower()) > word_frequency(b.toLower());
    });
    return out;
}

int EnglishDictionary::frequency(const QString& word) { return word_frequency(word.toLower()); }

const QHash<QString, int>& english_word_frequencies()
{
    // Initialised once even when threads race to the first call; an empty result is kept too, so
    // lists installed later go unread.
    static const QHash<QString, int> ranks = load_frequencies();
    return ranks;
}

bool is_english_word(const QString& lower_word) { return english_word_frequencies().contains(lower_word); }

int word_frequency(const QString& lower_word) { return english_word_frequencies().value(lower_word, 0); }

}  // namespace vivuruzoriz::text
