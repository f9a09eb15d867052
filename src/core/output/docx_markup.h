#pragma once
// Puts the markup MuPDF's Word writer gives into the form WordprocessingML allows, so that
// strict readers open the file as word processors that forgive more do.
#include "core/mupdf/docx_writer.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace vivuruzoriz::output {

// document.xml with every element found inside a w:t (the writer puts w:br there) moved out
// beside it as run content, the text around it kept in w:t elements of its own, each word
// the writer split across a line break (its hyphen dropped) made whole before the break, and
// the fractional font sizes (w:sz, w:szCs) rounded to the whole half-points the format takes.
QByteArray tidy_wordml(const QByteArray& document_xml);

// document.xml with the k-th picture drawing (in document order, one per relationship id)
// pointing at the k-th of pictures under the id "rIdPicture<k+1>", sized as the picture is
// shown and numbered apart from the other drawings; a picture drawing with no picture left for
// it is taken out. Drawings that are no pictures (text boxes) stay as they are. used is set
// to how many pictures the drawings now show.
QByteArray place_pictures(const QByteArray& document_xml, const QList<mupdf::DocxPicture>& pictures, int* used);

// Rewrites the .docx at path with word/document.xml tidied and its pictures given parts of
// their own (word/media/imageN.png or .jpg, with their relationships and content types) in
// place of what the writer left there; the other parts stay as they are, in their order.
// Throws PdfError when the package can't be read or written.
void tidy_docx(const QString& path, const QList<mupdf::DocxPicture>& pictures = {});

}  // namespace vivuruzoriz::output
