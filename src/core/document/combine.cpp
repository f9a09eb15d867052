/*
 * Joins a list of files into one PDF, held in memory until every input has been read. Each input
 * first becomes a MuPDF document: pictures through _image_pages, anything else through
 * open_as_pdf, which also unlocks PDFs and refuses empty ones. combine_files appends their pages
 * in list order, collects the inputs that MuPDF had to repair, and stops with that list unless the
 * options accept them. Only then is the result saved to a temporary file, which takes the target's
 * place.
 */
#include "core/document/combine.h"

#include "core/base/errors.h"
#include "core/document/combine_internal.h"
#include "core/document/new_pdfs.h"
#include "core/fonts/font_embedding.h"
#include "core/mupdf/convert_pages.h"
#include "core/mupdf/picture_info.h"
#include "core/mupdf/signatures_write.h"
#include "core/base/error_log.h"
#include "core/base/files.h"

#include <QFileInfo>

namespace vivuruzoriz {

const QStringList IMAGE_SUFFIXES{".bmp", ".gif", ".jpg", ".jpx", ".jxr", ".png", ".tif", ".jpeg", ".tiff", ".webp"};

const QMap<QString, QSizeF> PAPER{
    {QStringLiteral("letter"), QSizeF(612, 792)},
    {QStringLiteral("a4"), QSizeF(595, 842)},
};

namespace {

// Room left around a picture fitted onto paper.
constexpr double PAPER_MARGIN = 18.0;

// Documents that aren't PDFs are converted and returned at once, so the password and page checks
// further down concern PDFs only. A MuPDF failure while opening or counting pages becomes a
// PdfError naming the file.
mupdf::Document open_as_pdf(const QString& path, const CombineOptions& options)
{
    const QString name = QFileInfo(path).fileName();
    const mupdf::DocumentNotes notes(name);
    mupdf::Document doc;
    try {
        doc = mupdf::Document::open_file(path);
        if (!doc.is_pdf())
            return mupdf::convert_to_pdf(doc);
    } catch (const mupdf::MupdfError& e) {
        throw PdfError(QStringLiteral("%1 couldn't be opened: %2").arg(name, e.reason()), e.detail());
    }
    if (doc.needs_password()) {
        // A missing password and a refused one end the same way; the exception carries the path as
        // listed, the very key under which a caller can add the password and try again.
        const auto it = options.passwords.constFind(path);
        if (it == options.passwords.constEnd() || !doc.authenticate(*it))
            throw CombinePasswordRequired(QStringLiteral("%1 is password protected.").arg(name), path);
    }
    // A damaged file that MuPDF's repair makes readable may still keep no page; left out
    // quietly, the combined file would simply lack it.
    int pages = 0;
    try {
        pages = doc.page_count();
    } catch (const mupdf::MupdfError& e) {
        throw PdfError(QStringLiteral("%1 couldn't be opened: %2").arg(name, e.reason()), e.detail());
    }
    if (pages == 0)
        throw PdfError(QStringLiteral("%1 couldn't be opened: it holds no pages.").arg(name));
    return doc;
}

}  // namespace

bool is_image(const QString& path) { return IMAGE_SUFFIXES.contains(extension_of(path)); }

mupdf::Document _image_pages(const QString& path, const QString& paper)
{
    // The refusal of a huge picture is thrown as a MupdfError so that the handler below words it
    // like any other unreadable picture, file name included.
    try {
        // Decoding a picture of a few hundred megapixels would take gigabytes.
        if (mupdf::picture_pixels(path) > MAX_IMAGE_PAGE_PIXELS)
            throw mupdf::MupdfError(0, QStringLiteral("it has more than 200 million pixels"));
        const mupdf::Document pictures = mupdf::Document::open_file(path);
        // "image" is no key of PAPER, so the lookup misses and the pages keep the picture's own
        // size; an unknown key does the same.
        const auto size = PAPER.constFind(paper);
        if (size == PAPER.constEnd())
            return mupdf::convert_to_pdf(pictures);
        return mupdf::convert_to_pdf(pictures, *size, PAPER_MARGIN);
    } catch (const mupdf::MupdfError& e) {
        throw PdfError(QStringLiteral("%1 couldn't be read as an image: %2").arg(QFileInfo(path).fileName(), e.reason()), e.detail());
    }
}

int combine_files(const QStringList& files, const QString& target, const CombineOptions& options,
                  const Progress& progress)
{
    if (files.isEmpty())
        throw PdfError(QStringLiteral("Add at least one file."));
    mupdf::Document result = mupdf::Document::create();
    QStringList repaired;
    for (int n = 0; n < files.size(); ++n) {
        // Counts the files already done: three files report 0, 1 and 2 of 3 here, and 3 of 3 after
        // the save. Canceling leaves the target as it was.
        if (!report(progress, n, int(files.size())))
            throw PdfError(QStringLiteral("Canceled."));
        const QString& file = files[n];
        const mupdf::Document part = is_image(file) ? _image_pages(file, options.image_page) : open_as_pdf(file, options);
        try {
            mupdf::append_pdf_pages(result, part);
        } catch (const mupdf::MupdfError& e) {
            throw PdfError(QStringLiteral("%1 couldn't be opened: %2").arg(QFileInfo(file).fileName(), e.reason()),
                           e.detail());
        }
        // Known only once its pages were read: MuPDF repairs a file when it meets the damage.
        if (!is_image(file) && part.is_pdf() && (mupdf::was_repaired(part) || part.page_tree_mended()) &&
            !options.repaired_accepted.contains(file) && !repaired.contains(file))
            repaired << file;
    }
    // Raised after the loop rather than at the first damaged file, so the caller can ask once
    // about all of them.
    if (!repaired.isEmpty()) {
        QStringList names;
        for (const QString& file : std::as_const(repaired))
            names << QFileInfo(file).fileName();
        throw CombineInputsRepaired(
            (repaired.size() == 1 ? QStringLiteral("This file was damaged and has been repaired; some of its content "
                                                   "may be missing:")
                                  : QStringLiteral("These files were damaged and have been repaired; some of their "
                                                   "content may be missing:")) +
                QStringLiteral("\n\n") + names.join(QLatin1Char('\n')),
            repaired);
    }
    const int pages = result.page_count();
    if (pages == 0)
        throw PdfError(QStringLiteral("The files contain no pages."));
    // Progress can't cancel from here on, as its answer is no longer looked at.
    report(progress, 0, 0,
           QStringLiteral("Saving the combined PDF (%1 pages from %2 files)\u2026").arg(pages).arg(files.size()));

    const QString temp = storage::temp_path_beside(target, QStringLiteral(".pdf"));
    try {
        embed_quietly(result);
        mupdf::WriteOptions write;
        write.garbage = 3;
        write.compress = true;
        // Passwords in the options only open the inputs; the combined file is written without one.
        write.encryption = mupdf::WriteOptions::Encryption::None;
        result.save(temp, write);
        storage::replace_with_retry(temp, target);
    } catch (...) {
        try {
            storage::remove_quietly(temp);
        } catch (const PdfError&) {
            log_recovered(QStringLiteral("Removing the temporary file of a failed combine"), std::current_exception(),
                          QStringLiteral("The first failure is the one to report."));
        }
        // The inner handler has ended by now, so this passes on the failure of the save, not that
        // of the removal.
        throw;
    }
    report(progress, int(files.size()), int(files.size()));
    return pages;
}

}  // namespace vivuruzoriz
