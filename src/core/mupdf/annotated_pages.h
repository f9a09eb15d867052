#pragma once
// Which pages carry annotations at all. Listings of every page's marks, comments, links
// or fields read only these: most pages of a long document have none, and one walk in a
// single block of MuPDF calls costs far less than opening each page's /Annots on its own.
#include <QList>

namespace vivuruzoriz::mupdf {

class Document;

// The pages whose /Annots array holds at least one entry, in page order. A page that
// cannot be read is listed too, so the caller's own reading meets it as before.
QList<int> annotated_pages(const Document& doc);

}  // namespace vivuruzoriz::mupdf
