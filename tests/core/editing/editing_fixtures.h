#pragma once
// One-page PDFs for the content-editing tests: a 612 x 792 page whose content is given, with
// F1 Helvetica, F2 Helvetica-Bold, F3 Times-Roman and F4 Courier.
#include "core/document/session.h"
#include "core/editing/text_lines.h"
#include "pdf_builder.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace vivuruzoriz::test {

inline QByteArray page_pdf(const QByteArray& content, const QByteArray& page_extra = {},
                           const QList<QByteArray>& more_objects = {})
{
    QList<QByteArray> objs{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << "
        "/F1 5 0 R /F2 6 0 R /F3 7 0 R /F4 8 0 R /T3 10 0 R >> /XObject << /X1 9 0 R >> >> " +
            page_extra + " >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>",
        "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Length 44 "
        ">>\nstream\nBT /F1 10 Tf 72 100 Td (In a form) Tj ET     \nendstream",
    };
    // Object 10 is the page's /T3 font, or whatever the caller's first object is.
    objs += more_objects.isEmpty() ? QList<QByteArray>{"<< /Type /Font /Subtype /Type1 /BaseFont /Symbol >>"} : more_objects;
    return pdf_from_objects(objs);
}

inline std::unique_ptr<PdfSession> open_page(const QTemporaryDir& dir, const QByteArray& content,
                                             const QByteArray& page_extra = {},
                                             const QList<QByteArray>& more_objects = {})
{
    static int n = 0;
    return PdfSession::open(
        write_file(dir, QStringLiteral("page%1.pdf").arg(++n), page_pdf(content, page_extra, more_objects)));
}

}  // namespace vivuruzoriz::test

namespace vivuruzoriz::test {

// Text of the saved document by pdftotext, and pdffonts' table.
inline QString poppler_text(const QString& file)
{
    QByteArray out;
    if (run_tool("pdftotext", {file, "-"}, &out) != 0)
        return QStringLiteral("<pdftotext failed>");
    return QString::fromUtf8(out).trimmed();
}

inline QString poppler_fonts(const QString& file)
{
    QByteArray out;
    run_tool("pdffonts", {file}, &out);
    return QString::fromUtf8(out);
}

}  // namespace vivuruzoriz::test

namespace vivuruzoriz::test {

// The first page's lines as the editor reads them, joined by " | ".
inline QString all_lines(PdfSession& s)
{
    QStringList all;
    for (const editing::TextLine& l : editing::text_lines(s, 0))
        all << l.text;
    return all.join(QStringLiteral(" | "));
}

// The first line of the first page that holds `part`.
inline std::optional<editing::TextLine> line_with(PdfSession& s, const QString& part)
{
    for (const editing::TextLine& l : editing::text_lines(s, 0))
        if (l.text.contains(part))
            return l;
    return std::nullopt;
}

}  // namespace vivuruzoriz::test
