#include "core/mupdf/file_key.h"

#include "core/mupdf/guard.h"

#include <cstring>

namespace vivuruzoriz::mupdf {
namespace {

int algorithm_for(const QByteArray& key)
{
    if (key.size() == 32)
        return PDF_ENCRYPT_AES_256;
    if (key.size() == 16)
        return PDF_ENCRYPT_AES_128;
    throw MupdfError(0, QStringLiteral("A file key must have 16 or 32 bytes."));
}

// Once the document has a crypt object MuPDF decrypts whatever it reads from the file, so
// every object and stream of the plain file is read into memory first.
void load_everything(fz_context* c, pdf_document* p, pdf_obj*& obj, fz_buffer*& buf)
{
    const int n = pdf_xref_len(c, p);
    for (int i = 1; i < n; ++i) {
        pdf_xref_entry* e = pdf_get_xref_entry_no_null(c, p, i);
        if (e->type != 'n' && e->type != 'o')
            continue;
        obj = pdf_load_object(c, p, i);
        if (pdf_obj_num_is_stream(c, p, i)) {
            buf = pdf_load_raw_stream_number(c, p, i);
            pdf_drop_obj(c, obj);
            obj = pdf_new_indirect(c, p, i, 0);
            pdf_update_stream(c, p, obj, buf, 1);
            fz_drop_buffer(c, buf);
            buf = nullptr;
        }
        pdf_drop_obj(c, obj);
        obj = nullptr;
    }
}

}  // namespace

QByteArray write_with_file_key(Document& doc, const Obj& encrypt_dict, const QByteArray& key)
{
    const int algorithm = algorithm_for(key);
    pdf_document* p = doc.pdf();
    pdf_obj* dict = encrypt_dict.raw();
    const unsigned char* k = reinterpret_cast<const unsigned char*>(key.constData());
    const size_t klen = size_t(key.size());
    pdf_crypt* crypt = nullptr;
    pdf_obj* ref = nullptr;
    pdf_obj* loaded = nullptr;
    fz_buffer* buf = nullptr;
    guarded(
        [&](fz_context* c) {
            load_everything(c, p, loaded, buf);
            // Adding the object opens a new section with its own copy of the trailer,
            // so the trailer is fetched after it.
            ref = pdf_add_object(c, p, dict);
            pdf_obj* trailer = pdf_trailer(c, p);
            pdf_obj* id = pdf_dict_get(c, trailer, PDF_NAME(ID));
            if (!pdf_is_array(c, id) || pdf_array_len(c, id) < 2) {
                unsigned char rnd[16];
                fz_memrnd(c, rnd, 16);
                id = pdf_dict_put_array(c, trailer, PDF_NAME(ID), 2);
                pdf_array_push_string(c, id, reinterpret_cast<const char*>(rnd), 16);
                pdf_array_push_string(c, id, reinterpret_cast<const char*>(rnd), 16);
            }
            // The password parts of this crypt object are never written: the trailer gets
            // our own dictionary, and only the key is used for the objects.
            crypt = pdf_new_encrypt(c, "", "", pdf_array_get(c, id, 0), -1, algorithm);
            std::memcpy(pdf_crypt_key(c, crypt), k, klen);
            pdf_dict_put(c, trailer, PDF_NAME(Encrypt), ref);
            pdf_drop_crypt(c, p->crypt);
            p->crypt = crypt;
            crypt = nullptr;
        },
        [&](fz_context* c) {
            pdf_drop_crypt(c, crypt);
            pdf_drop_obj(c, ref);
            pdf_drop_obj(c, loaded);
            fz_drop_buffer(c, buf);
        });
    // Every stream was replaced in memory, but no other object was: object streams are
    // packed from the objects as read, which is what they still are.
    WriteOptions o;
    o.encryption = WriteOptions::Encryption::Keep;
    o.use_objstms = true;
    return doc.write(o);
}

void use_file_key(Document& doc, const QByteArray& key)
{
    const int algorithm = algorithm_for(key);
    pdf_document* p = doc.pdf();
    const unsigned char* k = reinterpret_cast<const unsigned char*>(key.constData());
    const size_t klen = size_t(key.size());
    pdf_crypt* crypt = nullptr;
    guarded(
        [&](fz_context* c) {
            pdf_obj* id = pdf_dict_get(c, pdf_trailer(c, p), PDF_NAME(ID));
            crypt = pdf_new_encrypt(c, "", "", pdf_array_get(c, id, 0), -1, algorithm);
            std::memcpy(pdf_crypt_key(c, crypt), k, klen);
            pdf_drop_crypt(c, p->crypt);
            p->crypt = crypt;
            crypt = nullptr;
            // Objects read so far were read without decryption.
            pdf_clear_xref(c, p);
        },
        [&](fz_context* c) { pdf_drop_crypt(c, crypt); });
}

}  // namespace vivuruzoriz::mupdf
