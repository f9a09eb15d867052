#include "core/pages/page_references.h"

#include "core/pages/page_reference_steps.h"

namespace vivuruzoriz {

void detach_page_references(mupdf::Document& doc, const QList<int>& deleted, const QMap<int, int>& successors,
                            const mupdf::Document& record)
{
    using namespace page_refs;
    Pages p{doc};
    const int count = doc.page_count();
    for (int i = 0; i < count; ++i) {
        p.refs.append(doc.page_object(i));
        p.index_of.insert(p.refs.back().num(), i);
    }
    p.deleted = QSet<int>(deleted.begin(), deleted.end());
    for (auto it = successors.begin(); it != successors.end(); ++it) {
        if (it.value() >= 0 && it.value() < count && !p.deleted.contains(it.value()))
            p.successors.insert(it.key(), it.value());
    }
    // Named destinations last: the links and bookmarks that use them are judged by them.
    // The structure tree after the links: it lets go of the links taken away.
    detach_annotations(p, record);
    p.removed_elements = detach_structure(p, record);
    detach_threads(p, record);
    detach_additional_actions(p, record);
    note_page_entries(p, record);
    detach_outline(p, record);
    detach_open_action(p, record);
    detach_names(p, record);
}

void put_back_page_references(mupdf::Document& doc, const mupdf::Document& record)
{
    using namespace page_refs;
    const Obj kept = record.catalog();
    Relinker r{doc};
    for (int i = 0; i < doc.page_count(); ++i)
        r.pages.append(doc.page_object(i));
    r.xref_len = doc.xref_len();
    GraftMap grafter(doc);

    // The structure elements taken out first: bookmarks and the parent tree name them, and
    // the content items go back into them as they were after the elements were taken out.
    put_back_elements(r, grafter, kept);
    put_back_destinations(r, grafter, kept);
    put_back_outline(r, grafter, kept);
    put_back_additional_actions(r, grafter, kept);
    put_back_annotations(r, grafter, kept);
    // After the links: the tree names some of them.
    put_back_structure(r, grafter, kept);
    put_back_threads(r, grafter, kept);
    put_back_page_entries(r, kept);
}

}  // namespace vivuruzoriz
