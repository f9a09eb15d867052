/*
 * Finds word lists as .txt files in a bundled and an imported folder, reads their titles and
 * words, and adds or deletes imported ones. word_lists describes each file by its leading # lines
 * without loading its words into the result; read_words extracts those separately.
 * import_word_list cleans a source through read_words and writes it with a header that _header can
 * read back. word_runs defines what a word is, both for the lists and for the text the speller
 * checks.
 */
#include "core/spelling/word_lists.h"

#include "core/spelling/word_lists_internal.h"
#include "core/base/files.h"
#include "core/storage/resources.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace vivuruzoriz::spelling {

namespace {

bool ascii_letter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// Matches a line of digits alone, such as the entry count that opens a Hunspell .dic file.
bool is_count(const QString& line)
{
    const QString t = line.trimmed();
    return !t.isEmpty() && std::all_of(t.begin(), t.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Takes both \n and \r\n line ends.
QStringList lines_of(const QString& text)
{
    QStringList lines = text.split(u'\n');
    for (QString& line : lines)
        if (line.endsWith(u'\r'))
            line.chop(1);
    return lines;
}

QStringList txt_files(const QString& folder)
{
    QDir dir(folder);
    if (!dir.exists())
        return {};
    QStringList names = dir.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
    // Sorted again by character code, so the order doesn't rest on QDir's own comparison.
    std::sort(names.begin(), names.end());
    QStringList paths;
    for (const QString& n : names)
        paths.append(dir.filePath(n));
    return paths;
}

}  // namespace

QString builtin_dir() { return QDir(resources_dir()).filePath(QStringLiteral("dictionaries")); }

QString read_utf8(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw PdfError(QStringLiteral("Couldn't read %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    QByteArray bytes = file.readAll();
    // The byte order mark goes so that the first line begins with its own text: _header tests it
    // for # and read_words for a count.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    return QString::fromUtf8(bytes);
}

// Gives start and length of each run of ASCII letters, with apostrophes kept inside but not at the
// ends. In 'don't' stop the runs are {1, 5} for don't and {8, 4} for stop.
QList<std::pair<int, int>> word_runs(const QString& text)
{
    QList<std::pair<int, int>> runs;
    const int n = int(text.size());
    int i = 0;
    while (i < n) {
        if (!ascii_letter(text[i])) {
            ++i;
            continue;
        }
        int j = i + 1;
        while (j < n && (ascii_letter(text[j]) || text[j] == u'\''))
            ++j;
        int end = j;
        // Stops at the latest at text[i], which is a letter, so a run is never empty.
        while (text[end - 1] == u'\'')
            --end;
        runs.append({i, end - i});
        i = j;
    }
    return runs;
}

// Makes a title from a file name: medical_terms becomes Medical Terms. A letter after any
// non-letter counts as a start, so x2y becomes X2Y.
QString _default_name(const QString& stem)
{
    QString name = stem;
    name.replace(u'_', u' ');
    bool in_run = false;
    for (QChar& c : name) {
        if (c.isLetter()) {
            c = in_run ? c.toLower() : c.toUpper();
            in_run = true;
        } else {
            in_run = false;
        }
    }
    return name;
}

// Title and description from the # lines at the top, with the file name as the fallback title. An
// unreadable file keeps the fallback and stays listed; the error appears when read_words opens it.
std::pair<QString, QString> _header(const QString& path)
{
    QString name = _default_name(QFileInfo(path).completeBaseName());
    QString about;
    QString text;
    try {
        text = read_utf8(path);
    } catch (const PdfError&) {
        return {name, about};
    }
    for (const QString& line : lines_of(text)) {
        if (!line.startsWith(u'#'))
            break;
        // Only the first colon divides, so "# name: Birds: Europe" gives the name Birds: Europe. A
        // # line without a colon is passed over and the header goes on.
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            continue;
        const QString key = line.mid(1, colon - 1).trimmed().toLower();
        const QString value = line.mid(colon + 1).trimmed();
        if (key == u"name")
            name = value;
        else if (key == u"about")
            about = value;
    }
    return {name, about};
}

QList<WordList> word_lists(const std::optional<QString>& imported_dir, const std::optional<QString>& bundled_dir)
{
    QList<WordList> bundled;
    for (const QString& path : txt_files(bundled_dir.value_or(builtin_dir()))) {
        const auto [name, about] = _header(path);
        bundled.append({QFileInfo(path).completeBaseName(), name, about, path, true});
    }
    // Only the bundled lists are sorted by title; imported ones follow in file order.
    std::stable_sort(bundled.begin(), bundled.end(), [](const WordList& a, const WordList& b) {
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    if (imported_dir) {
        for (const QString& path : txt_files(*imported_dir)) {
            const auto [name, about] = _header(path);
            // The prefix keeps an imported birds.txt from sharing its key with a bundled one.
            // Speller switches and caches lists by this key.
            bundled.append({QStringLiteral("user:") + QFileInfo(path).completeBaseName(), name,
                            about.isEmpty() ? QStringLiteral("Imported word list") : about, path, false});
        }
    }
    return bundled;
}

// Reads plain lists and Hunspell .dic files alike. Case and repeats are kept; Speller and
// import_word_list drop the repeats.
QStringList read_words(const QString& path)
{
    QStringList lines = lines_of(read_utf8(path));
    if (!lines.isEmpty() && is_count(lines.first()))
        lines.removeFirst();
    QStringList words;
    for (const QString& line : lines) {
        const QString t = line.trimmed();
        if (t.isEmpty() || t.startsWith(u'#'))
            continue;
        for (QString piece : t.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
            // Cuts the Hunspell flags, so walk/DGS gives walk and not DGS as a second word.
            const qsizetype slash = piece.indexOf(u'/');
            if (slash >= 0)
                piece.truncate(slash);
            for (const auto& [start, length] : word_runs(piece))
                words.append(piece.mid(start, length));
        }
    }
    return words;
}

WordList import_word_list(const QString& source, const QString& folder, const std::optional<QString>& name)
{
    const QFileInfo info(source);
    QStringList words;
    QSet<QString> seen;
    // Compared with case, so Paris and paris both stay.
    for (const QString& w : read_words(source))
        if (!seen.contains(w)) {
            seen.insert(w);
            words.append(w);
        }
    std::stable_sort(words.begin(), words.end(),
                     [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    // Thrown before the folder or a file is created.
    if (words.isEmpty())
        throw PdfError(QStringLiteral("No words were found in %1.").arg(info.fileName()));

    QString list_name = name ? *name : info.completeBaseName().replace(u'_', u' ');
    list_name = list_name.trimmed();
    if (list_name.isEmpty())
        list_name = QStringLiteral("Word List");
    QString stem = list_name;
    // Bird Names (UK) becomes Bird_Names_UK_ here, and bird_names_uk after the trimming and
    // lower-casing below.
    stem.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9-]+")), QStringLiteral("_"));
    while (stem.startsWith(u'_'))
        stem.remove(0, 1);
    while (stem.endsWith(u'_'))
        stem.chop(1);
    stem = stem.toLower();
    // Reached when the name has no ASCII letter, digit or hyphen.
    if (stem.isEmpty())
        stem = QStringLiteral("words");

    QDir dir(folder);
    if (!dir.mkpath(QStringLiteral(".")))
        throw PdfError(QStringLiteral("Couldn't create the folder %1.").arg(QDir::toNativeSeparators(folder)));
    QString file_stem = stem;
    // An existing file is left alone: with birds.txt present the new one becomes birds_2.txt.
    for (int n = 2; QFileInfo::exists(dir.filePath(file_stem + QStringLiteral(".txt"))); ++n)
        file_stem = QStringLiteral("%1_%2").arg(stem).arg(n);
    const QString path = dir.filePath(file_stem + QStringLiteral(".txt"));

    QString text = QStringLiteral("# name: %1\n# about: Imported from %2 (%3 words)\n")
                       .arg(list_name, info.fileName())
                       .arg(words.size());
    for (const QString& w : words)
        text += w + u'\n';
    storage::write_bytes_atomic(path, text.toUtf8());
    // The key is the one word_lists builds from this file later, as file_stem holds no dot that
    // completeBaseName could cut at.
    return {QStringLiteral("user:") + file_stem, list_name, QStringLiteral("Imported from ") + info.fileName(), path,
            false};
}

void remove_word_list(const WordList& list)
{
    if (list.builtin)
        throw PdfError(QStringLiteral("Bundled word lists can be switched off, not removed."));
    QFile file(list.path);
    // A file that is already gone counts as removed. A Speller keeps the list's words until its
    // next set_off or reload_lists.
    if (file.exists() && !file.remove())
        throw PdfError(QStringLiteral("Couldn't remove %1: %2").arg(QDir::toNativeSeparators(list.path), file.errorString()));
}

}  // namespace vivuruzoriz::spelling
