#include "hidden_layer_pdf.h"
#include "pdf_builder.h"

#include <QList>

namespace vivuruzoriz::test {

QByteArray hidden_layer_pdf(bool scan)
{
    const QByteArray content = "BT /F1 12 Tf 72 720 Td (Visible words) Tj ET "
                               "/OC /H BDC BT /F1 12 Tf 72 700 Td (Classified plan) Tj ET EMC";
    const QByteArray picture = "q 300 0 0 300 100 300 cm /Im Do Q";
    QByteArray kids = "3 0 R";
    if (scan)
        kids += " 8 0 R";
    QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [5 0 R] /D << /OFF [5 0 R] >> >> >>",
        "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray(scan ? "2" : "1") + " >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 6 0 R >> "
        "/Properties << /H 5 0 R >> >> /Contents 4 0 R >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /OCG /Name (Draft) >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 "
        "/Length 4 >>\nstream\n\x10\x80\x80\x10\nendstream",
    };
    if (scan) {
        objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im 7 0 R >> "
                       ">> /Contents 9 0 R >>");
        objects.append("<< /Length " + QByteArray::number(picture.size()) + " >>\nstream\n" + picture + "\nendstream");
    }
    return pdf_from_objects(objects);
}

}  // namespace vivuruzoriz::test
