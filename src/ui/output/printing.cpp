/*
 * Takes a print job from the choice of a printer to the last page drawn. print_with_dialog() is
 * the outer flow: it has a starting printer probed, shows the dialog, turns the chosen range and
 * copies into a list of 0-based page indexes and passes that to print_pages(), which draws them
 * one after another. A printer picked in the dialog instead of the starting one is probed before
 * anything is sent to it. Cancelling comes back as nullopt or false, while failures are thrown,
 * mostly as PrintError with text ready to show.
 */
#include "ui/output/printing.h"

#include "core/mupdf/render.h"
#include "core/pages/page_ranges.h"
#include "ui/output/printer_probe.h"
#include "ui/services/background_tasks.h"
#include "ui/services/window_dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProgressDialog>
#include <QRadioButton>
#include <QTimer>

#include <algorithm>
#include <atomic>

namespace vivuruzoriz::printing {

Platform running_platform()
{
#if defined(Q_OS_WIN)
    return Platform::Windows;
#elif defined(Q_OS_MACOS)
    return Platform::MacOS;
#else
    return Platform::Other;
#endif
}

// Platform::Other has no url, so an error built from it carries no settings link.
PrinterSettingsPlace printer_settings(Platform platform)
{
    switch (platform) {
    case Platform::Windows:
        return {QStringLiteral("Windows Settings (Bluetooth & devices ▸ Printers & scanners)"),
                QStringLiteral("ms-settings:printers")};
    case Platform::MacOS:
        return {QStringLiteral("System Settings (Printers & Scanners)"),
                QStringLiteral("x-apple.systempreferences:com.apple.Print-Scan-Settings.extension")};
    case Platform::Other:
        break;
    }
    return {QStringLiteral("your system's printer settings"), std::nullopt};
}

PrintError no_printers_error(Platform platform)
{
    const PrinterSettingsPlace place = printer_settings(platform);
    return PrintError(
        QStringLiteral("No printers are installed on this computer.\n\nAdd a printer in %1, then print again.").arg(place.where),
        place.url);
}

namespace {

// The name is empty when print_pages() writes to a file, and the messages then speak of "The
// printer" alone.
QString who(const QString& name)
{
    return name.isEmpty() ? QStringLiteral("The printer") : QStringLiteral("The printer “%1”").arg(name);
}

}  // namespace

QString unavailable_text(const QString& name, const QString& reason)
{
    const QString why = reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason);
    // Both values go in with a single arg() call, so a "%2" inside a printer name is left as it
    // is.
    return QStringLiteral("%1 is unavailable%2.\n\nCheck that it is turned on and connected to this computer or the "
                          "network, or choose another printer. Nothing was printed.")
        .arg(who(name), why);
}

QString stopped_text(const QString& name, int done, int total)
{
    return QStringLiteral("%1 stopped responding after %2 of %3 pages were sent.\n\nCheck that it is turned on and "
                          "connected, then print again. Pages already sent may still come out.")
        .arg(who(name))
        .arg(done)
        .arg(total);
}

// Only a missing printer or the Error state counts as a problem; a busy printer passes.
std::optional<QString> printer_problem(const QString& name)
{
    QPrinterInfo info = name.isEmpty() ? QPrinterInfo::defaultPrinter() : QPrinterInfo::printerInfo(name);
    if (info.isNull()) {
        if (name.isEmpty())
            return QStringLiteral("no printer is installed");
        return QStringLiteral("it isn't installed on this computer");
    }
    if (info.state() == QPrinter::Error)
        return QStringLiteral("it reports an error");
    // The Windows spooler's offline and paper states are not asked on this system.
    return std::nullopt;
}

PrintRange print_range_of(const QPrinter& printer)
{
    PrintRange r;
    switch (printer.printRange()) {
    case QPrinter::CurrentPage:
        r.kind = PrintRange::CurrentPage;
        break;
    case QPrinter::Selection:
        r.kind = PrintRange::Selection;
        break;
    case QPrinter::PageRange: {
        r.kind = PrintRange::PageRange;
        for (const QPageRanges::Range& range : printer.pageRanges().toRangeList())
            r.ranges.append({range.from, range.to});
        // Kept beside the list as a fallback: pages_to_print() reads from and to only when ranges
        // is empty.
        r.from = printer.fromPage();
        r.to = printer.toPage();
        break;
    }
    default:
        r.kind = PrintRange::All;
    }
    return r;
}

// Turns the 1-based ranges into 0-based indexes. For 10 pages, the ranges 2-3 and 9-12 first give
// 1, 2, 8, 9, 10, 11, and the filter at the end drops 10 and 11. Overlaps are kept, so 1-2 with
// 2-3 prints page 2 twice. The result can be empty, which the caller has to handle.
QList<int> pages_to_print(const PrintRange& range, int page_count, int current, const QList<int>& selection)
{
    QList<int> pages;
    switch (range.kind) {
    case PrintRange::CurrentPage:
        pages = {current};
        break;
    case PrintRange::Selection:
        pages = selection;
        // The selection may arrive in any order, but it is printed in document order.
        std::sort(pages.begin(), pages.end());
        break;
    case PrintRange::PageRange: {
        QList<std::pair<int, int>> ranges = range.ranges;
        // A from of 0 means that no range was set, and the list then stays empty.
        if (ranges.isEmpty() && range.from > 0)
            ranges.append({range.from, range.to});
        for (const auto& [from, to] : ranges) {
            for (int p = from; p <= to; ++p)
                pages.append(p - 1);
        }
        break;
    }
    case PrintRange::All:
        for (int p = 0; p < page_count; ++p)
            pages.append(p);
        break;
    }
    // Applies to every kind, so a current page or a selection outside the document is dropped as
    // well.
    pages.erase(std::remove_if(pages.begin(), pages.end(), [page_count](int p) { return p < 0 || p >= page_count; }),
                pages.end());
    return pages;
}

// For pages 0 and 1 with two copies, collated gives 0, 1, 0, 1 and uncollated gives 0, 0, 1, 1.
QList<int> print_sequence(const Copies& copies, const QList<int>& pages)
{
    // When the driver makes the copies itself, the pages must be listed once. Repeating them here
    // too would turn two copies into four.
    if (copies.count <= 1 || copies.driver_copies)
        return pages;
    QList<int> out;
    if (copies.collate) {
        for (int c = 0; c < copies.count; ++c)
            out += pages;
    } else {
        for (int p : pages) {
            for (int c = 0; c < copies.count; ++c)
                out.append(p);
        }
    }
    return out;
}

namespace {

// Draws one page as large as fits, centred in the area, and turned by 90 degrees when page and
// area differ in orientation.
void draw_page(QPainter& painter, const mupdf::Document& doc, int index, const QRectF& area, int dpi)
{
    const QSizeF page = doc.page_bounds(index).size();
    const bool page_landscape = page.width() > page.height();
    const bool area_landscape = area.width() > area.height();
    // A square counts as portrait here, because neither test holds when width equals height.
    const bool turned = page_landscape != area_landscape;
    const double w = turned ? page.height() : page.width();
    const double h = turned ? page.width() : page.height();
    // The smaller ratio keeps the whole page inside. A page of 612 x 792 in an area of 2400 x 3000
    // gives 3.92 and 3.79, so 3.79 is used: the height is filled and the width becomes about 2318.
    // For a turned page, w and h are already swapped, so the same sum holds.
    const double scale = std::min(area.width() / w, area.height() / h);
    // PDF lengths are in points, 72 to the inch, so 300 dpi is a zoom of about 4.17 and a 612 x
    // 792 page becomes 2550 x 3300 pixels.
    const mupdf::RgbPixels px = mupdf::render_page(doc, index, dpi / 72.0);
    // This QImage doesn't copy the samples but points into px, so px has to live until drawImage()
    // is done.
    const QImage image(reinterpret_cast<const uchar*>(px.samples.constData()), px.width, px.height, px.stride,
                       QImage::Format_RGB888);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // With the origin at the centre of the area, the rotation turns the page in place and the
    // rectangle runs from minus half to plus half its size.
    painter.translate(area.center());
    if (turned)
        painter.rotate(90);
    // Uses the unturned width and height, since the painter's rotation swaps them on paper.
    const QSizeF size(page.width() * scale, page.height() * scale);
    painter.drawImage(QRectF(-size.width() / 2, -size.height() / 2, size.width(), size.height()), image);
    painter.restore();
}

}  // namespace

// Expects a printer that is fully set up, and a sequence with the copies already written out.
// Calls progress before each page with the number of pages finished; false from it aborts the job.
bool print_pages(QPrinter& printer, PdfSession& session, const QList<int>& sequence,
                 const std::function<bool(int, int)>& progress)
{
    if (sequence.isEmpty())
        throw PrintError(QStringLiteral("No pages to print."));
    session.finish_looks();
    const QString name = printer.outputFormat() == QPrinter::NativeFormat ? printer.printerName() : QString();
    QPainter painter;
    if (!painter.begin(&printer))
        throw PrintError(unavailable_text(name, QStringLiteral("it couldn't be started")));
    const int total = int(sequence.size());
    try {
        // Only the bitmap is limited. The area below stays in the printer's own pixels, so a 1200
        // dpi printer gets a 300 dpi image scaled up to fit, which needs a sixteenth of the memory
        // of a full-resolution one.
        const int dpi = std::min(printer.resolution(), MAX_PRINT_DPI);
        const QRect paint = printer.pageLayout().paintRectPixels(printer.resolution());
        // Starts at 0,0 and not at the rectangle's own corner, because the painter's origin is
        // already the corner of the printable area.
        const QRectF area(0, 0, paint.width(), paint.height());
        for (int n = 0; n < total; ++n) {
            if (progress && !progress(n, total)) {
                // The job is aborted before end(), since end() on its own would finish it as a
                // normal job.
                printer.abort();
                painter.end();
                return false;
            }
            // begin() has already opened the first page, so newPage() is called from the second
            // one on; otherwise the job would start with a blank sheet. If it fails at n = 3,
            // three pages were drawn, which is the count reported.
            if (n > 0 && !printer.newPage())
                throw PrintError(stopped_text(name, n, total));
            draw_page(painter, session.doc(), sequence[n], area, dpi);
            // The page just drawn isn't counted, as the printer failed with it.
            if (printer.printerState() == QPrinter::Error || printer.printerState() == QPrinter::Aborted)
                throw PrintError(stopped_text(name, n, total));
        }
        // Brings the display to its end. The answer is ignored because no page is left to cancel.
        if (progress)
            progress(total, total);
    } catch (...) {
        // Abort a job that is still open before the exception goes on to the caller.
        if (painter.isActive()) {
            printer.abort();
            painter.end();
        }
        throw;
    }
    painter.end();
    // end() closes the job, so an error can show up only now, with all pages already sent.
    if (printer.printerState() == QPrinter::Error)
        throw PrintError(stopped_text(name, total, total));
    return true;
}

PageListPrintDialog::PageListPrintDialog(QPrinter* printer, int page_count, QWidget* parent)
    : QPrintDialog(printer, parent), page_count_(page_count)
{
}

namespace {

// The dialog's page-range widgets. QPrintDialog offers no public way to read the typed list
// before it rejects it, nor to choose "All" before its own check runs (setPrintRange only
// sets the printer, and accept() reads the buttons again), so these three are found by the
// names Qt's own form gives them. Where a Qt build names them otherwise, some are missing
// and Qt's own handling is kept.
struct PageRangeWidgets {
    QRadioButton* list = nullptr;
    QLineEdit* text = nullptr;
    QRadioButton* all = nullptr;
    // All three are needed: list and text to read the input, and all to steer Qt's own check.
    bool found() const { return list && text && all; }
};

PageRangeWidgets page_range_widgets(QPrintDialog& dialog)
{
    return {dialog.findChild<QRadioButton*>(QStringLiteral("pagesRadioButton")),
            dialog.findChild<QLineEdit*>(QStringLiteral("pagesLineEdit")),
            dialog.findChild<QRadioButton*>(QStringLiteral("printAll"))};
}

}  // namespace

// Takes over only when the "Pages" list is chosen and its widgets were found. The parsed list goes
// into typed, which print_with_dialog() prefers to the printer's range, because the printer is
// told "All".
void PageListPrintDialog::accept()
{
    // The dialog can be accepted again after a refused attempt, and a list from before must not
    // outlive a switch to another range.
    typed.reset();
    const PageRangeWidgets range = page_range_widgets(*this);
    QRadioButton* list = range.list;
    if (!range.found() || !list->isEnabled() || !list->isChecked()) {
        QPrintDialog::accept();
        return;
    }
    try {
        typed = parse_page_ranges(range.text->text(), page_count_);
    } catch (const PageRangeError& e) {
        // Returning without the base accept() keeps the dialog open, so the user can correct the
        // text.
        window_dialogs().box(this, QMessageBox::Warning, windowTitle(), e.message(), QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    // Has to come before the base accept(), which reads the buttons.
    range.all->setChecked(true);
    QPrintDialog::accept();
    // An accepted dialog is hidden by now, so being visible means that Qt refused.
    if (isVisible()) {
        // Qt kept the dialog open for another reason: leave the user's choice as it was.
        list->setChecked(true);
        typed.reset();
    }
}

// Runs check() as a background task with a progress display. A printer that has passed before
// returns at once and shows nothing.
CheckResult checked_printer(QWidget* parent, const QString& name)
{
    if (known_good(name))
        return std::monostate{};
    const QString first = QStringLiteral("Checking the printer “%1”").arg(name);
    try {
        const std::optional<QString> reason = run_in_background(
            parent, QStringLiteral("Print"), first,
            [&](TaskProgress& progress) {
                return check(name, PROBE_SECONDS, [&](int waited, int limit) { return progress(waited, limit); });
            },
            true, [name](int done, int total) {
                return QStringLiteral("Checking that the printer “%1” is ready: %2 of at most %3 seconds…\nPlease wait…")
                    .arg(name)
                    .arg(done)
                    .arg(total);
            });
        if (reason)
            return *reason;
        return std::monostate{};
    } catch (const Canceled&) {
        // The cancel becomes a value of its own, so callers can end quietly instead of reporting a
        // broken printer.
        return ProbeCanceled{};
    }
}

std::optional<QString> print_with_dialog(QWidget* parent, PdfSession& session, int current, const QList<int>& selection,
                                         const QString& printer_name)
{
    const QStringList names = QPrinterInfo::availablePrinterNames();
    if (names.isEmpty())
        throw no_printers_error();
    // The order of choice is the printer passed in if it is still installed, then the system's
    // default, then the first in the list.
    QString start = names.contains(printer_name) ? printer_name : QPrinterInfo::defaultPrinterName();
    if (start.isEmpty() || !names.contains(start))
        start = names.front();

    // Comes before the QPrinter below is built, because that opens the driver in this process,
    // where a crash would take the program down.
    CheckResult checked = checked_printer(parent, start);
    if (std::holds_alternative<ProbeCanceled>(checked))
        return std::nullopt;
    if (const auto* problem = std::get_if<QString>(&checked)) {
        std::optional<QString> fallback;
        // Takes the first installed entry that isn't the printer that just failed. If there is
        // none, or it doesn't pass its own check, the error names the printer tried first.
        for (const QString& safe : SAFE_PRINTERS) {
            if (safe != start && names.contains(safe)) {
                fallback = safe;
                break;
            }
        }
        if (!fallback || !std::holds_alternative<std::monostate>(checked_printer(parent, *fallback)))
            throw PrintError(unavailable_text(start, *problem));
        window_dialogs().box(parent, QMessageBox::Information, QStringLiteral("Printer Unavailable"),
                             QStringLiteral("The printer “%1” is unavailable (%2).\n\nThe print dialog opens with "
                                            "“%3” instead. If you choose another printer there, VivuruzoRIZ checks it first.")
                                 .arg(start, *problem, *fallback),
                             QMessageBox::Ok, QMessageBox::Ok);
        start = *fallback;
    }

    QPrinter printer(QPrinterInfo::printerInfo(start), QPrinter::HighResolution);
    printer.setDocName(QFileInfo(session.path()).fileName());
    PageListPrintDialog dialog(&printer, session.page_count(), parent);
    dialog.setWindowTitle(QStringLiteral("Print"));
    QAbstractPrintDialog::PrintDialogOptions options = QAbstractPrintDialog::PrintPageRange |
                                                       QAbstractPrintDialog::PrintCurrentPage |
                                                       QAbstractPrintDialog::PrintCollateCopies |
                                                       QAbstractPrintDialog::PrintShowPageSize;
    // The selection is offered as a range only from two pages up.
    if (selection.size() > 1)
        options |= QAbstractPrintDialog::PrintSelection;
    dialog.setOptions(options);
    dialog.setMinMax(1, session.page_count());
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // A typed list wins, even over the range on the printer, which reads "All" in that case.
    const QList<int> pages = dialog.typed ? *dialog.typed
                                          : pages_to_print(print_range_of(printer), session.page_count(), current, selection);
    if (pages.isEmpty())
        throw PrintError(QStringLiteral("The selected page range doesn't contain any pages."));

    // Output to a file involves no printer, so both checks are skipped for it.
    if (printer.outputFormat() == QPrinter::NativeFormat) {
        const QString chosen = printer.printerName();
        // The starting printer has already been probed; only another choice needs a new probe.
        if (chosen != start) {
            const CheckResult again = checked_printer(parent, chosen);
            if (std::holds_alternative<ProbeCanceled>(again))
                return std::nullopt;
            if (const auto* problem = std::get_if<QString>(&again))
                throw PrintError(unavailable_text(chosen, *problem));
        }
        // The probe tests the driver, while this asks the system for the printer's state, so a
        // printer with a working driver can still be refused here.
        if (const auto problem = printer_problem(chosen))
            throw PrintError(unavailable_text(chosen, *problem));
    }

    Copies copies;
    copies.count = printer.copyCount();
    copies.collate = printer.collateCopies();
    copies.driver_copies = printer.supportsMultipleCopies();
    const QList<int> sequence = print_sequence(copies, pages);
    // Counts sheets of the sequence and not pages of the document: 3 pages in 2 copies made here
    // are 6 steps.
    QProgressDialog bar(QStringLiteral("Printing…"), QStringLiteral("Cancel"), 0, int(sequence.size()), parent);
    bar.setWindowTitle(QStringLiteral("Print"));
    bar.setWindowModality(Qt::WindowModal);
    // A job expected to take less than this many milliseconds shows no bar.
    bar.setMinimumDuration(400);
    bool sent = false;
    try {
        sent = print_pages(printer, session, sequence, [&bar](int done, int total) {
            bar.setValue(done);
            // done counts finished pages, so the one in work is done + 1. The final call has done
            // equal to total, and min() keeps it from reading "page 7 of 6".
            bar.setLabelText(QStringLiteral("Printing page %1 of %2…").arg(std::min(done + 1, total)).arg(total));
            // The pages are drawn on this same thread, so without this the bar wouldn't repaint
            // and a click on Cancel wouldn't arrive.
            QApplication::processEvents();
            return !bar.wasCanceled();
        });
    } catch (...) {
        bar.close();
        throw;
    }
    bar.close();
    if (!sent)
        return std::nullopt;
    // For output to a file, the name of the printer the dialog was opened with is returned.
    return printer.outputFormat() == QPrinter::NativeFormat ? printer.printerName() : start;
}

}  // namespace vivuruzoriz::printing
