#pragma once
// The structured-text writers: a web page, XML of the page structure, accessible text in
// reading order, JPEG 2000 pictures, spreadsheets (Excel and XML Spreadsheet 2003),
// PowerPoint slides and Word 97-2003.
#include "core/mupdf/structured_text.h"
#include "core/output/export.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace vivuruzoriz::output {

QString export_html(mupdf::Document& doc, const QList<int>& pages, const QString& target,
                    const ExportOptions& options = {}, const Progress& progress = {});
QString export_xml(mupdf::Document& doc, const QList<int>& pages, const QString& target,
                   const ExportOptions& options = {}, const Progress& progress = {});
QString export_accessible_text(const mupdf::Document& doc, const QList<int>& pages, const QString& target,
                               const ExportOptions& options = {}, const Progress& progress = {});
QStringList export_jpeg2000(const mupdf::Document& doc, const QList<int>& pages, const QString& target,
                            const ExportOptions& options = {}, const Progress& progress = {});

// The page's paragraphs in reading order; a picture is the paragraph "[Picture]".
QStringList paragraphs(const mupdf::Document& doc, int index);

// The document's language tag from the catalog's /Lang ("ar-EG"), else "en".
QString document_language(const mupdf::Document& doc);

// The metadata title, else the target's file name without its suffix.
QString export_title(const mupdf::Document& doc, const QString& target);

// Text safe inside XML 1.0: characters XML forbids (most control characters, lone
// surrogates, U+FFFE and U+FFFF) are dropped, then &, < and > escaped, and the double
// quote too when `attribute`.
QString xml_escape(const QString& text, bool attribute = false);
// The text without the characters XML 1.0 forbids, raw or as character references.
QString xml_safe(const QString& text);

// A spreadsheet cell: text, a number (qlonglong or double) or a Percent.
using Cell = QVariant;
using Row = QList<Cell>;

// A percentage as its fraction (5.6% is 0.056) and the decimals it was written with (1), so
// a spreadsheet shows it as it was printed.
struct Percent {
    double value = 0;
    int decimals = 0;
    bool operator==(const Percent&) const = default;
};

// A text line as cells: a span joins the cell before it (after a space) when the gap is
// under 1.5 times its size, else starts a new one. Empty spans are skipped.
Row line_cells(const mupdf::PageLine& line);
// One page as spreadsheet rows in reading order: each table's cells in place, other text one
// row per printed line (its pieces side by side as cells).
QList<Row> page_rows(const mupdf::Document& doc, int index);
// The cell as a number when its text reads as one ("1,234.50", "$99", "12%", "(5)"), else unchanged.
Cell number_cell(const Cell& cell);
// The shortest text that reads back as the same number.
QString number_text(const Cell& cell);

QString export_xlsx(const mupdf::Document& doc, const QList<int>& pages, const QString& target,
                    const ExportOptions& options = {}, const Progress& progress = {});
QString export_xml_spreadsheet(const mupdf::Document& doc, const QList<int>& pages, const QString& target,
                               const ExportOptions& options = {}, const Progress& progress = {});
QString export_pptx(mupdf::Document& doc, const QList<int>& pages, const QString& target,
                    const ExportOptions& options = {}, const Progress& progress = {});
QString export_doc(mupdf::Document& doc, const QList<int>& pages, const QString& target,
                   const ExportOptions& options = {}, const Progress& progress = {}, QStringList* notes = nullptr);

}  // namespace vivuruzoriz::output

Q_DECLARE_METATYPE(vivuruzoriz::output::Percent)
