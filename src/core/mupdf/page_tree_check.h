#pragma once
// How an opened PDF's page tree is taken; apart from document.h so that headers naming it in
// a declaration need not include the whole wrapper.

namespace vivuruzoriz::mupdf {

// Trusted: a file this program has just written from a document whose tree was checked, so
// it holds that tree; the check walks every page, which a save's reading back need not pay
// for. Later: checked by check_page_tree() or by the first page_count(), whichever comes
// first, so that a long document's first page can be shown before every page is read; until
// then MuPDF finds a page by walking down the tree rather than through a map of every page
// sized by the unchecked /Count.
enum class PageTreeCheck { Check, Trusted, Later };

}  // namespace vivuruzoriz::mupdf
