#include "core/mupdf/docx_writer.h"

#include "core/mupdf/guard.h"

#include <QFile>

namespace vivuruzoriz::mupdf {

DocxWriter::DocxWriter(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    fz_document_writer* w = nullptr;
    guarded([&](fz_context* c) { w = fz_new_docx_writer(c, name.constData(), ""); });
    writer_ = w;
}

DocxWriter::~DocxWriter()
{
    if (writer_)
        fz_drop_document_writer(ctx(), writer_);
}

QString DocxWriter::add_page(const Document& doc, int index)
{
    fz_document* d = doc.raw();
    fz_document_writer* w = writer_;
    fz_page* page = nullptr;
    bool begun = false;
    QString problem;
    try {
        guarded(
            [&](fz_context* c) {
                page = fz_load_page(c, d, index);
                fz_device* dev = fz_begin_page(c, w, fz_bound_page(c, page));
                begun = true;
                fz_run_page(c, page, dev, fz_identity, nullptr);
            },
            [&](fz_context* c) { fz_drop_page(c, page); });
    } catch (const MupdfError& e) {
        if (!begun)
            throw;
        problem = e.reason();
    }
    guarded([&](fz_context* c) { fz_end_page(c, w); });
    return problem;
}

void DocxWriter::close()
{
    fz_document_writer* w = writer_;
    guarded([&](fz_context* c) { fz_close_document_writer(c, w); });
}

}  // namespace vivuruzoriz::mupdf
