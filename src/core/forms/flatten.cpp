#include "core/forms/flatten.h"

#include "core/forms/fields.h"
#include "core/forms/xfa.h"
#include "core/mupdf/widgets.h"

namespace vivuruzoriz::forms {

using mupdf::Obj;

namespace {

int count_widgets(const mupdf::Document& doc)
{
    int count = 0;
    for (int p = 0; p < doc.page_count(); ++p) {
        const Obj annots = doc.page_object(p).get("Annots").resolve();
        if (!annots.is_array())
            continue;
        for (int i = 0; i < annots.len(); ++i)
            if (annots.at(i).resolve().get("Subtype").is_name("Widget"))
                ++count;
    }
    return count;
}

}  // namespace

int flatten_forms(PdfSession& session)
{
    mupdf::Document& doc = session.doc();
    const int count = count_widgets(doc);
    if (count == 0)
        return 0;
    // Baking takes the stored looks as they are; an empty one would lose its value for good.
    redraw_blank_looks(session);
    // Comments, stamps and redaction marks stay annotations.
    mupdf::bake_widgets(doc);
    remove_xfa(doc);
    doc.catalog().del("AcroForm");
    session.mark_modified();
    return count;
}

}  // namespace vivuruzoriz::forms
