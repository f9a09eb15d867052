#pragma once
// Builds small PDFs for tests from PDF object syntax, with a correct cross-reference
// table, so assertions can name exact values.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <initializer_list>

namespace vivuruzoriz::test {

// objects[i] is the body of object i+1 ("<< /Type /Catalog /Pages 2 0 R >>", or a
// stream "<< >>\nstream\n...\nendstream"). Object 1 must be the catalog.
QByteArray pdf_from_objects(const QList<QByteArray>& objects, const QByteArray& trailer_extra = {});
// A stream object's body: its data left as it is, after /Length and `dict_extra` (the other
// keys, a filter among them when the data is encoded).
QByteArray raw_stream_object(const QByteArray& dict_extra, const QByteArray& data);
// Objects 1 and 2 of such a list: the catalog, and a page tree of `count` pages whose page
// objects are numbered first, first + stride, first + 2 * stride, …
QList<QByteArray> catalog_and_pages(int count, int first, int stride);

struct TextItem {
    double x = 72;
    double y = 720;  // PDF user space (origin bottom-left)
    double size = 12;
    QByteArray text;
    QByteArray font = "F1";  // F1 Helvetica, F2 Times-Roman, F3 Courier
};

struct PageSpec {
    double width = 612;
    double height = 792;
    int rotate = 0;
    QList<TextItem> items;
};

// Pages with text in the standard fonts (not embedded).
QByteArray text_pdf(const QList<PageSpec>& pages);
// n letter-size pages, page i saying "Page i+1".
QByteArray numbered_pdf(int pages);
// A 60 x 30 page filled green: an item's appearance source.
QByteArray green_source();

// Writes bytes into dir as name (folders in the name are made) and returns the path.
QString write_file(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes);
QByteArray read_file(const QString& path);
// broken.png in dir: a PNG signature followed by a damaged header, which decoders refuse.
QString write_broken_png(const QTemporaryDir& dir);

// The MuPDF command-line tool built with the program, and optional outside tools.
QString mutool_path();
// Runs program with args; returns exit code (-1 if it could not start) and output.
int run_tool(const QString& program, const QStringList& args, QByteArray* output = nullptr);
bool tool_available(const QString& program);
// The number of pages qpdf reads in path; -1 when qpdf is missing or can't read it.
int qpdf_page_count(const QString& path);
// As another program replacing a file does (qpdf --replace-input, most editors): a new file
// written beside it and renamed over it. False when that failed.
bool replace_like_another_program(const QTemporaryDir& dir, const QString& path, const QByteArray& bytes);
// A file's text as UTF-8, without a byte-order mark.
QString file_text(const QString& path);
// One member of a zip file (an Office document) as unzip gives it.
QString zip_member(const QString& zip, const QString& member);
// The first of `tools` that isn't installed; empty when all are.
inline QString missing_tool(std::initializer_list<const char*> tools)
{
    for (const char* tool : tools)
        if (!tool_available(QString::fromLatin1(tool)))
            return QString::fromLatin1(tool);
    return {};
}
// Page 1 of a file as poppler's pdftoppm draws it at 50 dpi; empty when pdftoppm failed.
QByteArray poppler_first_page(const QString& pdf);

}  // namespace vivuruzoriz::test

namespace vivuruzoriz::test {

// A page drawn by a raw content stream. Resources: /F1 Helvetica, /F2 Times-BoldItalic,
// /F3 Courier (WinAnsi), and /Im1, a 2 x 2 RGB picture (red, green, blue, white).
struct ContentPage {
    double width = 612;
    double height = 792;
    int rotate = 0;
    QByteArray content;
};
// `info` is the body of the document information dictionary ("/Title (A&B)"), or empty.
QByteArray content_pdf(const QList<ContentPage>& pages, const QByteArray& info = {});

}  // namespace vivuruzoriz::test
