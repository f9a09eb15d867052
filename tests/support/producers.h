#pragma once
// Documents made by the programs that make most real PDFs: pdflatex, groff, LibreOffice and
// img2pdf. Each returns the path of the PDF it wrote into dir, or an empty string with the
// reason in *why (the producer is missing or failed), so a test can skip with that reason.
// Results are kept in a cache folder keyed by the input, because LibreOffice needs seconds.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

namespace vivuruzoriz::test {

// `tex` is a whole LaTeX document; it is run twice so outlines and references resolve.
QString latex_pdf(const QTemporaryDir& dir, const QString& name, const QByteArray& tex, QString* why);
// The same through lualatex, whose fontspec embeds OpenType fonts as CID-keyed CFF.
QString lualatex_pdf(const QTemporaryDir& dir, const QString& name, const QByteArray& tex, QString* why);
// The same through latex and dvipdfmx, as TeX slides and Japanese documents are often made.
QString dvipdfmx_pdf(const QTemporaryDir& dir, const QString& name, const QByteArray& tex, QString* why);
// A three-page LaTeX manual with hyperref: table of contents, cross references, a web link,
// all links without a /F entry as pdflatex writes them.
QString latex_linked_manual(const QTemporaryDir& dir, QString* why);
// A seven-page hyperref article: page 1 the contents (links to every heading), then
// 2 "Alpha" with "Alpha detail", 3 "Beta", 4 "Beta detail", 5 "Gamma", 6 "Delta", 7 "Delta
// detail"; each section's text refers to another one, and page 7 has a web link.
QString latex_book(const QTemporaryDir& dir, QString* why);
// Two pdflatex pages. Page 1: "First visible line of text.", then "Classified hidden remark." in
// a layer that is switched off, written with \pdfliteral so the layer's block holds bare
// "1 0 0 1 x y cm" moves, then "A visible statement follows here." and "More visible lines
// at the end."; page 2: "Zebra crossing on the second page."
QString latex_hidden_layer_pdf(const QTemporaryDir& dir, QString* why);
// One pdflatex page, "Harriet Quimby was the first woman to fly across the English Channel.",
// with the file "quimby-notes.txt" (description "Notes by Harriet Quimby", content "Her
// mechanic kept these notes on the Bleriot monoplane.") attached the way embedfile attaches
// it: in the document's list of files and the catalog's /AF. embedfile is not installed
// here, so the same objects are written with pdfTeX's own primitives.
QString latex_attached_file_pdf(const QTemporaryDir& dir, QString* why);
// The /F flags of every link annotation on the pages (0 where absent), page by page, as qpdf
// reads the file; none when qpdf is missing or can't read it (then *why says so).
std::optional<QList<int>> qpdf_link_flags(const QString& path, QString* why);
// `source` is groff input; `args` come before the input (macro packages: {"-ms"}).
QString groff_pdf(const QTemporaryDir& dir, const QString& name, const QByteArray& source,
                  const QStringList& args, QString* why);
// `source` is a document LibreOffice opens by the extension in `source_name` (".fodt" flat
// ODF text with forms, ".txt", ".html"...); it is converted headless with its own profile.
// With `tagged`, as a tagged PDF (its structure tree written).
QString libreoffice_pdf(const QTemporaryDir& dir, const QString& source_name, const QByteArray& source,
                        QString* why, bool tagged = false);
// An existing file converted headless by LibreOffice into out_dir: `to` is what
// --convert-to takes ("txt:Text (encoded):UTF8", "pdf"). Returns the path of the result, or an
// empty string with the reason in *why. Never cached: the input is what a test checks.
QString libreoffice_convert(const QString& input, const QString& to, const QString& out_dir, QString* why);
// `html` is a whole web page, printed to PDF by headless Chromium as "Print to PDF" does (Skia,
// CID TrueType fonts, a tagged document), without the date and title header and footer.
QString chromium_pdf(const QTemporaryDir& dir, const QString& name, const QByteArray& html, QString* why);
// The pictures (paths of PNG/JPEG files) wrapped one per page, as scanning tools do.
QString img2pdf_pdf(const QTemporaryDir& dir, const QString& name, const QStringList& pictures, QString* why);
// A scanned PDF (img2pdf_pdf) with ocrmypdf's recognized text laid invisibly over each page.
QString ocrmypdf_pdf(const QTemporaryDir& dir, const QString& name, const QString& scan_pdf, QString* why);

// A scanned page of English prose: a page set by groff, rendered gray by pdftoppm at dpi
// and turned `turn` degrees clockwise by ImageMagick; a PNG in dir.
QString scanned_prose_png(const QTemporaryDir& dir, const QString& name, int dpi, int turn, QString* why);
// A dense page of English prose in two columns, set by pdflatex (10 pt, letter paper),
// rendered gray by pdftoppm at dpi; a PNG in dir.
QString two_column_prose_png(const QTemporaryDir& dir, const QString& name, int dpi, QString* why);
// An empty letter page as a scanner gives it: gray paper with strong noise, tilted 2°, at
// dpi; a PNG in dir made by ImageMagick (the same pixels every time).
QString noisy_paper_png(const QTemporaryDir& dir, const QString& name, int dpi, QString* why);

}  // namespace vivuruzoriz::test
