/*
 * Turns a PDF's embedded-files name tree into a flat list of keys and file specifications, and
 * does its listing, reading, adding, removing and copying on that list. Changes go back as one
 * freshly written tree; no list is kept between calls, so each call reads the tree as it then
 * stands. Reading bytes and copying from another document check whether the attachments are
 * locked, while listing does not. Two helpers work on names alone.
 */
#include "core/output/attachments.h"

#include "core/base/errors.h"
#include "core/mupdf/annots_markup.h"
#include "core/mupdf/content_objects.h"
#include "core/mupdf/embedded_files.h"
#include "core/mupdf/tree_walk.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <utility>

namespace vivuruzoriz {
namespace {

using Entry = std::pair<QString, mupdf::Obj>;

void collect(const mupdf::Obj& tree, QList<Entry>& out)
{
    mupdf::walk_tree(tree, [&](const mupdf::Obj& node) {
        const mupdf::Obj names = node.get("Names");
        if (names.is_array()) {
            // Keys and values alternate in the array, so a last key without a value is passed
            // over.
            for (int i = 0; i + 1 < names.len(); i += 2) {
                const mupdf::Obj key = names.at(i);
                if (key.is_string())
                    out.append({key.text(), names.at(i + 1)});
            }
        }
        return true;
    });
}

QList<Entry> entries(const mupdf::Document& doc)
{
    QList<Entry> out;
    // Other document types have no catalog to look in; they count as having no attachments.
    if (!doc.is_pdf())
        return out;
    collect(doc.catalog().get_path("Names/EmbeddedFiles"), out);
    return out;
}

// Rewrites the tree as one sorted /Names array, which every reader understands.
void write_entries(mupdf::Document& doc, QList<Entry> list)
{
    // Stable, so entries sharing a key keep their order and find still returns the same one.
    std::stable_sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) { return a.first < b.first; });
    mupdf::Obj names = doc.new_array(int(list.size()) * 2);
    for (const Entry& entry : list) {
        names.push(mupdf::Document::new_text(entry.first));
        names.push(entry.second);
    }
    mupdf::Obj tree = doc.new_dict(1);
    tree.put("Names", names);
    mupdf::Obj catalog = doc.catalog();
    mupdf::Obj root = catalog.get("Names");
    // An existing /Names dictionary is kept, because it may hold other trees such as named
    // destinations; only its /EmbeddedFiles entry is replaced.
    if (!root.is_dict()) {
        root = doc.add_object(doc.new_dict(1));
        catalog.put("Names", root);
    }
    root.resolve().put("EmbeddedFiles", doc.add_object(tree));
}

mupdf::Obj find(const mupdf::Document& doc, const QString& name)
{
    for (const Entry& entry : entries(doc))
        if (entry.first == name)
            return entry.second.resolve();
    throw PdfError(QStringLiteral("There is no attached file named %1.").arg(name));
}

}  // namespace

QList<Attachment> attachments(const mupdf::Document& doc)
{
    QList<Attachment> out;
    for (const Entry& entry : entries(doc)) {
        const mupdf::Obj stream = entry.second.resolve().get_path("EF/F");
        qint64 size = 0;
        const mupdf::Obj recorded = stream.get_path("Params/Size");
        // /Length counts the stored bytes, so for a compressed stream this fallback differs from
        // the unpacked size.
        if (recorded.is_number())
            size = recorded.to_int();
        else if (stream.get("Length").is_number())
            size = stream.get("Length").to_int();
        out.append({entry.first, std::max<qint64>(0, size)});
    }
    return out;
}

QByteArray attachment_data(const mupdf::Document& doc, const QString& name)
{
    // Looked up before the lock is checked, so a wrong name is reported as missing even while the
    // files are locked.
    const mupdf::Obj spec = find(doc, name);
    if (attachments_locked(doc))
        throw PasswordRequired(QStringLiteral("The attached files are password protected."));
    return mupdf::embedded_file(doc, spec);
}

bool attachments_locked(const mupdf::Document& doc)
{
    return doc.locked() && doc.only_attachments_encrypted();
}

void unlock_attachments(mupdf::Document& doc, const QString& password)
{
    // With nothing locked the password is not tried, so even a wrong one passes without an
    // exception.
    if (!attachments_locked(doc))
        return;
    if (!doc.authenticate(password))
        throw WrongPassword(QStringLiteral("The password is incorrect."));
}

void attach_file(mupdf::Document& doc, const QString& name, const QByteArray& data, const QString& description)
{
    QList<Entry> list = entries(doc);
    // Checked before anything is created, so a refused name leaves the document unchanged.
    for (const Entry& entry : list)
        if (entry.first == name)
            throw PdfError(QStringLiteral("A file named %1 is already attached.").arg(name));
    const mupdf::Obj spec = mupdf::new_embedded_file(doc, name, data);
    mupdf::Obj dict = spec.resolve();
    dict.put_text("F", name);
    dict.put_text("UF", name);
    if (!description.isEmpty())
        dict.put_text("Desc", description);
    list.append({name, spec});
    write_entries(doc, list);
}

void remove_attachment(mupdf::Document& doc, const QString& name)
{
    // Only the first entry with the name goes. Removing the last attachment leaves an empty /Names
    // array in the tree.
    QList<Entry> list = entries(doc);
    const auto it = std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.first == name; });
    if (it == list.end())
        throw PdfError(QStringLiteral("There is no attached file named %1.").arg(name));
    list.erase(it);
    write_entries(doc, list);
}

QStringList carry_attachments(mupdf::Document& doc, const mupdf::Document& src)
{
    const QList<Entry> theirs = entries(src);
    if (theirs.isEmpty() || attachments_locked(src))
        return {};
    QList<Entry> list = entries(doc);
    QSet<QString> taken;
    for (const Entry& entry : list)
        taken.insert(entry.first);
    // One map for the whole loop, so an object shared by several attachments is copied once.
    mupdf::GraftMap graft(doc);
    QStringList added;
    for (const Entry& entry : theirs) {
        const QString name = unique_name(entry.first, [&](const QString& n) { return taken.contains(n); });
        // Names given in this run count as taken too: two source entries a.txt going into an empty
        // document become a.txt and a (2).txt.
        taken.insert(name);
        mupdf::Obj spec = graft.graft(entry.second);
        if (!spec.is_indirect())
            spec = doc.add_object(spec);
        if (name != entry.first) {
            // Saved out, it must not come back under the other file's name.
            mupdf::Obj dict = spec.resolve();
            dict.put_text("F", name);
            dict.put_text("UF", name);
        }
        list.append({name, spec});
        added.append(name);
    }
    write_entries(doc, list);
    return added;
}

bool is_portfolio(const mupdf::Document& doc) { return doc.is_pdf() && !doc.catalog().get("Collection").is_null(); }

QString unique_name(const QString& name, const std::function<bool(const QString&)>& taken)
{
    if (!taken(name))
        return name;
    const QFileInfo info(name);
    // Only the last extension stays behind the number: report.tar.gz becomes report.tar (2).gz. A
    // name such as .profile has nothing before its dot, so it counts as having no suffix and
    // becomes .profile (2).
    const QString suffix = info.suffix().isEmpty() || info.completeBaseName().isEmpty()
                               ? QString()
                               : QStringLiteral(".") + info.suffix();
    const QString stem = name.left(name.size() - suffix.size());
    for (int n = 2;; ++n) {
        const QString candidate = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(suffix);
        if (!taken(candidate))
            return candidate;
    }
}

QString safe_attachment_name(const QString& name)
{
    // Only the last part of a path-like name: a name may come from any producer.
    QString base = name;
    // Backslashes become slashes first, so that docs\a.txt and docs/a.txt both give a.txt. A name
    // ending in a separator leaves an empty part and ends up as "attachment".
    base.replace(QLatin1Char('\\'), QLatin1Char('/'));
    base = base.section(QLatin1Char('/'), -1);
    QString out;
    for (const QChar ch : std::as_const(base)) {
        // Format characters are invisible and can reorder the text around them, so the name shown
        // could differ from the real one.
        if (ch.unicode() < 0x20 || ch.unicode() == 0x7f || ch.category() == QChar::Other_Format ||
            QStringLiteral("<>:\"|?*").contains(ch))
            continue;
        out += ch;
    }
    out = out.trimmed();
    // Leading dots would make a hidden file or a "..".
    while (out.startsWith(QLatin1Char('.')))
        out.remove(0, 1);
    out = out.trimmed();
    return out.isEmpty() ? QStringLiteral("attachment") : out;
}

}  // namespace vivuruzoriz
