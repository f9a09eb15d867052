#include "core/mupdf/signatures_write.h"

#include "core/mupdf/guard.h"

#include <QFile>

#include <cstring>
#include <exception>

namespace vivuruzoriz::mupdf {
namespace {

// Our signer as MuPDF sees it. MuPDF keeps it alive until the document is saved.
struct CallbackSigner {
    pdf_pkcs7_signer base;
    int refs;
    const SignatureRequest* request;
    std::exception_ptr failure;  // what the callback threw, thrown again after the save
};

pdf_pkcs7_signer* keep_signer(fz_context*, pdf_pkcs7_signer* s)
{
    reinterpret_cast<CallbackSigner*>(s)->refs++;
    return s;
}

void drop_signer(fz_context*, pdf_pkcs7_signer* s)
{
    // The object lives on the caller's stack; nothing to free.
    reinterpret_cast<CallbackSigner*>(s)->refs--;
}

pdf_pkcs7_distinguished_name* signing_name(fz_context* c, pdf_pkcs7_signer*)
{
    auto* dn = static_cast<pdf_pkcs7_distinguished_name*>(fz_calloc(c, 1, sizeof(pdf_pkcs7_distinguished_name)));
    return dn;
}

size_t max_size(fz_context*, pdf_pkcs7_signer* s)
{
    return size_t(reinterpret_cast<CallbackSigner*>(s)->request->max_signature_size);
}

// Runs the C++ signing call outside MuPDF's error scope; a failure is parked and
// reported to MuPDF as an error. The signature goes into digest when it fits (n says its
// length either way), so nothing C++ is left alive for MuPDF's error jump.
bool sign_bytes(CallbackSigner* s, const unsigned char* data, size_t len, unsigned char* digest, size_t digest_len,
                size_t* n, char* message, size_t cap)
{
    try {
        const QByteArray signature = s->request->sign(QByteArray(reinterpret_cast<const char*>(data), qsizetype(len)));
        *n = size_t(signature.size());
        if (*n <= digest_len)
            std::memcpy(digest, signature.constData(), *n);
        return true;
    } catch (const std::exception& e) {
        s->failure = std::current_exception();
        std::snprintf(message, cap, "%s", e.what());
    } catch (...) {
        s->failure = std::current_exception();
        std::snprintf(message, cap, "signing failed");
    }
    return false;
}

int create_digest(fz_context* c, pdf_pkcs7_signer* base, fz_stream* in, unsigned char* digest, size_t digest_len)
{
    auto* s = reinterpret_cast<CallbackSigner*>(base);
    if (!in || !digest)
        return int(s->request->max_signature_size);
    fz_buffer* buf = fz_read_all(c, in, 1 << 16);
    unsigned char* data = nullptr;
    const size_t len = fz_buffer_storage(c, buf, &data);
    char message[512] = {0};
    size_t n = 0;
    const bool ok = sign_bytes(s, data, len, digest, digest_len, &n, message, sizeof message);
    fz_drop_buffer(c, buf);
    if (!ok)
        fz_throw(c, FZ_ERROR_GENERIC, "%s", message);
    if (n > digest_len)
        fz_throw(c, FZ_ERROR_GENERIC, "the signature is larger than the space reserved for it");
    return int(n);
}

// The box's look: the picture behind, fully opaque, fitted into the box less a 2-point
// margin on every side, against the left edge and centred vertically; the library's text
// over it; a frame 1 point wide around it all.
fz_display_list* compose(fz_context* c, fz_display_list* text, fz_image* picture)
{
    const fz_rect r = fz_bound_display_list(c, text);
    fz_display_list* list = fz_new_display_list(c, r);
    fz_device* dev = nullptr;
    fz_path* path = nullptr;
    fz_stroke_state* stroke = nullptr;
    fz_var(dev);
    fz_var(path);
    fz_var(stroke);
    fz_try(c)
    {
        dev = fz_new_list_device(c, list);
        const float margin = 2;
        const float room_w = r.x1 - r.x0 - 2 * margin;
        const float room_h = r.y1 - r.y0 - 2 * margin;
        if (picture && picture->w > 0 && picture->h > 0 && room_w > 0 && room_h > 0) {
            float scale = room_w / float(picture->w);
            if (float(picture->h) * scale > room_h)
                scale = room_h / float(picture->h);
            const float w = float(picture->w) * scale;
            const float h = float(picture->h) * scale;
            const fz_matrix at = fz_make_matrix(w, 0, 0, h, r.x0 + margin, r.y0 + margin + (room_h - h) / 2);
            fz_fill_image(c, dev, picture, at, 1, fz_default_color_params);
        }
        fz_run_display_list(c, text, dev, fz_identity, r, nullptr);
        path = fz_new_path(c);
        fz_rectto(c, path, r.x0 + 0.5f, r.y0 + 0.5f, r.x1 - 0.5f, r.y1 - 0.5f);
        stroke = fz_new_stroke_state(c);
        stroke->linewidth = 1;
        const float black[1] = {0};
        fz_stroke_path(c, dev, path, stroke, fz_identity, fz_device_gray(c), black, 1, fz_default_color_params);
        fz_close_device(c, dev);
    }
    fz_always(c)
    {
        fz_drop_device(c, dev);
        fz_drop_path(c, path);
        fz_drop_stroke_state(c, stroke);
    }
    fz_catch(c)
    {
        fz_drop_display_list(c, list);
        fz_rethrow(c);
    }
    return list;
}

}  // namespace

bool was_repaired(const Document& doc)
{
    if (!doc.is_pdf())
        return false;
    pdf_document* p = doc.pdf();
    int repaired = 0;
    guarded([&](fz_context* c) { repaired = pdf_was_repaired(c, p); });
    return repaired != 0;
}

QRectF page_visible_box(const Document& doc, int page_index)
{
    pdf_document* p = doc.pdf();
    fz_rect box = fz_empty_rect;
    guarded([&](fz_context* c) {
        pdf_obj* page = pdf_lookup_page_obj(c, p, page_index);
        fz_rect media = pdf_to_rect(c, pdf_dict_get_inheritable(c, page, PDF_NAME(MediaBox)));
        if (fz_is_empty_rect(media))
            media = fz_make_rect(0, 0, 612, 792);
        pdf_obj* crop_obj = pdf_dict_get_inheritable(c, page, PDF_NAME(CropBox));
        box = crop_obj ? fz_intersect_rect(pdf_to_rect(c, crop_obj), media) : media;
        if (fz_is_empty_rect(box))
            box = media;
    });
    return QRectF(QPointF(box.x0, box.y0), QPointF(box.x1, box.y1));
}

void write_signature_update(const QString& source, const QString& output, const SignatureRequest& request)
{
    // Declared before the document, which may still hold it when it closes.
    CallbackSigner signer{};
    signer.base.keep = keep_signer;
    signer.base.drop = drop_signer;
    signer.base.get_signing_name = signing_name;
    signer.base.max_digest_size = max_size;
    signer.base.create_digest = create_digest;
    signer.refs = 1;
    signer.request = &request;
    pdf_pkcs7_signer* raw_signer = &signer.base;

    Document doc = Document::open_file(source);
    pdf_document* p = doc.pdf();

    const QByteArray name = request.field_name.toUtf8();
    const QByteArray text = request.appearance_text.toUtf8();
    const QByteArray out_path = QFile::encodeName(output);
    const QByteArray reason = request.reason.toUtf8();
    const QByteArray location = request.location.toUtf8();
    const QByteArray contact = request.contact.toUtf8();
    const QByteArray image_bytes = request.background_image;
    const bool visible = request.box.has_value();
    const fz_rect box = visible ? fz_make_rect(float(request.box->left()), float(request.box->top()),
                                               float(request.box->right()), float(request.box->bottom()))
                                : fz_make_rect(0, 0, 0, 0);
    const int page_index = request.page_index;
    const int docmdp = request.docmdp;
    const int64_t when = request.signing_time;
    int rotate = 0;

    pdf_page* page = nullptr;
    pdf_annot* widget = nullptr;
    fz_image* image = nullptr;
    fz_buffer* image_buf = nullptr;
    fz_display_list* unframed = nullptr;
    fz_display_list* appearance = nullptr;
    try {
        guarded(
            [&](fz_context* c) {
                page = pdf_load_page(c, p, page_index);
                widget = pdf_create_signature_widget(c, page, const_cast<char*>(name.constData()));
                // MuPDF gives a new signature field a lock on every form field, and signing
                // then marks them all read-only; a signer here allows later form filling (a
                // certification says what else), so the lock goes before the signing.
                pdf_dict_del(c, pdf_annot_obj(c, widget), PDF_NAME(Lock));
                // The box is already in PDF user space; MuPDF's rect setter would apply
                // the page rotation once more.
                pdf_dict_put_rect(c, pdf_annot_obj(c, widget), PDF_NAME(Rect), box);
                if (visible) {
                    if (!image_bytes.isEmpty()) {
                        image_buf = fz_new_buffer_from_copied_data(
                            c, reinterpret_cast<const unsigned char*>(image_bytes.constData()), size_t(image_bytes.size()));
                        image = fz_new_image_from_buffer(c, image_buf);
                    }
                    // On a turned page the text is laid out across the turned box, so
                    // that it reads upright; the stream is turned back below.
                    rotate = pdf_to_int(c, pdf_dict_get_inheritable(c, pdf_lookup_page_obj(c, p, page_index),
                                                                    PDF_NAME(Rotate)));
                    rotate = ((rotate % 360) + 360) % 360 / 90 * 90;
                    fz_rect layout = box;
                    if (rotate == 90 || rotate == 270)
                        layout = fz_make_rect(box.x0, box.y1 - (box.x1 - box.x0), box.x0 + (box.y1 - box.y0), box.y1);
                    unframed = pdf_signature_appearance_signed(c, layout, FZ_LANG_UNSET, nullptr, nullptr,
                                                               text.constData(), 0);
                    appearance = compose(c, unframed, image);
                }
                pdf_sign_signature_with_appearance(c, widget, raw_signer, when, appearance);
                // MuPDF opens a new update for any change after a signature is placed; the
                // entries below and the save's own appearance work belong to this one.
                p->disallow_new_increments = 1;

                pdf_obj* field = pdf_annot_obj(c, widget);
                pdf_obj* v = pdf_dict_get(c, field, PDF_NAME(V));
                if (rotate) {
                    pdf_obj* ap = pdf_dict_getl(c, field, PDF_NAME(AP), PDF_NAME(N), nullptr);
                    const float w = box.x1 - box.x0;
                    const float h = box.y1 - box.y0;
                    if (rotate != 180)
                        pdf_dict_put_rect(c, ap, PDF_NAME(BBox), fz_make_rect(0, 0, h, w));
                    pdf_dict_put_matrix(c, ap, PDF_NAME(Matrix), fz_rotate(float(rotate)));
                    pdf_dict_put_int(c, pdf_dict_put_dict(c, field, PDF_NAME(MK), 1), PDF_NAME(R), rotate);
                }
                pdf_dict_put_name(c, v, PDF_NAME(SubFilter), "ETSI.CAdES.detached");
                if (!reason.isEmpty())
                    pdf_dict_put_text_string(c, v, PDF_NAME(Reason), reason.constData());
                else
                    pdf_dict_del(c, v, PDF_NAME(Reason));
                if (!location.isEmpty())
                    pdf_dict_put_text_string(c, v, PDF_NAME(Location), location.constData());
                else
                    pdf_dict_del(c, v, PDF_NAME(Location));
                if (!contact.isEmpty())
                    pdf_dict_put_text_string(c, v, PDF_NAME(ContactInfo), contact.constData());
                // Without a lock MuPDF still records an empty FieldMDP reference; the only
                // reference written is a certification's.
                pdf_dict_del(c, v, PDF_NAME(Reference));
                if (docmdp) {
                    pdf_obj* refs = pdf_dict_put_array(c, v, PDF_NAME(Reference), 1);
                    pdf_obj* ref = pdf_array_push_dict(c, refs, 4);
                    pdf_dict_put(c, ref, PDF_NAME(Type), PDF_NAME(SigRef));
                    pdf_dict_put(c, ref, PDF_NAME(TransformMethod), PDF_NAME(DocMDP));
                    pdf_obj* params = pdf_dict_put_dict(c, ref, PDF_NAME(TransformParams), 3);
                    pdf_dict_put(c, params, PDF_NAME(Type), PDF_NAME(TransformParams));
                    pdf_dict_put_int(c, params, PDF_NAME(P), docmdp);
                    pdf_dict_put_name(c, params, PDF_NAME(V), "1.2");
                    pdf_obj* perms = pdf_dict_put_dict(c, pdf_dict_get(c, pdf_trailer(c, p), PDF_NAME(Root)),
                                                       PDF_NAME(Perms), 1);
                    pdf_dict_put(c, perms, PDF_NAME(DocMDP), v);
                }

                // An open page would have its widgets' appearances made again during the
                // save, which then lands in a second update after the signed one.
                pdf_drop_annot(c, widget);
                widget = nullptr;
                fz_drop_page(c, reinterpret_cast<fz_page*>(page));
                page = nullptr;

                pdf_write_options opts = pdf_default_write_options;
                opts.do_incremental = 1;
                pdf_save_document(c, p, out_path.constData(), &opts);
                p->disallow_new_increments = 0;
            },
            [&](fz_context* c) {
                p->disallow_new_increments = 0;
                fz_drop_display_list(c, appearance);
                fz_drop_display_list(c, unframed);
                fz_drop_image(c, image);
                fz_drop_buffer(c, image_buf);
                pdf_drop_annot(c, widget);
                fz_drop_page(c, reinterpret_cast<fz_page*>(page));
            });
    } catch (...) {
        if (signer.failure)
            std::rethrow_exception(signer.failure);
        throw;
    }
}

}  // namespace vivuruzoriz::mupdf
