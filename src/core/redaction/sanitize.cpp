#include "core/redaction/sanitize.h"

#include "core/base/errors.h"
#include "core/mupdf/annots_appearance.h"
#include "core/mupdf/content_objects.h"
#include "core/mupdf/tree_walk.h"
#include "core/mupdf/widgets.h"
#include "core/redaction/direct_values.h"
#include "core/redaction/leftovers.h"
#include "core/redaction/ocg.h"
#include "core/redaction/picture_metadata_removal.h"
#include "core/base/error_log.h"

#include <QMap>
#include <QRegularExpression>
#include <QSet>

namespace vivuruzoriz {
namespace {

using mupdf::Obj;

// Annotations that are not comments: links and form widgets belong to the document, and a
// redaction mark waits to be applied. Everything else a reader can add (notes, markup,
// drawings, stamps, media, their pop-ups) is a comment.
const QSet<QByteArray>& kept_annotation_types()
{
    static const QSet<QByteArray> types = {"Link", "Widget", "Redact"};
    return types;
}

// Whether num is met for the first time; it is noted as met.
bool seen_once(QSet<int>& seen, int num)
{
    if (seen.contains(num))
        return false;
    seen.insert(num);
    return true;
}

// Deletes every annotation of every page that `doomed` picks, walking /Annots itself so
// that entries MuPDF's own list leaves out (pop-ups among them) are found too.
template <class Pick>
int delete_annotations(mupdf::Document& doc, Pick doomed)
{
    int count = 0;
    for (int p = 0; p < doc.page_count(); ++p) {
        Obj annots = doc.page_object(p).get("Annots").resolve();
        bool changed = false;
        for (int i = annots.is_array() ? annots.len() - 1 : -1; i >= 0; --i) {
            const Obj a = annots.at(i).resolve();
            if (a.is_dict() && doomed(a)) {
                annots.remove(i);
                ++count;
                changed = true;
            }
        }
        if (changed)
            mupdf::sync_annots(doc, p);
    }
    return count;
}

// Takes out of the structure tree every object reference (/OBJR) to the given objects.
void forget_in_structure(mupdf::Document& doc, const QSet<int>& gone)
{
    const auto points_at_gone = [&](const Obj& kid) {
        const Obj k = kid.resolve();
        const Obj target = k.is_dict() ? k.get("Obj") : Obj();
        return k.is_dict() && k.get("Type").resolve().is_name("OBJR") && target.is_indirect() && gone.contains(target.num());
    };
    for (int n = 1; n < doc.xref_len(); ++n) {
        try {
            each_direct_dict(doc.object(n), [&](Obj& d) {
                const Obj k = d.get("K");
                if (!k)
                    return;
                Obj kids = k.resolve();
                if (kids.is_array()) {
                    for (int i = kids.len() - 1; i >= 0; --i)
                        if (points_at_gone(kids.at(i)))
                            kids.remove(i);
                } else if (points_at_gone(k)) {
                    d.del("K");
                }
            });
        } catch (const PdfError&) {
            log_recovered(QStringLiteral("Cleaning the structure tree of removed comments"), std::current_exception(),
                          QStringLiteral("An object that cannot be read is passed over."));
        }
    }
}

bool is_comment(const Obj& a)
{
    const Obj subtype = a.get("Subtype").resolve();
    const Obj type = a.get("Type").resolve();
    return a.get("Rect") && subtype.is_name() && (!type || type.is_name("Annot")) &&
           !kept_annotation_types().contains(subtype.name());
}

// A comment left out of the pages' lists (the structure tree or a reply still pointing at
// it) would still be written: each is emptied where it stands, and the structure tree
// forgets it.
int step_comments(mupdf::Document& doc)
{
    QSet<int> listed;
    for (int p = 0; p < doc.page_count(); ++p) {
        const Obj annots = doc.page_object(p).get("Annots").resolve();
        for (int i = 0; annots.is_array() && i < annots.len(); ++i)
            if (annots.at(i).is_indirect())
                listed.insert(annots.at(i).num());
    }
    int count = delete_annotations(doc, is_comment);
    QSet<int> emptied;
    for (int n = 1; n < doc.xref_len(); ++n) {
        try {
            Obj a = doc.object(n).resolve();
            if (!a.is_dict() || !is_comment(a))
                continue;
            count += listed.contains(n) ? 0 : 1;
            while (a.dict_len() > 0)
                a.del(a.key_at(0).constData());
            emptied.insert(n);
        } catch (const PdfError&) {
            log_recovered(QStringLiteral("Removing a comment no page lists"), std::current_exception(),
                          QStringLiteral("An object that cannot be read is passed over."));
        }
    }
    // Comments written in place inside other objects go the same way.
    for (int n = 1; n < doc.xref_len(); ++n) {
        try {
            each_direct_dict(doc.object(n), [&](Obj& d) {
                for (int i = d.dict_len() - 1; i >= 0; --i) {
                    const Obj v = d.value_at(i);
                    if (!v.is_indirect() && v.is_dict() && is_comment(v)) {
                        d.del(d.key_at(i).constData());
                        ++count;
                    }
                }
            });
        } catch (const PdfError&) {
            log_recovered(QStringLiteral("Removing a comment no page lists"), std::current_exception(),
                          QStringLiteral("An object that cannot be read is passed over."));
        }
    }
    if (!emptied.isEmpty())
        forget_in_structure(doc, emptied);
    return count;
}

// The default value, the rich-text copy of the value, and the indices of a list's chosen
// items: each names the value as surely as /V does.
void clear_value_copies(Obj& field)
{
    for (const char* key : {"DV", "RV", "I"})
        field.del(key);
}

bool is_push_button(const Obj& widget)
{
    return widget.get_inheritable("FT").resolve().is_name("Btn") &&
           (widget.get_inheritable("Ff").resolve().to_int() & (1 << 16)) != 0;
}

bool is_check_or_radio(const Obj& widget)
{
    if (!widget.get_inheritable("FT").resolve().is_name("Btn"))
        return false;
    const long long flags = widget.get_inheritable("Ff").resolve().to_int();
    return (flags & (1 << 16)) == 0;  // not a push button
}

// Field dictionaries that no widget on a page reaches still hold values: clear them too.
// The tree is walked with a list of its own, never the C stack.
void clear_field_tree(const Obj& fields, QSet<int>& seen)
{
    QList<Obj> stack;
    const auto push_list = [&](const Obj& entries) {
        const Obj list = entries.resolve();
        for (int i = list.is_array() ? list.len() - 1 : -1; i >= 0; --i)
            stack.append(list.at(i));
    };
    push_list(fields);
    while (!stack.isEmpty()) {
        const Obj ref = stack.takeLast();
        if (ref.is_indirect() && seen.contains(ref.num()))
            continue;
        if (ref.is_indirect())
            seen.insert(ref.num());
        Obj f = ref.resolve();
        if (!f.is_dict() || f.get_inheritable("FT").resolve().is_name("Sig"))
            continue;
        if (is_check_or_radio(f)) {
            if (f.get("V"))
                f.put_name("V", "Off");
        } else {
            f.del("V");
        }
        clear_value_copies(f);
        push_list(f.get("Kids"));
    }
}

int step_form_values(mupdf::Document& doc)
{
    int count = 0;
    QList<Obj> parents;
    QSet<int> parent_nums;
    for (int p = 0; p < doc.page_count(); ++p) {
        const Obj annots = doc.page_object(p).get("Annots").resolve();
        for (int i = 0; annots.is_array() && i < annots.len(); ++i) {
            const Obj ref = annots.at(i);
            Obj w = ref.resolve();
            if (!w.is_dict() || !w.get("Subtype").resolve().is_name("Widget"))
                continue;
            if (w.get_inheritable("FT").resolve().is_name("Sig"))
                continue;
            const bool push_button = is_push_button(w);
            if (is_check_or_radio(w)) {
                w.put_name("AS", "Off");
                if (w.get("V") || !w.get("Parent").is_indirect())
                    w.put_name("V", "Off");
            } else {
                w.put_string("V", QByteArray());
            }
            clear_value_copies(w);
            Obj parent = w.get("Parent");
            if (parent.is_indirect() && !parent_nums.contains(parent.num())) {
                parent_nums.insert(parent.num());
                parents.append(parent);
            }
            // A push button holds no value, and a new look would be drawn from its caption,
            // which a redaction may have taken out of the old one: its look stays as it is.
            if (ref.is_indirect() && !push_button)
                mupdf::refresh_widget(doc, p, ref.num());
            ++count;
        }
    }
    for (const Obj& ref : parents) {
        Obj parent = ref.resolve();
        if (!parent.is_dict() || parent.get_inheritable("FT").resolve().is_name("Sig"))
            continue;
        clear_value_copies(parent);
        if (parent.get_inheritable("FT").resolve().is_name("Btn"))
            parent.put_name("V", "Off");
        else
            parent.del("V");
    }
    Obj acroform = doc.catalog().get("AcroForm").resolve();
    if (acroform.is_dict()) {
        QSet<int> seen;
        clear_field_tree(acroform.get("Fields"), seen);
        acroform.del("XFA");
    }
    return count;
}

// Every file specification that names an embedded file, each once, with what would show it.
class AttachmentSweep {
public:
    explicit AttachmentSweep(mupdf::Document& doc) : doc_(doc) {}

    // Returns true when this file specification was not met before.
    bool add(const Obj& spec)
    {
        if (spec.is_indirect()) {
            if (seen_.contains(spec.num()))
                return false;
            seen_.insert(spec.num());
        }
        const Obj s = spec.resolve();
        if (!s.is_dict() && !s.is_string())
            return false;
        specs_.append(spec);
        items_.append(describe(s));
        return true;
    }

    void add_list(const Obj& list)
    {
        const Obj l = list.resolve();
        if (l.is_array()) {
            for (int i = 0; i < l.len(); ++i)
                add(l.at(i));
        } else if (l.is_dict()) {
            add(list);
        }
    }

    // Empties every spec and its embedded streams, so that nothing still pointing at one
    // (an action, a collection) keeps the file.
    void empty_all()
    {
        for (const Obj& ref : specs_) {
            Obj s = ref.resolve();
            if (!s.is_dict())
                continue;
            const Obj ef = s.get("EF").resolve();
            for (int i = 0; ef.is_dict() && i < ef.dict_len(); ++i) {
                const Obj stream = ef.value_at(i);
                if (stream.is_indirect() && stream.is_stream()) {
                    doc_.update_stream(stream, QByteArray());
                    Obj dict = stream.resolve();
                    for (const char* key : {"Params", "Subtype", "DL"})
                        dict.del(key);
                }
            }
            while (s.dict_len() > 0)
                s.del(s.key_at(0).constData());
            s.put_name("Type", "Filespec");
        }
    }

    const QList<RemovedAttachment>& items() const { return items_; }

private:
    static RemovedAttachment describe(const Obj& s)
    {
        RemovedAttachment item;
        if (s.is_string()) {
            item.name = s.text();
            item.texts.append(item.name);
            return item;
        }
        for (const char* key : {"UF", "F", "DOS", "Mac", "Unix", "Desc"}) {
            const Obj v = s.get(key).resolve();
            if (v.is_string() && !v.text().isEmpty() && !item.texts.contains(v.text()))
                item.texts.append(v.text());
        }
        for (const char* key : {"UF", "F"}) {
            const Obj v = s.get(key).resolve();
            if (item.name.isEmpty() && v.is_string())
                item.name = v.text();
        }
        const Obj ef = s.get("EF").resolve();
        for (int i = 0; ef.is_dict() && i < ef.dict_len() && item.content.isEmpty(); ++i)
            if (ef.value_at(i).is_stream())
                item.content = ef.value_at(i).read_stream();
        return item;
    }

    mupdf::Document& doc_;
    QSet<int> seen_;
    QList<Obj> specs_;
    QList<RemovedAttachment> items_;
};

// The document's list of files (one count per name), file-attachment annotations (one
// each), and the files associated (/AF) with the catalog, pages, annotations, structure
// elements or anything else, counted once each unless already counted. All of them are
// unhooked and emptied.
std::pair<int, QList<RemovedAttachment>> step_embedded_files(mupdf::Document& doc, const QList<Obj>& noted)
{
    AttachmentSweep sweep(doc);
    // Files of attachment notes the comments step took out first: counted there, listed here.
    for (const Obj& spec : noted)
        sweep.add(spec);
    int count = 0;
    Obj names = doc.catalog().get("Names").resolve();
    if (names.is_dict() && names.get("EmbeddedFiles")) {
        mupdf::walk_tree(names.get("EmbeddedFiles"), [&](const Obj& node) {
            const Obj entries = node.get("Names").resolve();
            for (int i = 1; entries.is_array() && i < entries.len(); i += 2) {
                sweep.add(entries.at(i));
                ++count;
            }
            return true;
        });
        names.del("EmbeddedFiles");
    }
    count += delete_annotations(doc, [&](const Obj& a) {
        if (!a.get("Subtype").resolve().is_name("FileAttachment"))
            return false;
        sweep.add(a.get("FS"));
        return true;
    });
    const auto unhook = [&](Obj holder) {
        if (!holder.is_dict() || !holder.get("AF"))
            return;
        const Obj list = holder.get("AF").resolve();
        for (int i = 0; list.is_array() && i < list.len(); ++i)
            count += sweep.add(list.at(i)) ? 1 : 0;
        if (list.is_dict())
            count += sweep.add(holder.get("AF")) ? 1 : 0;
        holder.del("AF");
    };
    // Annotations and structure elements may be written in place; everything else that
    // holds /AF is an object of its own.
    for (int p = 0; p < doc.page_count(); ++p) {
        const Obj annots = doc.page_object(p).get("Annots").resolve();
        for (int i = 0; annots.is_array() && i < annots.len(); ++i)
            unhook(annots.at(i).resolve());
    }
    const Obj root = doc.catalog().get("StructTreeRoot");
    if (root.resolve().is_dict()) {
        mupdf::walk_objects(
            root,
            [](const Obj& node) {
                QList<Obj> out;
                const Obj k = node.get("K");
                const Obj kids = k.resolve();
                if (kids.is_array()) {
                    for (int i = 0; i < kids.len(); ++i)
                        out.append(kids.at(i));
                } else {
                    out.append(k);
                }
                return out;
            },
            [&](const Obj& node) {
                unhook(node.resolve());
                return true;
            });
    }
    for (int n = 1; n < doc.xref_len(); ++n) {
        try {
            unhook(doc.object(n).resolve());
        } catch (const PdfError&) {
            log_recovered(QStringLiteral("Removing associated files from an object"), std::current_exception(),
                          QStringLiteral("An object that cannot be read is passed over."));
        }
    }
    sweep.empty_all();
    // A portfolio without files is a plain document: readers would show an empty file list
    // in place of its pages.
    doc.catalog().del("Collection");
    return {count, sweep.items()};
}

bool is_script_action(const Obj& value)
{
    const Obj a = value.resolve();
    return a.is_dict() && a.get("S").resolve().is_name("JavaScript");
}

// Whether a /JS entry holds a script: a string or a stream with something in it.
bool holds_script(const Obj& js)
{
    const Obj resolved = js.resolve();
    return (resolved.is_string() && !resolved.string_bytes().trimmed().isEmpty()) ||
           (js.is_indirect() && js.is_stream() && !js.read_stream().trimmed().isEmpty());
}

// Empties every script written in the object (a JavaScript action's, a rendition's) and
// unhooks script actions from /A, /OpenAction and /Next, and every /AA.
void unhook_scripts(const Obj& top)
{
    each_direct_dict(top, [](Obj& o) {
        if (o.get("JS")) {
            // A rendition action plays its media without the script.
            if (o.get("S").resolve().is_name("JavaScript"))
                o.put_string("JS", QByteArray());
            else
                o.del("JS");
        }
        for (const char* key : {"A", "OpenAction"})
            if (is_script_action(o.get(key)))
                o.del(key);
        const Obj next = o.get("Next");
        if (is_script_action(next)) {
            o.del("Next");
        } else if (next.resolve().is_array()) {
            Obj list = next.resolve();
            for (int i = list.len() - 1; i >= 0; --i)
                if (is_script_action(list.at(i)))
                    list.remove(i);
        }
        // Trigger actions of the document, pages, annotations and fields (parents included).
        if (o.get("AA"))
            o.del("AA");
    });
}

bool mentions_javascript(const Obj& value)
{
    if (!value)
        return false;
    try {
        return mupdf::object_text(value.resolve()).contains("JavaScript");
    } catch (const PdfError&) {
        log_recovered(QStringLiteral("Reading an action for the script count"), std::current_exception(),
                      QStringLiteral("An action that cannot be read counts as no script."));
        return false;
    }
}

// The entries the removal takes out or empties, counted one each: the document's script
// tree, its trigger and opening actions, every page's and annotation's trigger actions and
// script actions (links and form fields among them), and every script object that still
// holds something. One script can count twice: once where it is hooked, once where it is held.
int script_entries(const mupdf::Document& doc)
{
    int count = 0;
    const Obj catalog = doc.catalog();
    if (catalog.get_path("Names/JavaScript"))
        ++count;
    if (catalog.get("AA"))
        ++count;
    if (mentions_javascript(catalog.get("OpenAction")))
        ++count;
    for (int p = 0; p < doc.page_count(); ++p) {
        const Obj page = doc.page_object(p);
        if (page.get("AA"))
            ++count;
        const Obj annots = page.get("Annots").resolve();
        for (int i = 0; annots.is_array() && i < annots.len(); ++i) {
            const Obj a = annots.at(i).resolve();
            if (!a.is_dict())
                continue;
            if (a.get("AA"))
                ++count;
            if (mentions_javascript(a.get("A")))
                ++count;
        }
    }
    for (int n = 1; n < doc.xref_len(); ++n) {
        try {
            const Obj o = doc.object(n).resolve();
            if (o.is_dict() && o.get("S").resolve().is_name("JavaScript") && o.get("JS") &&
                (holds_script(o.get("JS")) || o.get("JS").is_indirect()))
                ++count;
            // Renditions play a script beside their media, wherever they are written.
            each_direct_dict(o, [&](Obj& d) {
                if (!d.get("S").resolve().is_name("JavaScript") && d.get("JS") && holds_script(d.get("JS")))
                    ++count;
            });
        } catch (const PdfError&) {
            log_recovered(QStringLiteral("Counting scripts"), std::current_exception(),
                          QStringLiteral("An object that cannot be read is passed over."));
        }
    }
    return count;
}

// The script elements of the XFA form's packets; returns how many went.
int strip_xfa_scripts(mupdf::Document& doc)
{
    const Obj xfa = doc.catalog().get_path("AcroForm/XFA");
    QList<Obj> packets;
    if (xfa.is_indirect() && xfa.is_stream())
        packets.append(xfa);
    const Obj list = xfa.resolve();
    for (int i = 0; list.is_array() && i < list.len(); ++i)
        if (list.at(i).is_indirect() && list.at(i).is_stream())
            packets.append(list.at(i));
    static const QRegularExpression script(
        QStringLiteral("<((?:[\\w.-]+:)?script)\\b[^>]*?(?:/>|>.*?</\\1\\s*>)"),
        QRegularExpression::DotMatchesEverythingOption | QRegularExpression::CaseInsensitiveOption);
    int count = 0;
    for (const Obj& packet : packets) {
        const QByteArray data = packet.read_stream();
        QString text = QString::fromUtf8(data);
        const qsizetype before = text.size();
        int found = 0;
        for (QRegularExpressionMatchIterator it = script.globalMatch(text); it.hasNext(); it.next())
            ++found;
        if (found == 0)
            continue;
        text.remove(script);
        if (text.size() != before) {
            doc.update_stream(packet, text.toUtf8());
            count += found;
        }
    }
    return count;
}

int step_javascript(mupdf::Document& doc)
{
    int count = script_entries(doc);
    count += strip_xfa_scripts(doc);
    Obj names = doc.catalog().get("Names").resolve();
    // The name tree's scripts are emptied below with every other object; here it is unhooked.
    if (names.is_dict() && names.get("JavaScript")) {
        unhook_scripts(names.get("JavaScript"));
        names.del("JavaScript");
    }
    const int last = doc.xref_len();
    for (int n = 1; n < last; ++n) {
        try {
            unhook_scripts(doc.object(n));
        } catch (const PdfError&) {
            log_recovered(QStringLiteral("Removing scripts from an object"), std::current_exception(),
                          QStringLiteral("An object that cannot be read is passed over."));
        }
    }
    for (int p = 0; p < doc.page_count(); ++p)
        mupdf::sync_annots(doc, p);
    return count;
}

// The items from first on and all below them, each once; the walk keeps its own list.
int outline_items(const Obj& first, QSet<int>& seen)
{
    int count = 0;
    QList<Obj> levels{first};
    while (!levels.isEmpty()) {
        for (Obj item = levels.takeLast(); item.is_indirect() && !seen.contains(item.num());) {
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

int step_bookmarks(mupdf::Document& doc)
{
    const Obj outlines = doc.catalog().get("Outlines").resolve();
    QSet<int> seen;
    const int count = outlines.is_dict() ? outline_items(outlines.get("First"), seen) : 0;
    doc.catalog().del("Outlines");
    return count;
}

// Article threads' own information (title, author, …) and the catalog's private data of
// the programs that made the file.
int thread_and_private_data(mupdf::Document& doc)
{
    int count = 0;
    QSet<int> threads;
    const auto clear_thread = [&](const Obj& ref) {
        if (ref.is_indirect() && !seen_once(threads, ref.num()))
            return;
        Obj thread = ref.resolve();
        const Obj info = thread.is_dict() ? thread.get("I").resolve() : Obj();
        if (!info.is_dict())
            return;
        for (int i = 0; i < info.dict_len(); ++i)
            count += info.value_at(i).resolve().is_null() ? 0 : 1;
        thread.del("I");
    };
    const Obj list = doc.catalog().get("Threads").resolve();
    for (int i = 0; list.is_array() && i < list.len(); ++i)
        clear_thread(list.at(i));
    // Threads no longer listed are still reached from their beads.
    for (int n = 1; n < doc.xref_len(); ++n) {
        try {
            const Obj o = doc.object(n);
            const Obj d = o.resolve();
            if (d.is_dict() && d.get("Type").resolve().is_name("Thread"))
                clear_thread(o);
            else if (d.is_dict() && d.get("Type").resolve().is_name("Bead"))
                clear_thread(d.get("T"));
        } catch (const PdfError&) {
            log_recovered(QStringLiteral("Removing article information"), std::current_exception(),
                          QStringLiteral("An object that cannot be read is passed over."));
        }
    }
    if (doc.catalog().get("PieceInfo")) {
        doc.catalog().del("PieceInfo");
        ++count;
    }
    return count;
}

// A layer's name is shown in every reader's layer list: each layer keeps its place under a
// neutral name. Layers are found as objects, so those the settings no longer list count too.
int rename_layers(mupdf::Document& doc)
{
    int count = 0;
    int number = 0;
    for (int n = 1; n < doc.xref_len(); ++n) {
        try {
            Obj o = doc.object(n).resolve();
            if (!o.is_dict() || !o.get("Type").resolve().is_name("OCG"))
                continue;
            const QString neutral = QStringLiteral("Layer %1").arg(++number);
            const Obj name = o.get("Name").resolve();
            if (name.is_string() && name.text() == neutral)
                continue;
            o.put_text("Name", neutral);
            ++count;
        } catch (const PdfError&) {
            log_recovered(QStringLiteral("Renaming layers"), std::current_exception(),
                          QStringLiteral("An object that cannot be read is passed over."));
        }
    }
    return count;
}

int step_metadata(mupdf::Document& doc)
{
    const Obj ref = doc.trailer().get("Info");
    Obj info = ref.resolve();
    int count = 0;
    if (info.is_dict()) {
        for (int i = 0; i < info.dict_len(); ++i) {
            const Obj v = info.value_at(i).resolve();
            if (v.is_string() ? !v.string_bytes().isEmpty() : !v.is_null())
                ++count;
        }
        while (info.dict_len() > 0)
            info.del(info.key_at(0).constData());
    }
    if (ref)
        doc.trailer().del("Info");
    return count + thread_and_private_data(doc) + rename_layers(doc);
}

// The document's packet and those of pages, pictures, fonts and anything else: each
// metadata stream counts once, however many point at it.
int step_xmp(mupdf::Document& doc)
{
    QSet<int> streams;
    int direct = 0;
    for (int n = 1; n < doc.xref_len(); ++n) {
        try {
            each_direct_dict(doc.object(n), [&](Obj& d) {
                const Obj m = d.get("Metadata");
                if (!m)
                    return;
                if (m.is_indirect())
                    streams.insert(m.num());
                else
                    ++direct;
                d.del("Metadata");
            });
        } catch (const PdfError&) {
            log_recovered(QStringLiteral("Removing metadata from an object"), std::current_exception(),
                          QStringLiteral("An object that cannot be read is passed over."));
        }
    }
    return int(streams.size()) + direct;
}

}  // namespace

bool SanitizeOptions::any() const
{
    for (const auto& [name, on] : fields())
        if (on)
            return true;
    return false;
}

QList<std::pair<QString, bool>> SanitizeOptions::fields() const
{
    return {{QStringLiteral("metadata"), metadata},
            {QStringLiteral("xmp_metadata"), xmp_metadata},
            {QStringLiteral("bookmarks"), bookmarks},
            {QStringLiteral("embedded_files"), embedded_files},
            {QStringLiteral("javascript"), javascript},
            {QStringLiteral("hidden_layers"), hidden_layers},
            {QStringLiteral("comments"), comments},
            {QStringLiteral("form_values"), form_values}};
}

int SanitizeResult::count(const QString& option) const
{
    for (const auto& [name, n] : removed)
        if (name == option)
            return n;
    return 0;
}

void SanitizeResult::attachments_left(const QList<int>& left)
{
    for (auto& [name, n] : removed)
        if (name == QLatin1String("embedded_files"))
            n = std::max(0, n - int(left.size()));
}

const QList<SanitizeLabel>& sanitize_labels()
{
    static const QList<SanitizeLabel> labels = {
        {QStringLiteral("metadata"), QStringLiteral("Document information"),
         QStringLiteral("Title, author, subject, keywords, creator and dates.")},
        {QStringLiteral("xmp_metadata"), QStringLiteral("XMP metadata"),
         QStringLiteral("The XML metadata packet (often a copy of the above, plus history).")},
        {QStringLiteral("bookmarks"), QStringLiteral("Bookmarks"), QStringLiteral("The outline shown in the bookmarks panel.")},
        {QStringLiteral("embedded_files"), QStringLiteral("Attachments"),
         QStringLiteral("Embedded files and file-attachment annotations.")},
        {QStringLiteral("javascript"), QStringLiteral("JavaScript"),
         QStringLiteral("Document, page and form-field scripts, including field formatting.")},
        {QStringLiteral("hidden_layers"), QStringLiteral("Hidden layers"),
         QStringLiteral("Content in layers that are turned off. It can't be searched, so it's easy to miss.")},
        {QStringLiteral("comments"), QStringLiteral("Comments and markup"),
         QStringLiteral("Notes, highlights, drawings and stamps that haven't been flattened.")},
        {QStringLiteral("form_values"), QStringLiteral("Form field values"),
         QStringLiteral("Clears every field's value and default value, including XFA form data.")},
    };
    return labels;
}

const SanitizeLabel& sanitize_label(const QString& option)
{
    for (const SanitizeLabel& l : sanitize_labels())
        if (l.option == option)
            return l;
    throw PdfError(QStringLiteral("Unknown sanitize option %1.").arg(option));
}

SanitizeResult sanitize(mupdf::Document& doc, const SanitizeOptions& options)
{
    SanitizeResult result;
    if (options.hidden_layers)
        result.removed.append({QStringLiteral("hidden_layers"), remove_hidden_layers(doc)});
    QList<Obj> noted_files;
    if (options.comments && options.embedded_files) {
        for (int p = 0; p < doc.page_count(); ++p) {
            const Obj annots = doc.page_object(p).get("Annots").resolve();
            for (int i = 0; annots.is_array() && i < annots.len(); ++i) {
                const Obj a = annots.at(i).resolve();
                if (a.is_dict() && a.get("Subtype").resolve().is_name("FileAttachment") && a.get("FS"))
                    noted_files.append(a.get("FS"));
            }
        }
    }
    if (options.comments)
        result.removed.append({QStringLiteral("comments"), step_comments(doc)});
    if (options.form_values)
        result.removed.append({QStringLiteral("form_values"), step_form_values(doc)});
    if (options.embedded_files) {
        auto [count, attachments] = step_embedded_files(doc, noted_files);
        result.removed.append({QStringLiteral("embedded_files"), count});
        result.attachments = std::move(attachments);
    }
    if (options.javascript)
        result.removed.append({QStringLiteral("javascript"), step_javascript(doc)});
    if (options.bookmarks)
        result.removed.append({QStringLiteral("bookmarks"), step_bookmarks(doc)});
    if (options.metadata)
        result.removed.append({QStringLiteral("metadata"), step_metadata(doc)});
    if (options.xmp_metadata)
        result.removed.append({QStringLiteral("xmp_metadata"), step_xmp(doc) + remove_picture_metadata(doc)});
    for (int p = 0; p < doc.page_count(); ++p) {
        Obj page = doc.page_object(p);
        page.del("Thumb");
        page.del("PieceInfo");
    }
    return result;
}

QList<Check> leftover_checks(const QByteArray& bytes, const SanitizeOptions& options)
{
    // Read from the file as written, without the removal's own code: what it misses is
    // found here. Attachments have a check of their own.
    const mupdf::Document written = mupdf::Document::open_bytes(bytes);
    QList<Check> checks;
    for (const QString& option : {QStringLiteral("hidden_layers"), QStringLiteral("comments"), QStringLiteral("javascript"),
                                  QStringLiteral("bookmarks"), QStringLiteral("metadata"), QStringLiteral("xmp_metadata"),
                                  QStringLiteral("form_values")}) {
        bool on = false;
        for (const auto& [name, set] : options.fields())
            on = on || (name == option && set);
        if (!on)
            continue;
        const QString title = sanitize_label(option).title;
        QString left_detail;
        QString kept_detail = QStringLiteral("The written file holds none.");
        int count = 0;
        if (option == QLatin1String("hidden_layers")) {
            QStringList pages;
            for (int p : pages_hiding_content(bytes))
                pages.append(QString::number(p + 1));
            count = int(pages.size());
            left_detail = QStringLiteral("Page(s) %1 show more with every layer turned on.").arg(pages.join(QStringLiteral(", ")));
        } else if (option == QLatin1String("comments")) {
            QMap<QString, int> kinds;
            for (const QString& kind : comments_left(written))
                ++kinds[kind];
            QStringList named;
            for (auto it = kinds.cbegin(); it != kinds.cend(); ++it) {
                named.append(QStringLiteral("%1 (%2)").arg(it.key()).arg(it.value()));
                count += it.value();
            }
            left_detail = QStringLiteral("%1 still found in the written file: %2.").arg(count).arg(named.join(QStringLiteral(", ")));
        } else {
            count = kind_left(written, option);
            left_detail = QStringLiteral("%1 still found in the written file.").arg(count);
        }
        if (option == QLatin1String("metadata")) {
            const QStringList layers = layer_names(written);
            if (!layers.isEmpty())
                kept_detail += QStringLiteral(" Its layers are named: %1.").arg(layers.join(QStringLiteral(", ")));
        }
        if (count == 0)
            checks.append({Status::Pass, title + QStringLiteral(": none left"), kept_detail});
        else
            checks.append({Status::Fail, title + QStringLiteral(": still in the file"), left_detail});
    }
    return checks;
}

VerificationReport verify_sanitized_document(mupdf::Document& doc, const QString& name, SanitizeResult& result,
                                             const SanitizeOptions& options)
{
    // As a save writes it, objects nothing uses dropped, but unencrypted (encrypted bytes
    // would prove nothing), and from a plain copy as Apply Redactions makes it: a write
    // that collects garbage changes the document in memory.
    mupdf::WriteOptions plain;
    plain.encryption = mupdf::WriteOptions::Encryption::None;
    mupdf::Document copy = mupdf::Document::open_bytes(doc.write(plain));
    mupdf::WriteOptions write;
    write.garbage = 1;
    write.compress = true;
    write.use_objstms = true;
    write.encryption = mupdf::WriteOptions::Encryption::None;
    QList<int> left;
    const QByteArray bytes = copy.write(write);
    VerificationReport report = verify_sanitized(name, bytes, result.attachments, options.embedded_files, &left);
    result.attachments_left(left);
    report.checks += leftover_checks(bytes, options);
    return report;
}

}  // namespace vivuruzoriz
