#pragma once
// Two pages of Helvetica text; on page 1 a red box is painted half see-through over part of
// it ("Seen through the box" / "A plain page").
#include "pdf_builder.h"

#include <QByteArray>

namespace vivuruzoriz::test {

inline QByteArray see_through_pdf()
{
    const QByteArray first = "BT /F1 24 Tf 72 700 Td (Seen through the box) Tj ET\n/GS1 gs 1 0 0 rg 60 660 200 80 re f\n";
    const QByteArray second = "BT /F1 24 Tf 72 700 Td (A plain page) Tj ET\n";
    const auto stream = [](const QByteArray& data) {
        return "<< /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "endstream";
    };
    return pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] >>",
        "<< /Type /Page /Parent 2 0 R /Contents 5 0 R"
        " /Resources << /Font << /F1 7 0 R >> /ExtGState << /GS1 << /ca 0.5 >> >> >> >>",
        "<< /Type /Page /Parent 2 0 R /Contents 6 0 R /Resources << /Font << /F1 7 0 R >> >> >>",
        stream(first),
        stream(second),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    });
}

}  // namespace vivuruzoriz::test
