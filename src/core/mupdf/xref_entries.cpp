/*
 * Answers where an object is stored, and loads one, by object number. MuPDF is called inside
 * guarded blocks that copy plain values out, so no pointer into its table is kept; without a PDF
 * document the entry is free at offset 0 and the loaded object is null.
 */
#include "core/mupdf/xref_entries.h"

#include "core/mupdf/guard.h"

namespace vivuruzoriz::mupdf {
namespace {

XrefEntry::Kind kind_of(char type)
{
    switch (type) {
    case 0:
    case 'f':
        return XrefEntry::Kind::Free;
    case 'n':
        return XrefEntry::Kind::InFile;
    case 'o':
        return XrefEntry::Kind::InObjectStream;
    default:
        return XrefEntry::Kind::Other;
    }
}

}  // namespace

XrefEntry xref_entry(const Document& doc, int num)
{
    pdf_document* p = doc.pdf();
    char type = 0;
    int64_t ofs = 0;
    if (p)
        guarded([&](fz_context* c) {
            const pdf_xref_entry* e = pdf_get_xref_entry_no_null(c, p, num);
            type = e->type;
            ofs = e->ofs;
        });
    return XrefEntry{kind_of(type), ofs};
}

int64_t stored_offset(const Document& doc, int num)
{
    XrefEntry e = xref_entry(doc, num);
    // For an object in a stream, ofs is the stream's number, not a byte position, hence the second
    // lookup.
    if (e.kind == XrefEntry::Kind::InObjectStream)
        e = xref_entry(doc, int(e.offset));
    return e.kind == XrefEntry::Kind::InFile ? e.offset : -1;
}

Obj load_object(const Document& doc, int num)
{
    pdf_document* p = doc.pdf();
    pdf_obj* o = nullptr;
    if (p)
        guarded([&](fz_context* c) { o = pdf_load_object(c, p, num); });
    return Obj::adopt(o);
}

}  // namespace vivuruzoriz::mupdf
