#include "core/mupdf/widgets.h"

#include "core/mupdf/guard.h"

namespace vivuruzoriz::mupdf {
namespace {

pdf_annot* find_widget(fz_context* c, pdf_page* page, int num)
{
    pdf_sync_annots(c, page);
    for (pdf_annot* w = pdf_first_widget(c, page); w; w = pdf_next_widget(c, w))
        if (pdf_to_num(c, pdf_annot_obj(c, w)) == num)
            return w;
    return nullptr;
}

bool is_on(fz_context* c, pdf_annot* w)
{
    pdf_obj* as = pdf_dict_get(c, pdf_annot_obj(c, w), PDF_NAME(AS));
    return pdf_is_name(c, as) && !pdf_name_eq(c, as, PDF_NAME(Off));
}

// Runs `fn` on widget `num` of the page; false when the page or the widget is missing.
template <class Fn>
bool on_widget(const Document& doc, int page_index, int num, Fn&& fn)
{
    if (page_index < 0 || page_index >= doc.page_count())
        return false;
    fz_document* d = doc.raw();
    fz_page* page = nullptr;
    int found = 0;
    guarded(
        [&](fz_context* c) {
            page = fz_load_page(c, d, page_index);
            pdf_page* pp = pdf_page_from_fz_page(c, page);
            pdf_annot* w = pp ? find_widget(c, pp, num) : nullptr;
            if (w) {
                found = 1;
                fn(c, pp, w);
            }
        },
        [&](fz_context* c) { fz_drop_page(c, page); });
    return found != 0;
}

bool has_widgets(fz_context* c, pdf_obj* page)
{
    pdf_obj* annots = pdf_dict_get(c, page, PDF_NAME(Annots));
    for (int i = 0, n = pdf_array_len(c, annots); i < n; ++i)
        if (pdf_name_eq(c, pdf_dict_get(c, pdf_array_get(c, annots, i), PDF_NAME(Subtype)), PDF_NAME(Widget)))
            return true;
    return false;
}

// Baking writes the widgets' drawings into the page's own /Resources and makes a new one when
// the page has none, which would hide everything it inherited from the page tree (a groff
// page's fonts, marks placed there). The page gets its own copy of what it sees instead, with
// its own /XObject, so the names baking adds stay on this page.
void own_resources(fz_context* c, pdf_document* pd, pdf_obj* page)
{
    pdf_obj* seen = pdf_resolve_indirect(c, pdf_dict_get_inheritable(c, page, PDF_NAME(Resources)));
    pdf_obj* res = pdf_is_dict(c, seen) ? pdf_copy_dict(c, seen) : pdf_new_dict(c, pd, 4);
    pdf_dict_put_drop(c, page, PDF_NAME(Resources), res);
    pdf_obj* xobjects = pdf_resolve_indirect(c, pdf_dict_get(c, res, PDF_NAME(XObject)));
    if (pdf_is_dict(c, xobjects))
        pdf_dict_put_drop(c, res, PDF_NAME(XObject), pdf_copy_dict(c, xobjects));
}

}  // namespace

bool write_widget(const Document& doc, int page_index, int num, WidgetWrite how, const QString& text, bool on)
{
    const QByteArray utf8 = text.toUtf8();
    pdf_document* pd = doc.pdf();
    return on_widget(doc, page_index, num, [&](fz_context* c, pdf_page*, pdf_annot* w) {
        if (how == WidgetWrite::Toggle) {
            if (is_on(c, w) != on)
                pdf_toggle_widget(c, w);
        } else {
            // Trigger events stay off: they would be the document's scripts.
            pdf_set_annot_field_value(c, pd, w, utf8.constData(), 1);
        }
        pdf_update_widget(c, w);
    });
}

int create_widget(const Document& doc, int page_index, const QRectF& pdf_rect)
{
    if (page_index < 0 || page_index >= doc.page_count())
        throw PdfError(QStringLiteral("That page isn't in the document."));
    fz_document* d = doc.raw();
    fz_page* page = nullptr;
    const fz_rect r = fz_make_rect(float(pdf_rect.left()), float(pdf_rect.top()), float(pdf_rect.right()),
                                   float(pdf_rect.bottom()));
    int num = 0;
    guarded(
        [&](fz_context* c) {
            page = fz_load_page(c, d, page_index);
            pdf_page* pp = pdf_page_from_fz_page(c, page);
            if (!pp)
                fz_throw(c, FZ_ERROR_ARGUMENT, "not a PDF page");
            pdf_annot* w = pdf_create_annot_raw(c, pp, PDF_ANNOT_WIDGET);
            pdf_obj* o = pdf_annot_obj(c, w);
            pdf_dict_put_rect(c, o, PDF_NAME(Rect), r);
            pdf_dict_put(c, o, PDF_NAME(P), pp->obj);
            pdf_dict_put_int(c, o, PDF_NAME(F), PDF_ANNOT_IS_PRINT);
            num = pdf_to_num(c, o);
        },
        [&](fz_context* c) { fz_drop_page(c, page); });
    return num;
}

bool refresh_widget(const Document& doc, int page_index, int num)
{
    return on_widget(doc, page_index, num, [](fz_context* c, pdf_page*, pdf_annot* w) {
        pdf_dirty_annot(c, w);
        pdf_update_annot(c, w);
    });
}

bool delete_widget(const Document& doc, int page_index, int num)
{
    return on_widget(doc, page_index, num,
                     [](fz_context* c, pdf_page* pp, pdf_annot* w) { pdf_delete_annot(c, pp, w); });
}

void bake_widgets(const Document& doc)
{
    pdf_document* pd = doc.pdf();
    if (!pd)
        return;
    const int n = doc.page_count();
    guarded([&](fz_context* c) {
        for (int i = 0; i < n; ++i) {
            pdf_obj* page = pdf_lookup_page_obj(c, pd, i);
            if (has_widgets(c, page))
                own_resources(c, pd, page);
        }
        pdf_bake_document(c, pd, 0, 1);
    });
}

}  // namespace vivuruzoriz::mupdf
