/*
 * Runs the window's export and print commands, from the menu action to the message shown at the
 * end. An export goes from export_dialog(), which gathers choices and remembers them in the
 * settings, to export_to(), which writes the files; plain PDF branches off to export_pages().
 * Other formats are made from a serialized copy of the session, not from the open document itself.
 * Failures are caught here and turned into message boxes, so callers see only an empty or false
 * result. Commands do nothing when no document is open.
 */
#include "ui/output/output_commands.h"
#include "core/base/files.h"
#include "ui/services/window_dialogs.h"

#include "core/recognition/ocr.h"

#include "core/document/session.h"
#include "core/output/ghostscript.h"
#include "core/pages/page_structure.h"
#include "core/base/error_log.h"
#include "core/storage/settings.h"
#include "ui/output/export_dialog.h"
#include "ui/output/printing.h"
#include "ui/services/background_tasks.h"
#include "ui/viewer/page_view.h"

#include <QMainWindow>
#include <QAction>
#include <QDesktopServices>
#include <QDialog>
#include <QPushButton>
#include <QUrl>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

namespace vivuruzoriz {

using output::ExportFormat;

// Appends the extension and never replaces one: report.v2 keeps its .v2 and gets the format's
// extension after it. The comparison ignores case, so REPORT.PDF isn't given a second one. The
// longer spellings .jpeg and .tiff are kept because the file filters offer them too.
QString with_format_extension(const QString& path, ExportFormat fmt)
{
    const QString suffix = QLatin1Char('.') + QFileInfo(path).suffix().toLower();
    if (suffix == output::extension(fmt) || suffix == QLatin1String(".jpeg") || suffix == QLatin1String(".tiff"))
        return path;
    return path + output::extension(fmt);
}

// A single selected page that is also the one being viewed counts as no selection, and the dialog
// then suggests all pages. So viewing page 3 with only page 3 selected offers the whole document,
// while selecting pages 3 and 4, or only page 5, is kept as it is.
QList<int> chosen_pages(OutputCommandsRoles window)
{
    const QList<int> selected = window.pages().selected_pages();
    if (selected.size() == 1 && window.pages().page_view() && selected.front() == window.pages().page_view()->current_page())
        return {};
    return selected;
}

// The window frame is the QObject parent, so it owns this object and deletes it. The dialog is run
// through a replaceable function, so a caller can answer it without a modal loop.
OutputCommands::OutputCommands(OutputCommandsRoles window) : QObject(window.messages().frame()), window_(window)
{
    run_dialog = [](QDialog& dialog) { return dialog.exec(); };
}

void OutputCommands::show_critical_(const QString& title, const QString& text)
{
    window_dialogs().box(window_.messages().frame(), QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void OutputCommands::export_pages_dialog()
{
    export_dialog(ExportFormat::PDF);
}

// Shows the options dialog, then the file picker, and hands both answers to export_to(). A format
// passed in wins over the one last used.
void OutputCommands::export_dialog(std::optional<ExportFormat> fmt_in)
{
    PdfSession* s = window_.steps().session();
    if (!s)
        return;
    // A format this computer can't write is never swapped for another one.
    if (fmt_in && !format_available(*fmt_in)) {
        window_dialogs().box(window_.messages().frame(), QMessageBox::Information, QStringLiteral("Export"),
                             format_unavailable_reason(*fmt_in), QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    // A reference to the live settings: what is assigned to it after the dialog closes is what the
    // next export starts from.
    storage::Settings& settings = *window_.libraries().user_settings();
    // A stored value that names no known format becomes PDF. A stored format that is known but
    // unavailable here isn't reported; the dialog itself then starts on PDF.
    const ExportFormat fmt = fmt_in.value_or(output::format_from_value(settings.export_format).value_or(ExportFormat::PDF));
    output::ExportOptions saved;
    saved.dpi = settings.export_dpi;
    saved.jpeg_quality = settings.export_jpeg_quality;
    saved.compress_images = settings.export_compress;
    saved.ocr_missing_text = settings.export_ocr;
    saved.ocr_language = settings.ocr_language;
    const bool ocr_available = ocr::find_tessdata().has_value();
    ExportDialog dialog(s->page_count(), chosen_pages(window_), s->is_encrypted(), ocr_available, saved, fmt, window_.messages().frame());
    if (run_dialog(dialog) != QDialog::Accepted)
        return;
    const ExportFormat chosen = dialog.fmt();
    const QList<int> pages = dialog.pages();
    output::ExportOptions options = dialog.options();
    // The dialog has no language field and returns fresh options, so the language must be put back
    // before the export uses them.
    options.ocr_language = settings.ocr_language;
    // Stored before a file is picked, so the choices are remembered even when the file picker is
    // canceled. Canceling the options dialog has returned earlier and changes nothing.
    settings.export_format = output::value(chosen);
    settings.export_dpi = options.dpi;
    settings.export_jpeg_quality = options.jpeg_quality;
    settings.export_compress = options.compress_images;
    settings.export_ocr = options.ocr_missing_text;

    const QFileInfo doc(s->path());
    // completeBaseName() drops only the last suffix, so plan.v2.pdf gives plan.v2. The two PDF
    // formats get an addition to the name, as the suggestion would otherwise be the open
    // document's own file name.
    QString stem = doc.completeBaseName();
    if (chosen == ExportFormat::PDF)
        stem += QStringLiteral("_pages");
    else if (chosen == ExportFormat::IMAGE_PDF)
        stem += QStringLiteral("_images");
    const QString suggested = doc.dir().filePath(stem + output::extension(chosen));
    const QString picked = window_dialogs().save_file(window_.messages().frame(), QStringLiteral("Export"), suggested, format_entry(chosen).filter);
    if (picked.isEmpty())
        return;
    export_to(chosen, pages, with_format_extension(picked, chosen), options);
}

// Writes chosen pages as a PDF and returns whether that worked. The protection question comes
// first, so that a refusal leaves nothing written.
bool OutputCommands::export_pages(const QList<int>& pages, const QString& target)
{
    PdfSession* s = window_.steps().session();
    if (!s)
        return false;
    const auto asked = window_.messages().ask_output_protection(QStringLiteral("exported pages"));
    // A bool in the answer means stop, whatever its value. Otherwise the answer either holds a
    // protection to apply or none.
    if (std::holds_alternative<bool>(asked))
        return false;
    try {
        // The qualified name is needed: inside this class a plain export_pages would mean this
        // method and not the free function.
        vivuruzoriz::export_pages(*s, pages, target);
        if (const auto* protection = std::get_if<AnyProtection>(&asked))
            protect_pdf_file(target, *protection);
    } catch (const std::exception& e) {
        // PdfError carries its own message text; for other exceptions the cast gives null and
        // what() is shown.
        const auto* pdf = dynamic_cast<const PdfError*>(&e);
        show_critical_(QStringLiteral("Export Failed"), QStringLiteral("The pages could not be exported:\n\n") +
                                                           (pdf ? pdf->message() : QString::fromUtf8(e.what())));
        return false;
    }
    // Reached only after success, so a failed export doesn't change the folder remembered.
    window_.libraries().user_settings()->last_directory = QFileInfo(target).absolutePath();
    const int count = int(pages.size());
    window_.messages().show_status(QStringLiteral("Exported %1 page%2 to %3")
                                         .arg(count)
                                         .arg(count == 1 ? QString() : QStringLiteral("s"))
                                         .arg(QFileInfo(target).fileName()),
                                     6000);
    return true;
}

// Returns the files written, or an empty list when nothing was exported, the user canceled or an
// error was shown. The steps that can refuse come before the work starts: own file first, then the
// password question.
QStringList OutputCommands::export_to(ExportFormat fmt, const QList<int>& pages, const QString& target,
                                      const output::ExportOptions& options)
{
    PdfSession* s = window_.steps().session();
    if (!s)
        return {};
    if (fmt == ExportFormat::PDF)
        return export_pages(pages, target) ? QStringList{target} : QStringList{};

    // No export may replace the open document's own file.
    const QStringList planned = output::is_image(fmt) ? output::image_file_names(target, pages, fmt) : QStringList{target};
    for (const QString& path : planned) {
        // Both paths are resolved before comparing, since the same file can be written in more
        // than one way.
        if (storage::resolved_path(path) == storage::resolved_path(s->path())) {
            show_critical_(QStringLiteral("Export Failed"),
                          QStringLiteral("The export could not be completed:\n\nChoose a different file: exporting "
                                         "can't overwrite the open document."));
            return {};
        }
    }

    // Only image-only PDF asks here: plain PDF has already gone through export_pages(), and the
    // other formats aren't PDF files. Left empty, it means the result is written without a
    // password.
    std::optional<AnyProtection> protection;
    if (fmt == ExportFormat::IMAGE_PDF) {
        const auto asked = window_.messages().ask_output_protection(QStringLiteral("image-only PDF"));
        if (std::holds_alternative<bool>(asked))
            return {};
        if (const auto* chosen = std::get_if<AnyProtection>(&asked))
            protection = *chosen;
    }

    QStringList written;
    QStringList notes;
    try {
        const QString name = QFileInfo(target).fileName();
        const QString label = fmt == ExportFormat::DOCX ? QStringLiteral("Converting to Word: %1").arg(name)
                                                        : QStringLiteral("Exporting to %1").arg(name);
        // The session is written out without encryption, so the copy can be opened from its bytes
        // without a password. The lambda fills notes and reads protection by reference; both are
        // declared outside the call and so outlive it.
        written = run_on_copy(
            window_.messages().frame(), *s, {.garbage = 1, .encryption = mupdf::WriteOptions::Encryption::None},
            QStringLiteral("Export"), label,
            [&](const QByteArray& bytes, TaskProgress& progress) {
                mupdf::Document copy = mupdf::Document::open_bytes(bytes);
                QStringList files = output::export_document(copy, pages, target, fmt, options, progress.callback(), &notes);
                // The copy is no longer needed once the files are written, so it is closed before
                // they are protected.
                copy.close();
                if (protection) {
                    progress(0, 0, QStringLiteral("Protecting it with a password…"));
                    for (const QString& f : files)
                        protect_pdf_file(f, *protection);
                }
                return files;
            },
            true, page_progress_text(label, pages, QStringLiteral("Exporting page")));
    } catch (const Canceled&) {
        window_.messages().show_status(QStringLiteral("Export canceled."), 4000);
        return {};
    } catch (const std::exception& e) {
        const auto* pdf = dynamic_cast<const PdfError*>(&e);
        show_critical_(QStringLiteral("Export Failed"), QStringLiteral("The export could not be completed:\n\n") +
                                                           (pdf ? pdf->message() : QString::fromUtf8(e.what())));
        return {};
    }
    window_.libraries().user_settings()->last_directory = QFileInfo(target).absolutePath();
    // value(0) gives an empty string for an empty list, where indexing would not be allowed.
    const QString what = written.size() > 1 ? QStringLiteral("%1 files").arg(written.size())
                                            : QFileInfo(written.value(0)).fileName();
    window_.messages().show_status(QStringLiteral("Exported %1 page(s) to %2").arg(pages.size()).arg(what), 6000);
    if (!notes.isEmpty()) {
        QString text = QStringLiteral("%1 was created, but some content couldn't be converted and was left out:\n")
                           .arg(QFileInfo(written.value(0)).fileName());
        // Shows at most twelve notes so that the box stays readable; with 15, twelve are listed
        // and a last bullet with an ellipsis stands for the other three.
        for (const QString& n : notes.mid(0, 12))
            text += QStringLiteral("\n• ") + n;
        if (notes.size() > 12)
            text += QStringLiteral("\n• …");
        window_.messages().show_message(QStringLiteral("Export"), text);
    }
    return written;
}

// Offers a button to the printer settings only when the error names a page to open. The simple
// case uses the shared message box; the other builds its own, because it needs a button that isn't
// a standard one.
void print_error_box(QWidget* parent, const printing::PrintError& error)
{
    if (!error.settings_url()) {
        window_dialogs().box(parent, QMessageBox::Warning, QStringLiteral("Printer Unavailable"), error.text(),
                             QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Printer Unavailable"), error.text(), QMessageBox::Ok, parent);
    box.setDefaultButton(QMessageBox::Ok);
    QPushButton* settings = nullptr;
    if (error.settings_url())
        settings = box.addButton(QStringLiteral("Open Printer Settings"), QMessageBox::ActionRole);
    box.exec();
    // Closing the box or pressing OK leaves clickedButton() at something else, and nothing is
    // opened.
    if (settings && box.clickedButton() == settings)
        QDesktopServices::openUrl(QUrl(*error.settings_url()));
}

// Prints through the print dialog and remembers the printer used. An empty result reports nothing
// and keeps the printer remembered before.
void OutputCommands::print_dialog()
{
    PdfSession* s = window_.steps().session();
    if (!s)
        return;
    try {
        // Without a page view, or with a negative current page, printing starts from page 0.
        const int current = std::max(0, window_.pages().page_view() ? window_.pages().page_view()->current_page() : 0);
        const auto used = printing::print_with_dialog(window_.messages().frame(), *s, current, window_.pages().selected_pages(),
                                                      window_.libraries().user_settings()->last_printer);
        if (used) {
            window_.libraries().user_settings()->last_printer = *used;
            window_.messages().show_status(QStringLiteral("Sent to %1").arg(*used), 5000);
        }
    } catch (const printing::PrintError& e) {
        print_error_box(window_.messages().frame(), e);
    } catch (...) {
        // Catches what isn't a PrintError, including exceptions not derived from std::exception,
        // so the error is held as an exception_ptr. It is logged first because the message names
        // the log file.
        const std::exception_ptr error = std::current_exception();
        const QString log = log_exception(window_.libraries().user_profile().root, QStringLiteral("Print"), error);
        window_dialogs().box(window_.messages().frame(), QMessageBox::Warning, QStringLiteral("Printing Didn't Work"),
                             QStringLiteral("The printer couldn't be used, so nothing was printed.\n\nCheck that it is "
                                            "turned on and connected, or choose another printer.\n\n(Details: %1: %2; "
                                            "saved in %3)")
                                 .arg(error_kind(error), error_text(error), QDir::toNativeSeparators(log)),
                             QMessageBox::Ok, QMessageBox::Ok);
    }
}

// Creates the commands object and binds the three menu actions to it. The lambdas hold a plain
// pointer, and the reference returned is good only as long as the window frame that owns the
// object.
OutputCommands& install_output_commands(OutputCommandsRoles window)
{
    OutputCommandsRoles w = window;
    auto* commands = new OutputCommands(window);
    // Captures the roles by value, so the helper doesn't depend on the parameter.
    const auto bind = [w](QAction* action, std::function<void()> slot) { w.actions().bind_command(action, std::move(slot)); };
    bind(w.actions().action("act_export_pages"), [commands] { commands->export_pages_dialog(); });
    bind(w.actions().action("act_export"), [commands] { commands->export_dialog(); });
    bind(w.actions().action("act_print"), [commands] { commands->print_dialog(); });
    return *commands;
}

}  // namespace vivuruzoriz
