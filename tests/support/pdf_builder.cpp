/*
 * Writes test PDFs as text and runs command-line tools on files. The page builders list object
 * bodies in an order that must match the numbers in their references, and pdf_from_objects numbers
 * them by position and records their offsets; green_source goes through the program's MuPDF
 * wrapper instead. The functions that ask other programs rely on run_tool, whose merged output and
 * exit code shape what they return.
 */
#include "pdf_builder.h"

#include "core/markup/appearance.h"
#include "core/mupdf/document.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cstdio>

namespace vivuruzoriz::test {

// /Length leaves out the newline before endstream. The data may hold any bytes, zeros included.
QByteArray raw_stream_object(const QByteArray& dict_extra, const QByteArray& data)
{
    return "<< /Length " + QByteArray::number(data.size()) + " " + dict_extra + ">>\nstream\n" + data + "\nendstream";
}

QByteArray pdf_from_objects(const QList<QByteArray>& objects, const QByteArray& trailer_extra)
{
    QByteArray out = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended: the header is 15 bytes, so object 1's row reads
        // "0000000015 00000 n ".
        offsets.append(out.size());
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    // Rows must stay 20 bytes long, the blank before the newline included, because readers find a
    // row by multiplying. The count is one above the number of objects, for the free entry 0.
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype off : offsets)
        out += QByteArray::number(off).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R " + trailer_extra +
           " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

namespace {
// Trailing zeros go: 612.0 gives 612. Keep nonzero sizes between 0.0001 and 1e10, as outside that
// range 'g' turns to exponents, which PDF numbers don't have.
QByteArray num(double v) { return QByteArray::number(v, 'g', 10); }
}  // namespace

// Count 3, first 6 and stride 2 give the kids 6, 8 and 10, leaving 7, 9 and 11 for the page
// contents.
QList<QByteArray> catalog_and_pages(int count, int first, int stride)
{
    QByteArray kids;
    for (int i = 0; i < count; ++i)
        kids += QByteArray::number(first + stride * i) + " 0 R ";
    return {"<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(count) + " >>"};
}

QByteArray text_pdf(const QList<PageSpec>& pages)
{
    // 1 catalog, 2 pages, 3-5 fonts, then page + content pairs.
    QList<QByteArray> objs = catalog_and_pages(int(pages.size()), 6, 2);
    objs << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    objs << "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>";
    objs << "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>";
    for (int i = 0; i < pages.size(); ++i) {
        const PageSpec& p = pages[i];
        QByteArray content;
        for (const TextItem& t : p.items) {
            QByteArray escaped = t.text;
            // Backslashes go first; after the brackets, the ones just added would be doubled and
            // the brackets would end the string again.
            escaped.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)");
            content += "BT /" + t.font + " " + num(t.size) + " Tf " + num(t.x) + " " + num(t.y) + " Td (" +
                       escaped + ") Tj ET\n";
        }
        // Page i is object 6 + 2i and its content 7 + 2i, so the two are appended in this order
        // with nothing between.
        objs << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + num(p.width) + " " + num(p.height) +
                    "] /Rotate " + QByteArray::number(p.rotate) +
                    " /Resources << /Font << /F1 3 0 R /F2 4 0 R /F3 5 0 R >> >> /Contents " +
                    QByteArray::number(7 + 2 * i) + " 0 R >>";
        objs << "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream";
    }
    return pdf_from_objects(objs);
}

QByteArray numbered_pdf(int pages)
{
    QList<PageSpec> specs;
    for (int i = 0; i < pages; ++i) {
        PageSpec p;
        p.items.append(TextItem{72, 720, 24, "Page " + QByteArray::number(i + 1)});
        specs.append(p);
    }
    return text_pdf(specs);
}

QByteArray green_source()
{
    mupdf::Document doc = mupdf::Document::create();
    doc.insert_page(-1, QRectF(0, 0, 60, 30), 0, doc.new_dict(), "0 1 0 rg 0 0 60 30 re f");
    return finish_pdf(doc);
}

QString write_file(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return {};
    return path;
}

int qpdf_page_count(const QString& path)
{
    QByteArray out;
    // qpdf exits with 3 when it only warns, so a file it reads with warnings gives -1 too.
    if (run_tool(QStringLiteral("qpdf"), {QStringLiteral("--show-npages"), path}, &out) != 0)
        return -1;
    return out.trimmed().toInt();
}

bool replace_like_another_program(const QTemporaryDir& dir, const QString& path, const QByteArray& bytes)
{
    const QString beside = write_file(dir, QStringLiteral("other-program.tmp"), bytes);
    // The rename swaps the file in one step, and a program that has the old one open goes on
    // reading the old contents. It fails across file systems, so `path` has to be on the one that
    // holds `dir`.
    return !beside.isEmpty() && ::rename(QFile::encodeName(beside).constData(), QFile::encodeName(path).constData()) == 0;
}

QString write_broken_png(const QTemporaryDir& dir)
{
    static const char chunk[] = "\0\0\0\x0dIHDR garbage that is not a header";
    // The explicit lengths matter: the chunk starts with zero bytes, at which a plain string would
    // end. The -1 leaves out the closing zero.
    return write_file(dir, QStringLiteral("broken.png"),
                      QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(chunk, sizeof(chunk) - 1));
}

QByteArray read_file(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QString mutool_path() { return QStringLiteral(VIVURUZORIZ_TEST_MUTOOL); }

QByteArray poppler_first_page(const QString& pdf)
{
    QByteArray pixels;
    // Without an output name pdftoppm writes the picture to standard output; a letter page at 50
    // dpi is 425 x 550 pixels.
    if (run_tool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("50"), QStringLiteral("-f"),
                                             QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"), pdf},
                 &pixels) != 0)
        return {};
    return pixels;
}

QString file_text(const QString& path)
{
    return QString::fromUtf8(read_file(path)).remove(QChar(0xFEFF));
}

QString zip_member(const QString& zip, const QString& member)
{
    QByteArray out;
    // The exit code is ignored, so a failed unzip gives its message as the text; `out` stays empty
    // only if nothing was printed or it didn't start.
    run_tool(QStringLiteral("unzip"), {QStringLiteral("-p"), zip, member}, &out);
    return QString::fromUtf8(out);
}

int run_tool(const QString& program, const QStringList& args, QByteArray* output)
{
    QProcess p;
    // Callers that parse the output also get what the program wrote to standard error.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // *output is left untouched on this path.
    if (!p.waitForStarted(10000))
        return -1;
    // A bound for a hung program; a busy machine may take minutes over a large file.
    p.waitForFinished(600000);
    if (output)
        *output = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

bool tool_available(const QString& program)
{
    // A name with a slash is taken as a path and only has to exist; a bare name is searched for in
    // PATH.
    return program.contains(QLatin1Char('/')) ? QFile::exists(program)
                                              : !QStandardPaths::findExecutable(program).isEmpty();
}

}  // namespace vivuruzoriz::test

namespace vivuruzoriz::test {

QByteArray content_pdf(const QList<ContentPage>& pages, const QByteArray& info)
{
    // 1 catalog, 2 pages, 3-5 fonts, 6 picture, then page + content pairs, then the info.
    QList<QByteArray> objs = catalog_and_pages(int(pages.size()), 7, 2);
    objs << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    objs << "<< /Type /Font /Subtype /Type1 /BaseFont /Times-BoldItalic /Encoding /WinAnsiEncoding >>";
    objs << "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>";
    const QByteArray pixels("\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\xff", 12);
    objs << "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
            "/Length 12 >>\nstream\n" + pixels + "\nendstream";
    for (int i = 0; i < pages.size(); ++i) {
        const ContentPage& p = pages[i];
        objs << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + num(p.width) + " " + num(p.height) + "] /Rotate " +
                    QByteArray::number(p.rotate) +
                    " /Resources << /Font << /F1 3 0 R /F2 4 0 R /F3 5 0 R >> /XObject << /Im1 6 0 R >> >> "
                    "/Contents " + QByteArray::number(8 + 2 * i) + " 0 R >>";
        objs << "<< /Length " + QByteArray::number(p.content.size()) + " >>\nstream\n" + p.content + "\nendstream";
    }
    QByteArray trailer;
    if (!info.isEmpty()) {
        // Appended last, so the list's size is its object number: 11 with two pages, after 6
        // shared objects and 4 for the pages.
        objs << "<< " + info + " >>";
        trailer = "/Info " + QByteArray::number(objs.size()) + " 0 R";
    }
    return pdf_from_objects(objs, trailer);
}

}  // namespace vivuruzoriz::test
