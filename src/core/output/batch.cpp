/*
 * Makes PDFs from many files and adds a text layer to scanned ones, with one result for each file
 * handled. Both batch loops go file by file: a PdfError becomes that file's result and the loop
 * goes on, while Canceled leaves the function and files already written stay. convert_to_pdf picks
 * the way of converting by the source's type. Output goes through write_beside, which fills a
 * temporary file and then moves it into place, so the writing itself does not touch the target.
 */
#include "core/output/batch.h"

#include "core/document/combine.h"
#include "core/document/combine_internal.h"
#include "core/document/new_pdfs.h"
#include "core/document/session.h"
#include "core/mupdf/convert_pages.h"
#include "core/navigation/bookmarks.h"
#include "core/output/attachments.h"
#include "core/output/windows_office.h"
#include "core/base/files.h"
#include "core/base/system_errors.h"
#include "core/text/sections.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace vivuruzoriz {
namespace {

// For files whose pages are built or changed here: unused objects are dropped and streams
// compressed. PDFs copied byte for byte do not use it.
mupdf::WriteOptions compact()
{
    mupdf::WriteOptions write;
    write.garbage = 3;
    write.compress = true;
    return write;
}

QByteArray read_all(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw PdfError(QStringLiteral("%1 couldn't be read: %2").arg(QFileInfo(path).fileName(), file.errorString()));
    // readAll returns what it got even when reading fails partway, so the error state is checked
    // afterwards; otherwise a cut-off read would pass as the whole file.
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw PdfError(QStringLiteral("%1 couldn't be read: %2").arg(QFileInfo(path).fileName(), file.errorString()));
    return data;
}

// Readers allow the header anywhere in the first kilobyte.
bool has_pdf_header(const QByteArray& data) { return data.left(1024).contains("%PDF-"); }

void make_folder(const QString& folder)
{
    if (!QDir().mkpath(folder))
        throw PdfError(QStringLiteral("The folder %1 couldn't be created.").arg(QDir::toNativeSeparators(folder)));
}

// The failure being handled, told of the target: the hidden temporary file it happened in
// is no name the user knows.
[[noreturn]] void rethrow_for_target(const QString& temp, const QString& target)
{
    // The bare throw needs an exception being handled, so this may be called only from a catch
    // block. Handlers are tried in order, which puts Canceled ahead of the error types. Exceptions
    // of other types leave the function unchanged.
    try {
        throw;
    } catch (const Canceled&) {
        throw;
    } catch (const mupdf::MupdfError& e) {
        // Only writing fills a disk; any other failure is the source's.
        const int err = storage::errno_in_text(e.detail());
        if (err == ENOSPC || err == EDQUOT || err == EFBIG)
            throw PdfError(QStringLiteral("Could not write %1: %2.")
                               .arg(QDir::toNativeSeparators(target), storage::system_error_clause(err)),
                           e.detail());
        throw;
    } catch (const PdfError& e) {
        // Only a message that quotes the temporary path is rewritten, keeping its detail; the
        // others are passed on as they are, type included.
        if (!e.message().contains(temp))
            throw;
        throw PdfError(QString(e.message()).replace(temp, QDir::toNativeSeparators(target)), e.detail());
    }
}

// Writes into a reserved temporary file beside target, then moves it into place.
template <class Write>
void write_beside(const QString& target, Write&& write)
{
    const QString temp = storage::temp_path_beside(target, QStringLiteral(".pdf"));
    try {
        // write must be finished with the file when it returns, since the file is moved at once. A
        // failure while writing leaves an older file at target as it was.
        write(temp);
        storage::replace_with_retry(temp, target);
    } catch (...) {
        storage::remove_quietly(temp);
        rethrow_for_target(temp, target);
    }
}

// A PDF that opens but shows no page (MuPDF's repair of a cut-off file can end that way)
// has nothing a reader could show.
[[noreturn]] void unreadable(const QString& name, const QString& reason, const QString& detail = QString())
{
    const QString clause = reason.endsWith(QLatin1Char('.')) ? reason : reason + QLatin1Char('.');
    throw PdfError(QStringLiteral("%1 couldn't be read: %2").arg(name, clause), detail);
}

void require_pages(const mupdf::Document& doc, const QString& name)
{
    int pages = 0;
    try {
        // Counting can itself fail on a damaged file; that and a count of zero end in the same
        // kind of message.
        pages = doc.page_count();
    } catch (const mupdf::MupdfError& e) {
        unreadable(name, e.reason(), e.detail());
    }
    if (pages <= 0)
        unreadable(name, QStringLiteral("the file is damaged and no page of it could be found"));
}

// A note for a file written under another name than the one it would have had.
QString renamed_note(const QString& wanted, const QString& written, const QString& note = QString())
{
    // For wanted a.pdf and written a (2).pdf this gives "saved as a (2).pdf, since a.pdf was there
    // already", put after any earlier note with a semicolon.
    const QString name = QFileInfo(written).fileName();
    if (name == wanted)
        return note;
    const QString renamed = QStringLiteral("saved as %1, since %2 was there already").arg(name, wanted);
    return note.isEmpty() ? renamed : note + QStringLiteral("; ") + renamed;
}

}  // namespace

QString unique_path(const QString& folder, const QString& name)
{
    const QDir dir(folder);
    // Tested against the folder as it is now. In create_multiple each file is written before the
    // next name is chosen, so a.docx and a.png give a.pdf and a (2).pdf.
    return dir.filePath(unique_name(name, [&](const QString& n) { return QFileInfo::exists(dir.filePath(n)); }));
}

bool can_convert(const QString& path)
{
    const QString ext = extension_of(path);
    if (ext == QLatin1String(".pdf") || IMAGE_SUFFIXES.contains(ext) || MUPDF_SUFFIXES.contains(ext))
        return true;
    // Office files count only when the program for them is available here; convert_to_pdf accepts
    // them by type alone and leaves the rest to office::to_pdf.
    const std::optional<QString> app = output::office::app_for(path);
    return app && output::office::available(*app);
}

QString convert_to_pdf(const QString& source, const QString& target, const QString& image_page, QString* note)
{
    const QString name = QFileInfo(source).fileName();
    const QString ext = extension_of(source);
    const std::optional<QString> office_app = output::office::app_for(source);
    // Has to match the branches below: the last one takes whatever the others leave and reads
    // *office_app, which holds a value there only because unknown types were refused.
    const bool known = ext == QLatin1String(".pdf") || IMAGE_SUFFIXES.contains(ext) || MUPDF_SUFFIXES.contains(ext) ||
                       office_app.has_value();
    if (!known) {
        const QString kind = ext.isEmpty() ? QStringLiteral("this kind of") : ext;
        throw PdfError(QStringLiteral("%1: VivuruzoRIZ can't turn %2 files into PDFs.").arg(name, kind));
    }
    try {
        write_beside(target, [&](const QString& temp) {
            if (ext == QLatin1String(".pdf")) {
                const QByteArray data = read_all(source);
                // Copied as it is, but only when it is a PDF at all.
                if (!has_pdf_header(data))
                    throw PdfError(QStringLiteral("%1 isn't a PDF file.").arg(name));
                // Only a PDF that can be read is counted as made. A protected one stays
                // protected, and the summary says so: its pages can't be checked without
                // its password.
                mupdf::Document opened;
                // Handled here so that a broken PDF is reported as one that couldn't be read; the
                // outer handler would say it couldn't be converted.
                try {
                    opened = mupdf::Document::open_bytes(data);
                } catch (const mupdf::MupdfError& e) {
                    unreadable(name, e.reason(), e.detail());
                }
                if (opened.needs_password()) {
                    if (note)
                        *note = QStringLiteral("password protected: copied as it was, still protected");
                } else {
                    require_pages(opened, name);
                }
                // The source's bytes are written, not the opened document, so repairs MuPDF made
                // while opening stay out of the copy.
                storage::write_into_reserved(temp, data);
            } else if (IMAGE_SUFFIXES.contains(ext)) {
                _image_pages(source, image_page).save(temp, compact());
            } else if (MUPDF_SUFFIXES.contains(ext)) {
                const mupdf::Document opened = mupdf::Document::open_file(source);
                mupdf::convert_to_pdf(opened).save(temp, compact());
            } else {
                output::office::to_pdf(source, temp);
                // Done on the temporary file, so the bookmarks are in before the file moves to its
                // target, and an exception here fails the whole conversion.
                if (*office_app == QLatin1String("word"))
                    add_contents_bookmarks(temp);
            }
        });
    } catch (const mupdf::MupdfError& e) {
        throw PdfError(QStringLiteral("%1 couldn't be converted: %2").arg(name, e.reason()), e.detail());
    }
    return target;
}

// Returns how many bookmarks were added. A file that needs a password, has bookmarks already or
// yields no contents entries gives 0 and is not saved again.
int add_contents_bookmarks(const QString& path)
{
    std::unique_ptr<PdfSession> session;
    try {
        session = PdfSession::open(path);
    } catch (const PasswordRequired&) {
        return 0;
    }
    if (!get_bookmarks(*session).isEmpty())
        return 0;
    const QList<Section> sections = from_toc(session->doc());
    if (sections.isEmpty())
        return 0;
    QList<Bookmark> bookmarks;
    for (const Section& section : sections) {
        Bookmark bookmark;
        bookmark.level = section.level;
        bookmark.title = section.title;
        bookmark.page = section.page;
        bookmark.y = section.y;
        bookmarks << bookmark;
    }
    set_bookmarks(*session, bookmarks);
    session->save();
    return int(sections.size());
}

QList<BatchResult> create_multiple(const QStringList& files, const QString& folder, const Progress& progress,
                                   const QString& image_page)
{
    // Outside the per-file try, so a folder that cannot be made ends the batch before the first
    // file.
    make_folder(folder);
    const int total = int(files.size());
    const QString stage = QStringLiteral("Converting file");
    QList<BatchResult> results;
    for (int n = 0; n < total; ++n) {
        if (!report(progress, n, total, stage))
            throw Canceled();
        const QString& source = files[n];
        try {
            const QString wanted = QFileInfo(source).completeBaseName() + QStringLiteral(".pdf");
            const QString target = unique_path(folder, wanted);
            QString note;
            convert_to_pdf(source, target, image_page, &note);
            results.append({source, target, renamed_note(wanted, target, note)});
        } catch (const Canceled&) {
            // Caught before PdfError so that stopping is not recorded as one failed file.
            throw;
        } catch (const PdfError& e) {
            results.append({source, std::nullopt, e.message()});
        }
    }
    report(progress, total, total, stage);
    return results;
}

QList<BatchResult> ocr_files(const QStringList& files, const std::optional<QString>& folder, const QString& language,
                             int dpi, const Progress& progress)
{
    // Asked for once before the loop, so a failure here ends the batch before any file is opened.
    const QString tessdata = ocr::require_tessdata();
    const int total = int(files.size());
    QList<BatchResult> results;
    for (int n = 0; n < total; ++n) {
        const QString& source = files[n];
        const QString name = QFileInfo(source).fileName();
        const QString prefix = QStringLiteral("File %1 of %2 (%3): ").arg(n + 1).arg(total).arg(name);
        if (!report(progress, 0, 0, prefix + QStringLiteral("opening\u2026")))
            throw Canceled();
        try {
            const QByteArray bytes = read_all(source);
            // A folder holds pictures and other files too; MuPDF opens many of them, but only
            // a PDF gets a text layer.
            if (!has_pdf_header(bytes))
                throw PdfError(QStringLiteral("%1 isn't a PDF file.").arg(name));
            const mupdf::DocumentNotes notes(name);
            mupdf::Document doc;
            try {
                doc = mupdf::Document::open_bytes(bytes);
            } catch (const mupdf::MupdfError& e) {
                unreadable(name, e.reason(), e.detail());
            }
            if (!doc.is_pdf())
                throw PdfError(QStringLiteral("%1 isn't a PDF file.").arg(name));
            if (doc.needs_password())
                throw PdfError(QStringLiteral("%1 is password protected.").arg(name));
            require_pages(doc, name);
            // Rewriting a signed file breaks its signatures, so it is not replaced in place. With
            // a folder the source stays as it is and a copy may be made.
            if (!folder && document_has_signatures(doc)) {
                results.append({source, std::nullopt, SIGNED_SKIPPED});
                continue;
            }
            QList<int> pages;
            for (int i = 0; i < doc.page_count(); ++i)
                if (ocr::page_needs_ocr(doc, i))
                    pages << i;
            if (!pages.isEmpty()) {
                bool stopped = false;
                const QString stage = prefix + QStringLiteral("recognizing text on page");
                const ocr::PageWords words =
                    ocr::recognize_pages(bytes, pages, language, dpi, tessdata, [&](int done, int count, double) {
                        if (report(progress, done, count, stage))
                            return true;
                        // Returning false asks recognition to stop. The flag tells that apart from
                        // a normal finish, so the words found so far are dropped instead of being
                        // saved as a half-done file.
                        stopped = true;
                        return false;
                    });
                if (stopped)
                    throw Canceled();
                for (auto it = words.constBegin(); it != words.constEnd(); ++it)
                    ocr::insert_ocr_text_doc(doc, it.key(), it.value());
            }
            // Without a folder the source itself is the target and gets replaced. With one, the
            // folder is made only when a file is ready to go in, and a failure to make it counts
            // against this file alone.
            QString target = source;
            if (folder) {
                make_folder(*folder);
                target = unique_path(*folder, name);
            }
            if (pages.isEmpty()) {
                // Nothing to add: the file's own bytes, as the note says (an original
                // replaced in place is left untouched).
                if (folder)
                    write_beside(target, [&](const QString& temp) { storage::write_into_reserved(temp, bytes); });
                results.append({source, target, renamed_note(name, target, NO_SCANNED_PAGES)});
                continue;
            }
            write_beside(target, [&](const QString& temp) { doc.save(temp, compact()); });
            // In place the name is unchanged and the note stays empty; in a folder that already
            // holds scan.pdf it tells of scan (2).pdf.
            results.append({source, target, renamed_note(name, target)});
        } catch (const Canceled&) {
            throw;
        } catch (const PdfError& e) {
            results.append({source, std::nullopt, e.message()});
        }
    }
    return results;
}

}  // namespace vivuruzoriz
