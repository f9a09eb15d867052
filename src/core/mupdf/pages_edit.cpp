/*
 * Changes a PDF's page tree and page labels in place, and reads page rotation and the outline.
 * Inserting and deleting share one pattern: the labels are taken out of the catalog, MuPDF changes
 * the tree, the label ranges are shifted, and the cleanup block puts them back even after a
 * failure. Reordering leaves the labels where they are and rebuilds the tree itself. Page objects
 * in use during a change are held by extra references until cleanup.
 */
#include "core/mupdf/pages_edit.h"

#include "core/mupdf/guard.h"
#include "core/mupdf/pages_copy.h"
#include "core/mupdf/pages_labels.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vivuruzoriz::mupdf {

void rearrange_pages(const Document& doc, const QList<int>& order)
{
    // MuPDF's own rearranging rebuilds the catalog from a few keys (dropping the form,
    // page labels, attachments, ...) and checks links against every page; a reorder
    // needs neither, so the page tree is rebuilt here.
    const std::vector<int> ord(order.begin(), order.end());
    const int n = int(ord.size());
    doc.check_page_tree();
    pdf_document* d = doc.pdf();
    pdf_obj** refs = nullptr;
    int kept = 0;
    guarded(
        [&](fz_context* c) {
            if (pdf_count_pages(c, d) != n)
                fz_throw(c, FZ_ERROR_ARGUMENT, "page order does not match the page count");
            refs = static_cast<pdf_obj**>(fz_calloc(c, size_t(n) + 1, sizeof(pdf_obj*)));
            // The pages are looked up before the tree changes, as the lookup needs the old tree.
            // kept counts the references taken so far, so cleanup drops just those if a lookup
            // throws.
            for (kept = 0; kept < n; ++kept)
                refs[kept] = pdf_keep_obj(c, pdf_lookup_page_obj(c, d, kept));
            pdf_obj* root = pdf_dict_get(c, pdf_trailer(c, d), PDF_NAME(Root));
            pdf_obj* pages = pdf_dict_get(c, root, PDF_NAME(Pages));
            // A page's /Parent must be a reference, so a /Pages dictionary written directly into
            // the catalog first becomes an object of its own.
            if (!pdf_is_indirect(c, pages)) {
                pdf_dict_put_drop(c, root, PDF_NAME(Pages), pdf_add_object(c, d, pages));
                pages = pdf_dict_get(c, root, PDF_NAME(Pages));
            }
            for (int i = 0; i < n; ++i) {
                // Inherited values such as the media box or resources are copied onto the page
                // while its old /Parent chain still stands. After the next line, values from
                // intermediate nodes would be out of reach.
                pdf_flatten_inheritable_page_items(c, refs[i]);
                pdf_dict_put(c, refs[i], PDF_NAME(Parent), pages);
            }
            // The new array replaces the old /Kids. With order 2, 0, 1 it lists old page 2 first,
            // then old pages 0 and 1.
            pdf_obj* kids = pdf_dict_put_array(c, pages, PDF_NAME(Kids), n);
            for (int i = 0; i < n; ++i)
                pdf_array_push(c, kids, refs[ord[size_t(i)]]);
            pdf_dict_put_int(c, pages, PDF_NAME(Count), n);
            // MuPDF's cached page lookup still describes the old tree, so it goes before the open
            // pages are matched to their new numbers.
            pdf_drop_page_tree_internal(c, d);
            pdf_sync_open_pages(c, d);
        },
        [&](fz_context* c) {
            for (int i = 0; i < kept; ++i)
                pdf_drop_obj(c, refs[i]);
            fz_free(c, refs);
        });
}

namespace {

// Deletes the array's entries that refer to object num. Going from the end keeps the indices still
// to be visited valid after a deletion.
void remove_number(fz_context* c, pdf_obj* array, int num)
{
    for (int i = pdf_array_len(c, array) - 1; i >= 0; --i)
        if (pdf_to_num(c, pdf_array_get(c, array, i)) == num)
            pdf_array_delete(c, array, i);
}

// Takes a widget out of the form, and the fields it leaves empty.
void detach_widget(fz_context* c, pdf_obj* fields, pdf_obj* widget)
{
    pdf_obj* node = widget;
    // The bound ends the climb when /Parent links form a loop.
    for (int depth = 0; depth < 32; ++depth) {
        pdf_obj* parent = pdf_dict_get(c, node, PDF_NAME(Parent));
        if (!parent) {
            remove_number(c, fields, pdf_to_num(c, node));
            return;
        }
        pdf_obj* kids = pdf_dict_get(c, parent, PDF_NAME(Kids));
        remove_number(c, kids, pdf_to_num(c, node));
        // A field with other kids left stays in the form. Of two widgets under one field, removing
        // the first stops here; removing the second empties the field, which is then taken out of
        // its own parent, or out of /Fields at the top.
        if (pdf_array_len(c, kids) > 0)
            return;
        node = parent;
    }
}

// A page taken out of the tree keeps only its type: whatever still refers to it (a
// structure tree) finds nothing of its content, and a saved file carries none of it.
void hollow_out(fz_context* c, pdf_document* d, pdf_obj* page)
{
    // Widgets leave the form first, because they are found through /Annots, which the loop below
    // deletes.
    pdf_obj* fields = pdf_dict_getp(c, pdf_trailer(c, d), "Root/AcroForm/Fields");
    pdf_obj* annots = pdf_dict_get(c, page, PDF_NAME(Annots));
    for (int i = 0; i < pdf_array_len(c, annots); ++i) {
        pdf_obj* a = pdf_array_get(c, annots, i);
        if (pdf_name_eq(c, pdf_dict_get(c, a, PDF_NAME(Subtype)), PDF_NAME(Widget)))
            detach_widget(c, fields, a);
    }
    for (int i = pdf_dict_len(c, page) - 1; i >= 0; --i) {
        pdf_obj* key = pdf_dict_get_key(c, page, i);
        if (!pdf_name_eq(c, key, PDF_NAME(Type)))
            pdf_dict_del(c, page, key);
    }
}

}  // namespace

void delete_pages(const Document& doc, const QList<int>& pages)
{
    std::vector<int> list(pages.begin(), pages.end());
    // Deleting from the highest index down keeps the remaining indices right: removing page 5 does
    // not move page 2. The label shift needs the same list ascending.
    std::sort(list.begin(), list.end(), std::greater<>());
    std::vector<int> ascending(list.rbegin(), list.rend());
    pdf_document* d = doc.pdf();
    detail::HeldLabels labels;
    std::vector<pdf_obj*> removed(list.size(), nullptr);
    guarded(
        [&](fz_context* c) {
            // The objects are held while the indices still match. They are emptied only after the
            // deletions, when they can no longer be looked up by index.
            for (size_t i = 0; i < list.size(); ++i)
                removed[i] = pdf_keep_obj(c, pdf_lookup_page_obj(c, d, list[i]));
            detail::take_labels(c, d, &labels);
            for (int index : list)
                pdf_delete_page(c, d, index);
            detail::shift_labels_deleted(c, labels.labels, ascending.data(), int(ascending.size()));
            for (pdf_obj* page : removed)
                hollow_out(c, d, page);
        },
        [&](fz_context* c) {
            // Does nothing when the failure came before the labels were taken.
            detail::put_back_labels(c, d, &labels);
            for (pdf_obj* page : removed)
                pdf_drop_obj(c, page);
        });
}

void move_label_start(const Document& doc, int from, int to)
{
    pdf_document* d = doc.pdf();
    detail::HeldLabels labels;
    guarded(
        [&](fz_context* c) {
            detail::take_labels(c, d, &labels);
            detail::move_label_start(c, labels.labels, from, to);
        },
        [&](fz_context* c) { detail::put_back_labels(c, d, &labels); });
}

void insert_blank_page(const Document& doc, int at, double width, double height)
{
    pdf_document* d = doc.pdf();
    pdf_obj* page = nullptr;
    detail::HeldLabels labels;
    const fz_rect box{0, 0, float(width), float(height)};
    guarded(
        [&](fz_context* c) {
            detail::take_labels(c, d, &labels);
            // This only creates the page object; the next call links it into the tree. The
            // reference held here is separate from the tree's and is dropped in cleanup.
            page = pdf_add_page(c, d, box, 0, nullptr, nullptr);
            pdf_insert_page(c, d, at, page);
            detail::shift_labels_inserted(c, labels.labels, at, 1);
        },
        [&](fz_context* c) {
            detail::put_back_labels(c, d, &labels);
            pdf_drop_obj(c, page);
        });
}

int page_rotation(const Document& doc, int index)
{
    if (!doc.is_pdf())
        return 0;
    int rotate = 0;
    pdf_document* d = doc.pdf();
    guarded([&](fz_context* c) {
        rotate = pdf_dict_get_inheritable_int(c, pdf_lookup_page_obj(c, d, index), PDF_NAME(Rotate));
    });
    rotate %= 360;
    // The remainder keeps the sign of the dividend, so -90 becomes 270 here.
    if (rotate < 0)
        rotate += 360;
    // Rounds to the nearest quarter turn: 100 gives 145 / 90 = 1, so 90, while 350 gives 395 / 90
    // = 4, so 360, which the last line turns into 0.
    rotate = 90 * ((rotate + 45) / 90);
    return rotate >= 360 ? 0 : rotate;
}

void copy_catalog_entry(const Document& dst, const Document& src, const char* from_key, const char* to_key)
{
    pdf_document* d = dst.pdf();
    pdf_document* s = src.pdf();
    guarded([&](fz_context* c) {
        pdf_obj* value = pdf_dict_gets(c, pdf_dict_get(c, pdf_trailer(c, s), PDF_NAME(Root)), from_key);
        pdf_obj* root = pdf_dict_get(c, pdf_trailer(c, d), PDF_NAME(Root));
        // Grafting makes a deep copy that follows references, and the put call takes over the new
        // object's reference.
        if (value)
            pdf_dict_puts_drop(c, root, to_key, pdf_graft_object(c, d, value));
        else
            pdf_dict_dels(c, root, to_key);
    });
}

QList<OutlineEntry> top_level_outline(const Document& doc)
{
    fz_document* d = doc.raw();
    fz_outline* outline = nullptr;
    guarded([&](fz_context* c) { outline = fz_load_outline(c, d); });
    QList<OutlineEntry> result;
    // Only the next links are followed, so nested entries are left out. A page number counts
    // within its chapter, so it serves as a document index only in chapter 0.
    for (fz_outline* o = outline; o; o = o->next)
        result.append({QString::fromUtf8(o->title ? o->title : ""), o->page.chapter == 0 ? o->page.page : -1});
    fz_drop_outline(ctx(), outline);
    return result;
}

}  // namespace vivuruzoriz::mupdf
