#pragma once
// Object text, parsing, deep copies between documents and page boxes: what page
// snapshots and content replacement need beyond the basic object handle.
#include "core/mupdf/document.h"
#include "core/mupdf/object.h"
#include "core/mupdf/pages_copy.h"

#include <QByteArray>
#include <QRectF>

namespace vivuruzoriz::mupdf {

// The object in PDF syntax (compact form); references stay "N G R".
QByteArray object_text(const Obj& obj);
// Parses one object written in PDF syntax; references resolve in doc.
Obj parse_object(const Document& doc, const QByteArray& text);
// Whether object number num exists in doc's cross-reference.
bool object_exists(const Document& doc, int num);
// The object stream that object num is stored in, or 0 when it stands on its own.
int holding_object_stream(const Document& doc, int num);
// The length in bytes of the file (or bytes) the document was read from.
qint64 source_length(const Document& doc);

// Deep copies objects into one document; objects shared by several copies are copied once.
// All sources must come from one document.
class GraftMap {
public:
    explicit GraftMap(Document& target);
    GraftMap(const GraftMap&) = delete;
    GraftMap& operator=(const GraftMap&) = delete;
    ~GraftMap();
    Obj graft(const Obj& source);
    // The number that source object num was copied to; 0 when it was not copied.
    int copied(int num) const;
    // Object num of source stands for target's object target_num: grafts reference that
    // object instead of copying num again.
    void reuse(const Document& source, int num, int target_num);

private:
    pdf_document* target_ = nullptr;
    MappedCopies copies_;
};

// The page's effective boxes in PDF user space (inherited entries resolved; crop box
// clipped to the media box) and its rotation normalised to 0, 90, 180 or 270.
struct PageBoxes {
    QRectF mediabox;
    QRectF cropbox;
    int rotate = 0;
    // Points per user-space unit (/UserUnit): page space is user space times this.
    double user_unit = 1;
};
PageBoxes page_boxes(const Document& doc, int index);

}  // namespace vivuruzoriz::mupdf

namespace vivuruzoriz::mupdf {

// Puts obj in place of object number num (the number and every reference to it stay).
void replace_object(const Document& doc, int num, const Obj& obj);

}  // namespace vivuruzoriz::mupdf
