#include "core/mupdf/annotated_pages.h"

#include "core/mupdf/document.h"
#include "core/mupdf/guard.h"

#include <algorithm>
#include <vector>

namespace vivuruzoriz::mupdf {

QList<int> annotated_pages(const Document& doc)
{
    pdf_document* p = doc.pdf();
    if (!p)
        return {};
    int n = 0;
    guarded([&](fz_context* c) { n = pdf_count_pages(c, p); });
    std::vector<unsigned char> listed(size_t(std::max(n, 0)), 0);
    unsigned char* out = listed.data();
    guarded([&](fz_context* c) {
        for (int i = 0; i < n; ++i) {
            fz_try(c) {
                pdf_obj* page = pdf_lookup_page_obj(c, p, i);
                out[i] = pdf_array_len(c, pdf_dict_get(c, page, PDF_NAME(Annots))) > 0;
            }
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
