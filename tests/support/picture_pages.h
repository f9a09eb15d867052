#pragma once
// A page that draws one picture, for tests of what happens to pictures.
#include "pdf_builder.h"

#include <QByteArray>
#include <QList>
#include <QRectF>

namespace vivuruzoriz::test {

// A letter-size page that draws one picture, /Im1, over `place` (points, origin bottom-left).
// `image` is the picture's dictionary without /Type, /Subtype and /Length ("/Width 20 /Height 20
// /ColorSpace /DeviceRGB /BitsPerComponent 8"), `data` its stream as stored. Objects 1 to 5 are
// the catalog, the page tree, the page, its content and the picture; `more` follow from 6.
inline QByteArray image_page_pdf(const QByteArray& image, const QByteArray& data, const QRectF& place,
                                 const QList<QByteArray>& more = {})
{
    const auto n = [](double v) { return QByteArray::number(v, 'g', 10); };
    const QByteArray draw = "q " + n(place.width()) + " 0 0 " + n(place.height()) + " " + n(place.x()) + " " +
                            n(place.y()) + " cm /Im1 Do Q";
    const QList<QByteArray> page{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im1 5 0 R >> >> "
        "/Contents 4 0 R >>",
        "<< /Length " + QByteArray::number(draw.size()) + " >>\nstream\n" + draw + "\nendstream",
        "<< /Type /XObject /Subtype /Image " + image + " /Length " + QByteArray::number(data.size()) +
            " >>\nstream\n" + data + "\nendstream",
    };
    return pdf_from_objects(page + more);
}

}  // namespace vivuruzoriz::test
