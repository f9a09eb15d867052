/*
 * Tells whether a word is British English and which British words come close to it, using one
 * Hunspell dictionary shared by the whole process. Both queries take the same lock and load the
 * dictionary on demand; british_knows also remembers its verdicts.
 */
#include "core/spelling/english_spellings.h"

#include <hunspell/hunspell.hxx>

#include <QFile>
#include <QHash>

#include <memory>
#include <mutex>

namespace vivuruzoriz::spelling {
namespace {

struct British {
    std::mutex lock;  // Hunspell keeps state between calls
    std::unique_ptr<Hunspell> hunspell;
    // Verdicts by the word exactly as written; guarded by the lock too.
    QHash<QString, bool> known;
};

British& british()
{
    static British b;
    return b;
}

// Must hold the lock. A missing dictionary is looked for again next time: it may be
// installed while the program runs.
Hunspell* loaded_locked(British& b)
{
    if (!b.hunspell && british_available())
        b.hunspell = std::make_unique<Hunspell>(QFile::encodeName(BRITISH_AFF).constData(),
                                                QFile::encodeName(BRITISH_DIC).constData());
    return b.hunspell.get();
}

}  // namespace

bool british_available() { return QFile::exists(BRITISH_AFF) && QFile::exists(BRITISH_DIC); }

bool british_knows(const QString& word)
{
    if (word.isEmpty())
        return false;
    British& b = british();
    std::lock_guard guard(b.lock);
    if (const auto hit = b.known.constFind(word); hit != b.known.constEnd())
        return *hit;
    Hunspell* h = loaded_locked(b);
    // Not remembered: a stored false would outlast a dictionary installed later.
    if (!h)
        return false;
    const QString lower = word.toLower();
    // Trying several cases makes "london" pass as "London". Indexing the first character relies on
    // the check for an empty word above.
    QString capitalised = lower;
    capitalised[0] = capitalised[0].toUpper();
    const auto spell = [h](const QString& w) { return h->spell(w.toStdString()); };
    const bool ok = spell(word) || spell(lower) || spell(capitalised) || spell(word.toUpper());
    b.known.insert(word, ok);
    return ok;
}

QStringList british_candidates(const QString& word)
{
    British& b = british();
    std::vector<std::string> found;
    {
        std::lock_guard guard(b.lock);
        Hunspell* h = loaded_locked(b);
        if (!h)
            return {};
        found = h->suggest(word.toStdString());
    }
    // found is this call's own copy, so converting it needs no lock.
    QStringList out;
    for (const std::string& s : found)
        out.append(QString::fromStdString(s));
    return out;
}

}  // namespace vivuruzoriz::spelling
