#pragma once
// PDFs whose page tree lives in object streams, found through a cross-reference stream.
#include <QByteArray>

namespace vivuruzoriz::test {

// `pages` pages of 300 x 200 points, page i saying "Potato i+1", under a root with three
// inner nodes; the catalog, the page tree and the font sit in one object stream, the page
// contents are objects of their own. With `reuse_xref_number` the cross-reference stream
// carries the object number of the 27th page (or the last, with fewer pages), and its own
// row lists that number as stored in the object stream, as other readers take it: MuPDF
// then finds the cross-reference stream where that page should be.
QByteArray object_stream_pdf(int pages, bool reuse_xref_number);

}  // namespace vivuruzoriz::test
