// Batch conversion and recognition of many files: output names, failures that let the run
// go on, cancelling, and the in-place replacement rules.
#include "core/diagnostics/component_checks.h"
#include "core/document/session.h"
#include "core/mupdf/document.h"
#include "core/mupdf/export_writers.h"
#include "core/mupdf/image_rewrite.h"
#include "core/mupdf/text_page.h"
#include "core/navigation/bookmarks.h"
#include "core/output/attachments.h"
#include "core/output/batch.h"
#include "core/output/windows_office.h"
#include "core/recognition/ocr.h"
#include "file_size_limit.h"
#include "pdf_builder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

using namespace vivuruzoriz;
using namespace vivuruzoriz::test;

namespace {

quint32 crc32(const QByteArray& data)
{
    quint32 crc = 0xffffffffu;
    for (const char ch : data) {
        crc ^= quint8(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray be32(quint32 v)
{
    QByteArray b;
    for (int shift = 24; shift >= 0; shift -= 8)
        b += char((v >> shift) & 0xff);
    return b;
}

QByteArray chunk(const QByteArray& type, const QByteArray& data)
{
    return be32(quint32(data.size())) + type + data + be32(crc32(type + data));
}

// A PNG whose header claims w x h grey pixels; the pixel data is never reached.
QByteArray png_header_only(quint32 w, quint32 h)
{
    const QByteArray ihdr = be32(w) + be32(h) + QByteArray("\x08\x00\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) +
           chunk("IEND", {});
}

QStringList names_in(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

template <class F>
QString error_of(F&& f)
{
    try {
        f();
    } catch (const PdfError& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

QString page_text(const QString& path, int page)
{
    const mupdf::Document doc = mupdf::Document::open_file(path);
    QString out;
    for (const mupdf::TextBlock& block : mupdf::extract_text(doc, page).blocks)
        for (const mupdf::TextLine& line : block.lines) {
            for (const mupdf::TextChar& ch : line.chars)
                out += QString::fromUcs4(&ch.c, 1);
            out += QLatin1Char('\n');
        }
    return out;
}

QByteArray encrypted(const QByteArray& pdf, const QString& password)
{
    mupdf::Document doc = mupdf::Document::open_bytes(pdf);
    mupdf::WriteOptions options;
    options.encryption = mupdf::WriteOptions::Encryption::Aes256;
    options.user_password = password;
    options.owner_password = password;
    return doc.write(options);
}

// A one-page PDF whose signature field holds a value.
QByteArray signed_pdf()
{
    return pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /SigFlags 3 >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R] >>",
        "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature1) /Rect [0 0 0 0] /P 3 0 R /V 5 0 R >>",
        "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /ByteRange [0 0 0 0] /Contents <00> >>",
    });
}

QByteArray scanned_pdf(const QByteArray& text)
{
    PageSpec page;
    page.items = {{72, 700, 28, text}};
    const mupdf::Document doc = mupdf::Document::open_bytes(text_pdf({page}));
    return checks::picture_pdf(doc, {0}, 150);
}

// A PDF cut off after its catalog: MuPDF's repair finds no page in what is left.
QByteArray truncated_pdf()
{
    const QByteArray whole = numbered_pdf(3);
    const qsizetype pages = whole.indexOf(" 0 obj", whole.indexOf("/Catalog"));
    return whole.left(pages > 0 ? pages - 1 : whole.size() / 3);
}

#define REQUIRE_ENGLISH_OCR()                                                                \
    do {                                                                                     \
        const std::optional<QString> data = ocr::find_tessdata();                            \
        if (!data || !ocr::available_languages(*data).contains(QStringLiteral("eng")))       \
            GTEST_SKIP() << "Tesseract's English language data isn't installed";             \
    } while (false)

}  // namespace

TEST(BatchNames, TakenNamesGetTheNextFreeNumber)
{
    const QStringList taken{"report.pdf", "report (2).pdf", "notes", ".profile", "a.tar.gz"};
    const auto is_taken = [&](const QString& n) { return taken.contains(n); };
    const std::vector<std::pair<QString, QString>> cases{
        {"fresh.pdf", "fresh.pdf"},     {"report.pdf", "report (3).pdf"}, {"notes", "notes (2)"},
        {".profile", ".profile (2)"}, {"a.tar.gz", "a.tar (2).gz"},
    };
    for (const auto& [wanted, expected] : cases)
        EXPECT_EQ(unique_name(wanted, is_taken), expected) << wanted.toStdString();
}

TEST(BatchConvert, SameStemsNeverOverwriteAndPdfsAreCopiedByteForByte)
{
    QTemporaryDir dir;
    const QByteArray pdf = numbered_pdf(2);
    const QString report_pdf = write_file(dir, "in/report.pdf", pdf);
    const QString report_txt = write_file(dir, "in/report.txt", "Quarterly figures\nsecond line\n");
    const QString out = dir.filePath("out/deeper");  // made with its parents

    std::vector<std::tuple<int, int, QString>> calls;
    const QList<BatchResult> first = create_multiple({report_pdf, report_txt}, out, [&](int d, int t, const QString& s) {
        calls.emplace_back(d, t, s);
        return true;
    });
    const std::vector<std::tuple<int, int, QString>> expected{
        {0, 2, "Converting file"}, {1, 2, "Converting file"}, {2, 2, "Converting file"}};
    EXPECT_EQ(calls, expected);
    ASSERT_EQ(first.size(), 2);
    EXPECT_EQ(first[0], (BatchResult{report_pdf, QDir(out).filePath("report.pdf"), {}}));
    EXPECT_EQ(first[1], (BatchResult{report_txt, QDir(out).filePath("report (2).pdf"),
                                     "saved as report (2).pdf, since report.pdf was there already"}));
    EXPECT_EQ(read_file(QDir(out).filePath("report.pdf")), pdf);
    EXPECT_TRUE(page_text(QDir(out).filePath("report (2).pdf"), 0).contains("Quarterly figures"));

    const QList<BatchResult> again = create_multiple({report_pdf, report_txt}, out);
    EXPECT_EQ(again[0].output, QDir(out).filePath("report (3).pdf"));
    EXPECT_EQ(again[1].output, QDir(out).filePath("report (4).pdf"));
    EXPECT_EQ(names_in(out), (QStringList{"report (2).pdf", "report (3).pdf", "report (4).pdf", "report.pdf"}));

    // Into its own folder: a copy beside it, the original untouched.
    const QList<BatchResult> own = create_multiple({report_pdf}, dir.filePath("in"));
    EXPECT_EQ(own[0].output, dir.filePath("in/report (2).pdf"));
    EXPECT_EQ(read_file(report_pdf), pdf);
}

TEST(BatchConvert, BadFilesFailAloneAndTheRunGoesOn)
{
    QTemporaryDir dir;
    const QString good = write_file(dir, "good.pdf", numbered_pdf(1));
    const QString zip = write_file(dir, "archive.zip", "PK\x03\x04");
    const QString bare = write_file(dir, "notes", "plain words");
    const QString broken = write_file(dir, "broken.png", "not a picture");
    const QString huge = write_file(dir, "huge.png", png_header_only(20000, 20000));
    const QString missing = dir.filePath("gone.pdf");
    const QString docx = write_file(dir, "letter.docx", "PK\x03\x04");
    const QString fake = write_file(dir, "fake.pdf", "<html>not a PDF</html>");
    const QString out = dir.filePath("out");

    const QList<BatchResult> results = create_multiple({good, zip, bare, broken, huge, missing, docx, good, fake}, out);
    ASSERT_EQ(results.size(), 9);
    EXPECT_EQ(results[8], (BatchResult{fake, std::nullopt, "fake.pdf isn't a PDF file."}));
    EXPECT_EQ(results[0].output, QDir(out).filePath("good.pdf"));
    EXPECT_EQ(results[1], (BatchResult{zip, std::nullopt, "archive.zip: VivuruzoRIZ can't turn .zip files into PDFs."}));
    EXPECT_EQ(results[2].error, "notes: VivuruzoRIZ can't turn this kind of files into PDFs.");
    EXPECT_TRUE(results[3].error.startsWith("broken.png couldn't be read as an image: ")) << results[3].error.toStdString();
    EXPECT_EQ(results[4].error, "huge.png couldn't be read as an image: it has more than 200 million pixels");
    EXPECT_TRUE(results[5].error.startsWith("gone.pdf couldn't be read: ")) << results[5].error.toStdString();
    if (!output::office::available(QStringLiteral("word"))) {
        EXPECT_FALSE(results[6].output.has_value());
        EXPECT_TRUE(results[6].error.contains("Word")) << results[6].error.toStdString();
        EXPECT_FALSE(can_convert(docx));
    }
    EXPECT_EQ(results[7].output, QDir(out).filePath("good (2).pdf"));
    for (int i = 1; i <= 5; ++i)
        EXPECT_FALSE(results[i].output.has_value()) << i;
    // No half-written files or temporaries are left behind.
    EXPECT_EQ(names_in(out), (QStringList{"good (2).pdf", "good.pdf"}));
    EXPECT_TRUE(can_convert("x.PDF"));
    EXPECT_TRUE(can_convert("x.epub"));
    EXPECT_FALSE(can_convert("x.zip"));
}

TEST(BatchConvert, UnreadableAndProtectedPdfsAreNeverCountedDone)
{
    QTemporaryDir dir;
    const QString cut = write_file(dir, "cut.pdf", truncated_pdf());
    const QString locked = write_file(dir, "locked.pdf", encrypted(numbered_pdf(1), "secret"));
    const QString good = write_file(dir, "scan1.pdf", numbered_pdf(1));
    const QString out = dir.filePath("out");
    write_file(dir, "out/scan1.pdf", numbered_pdf(2));

    const QList<BatchResult> results = create_multiple({cut, locked, good}, out);
    ASSERT_EQ(results.size(), 3);
    EXPECT_FALSE(results[0].output.has_value());
    EXPECT_TRUE(results[0].error.startsWith("cut.pdf couldn't be read: ")) << results[0].error.toStdString();
    // A protected PDF is copied as it is, still protected, and named.
    EXPECT_EQ(results[1], (BatchResult{locked, QDir(out).filePath("locked.pdf"),
                                       "password protected: copied as it was, still protected"}));
    EXPECT_EQ(read_file(*results[1].output), read_file(locked));
    EXPECT_EQ(results[2], (BatchResult{good, QDir(out).filePath("scan1 (2).pdf"),
                                       "saved as scan1 (2).pdf, since scan1.pdf was there already"}));
    EXPECT_EQ(names_in(out), (QStringList{"locked.pdf", "scan1 (2).pdf", "scan1.pdf"}));
}

TEST(BatchConvert, AFolderThatDisappearsFailsTheRemainingFilesOnly)
{
    QTemporaryDir dir;
    const QString a = write_file(dir, "a.pdf", numbered_pdf(1));
    const QString b = write_file(dir, "b.pdf", numbered_pdf(1));
    const QString out = dir.filePath("out");
    const QList<BatchResult> results = create_multiple({a, b}, out, [&](int done, int, const QString&) {
        if (done == 1)
            QDir(out).removeRecursively();
        return true;
    });
    ASSERT_EQ(results.size(), 2);
    EXPECT_TRUE(results[0].output.has_value());
    EXPECT_FALSE(results[1].output.has_value());
    EXPECT_FALSE(results[1].error.isEmpty());
}

// A disk that fills while a file is made: the failure names the file the user asked for,
// never the hidden temporary file it was being written into, and nothing is left behind.
TEST(BatchConvert, AFullDiskNamesTheTarget)
{
    QTemporaryDir dir;
    const QString pdf = write_file(dir, "in/report.pdf", numbered_pdf(30));
    const QString text = write_file(dir, "in/notes.txt", QByteArray("A line of notes.\n").repeated(2000));
    const QString out = dir.filePath("out");
    QDir().mkpath(out);
    QList<BatchResult> results;
    {
        FileSizeLimit room(4096);
        results = create_multiple({pdf, text}, out);
    }
    ASSERT_EQ(results.size(), 2);
    const QString full = QStringLiteral("Could not write %1: the disk is full.");
    EXPECT_EQ(results[0], (BatchResult{pdf, std::nullopt, full.arg(QDir::toNativeSeparators(QDir(out).filePath("report.pdf")))}));
    EXPECT_EQ(results[1], (BatchResult{text, std::nullopt, full.arg(QDir::toNativeSeparators(QDir(out).filePath("notes.pdf")))}));
    EXPECT_TRUE(QDir(out).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST(BatchConvert, CancelKeepsTheFilesFinishedBefore)
{
    QTemporaryDir dir;
    const QString a = write_file(dir, "a.pdf", numbered_pdf(1));
    const QString b = write_file(dir, "b.pdf", numbered_pdf(1));
    const QString out = dir.filePath("out");
    EXPECT_EQ(error_of([&] { create_multiple({a, b}, out, [](int done, int, const QString&) { return done < 1; }); }),
              "Canceled.");
    EXPECT_EQ(names_in(out), QStringList{"a.pdf"});
    EXPECT_THROW(create_multiple({a}, out, [](int, int, const QString&) { return false; }), Canceled);
}

TEST(BatchRecognize, ScannedPagesGetTextAndOtherFilesTheirNotes)
{
    REQUIRE_ENGLISH_OCR();
    QTemporaryDir dir;
    const QString scan = write_file(dir, "in/scan.pdf", scanned_pdf("Invoice total"));
    const QString text = write_file(dir, "in/text.pdf", numbered_pdf(2));
    const QString locked = write_file(dir, "in/locked.pdf", encrypted(numbered_pdf(1), "secret"));
    const QString not_pdf = write_file(dir, "in/photo.pdf", "this is no PDF at all");
    const QString out = dir.filePath("out");

    std::vector<QString> stages;
    const QList<BatchResult> results =
        ocr_files({scan, text, locked, not_pdf}, out, "eng", 150, [&](int, int, const QString& stage) {
            stages.push_back(stage);
            return true;
        });
    ASSERT_EQ(results.size(), 4);
    EXPECT_EQ(results[0], (BatchResult{scan, QDir(out).filePath("scan.pdf"), {}}));
    EXPECT_TRUE(page_text(*results[0].output, 0).contains("Invoice")) << page_text(*results[0].output, 0).toStdString();
    EXPECT_EQ(results[1], (BatchResult{text, QDir(out).filePath("text.pdf"), "no scanned pages: copied as it was"}));
    EXPECT_EQ(read_file(*results[1].output), read_file(text));
    EXPECT_EQ(results[2], (BatchResult{locked, std::nullopt, "locked.pdf is password protected."}));
    EXPECT_FALSE(results[3].output.has_value());
    EXPECT_TRUE(results[3].error.startsWith("photo.pdf ")) << results[3].error.toStdString();
    EXPECT_EQ(stages.front(), QString::fromUtf8("File 1 of 4 (scan.pdf): opening…"));
    EXPECT_NE(std::find(stages.begin(), stages.end(), "File 1 of 4 (scan.pdf): recognizing text on page"), stages.end());
    EXPECT_EQ(stages.back(), QString::fromUtf8("File 4 of 4 (photo.pdf): opening…"));
    // The originals stay as they were.
    EXPECT_TRUE(page_text(scan, 0).trimmed().isEmpty());
}

// A folder holds more than PDFs: pictures MuPDF opens as one-page documents of their own
// kind, text, damaged pictures. Each gets its own line and the run goes on to the PDFs.
TEST(BatchRecognize, FilesThatArentPdfsGetALineEachAndTheRunGoesOn)
{
    REQUIRE_ENGLISH_OCR();
    QTemporaryDir dir;
    const QByteArray grey(64 * 48, char(0x80));
    const QString jpeg = write_file(dir, "in/photo.jpg", mupdf::encode_gray_jpeg(64, 48, grey, 90));
    const QString png = write_file(dir, "in/a.png", mupdf::png_bytes({64, 48, 64 * 3, QByteArray(64 * 48 * 3, char(0x40))}, 72));
    const QString text = write_file(dir, "in/readme.txt", "Plain words, no PDF here.\n");
    const QString broken = write_broken_png(dir);
    const QString header_only = write_file(dir, "in/huge.png", png_header_only(20000, 20000));
    const QString cut = write_file(dir, "in/cut.pdf", truncated_pdf());
    const QString good = write_file(dir, "in/good.pdf", numbered_pdf(1));
    // Opened by MuPDF as it stands, a picture is a document without a PDF behind it.
    const mupdf::Document picture = mupdf::Document::open_file(png);
    EXPECT_FALSE(picture.is_pdf());
    EXPECT_THROW(picture.page_object(0), PdfError);

    const QString out = dir.filePath("out");
    const QList<BatchResult> results = ocr_files({jpeg, png, text, broken, header_only, cut, good}, out, "eng", 150);
    ASSERT_EQ(results.size(), 7);
    const QStringList sentences{"photo.jpg isn't a PDF file.", "a.png isn't a PDF file.", "readme.txt isn't a PDF file.",
                                "broken.png isn't a PDF file.", "huge.png isn't a PDF file."};
    for (int i = 0; i < sentences.size(); ++i)
        EXPECT_EQ(results[i], (BatchResult{results[i].source, std::nullopt, sentences[i]})) << i;
    EXPECT_FALSE(results[5].output.has_value());
    EXPECT_TRUE(results[5].error.startsWith("cut.pdf couldn't be read")) << results[5].error.toStdString();
    EXPECT_EQ(results[6], (BatchResult{good, QDir(out).filePath("good.pdf"), "no scanned pages: copied as it was"}));
    EXPECT_EQ(names_in(out), QStringList{"good.pdf"});
}

TEST(BatchRecognize, ReplacingTheOriginalsLeavesSignedFilesAlone)
{
    REQUIRE_ENGLISH_OCR();
    QTemporaryDir dir;
    const QString scan = write_file(dir, "scan.pdf", scanned_pdf("Delivery note"));
    const QByteArray signed_bytes = signed_pdf();
    const QString sig = write_file(dir, "signed.pdf", signed_bytes);
    const QByteArray text_bytes = numbered_pdf(2);
    const QString text = write_file(dir, "text.pdf", text_bytes);
    const QList<BatchResult> results = ocr_files({sig, scan, text}, std::nullopt, "eng", 150);
    ASSERT_EQ(results.size(), 3);
    EXPECT_EQ(results[0], (BatchResult{sig, std::nullopt, SIGNED_SKIPPED}));
    EXPECT_EQ(read_file(sig), signed_bytes);
    EXPECT_EQ(results[1], (BatchResult{scan, scan, {}}));
    EXPECT_TRUE(page_text(scan, 0).contains("Delivery"));
    // A file with nothing to recognize is left exactly as it was, as its note says.
    EXPECT_EQ(results[2], (BatchResult{text, text, "no scanned pages: copied as it was"}));
    EXPECT_EQ(read_file(text), text_bytes);
    EXPECT_EQ(names_in(dir.path()), (QStringList{"scan.pdf", "signed.pdf", "text.pdf"}));
}

TEST(BatchRecognize, AFileWithoutReadablePagesIsNotCopied)
{
    REQUIRE_ENGLISH_OCR();
    QTemporaryDir dir;
    const QString cut = write_file(dir, "in/cut.pdf", truncated_pdf());
    const QString text = write_file(dir, "in/text.pdf", numbered_pdf(1));
    const QString out = dir.filePath("out");
    write_file(dir, "out/text.pdf", "taken");
    const QList<BatchResult> results = ocr_files({cut, text}, out, "eng", 150);
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[0], (BatchResult{cut, std::nullopt,
                                       "cut.pdf couldn't be read: the file is damaged and no page of it could be found."}));
    EXPECT_EQ(results[1], (BatchResult{text, QDir(out).filePath("text (2).pdf"),
                                       "no scanned pages: copied as it was; saved as text (2).pdf, since text.pdf was "
                                       "there already"}));
    EXPECT_EQ(names_in(out), (QStringList{"text (2).pdf", "text.pdf"}));
}

TEST(BatchRecognize, CancelWhileRecognizingWritesNothingOfThatFile)
{
    REQUIRE_ENGLISH_OCR();
    QTemporaryDir dir;
    const QString scan = write_file(dir, "scan.pdf", scanned_pdf("Stop here"));
    const QByteArray before = read_file(scan);
    EXPECT_THROW(ocr_files({scan}, std::nullopt, "eng", 150,
                           [](int, int total, const QString&) { return total == 0; }),
                 Canceled);
    EXPECT_EQ(read_file(scan), before);
    EXPECT_EQ(names_in(dir.path()), QStringList{"scan.pdf"});
}

TEST(BatchContentsBookmarks, AContentsPageBecomesBookmarksOnlyWhereThereAreNone)
{
    QTemporaryDir dir;
    const QList<QByteArray> titles{"Introduction", "Background", "Methods", "Results", "Discussion"};
    QList<PageSpec> pages(6);
    pages[0].items = {{72, 732, 16, "Contents"}};
    for (int i = 0; i < titles.size(); ++i) {
        const double y = 692 - 20 * i;
        pages[0].items += {{72, y, 11, titles[i]}, {300, y, 11, ". . . . . . . . . ."}, {500, y, 11, QByteArray::number(i + 2)}};
        pages[i + 1].items = {{72, 720, 18, titles[i]}, {72, 690, 10, "The body text runs on for a while here"}};
    }
    const QString path = write_file(dir, "converted.pdf", text_pdf(pages));
    EXPECT_EQ(add_contents_bookmarks(path), 5);
    auto session = PdfSession::open(path);
    const QList<Bookmark> marks = get_bookmarks(*session);
    ASSERT_EQ(marks.size(), 5);
    EXPECT_EQ(marks[0].title, "Introduction");
    EXPECT_EQ(marks[0].page, 1);
    EXPECT_EQ(marks[4].title, "Discussion");
    EXPECT_EQ(marks[4].page, 5);
    session.reset();

    // Bookmarks that are there stay as they are.
    const QByteArray before = read_file(path);
    EXPECT_EQ(add_contents_bookmarks(path), 0);
    EXPECT_EQ(read_file(path), before);
}
