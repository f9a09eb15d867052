#pragma once
// MuPDF's Word (.docx) writer: pages go in one at a time and the file is laid out and
// written when it is closed.
#include "core/mupdf/document.h"

#include <QByteArray>
#include <QList>
#include <QString>

struct fz_document_writer;

namespace vivuruzoriz::mupdf {

// A picture as the writer was handed it, encoded for the package.
struct DocxPicture {
    QByteArray bytes;  // a PNG, or a JPEG when jpeg is set
    bool jpeg = false;
    double width = 0;  // as shown on the page, in points
    double height = 0;
};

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

    // Every picture handed to the writer so far, in the order it got them: the writer drops
    // all but the last page's and stores them unencoded, so the package is completed from these.
    const QList<DocxPicture>& pictures() const
    {
        return pictures_;
    }

private:
    fz_document_writer* writer_ = nullptr;
    QList<DocxPicture> pictures_;
};

}  // namespace vivuruzoriz::mupdf
