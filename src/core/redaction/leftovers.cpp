/*
 * Counts what a document still holds, in two ways: by going through every numbered object, and by
 * walking from the catalog where the structure matters, as for outlines. kind_left picks the
 * counter by option name. The counters that scan share each_dict, which hands over the object
 * number with each dictionary, so that a thing reached twice can be counted once.
 * pages_hiding_content instead compares the same file with and without its layer settings. Counts
 * are of finds, so one script or field may add more than 1.
 */
#include "core/redaction/leftovers.h"

#include "core/base/error_log.h"
#include "core/base/errors.h"
#include "core/mupdf/page_letters.h"
#include "core/mupdf/render.h"
#include "core/redaction/direct_values.h"
#include "core/redaction/leftover_kinds.h"
#include "core/redaction/picture_metadata.h"

#include <QRegularExpression>
#include <QSet>

namespace vivuruzoriz {
namespace {

using mupdf::Obj;

// Calls visit(object number, dict) for every dictionary of every object.
template <class F>
void each_dict(const mupdf::Document& doc, F&& visit)
{
    // Object 0 heads the free list and holds no value. Going by number also reaches objects that
    // nothing refers to any more.
    for (int n = 1; n < doc.xref_len(); ++n) {
        try {
            // A PdfError thrown by visit ends up below as well: it ends this object's turn only,
            // and what was counted before it stays counted.
            each_direct_dict(doc.object(n), [&](Obj& d) { visit(n, d); });
        } catch (const PdfError&) {
            log_recovered(QStringLiteral("Looking for hidden information in a written file"), std::current_exception(),
                          QStringLiteral("An object that cannot be read is passed over."));
        }
    }
}

bool non_empty_text(const Obj& v)
{
    return v.is_string() && !v.string_bytes().trimmed().isEmpty();
}

// The document's information, article threads' own information (title, author, …) and
// the catalog's private data of the programs that made the file.
int document_information(const mupdf::Document& doc)
{
    // Counts the entries that hold something. Null and the empty string do not count, other types
    // do: /Title (A) with /Author () gives 1.
    const auto entries = [](const Obj& dict) {
        int count = 0;
        for (int i = 0; dict.is_dict() && i < dict.dict_len(); ++i) {
            const Obj v = dict.value_at(i).resolve();
            if (v.is_string() ? !v.string_bytes().isEmpty() : !v.is_null())
                ++count;
        }
        return count;
    };
    int count = entries(doc.trailer().get("Info").resolve());
    QSet<int> threads;
    const Obj listed = doc.catalog().get("Threads").resolve();
    for (int i = 0; listed.is_array() && i < listed.len(); ++i) {
        // A thread with a number waits in the set until the scan is over, so one that is both
        // listed and reached from a bead counts once. A direct one has no number and is counted
        // here.
        if (listed.at(i).is_indirect())
            threads.insert(listed.at(i).num());
        else
            count += entries(listed.at(i).resolve().get("I").resolve());
    }
    // A thread no longer listed is still reached from its beads (/T), and may name its type.
    each_dict(doc, [&](int n, const Obj& d) {
        if (d.get("Type").resolve().is_name("Thread"))
            threads.insert(n);
        const Obj thread = d.get("T");
        // /T is also the name of a form field, so a bead must have /R, /P and a neighbour in /N or
        // /V besides.
        if (thread.is_indirect() && d.get("R") && d.get("P") && (d.get("N") || d.get("V")))
            threads.insert(thread.num());
    });
    for (int n : threads) {
        const Obj thread = doc.object(n).resolve();
        if (thread.is_dict())
            count += entries(thread.get("I").resolve());
    }
    // Private data adds 1, however many programs left some.
    if (doc.catalog().get("PieceInfo"))
        ++count;
    return count;
}

// The set holds object numbers: stream 7, named by a /Metadata entry and typed as metadata itself,
// counts once. The second test finds a stream that no dictionary points to.
int metadata_streams(const mupdf::Document& doc)
{
    QSet<int> streams;
    each_dict(doc, [&](int n, const Obj& d) {
        const Obj m = d.get("Metadata");
        if (m.is_indirect())
            streams.insert(m.num());
        if (d.get("Type").resolve().is_name("Metadata") || d.get("Subtype").resolve().is_name("XML"))
            streams.insert(n);
    });
    return int(streams.size());
}

// Walks without recursion: the inner loop follows /Next along one level, and `levels` keeps the
// first item of each branch still to do. An item A with a child and a sibling B gives 3.
int outline_items(const mupdf::Document& doc)
{
    const Obj outlines = doc.catalog().get("Outlines").resolve();
    if (!outlines.is_dict())
        return 0;
    int count = 0;
    QSet<int> seen;
    QList<Obj> levels{outlines.get("First")};
    while (!levels.isEmpty()) {
        // A null item or an indirect one already seen ends the level, so links that lead back to
        // an earlier item cannot keep the walk going.
        for (Obj item = levels.takeLast(); item && !(item.is_indirect() && seen.contains(item.num()));) {
            if (item.is_indirect())
                seen.insert(item.num());
            const Obj o = item.resolve();
            if (!o.is_dict())
                break;
            ++count;
            levels.append(o.get("First"));
            item = o.get("Next");
        }
    }
    return count;
}

int xfa_scripts(const mupdf::Document& doc)
{
    const Obj xfa = doc.catalog().get_path("AcroForm/XFA");
    QList<Obj> packets;
    // /XFA is either one stream or an array of packet names and streams; the names are no streams
    // and drop out below.
    if (xfa.is_indirect() && xfa.is_stream())
        packets.append(xfa);
    const Obj list = xfa.resolve();
    for (int i = 0; list.is_array() && i < list.len(); ++i)
        if (list.at(i).is_indirect() && list.at(i).is_stream())
            packets.append(list.at(i));
    // Takes opening tags with or without a namespace prefix. A closing tag has a slash after the
    // bracket and does not match, so one element counts once.
    static const QRegularExpression script(QStringLiteral("<(?:[\\w.-]+:)?script\\b"), QRegularExpression::CaseInsensitiveOption);
    int count = 0;
    for (const Obj& packet : packets)
        for (auto it = script.globalMatch(QString::fromUtf8(packet.read_stream())); it.hasNext(); it.next())
            ++count;
    return count;
}

// Every script, wherever it is written: the document's script tree, trigger actions of
// anything, script and rendition actions that hold code, and the XFA form's scripts.
int scripts(const mupdf::Document& doc)
{
    // The tree adds 1 by being there, and its actions are counted again by the scan: two actions
    // with code give 3.
    int count = doc.catalog().get_path("Names/JavaScript") ? 1 : 0;
    each_dict(doc, [&](int, const Obj& d) { count += script_entries(d); });
    return count + xfa_scripts(doc);
}

int comment_count(const mupdf::Document& doc) { return int(comments_left(doc).size()); }

// Fields that still hold a value (text, choices, buttons not off), rich-text values, and
// the XFA form's data.
int form_values(const mupdf::Document& doc)
{
    int count = 0;
    each_dict(doc, [&](int, const Obj& d) {
        // A child may have only /Parent, so the test is wide. It lets pages through too, but they
        // have no /V, /I or /RV to count.
        const bool field = d.get("FT") || d.get("Parent") || d.get("T") || d.get("Subtype").resolve().is_name("Widget");
        // A signature's /V is its signature dictionary, not something typed in. The field type may
        // stand on a parent.
        if (!field || d.get_inheritable("FT").resolve().is_name("Sig"))
            return;
        const Obj v = d.get("V").resolve();
        if (v.is_string() ? !v.string_bytes().isEmpty() : (v.is_name() ? !v.is_name("Off") : v.is_array() && v.len() > 0))
            ++count;
        // A list's chosen items, by their places in its options.
        const Obj chosen = d.get("I").resolve();
        if (chosen.is_array() && chosen.len() > 0)
            ++count;
        // Rich text may be a string or a stream. A field with all of /V, /I and /RV filled adds 3.
        const Obj rv = d.get("RV");
        if (non_empty_text(rv.resolve()) || (rv.is_indirect() && rv.is_stream() && !rv.read_stream().trimmed().isEmpty()))
            ++count;
    });
    if (doc.catalog().get_path("AcroForm/XFA"))
        ++count;
    return count;
}

}  // namespace

QStringList comments_left(const mupdf::Document& doc)
{
    QStringList kinds;
    // One entry per annotation, repeats included, since comment_count takes the length of the
    // list. The test has already made sure that /Subtype is a name.
    each_dict(doc, [&](int, const Obj& d) {
        if (is_comment_annotation(d))
            kinds.append(QString::fromLatin1(d.get("Subtype").resolve().name()));
    });
    return kinds;
}

QStringList layer_names(const mupdf::Document& doc)
{
    QStringList names;
    each_dict(doc, [&](int, const Obj& d) {
        const Obj name = d.get("Name").resolve();
        if (d.get("Type").resolve().is_name("OCG") && name.is_string())
            names.append(name.text());
    });
    return names;
}

QList<int> pages_hiding_content(const QByteArray& written)
{
    const mupdf::Document as_is = mupdf::Document::open_bytes(written);
    // Without layer settings every reader draws all optional content: nothing is hidden.
    if (!as_is.catalog().get("OCProperties"))
        return {};
    QByteArray all_on_bytes;
    {
        // Parsed from the bytes a second time, so that deleting the settings leaves as_is
        // untouched.
        mupdf::Document copy = mupdf::Document::open_bytes(written);
        copy.catalog().del("OCProperties");
        mupdf::WriteOptions plain;
        // Written without encryption so that the bytes can be opened again below without a
        // password.
        plain.encryption = mupdf::WriteOptions::Encryption::None;
        all_on_bytes = copy.write(plain);
    }
    const mupdf::Document all_on = mupdf::Document::open_bytes(all_on_bytes);
    QList<int> pages;
    const int count = std::min(as_is.page_count(), all_on.page_count());
    for (int p = 0; p < count; ++p) {
        // Letters find text that leaves no ink, samples find drawings without text. Pages are
        // rendered only when their letters agree.
        if (mupdf::page_letters(as_is, p) != mupdf::page_letters(all_on, p) ||
            mupdf::render_page(as_is, p, 1.0).samples != mupdf::render_page(all_on, p, 1.0).samples)
            pages.append(p);
    }
    return pages;
}

// An unknown name gives 0, the same as a kind with nothing left, so a new option needs a branch
// here.
int kind_left(const mupdf::Document& doc, const QString& kind)
{
    if (kind == QLatin1String("metadata"))
        return document_information(doc);
    if (kind == QLatin1String("xmp_metadata"))
        return metadata_streams(doc) + pictures_with_metadata(doc);
    if (kind == QLatin1String("bookmarks"))
        return outline_items(doc);
    if (kind == QLatin1String("javascript"))
        return scripts(doc);
    if (kind == QLatin1String("comments"))
        return comment_count(doc);
    if (kind == QLatin1String("form_values"))
        return form_values(doc);
    return 0;
}

}  // namespace vivuruzoriz
