#pragma once
// Writing chosen pages of a document into another file format. Every function takes a
// document that belongs to the caller alone (a private copy), so it can run on a worker.
#include "core/base/errors.h"
#include "core/base/progress.h"
#include "core/mupdf/document.h"
#include "core/mupdf/render.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace vivuruzoriz::output {

enum class ExportFormat {
    PDF,
    PNG,
    JPG,
    TIFF,
    TIFF_MULTI,
    IMAGE_PDF,
    DOCX,
    RTF,
    TXT,
    DOC,
    XLSX,
    XML_SPREADSHEET,
    PPTX,
    HTML,
    XML,
    TXT_ACCESSIBLE,
    PS,
    EPS,
    JPX,
};

// Every member, in declaration order.
QList<ExportFormat> all_formats();
// The text stored in the `export_format` setting.
QString value(ExportFormat fmt);
std::optional<ExportFormat> format_from_value(const QString& value);
QString extension(ExportFormat fmt);
bool is_image(ExportFormat fmt);
bool is_document(ExportFormat fmt);

struct ExportOptions {
    int dpi = 150;
    int jpeg_quality = 85;
    bool compress_images = true;
    bool ocr_missing_text = false;
    QString ocr_language = QStringLiteral("eng");

    bool operator==(const ExportOptions&) const = default;
};

class OcrUnavailable : public PdfError {
public:
    OcrUnavailable()
        : PdfError(QStringLiteral("Text recognition (OCR) needs Tesseract language data, which wasn't found. "
                                  "Install Tesseract OCR, or set TESSDATA_PREFIX to its tessdata folder.")) {}
};

// Text recognition as the exports see it: the program's OCR when its language data is
// installed; without it asking for recognized text fails with OcrUnavailable.
struct PageRecognizer {
    std::function<bool(const mupdf::Document&, int index)> needs_ocr;
    std::function<QString(const mupdf::Document&, int index, const QString& language)> page_text;
};
void set_page_recognizer(std::optional<PageRecognizer> recognizer);
// The recognizer set above, else the program's OCR when its language data is found, else none.
std::optional<PageRecognizer> current_recognizer();

// Writes the pages in `fmt` and returns every file written, in page order. `notes`, when
// given, collects sentences for the user about content that was left out or degraded.
QStringList export_document(mupdf::Document& doc, const QList<int>& pages, const QString& target,
                            ExportFormat fmt, const ExportOptions& options = {}, const Progress& progress = {},
                            QStringList* notes = nullptr);

QStringList export_images(const mupdf::Document& doc, const QList<int>& pages, const QString& target,
                          ExportFormat fmt, const ExportOptions& options = {}, const Progress& progress = {});
QString export_image_pdf(const mupdf::Document& doc, const QList<int>& pages, const QString& target,
                         const ExportOptions& options = {}, const Progress& progress = {});
QString export_text(const mupdf::Document& doc, const QList<int>& pages, const QString& target,
                    const ExportOptions& options = {}, const Progress& progress = {});

// PostScript, or EPS of exactly one page, with every page as a picture at options.dpi: the
// form written when Ghostscript isn't there to write real text and shapes.
QString write_raster_ps(const mupdf::Document& doc, const QList<int>& pages, const QString& target,
                        const ExportOptions& options = {}, const Progress& progress = {}, bool eps = false);
// The picture's PostScript: zlib data in ASCII85, filling the unit square
// scaled to width x height points, first row at the top.
QByteArray ps_image(const mupdf::RgbPixels& picture, double width, double height);

// One name for a one-file result, else target's stem + "_p" + zero-filled page number.
QStringList image_file_names(const QString& target, const QList<int>& pages, ExportFormat fmt);

// Shared by every writer.
// Reports progress; throws Canceled when the callback answers false.
void tick(const Progress& progress, int done, int total, const QString& stage = {});
// The pages, or PdfError "No pages selected." / "Page number out of range.".
QList<int> check_pages(const mupdf::Document& doc, const QList<int>& pages);
// The page as RGB without alpha at `dpi`, annotations drawn.
mupdf::RgbPixels render(const mupdf::Document& doc, int index, int dpi);

// The temporary file of one output: the writer writes temp(), commit() moves it over the
// target; without commit the target is left as it was and the temporary file goes away.
class AtomicTarget {
public:
    explicit AtomicTarget(const QString& target);
    ~AtomicTarget();
    AtomicTarget(const AtomicTarget&) = delete;
    AtomicTarget& operator=(const AtomicTarget&) = delete;
    const QString& temp() const { return temp_; }
    const QString& target() const { return target_; }
    void commit();

private:
    QString target_;
    QString temp_;
};

}  // namespace vivuruzoriz::output
