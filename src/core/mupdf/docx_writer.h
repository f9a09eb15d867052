#pragma once
// MuPDF's Word (.docx) writer: pages go in one at a time and the file is laid out and
// written when it is closed.
#include "core/mupdf/document.h"

#include <QString>

struct fz_document_writer;

namespace vivuruzoriz::mupdf {

class DocxWriter {
public:
    explicit DocxWriter(const QString& path);
    DocxWriter(const DocxWriter&) = delete;
    DocxWriter& operator=(const DocxWriter&) = delete;
    // Without close() nothing is written out.
    ~DocxWriter();

    // Reads one page into the writer. A page that fails part way still ends cleanly and
    // the error's text is returned; empty when the page went in whole.
    QString add_page(const Document& doc, int index);
    void close();

private:
    fz_document_writer* writer_ = nullptr;
};

}  // namespace vivuruzoriz::mupdf
