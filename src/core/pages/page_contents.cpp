#include "core/pages/page_contents.h"

#include "core/mupdf/content_objects.h"

#include <QCryptographicHash>

#include <map>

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
        break;
    }
}

// After a renumbering, or once a save dropped objects no page used: the saved data goes into
// new objects, the resources come from the snapshot's own copy. Objects that still hold what
// they held are used again rather than copied back, so that undo and redo never store a
// second copy of a font or a picture. The page object itself stays.
void restore_from_copy(mupdf::Document& doc, const PageSnapshot& snap, mupdf::GraftMap& back)
{
    Obj page = doc.page_object(snap.page);
    QList<Obj> refs;
    for (const QByteArray& data : snap.streams)
        refs.append(new_stream(doc, data));
    put_contents(doc, page, refs);
    if (snap.resources.first == ResourcesKind::Absent || !snap.anchor || !snap.anchor->resources_copy)
        return;
    for (const SnapshotAnchor::Named& named : snap.anchor->identities)
        if (named.copy > 0 && identity(doc, named.num) == named.identity)
            back.reuse(snap.anchor->store->scratch, named.copy, named.num);
    page.put("Resources", back.graft(snap.anchor->resources_copy));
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
