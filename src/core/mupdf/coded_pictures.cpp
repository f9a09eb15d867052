/*
 * Loads one stream object with just the filters ahead of its picture coding undone, and copies the
 * result into a QByteArray. The last filter decides whether the stream is read at all. The guarded
 * block only fills plain locals; the QByteArray is built after it, from a buffer reference that
 * outlives the cleanup.
 */
#include "core/mupdf/coded_pictures.h"

#include "core/mupdf/guard.h"

#include <cstring>

namespace vivuruzoriz::mupdf {

std::optional<CodedPicture> coded_picture(const Document& doc, int num)
{
    pdf_document* p = doc.pdf();
    if (!p)
        return std::nullopt;
    fz_compressed_buffer* coded = nullptr;
    pdf_obj* dict = nullptr;
    fz_buffer* buf = nullptr;
    int type = FZ_IMAGE_UNKNOWN;
    int jpx = 0;
    guarded(
        [&](fz_context* c) {
            if (pdf_obj_num_is_stream(c, p, num)) {
                dict = pdf_load_object(c, p, num);
                pdf_obj* filter = pdf_dict_get(c, dict, PDF_NAME(Filter));
                // A filter array is in decoding order, so for [/FlateDecode /DCTDecode] the last
                // entry names the coding left once Flate is undone.
                if (pdf_is_array(c, filter))
                    filter = pdf_array_get(c, filter, pdf_array_len(c, filter) - 1);
                jpx = pdf_name_eq(c, filter, PDF_NAME(JPXDecode));
                if (jpx || pdf_name_eq(c, filter, PDF_NAME(DCTDecode)) || !strcmp(pdf_to_name(c, filter), "DCT")) {
                    // The JPEG filter stops the chain before itself; JPEG 2000 is never decoded by it.
                    coded = pdf_load_compressed_stream(c, p, num, 0);
                    type = coded->params.type;
                    // This second reference keeps the bytes alive when the cleanup drops coded;
                    // take_buffer releases it.
                    buf = fz_keep_buffer(c, coded->buffer);
                }
            }
        },
        [&](fz_context* c) {
            fz_drop_compressed_buffer(c, coded);
            pdf_drop_obj(c, dict);
        });
    QByteArray bytes = take_buffer(buf);
    if (jpx)
        return CodedPicture{PictureCoding::Jpx, std::move(bytes)};
    if (type == FZ_IMAGE_JPEG)
        return CodedPicture{PictureCoding::Jpeg, std::move(bytes)};
    return std::nullopt;
}

}  // namespace vivuruzoriz::mupdf
