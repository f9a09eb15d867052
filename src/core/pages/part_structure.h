#pragma once
// What a file made of some of a document's pages keeps of the document's navigation.
#include "core/mupdf/document.h"

#include <QList>

namespace vivuruzoriz {

// `part` holds copies of src's `pages` (copy k of pages[k]), made with links to pages
// outside them dropped. Afterwards its links that lead outside it are gone, the named
// destinations its links use are defined in it, and it has the bookmarks of src that
// point into it, aimed at the copies. A bookmark that points elsewhere is left out and
// its kept sub-bookmarks take its place.
void carry_part_structure(mupdf::Document& part, const mupdf::Document& src, const QList<int>& pages);

}  // namespace vivuruzoriz
