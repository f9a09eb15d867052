/*
 * Both functions read an object's cross-reference entry and count type 0 or 'f' as free; one only
 * reports it, the other fills the slot.
 */
#include "core/mupdf/object_slots.h"

#include "core/mupdf/guard.h"

namespace vivuruzoriz::mupdf {

bool is_free_object(const Document& doc, int num)
{
    pdf_document* p = doc.pdf();
    if (!p || num <= 0)
        return false;
    int free_slot = 0;
    guarded([&](fz_context* c) {
        if (num < pdf_xref_len(c, p)) {
            pdf_xref_entry* e = pdf_get_xref_entry_no_null(c, p, num);
            free_slot = (e->type == 0 || e->type == 'f') ? 1 : 0;
        }
    });
    return free_slot != 0;
}

void revive_object(const Document& doc, int num)
{
    pdf_document* p = doc.pdf();
    if (!p)
        throw MupdfError(0, QStringLiteral("Not a PDF document."));
    pdf_obj* dict = nullptr;
    // Carried out of the callback as a flag, so the exception is thrown only after the guarded
    // call has ended.
    int out_of_range = 0;
    guarded(
        [&](fz_context* c) {
            // Number 0 heads the free list; with a table length of 10, only 1 to 9 pass.
            if (num <= 0 || num >= pdf_xref_len(c, p)) {
                out_of_range = 1;
            } else {
                pdf_xref_entry* e = pdf_get_xref_entry_no_null(c, p, num);
                if (e->type == 0 || e->type == 'f') {
                    dict = pdf_new_dict(c, p, 4);
                    // The table takes its own reference; ours is dropped in the cleanup below.
                    pdf_update_object(c, p, num, dict);
                }
            }
        },
        [&](fz_context* c) { pdf_drop_obj(c, dict); });
    if (out_of_range)
        throw MupdfError(0, QStringLiteral("Object %1 is not in this document.").arg(num));
}

}  // namespace vivuruzoriz::mupdf
