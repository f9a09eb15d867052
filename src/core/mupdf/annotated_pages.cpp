/*
 * Walks the pages once, setting one flag for each, then turns the flags into a list of page
 * indexes in ascending order.
 */
#include "core/mupdf/annotated_pages.h"

#include "core/mupdf/document.h"
#include "core/mupdf/guard.h"

#include <algorithm>
#include <vector>

namespace vivuruzoriz::mupdf {

QList<int> annotated_pages(const Document& doc, bool with_links)
{
    pdf_document* p = doc.pdf();
    if (!p)
        return {};
    // The noted list answers only the question without links, so a call that counts links always
    // walks the pages.
    if (!with_links && doc.noted_marks())
        return *doc.noted_marks();
    const int n = doc.page_count();
    std::vector<unsigned char> listed(size_t(std::max(n, 0)), 0);
    unsigned char* out = listed.data();
    guarded([&](fz_context* c) {
        for (int i = 0; i < n; ++i) {
            fz_try(c) {
                pdf_obj* page = pdf_lookup_page_obj(c, p, i);
                pdf_obj* annots = pdf_dict_get(c, page, PDF_NAME(Annots));
                const int len = pdf_array_len(c, annots);
                out[i] = len > 0;
                if (!with_links && len > 0) {
                    out[i] = 0;
                    for (int j = 0; j < len && !out[i]; ++j) {
                        pdf_obj* annot = pdf_array_get(c, annots, j);
                        // An entry that is not a dictionary counts as something other than a link,
                        // and the first such entry ends the search.
                        out[i] = !pdf_is_dict(c, annot) ||
                                 !pdf_name_eq(c, pdf_dict_get(c, annot, PDF_NAME(Subtype)), PDF_NAME(Link));
                    }
                }
            }
            // Caught page by page, so one damaged page is flagged and the walk goes on with the
            // next.
            fz_catch(c) {
                fz_ignore_error(c);
                out[i] = 1;
            }
        }
    });
    QList<int> pages;
    for (int i = 0; i < n; ++i)
        if (listed[size_t(i)])
            pages.append(i);
    return pages;
}

}  // namespace vivuruzoriz::mupdf
