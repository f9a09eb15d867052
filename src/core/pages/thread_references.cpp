// Article threads through pages being deleted, and their rings as they were once the pages
// are back.
#include "core/mupdf/pages_copy.h"
#include "core/pages/page_reference_steps.h"

#include <QHash>
#include <QList>
#include <QSet>

namespace vivuruzoriz::page_refs {
namespace {

// Catalog key of the record: each changed thread's ring as it was.
constexpr const char* THREADS_BEFORE = "VivuruzorizThreads";

}  // namespace

// Each thread with a bead on a deleted page: its beads in order are noted, those on deleted
// pages leave the ring, and a thread left without beads leaves the document.
void detach_threads(const Pages& p, const Document& record)
{
    Obj threads = p.doc.catalog().get("Threads");
    if (!threads.is_array())
        return;
    Obj notes = record.new_array();
    QList<int> dropped;
    QSet<int> seen;
    for (int t = 0; t < threads.len(); ++t) {
        Obj thread = threads.at(t);
        if (!thread.is_dict() || !thread.is_indirect() || seen.contains(thread.num()))
            continue;
        seen.insert(thread.num());
        QList<Obj> ring;
        QSet<int> beads;
        for (Obj bead = thread.get("F"); bead.is_dict() && bead.is_indirect() && !beads.contains(bead.num());
             bead = bead.get("N")) {
            beads.insert(bead.num());
            ring.append(bead);
        }
        QList<Obj> kept;
        for (const Obj& bead : ring)
            if (!p.deleted.contains(p.page_of(bead.get("P"))))
                kept.append(bead);
        if (kept.size() == ring.size())
            continue;
        Obj note = record.new_dict(4);
        note.put_int("Num", thread.num());
        note.put_int("At", t);
        note.put_bool("Dropped", kept.isEmpty());
        if (thread.get("I"))
            note.put("I", mupdf::copy_objects(record, p.doc, {thread.get("I")}).front());
        Obj listed = record.new_array(int(ring.size()));
        for (const Obj& bead : ring) {
            Obj b = record.new_dict(4);
            const int page = p.page_of(bead.get("P"));
            b.put_int("Num", bead.num());
            b.put_int("Page", page);
            b.put_bool("Gone", p.deleted.contains(page));
            b.put("R", mupdf::copy_objects(record, p.doc, {bead.get("R")}).front());
            listed.push(b);
        }
        note.put("Beads", listed);
        notes.push(note);
        if (kept.isEmpty()) {
            dropped.append(t);
            continue;
        }
        for (int i = 0; i < kept.size(); ++i) {
            kept[i].put("N", kept[(i + 1) % kept.size()]);
            kept[i].put("V", kept[(i + kept.size() - 1) % kept.size()]);
        }
        thread.put("F", kept.front());
    }
    for (int j = int(dropped.size()) - 1; j >= 0; --j)
        threads.remove(dropped[j]);
    if (notes.len() > 0)
        record.catalog().put(THREADS_BEFORE, notes);
}

// Puts each noted thread's ring back as it was, with new beads for those of the pages put
// back, and the beads on each page put back listed on it again.
void put_back_threads(const Relinker& r, GraftMap& grafter, const Obj& kept)
{
    const Obj notes = kept.get(THREADS_BEFORE);
    Obj catalog = r.doc.catalog();
    QHash<int, QList<Obj>> page_beads;
    for (int i = 0; i < notes.len(); ++i) {
        const Obj note = notes.at(i);
        Obj thread;
        if (note.get("Dropped").to_bool()) {
            thread = r.doc.add_object(r.doc.new_dict(2));
            thread.put_name("Type", "Thread");
            if (note.get("I"))
                thread.put("I", grafter.graft(note.get("I")));
            Obj threads = catalog.get("Threads");
            if (!threads.is_array()) {
                threads = r.doc.new_array(1);
                catalog.put("Threads", threads);
            }
            threads.insert(thread, std::min(int(note.get("At").to_int()), threads.len()));
        } else {
            const long long num = note.get("Num").to_int();
            if (num <= 0 || num >= r.xref_len || !r.doc.object(int(num)).is_dict())
                continue;
            thread = r.doc.object(int(num));
        }
        const Obj listed = note.get("Beads");
        QList<Obj> ring;
        for (int j = 0; j < listed.len(); ++j) {
            const Obj b = listed.at(j);
            const Obj page = r.page(b.get("Page"));
            if (!b.get("Gone").to_bool()) {
                const long long num = b.get("Num").to_int();
                if (num > 0 && num < r.xref_len && r.doc.object(int(num)).is_dict())
                    ring.append(r.doc.object(int(num)));
                continue;
            }
            if (!page)
                continue;
            Obj bead = r.doc.add_object(r.doc.new_dict(5));
            bead.put_name("Type", "Bead");
            bead.put("T", thread);
            bead.put("P", page);
            bead.put("R", grafter.graft(b.get("R")));
            ring.append(bead);
            page_beads[int(b.get("Page").to_int())].append(bead);
        }
        if (ring.isEmpty())
            continue;
        for (int j = 0; j < ring.size(); ++j) {
            ring[j].put("N", ring[(j + 1) % ring.size()]);
            ring[j].put("V", ring[(j + ring.size() - 1) % ring.size()]);
        }
        thread.put("F", ring.front());
    }
    for (auto it = page_beads.begin(); it != page_beads.end(); ++it) {
        Obj page = r.pages.value(it.key());
        if (!page)
            continue;
        Obj list = r.doc.new_array(int(it->size()));
        for (const Obj& bead : *it)
            list.push(bead);
        page.put("B", list);
    }
}

}  // namespace vivuruzoriz::page_refs
