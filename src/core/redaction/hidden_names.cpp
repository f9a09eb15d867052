/*
 * Both entry points meet in rename_destinations, which replaces a set of old destination names in
 * the two places a PDF can define them and then in the links, bookmarks and actions that refer to
 * them. take_term_names picks that set by searching an open document's names for the terms, strips
 * matching page label prefixes as well, and leaves saving to its caller. rename_hidden_names takes
 * the set ready-made from a report, opens the written file itself, saves over it and verifies the
 * result. Names are handled as raw bytes throughout and turned into text only for matching and
 * reporting.
 */
#include "core/redaction/hidden_names.h"

#include "core/base/errors.h"
#include "core/mupdf/document.h"
#include "core/mupdf/tree_walk.h"
#include "core/redaction/direct_values.h"
#include "core/base/error_log.h"
#include "core/base/files.h"
#include "core/text/case_fold.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <map>

namespace vivuruzoriz {
namespace {

using mupdf::Obj;

// Shorter terms are checked by the areas alone: as parts of names they match too much.
constexpr int MIN_TERM = 4;

void tree_pairs(const Obj& tree, std::map<QByteArray, Obj>& pairs)
{
    mupdf::walk_tree(tree, [&](const Obj& node) {
        const Obj list = node.get("Names").resolve();
        // Keys and values alternate, so a key left at the end without a value is skipped. Values
        // are kept unresolved, so a rebuilt tree points at the same objects. If a key occurs
        // twice, the first one met wins.
        for (int i = 0; list.is_array() && i + 1 < list.len(); i += 2)
            if (list.at(i).resolve().is_string())
                pairs.emplace(list.at(i).resolve().string_bytes(), list.at(i + 1));
        return true;
    });
}

// Puts the new name in place of an old one wherever a destination is named: /Dest of links
// and bookmarks, /D of go-to actions in this file. Everything written inside the object is
// looked at, however deep an action chain nests.
void rename_uses(const Obj& top, const QHash<QByteArray, QByteArray>& renamed)
{
    each_direct_dict(top, [&](Obj& o) {
        const Obj kind = o.get("S").resolve();
        // In these actions /D names a place in another file, whose own name lists are not renamed
        // here; changing it would break the link.
        const bool other_file = kind.is_name("GoToR") || kind.is_name("GoToE");
        for (const char* key : {"Dest", "D"}) {
            if (other_file && QByteArray(key) == "D")
                continue;
            const Obj value = o.get(key);
            if (value.is_indirect())
                continue;
            // A destination may be written as a string or as a name. One map serves both, and the
            // replacement keeps the type it found, since each type is looked up in a different
            // list.
            if (value.is_string() && renamed.contains(value.string_bytes()))
                o.put(key, mupdf::Document::new_string(renamed.value(value.string_bytes())));
            else if (value.is_name() && renamed.contains(value.name()))
                o.put(key, mupdf::Document::new_name(renamed.value(value.name()).constData()));
        }
    });
}

// Gives each of `wanted` a neutral name ("d1", "d2"…) in the name lists and in every link,
// bookmark and action that uses it. Returns old name to new.
QHash<QByteArray, QByteArray> rename_destinations(mupdf::Document& doc, const QSet<QByteArray>& wanted)
{
    Obj catalog = doc.catalog();
    std::map<QByteArray, Obj> pairs;
    tree_pairs(catalog.get_path("Names/Dests"), pairs);
    Obj old_style = catalog.get("Dests").resolve();
    // Names from both lists are gathered before any new one is chosen, so a neutral name can't
    // land on an existing destination.
    QSet<QByteArray> taken;
    for (const auto& [key, value] : pairs)
        taken.insert(key);
    for (int i = 0; old_style.is_dict() && i < old_style.dict_len(); ++i)
        taken.insert(old_style.key_at(i));

    // Neutral names say nothing of the document.
    QHash<QByteArray, QByteArray> renamed;
    int next = 1;
    // A set has no fixed order; sorting makes the numbering the same on each run. With "d1"
    // already taken, "fn.alpha" and "fn.beta" become "d2" and "d3".
    QList<QByteArray> sorted(wanted.begin(), wanted.end());
    std::sort(sorted.begin(), sorted.end());
    for (const QByteArray& name : sorted) {
        QByteArray fresh;
        do
            fresh = "d" + QByteArray::number(next++);
        while (taken.contains(fresh));
        taken.insert(fresh);
        renamed.insert(name, fresh);
    }
    if (renamed.isEmpty())
        return renamed;

    // A name tree is sorted by its keys; the renamed tree is written as one sorted list.
    if (!pairs.empty()) {
        std::map<QByteArray, Obj> now;
        // New names sort differently from old ones: "zeta" turned into "d1" must now come before
        // "figure". Filling a second map restores the order that lookups in the tree depend on.
        for (const auto& [key, value] : pairs)
            now.emplace(renamed.value(key, key), value);
        Obj list = doc.new_array(int(now.size()) * 2);
        for (const auto& [key, value] : now) {
            list.push(mupdf::Document::new_string(key));
            list.push(value);
        }
        Obj tree = doc.new_dict();
        tree.put("Names", list);
        // Only the Dests entry is replaced, so other name trees beside it stay as they are.
        catalog.get("Names").resolve().put("Dests", doc.add_object(tree));
    }
    if (old_style.is_dict()) {
        Obj now = doc.new_dict(old_style.dict_len());
        for (int i = 0; i < old_style.dict_len(); ++i)
            now.put(renamed.value(old_style.key_at(i), old_style.key_at(i)).constData(), old_style.value_at(i));
        catalog.put("Dests", now);
    }
    // Object 0 heads the list of free objects and holds nothing, so counting starts at 1.
    for (int n = 1; n < doc.xref_len(); ++n) {
        try {
            rename_uses(doc.object(n), renamed);
        } catch (const PdfError&) {
            log_recovered(QStringLiteral("Renaming destinations"), std::current_exception(),
                          QStringLiteral("An object that cannot be read is passed over."));
        }
    }
    // The trailer has no object number, so the loop above does not reach it.
    rename_uses(doc.trailer(), renamed);
    return renamed;
}

// Compared as the check compares: no white space, case folded.
QString folded(const QString& s)
{
    QString out;
    for (QChar c : s)
        if (!c.isSpace())
            out += c;
    return text::full_case_fold(out);
}

bool holds_any(const QString& text, const QStringList& folded_terms)
{
    // Only the text is folded here; the terms must come in already folded.
    const QString t = folded(text);
    return std::any_of(folded_terms.begin(), folded_terms.end(), [&](const QString& term) { return t.contains(term); });
}

}  // namespace

TermNames take_term_names(mupdf::Document& doc, const QStringList& terms)
{
    // A word broken at a line end counts joined too, as readers join it.
    static const QRegularExpression line_end_hyphen(QStringLiteral("-\\s+"));
    // Length is measured after folding, so "a b c" counts as three and is dropped. "Pack-\nage"
    // gives both "pack-age" and "package", while the hyphen in "well-known" stays because no white
    // space follows it.
    QStringList wanted_terms;
    for (const QString& term : terms)
        for (const QString& form : {folded(term), folded(QString(term).replace(line_end_hyphen, QString()))})
            if (form.size() >= MIN_TERM && !wanted_terms.contains(form))
                wanted_terms.append(form);
    TermNames out;
    if (wanted_terms.isEmpty() || !doc.is_pdf())
        return out;
    Obj catalog = doc.catalog();
    std::map<QByteArray, Obj> pairs;
    tree_pairs(catalog.get_path("Names/Dests"), pairs);
    const Obj old_style = catalog.get("Dests").resolve();
    QSet<QByteArray> names;
    for (const auto& [key, value] : pairs)
        names.insert(key);
    for (int i = 0; old_style.is_dict() && i < old_style.dict_len(); ++i)
        names.insert(old_style.key_at(i));
    QSet<QByteArray> wanted;
    // Latin-1 maps each byte to one character, so any name can be searched and listed without
    // loss.
    for (const QByteArray& name : names)
        if (holds_any(QString::fromLatin1(name), wanted_terms))
            wanted.insert(name);
    const QHash<QByteArray, QByteArray> renamed = rename_destinations(doc, wanted);
    for (auto it = renamed.begin(); it != renamed.end(); ++it)
        out.destinations.append(QString::fromLatin1(it.key()));
    std::sort(out.destinations.begin(), out.destinations.end());

    // A label's prefix goes; its numbering stays, so pages keep their numbers.
    mupdf::walk_tree(catalog.get("PageLabels").resolve(), [&](const Obj& node) {
        const Obj nums = node.get("Nums").resolve();
        // Page indexes sit at even positions and label dictionaries at odd ones, hence the start
        // at 1.
        for (int i = 1; nums.is_array() && i < nums.len(); i += 2) {
            Obj label = nums.at(i).resolve();
            const Obj prefix = label.is_dict() ? label.get("P").resolve() : Obj();
            if (prefix.is_string() && holds_any(prefix.text(), wanted_terms)) {
                if (!out.labels.contains(prefix.text()))
                    out.labels.append(prefix.text());
                label.del("P");
            }
        }
        return true;
    });
    return out;
}

VerificationReport rename_hidden_names(const VerificationReport& report, const Progress& progress)
{
    QFile file(report.output);
    if (!file.open(QIODevice::ReadOnly))
        throw PdfError(QStringLiteral("%1 could not be read: %2").arg(report.output, file.errorString()));
    mupdf::Document doc = mupdf::Document::open_bytes(file.readAll());
    file.close();
    const QString encryption = doc.metadata("encryption");
    // The save below writes without encryption, so going on would strip the file's protection.
    if (doc.needs_password() || (!encryption.isEmpty() && encryption != QLatin1String("None")))
        throw PdfError(QStringLiteral("The redacted file is protected, so its names can't be changed."));

    QSet<QByteArray> wanted;
    for (const QString& name : report.hidden_names)
        wanted.insert(name.toLatin1());
    rename_destinations(doc, wanted);

    const QString temp = storage::temp_path_beside(report.output);
    try {
        mupdf::WriteOptions write;
        // Replaced name lists are no longer referenced; collecting garbage and writing the file
        // whole, not as an appended update, keeps the old names from staying in its bytes.
        write.garbage = 4;
        write.compress = true;
        write.incremental = false;
        write.encryption = mupdf::WriteOptions::Encryption::None;
        doc.save(temp, write);
        doc.close();
        // The new file is complete and flushed to disk before it takes the place of the old one; a
        // failure on the way removes the temporary file and passes the error on.
        storage::sync_file(temp);
        storage::replace_with_retry(temp, report.output);
    } catch (...) {
        storage::remove_quietly(temp);
        throw;
    }
    return verify_inputs(report.output, report.inputs, progress);
}

}  // namespace vivuruzoriz
