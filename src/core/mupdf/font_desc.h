#pragma once
// Private to the MuPDF layer: a page font as MuPDF loads it for drawing (its description:
// the font program, the code to glyph and code to Unicode maps, the widths).
#include "core/mupdf/document.h"
#include "core/mupdf/guard.h"
#include "core/mupdf/object.h"

namespace vivuruzoriz::mupdf {

// Loads the description of `font`, a font of `resources`, and runs use(fz_context*,
// pdf_font_desc*) on it inside the same guarded block, so guarded()'s rules hold for `use`.
// The description is let go of after, also when loading it or `use` fails.
template <class Use>
void load_font_desc(Document& doc, const Obj& resources, const Obj& font, Use&& use)
{
    pdf_document* p = doc.pdf();
    pdf_obj* rdb = resources.raw();
    pdf_obj* fobj = font.raw();
    pdf_font_desc* desc = nullptr;
    guarded(
        [&](fz_context* c) {
            desc = pdf_load_font(c, p, rdb, fobj);
            use(c, desc);
        },
        [&](fz_context* c) { pdf_drop_font(c, desc); });
}

}  // namespace vivuruzoriz::mupdf
