#include "core/pages/page_contents.h"

#include "core/mupdf/content_objects.h"

#include <QCryptographicHash>

#include <QMultiHash>
#include <QSet>

#include <map>
#include <set>

namespace vivuruzoriz {

using mupdf::Obj;

// The scratch document holding the private copies of one take() call.
struct SnapshotStore {
    mupdf::Document scratch = mupdf::Document::create();
};

struct SnapshotAnchor {
    std::shared_ptr<SnapshotStore> store;  // declared first: outlives the copy below
    Obj resources_copy;                     // the page's own /Resources, deep-copied into store
    // Each object the snapshot names by number, with what it held when taken and the number
    // of its copy in store (0 when not copied).
    struct Named {
        int num = 0;
        QByteArray identity;
        int copy = 0;
    };
    QList<Named> identities;
};

namespace {

Obj new_stream(mupdf::Document& doc, const QByteArray& data)
{
    Obj dict = doc.new_dict(2);
    // Flate only when it pays; qCompress puts a 4-byte length before the zlib data.
    const QByteArray packed = qCompress(data).mid(4);
    if (packed.size() < data.size()) {
        dict.put_name("Filter", "FlateDecode");
        return doc.add_stream(packed, dict, true);
    }
    return doc.add_stream(data, dict, false);
}

// The references written directly in an object's text (not followed further).
void collect_refs(const Obj& obj, QList<int>& out, int depth = 0)
{
    if (!obj.raw() || depth > 32)
        return;
    if (obj.is_indirect()) {
        out.append(obj.num());
        return;
    }
    if (obj.is_dict()) {
        for (int i = 0; i < obj.dict_len(); ++i)
            collect_refs(obj.value_at(i), out, depth + 1);
    } else if (obj.is_array()) {
        for (int i = 0; i < obj.len(); ++i)
            collect_refs(obj.at(i), out, depth + 1);
    }
}

// What object num holds: its text and, for a stream, a digest of its data. A save may
// compress a stream or pack it differently: how it is stored does not count, only what it holds.
QByteArray identity(const mupdf::Document& doc, int num)
{
    if (!mupdf::object_exists(doc, num))
        return QByteArrayLiteral("missing");
    try {
        const Obj ref = doc.object(num);
        if (!ref.is_stream())
            return mupdf::object_text(ref.resolve());
        const Obj dict = ref.resolve();
        QByteArray id = "stream";
        for (int i = 0; i < dict.dict_len(); ++i) {
            const QByteArray key = dict.key_at(i);
            if (key != "Length" && key != "Filter" && key != "DecodeParms" && key != "DL")
                id += " /" + key + ' ' + mupdf::object_text(dict.value_at(i));
        }
        return id + ' ' + QCryptographicHash::hash(ref.read_stream(), QCryptographicHash::Sha1).toHex();
    } catch (const mupdf::MupdfError&) {
        return QByteArrayLiteral("broken");
    }
}

// Page space without rotation: origin at the media box's top-left corner, y down.
QRectF to_unrotated(const QRectF& pdf_box, const QRectF& media)
{
    return QRectF(QPointF(pdf_box.left() - media.left(), media.bottom() - pdf_box.bottom()),
                  QPointF(pdf_box.right() - media.left(), media.bottom() - pdf_box.top()));
}

QRectF from_unrotated(const QRectF& box, const QRectF& media)
{
    return QRectF(QPointF(box.left() + media.left(), media.bottom() - box.bottom()),
                  QPointF(box.right() + media.left(), media.bottom() - box.top()));
}

bool same_box(const QRectF& a, const QRectF& b)
{
    return qAbs(a.left() - b.left()) < 1e-3 && qAbs(a.top() - b.top()) < 1e-3 &&
           qAbs(a.right() - b.right()) < 1e-3 && qAbs(a.bottom() - b.bottom()) < 1e-3;
}

int reference_number(const QByteArray& text) { return text.split(' ').value(0).toInt(); }

// Whether every object the snapshot names still holds what it held when taken, so that
// its numbers still mean the same objects. A full rewrite that renumbered objects fails this.
bool numbers_still_valid(const mupdf::Document& doc, const PageSnapshot& snap)
{
    if (!snap.anchor)
        return true;
    for (const SnapshotAnchor::Named& named : snap.anchor->identities) {
        if (identity(doc, named.num) != named.identity)
            return false;
    }
    if (snap.resources.first == ResourcesKind::Indirect) {
        // The resources object may have been changed since (new entries); it must still be
        // this page's resources object, or unchanged.
        const Obj current = doc.page_object(snap.page).get("Resources");
        const int num = reference_number(snap.resources.second);
        const bool is_pages_own = current.is_indirect() && current.num() == num;
        if (!is_pages_own && mupdf::object_text(doc.object(num).resolve()) != snap.resources_object)
            return false;
    }
    return true;
}

void put_contents(mupdf::Document& doc, Obj page, const QList<Obj>& refs)
{
    if (refs.size() == 1) {
        page.put("Contents", refs.first());
        return;
    }
    Obj array = doc.new_array(int(refs.size()));
    for (const Obj& r : refs)
        array.push(r);
    page.put("Contents", array);
}

void restore_in_place(mupdf::Document& doc, const PageSnapshot& snap)
{
    Obj page = doc.page_object(snap.page);
    QList<Obj> refs;
    for (int i = 0; i < snap.contents.size(); ++i) {
        const Obj ref = doc.object(snap.contents[i]);
        if (ref.read_stream() != snap.streams.value(i))
            doc.update_stream(ref, snap.streams.value(i));
        refs.append(ref);
    }
    put_contents(doc, page, refs);
    switch (snap.resources.first) {
    case ResourcesKind::Indirect: {
        const Obj ref = doc.object(reference_number(snap.resources.second));
        mupdf::replace_object(doc, ref.num(), mupdf::parse_object(doc, snap.resources_object.value_or("<<>>")));
        page.put("Resources", ref);
        break;
    }
    case ResourcesKind::Direct:
        page.put("Resources", mupdf::parse_object(doc, snap.resources.second));
        break;
    case ResourcesKind::Absent:
        // Inherited again, as before the change gave the page resources of its own.
        if (page.get("Resources").raw())
            page.del("Resources");
        break;
    }
}

bool stream_key(const QByteArray& key)
{
    return key == "Length" || key == "Filter" || key == "DecodeParms" || key == "DL";
}

// Whether object a holds what b (of another document) holds, the objects they refer to
// followed however they are numbered. How a stream is stored does not count.
bool same_content(const Obj& a, const Obj& b)
{
    QList<std::pair<Obj, Obj>> todo{{a, b}};
    std::set<std::pair<int, int>> seen;
    while (!todo.isEmpty()) {
        auto [x, y] = todo.takeLast();
        if (x.is_indirect() != y.is_indirect())
            return false;
        bool in_stream = false;
        if (x.is_indirect()) {
            if (!seen.insert({x.num(), y.num()}).second)
                continue;
            if (x.is_stream() != y.is_stream())
                return false;
            in_stream = x.is_stream();
            if (in_stream && x.read_stream() != y.read_stream())
                return false;
            x = x.resolve();
            y = y.resolve();
        }
        if (x.is_dict()) {
            if (!y.is_dict())
                return false;
            int xs = 0;
            int ys = 0;
            for (int i = 0; i < x.dict_len(); ++i) {
                const QByteArray key = x.key_at(i);
                if (in_stream && stream_key(key))
                    continue;
                ++xs;
                const Obj other = y.get(key.constData());
                if (!other.raw())
                    return false;
                todo.append({x.value_at(i), other});
            }
            for (int i = 0; i < y.dict_len(); ++i)
                ys += in_stream && stream_key(y.key_at(i)) ? 0 : 1;
            if (xs != ys)
                return false;
        } else if (x.is_array()) {
            if (!y.is_array() || x.len() != y.len())
                return false;
            for (int i = 0; i < x.len(); ++i)
                todo.append({x.at(i), y.at(i)});
        } else if (mupdf::object_text(x) != mupdf::object_text(y)) {
            return false;
        }
    }
    return true;
}

// The resources the page inherits, nearest first: the /Resources of each node above it.
QList<Obj> inherited_resources(const Obj& page)
{
    QList<Obj> out;
    QSet<int> visited;
    for (Obj node = page.get("Parent"); node.raw() && node.is_indirect() && !visited.contains(node.num());
         node = node.resolve().get("Parent")) {
        visited.insert(node.num());
        const Obj res = node.resolve().get("Resources");
        if (res.resolve().is_dict())
            out.append(res);
    }
    return out;
}

// What a stream's dictionary says beside its references and how it is stored: streams that
// could hold the same thing say the same, and only those are read and compared.
QByteArray stream_shape(const Obj& dict)
{
    QByteArray out;
    for (int i = 0; i < dict.dict_len(); ++i) {
        const QByteArray key = dict.key_at(i);
        const Obj value = dict.value_at(i);
        if (!stream_key(key) && !value.is_indirect() && !value.is_dict() && !value.is_array())
            out += '/' + key + ' ' + mupdf::object_text(value);
    }
    return out;
}

// The streams reachable from `roots`, by their shape.
QMultiHash<QByteArray, Obj> reachable_streams(const QList<Obj>& roots)
{
    QMultiHash<QByteArray, Obj> out;
    QList<Obj> todo = roots;
    QSet<int> visited;
    while (!todo.isEmpty()) {
        Obj o = todo.takeLast();
        const Obj o_ref = o;
        if (!o.raw())
            continue;
        if (o.is_indirect()) {
            if (visited.contains(o.num()))
                continue;
            visited.insert(o.num());
            const bool stream = o.is_stream();
            o = o.resolve();
            if (stream)
                out.insert(stream_shape(o), o_ref);
        }
        if (o.is_dict()) {
            for (int i = 0; i < o.dict_len(); ++i)
                if (o.key_at(i) != "Parent")
                    todo.append(o.value_at(i));
        } else if (o.is_array()) {
            for (int i = 0; i < o.len(); ++i)
                todo.append(o.at(i));
        }
    }
    return out;
}

// After a renumbering, or once a save dropped objects no page used: the saved data goes into
// new objects, the resources come from the snapshot's own copy. Objects that still hold what
// they held are used again rather than copied back, wherever they now hang (resources the
// page shares with the page tree, fonts another page draws with), so that undo and redo never
// store a second copy of a font or a picture. The page object itself stays.
void restore_from_copy(mupdf::Document& doc, const PageSnapshot& snap, mupdf::GraftMap& back)
{
    Obj page = doc.page_object(snap.page);
    QList<Obj> refs;
    for (const QByteArray& data : snap.streams)
        refs.append(new_stream(doc, data));
    put_contents(doc, page, refs);
    if (snap.resources.first == ResourcesKind::Absent) {
        if (page.get("Resources").raw())
            page.del("Resources");
        return;
    }
    if (!snap.anchor || !snap.anchor->resources_copy)
        return;
    const Obj copy = snap.anchor->resources_copy;
    const QList<Obj> inherited = inherited_resources(page);
    for (const Obj& res : inherited)
        if (res.is_indirect() && same_content(res, copy)) {
            page.put("Resources", res);
            return;
        }
    for (const SnapshotAnchor::Named& named : snap.anchor->identities)
        if (named.copy > 0 && identity(doc, named.num) == named.identity)
            back.reuse(snap.anchor->store->scratch, named.copy, named.num);
    QList<Obj> roots = inherited;
    roots.append(page.get("Resources"));
    const QMultiHash<QByteArray, Obj> streams = reachable_streams(roots);
    const QMultiHash<QByteArray, Obj> copied = reachable_streams({copy});
    for (auto it = copied.cbegin(); it != copied.cend(); ++it)
        for (const Obj& candidate : streams.values(it.key()))
            if (same_content(candidate, it.value())) {
                back.reuse(snap.anchor->store->scratch, it.value().num(), candidate.num());
                break;
            }
    page.put("Resources", back.graft(copy));
}

}  // namespace

QList<Obj> content_streams(const Obj& page)
{
    QList<Obj> refs;
    const Obj contents = page.get("Contents");
    const Obj resolved = contents.resolve();
    if (resolved.is_array()) {
        for (int i = 0; i < resolved.len(); ++i) {
            // Entries that are no streams (or missing objects) draw nothing and are left out.
            const Obj el = resolved.at(i);
            if (el.is_indirect() && el.is_stream())
                refs.append(el);
        }
    } else if (contents.is_indirect() && contents.is_stream()) {
        refs.append(contents);
    }
    return refs;
}

int replace_contents(mupdf::Document& doc, int page, const QByteArray& data)
{
    Obj page_obj = doc.page_object(page);
    const Obj ref = new_stream(doc, data);
    page_obj.put("Contents", ref);
    return ref.num();
}

QList<PageSnapshot> take(PdfSession& session, const QList<int>& pages)
{
    mupdf::Document& doc = session.doc();
    auto store = std::make_shared<SnapshotStore>();
    mupdf::GraftMap copies(store->scratch);
    QList<PageSnapshot> out;
    for (int index : pages) {
        const Obj page = doc.page_object(index);
        PageSnapshot snap;
        snap.page = index;
        auto anchor = std::make_shared<SnapshotAnchor>();
        anchor->store = store;
        QList<int> named;
        for (const Obj& ref : content_streams(page)) {
            snap.contents.append(ref.num());
            snap.streams.append(ref.read_stream());
            named.append(ref.num());
        }
        const Obj res = page.get("Resources");
        if (res.is_indirect()) {
            const Obj dict = res.resolve();
            snap.resources = {ResourcesKind::Indirect, mupdf::object_text(res)};
            snap.resources_object = mupdf::object_text(dict);
            collect_refs(dict, named);
            anchor->resources_copy = copies.graft(res);
        } else if (res.is_dict()) {
            snap.resources = {ResourcesKind::Direct, mupdf::object_text(res)};
            collect_refs(res, named);
            anchor->resources_copy = copies.graft(res);
        } else {
            snap.resources = {ResourcesKind::Absent, QByteArray()};
        }
        for (int num : named)
            anchor->identities.append({num, identity(doc, num), copies.copied(num)});
        const mupdf::PageBoxes boxes = mupdf::page_boxes(doc, index);
        snap.cropbox = to_unrotated(boxes.cropbox, boxes.mediabox);
        snap.anchor = std::move(anchor);
        out.append(std::move(snap));
    }
    return out;
}

void restore(PdfSession& session, const QList<PageSnapshot>& snapshots)
{
    mupdf::Document& doc = session.doc();
    // Copies made by one take() share a scratch document; each needs its own map back.
    std::map<const SnapshotStore*, std::unique_ptr<mupdf::GraftMap>> maps;
    for (const PageSnapshot& snap : snapshots) {
        if (numbers_still_valid(doc, snap)) {
            restore_in_place(doc, snap);
        } else {
            auto& map = maps[snap.anchor->store.get()];
            if (!map)
                map = std::make_unique<mupdf::GraftMap>(doc);
            restore_from_copy(doc, snap, *map);
        }
        const mupdf::PageBoxes boxes = mupdf::page_boxes(doc, snap.page);
        if (!same_box(to_unrotated(boxes.cropbox, boxes.mediabox), snap.cropbox)) {
            const QRectF box = from_unrotated(snap.cropbox, boxes.mediabox);
            Obj array = doc.new_array(4);
            for (double v : {box.left(), box.top(), box.right(), box.bottom()})
                array.push(mupdf::Document::new_real(v));
            doc.page_object(snap.page).put("CropBox", array);
        }
    }
    session.mark_modified();
}

}  // namespace vivuruzoriz
