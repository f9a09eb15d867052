/*
 * Wraps MuPDF's object, cross-reference and page calls so that failures leave as C++ exceptions.
 * Each function lets a guarded block fill plain locals and builds its Qt or Obj result afterwards.
 * GraftMap keeps one table from source object numbers to target numbers, which its grafts share
 * and which reuse can fill in beforehand.
 */
#include "core/mupdf/content_objects.h"

#include "core/mupdf/guard.h"

#include <cmath>

namespace vivuruzoriz::mupdf {

QByteArray object_text(const Obj& obj)
{
    if (!obj.raw())
        return QByteArrayLiteral("null");
    pdf_obj* o = obj.raw();
    char* s = nullptr;
    size_t n = 0;
    // With no buffer given, MuPDF allocates the text itself, so it has to go back through fz_free.
    // The last two arguments ask for tight output and no forced ASCII.
    guarded([&](fz_context* c) { s = pdf_sprint_obj(c, nullptr, 0, &n, o, 1, 0); });
    QByteArray out(s, qsizetype(n));
    fz_free(ctx(), s);
    return out;
}

Obj parse_object(const Document& doc, const QByteArray& text)
{
    pdf_document* p = doc.pdf();
    fz_stream* stm = nullptr;
    pdf_obj* r = nullptr;
    pdf_lexbuf lex;
    bool lex_ready = false;
    const unsigned char* d = reinterpret_cast<const unsigned char*>(text.constData());
    const size_t n = size_t(text.size());
    guarded(
        [&](fz_context* c) {
            pdf_lexbuf_init(c, &lex, PDF_LEXBUF_SMALL);
            // The cleanup also runs when an earlier call throws; the flag keeps it from finishing
            // a lexbuf that was never set up.
            lex_ready = true;
            stm = fz_open_memory(c, d, n);
            r = pdf_parse_stm_obj(c, p, stm, &lex);
        },
        [&](fz_context* c) {
            fz_drop_stream(c, stm);
            if (lex_ready)
                pdf_lexbuf_fin(c, &lex);
        });
    return Obj::adopt(r);
}

int holding_object_stream(const Document& doc, int num)
{
    pdf_document* p = doc.pdf();
    if (!p || num <= 0 || num >= doc.xref_len())
        return 0;
    int holder = 0;
    guarded([&](fz_context* c) {
        const pdf_xref_entry* entry = pdf_get_xref_entry_no_null(c, p, num);
        // For an entry of type 'o', ofs holds the number of the containing object stream, not a
        // file offset. Object 0 is never a stream, so 0 is free to mean "none".
        if (entry->type == 'o')
            holder = int(entry->ofs);
    });
    return holder;
}

qint64 source_length(const Document& doc)
{
    pdf_document* p = doc.pdf();
    if (!p || !p->file)
        return 0;
    int64_t length = 0;
    guarded([&](fz_context* c) {
        // The document reads through this same stream, so its position is put back after the seek
        // to the end.
        const int64_t at = fz_tell(c, p->file);
        fz_seek(c, p->file, 0, SEEK_END);
        length = fz_tell(c, p->file);
        fz_seek(c, p->file, at, SEEK_SET);
    });
    return qint64(length);
}

bool object_exists(const Document& doc, int num)
{
    if (num <= 0 || num >= doc.xref_len())
        return false;
    pdf_document* p = doc.pdf();
    pdf_obj* o = nullptr;
    // A number whose object loads as null, a freed one for instance, counts as not existing.
    bool null_obj = true;
    guarded(
        [&](fz_context* c) {
            o = pdf_load_object(c, p, num);
            null_obj = pdf_is_null(c, o);
        },
        [&](fz_context* c) { pdf_drop_obj(c, o); });
    return !null_obj;
}

// Only the raw document pointer is kept, so target has to outlive the map.
GraftMap::GraftMap(Document& target) : target_(target.pdf()) {}

GraftMap::~GraftMap() = default;

// Copies with the walk of copy_pages, which keeps no C stack frame or MuPDF try level per
// object (MuPDF's own graft does, and a long outline overflows it).
Obj GraftMap::graft(const Obj& source) { return copy_mapped(target_, source, copies_); }

int GraftMap::copied(int num) const
{
    return num > 0 && size_t(num) < copies_.memo.size() ? copies_.memo[size_t(num)] : 0;
}

void GraftMap::reuse(const Document& source, int num, int target_num)
{
    // The table is indexed by source object number alone; numbers from a second document would be
    // mistaken for the first one's.
    if (copies_.source && copies_.source != source.pdf())
        throw MupdfError(0, QStringLiteral("Copied objects must all come from one document."));
    // The map is bound to this source even when the numbers below are then refused.
    copies_.source = source.pdf();
    const int len = source.xref_len();
    if (num <= 0 || num >= len || target_num <= 0)
        return;
    if (int(copies_.memo.size()) < len)
        copies_.memo.resize(size_t(len), 0);
    copies_.memo[size_t(num)] = target_num;
}

PageBoxes page_boxes(const Document& doc, int index)
{
    pdf_document* p = doc.pdf();
    fz_rect media{};
    fz_rect crop{};
    int rotate = 0;
    double unit = 1;
    guarded([&](fz_context* c) {
        pdf_obj* page = pdf_lookup_page_obj(c, p, index);
        media = pdf_to_rect(c, pdf_dict_get_inheritable(c, page, PDF_NAME(MediaBox)));
        if (fz_is_empty_rect(media))
            media = fz_make_rect(0, 0, 612, 792);
        pdf_obj* cb = pdf_dict_get_inheritable(c, page, PDF_NAME(CropBox));
        // A missing crop box means the whole media box, and so does one that lies wholly outside
        // it, through the test below.
        crop = pdf_is_array(c, cb) ? fz_intersect_rect(pdf_to_rect(c, cb), media) : media;
        if (fz_is_empty_rect(crop))
            crop = media;
        rotate = pdf_to_int(c, pdf_dict_get_inheritable(c, page, PDF_NAME(Rotate)));
        // The unit as the library applies it to the page's space, whatever it reads.
        fz_matrix ctm = fz_identity;
        pdf_page_obj_transform(c, page, nullptr, &ctm);
        // The root of the determinant's size gives the scale whatever the rotation or flip: a unit
        // of 2 gives a = 2, d = -2 upright and b = c = 2 when turned by 90, both with size 4 and
        // so scale 2.
        unit = std::sqrt(std::fabs(ctm.a * ctm.d - ctm.b * ctm.c));
    });
    // Brings negative and odd angles into range: -90 becomes 270, 450 becomes 90, and 100 is cut
    // down to 90.
    rotate = ((rotate % 360) + 360) % 360;
    rotate = rotate - rotate % 90;
    PageBoxes out;
    out.mediabox = QRectF(QPointF(media.x0, media.y0), QPointF(media.x1, media.y1));
    out.cropbox = QRectF(QPointF(crop.x0, crop.y0), QPointF(crop.x1, crop.y1));
    out.rotate = rotate;
    if (unit > 0 && std::isfinite(unit))
        out.user_unit = unit;
    return out;
}

}  // namespace vivuruzoriz::mupdf

namespace vivuruzoriz::mupdf {

void replace_object(const Document& doc, int num, const Obj& obj)
{
    pdf_document* p = doc.pdf();
    pdf_obj* o = obj.raw();
    guarded([&](fz_context* c) { pdf_update_object(c, p, num, o); });
}

}  // namespace vivuruzoriz::mupdf
