#pragma once
// Puts the markup MuPDF's Word writer gives into the form WordprocessingML allows, so that
// strict readers open the file as word processors that forgive more do.
#include <QByteArray>
#include <QString>

namespace vivuruzoriz::output {

// document.xml with every element found inside a w:t (the writer puts w:br there) moved out
// beside it as run content, the text around it kept in w:t elements of its own, each word
// the writer split across a line break (its hyphen dropped) made whole before the break, and
// the fractional font sizes (w:sz, w:szCs) rounded to the whole half-points the format takes.
QByteArray tidy_wordml(const QByteArray& document_xml);

// Rewrites the .docx at path with word/document.xml tidied; the other parts stay as they
// are, in their order. Throws PdfError when the package can't be read or written.
void tidy_docx(const QString& path);

}  // namespace vivuruzoriz::output
