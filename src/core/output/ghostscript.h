#pragma once
// Ghostscript as an outside program: standard PDF copies (PDF/A-2b, PDF/X-3, PDF/E-1) and
// vector PostScript. It always runs with its default safety on, from an argument list.
#include "core/base/errors.h"
#include "core/base/progress.h"
#include "core/mupdf/document.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace vivuruzoriz::output::ghostscript {

// (key, name shown to the user)
const QList<QPair<QString, QString>>& standards();

// The converted copy would have fewer links than the document; nothing was written.
class LinksWouldBeLost : public PdfError {
public:
    LinksWouldBeLost(int lost, int total)
        : PdfError(QStringLiteral("The converted copy would lose %1 of the document's %2 links "
                                  "(Ghostscript left them out).")
                       .arg(lost)
                       .arg(total)),
          lost(lost), total(total)
    {
    }
    int lost;
    int total;
};

// Pages that Ghostscript had to turn into pictures (for PDF/X, pages with see-through
// parts): their text is gone from the copy.
class PagesBecomePictures : public PdfError {
public:
    explicit PagesBecomePictures(const QList<int>& pages);
    QList<int> pages;  // 0-based
};

// "page 3", "pages 1, 4 and 7"
QString page_list_text(const QList<int>& pages);

struct ConvertOptions {
    // Write the copy even when Ghostscript left links out.
    bool allow_lost_links = false;
    // Write the copy even when pages became pictures.
    bool allow_pictures = false;
};

// Links on all pages of the document.
int count_links(const mupdf::Document& doc);

// The Ghostscript executable, searched anew at every call.
std::optional<QString> find();

// Writes the standard-conforming copy of doc to target; returns Ghostscript's messages.
// Raises LinksWouldBeLost, before target is touched, when links went missing on the way,
// and PagesBecomePictures when pages lost their text (a note says so when it is allowed).
QStringList convert_standard(mupdf::Document& doc, const QString& target, const QString& standard,
                             const Progress& progress = {}, const ConvertOptions& options = {});

// Vector PostScript of the pages in order, or EPS of exactly one page.
QString to_postscript(mupdf::Document& doc, const QList<int>& pages, const QString& target, bool eps = false,
                      const Progress& progress = {});

// Exposed for tests.
QString require();
QString home(const QString& gs);
// A pdfmark text string: an escaped literal, or UTF-16BE in hex beyond printable ASCII.
QString ps_string(const QString& text);
// A file name for Ghostscript to open: its bytes, escaped.
QString ps_path(const QString& path);
QStringList run(const QStringList& args, int total, const Progress& progress, const QString& stage);
QList<int> version(const QString& folder_name);
// The newest gs*/bin/gswin*c.exe under the first of the roots that has one.
std::optional<QString> newest_in_program_files(const QStringList& roots);
void mark_pdfe(const QString& path);
// Sets the title of a PDF file in its information dictionary and its XMP (dc:title) by an
// incremental update; false when both already had it.
bool put_title(const QString& path, const QString& title);

}  // namespace vivuruzoriz::output::ghostscript
