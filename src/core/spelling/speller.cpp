/*
 * Decides whether a word is misspelled and offers replacements for it. Construction loads the
 * user's words and builds forms_, a map from lower case to the spellings found in the word lists
 * that are on; set_off and reload_lists rebuild it. misspelled cuts text into words and has
 * is_wrong judge them, which asks the user's and ignored words first, then forms_, then the
 * English dictionaries. suggestions draws on the same map and dictionaries, so its proposals
 * follow the lists that are on.
 */
#include "core/spelling/speller.h"

#include "core/base/error_log.h"
#include "core/base/files.h"
#include "core/spelling/english_spellings.h"
#include "core/text/english_dictionary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <vector>

namespace vivuruzoriz::spelling {

namespace {

QString strip_apostrophes(QString w)
{
    while (w.startsWith(u'\''))
        w.remove(0, 1);
    while (w.endsWith(u'\''))
        w.chop(1);
    return w;
}

// Apostrophes off the ends, then a possessive "'s" off; case kept.
QString core_of(const QString& word)
{
    // The ends are stripped first, so a quoted 'Rock's' loses its outer marks and then its
    // possessive, leaving Rock.
    QString w = strip_apostrophes(word.trimmed());
    if (w.size() >= 2 && w.endsWith(QStringLiteral("'s"), Qt::CaseInsensitive))
        w.chop(2);
    return w;
}

bool has_letter(const QString& w) { return std::any_of(w.begin(), w.end(), [](QChar c) { return c.isLetter(); }); }

// The letter test matters for 2024 or an empty string, which hold no lower-case letter either and
// would otherwise pass as capitals.
bool all_capitals(const QString& w)
{
    return has_letter(w) && std::none_of(w.begin(), w.end(), [](QChar c) { return c.isLower(); });
}

// True for Paris and A, false for NATO, eBook and an empty string.
bool is_capitalised(const QString& w)
{
    if (w.isEmpty() || !w[0].isUpper())
        return false;
    return std::none_of(w.begin() + 1, w.end(), [](QChar c) { return c.isUpper(); });
}

QStringList sorted(const QSet<QString>& set)
{
    QStringList out(set.begin(), set.end());
    std::sort(out.begin(), out.end());
    return out;
}

// Counts the characters that a[a0, a1) and b[b0, b1) share in order: it takes their longest common
// block, then does the same to the left and right of it. For colour and color the block is colo,
// 4, and the rests ur and r add 1, giving 5. An empty range gives 0 and ends the recursion.
int matching_chars(const QString& a, int a0, int a1, const QString& b, int b0, int b1)
{
    if (a0 >= a1 || b0 >= b1)
        return 0;
    // Longest common block, the earliest in a (then in b) among equals, as difflib picks it.
    int best = 0, best_i = a0, best_j = b0;
    // Two rows of the block-length table are enough, since a cell needs only its upper-left
    // neighbour. Columns are shifted by one so that column 0 stays 0 and stands for the edge
    // before b0.
    std::vector<int> prev(b1 - b0 + 1, 0), cur(b1 - b0 + 1, 0);
    for (int i = a0; i < a1; ++i) {
        for (int j = b0; j < b1; ++j) {
            cur[j - b0 + 1] = a[i] == b[j] ? prev[j - b0] + 1 : 0;
            if (cur[j - b0 + 1] > best) {
                best = cur[j - b0 + 1];
                best_i = i - best + 1;
                best_j = j - best + 1;
            }
        }
        std::swap(prev, cur);
        std::fill(cur.begin(), cur.end(), 0);
    }
    // Without a shared character the right-hand call below would get the same ranges again and
    // never end.
    if (best == 0)
        return 0;
    return best + matching_chars(a, a0, best_i, b, b0, best_j) +
           matching_chars(a, best_i + best, a1, b, best_j + best, b1);
}

// A web address runs to the next white space, so punctuation stuck to its end is covered too. The
// expression is built once, on first use.
const QRegularExpression& skipped_spans()
{
    static const QRegularExpression re(QStringLiteral("(https?://|www\\.)\\S+|\\S+@\\S+\\.\\S+"));
    return re;
}

}  // namespace

// Words added or ignored are stored in this form, and is_wrong reduces a word the same way before
// looking there, so Rock's matches a stored rock.
QString lookup_form(const QString& word) { return core_of(word).toLower(); }

// True for eBook and PDFs, false for Paris, NATO and ebook: it takes a capital after the first
// character and a small letter anywhere.
bool is_mixed_case(const QString& form)
{
    // The start is capped at the size, since begin() + 1 would lie past the end of an empty
    // string.
    const bool upper_after_first = std::any_of(form.begin() + std::min<qsizetype>(1, form.size()), form.end(),
                                               [](QChar c) { return c.isUpper(); });
    return upper_after_first && std::any_of(form.begin(), form.end(), [](QChar c) { return c.isLower(); });
}

// For colour and color, 5 characters match out of 6 + 5, giving 10 / 11, about 0.91.
double similarity(const QString& a, const QString& b)
{
    const qsizetype total = a.size() + b.size();
    // Two empty strings count as equal, which also avoids dividing by zero below.
    if (total == 0)
        return 1.0;
    return 2.0 * matching_chars(a, 0, int(a.size()), b, 0, int(b.size())) / double(total);
}

Speller::Speller(const std::optional<QString>& user_words_path, const std::optional<QString>& user_lists,
                 const QStringList& off, const std::optional<QString>& bundled_dir)
    : dictionary_(&text::EnglishDictionary::shared()),
      user_words_path_(user_words_path),
      user_lists_(user_lists),
      bundled_dir_(bundled_dir)
{
    // Throws when the word file exists but can't be read, and then no speller is created.
    user_ = read_user_file();
    set_off(off);
}

QList<WordList> Speller::word_lists() const
{
    // The two spellings of English come first; switching one off leaves the other.
    QList<WordList> lists{{AMERICAN_ENGLISH, QStringLiteral("American English"),
                           QStringLiteral("American spellings (color, analyze, center)"), text::HUNSPELL_DIC, true}};
    if (british_available())
        lists.append({BRITISH_ENGLISH, QStringLiteral("British English"),
                      QStringLiteral("British spellings (colour, analyse, centre)"), BRITISH_DIC, true});
    // The qualified name is needed: inside the class, word_lists alone means this method.
    return lists + spelling::word_lists(user_lists_, bundled_dir_);
}

std::pair<bool, bool> Speller::englishes_() const
{
    const bool british = british_available() && !off_.contains(BRITISH_ENGLISH);
    // With both switched off the American dictionary still answers: words are checked
    // against some English.
    const bool american = !off_.contains(AMERICAN_ENGLISH) || !british;
    return {american, british};
}

// Rebuilds forms_ from the lists whose key isn't in keys. Files already read come from
// list_cache_, so switching a list off and on again doesn't read it twice.
void Speller::set_off(const QStringList& keys)
{
    off_ = keys;
    forms_.clear();
    for (const WordList& list : word_lists()) {
        // The two English entries are switched by englishes_ and asked directly as dictionaries;
        // they add nothing to forms_.
        if (off_.contains(list.key) || list.key == AMERICAN_ENGLISH || list.key == BRITISH_ENGLISH)
            continue;
        auto cached = list_cache_.find(list.key);
        if (cached == list_cache_.end()) {
            QStringList words;
            try {
                words = read_words(list.path);
            } catch (const PdfError&) {
                log_recovered(QStringLiteral("Reading a word list"), std::current_exception(),
                              QStringLiteral("A list that vanished since it was listed gives no words."));
            }
            // A failed read is stored too, as an empty list, and isn't tried again before
            // reload_lists.
            cached = list_cache_.insert(list.key, words);
        }
        // One key can gather several spellings: Paris and paris both go under paris.
        for (const QString& w : *cached)
            forms_[w.toLower()].insert(w);
    }
}

void Speller::reload_lists()
{
    // The cache has to go first; set_off alone would go on using the words read earlier.
    list_cache_.clear();
    set_off(off_);
}

// A missing file means no words, but one that can't be opened or decoded throws. write_user_words
// relies on that: it reads before it writes, so a file that fails here isn't replaced by a set
// lacking its words.
QSet<QString> Speller::read_user_file() const
{
    QSet<QString> words;
    if (!user_words_path_ || !QFileInfo::exists(*user_words_path_))
        return words;
    QFile file(*user_words_path_);
    if (!file.open(QIODevice::ReadOnly))
        throw PdfError(QStringLiteral("Couldn't read your word file %1: %2")
                           .arg(QDir::toNativeSeparators(*user_words_path_), file.errorString()));
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(file.readAll());
    if (decoder.hasError())
        throw PdfError(QStringLiteral("Your word file %1 isn't UTF-8 text.").arg(QDir::toNativeSeparators(*user_words_path_)));
    for (const QString& line : text.split(u'\n')) {
        const QString w = line.trimmed().toLower();
        if (!w.isEmpty())
            words.insert(w);
    }
    return words;
}

void Speller::write_user_words(const QString& word, bool add)
{
    // Done before any file work, so the change counts in this speller even without a word file or
    // when a step below throws.
    if (add)
        user_.insert(word);
    else
        user_.remove(word);
    if (!user_words_path_)
        return;
    QDir().mkpath(QFileInfo(*user_words_path_).absolutePath());
    // Another window may have written the file since this one read it: merge under a lock
    // so that neither loses the other's words.
    QLockFile lock(*user_words_path_ + QStringLiteral(".lock"));
    if (!lock.tryLock(5000))
        throw PdfError(QStringLiteral("Your word file %1 is in use; try again in a moment.")
                           .arg(QDir::toNativeSeparators(*user_words_path_)));
    user_.unite(read_user_file());
    // Applied again after the merge: when removing, the file still holds the word and unite has
    // just put it back.
    if (add)
        user_.insert(word);
    else
        user_.remove(word);
    QString text;
    for (const QString& w : sorted(user_))
        text += w + u'\n';
    // An empty set is written as one blank line, which read_user_file skips.
    if (text.isEmpty())
        text = QStringLiteral("\n");
    storage::write_bytes_atomic(*user_words_path_, text.toUtf8());
}

QStringList Speller::user_words() const { return sorted(user_); }

void Speller::add_word(const QString& word)
{
    const QString w = lookup_form(word);
    if (!w.isEmpty())
        write_user_words(w, true);
}

void Speller::remove_word(const QString& word)
{
    // Not lookup_form: an entry typed into the file as rock's is kept that way, and cutting it to
    // rock would leave it in place.
    const QString w = word.trimmed().toLower();
    if (!w.isEmpty())
        write_user_words(w, false);
}

void Speller::ignore_all(const QString& word)
{
    const QString w = lookup_form(word);
    if (!w.isEmpty())
        ignored_.insert(w);
}

// The lists' spellings of a lower-case word, looked up as it stands and then as a listed word plus
// s or es: londons finds London and returns Londons; lynxes fails as lynxe plus s and is found as
// lynx plus es. The suffix is put back so the result compares with the whole word. Empty when
// nothing fits.
QSet<QString> Speller::_list_forms(const QString& lower) const
{
    const auto hit = forms_.constFind(lower);
    if (hit != forms_.constEnd())
        return *hit;
    const auto with_suffix = [&](int cut, const QString& suffix) {
        QSet<QString> out;
        const auto base = forms_.constFind(lower.left(lower.size() - cut));
        if (base != forms_.constEnd())
            for (const QString& f : *base)
                out.insert(f + suffix);
        return out;
    };
    if (lower.endsWith(u's')) {
        if (QSet<QString> f = with_suffix(1, QStringLiteral("s")); !f.isEmpty())
            return f;
    }
    if (lower.endsWith(QStringLiteral("es")))
        return with_suffix(2, QStringLiteral("es"));
    return {};
}

// The first rule that fits decides, so the order matters: short words, capitals and the user's own
// words pass before the lists are asked, and the lists can reject a word that the English
// dictionaries know.
bool Speller::is_wrong(const QString& word) const
{
    const QString core = core_of(word);
    const QString lookup = core.toLower();
    if (lookup.size() < 2 || all_capitals(core) || user_.contains(lookup) || ignored_.contains(lookup))
        return false;
    // Capitals with a plural s, such as PDFs, pass like PDF itself.
    if (core.size() >= 3 && core.endsWith(u's') && all_capitals(core.chopped(1)))
        return false;
    const QSet<QString> forms = _list_forms(lookup);
    if (!forms.isEmpty()) {
        if (forms.contains(core) || forms.contains(lookup))
            return false;
        // Lets a listed NATO cover Nato, while a listed eBook doesn't cover Ebook.
        if (is_capitalised(core))
            for (const QString& f : forms)
                if (!is_mixed_case(f) && f.compare(core, Qt::CaseInsensitive) == 0)
                    return false;
        // With only eBook listed, ebook and Ebook end here as wrong. With only Paris listed, paris
        // goes on to the dictionaries.
        for (const QString& f : forms)
            if (is_mixed_case(f))
                return true;
    }
    const auto [american, british] = englishes_();
    return !((american && dictionary_->knows(lookup)) || (british && british_knows(lookup)));
}

// Listed spellings with a capital, other than the one the word already has: ebook gives eBook.
QStringList Speller::proper_forms(const QString& word) const
{
    const QString w = strip_apostrophes(word.trimmed());
    QSet<QString> forms = _list_forms(w.toLower());
    forms.remove(w);
    QStringList out;
    for (const QString& f : sorted(forms))
        if (f != f.toLower())
            out.append(f);
    return out;
}

QList<Misspelling> Speller::misspelled(const QString& text, Verdicts* verdicts) const
{
    QList<std::pair<int, int>> skipped;
    // Each alternative of the expression contains one of these three strings, so text without them
    // skips the search.
    if (text.contains(u'@') || text.contains(QStringLiteral("://")) || text.contains(QStringLiteral("www."))) {
        auto it = skipped_spans().globalMatch(text);
        while (it.hasNext()) {
            const auto m = it.next();
            skipped.append({int(m.capturedStart()), int(m.capturedEnd())});
        }
    }
    QList<Misspelling> found;
    for (const auto& [start, length] : word_runs(text)) {
        const int end = start + length;
        if (std::any_of(skipped.begin(), skipped.end(), [&](const auto& s) { return start >= s.first && start < s.second; }))
            continue;
        // A run touching a digit, as in mp3 or 4th, isn't judged.
        if ((start > 0 && text[start - 1].isDigit()) || (end < text.size() && text[end].isDigit()))
            continue;
        const QString w = text.mid(start, length);
        bool wrong = false;
        // Verdicts are kept by exact spelling because case can change them: with only eBook
        // listed, eBook is right and ebook wrong.
        if (!verdicts) {
            wrong = is_wrong(w);
        } else if (const auto known = verdicts->constFind(w); known != verdicts->constEnd()) {
            wrong = *known;
        } else {
            wrong = is_wrong(w);
            verdicts->insert(w, wrong);
        }
        if (wrong)
            found.append({w, start});
    }
    return found;
}

QStringList Speller::suggestions(const QString& word, int limit) const
{
    const QStringList proper = proper_forms(word);
    // When the lists know the word in another case, those spellings are the whole answer and no
    // similar words are searched.
    if (!proper.isEmpty())
        return proper.mid(0, limit);
    const QString lower = word.toLower();

    QStringList from_dictionary;
    if (word.size() < 25) {
        // Both spellings' suggestions, taken in turn, when both count.
        const auto [american, british] = englishes_();
        const QStringList us = american ? dictionary_->candidates(lower) : QStringList{};
        const QStringList gb = british ? british_candidates(lower) : QStringList{};
        QStringList candidates;
        // American a, b and British c, a give a, c, b: the second a is dropped as a repeat.
        for (qsizetype i = 0; i < std::max(us.size(), gb.size()); ++i) {
            for (const QStringList* from : {&us, &gb})
                if (i < from->size() && !candidates.contains((*from)[i], Qt::CaseInsensitive))
                    candidates.append((*from)[i]);
        }
        for (const QString& c : candidates) {
            if (c.compare(lower, Qt::CaseInsensitive) == 0)
                continue;
            from_dictionary.append(c);
            if (from_dictionary.size() >= limit)
                break;
        }
    }

    QList<std::pair<double, QString>> close;
    for (auto it = forms_.constBegin(); it != forms_.constEnd(); ++it) {
        const QString& key = it.key();
        const qsizetype total = key.size() + lower.size();
        // Similarity can't exceed twice the shorter length over both lengths, so hopeless keys are
        // passed over before the costly comparison. Lengths 5 and 8 allow at most 10 / 13, about
        // 0.77.
        if (total == 0 || 2.0 * std::min(key.size(), lower.size()) / double(total) < 0.82)
            continue;
        const double r = similarity(lower, key);
        if (r >= 0.82)
            close.append({r, key});
    }
    // Best first, then alphabetical, so that equal scores don't come out in the hash's arbitrary
    // order.
    std::sort(close.begin(), close.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    QStringList from_lists;
    for (int i = 0; i < close.size() && i < limit; ++i)
        from_lists.append(close[i].second);

    // The two closest list words lead, the dictionary's follow, and further list words fill what
    // room is left under limit.
    QStringList merged = from_lists.mid(0, 2) + from_dictionary + from_lists.mid(2);
    const bool capital_word = !word.isEmpty() && word[0].isUpper();
    QStringList kept;
    for (QString c : merged) {
        // Candidates take the spelling of the lists where they have one, a mixed-case one first.
        // Otherwise the first in sorted order wins, and capitals sort before small letters, so
        // Paris beats paris.
        const auto known = forms_.constFind(c.toLower());
        if (known != forms_.constEnd()) {
            const QStringList forms = sorted(*known);
            const auto mixed = std::find_if(forms.begin(), forms.end(), is_mixed_case);
            c = mixed != forms.end() ? *mixed : forms.first();
        }
        // Teh gets The rather than the, but eBook keeps its small first letter.
        if (!c.isEmpty() && c[0].isLower() && capital_word && !is_mixed_case(c))
            c[0] = c[0].toUpper();
        // Checked after the respelling, since the same word may have come from both the lists and
        // a dictionary.
        const bool dup = std::any_of(kept.begin(), kept.end(),
                                     [&](const QString& k) { return k.compare(c, Qt::CaseInsensitive) == 0; });
        if (!dup)
            kept.append(c);
    }
    return kept.mid(0, limit);
}

}  // namespace vivuruzoriz::spelling
