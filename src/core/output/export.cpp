/*
 * Turns pages of an open document into files of other formats, either writing them here (page
 * pictures, picture-only PDF, PostScript, plain text) or handing the job to the exporter for that
 * format. A call usually enters through export_document, which picks the writer by format and
 * passes the picture formats on to export_images. The writers here check the page list first,
 * report progress page by page, and cancel by throwing out of tick. They write to a temporary file
 * held by an AtomicTarget and put it in place with commit, so an exception before that leaves the
 * target as it was. The one state shared between calls is the page recognizer, kept behind a
 * mutex.
 */
#include "core/output/export.h"

#include "core/mupdf/export_writers.h"
#include "core/output/export_formats.h"
#include "core/output/export_rtf.h"
#include "core/output/export_word.h"
#include "core/output/ghostscript.h"
#include "core/output/tiff_writer.h"
#include "core/recognition/ocr.h"
#include "core/text/reading_order.h"
#include "core/base/files.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QFileInfo>
#include <QMutex>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <deque>
#include <exception>
#include <memory>

namespace vivuruzoriz::output {
namespace {

// value is the key that format_from_value looks up. The extension can't serve for that, because
// several formats share one: ".tif", ".pdf", ".txt" and ".xml" each stand in two rows. image and
// document only answer is_image and is_document; the choice of writer doesn't read them.
struct FormatRow {
    ExportFormat fmt;
    const char* value;
    const char* extension;
    bool image;
    bool document;
};

// row() uses the enum value as an index, so the rows must stand in the order in which ExportFormat
// declares its values, with none left out. A format added in only one of the two places shifts
// every later row to the wrong format. all_formats() returns this same order.
constexpr FormatRow FORMATS[] = {
    {ExportFormat::PDF, "pdf", ".pdf", false, false},
    {ExportFormat::PNG, "png", ".png", true, false},
    {ExportFormat::JPG, "jpg", ".jpg", true, false},
    {ExportFormat::TIFF, "tiff", ".tif", true, false},
    {ExportFormat::TIFF_MULTI, "tiff_multi", ".tif", true, false},
    {ExportFormat::IMAGE_PDF, "image_pdf", ".pdf", true, false},
    {ExportFormat::DOCX, "docx", ".docx", false, true},
    {ExportFormat::RTF, "rtf", ".rtf", false, true},
    {ExportFormat::TXT, "txt", ".txt", false, true},
    {ExportFormat::DOC, "doc", ".doc", false, true},
    {ExportFormat::XLSX, "xlsx", ".xlsx", false, false},
    {ExportFormat::XML_SPREADSHEET, "xml_spreadsheet", ".xml", false, false},
    {ExportFormat::PPTX, "pptx", ".pptx", false, false},
    {ExportFormat::HTML, "html", ".html", false, false},
    {ExportFormat::XML, "xml", ".xml", false, false},
    {ExportFormat::TXT_ACCESSIBLE, "txt_accessible", ".txt", false, false},
    {ExportFormat::PS, "ps", ".ps", false, false},
    {ExportFormat::EPS, "eps", ".eps", false, false},
    {ExportFormat::JPX, "jpx", ".jp2", true, false},
};

// No search and no range check: fmt must be a declared value of the enum that has its row in the
// table.
const FormatRow& row(ExportFormat fmt)
{
    return FORMATS[int(fmt)];
}

// Guards recognizer. Readers take a copy under the lock, so a recognizer replaced during an export
// doesn't change the one that export already holds.
QMutex recognizer_lock;
std::optional<PageRecognizer> recognizer;

}  // namespace

// The one set for this process, else the program's own OCR when its language data is
// installed, else none.
std::optional<PageRecognizer> current_recognizer()
{
    {
        // The inner block ends the lock before the search for language data below, so other
        // threads don't wait on that search.
        QMutexLocker lock(&recognizer_lock);
        if (recognizer)
            return recognizer;
    }
    // The fallback isn't stored in recognizer, so each call asks for the language data again and a
    // recognizer set later still takes precedence.
    const std::optional<QString> tessdata = ocr::find_tessdata();
    if (!tessdata)
        return std::nullopt;
    // The folder is copied into the second function, since the local tessdata is gone by the time
    // the recognizer is used.
    return PageRecognizer{
        [](const mupdf::Document& doc, int index) { return ocr::page_needs_ocr(doc, index); },
        [folder = *tessdata](const mupdf::Document& doc, int index, const QString& language) {
            return ocr::ocr_page_text(doc, index, language, ocr::DEFAULT_DPI, folder);
        }};
}

namespace {

// pages must not be empty, as pages[0] is read without a check; export_images makes sure of it
// with check_pages.
QString export_multipage_tiff(const mupdf::Document& doc, const QList<int>& pages, const QString& target,
                              const ExportOptions& options, const Progress& progress)
{
    const int total = int(pages.size());
    tick(progress, 0, total);
    // Rendered before the AtomicTarget exists, so a first page that can't be drawn fails before
    // any folder or temporary file is made.
    mupdf::RgbPixels first = render(doc, pages[0], options.dpi);
    {
        AtomicTarget out(target);
        // Declared after out and therefore destroyed before it: when a page throws, the writer is
        // gone by the time the temporary file is removed.
        TiffWriter tiff(out.temp());
        tiff.add_page(first, options.dpi);
        // Gives back the first page's pixels before the next page is drawn, so this function holds
        // one page picture at a time. A 612 x 792 point page at 300 dpi is 2550 x 3300 pixels,
        // about 25 MB.
        first = {};
        for (int n = 1; n < total; ++n) {
            tick(progress, n, total);
            tiff.add_page(render(doc, pages[n], options.dpi), options.dpi);
        }
        // The TIFF has to be complete before commit, which syncs the file and moves it to the
        // target.
        tiff.close();
        out.commit();
    }
    tick(progress, total, total);
    return target;
}

// ASCII85 in lines of 76 characters, ended by "~>" (on a line of its own when the last
// line has no room for it). No "<~" in front: PostScript's ASCII85Decode stops with an
// ioerror on it, so the picture would never print.
QByteArray ascii85_lines(const QByteArray& data)
{
    QByteArray body;
    body.reserve(data.size() * 5 / 4 + 16);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    const qsizetype n = data.size();
    for (qsizetype i = 0; i < n; i += 4) {
        // The last group may have 1 to 3 bytes; the loop below fills it up with zero bytes on the
        // right.
        const int len = int(std::min<qsizetype>(4, n - i));
        quint32 word = 0;
        for (int k = 0; k < 4; ++k)
            word = (word << 8) | (k < len ? bytes[i + k] : 0);
        // The short form "z" stands for four zero bytes and is allowed for a full group only. A
        // shorter group of zeros is written out, or the decoder would give back too many bytes.
        if (len == 4 && word == 0) {
            body += 'z';
            continue;
        }
        char group[5];
        // Base 85 digits come out lowest first, so the group is filled from the back. The bytes
        // "Man " make 1298230816, whose digits 24 73 80 78 61 added to '!' give "9jqo^".
        for (int k = 4; k >= 0; --k) {
            group[k] = char('!' + word % 85);
            word /= 85;
        }
        // n input bytes give n + 1 characters, which tells the decoder how many bytes to keep: a
        // full group gives 5, a single zero byte gives "!!".
        body.append(group, len + 1);
    }
    constexpr qsizetype WIDTH = 76;
    QByteArray out;
    out.reserve(body.size() + body.size() / WIDTH + 4);
    qsizetype last = 0;
    for (qsizetype i = 0; i < body.size(); i += WIDTH) {
        if (i > 0)
            out += '\n';
        last = std::min(WIDTH, body.size() - i);
        out.append(body.constData() + i, last);
    }
    // The end mark must stay in one piece. After 74 characters it just fits the line; after 75 or
    // 76 it goes on the next. Empty data leaves last at 0 and gives "~>" alone.
    if (last + 2 > WIDTH)
        out += '\n';
    out += "~>";
    return out;
}

// Writes a decimal point whatever the system's locale and no exponent, the form the PostScript
// numbers here rely on.
QByteArray fixed(double v, int decimals)
{
    return QByteArray::number(v, 'f', decimals);
}

QString not_built(ExportFormat fmt)
{
    return QStringLiteral("Export to \"%1\" isn't available in this version of VivuruzoRIZ.").arg(value(fmt));
}

}  // namespace

QList<ExportFormat> all_formats()
{
    QList<ExportFormat> out;
    for (const FormatRow& r : FORMATS)
        out.append(r.fmt);
    return out;
}

QString value(ExportFormat fmt)
{
    return QString::fromLatin1(row(fmt).value);
}

// The match is exact and case-sensitive; an unknown key gives nullopt, not an exception.
std::optional<ExportFormat> format_from_value(const QString& value)
{
    for (const FormatRow& r : FORMATS) {
        if (value == QLatin1String(r.value))
            return r.fmt;
    }
    return std::nullopt;
}

QString extension(ExportFormat fmt)
{
    return QString::fromLatin1(row(fmt).extension);
}

// True for JPX as well, although export_images refuses it: JPEG 2000 goes through export_document
// to a writer of its own.
bool is_image(ExportFormat fmt)
{
    return row(fmt).image;
}

bool is_document(ExportFormat fmt)
{
    return row(fmt).document;
}

// Passing nullopt brings back the fallback in current_recognizer, the program's own OCR when its
// language data is found.
void set_page_recognizer(std::optional<PageRecognizer> r)
{
    QMutexLocker lock(&recognizer_lock);
    recognizer = std::move(r);
}

// A false from report means the user wants to stop. The exception unwinds the writer, and with it
// any AtomicTarget not yet committed, so callers need no cleanup of their own. Cancelling takes
// effect only where tick is called, mostly between pages.
void tick(const Progress& progress, int done, int total, const QString& stage)
{
    if (!report(progress, done, total, stage))
        throw Canceled(QStringLiteral("Export canceled."));
}

// Accepts indexes from 0 to page_count() - 1 and hands the list back as it came, neither sorted
// nor freed of duplicates. An empty list is an error, so writers may read pages[0] after this.
QList<int> check_pages(const mupdf::Document& doc, const QList<int>& pages)
{
    if (pages.isEmpty())
        throw PdfError(QStringLiteral("No pages selected."));
    const int count = doc.page_count();
    for (int p : pages) {
        if (p < 0 || p >= count)
            throw PdfError(QStringLiteral("Page number out of range."));
    }
    return pages;
}

// Page sizes are in points, 72 to the inch, so the zoom is dpi / 72: at 144 dpi it is 2, and a
// page 612 points wide becomes 1224 pixels wide.
mupdf::RgbPixels render(const mupdf::Document& doc, int index, int dpi)
{
    return mupdf::render_page(doc, index, dpi / 72.0);
}

// Makes missing folders, then picks a temporary path beside the target, so that putting the file
// in place needs no copy from another volume. The path keeps the target's suffix: ".png" for
// "a.png", ".tmp" for a name without one.
AtomicTarget::AtomicTarget(const QString& target) : target_(target)
{
    const QFileInfo info(target);
    if (!QDir().mkpath(info.absolutePath()))
        throw PdfError(QStringLiteral("The folder %1 couldn't be created.").arg(QDir::toNativeSeparators(info.absolutePath())));
    const QString suffix = info.suffix().isEmpty() ? QStringLiteral(".tmp") : QLatin1Char('.') + info.suffix();
    temp_ = storage::temp_path_beside(target, suffix);
}

// Runs after success and failure alike; there is no committed flag. When a writer throws before
// commit, this is what takes the unfinished file away.
AtomicTarget::~AtomicTarget()
{
    storage::remove_quietly(temp_);
}

// The data is synced before the file takes the target's name; the other way round, a power cut
// could leave the target name on a file with missing contents. Whoever writes the temporary file
// must have closed it by now.
void AtomicTarget::commit()
{
    storage::sync_file(temp_);
    storage::replace_with_retry(temp_, target_);
}

// Returns PostScript that draws the picture with its lower left corner at the origin, width by
// height in points, whatever its pixel size. gsave and grestore keep the scaling from reaching
// what follows.
QByteArray ps_image(const mupdf::RgbPixels& picture, double width, double height)
{
    // The rows without their padding, then zlib at level 6 (qCompress puts a 4-byte length first).
    const int row = picture.width * 3;
    QByteArray rgb;
    rgb.reserve(qsizetype(row) * picture.height);
    // Rows in memory are stride bytes apart, which may be more than the width * 3 bytes that
    // /Width promises the decoder; padding left in would skew the picture.
    for (int y = 0; y < picture.height; ++y)
        rgb.append(picture.samples.constData() + qsizetype(y) * picture.stride, row);
    const QByteArray zlib = qCompress(rgb, 6).mid(4);
    const QByteArray pw = QByteArray::number(picture.width);
    const QByteArray ph = QByteArray::number(picture.height);
    QByteArray out = "gsave\n" + fixed(width, 3) + " " + fixed(height, 3) + " scale\n/DeviceRGB setcolorspace\n";
    // The image fills a unit square, and the matrix turns it over because PostScript counts
    // upwards while the rows start at the top: the point (0, 1) maps to row -ph + ph = 0. The data
    // is read from the program text itself, so it must follow "image" and its line break directly;
    // the filter stops at "~>" and the interpreter goes on with grestore.
    out += "<< /ImageType 1 /Width " + pw + " /Height " + ph + " /BitsPerComponent 8 /Decode [0 1 0 1 0 1] /ImageMatrix [" +
           pw + " 0 0 -" + ph + " 0 " + ph + "] /DataSource currentfile /ASCII85Decode filter /FlateDecode filter >> image\n";
    out += ascii85_lines(zlib) + "\ngrestore\n";
    return out;
}

// Writes each page as one picture, for use without Ghostscript. The whole program is built in
// memory first, so a cancel or a failed page comes before the target's folder or file is touched.
QString write_raster_ps(const mupdf::Document& doc, const QList<int>& pages_in, const QString& target,
                        const ExportOptions& options, const Progress& progress, bool eps)
{
    const QList<int> pages = check_pages(doc, pages_in);
    if (eps && pages.size() != 1)
        throw PdfError(QStringLiteral("Encapsulated PostScript holds one page: choose a single page."));
    QString title = doc.metadata("info:Title");
    if (title.isEmpty())
        title = QFileInfo(target).completeBaseName();
    // One byte for each UTF-16 unit of the title: those up to 0xFF keep their value, others become
    // "?".
    QByteArray latin_title;
    for (QChar c : title)
        latin_title += c.unicode() <= 0xff ? char(c.unicode()) : '?';
    const QString stage = QStringLiteral("Exporting page");
    const int total = int(pages.size());
    QByteArray ps = eps ? "%!PS-Adobe-3.0 EPSF-3.0\n" : "%!PS-Adobe-3.0\n";
    ps += "%%Creator: VivuruzoRIZ\n%%Title: " + latin_title + "\n%%LanguageLevel: 3\n";
    if (eps) {
        // %%BoundingBox takes whole numbers, so the size is rounded: 595.28 x 841.89 points gives
        // "0 0 595 842". It starts at 0 0 because ps_image draws from the origin.
        const QSizeF size = doc.page_bounds(pages[0]).size();
        ps += "%%BoundingBox: 0 0 " + QByteArray::number(qint64(std::nearbyint(size.width()))) + " " +
              QByteArray::number(qint64(std::nearbyint(size.height()))) + "\n";
    } else {
        ps += "%%Pages: " + QByteArray::number(total) + "\n";
    }
    ps += "%%EndComments\n";
    for (int n = 0; n < total; ++n) {
        tick(progress, n, total, stage);
        const QSizeF size = doc.page_bounds(pages[n]).size();
        // Page size and showpage are left to the plain PostScript form. An EPS is placed inside
        // another page, and setting the device there would disturb the page around it.
        if (!eps) {
            // Both numbers count pages in the output, not in the document: exporting the pages
            // with indexes 4 and 8 gives 1 and 2.
            ps += "%%Page: " + QByteArray::number(n + 1) + " " + QByteArray::number(n + 1) + "\n";
            ps += "<< /PageSize [" + fixed(size.width(), 2) + " " + fixed(size.height(), 2) + "] >> setpagedevice\n";
        }
        ps += ps_image(render(doc, pages[n], options.dpi), size.width(), size.height());
        if (!eps)
            ps += "showpage\n";
    }
    ps += "%%EOF\n";
    {
        AtomicTarget out(target);
        storage::write_into_reserved(out.temp(), ps);
        out.commit();
    }
    tick(progress, total, total, stage);
    return target;
}

// Gives the files an export will write, in the order of pages. One file for everything keeps the
// target's name, with the extension added only when it has none. Otherwise the target's suffix is
// dropped for the format's own: "report.png" with indexes 0 and 11 gives "report_p001.png" and
// "report_p012.png".
QStringList image_file_names(const QString& target, const QList<int>& pages, ExportFormat fmt)
{
    const QFileInfo info(target);
    if (fmt == ExportFormat::TIFF_MULTI || fmt == ExportFormat::IMAGE_PDF || pages.size() == 1) {
        if (info.suffix().isEmpty())
            return {target + extension(fmt)};
        return {target};
    }
    const int largest = pages.isEmpty() ? 1 : *std::max_element(pages.begin(), pages.end()) + 1;
    // The highest page number sets the width for all names, so they sort in page order; at least 3
    // digits. With page 1200 among them, page 7 becomes "_p0007".
    const int width = std::max(3, int(QString::number(largest).size()));
    const QDir folder = info.dir();
    QStringList out;
    for (int p : pages) {
        const QString name = QStringLiteral("%1_p%2%3")
                                 .arg(info.completeBaseName())
                                 .arg(p + 1, width, 10, QLatin1Char('0'))
                                 .arg(extension(fmt));
        out.append(folder.filePath(name));
    }
    return out;
}

namespace {

// One page file under way on a worker: its temporary file and what the worker threw.
struct PageFile {
    // Keeps the temporary file until the page is committed or dropped; dropping it removes the
    // file, so the worker must be done first.
    std::unique_ptr<AtomicTarget> out;
    // The worker hands its exception over as a value, null on success, and finish_one throws it
    // again on the calling thread with its type unchanged.
    QFuture<std::exception_ptr> written;
};

// PNG and JPEG pages: this thread records each page, workers draw and encode the recorded
// pages side by side, and the files are put in place in page order, so a cancel or failure
// leaves exactly the earlier pages. PNG is drawn in bands, so several pages at once cost
// little memory; JPEG needs a whole page picture, so its pages go one at a time.
QStringList export_page_pictures(const mupdf::Document& doc, const QList<int>& pages, const QStringList& names,
                                 ExportFormat fmt, const ExportOptions& options, const Progress& progress)
{
    // PNG pages carry quality 0 and JPEG pages at least 1, so a JPEG quality of 0 in the options
    // can't be taken for the PNG value.
    const int quality = fmt == ExportFormat::JPG ? std::max(1, options.jpeg_quality) : 0;
    // PNG uses as many workers as the machine has threads, up to 4: 2 threads give 2, 16 give 4.
    const int in_flight = fmt == ExportFormat::PNG ? std::clamp(QThread::idealThreadCount(), 1, 4) : 1;
    const int total = int(pages.size());
    // Declared outside the try block, so on failure its temporary files are removed only after the
    // handler has waited for the workers.
    std::deque<PageFile> pending;
    int finished = 0;
    // Puts the oldest pending page in place; pending must not be empty. The tick comes first, so a
    // cancel leaves this page uncommitted, and result() then blocks until its worker is done. If
    // anything throws, the page stays in pending for the handler to wait on.
    const auto finish_one = [&] {
        tick(progress, finished, total);
        PageFile& f = pending.front();
        if (const std::exception_ptr failed = f.written.result())
            std::rethrow_exception(failed);
        f.out->commit();
        pending.pop_front();
        ++finished;
    };
    try {
        for (int n = 0; n < total; ++n) {
            // Makes room before the next page is recorded: with 4 in flight, the fifth page starts
            // once the first is in place, even when a later one finished earlier.
            if (int(pending.size()) >= in_flight)
                finish_one();
            std::unique_ptr<AtomicTarget> out;
            mupdf::DisplayList page;
            try {
                out = std::make_unique<AtomicTarget>(names[n]);
                // Recording reads the document here; the workers get only the finished list and
                // don't touch doc.
                page = mupdf::DisplayList::record(doc, pages[n]);
            } catch (...) {
                // The pages before this one are still written.
                while (!pending.empty())
                    finish_one();
                throw;
            }
            // Everything the worker needs is moved or copied into it, since the locals of this
            // round end before it does. The path is taken before out moves into pending.
            QFuture<std::exception_ptr> written =
                QtConcurrent::run([page = std::move(page), path = out->temp(), dpi = options.dpi, quality] {
                    try {
                        mupdf::save_page_picture(page, dpi, quality, path);
                        return std::exception_ptr();
                    } catch (...) {
                        return std::current_exception();
                    }
                });
            pending.push_back({std::move(out), std::move(written)});
        }
        while (!pending.empty())
            finish_one();
    } catch (...) {
        // No worker may still write a temporary file once it is removed.
        for (PageFile& f : pending)
            f.written.waitForFinished();
        throw;
    }
    tick(progress, total, total);
    return names;
}

}  // namespace

// The single-file formats go to their own writers. Of the one-file-per-page formats, TIFF is
// written in the loop below on the calling thread, each file committed before the next page
// starts, so a cancel leaves the earlier pages.
QStringList export_images(const mupdf::Document& doc, const QList<int>& pages_in, const QString& target,
                          ExportFormat fmt, const ExportOptions& options, const Progress& progress)
{
    const QList<int> pages = check_pages(doc, pages_in);
    if (fmt == ExportFormat::IMAGE_PDF)
        return {export_image_pdf(doc, pages, target, options, progress)};
    if (fmt == ExportFormat::TIFF_MULTI)
        return {export_multipage_tiff(doc, pages, target, options, progress)};
    if (fmt != ExportFormat::PNG && fmt != ExportFormat::JPG && fmt != ExportFormat::TIFF)
        throw PdfError(not_built(fmt));
    const QStringList names = image_file_names(target, pages, fmt);
    if (fmt != ExportFormat::TIFF)
        return export_page_pictures(doc, pages, names, fmt, options, progress);
    const int total = int(pages.size());
    for (int n = 0; n < total; ++n) {
        tick(progress, n, total);
        AtomicTarget out(names[n]);
        TiffWriter tiff(out.temp());
        tiff.add_page(render(doc, pages[n], options.dpi), options.dpi);
        tiff.close();
        out.commit();
    }
    tick(progress, total, total);
    return names;
}

QString export_image_pdf(const mupdf::Document& doc, const QList<int>& pages_in, const QString& target,
                         const ExportOptions& options, const Progress& progress)
{
    const QList<int> pages = check_pages(doc, pages_in);
    // For this format the list has exactly one name, the target with ".pdf" added when it has no
    // suffix.
    const QString name = image_file_names(target, pages, ExportFormat::IMAGE_PDF).front();
    mupdf::Document out_doc = mupdf::Document::create();
    const int total = int(pages.size());
    for (int n = 0; n < total; ++n) {
        tick(progress, n, total);
        const mupdf::RgbPixels pixels = render(doc, pages[n], options.dpi);
        // The page keeps the size of the original in points; dpi changes only how many pixels the
        // picture has.
        mupdf::add_picture_page(out_doc, pixels, doc.page_bounds(pages[n]).size(), options.compress_images,
                                options.jpeg_quality);
    }
    // The last chance to cancel before saving. 0 of 0 is passed because this step has no page
    // count.
    tick(progress, 0, 0, QStringLiteral("Saving the PDF (%1 pages)…").arg(total));
    {
        AtomicTarget out(name);
        mupdf::WriteOptions w;
        w.garbage = 4;
        w.compress = true;
        w.encryption = mupdf::WriteOptions::Encryption::None;
        out_doc.save(out.temp(), w);
        out_doc.close();
        out.commit();
    }
    tick(progress, total, total);
    return name;
}

QString export_text(const mupdf::Document& doc, const QList<int>& pages_in, const QString& target,
                    const ExportOptions& options, const Progress& progress)
{
    const QList<int> pages = check_pages(doc, pages_in);
    const std::optional<PageRecognizer> ocr = options.ocr_missing_text ? current_recognizer() : std::nullopt;
    // Stops before any page is read, so a text file with unrecognized pages missing isn't written
    // when OCR was asked for.
    if (options.ocr_missing_text && !ocr)
        throw OcrUnavailable();
    const int total = int(pages.size());
    QString text;
    for (int n = 0; n < total; ++n) {
        tick(progress, n, total);
        QString page = ocr && ocr->needs_ocr(doc, pages[n]) ? ocr->page_text(doc, pages[n], options.ocr_language)
                                                             : page_plain_text(doc, pages[n]);
        // One blank where the page shows one gap: the extraction adds its own beside the
        // page's blanks in the wide gaps of justified lines.
        static const QRegularExpression doubled(QStringLiteral("(?<=\\S)  +(?=\\S)"));
        // "a  b" becomes "a b", while indentation and blanks at line ends stay, since the pattern
        // needs a character that isn't white space on both sides.
        page.replace(doubled, QStringLiteral(" "));
        // Drops the page's trailing white space, so each page ends in the one line feed added
        // below, whatever its source.
        qsizetype end = page.size();
        while (end > 0 && page[end - 1].isSpace())
            --end;
        page.truncate(end);
        // A form feed stands between pages, not after the last: pages "A" and "B" give "A", line
        // feed, form feed, "B", line feed. An empty page still adds its line feed.
        if (n > 0)
            text += QChar(0x0C);
        text += page + QLatin1Char('\n');
    }
    {
        AtomicTarget out(target);
        storage::write_into_reserved(out.temp(), text.toUtf8());
        out.commit();
    }
    tick(progress, total, total);
    return target;
}

// Returns the paths written. notes collects remarks for the user and may be null. PNG, JPG, both
// TIFF kinds and the picture-only PDF have no case here and reach export_images at the end.
QStringList export_document(mupdf::Document& doc, const QList<int>& pages, const QString& target,
                            ExportFormat fmt, const ExportOptions& options, const Progress& progress,
                            QStringList* notes)
{
    switch (fmt) {
    case ExportFormat::JPX:
        return export_jpeg2000(doc, pages, target, options, progress);
    case ExportFormat::PS:
    case ExportFormat::EPS:
        // Pages are checked here because this list goes straight to Ghostscript; write_raster_ps
        // checks its own. Pictures are used only when Ghostscript isn't found: an error from the
        // conversion itself goes to the caller.
        if (ghostscript::find())
            return {ghostscript::to_postscript(doc, check_pages(doc, pages), target, fmt == ExportFormat::EPS, progress)};
        if (notes)
            notes->append(QStringLiteral("Ghostscript isn't installed, so the pages were written as pictures (install "
                                         "Ghostscript for PostScript with real text and shapes)."));
        return {write_raster_ps(doc, pages, target, options, progress, fmt == ExportFormat::EPS)};
    case ExportFormat::HTML:
        return {export_html(doc, pages, target, options, progress)};
    case ExportFormat::XML:
        return {export_xml(doc, pages, target, options, progress)};
    case ExportFormat::TXT_ACCESSIBLE:
        return {export_accessible_text(doc, pages, target, options, progress)};
    case ExportFormat::XLSX:
        return {export_xlsx(doc, pages, target, options, progress)};
    case ExportFormat::XML_SPREADSHEET:
        return {export_xml_spreadsheet(doc, pages, target, options, progress)};
    case ExportFormat::PPTX:
        return {export_pptx(doc, pages, target, options, progress)};
    case ExportFormat::DOC:
        return {export_doc(doc, pages, target, options, progress, notes)};
    case ExportFormat::TXT:
        return {export_text(doc, pages, target, options, progress)};
    case ExportFormat::RTF:
        return {export_rtf(doc, pages, target, options, progress)};
    case ExportFormat::DOCX:
        return {export_docx(doc, pages, target, options, progress, notes)};
    case ExportFormat::PDF:
        throw PdfError(QStringLiteral("Export format \"pdf\" isn't written here: PDF output is the page export of "
                                      "the document itself."));
    default:
        break;
    }
    return export_images(doc, pages, target, fmt, options, progress);
}

}  // namespace vivuruzoriz::output
