#include "core/pages/annot_snapshots.h"

#include "core/base/errors.h"
#include "core/mupdf/annots_appearance.h"
#include "core/mupdf/content_objects.h"
#include "core/mupdf/links_annots.h"
#include "core/mupdf/object_slots.h"

#include <QSet>

#include <algorithm>

namespace vivuruzoriz {

using mupdf::Obj;

namespace {


// Records every object obj reaches, once. Pages and the page tree are never followed (a
// destination or /P names them): they are not the annotations' own. The walk keeps its own
// list: an action's /Next chain or a chain of replies runs as long as a file makes it.
void collect(const Obj& top, QSet<int>& seen, QList<AnnotsSnapshot::Object>& out)
{
    QList<Obj> stack{top};
    while (!stack.isEmpty()) {
        const Obj obj = stack.takeLast();
        if (!obj.raw())
            continue;
        if (obj.is_indirect()) {
            const int num = obj.num();
            if (seen.contains(num))
                continue;
            seen.insert(num);
            const Obj target = obj.resolve();
            if (target.is_dict() && (target.get("Type").is_name("Page") || target.get("Type").is_name("Pages")))
                continue;
            AnnotsSnapshot::Object recorded{num, mupdf::object_text(target), std::nullopt};
            if (obj.is_stream())
                recorded.raw = obj.read_raw_stream();
            out.append(std::move(recorded));
            stack.append(target);
            continue;
        }
        // Last first onto the list, so that the values are met in their order.
        if (obj.is_dict()) {
            for (int i = obj.dict_len() - 1; i >= 0; --i) {
                const QByteArray key = obj.key_at(i);
                if (key != "P" && key != "Parent")
                    stack.append(obj.value_at(i));
            }
        } else if (obj.is_array()) {
            for (int i = obj.len() - 1; i >= 0; --i)
                stack.append(obj.at(i));
        }
    }
}

}  // namespace

QList<AnnotsSnapshot> take_annots(PdfSession& session, const QList<int>& pages)
{
    mupdf::Document& doc = session.doc();
    QList<AnnotsSnapshot> out;
    for (const int index : pages) {
        AnnotsSnapshot snap;
        snap.page = index;
        snap.numbering = session.object_numbering();
        const Obj annots = doc.page_object(index).get("Annots");
        if (annots.raw()) {
            snap.annots = mupdf::object_text(annots);
            QSet<int> seen;
            collect(annots, seen, snap.objects);
        }
        out.append(std::move(snap));
    }
    return out;
}

void restore_annots(PdfSession& session, const QList<AnnotsSnapshot>& snapshots)
{
    mupdf::Document& doc = session.doc();
    // Checked before anything changes, so a refusal leaves the pages as they are.
    for (const AnnotsSnapshot& snap : snapshots) {
        const bool in_table = std::all_of(snap.objects.cbegin(), snap.objects.cend(), [&doc](const auto& o) {
            return o.num > 0 && o.num < doc.xref_len();
        });
        if (snap.numbering != session.object_numbering() || !in_table || snap.page >= doc.page_count())
            throw PdfError(QStringLiteral("The links and comments of page %1 can't be put back: the document "
                                          "was replaced since.")
                               .arg(snap.page + 1));
    }
    for (const AnnotsSnapshot& snap : snapshots) {
        // Numbers are never handed to new objects, so each still means the object recorded;
        // a save in between may have freed the slot of one nothing referred to any more.
        for (const AnnotsSnapshot::Object& o : snap.objects) {
            if (mupdf::is_free_object(doc, o.num))
                mupdf::revive_object(doc, o.num);
            mupdf::replace_object(doc, o.num, mupdf::parse_object(doc, o.text));
            if (o.raw)
                doc.update_stream(doc.object(o.num), *o.raw, true);
        }
        Obj page = doc.page_object(snap.page);
        if (snap.annots)
            page.put("Annots", mupdf::parse_object(doc, *snap.annots));
        else
            page.del("Annots");
        mupdf::sync_annots(doc, snap.page);
        mupdf::sync_links(doc, snap.page);
    }
    session.mark_modified();
}

}  // namespace vivuruzoriz
