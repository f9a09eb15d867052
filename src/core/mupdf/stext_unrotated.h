#pragma once
// Private to the MuPDF layer: a page's structured text in unrotated page coordinates.
#include "core/mupdf/document.h"
#include "core/mupdf/guard.h"

#include <QRectF>
#include <QString>

#include <memory>
#include <vector>

namespace vivuruzoriz::mupdf::detail {

struct StextDeleter {
    void operator()(fz_stext_page* p) const
    {
        let_go([p](fz_context* c) { fz_drop_stext_page(c, p); });
    }
};
using StextPage = std::unique_ptr<fz_stext_page, StextDeleter>;

// Displayed -> unrotated for a loaded page whose own rotation is `rotation`. May throw
// inside a guarded block only.
fz_matrix derotation(fz_context* c, fz_page* page, int rotation);

// Runs page `index` into a text page with the page's own rotation taken out; with
// contents_only, the page's content without its annotations. With narrowed, tells whether
// any text was drawn under a clip that leaves out part of the page. When the options collect
// the structure, each structure node is linked in as the first or last of its level where it
// is, and with filled, the blocks that were last of their level when content went elsewhere
// are listed: a walk over the page that misses one of them has lost content.
// With alts, each picture block drawn inside marked content that has an alternate text (its
// own, or its structure element's /Alt) is listed with the innermost such text.
struct BlockAlt {
    fz_stext_block* block = nullptr;
    QString alt;
};
StextPage unrotated_stext_page(const Document& doc, int index, const fz_stext_options& options,
                               bool contents_only = false, bool* narrowed = nullptr,
                               std::vector<fz_stext_block*>* filled = nullptr,
                               std::vector<BlockAlt>* alts = nullptr);

inline QRectF rect_of(const fz_rect& r) { return QRectF(QPointF(r.x0, r.y0), QPointF(r.x1, r.y1)); }

}  // namespace vivuruzoriz::mupdf::detail
