#pragma once
// Which pages carry annotations at all. Listings of every page's marks, comments, links
// or fields read only these: most pages of a long document have none, and one walk in a
// single block of MuPDF calls costs far less than opening each page's /Annots on its own.
#include <QList>

namespace vivuruzoriz::mupdf {

class Document;

// The pages whose /Annots array holds at least one entry, in page order. A page that
// cannot be read is listed too, so the caller's own reading meets it as before. Without
// `with_links`, a page whose entries are all links is left out: listings of marks, fields
// and markup read no link, and a manual's every page holds some.
QList<int> annotated_pages(const Document& doc, bool with_links = true);

}  // namespace vivuruzoriz::mupdf
