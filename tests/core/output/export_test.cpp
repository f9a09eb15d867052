/*
 * Exercises the export code from page list and target name to the finished file, then examines the
 * result by parsing its bytes, reopening it or running outside tools on it. Most cases build a
 * small PDF in memory, export it into a temporary folder and compare the folder's listing too, so
 * leftovers show up as well as wrong output. Progress goes through a recorder that logs the calls
 * and can cancel at a chosen page count. Two scope guards change state of the whole process, the
 * environment and the file size limit, and undo it on leaving. Checks that need optional programs
 * or language data are skipped where these are absent.
 */
#include "core/diagnostics/component_checks.h"
#include "core/mupdf/document.h"
#include "core/mupdf/export_writers.h"
#include "core/output/export.h"
#include "core/output/ghostscript.h"
#include "core/recognition/ocr.h"
#include "pdf_builder.h"
#include "ppm.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::output;

namespace {

// Writing a document can change it, so export takes it by plain reference; this lends a
// temporary made for one call.
template <class T>
T& held(T&& value)
{
    // Inside the function the named parameter is an lvalue, so it can be returned as a plain
    // reference. The temporary lives until the end of the full expression that made it: pass the
    // result straight on as an argument and never store it.
    return value;
}

// The callback keeps a reference to the log, not a copy, so the list must outlive the export it is
// handed to.
Progress recorder(QList<std::tuple<int, int, QString>>& log, int cancel_at = -1)
{
    return [&log, cancel_at](int done, int total, const QString& stage) {
        log.append({done, total, stage});
        // Returning false cancels the export. With the default of -1 no page count matches, so
        // nothing is cancelled. A call with a total of 0 announces a stage without a count and
        // goes on whatever `done` is.
        return done != cancel_at || total == 0;
    };
}

mupdf::Document numbered(int pages)
{
    return mupdf::Document::open_bytes(test::numbered_pdf(pages));
}

// Hidden files are included so that a temporary file under a dot name can't go unnoticed, and the
// names are sorted so that tests can compare whole lists. Subfolders are left out.
QStringList names_in(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

}  // namespace

TEST(ExportNames, OneFileOrNumberedFilesBesideTarget)
{
    struct Case {
        QString target;
        QList<int> pages;
        ExportFormat fmt;
        QStringList expected;
    };
    // Page indexes count from 0, the numbers in names from 1, and the names follow the order of
    // the list: {9, 0} gives p010 and then p001. Numbers have at least three digits, and as many
    // as the highest chosen page needs: index 999 is page 1000, so page 1 beside it becomes p0001.
    // An extension in the target gives way to the format's own, as .jpeg does to .jpg. Formats
    // that hold several pages get one unnumbered name.
    const QList<Case> cases{
        {"/d/x", {0}, ExportFormat::PNG, {"/d/x.png"}},
        {"/d/x", {0, 1}, ExportFormat::PNG, {"/d/x_p001.png", "/d/x_p002.png"}},
        {"/d/x.png", {9, 0}, ExportFormat::PNG, {"/d/x_p010.png", "/d/x_p001.png"}},
        {"/d/report.jpeg", {6, 11}, ExportFormat::JPG, {"/d/report_p007.jpg", "/d/report_p012.jpg"}},
        {"/d/big.tif", {0, 999}, ExportFormat::TIFF, {"/d/big_p0001.tif", "/d/big_p1000.tif"}},
        {"/d/all", {0, 1, 2}, ExportFormat::TIFF_MULTI, {"/d/all.tif"}},
        {"/d/scan.pdf", {0, 1}, ExportFormat::IMAGE_PDF, {"/d/scan.pdf"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(image_file_names(c.target, c.pages, c.fmt), c.expected) << c.target.toStdString();
}

TEST(ExportFormats, ValuesExtensionsAndKinds)
{
    // The count is fixed here on purpose: adding or removing a format has to change this line as
    // well.
    EXPECT_EQ(all_formats().size(), 19);
    EXPECT_EQ(value(ExportFormat::TIFF_MULTI), "tiff_multi");
    EXPECT_EQ(extension(ExportFormat::JPX), ".jp2");
    EXPECT_EQ(extension(ExportFormat::TIFF), ".tif");
    EXPECT_EQ(format_from_value("xml_spreadsheet"), ExportFormat::XML_SPREADSHEET);
    EXPECT_EQ(format_from_value("bogus"), std::nullopt);
    // A PDF made of pictures counts as an image format although its file is a PDF; the plain PDF
    // format does not.
    EXPECT_TRUE(is_image(ExportFormat::IMAGE_PDF));
    EXPECT_FALSE(is_image(ExportFormat::PDF));
    EXPECT_TRUE(is_document(ExportFormat::DOC));
    EXPECT_FALSE(is_document(ExportFormat::TXT_ACCESSIBLE));
}

TEST(ExportPages, BadPageListsWriteNothing)
{
    QTemporaryDir dir;
    mupdf::Document doc = numbered(3);
    const QString target = dir.filePath("out.png");
    struct Case {
        QList<int> pages;
        QString message;
    };
    // The document has indexes 0 to 2. In {0, 3} the first page is good, so the list has to be
    // checked as a whole before page 0 is written.
    for (const Case& c : QList<Case>{{{}, "No pages selected."}, {{0, 3}, "Page number out of range."},
                                     {{-1}, "Page number out of range."}}) {
        // One file per page, one file of many pictures, a PDF of pictures and plain text: each
        // kind of output must refuse the list with the same message.
        for (ExportFormat fmt : {ExportFormat::PNG, ExportFormat::TIFF_MULTI, ExportFormat::IMAGE_PDF, ExportFormat::TXT}) {
            try {
                export_document(doc, c.pages, target, fmt);
                // FAIL returns from the test body, so the first export that raises no error ends
                // the whole test.
                FAIL() << "no error for " << value(fmt).toStdString();
            } catch (const PdfError& e) {
                EXPECT_EQ(e.message(), c.message);
            }
        }
    }
    EXPECT_TRUE(names_in(dir.path()).isEmpty());
}

TEST(ExportPages, PdfIsRefused)
{
    QTemporaryDir dir;
    // The format exists in the list of formats, yet this entry point rejects it even for a valid
    // page, and must do so before it creates the target.
    EXPECT_THROW(export_document(held(numbered(1)), {0}, dir.filePath("x.pdf"), ExportFormat::PDF), PdfError);
    EXPECT_TRUE(names_in(dir.path()).isEmpty());
}

TEST(ExportPages, TargetFolderThatIsAFileIsAClearError)
{
    QTemporaryDir dir;
    // A regular file takes the place of the folder in "file/out.txt", so that folder can be
    // neither used nor created.
    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_THROW(export_document(held(numbered(1)), {0}, dir.filePath("file/out.txt"), ExportFormat::TXT), PdfError);
    EXPECT_EQ(names_in(dir.path()), QStringList{"file"});
}

TEST(ExportImages, PngAndJpegCarryTheirResolutionAndProgressCountsPages)
{
    QTemporaryDir dir;
    mupdf::Document doc = numbered(3);
    QList<std::tuple<int, int, QString>> log;
    ExportOptions options;
    options.dpi = 144;
    // Pages are given out of order: the returned names must follow the request, page 3 before page
    // 1, not the document.
    const QStringList files = export_images(doc, {2, 0}, dir.filePath("p.png"), ExportFormat::PNG, options, recorder(log));
    EXPECT_EQ(files, QStringList({dir.filePath("p_p003.png"), dir.filePath("p_p001.png")}));
    // The first call comes with 0 done, before a page is finished, and then one follows for each
    // page. Two pages therefore make three calls, with an empty stage.
    EXPECT_EQ(log, (QList<std::tuple<int, int, QString>>{{0, 2, ""}, {1, 2, ""}, {2, 2, ""}}));
    const QByteArray png = test::read_file(files[0]);
    ASSERT_TRUE(png.startsWith("\x89PNG"));
    // Letter size at 144 dpi: 1224 x 1584 pixels; 144 dpi is 5669 pixels per metre.
    EXPECT_EQ(qFromBigEndian<quint32>(png.constData() + 16), 1224u);
    EXPECT_EQ(qFromBigEndian<quint32>(png.constData() + 20), 1584u);
    const qsizetype phys = png.indexOf("pHYs");
    // A missing chunk gives -1, and the offset below would then read unrelated bytes, so the test
    // has to stop here.
    ASSERT_GT(phys, 0);
    // The data begins after the four letters of the chunk type, with the horizontal pixels per
    // unit. 144 / 0.0254 is 5669.3, stored as the whole number 5669.
    EXPECT_EQ(qFromBigEndian<quint32>(png.constData() + phys + 4), 5669u);

    options.dpi = 100;
    const QStringList jpg = export_images(doc, {1}, dir.filePath("one"), ExportFormat::JPG, options);
    // A single page gets no number in its name, and the missing extension is added.
    EXPECT_EQ(jpg, QStringList{dir.filePath("one.jpg")});
    const QByteArray jpeg = test::read_file(jpg[0]);
    // The length is passed because the marker ends in a zero byte, which a plain C string would
    // lose. After its five bytes come two of version, the unit at +7 and the horizontal density at
    // +8.
    const qsizetype jfif = jpeg.indexOf(QByteArray("JFIF\0", 5));
    ASSERT_GT(jfif, 0);
    EXPECT_EQ(jpeg[jfif + 7], 1);  // dots per inch
    EXPECT_EQ(qFromBigEndian<quint16>(jpeg.constData() + jfif + 8), 100);
    EXPECT_EQ(names_in(dir.path()).size(), 3);  // no temporary files left
}

TEST(ExportImages, CancelKeepsFinishedPageFilesOnly)
{
    QTemporaryDir dir;
    QList<std::tuple<int, int, QString>> log;
    ExportOptions options;
    options.dpi = 36;
    // The recorder returns false once two pages are done. Those two files are complete and stay;
    // the third must not appear, not even under a temporary name.
    EXPECT_THROW(export_images(numbered(3), {0, 1, 2}, dir.filePath("c.png"), ExportFormat::PNG, options, recorder(log, 2)),
                 Canceled);
    EXPECT_EQ(names_in(dir.path()), QStringList({"c_p001.png", "c_p002.png"}));
}

TEST(ExportImages, TiffFilesReadBackWithTiffinfo)
{
    if (!test::tool_available("tiffinfo"))
        GTEST_SKIP() << "tiffinfo (libtiff-tools) is not installed";
    QTemporaryDir dir;
    ExportOptions options;
    // At 72 dpi one point is one pixel, so a Letter page of 612 x 792 points has the same numbers
    // in pixels.
    options.dpi = 72;
    const QString multi = export_images(numbered(3), {0, 1, 2}, dir.filePath("all.tif"), ExportFormat::TIFF_MULTI, options)[0];
    QByteArray info;
    ASSERT_EQ(test::run_tool("tiffinfo", {multi}, &info), 0) << info.constData();
    // Each page of a multi-page TIFF has a directory of its own, so three directories mean three
    // pages in one file.
    EXPECT_EQ(info.count("TIFF Directory at offset"), 3);
    EXPECT_EQ(info.count("Image Width: 612 Image Length: 792"), 3);
    EXPECT_TRUE(info.contains("Compression Scheme: LZW"));
    EXPECT_TRUE(info.contains("Resolution: 72, 72 pixels/inch"));

    // The same kind of target with the one-page format gives a file for each page, with .tiff
    // turned into .tif; the second file must hold a single directory.
    const QStringList single = export_images(numbered(2), {0, 1}, dir.filePath("s.tiff"), ExportFormat::TIFF, options);
    EXPECT_EQ(single, QStringList({dir.filePath("s_p001.tif"), dir.filePath("s_p002.tif")}));
    ASSERT_EQ(test::run_tool("tiffinfo", {single[1]}, &info), 0);
    EXPECT_EQ(info.count("TIFF Directory at offset"), 1);
}

TEST(ExportImages, CancelledOneFileExportsLeaveTheOldFileAlone)
{
    QTemporaryDir dir;
    for (ExportFormat fmt : {ExportFormat::TIFF_MULTI, ExportFormat::IMAGE_PDF}) {
        const QString target = dir.filePath("keep" + extension(fmt));
        test::write_file(dir, QFileInfo(target).fileName(), "old");
        QList<std::tuple<int, int, QString>> log;
        ExportOptions options;
        options.dpi = 36;
        // All pages share one file here, so after two of three pages there is nothing complete to
        // keep. The new file may replace the old one only when it is finished, and the old content
        // must survive a cancel.
        EXPECT_THROW(export_images(numbered(3), {0, 1, 2}, target, fmt, options, recorder(log, 2)), Canceled);
        EXPECT_EQ(test::read_file(target), "old");
    }
    EXPECT_EQ(names_in(dir.path()), QStringList({"keep.pdf", "keep.tif"}));
}

TEST(ExportImagePdf, PagesArePicturesOfTheDisplayedSize)
{
    QTemporaryDir dir;
    // The page is 300 x 200 points but turned by 90 degrees, so a viewer shows it as 200 x 300.
    // The picture has to take the displayed size.
    test::PageSpec wide{300, 200, 90, {{20, 100, 12, "Turned"}}};
    mupdf::Document doc = mupdf::Document::open_bytes(test::text_pdf({{}, wide}));
    for (bool jpeg : {true, false}) {
        ExportOptions options;
        options.dpi = 72;
        options.compress_images = jpeg;
        QList<std::tuple<int, int, QString>> log;
        // The pages are swapped, so the turned one comes first in the result and the Letter page
        // second.
        const QString out = export_image_pdf(doc, {1, 0}, dir.filePath(jpeg ? "j.pdf" : "l.pdf"), options, recorder(log));
        EXPECT_EQ(log.size(), 4);
        // Saving is reported after the two page calls, with a total of 0 because it has no page
        // count. One more call follows it, which makes four.
        EXPECT_EQ(log[2], std::make_tuple(0, 0, QString("Saving the PDF (2 pages)…")));
        const mupdf::Document back = mupdf::Document::open_file(out);
        ASSERT_EQ(back.page_count(), 2);
        EXPECT_EQ(back.page_bounds(0).size(), QSizeF(200, 300));
        EXPECT_EQ(back.page_bounds(1).size(), QSizeF(612, 792));
        // The page is now a picture, so no text can be extracted from it even though the source
        // page had some.
        EXPECT_EQ(mupdf::plain_text(back, 0), "");
        if (test::tool_available("pdfimages")) {
            QByteArray list;
            ASSERT_EQ(test::run_tool("pdfimages", {"-list", out}, &list), 0);
            EXPECT_TRUE(list.contains(jpeg ? " jpeg " : " image ")) << list.constData();
        }
    }
}

TEST(ExportText, PagesInReadingOrderJoinedByFormFeeds)
{
    QTemporaryDir dir;
    // The lower line is written first; reading order puts the upper one first.
    test::PageSpec page{612, 792, 0, {{72, 100, 12, "Bottom"}, {72, 700, 12, "Top"}}};
    mupdf::Document doc = mupdf::Document::open_bytes(test::text_pdf({page, test::PageSpec{}, test::PageSpec{}}));
    const QString out = export_text(doc, {0, 1}, dir.filePath("t.txt"));
    // Each page's text ends in a newline and a form feed stands between pages, not after the last.
    // The blank second page adds only its newline, hence "\f\n" at the end.
    EXPECT_EQ(test::read_file(out), "Top\n\nBottom\n\f\n");
    export_text(doc, {1, 2}, dir.filePath("blank.txt"));
    // Two blank pages still give both newlines and the form feed, so the number of pages can be
    // told from the file.
    EXPECT_EQ(test::read_file(dir.filePath("blank.txt")), "\n\f\n");
}

TEST(ExportText, PagesWithoutTextAreRecognized)
{
    if (!ocr::find_tessdata())
        GTEST_SKIP() << "Tesseract language data is not installed";
    QTemporaryDir dir;
    // A picture of "Hello World" with no text of its own, beside a page that has text.
    const mupdf::Document typed = mupdf::Document::open_bytes(
        test::text_pdf({test::PageSpec{612, 792, 0, {{72, 700, 36, "Hello World"}}}}));
    // The typed page is drawn at 150 dpi into a new PDF, so its words exist only as pixels and
    // extraction alone finds nothing.
    mupdf::Document doc = mupdf::Document::open_bytes(checks::picture_pdf(typed, {0}, 150));
    ExportOptions options;
    options.ocr_missing_text = true;
    const QString out = export_text(doc, {0}, dir.filePath("o.txt"), options);
    EXPECT_TRUE(test::read_file(out).contains("Hello World")) << test::read_file(out).constData();
    // The same document is exported again with default options. Without the option no recognition
    // runs, and text left behind in the document by the first export would show up here.
    EXPECT_TRUE(export_text(doc, {0}, dir.filePath("plain.txt")).endsWith("plain.txt"));
    EXPECT_FALSE(test::read_file(dir.filePath("plain.txt")).contains("Hello"));
}

TEST(ExportText, OcrWithoutRecognitionFailsWithTheOcrMessage)
{
    // The reverse of the condition in the test before: on a given machine one of the two runs and
    // the other is skipped.
    if (ocr::find_tessdata())
        GTEST_SKIP() << "Tesseract language data is installed, so recognition is available";
    QTemporaryDir dir;
    ExportOptions options;
    options.ocr_missing_text = true;
    try {
        export_text(numbered(1), {0}, dir.filePath("o.txt"), options);
        FAIL();
    } catch (const OcrUnavailable& e) {
        // Only this exception type is caught; another one escapes and fails the test. The start of
        // the message is enough, so its remaining wording may change.
        EXPECT_TRUE(e.message().startsWith("Text recognition (OCR) needs Tesseract language data"));
    }
    EXPECT_TRUE(names_in(dir.path()).isEmpty());
}

TEST(ExportPostScript, GhostscriptWritesPostScriptOfTheChosenPages)
{
    if (!ghostscript::find())
        GTEST_SKIP() << "Ghostscript is not installed";
    QTemporaryDir dir;
    QStringList notes;
    // Pages 3 and 1 are chosen out of three, so the page count in the file must be 2. The notes
    // stay empty because the fallback to pictures isn't used.
    const QStringList out = export_document(held(numbered(3)), {2, 0}, dir.filePath("doc.ps"), ExportFormat::PS, {}, {}, &notes);
    ASSERT_EQ(out, QStringList{dir.filePath("doc.ps")});
    const QByteArray ps = test::read_file(out[0]);
    EXPECT_TRUE(ps.startsWith("%!PS"));
    EXPECT_TRUE(ps.contains("%%Pages: 2"));
    EXPECT_TRUE(notes.isEmpty());
    // Two pages don't fit into EPS. The refusal must leave the folder as it was, with only the
    // earlier file in it.
    EXPECT_THROW(export_document(held(numbered(3)), {0, 1}, dir.filePath("two.eps"), ExportFormat::EPS), PdfError);
    EXPECT_EQ(names_in(dir.path()), QStringList{"doc.ps"});
}

namespace {

// A 595.5 x 842.5 point page, red in its top-left quarter.
mupdf::Document quarter_page(int pages = 1)
{
    // Objects are numbered by their place in this list, from 1: the catalog is 1, the page tree 2,
    // the drawing shared by all pages 3, and the pages follow from 4. Inserting an object means
    // changing the references; three pages give the kids 4, 5 and 6.
    QList<QByteArray> objs{"<< /Type /Catalog /Pages 2 0 R >>"};
    QByteArray kids;
    for (int i = 0; i < pages; ++i)
        kids += QByteArray::number(4 + i) + " 0 R ";
    objs << "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>";
    // PDF measures from the bottom left, so the upper half starts at y = 842.5 / 2 = 421.25, and
    // half the width is 595.5 / 2 = 297.75.
    const QByteArray draw = "1 0 0 rg 0 421.25 297.75 421.25 re f";
    objs << "<< /Length " + QByteArray::number(draw.size()) + " >>\nstream\n" + draw + "\nendstream";
    for (int i = 0; i < pages; ++i)
        objs << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.5 842.5] /Contents 3 0 R >>";
    return mupdf::Document::open_bytes(test::pdf_from_objects(objs));
}

// Ghostscript out of reach for the scope: an empty PATH and no configured executable.
struct NoGhostscript {
    // The folder has to exist as long as PATH points to it. As a member it lives until after the
    // destructor has put PATH back.
    QTemporaryDir empty;
    // Members are initialised before the constructor body runs, so both old values are read before
    // anything is changed.
    QByteArray path = qgetenv("PATH");
    QByteArray configured = qgetenv("VIVURUZORIZ_GHOSTSCRIPT");
    NoGhostscript()
    {
        qputenv("PATH", empty.path().toUtf8());
        qunsetenv("VIVURUZORIZ_GHOSTSCRIPT");
    }
    // Runs however the scope is left, by an exception or a failed ASSERT too, so later tests get
    // their environment back.
    ~NoGhostscript()
    {
        qputenv("PATH", path);
        // An empty value stands for a variable that wasn't set, and it then stays unset instead of
        // being created empty.
        if (!configured.isEmpty())
            qputenv("VIVURUZORIZ_GHOSTSCRIPT", configured);
    }
};

// Matches at the start of a line only. The prefix "%%Page: " with its colon finds the page
// comments but not the "%%Pages: " line.
QList<QByteArray> lines_starting(const QByteArray& text, const QByteArray& prefix)
{
    QList<QByteArray> out;
    for (const QByteArray& line : text.split('\n'))
        if (line.startsWith(prefix))
            out.append(line);
    return out;
}

}  // namespace

TEST(ExportPostScript, WithoutGhostscriptPagesAreWrittenAsPicturesWithOneNote)
{
    QTemporaryDir dir;
    // Looked up before the guard below hides it, because the end of the test needs the real
    // program to read the result. Empty means not installed.
    const QString gs = ghostscript::find().value_or(QString());
    QStringList notes;
    QList<std::tuple<int, int, QString>> log;
    {
        NoGhostscript none;
        ASSERT_FALSE(ghostscript::find().has_value());
        ExportOptions options;
        options.dpi = 36;
        const QStringList out = export_document(held(quarter_page(3)), {2, 0, 1}, dir.filePath("doc.ps"), ExportFormat::PS,
                                                options, recorder(log), &notes);
        EXPECT_EQ(out, QStringList{dir.filePath("doc.ps")});
        EXPECT_EQ(notes, QStringList{"Ghostscript isn't installed, so the pages were written as pictures (install "
                                     "Ghostscript for PostScript with real text and shapes)."});
        // EPS holds one page; two are refused before anything is written.
        try {
            export_document(held(quarter_page(2)), {0, 1}, dir.filePath("two.eps"), ExportFormat::EPS, options);
            FAIL() << "two pages went into EPS";
        } catch (const PdfError& e) {
            EXPECT_EQ(e.message(), "Encapsulated PostScript holds one page: choose a single page.");
        }
        export_document(held(quarter_page(1)), {0}, dir.filePath("one.eps"), ExportFormat::EPS, options);
    }
    EXPECT_EQ(names_in(dir.path()), (QStringList{"doc.ps", "one.eps"}));
    EXPECT_EQ(log.first(), std::make_tuple(0, 3, QString("Exporting page")));
    EXPECT_EQ(log.last(), std::make_tuple(3, 3, QString("Exporting page")));

    const QByteArray ps = test::read_file(dir.filePath("doc.ps"));
    EXPECT_TRUE(ps.startsWith("%!PS-Adobe-3.0\n%%Creator: VivuruzoRIZ\n%%Title: doc\n%%LanguageLevel: 3\n%%Pages: 3\n"
                              "%%EndComments\n"))
        << ps.left(200).constData();
    // Both numbers count the pages written, not those of the source: the order {2, 0, 1} still
    // gives 1, 2 and 3.
    EXPECT_EQ(lines_starting(ps, "%%Page: "), (QList<QByteArray>{"%%Page: 1 1", "%%Page: 2 2", "%%Page: 3 3"}));
    EXPECT_EQ(lines_starting(ps, "<< /PageSize").size(), 3);
    EXPECT_EQ(lines_starting(ps, "<< /PageSize").first(), "<< /PageSize [595.50 842.50] >> setpagedevice");
    EXPECT_EQ(lines_starting(ps, "showpage").size(), 3);
    // The picture is drawn in a unit square, so this scale stretches it over the full page in
    // points, whatever the resolution.
    EXPECT_EQ(lines_starting(ps, "595.500 842.500 scale").size(), 3);
    EXPECT_TRUE(ps.endsWith("%%EOF\n"));

    const QByteArray eps = test::read_file(dir.filePath("one.eps"));
    EXPECT_TRUE(eps.startsWith("%!PS-Adobe-3.0 EPSF-3.0\n"));
    // The box takes whole points: 595.5 becomes 596 and 842.5 becomes 842.
    EXPECT_EQ(lines_starting(eps, "%%BoundingBox: "), QList<QByteArray>{"%%BoundingBox: 0 0 596 842"});
    // The shorter prefix catches the "%%Pages" line as well. An EPS is placed inside another page,
    // so it must not set a page size, and here it doesn't emit the page either.
    EXPECT_TRUE(lines_starting(eps, "%%Page").isEmpty());
    EXPECT_TRUE(lines_starting(eps, "showpage").isEmpty());
    EXPECT_TRUE(lines_starting(eps, "<< /PageSize").isEmpty());

    // Read back by a real PostScript interpreter: the red quarter is at the top left.
    if (gs.isEmpty())
        GTEST_SKIP() << "Ghostscript is not installed to read the PostScript back";
    const QString ppm = dir.filePath("page.ppm");
    QByteArray log_out;
    ASSERT_EQ(test::run_tool(gs, {"-q", "-dBATCH", "-dNOPAUSE", "-sDEVICE=ppmraw", "-r36", "-dFirstPage=1",
                                  "-dLastPage=1", "-sOutputFile=" + ppm, dir.filePath("doc.ps")},
                             &log_out),
              0)
        << log_out.constData();
    QByteArray picture = test::read_file(ppm);
    // Ghostscript puts a comment line after the magic number.
    if (picture.startsWith("P6\n#"))
        picture.remove(3, picture.indexOf('\n', 3) - 2);
    const mupdf::RgbPixels px = test::read_ppm(picture);
    // At 36 dpi a point is half a pixel, so the page is about 298 x 421 pixels. The lower bounds
    // leave room for rounding.
    ASSERT_GT(px.width, 200);
    ASSERT_GT(px.height, 300);
    auto at = [&](int x, int y) {
        // Rows are `stride` bytes apart, which may be more than three times the width.
        const char* p = px.samples.constData() + y * px.stride + x * 3;
        // A plain char may be signed, and 255 would then compare as -1.
        return std::make_tuple(quint8(p[0]), quint8(p[1]), quint8(p[2]));
    };
    // The points lie in the middle of each quarter, away from edges where rounding could blend the
    // colours. Red anywhere but top left would mean a flipped picture.
    EXPECT_EQ(at(px.width / 4, px.height / 4), std::make_tuple(255, 0, 0));
    EXPECT_EQ(at(3 * px.width / 4, px.height / 4), std::make_tuple(255, 255, 255));
    EXPECT_EQ(at(px.width / 4, 3 * px.height / 4), std::make_tuple(255, 255, 255));
}

// PNG pages are drawn and written in bands of rows: every band must land in its place.
TEST(ExportImages, PngPixelsAreThoseOfTheRenderedPage)
{
    QTemporaryDir dir;
    mupdf::Document doc = quarter_page();
    ExportOptions options;
    options.dpi = 37;  // 307 x 433 pixels: the last band is a short one
    const QStringList files = export_images(doc, {0}, dir.filePath("q.png"), ExportFormat::PNG, options);
    ASSERT_EQ(files.size(), 1);
    const mupdf::Document png = mupdf::Document::open_bytes(test::read_file(files[0]), "image/png");
    // One pixel of the picture to one pixel of the rendering, whatever size the reader gives it.
    const mupdf::RgbPixels expected = render(doc, 0, 37);
    const mupdf::RgbPixels written = mupdf::render_page(png, 0, expected.width / png.page_bounds(0).width());
    ASSERT_EQ(written.width, expected.width);
    ASSERT_EQ(written.height, expected.height);
    // The height must not be a multiple of 32, or the short last band would go untested: 433 is 13
    // x 32 + 17.
    EXPECT_EQ(expected.height % 32 != 0, true);
    // Compared as a plain condition, so a failure doesn't print the whole picture.
    EXPECT_TRUE(written.samples == expected.samples);
}

// Several PNG pages are drawn at once: each file must hold its own page, whole, and the
// progress must still count the pages in the order given.
TEST(ExportImages, PngPagesDrawnSideBySideEachHoldTheirPage)
{
    if (!test::tool_available("convert"))
        GTEST_SKIP() << "ImageMagick's convert is not installed to read the pictures back";
    QTemporaryDir dir;
    mupdf::Document doc = numbered(8);
    // Neither sorted nor complete, so a file named or filled by its place in the list instead of
    // by its page would be noticed.
    const QList<int> pages{6, 1, 4, 0, 7, 3};
    QList<std::tuple<int, int, QString>> log;
    ExportOptions options;
    options.dpi = 50;
    const QStringList files = export_images(doc, pages, dir.filePath("m.png"), ExportFormat::PNG, options, recorder(log));
    ASSERT_EQ(files.size(), pages.size());
    EXPECT_EQ(log, (QList<std::tuple<int, int, QString>>{
                       {0, 6, ""}, {1, 6, ""}, {2, 6, ""}, {3, 6, ""}, {4, 6, ""}, {5, 6, ""}, {6, 6, ""}}));
    EXPECT_EQ(names_in(dir.path()).size(), pages.size());
    for (qsizetype i = 0; i < pages.size(); ++i) {
        // The name uses the page, not the loop index: the first entry is index 6, so page 7 and
        // "m_p007.png".
        EXPECT_EQ(QFileInfo(files[i]).fileName(), QStringLiteral("m_p%1.png").arg(pages[i] + 1, 3, 10, QLatin1Char('0')));
        QByteArray ppm;
        ASSERT_EQ(test::run_tool("convert", {files[i], "-depth", "8", "ppm:-"}, &ppm), 0);
        const mupdf::RgbPixels written = test::read_ppm(ppm);
        const mupdf::RgbPixels expected = render(doc, pages[i], 50);
        ASSERT_EQ(written.width, expected.width) << i;
        ASSERT_EQ(written.height, expected.height) << i;
        // A PPM has no gaps between rows, while the rendering may pad each row up to its stride.
        // Only the width x 3 bytes of pixels are copied, so the two can be compared directly.
        QByteArray rows;
        for (int y = 0; y < expected.height; ++y)
            rows.append(expected.samples.constData() + qsizetype(y) * expected.stride, expected.width * 3);
        EXPECT_TRUE(written.samples == rows) << "page " << pages[i] + 1;
    }
}

TEST(ExportPostScript, PictureDataIsFramedAscii85InLinesOf76)
{
    // 64 x 64 pixels of noise-like bytes compress poorly, so the data spans many lines.
    mupdf::RgbPixels pic;
    pic.width = 64;
    pic.height = 64;
    // Five bytes longer than the 192 of pixels, so the stride differs from the row length and the
    // writer meets padded rows.
    pic.stride = 64 * 3 + 5;
    quint32 seed = 7;
    for (int i = 0; i < pic.stride * pic.height; ++i) {
        // A fixed seed gives the same bytes in every run, and unsigned arithmetic wraps by
        // definition. The top byte is used because the low bits of such a generator repeat
        // quickly.
        seed = seed * 1103515245u + 12345u;
        pic.samples += char(seed >> 24);
    }
    const QByteArray ps = ps_image(pic, 10, 20);
    const QList<QByteArray> lines = ps.split('\n');
    ASSERT_GE(lines.size(), 8);
    EXPECT_EQ(lines[0], "gsave");
    EXPECT_EQ(lines[1], "10.000 20.000 scale");
    EXPECT_EQ(lines[2], "/DeviceRGB setcolorspace");
    // The negative height in the matrix says that the first row is the top one. The filters undo
    // the encoding in turn, ASCII85 first and then Flate.
    EXPECT_EQ(lines[3], "<< /ImageType 1 /Width 64 /Height 64 /BitsPerComponent 8 /Decode [0 1 0 1 0 1] /ImageMatrix "
                        "[64 0 0 -64 0 64] /DataSource currentfile /ASCII85Decode filter /FlateDecode filter >> image");
    // PostScript's ASCII85Decode takes no "<~" before the data, only "~>" after it.
    EXPECT_FALSE(lines[4].startsWith("<~"));
    const qsizetype end = lines.indexOf("grestore");
    ASSERT_GT(end, 5);
    EXPECT_TRUE(lines[end - 1].endsWith("~>"));
    // The last data line is left out because it holds the remainder and may be shorter.
    for (qsizetype i = 4; i < end - 1; ++i)
        EXPECT_EQ(lines[i].size(), 76) << i;
    EXPECT_LE(lines[end - 1].size(), 76);
}

#include <csignal>
#include <sys/resource.h>

namespace {

// Files may grow to `bytes` only, as on a disk that is almost full.
struct FileSizeLimit {
    rlimit old{};
    explicit FileSizeLimit(rlim_t bytes)
    {
        // The default action of this signal ends the process. With it ignored, a write beyond the
        // limit fails with an error that the code under test can handle.
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        // Only the soft limit is lowered. A lowered hard limit couldn't be raised again without
        // privileges, and the destructor would fail to restore it.
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old); }
};

}  // namespace

TEST(ExportPages, AFullDiskLeavesNoFileBehind)
{
    QTemporaryDir dir;
    mupdf::Document doc = numbered(2);
    for (ExportFormat fmt : {ExportFormat::PNG, ExportFormat::JPG, ExportFormat::TIFF, ExportFormat::TIFF_MULTI,
                             ExportFormat::IMAGE_PDF}) {
        const QString target = dir.filePath("full" + extension(fmt));
        // A fresh guard for each format, lifted at the end of each turn. A Letter page at 150 dpi
        // is 1275 x 1650 pixels, and none of the formats is expected to fit it into 2000 bytes.
        FileSizeLimit limit(2000);
        ExportOptions options;
        options.dpi = 150;
        options.compress_images = false;
        EXPECT_ANY_THROW(export_document(doc, {0}, target, fmt, options)) << value(fmt).toStdString();
        EXPECT_TRUE(names_in(dir.path()).isEmpty()) << value(fmt).toStdString() << names_in(dir.path()).join(' ').toStdString();
    }
}

// Pages are drawn side by side but put in place in order: a page that fails keeps the pages
// before it and drops those after it, though they may be finished already.
TEST(ExportPages, AFailedPageKeepsOnlyTheEarlierPageFiles)
{
    QTemporaryDir dir;
    QList<QByteArray> objs{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>"};
    // A blank page of 2000 points is a PNG of some 12 KB at 72 dpi; the small ones need far less.
    for (const char* size : {"100", "2000", "100"})
        objs << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + QByteArray(size) + " " + QByteArray(size) + "] >>";
    mupdf::Document doc = mupdf::Document::open_bytes(test::pdf_from_objects(objs));
    ExportOptions options;
    options.dpi = 72;
    {
        // The limit lies between the small pages and the large one, so only the second page fails.
        // The block ends the limit before the folder is examined.
        FileSizeLimit limit(4000);
        EXPECT_ANY_THROW(export_images(doc, {0, 1, 2}, dir.filePath("f.png"), ExportFormat::PNG, options));
    }
    EXPECT_EQ(names_in(dir.path()), QStringList{"f_p001.png"});
}
