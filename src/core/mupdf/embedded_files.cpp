/*
 * Copies the bytes into a MuPDF buffer, adds them to the PDF as an embedded file and hands the
 * resulting dictionary to an Obj.
 */
#include "core/mupdf/embedded_files.h"

#include "core/mupdf/guard.h"

namespace vivuruzoriz::mupdf {

Obj new_embedded_file(const Document& doc, const QString& file_name, const QByteArray& data)
{
    const QByteArray name = file_name.toUtf8();
    const char* name_c = name.constData();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    const size_t size = size_t(data.size());
    pdf_document* p = doc.pdf();
    fz_buffer* buf = nullptr;
    pdf_obj* fs = nullptr;
    guarded(
        [&](fz_context* c) {
            buf = fz_new_buffer_from_copied_data(c, bytes, size);
            // Negative times leave out the creation and modification dates; the last 0 asks for no
            // checksum.
            fs = pdf_add_embedded_file(c, p, name_c, "application/octet-stream", buf, -1, -1, 0);
        },
        [&](fz_context* c) { fz_drop_buffer(c, buf); });
    return Obj::adopt(fs);
}

}  // namespace vivuruzoriz::mupdf
