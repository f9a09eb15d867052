/*
 * Checks how scanned pages, photos and fonts in a PDF are made smaller, and how a file's bytes are
 * shared out among its parts. Most tests follow one path: build a PDF in memory or with an outside
 * program, run a compress call on the open document, then reopen the result and compare pictures,
 * text and size with the source. Expected values such as object numbers and pixel sizes follow
 * from the order of objects and the drawing matrices in the built PDFs. External programs are
 * optional in many tests, which skip those checks when a tool is missing. The real-document tests
 * share one folder of files made before the first of them runs.
 */
#include "core/document/session.h"
#include "core/mupdf/content_objects.h"
#include "core/mupdf/context.h"
#include "core/mupdf/document.h"
#include "core/mupdf/image_rewrite.h"
#include "core/mupdf/redact_images.h"
#include "core/output/ghostscript.h"
#include "core/output/optimize.h"
#include "core/mupdf/rgba_pictures.h"
#include "core/pages/page_contents.h"
#include "pdf_builder.h"
#include "ppm.h"
#include "producers.h"
#include "scan_builder.h"
#include "scan_pages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>

#include <functional>
#include <optional>

using namespace vivuruzoriz;
using namespace vivuruzoriz::optimize;
using vivuruzoriz::test::ScanSpec;
using vivuruzoriz::test::scan_pdf;
using vivuruzoriz::test::text_rgb;
using vivuruzoriz::test::text_page;

namespace {

using Log = QList<std::tuple<int, int, QString>>;
// The callback keeps a reference to the log, so the log has to outlive the call it is passed to.
// It returns true at each report, and tuples land in call order, which is what the stage lists
// below are compared against.
Progress recorder(Log& log)
{
    return [&log](int done, int total, const QString& stage) {
        log.append({done, total, stage});
        return true;
    };
}

// Resolves the object first, since the Filter entry belongs to the picture's dictionary and not to
// the reference. The text keeps the PDF name's slash, as in "/DCTDecode".
QByteArray filter_of(const mupdf::Document& doc, int xref)
{
    return mupdf::object_text(doc.object(xref).resolve().get("Filter"));
}

}  // namespace

// Each table row changes one property near its limit while the others would pass, so a failing row
// points at the rule that moved.
TEST(ScannedImages, SizeCoverAndKindDecide)
{
    struct Case {
        const char* name;
        ScanSpec spec;
        bool scan;
    };
    // A function that makes functions: plain(200) gives a painter that ignores x and y and returns
    // the same gray for each pixel.
    const auto plain = [](int v) { return [v](int, int) { return std::array<int, 3>{v, v, v}; }; };
    // 800 x 500 is exactly 400,000 pixels, and a height of 396 on a 792-point page is exactly
    // half, so both limits are inclusive. The 399,999 x 1 picture fills the page and fails on
    // pixels alone; a height of 395 has enough pixels and fails on cover alone.
    const QList<Case> cases{
        {"exactly 400,000 pixels on half the page", {800, 500, false, plain(200), {}, "612 0 0 396 0 0"}, true},
        {"399,999 pixels", {399999, 1, false, plain(200), {}, "612 0 0 792 0 0"}, false},
        {"under half the page", {800, 500, false, plain(200), {}, "612 0 0 395 0 0"}, false},
        {"soft mask", {800, 500, false, plain(200), "/SMask 1 0 R", "612 0 0 792 0 0"}, false},
        {"whole page", {800, 500, false, plain(200), {}, "612 0 0 792 0 0"}, true},
    };
    // Each PDF here has one page with one picture, so the list holds either one entry or none.
    for (const Case& c : cases) {
        const mupdf::Document doc = mupdf::Document::open_bytes(scan_pdf({c.spec}));
        EXPECT_EQ(scanned_images(doc).size(), c.scan ? 1 : 0) << c.name;
    }
    ScanSpec cmyk{800, 500, false, plain(200)};
    QByteArray pdf = scan_pdf({cmyk});
    // Both colour space names have the same length, so the bytes after the edit don't move and the
    // file's cross-reference offsets still hold.
    pdf.replace("/ColorSpace /DeviceGray /BitsPerComponent 8", "/ColorSpace /DeviceCMYK /BitsPerComponent 8");
    EXPECT_TRUE(scanned_images(mupdf::Document::open_bytes(pdf)).isEmpty());
    // One picture drawn by two pages counts once, with its first page.
    QByteArray shared = scan_pdf({ScanSpec{800, 500, false, plain(200)}, ScanSpec{800, 500, false, plain(200)}});
    // Another edit of equal length. It points the second page at object 5, the first page's
    // picture; the expected pair is then object number 5 with page index 0.
    shared.replace("/XObject << /Im0 8 0 R >>", "/XObject << /Im0 5 0 R >>");
    const mupdf::Document doc = mupdf::Document::open_bytes(shared);
    EXPECT_EQ(scanned_images(doc), (QList<std::pair<int, int>>{{5, 0}}));
}

// Four one-picture pages go through the same call under two sets of options, and the filter stored
// on each picture shows which way it was handled.
TEST(CompressScans, TextScansBecomeGroup4AndPlainScansGray)
{
    // A gray ramp from 60 to 239 in three equal channels: at x = 100, y = 100 the value is 60 +
    // 200 % 180 = 80. It has many mid tones, so it is expected to become gray JPEG, not black and
    // white.
    const auto shaded = [](int x, int y) -> std::array<int, 3> {
        const int v = 60 + (x + y) % 180;
        return {v, v, v};
    };
    // Channels that differ from each other make this real colour, and both option sets leave it in
    // its Flate form.
    const auto colourful = [](int x, int y) -> std::array<int, 3> { return {x % 256, y % 256, 40}; };
    ScanSpec one_channel_text{850, 1100, false, text_rgb};
    const QByteArray pdf = scan_pdf({ScanSpec{}, ScanSpec{850, 1100, true, shaded}, ScanSpec{850, 1100, true, colourful},
                                     one_channel_text});
    struct Case {
        ReduceOptions options;
        QByteArrayList filters;  // of pictures 5, 8, 11 and 14
        Done done;
    };
    // With black and white off, the RGB text scan falls back to gray JPEG. The one-channel text
    // scan is gray already and stays as it was, so the count is two gray pictures and not three.
    ReduceOptions gray_only;
    gray_only.scans_black_white = false;
    const QList<Case> cases{
        {ReduceOptions{}, {"/CCITTFaxDecode", "/DCTDecode", "/FlateDecode", "/CCITTFaxDecode"}, {2, 1}},
        {gray_only, {"/DCTDecode", "/DCTDecode", "/FlateDecode", "/FlateDecode"}, {0, 2}},
    };
    for (const Case& c : cases) {
        mupdf::Document doc = mupdf::Document::open_bytes(pdf);
        Log log;
        EXPECT_EQ(compress_scans(doc, c.options, recorder(log), "Step 1 of 4: "), c.done);
        // One report per picture, made before that picture is handled: the third entry says 2 of 4
        // are done. The prefix passed in is put in front of the stage text as it stands.
        ASSERT_EQ(log.size(), 4);
        EXPECT_EQ(log[2], std::make_tuple(2, 4, QStringLiteral("Step 1 of 4: checking scanned picture")));
        QByteArrayList filters;
        for (int xref : {5, 8, 11, 14})
            filters.append(filter_of(doc, xref));
        EXPECT_EQ(filters, c.filters);
    }
    // The black-and-white picture still shows the text's ink where it was.
    mupdf::Document doc = mupdf::Document::open_bytes(pdf);
    // Run again on a fresh document, because the loop's documents are gone by now and pdf itself
    // still holds the untouched pictures.
    compress_scans(doc, ReduceOptions{});
    const auto pixels = mupdf::image_samples(doc, 5);
    ASSERT_TRUE(pixels);
    // The index is a row number times the stride, so these are the first pixels of rows 10 and 11.
    // Ink ends between them, so an inverted picture or one shifted by a row would fail one of the
    // two checks.
    EXPECT_LT(uchar(pixels->samples[10 * pixels->stride]), 128);
    EXPECT_GT(uchar(pixels->samples[11 * pixels->stride]), 128);
}

// A scanned picture whose stored data is damaged can't be re-encoded: it stays as it was,
// and the result counts it.
TEST(CompressScans, ADamagedScanStaysAsItWasAndIsCounted)
{
    const auto shaded = [](int x, int y) -> std::array<int, 3> {
        const int v = 60 + (x + y) % 180;
        return {v, v, v};
    };
    QByteArray damaged = scan_pdf({ScanSpec{850, 1100, true, shaded}});
    // Finds object 5, then the first stream after it. The 7 skips the word "stream" and its line
    // break, and the 40 lands inside the compressed data, beyond the zlib header at its start.
    const qsizetype data = damaged.indexOf("stream\n", damaged.indexOf("\n5 0 obj")) + 7 + 40;
    // XOR with a nonzero value changes each of the 64 bytes and keeps the length, so the PDF's
    // structure stays readable and the damage is confined to the picture data.
    for (qsizetype i = data; i < data + 64; ++i)
        damaged[i] = char(damaged[i] ^ 0x5a);
    mupdf::Document broken = mupdf::Document::open_bytes(damaged);
    // The three counts are black and white, gray, and pictures left alone because they couldn't be
    // re-encoded. The failure is reported through the third and must not surface as an exception.
    EXPECT_EQ(compress_scans(broken, ReduceOptions{}), (Done{0, 0, 1}));
    EXPECT_EQ(filter_of(broken, 5), "/FlateDecode");
}

// The total in "Step n of m" depends on the options and not on what the document holds: a step
// that finds nothing to do still takes its number and reports so.
TEST(Compress, StepsAreNumberedByWhatIsOn)
{
    const QByteArray plain = test::numbered_pdf(2);
    struct Case {
        ReduceOptions options;
        QStringList stages;
    };
    // Without an image resolution and with both scan conversions off, the scan and picture steps
    // drop out. Fonts then become step 1 of 2 instead of 3 of 4.
    ReduceOptions keep;
    keep.image_dpi.reset();
    keep.scans_black_white = false;
    keep.scans_gray = false;
    const QList<Case> cases{
        {ReduceOptions{},
         {"Step 1 of 4: no scanned pages", "Step 2 of 4: recompressing 0 images on 0 pages…",
          "Step 3 of 4: subsetting 3 fonts…", "Step 4 of 4: writing the smaller file (2 pages)…"}},
        {keep, {"Step 1 of 2: subsetting 3 fonts…", "Step 2 of 2: writing the smaller file (2 pages)…"}},
    };
    for (const Case& c : cases) {
        mupdf::Document doc = mupdf::Document::open_bytes(plain);
        Log log;
        compress(doc, c.options, recorder(log));
        QStringList stages;
        for (const auto& entry : log)
            stages.append(std::get<2>(entry));
        // The whole list is compared, so an added, missing or reordered report fails even when the
        // wording of the rest is right.
        EXPECT_EQ(stages, c.stages);
    }
}

// Writes two text scans to a file and checks the result from several sides: the returned figures,
// the folder, a fresh open, and outside readers where they are installed.
TEST(Compress, SmallerCopyIsSoundAndKeepsTheText)
{
    QTemporaryDir dir;
    const QByteArray pdf = scan_pdf({ScanSpec{}, ScanSpec{}});
    mupdf::Document doc = mupdf::Document::open_bytes(pdf);
    const QString target = dir.filePath("small.pdf");
    // The starting size is handed in by the caller and returned as r.before, while r.after has to
    // match the file on disk.
    const ReduceResult r = reduce_size(doc, target, ReduceOptions{}, pdf.size());
    EXPECT_EQ(r.before, pdf.size());
    EXPECT_EQ(r.after, QFileInfo(target).size());
    EXPECT_EQ(r.black_white, 2);
    EXPECT_GT(r.saved_percent(), 50);
    // Hidden files are listed too, so a temporary file left beside the target would show up here.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"small.pdf"}));
    mupdf::Document back = mupdf::Document::open_file(target);
    EXPECT_EQ(back.page_count(), 2);
    if (test::tool_available("qpdf")) {
        // qpdf's check exits with 0 only when it has neither errors nor warnings to report, so a
        // file that merely needs repair fails too.
        EXPECT_EQ(test::run_tool("qpdf", {"--check", target}), 0);
    }
    QByteArray out;
    if (test::tool_available("pdfimages") && test::run_tool("pdfimages", {"-list", target}, &out) == 0) {
        EXPECT_EQ(out.count("ccitt"), 2) << out.constData();
    }
    if (test::tool_available("pdftotext") && test::run_tool("pdftotext", {target, "-"}, &out) == 0) {
        // The words must still be found once on each of the two pages, although the pictures
        // behind them have been re-encoded.
        EXPECT_EQ(out.count("Scanned text"), 2);
    }

    // An empty original gives 0 instead of a division by zero. Growth is negative: from 200 to 250
    // is -25 percent, and from 200 to 50 is a saving of 75.
    EXPECT_EQ((ReduceResult{0, 10}).saved_percent(), 0);
    EXPECT_EQ((ReduceResult{200, 250}).saved_percent(), -25);
    EXPECT_EQ((ReduceResult{200, 50}).saved_percent(), 75);
}

// Rows are checked twice: on a real scan, where they must add up to the total and to 100 percent,
// and on hand-made parts that fix the order and the shares.
TEST(SpaceUsage, BucketsAndRows)
{
    const mupdf::Document doc = mupdf::Document::open_bytes(scan_pdf({ScanSpec{}}));
    const SpaceUsage usage = space_usage(doc);
    EXPECT_EQ(usage.scanned_pages, 1);
    const QList<SpaceRow> rows = usage.rows();
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_EQ(rows[0].name, "Pictures");
    qint64 sum = 0;
    double percent = 0;
    for (const SpaceRow& r : rows) {
        sum += r.bytes;
        percent += r.percent;
        EXPECT_GT(r.bytes, 0);
    }
    EXPECT_EQ(sum, usage.total);
    // The shares are floating-point numbers, so their sum can miss 100 by a rounding error.
    EXPECT_NEAR(percent, 100, 1e-9);

    SpaceUsage tie;
    // The parts sum to 50, so 30 is 60 percent and each 10 is 20 percent. The larger part comes
    // first, the equal ones have Pictures ahead of Fonts, which is not alphabetical, and the part
    // with 0 bytes gets no row.
    tie.parts = {{"Fonts", 10}, {"Pictures", 10}, {"Comments and form fields", 30}, {"Document structure and other", 0}};
    EXPECT_EQ(tie.rows(), (QList<SpaceRow>{{"Comments and form fields", 30, 60}, {"Pictures", 10, 20}, {"Fonts", 10, 20}}));
    EXPECT_TRUE(SpaceUsage{}.rows().isEmpty());
}

// Compressing to bytes must not drop the open password: the result has to ask for it, refuse a
// wrong one and open with the right one.
TEST(Compress, BytesKeepTheDocumentsOwnProtection)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("locked.pdf");
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(scan_pdf({ScanSpec{}}));
    // Closing flushes QFile's buffer. Without it protect_pdf_file could read a file that is still
    // incomplete.
    out.close();
    Protection protection;
    protection.open_password = "secret";
    protect_pdf_file(path, protection);

    mupdf::Document doc = mupdf::Document::open_file(path);
    ASSERT_TRUE(doc.needs_password());
    // The password has to be given before compressing, because the pictures can't be read from the
    // encrypted document until then.
    ASSERT_TRUE(doc.authenticate("secret"));
    const auto [bytes, done] = compressed_bytes(doc, ReduceOptions{});
    EXPECT_EQ(done, (Done{1, 0}));
    EXPECT_LT(bytes.size(), QFileInfo(path).size());
    mupdf::Document back = mupdf::Document::open_bytes(bytes);
    ASSERT_TRUE(back.needs_password());
    // The wrong password is tried first, while the document is still locked; after a successful
    // unlock a refusal would prove less.
    EXPECT_FALSE(back.authenticate("wrong"));
    EXPECT_TRUE(back.authenticate("secret"));
    EXPECT_EQ(back.page_count(), 1);
}

// The other tests store their scans with Flate. Here the pictures have been through JPEG, whose
// noise around the letters must not keep a text page from being recognised as black and white.
TEST(Compress, JpegScansFromAnotherProgramBecomeGroup4)
{
    const std::optional<QString> gs = output::ghostscript::find();
    if (!gs)
        GTEST_SKIP() << "Ghostscript is not installed";
    QTemporaryDir dir;
    const QString source = dir.filePath("scans.pdf");
    QFile out(source);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ScanSpec shifted;
    // Moving the text by 3 and 5 pixels makes the second picture differ from the first. Two equal
    // pictures might be stored as one object, which scanned_images would count once, and two are
    // needed below.
    shifted.color = [](int x, int y) { return text_rgb(x + 3, y + 5); };
    out.write(scan_pdf({ScanSpec{}, shifted}));
    out.close();
    // Ghostscript stores the scans as JPEG, as scanners do.
    const QString jpeg = dir.filePath("jpeg.pdf");
    // The exit status is asserted, as there is nothing to compress if the conversion fails.
    ASSERT_EQ(test::run_tool(*gs, {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                                   "-dPDFSETTINGS=/printer", "-sOutputFile=" + jpeg, source}),
              0);
    mupdf::Document doc = mupdf::Document::open_file(jpeg);
    ASSERT_EQ(scanned_images(doc).size(), 2);
    const QString target = dir.filePath("small.pdf");
    const ReduceResult r = reduce_size(doc, target, ReduceOptions{}, QFileInfo(jpeg).size());
    EXPECT_EQ(r.black_white, 2);
    EXPECT_LT(r.after, r.before);
    QByteArray listing;
    if (test::tool_available("pdfimages") && test::run_tool("pdfimages", {"-list", target}, &listing) == 0) {
        EXPECT_EQ(listing.count("ccitt"), 2) << listing.constData();
    }
    if (test::tool_available("qpdf")) {
        EXPECT_EQ(test::run_tool("qpdf", {"--check", target}), 0);
    }
}

namespace {

// Text documents as pdflatex, groff and LibreOffice write them, and a page picture wrapped by
// img2pdf; made once for the suite (LibreOffice takes seconds).
class CompressRealDocuments : public ::testing::Test {
protected:
    // An empty path means the producer gave no file, and why then holds the reason for the test's
    // message. text is false for the picture-only page, which has no text to compare.
    struct Made {
        QString path;
        QString why;
        bool text = true;
    };
    // Static pointers, because the tests of a suite run on separate fixture objects and would
    // otherwise not share the files. They are valid between SetUpTestSuite and TearDownTestSuite.
    static inline QTemporaryDir* dir = nullptr;
    static inline QMap<QString, Made>* made = nullptr;

    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        made = new QMap<QString, Made>;
        // Contents, labels, references and links give the file many small objects besides its
        // text: 40 sections with 4 paragraphs each.
        QByteArray tex = "\\documentclass{article}\n\\usepackage{hyperref}\n\\begin{document}\n\\tableofcontents\n";
        for (int s = 1; s <= 40; ++s) {
            // Each section's label is s plus its number, and paragraphs refer to section s % 40 +
            // 1: section 1 points to 2, and section 40 wraps round to 1, so no reference lacks its
            // label.
            tex += "\\section{Part " + QByteArray::number(s) + "}\\label{s" + QByteArray::number(s) + "}\n";
            for (int p = 0; p < 4; ++p)
                tex += "Measured values of sample " + QByteArray::number(s * 10 + p) +
                       " agree with section~\\ref{s" + QByteArray::number(s % 40 + 1) +
                       "} and with \\url{https://example.org/" + QByteArray::number(s) + "}. "
                       "The quick brown fox jumps over the lazy dog while the committee reviews the report.\n\n";
        }
        tex += "\\end{document}\n";
        Made m;
        m.path = test::latex_pdf(*dir, "latex.pdf", tex, &m.why);
        made->insert("pdflatex", m);

        QByteArray roff = ".TL\nField notes\n";
        for (int s = 1; s <= 30; ++s) {
            roff += ".NH\nHeading " + QByteArray::number(s) + "\n.PP\n";
            for (int p = 0; p < 5; ++p)
                roff += "Paragraph " + QByteArray::number(s * 10 + p) + " reports the readings taken at dawn.\n";
        }
        // Resets the record, so that a reason left by the previous producer isn't stored with this
        // one.
        m = {};
        m.path = test::groff_pdf(*dir, "groff.pdf", roff, {"-ms"}, &m.why);
        made->insert("groff", m);

        // A photo at 240 dpi (5 x 3.75 inches), embedded in the page.
        QByteArray shades(qsizetype(1200) * 900 * 3, '\0');
        // One row takes 1200 * 3 = 3600 bytes, so i / 3600 is the row, i / 3 % 1200 the column and
        // i % 3 the channel: byte 3605 is row 1, column 1, channel 2. The last term adds fine
        // grain.
        for (qsizetype i = 0; i < shades.size(); ++i)
            shades[i] = char(128 + int(60 * std::sin(double(i / 3 % 1200) * 0.013 + double(i % 3))) +
                             int(50 * std::cos(double(i / 3600) * 0.011)) + int(i % 23));
        // HTML sizes count 96 pixels to the inch, so 480 x 360 is 5 x 3.75 inches and the
        // 1200-pixel width comes to 240 dpi. The data URI keeps the photo inside the one HTML
        // file.
        QByteArray html = "<html><body><h1>Quarterly report</h1><img width=\"480\" height=\"360\" "
                          "src=\"data:image/jpeg;base64," +
                          mupdf::encode_rgb_jpeg(1200, 900, shades, 90).toBase64() + "\">";
        for (int s = 1; s <= 25; ++s)
            html += "<h2>Item " + QByteArray::number(s) + "</h2><p>Revenue line " + QByteArray::number(s * 7) +
                    " grew while costs held steady; see <a href=\"https://example.com/" + QByteArray::number(s) +
                    "\">the notes</a>.</p>";
        html += "</body></html>";
        m = {};
        m.path = test::libreoffice_pdf(*dir, "report.html", html, &m.why);
        made->insert("LibreOffice", m);

        m = {};
        m.text = false;
        const cv::Mat page = test::prose_picture(200, 30);
        // The buffer starts at 255 throughout, and the loops below write only the first three
        // bytes of each pixel, so the alpha byte stays opaque.
        mupdf::RgbaPicture rgba{page.cols, page.rows, QByteArray(qsizetype(page.cols) * page.rows * 4, char(255))};
        for (int y = 0; y < page.rows; ++y)
            for (int x = 0; x < page.cols; ++x)
                for (int k = 0; k < 3; ++k)
                    rgba.samples[(qsizetype(y) * page.cols + x) * 4 + k] = char(page.at<uchar>(y, x));
        const QString png = test::write_file(*dir, "page.png", mupdf::encode_png(rgba));
        m.path = test::img2pdf_pdf(*dir, "scan.pdf", {png}, &m.why);
        made->insert("img2pdf", m);
    }
    // Deleting the QTemporaryDir also removes the folder and the files in it. The pointers are
    // cleared so that nothing refers to the deleted objects.
    static void TearDownTestSuite()
    {
        delete made;
        delete dir;
        made = nullptr;
        dir = nullptr;
    }

    // A failed run is recorded without ending the test, and whatever output was caught is
    // returned. The -layout switch keeps positions on the page, so moved text shows as a
    // difference as well as missing text.
    static QByteArray text_of(const QString& path)
    {
        QByteArray out;
        EXPECT_EQ(test::run_tool("pdftotext", {"-layout", path, "-"}, &out), 0) << path.toStdString();
        return out;
    }
};

}  // namespace

// Runs four producers' files through two presets and measures each result against the original and
// against a lossless rewrite by qpdf.
TEST_F(CompressRealDocuments, CopiesAreSmallerSoundAndKeepTheText)
{
    if (!test::tool_available("qpdf") || !test::tool_available("pdftotext"))
        GTEST_SKIP() << "qpdf and pdftotext are needed to read the copies back";
    ReduceOptions keep;
    // Leaves the pictures' resolution alone but keeps the scan conversions at their defaults,
    // unlike the keep options of the step-numbering test.
    keep.image_dpi.reset();
    const QList<std::pair<const char*, ReduceOptions>> presets{{"Balanced", ReduceOptions{}}, {"Keep pictures", keep}};
    int checked = 0;
    for (auto it = made->constBegin(); it != made->constEnd(); ++it) {
        const Made& m = it.value();
        if (m.path.isEmpty()) {
            // A producer that is missing counts as a failure here, not as a skip, and the loop
            // goes on so that the others are still checked.
            ADD_FAILURE() << it.key().toStdString() << ": " << m.why.toStdString();
            continue;
        }
        const qint64 original = QFileInfo(m.path).size();
        const QString rewritten = dir->filePath(it.key() + "_qpdf.pdf");
        // Object streams and recompressed Flate data are what can be gained without touching
        // content. For text documents the result must be at least as small as this file.
        ASSERT_EQ(test::run_tool("qpdf", {"--object-streams=generate", "--recompress-flate", m.path, rewritten}), 0);
        for (const auto& [preset, options] : presets) {
            const std::string what = it.key().toStdString() + ", " + preset;
            const QString target = dir->filePath(it.key() + "_" + preset + ".pdf");
            // Opened anew for each preset, because reduce_size works on the open document and one
            // preset's changes must not reach the next.
            mupdf::Document doc = mupdf::Document::open_file(m.path);
            const ReduceResult r = reduce_size(doc, target, options, original);
            EXPECT_LE(r.after, original) << what;
            if (m.text) {
                EXPECT_LE(r.after, QFileInfo(rewritten).size()) << what;
                EXPECT_EQ(text_of(target), text_of(m.path)) << what;
            }
            EXPECT_EQ(test::run_tool("qpdf", {"--check", target}), 0) << what;
            ++checked;
        }
    }
    // Four producers times two presets. The count guards against a loop that passes because it had
    // little or nothing to check.
    EXPECT_EQ(checked, 8);
}

// The parts must add up to the size on disk to the byte, both for a file with object streams and
// for one plain scan.
TEST_F(CompressRealDocuments, SpaceUsageAddsUpToTheFile)
{
    // pdflatex packs most objects into object streams.
    const Made& m = made->value("pdflatex");
    if (m.path.isEmpty())
        GTEST_SKIP() << m.why.toStdString();
    for (const QString& path : {m.path, test::write_file(*dir, "scans.pdf", scan_pdf({ScanSpec{}}))}) {
        const mupdf::Document doc = mupdf::Document::open_file(path);
        const SpaceUsage usage = space_usage(doc);
        EXPECT_EQ(usage.total, QFileInfo(path).size()) << path.toStdString();
        qint64 sum = 0;
        for (const qint64 v : usage.parts)
            sum += v;
        EXPECT_EQ(sum, usage.total);
    }
    const SpaceUsage usage = space_usage(mupdf::Document::open_file(m.path));
    // A part missing from the map reads as 0, so either check would fail instead of passing
    // unnoticed.
    EXPECT_GT(usage.parts["Fonts"], usage.total / 4);
    EXPECT_GT(usage.parts["Page content (text and drawings)"], 0);
}

namespace {
// Declared here because the next test uses it before its body appears. Unnamed namespaces in one
// source file are the same namespace, so this matches the definition further down.
double page_difference(const QString& a, const QString& b, int page, const QTemporaryDir& dir);
}  // namespace

// The pictures of real producers: LibreOffice's embedded photo, and a CMYK JPEG as
// ImageMagick writes it (inverted, as Adobe's programs do) that img2pdf wraps with a Decode
// array. Balanced brings both to about 150 dpi in their own colours.
TEST_F(CompressRealDocuments, ProducersPicturesAreResampledInTheirOwnColours)
{
    // Checked before anything is made, and the skip message names the first tool that isn't there.
    for (const char* tool : {"pdfimages", "pdftoppm", "qpdf", "convert"})
        if (!test::tool_available(tool))
            GTEST_SKIP() << tool << " is needed to make or read the pictures";
    const Made& office = made->value("LibreOffice");
    if (office.path.isEmpty())
        GTEST_SKIP() << office.why.toStdString();
    const QString png = dir->filePath("photo.png");
    ASSERT_EQ(test::run_tool("convert", {"-size", "1200x900", "gradient:#2080c0-#f0d020", "-swirl", "120", png}), 0);
    const QString jpeg = dir->filePath("cmyk.jpg");
    // At a density of 300 per inch the 1200 x 900 picture measures 4 x 3 inches, and img2pdf takes
    // the page size from that.
    ASSERT_EQ(test::run_tool("convert", {png, "-colorspace", "CMYK", "-density", "300", "-units", "PixelsPerInch",
                                         "-quality", "95", jpeg}),
              0);
    QString why;
    const QString cmyk = test::img2pdf_pdf(*dir, "cmyk.pdf", {jpeg}, &why);
    if (cmyk.isEmpty())
        GTEST_SKIP() << why.toStdString();
    // colour and x-ppi of each picture poppler finds.
    const auto pictures = [](const QString& file) {
        QByteArray listing;
        EXPECT_EQ(test::run_tool("pdfimages", {"-list", file}, &listing), 0);
        QList<std::pair<QByteArray, int>> rows;
        // The first two lines of the listing are the column names and a rule of dashes. Column 5
        // is the colour and column 12 the horizontal resolution; the length check below drops the
        // empty line at the end.
        for (const QByteArray& line : listing.split('\n').mid(2)) {
            const QList<QByteArray> f = line.simplified().split(' ');
            if (f.size() > 12)
                rows.append({f[5], f[12].toInt()});
        }
        return rows;
    };
    for (const auto& [source, colour] :
         {std::pair{office.path, QByteArray("rgb")}, std::pair{cmyk, QByteArray("cmyk")}}) {
        const std::string what = QFileInfo(source).fileName().toStdString();
        const QList<std::pair<QByteArray, int>> before = pictures(source);
        ASSERT_EQ(before.size(), 1) << what;
        EXPECT_EQ(before[0].first, colour) << what;
        EXPECT_GE(before[0].second, 240) << what;
        const QString target = dir->filePath("balanced_" + QFileInfo(source).fileName());
        mupdf::Document doc = mupdf::Document::open_file(source);
        const ReduceResult r = reduce_size(doc, target, ReduceOptions{}, QFileInfo(source).size());
        // Going from 240 to 150 dpi leaves (150 / 240) squared, about 39 percent of the pixels,
        // and from 300 dpi 25 percent, so less than half the size is a fair limit for both.
        EXPECT_LT(r.after, r.before / 2) << what;
        const QList<std::pair<QByteArray, int>> after = pictures(target);
        ASSERT_EQ(after.size(), 1) << what;
        EXPECT_EQ(after[0].first, colour) << what;
        // Pixel counts are whole numbers, so the resolution read back can miss 150 slightly.
        EXPECT_NEAR(after[0].second, 150, 1) << what;
        EXPECT_LT(page_difference(source, target, 1, *dir), 3.0) << what;
        EXPECT_EQ(text_of(target), text_of(source)) << what;
        EXPECT_EQ(test::run_tool("qpdf", {"--check", target}), 0) << what;
    }
}

namespace {

// Builds a picture object with 8 bits per channel. The pixels must already match the width, height
// and channels of cs, as nothing here checks them.
QByteArray picture_stream(int w, int h, const QByteArray& cs, const QByteArray& pixels)
{
    // qCompress puts a 4-byte length in front of the zlib data, and a PDF's FlateDecode expects
    // the zlib data alone.
    const QByteArray data = qCompress(pixels).mid(4);
    return "<< /Type /XObject /Subtype /Image /Width " + QByteArray::number(w) + " /Height " + QByteArray::number(h) +
           " /ColorSpace " + cs + " /BitsPerComponent 8 /Filter /FlateDecode /Length " +
           QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// A smooth picture with a little grain, as photos are: JPEG makes it much smaller.
QByteArray photo(int w, int h, int seed)
{
    QByteArray px(qsizetype(w) * h * 3, '\0');
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                // The seed shifts both waves, so pictures with different seeds differ in content.
                // Each channel has its own frequency, which makes the picture coloured, and the
                // remainder adds grain of 0 to 22.
                const double v = 128 + 60 * std::sin((x + seed * 17) * (0.013 + 0.004 * c)) +
                                 50 * std::cos((y - seed * 5) * (0.011 + 0.003 * c)) + ((x * 7 + y * 13 + c) % 23);
                // The sum can reach 128 + 60 + 50 + 22 = 260, so without the clamp the brightest
                // pixels would wrap round to black.
                px[(qsizetype(y) * w + x) * 3 + c] = char(std::clamp(int(v), 0, 255));
            }
    return px;
}

// Repeatable bytes from 0 to 250, computed without a random generator, so each run and each call
// with the same n gives the same picture. For i = 1 the value is 7919 % 251 = 138.
QByteArray noise(qsizetype n)
{
    QByteArray px(n, '\0');
    for (qsizetype i = 0; i < n; ++i)
        px[i] = char((i * 7919 + (i / 613) * 31) % 251);
    return px;
}

// "page width height colour inline|object" of every picture poppler finds.
QStringList picture_rows(const QString& file)
{
    QByteArray listing;
    EXPECT_EQ(test::run_tool("pdfimages", {"-list", file}, &listing), 0);
    QStringList rows;
    for (const QByteArray& line : listing.split('\n').mid(2)) {
        const QList<QByteArray> f = line.simplified().split(' ');
        // An inline picture has "[inline]" in the column where others show their object number,
        // and fewer columns after it. More than 10 fields is therefore enough here, while the
        // resolution would need 13.
        if (f.size() > 10)
            rows.append(QString::fromLatin1(f[0] + ' ' + f[3] + ' ' + f[4] + ' ' + f[5] + ' ' +
                                            (f[10] == "[inline]" ? "inline" : "object")));
    }
    return rows;
}

// Mean difference per colour sample (0-255) of one page of two files as pdftoppm draws it.
double page_difference(const QString& a, const QString& b, int page, const QTemporaryDir& dir)
{
    // 20 dpi turns a 612 x 792 page into about 170 x 220 pixels, so single-pixel changes from
    // resampling average out while wrong colours or a missing picture still show. Pages count from
    // 1, and -singlefile keeps the page number out of the output name.
    const auto draw = [&](const QString& file, const QString& name) {
        const QString prefix = dir.filePath(name);
        const QString n = QString::number(page);
        EXPECT_EQ(test::run_tool("pdftoppm", {"-r", "20", "-f", n, "-l", n, "-singlefile", file, prefix}), 0);
        return test::read_ppm(test::read_file(prefix + ".ppm"));
    };
    const mupdf::RgbPixels x = draw(a, "page_a");
    const mupdf::RgbPixels y = draw(b, "page_b");
    // An empty or differently sized drawing gives the largest possible difference, so a failed
    // draw can't pass as a match and the loop can't read beyond y.
    if (x.samples.isEmpty() || x.samples.size() != y.samples.size())
        return 255;
    double sum = 0;
    // The uchar casts matter where char is signed: a sample of 200 would otherwise count as -56.
    for (qsizetype i = 0; i < x.samples.size(); ++i)
        sum += std::abs(int(uchar(x.samples[i])) - int(uchar(y.samples[i])));
    return sum / double(x.samples.size());
}

}  // namespace

TEST(Compress, InlinePicturesBecomeObjectsAndAreResampled)
{
    // Page 2 draws five inline pictures of 240 x 180 pixels on 1 x 0.75 inch (240 dpi), one
    // of them in indexed colours, which MuPDF can't write back inline. The gray one is
    // stored unencoded and holds the bytes "\nEI " that a search for its end would stop at.
    const QByteArray shades = photo(240, 180, 4);
    QByteArray gray(240 * 180, '\0');
    for (qsizetype i = 0; i < gray.size(); ++i)
        gray[i] = shades[i * 3 + 1];
    // Four bytes replace four bytes, so the gray picture keeps its 240 * 180 size.
    for (const qsizetype at : {1000, 20000, 30001})
        gray.replace(at, 4, "\nEI ");
    const QByteArray rgb = photo(240, 180, 3);
    QByteArray cmyk;
    // The fourth channel is the column divided by 4, from 0 to 59: pixel 245 is in column 5 and
    // gets 1.
    for (qsizetype i = 0; i < rgb.size(); i += 3)
        cmyk += rgb.mid(i, 3) + char(i / 3 % 240 / 4);
    QByteArray indices(240 * 180, '\0');
    // Values 0 to 3, in step with the palette below, whose highest index is 3.
    for (qsizetype i = 0; i < indices.size(); ++i)
        indices[i] = char((i * 7919 + i / 240 * 31) % 4);
    // A mask has one bit per pixel, so a row of 240 pixels takes 30 bytes.
    QByteArray mask(30 * 180, '\0');
    for (qsizetype i = 0; i < mask.size(); ++i)
        mask[i] = char(i % 7 ? 0xf0 : 0x0f);
    const QByteArray palette = "[/I /RGB 3 <ff000000ff000000ffffffff>]";
    // Hex data ends with ">" and can't contain the letters of the EI operator. Filters are listed
    // in decoding order, so [/AHx /Fl] needs the data deflated first and turned into hex second.
    // The last picture is a mask, painted in the blue set just before it.
    const QByteArray page2 = "BT /F1 14 Tf 72 720 Td (Inline pictures in five kinds) Tj ET\n"
                             "q 72 0 0 54 72 600 cm BI /W 240 /H 180 /CS /G /BPC 8 ID\n" + gray + "\nEI Q\n"
                             "q 72 0 0 54 200 600 cm BI /W 240 /H 180 /CS /RGB /BPC 8 /F /AHx ID\n" + rgb.toHex() +
                             ">\nEI Q\n"
                             "q 72 0 0 54 328 600 cm BI /W 240 /H 180 /CS /CMYK /BPC 8 /F [/AHx /Fl] ID\n" +
                             qCompress(cmyk).mid(4).toHex() + ">\nEI Q\n"
                             "q 72 0 0 54 72 500 cm BI /W 240 /H 180 /CS " + palette + " /BPC 8 /F /AHx ID\n" +
                             indices.toHex() + ">\nEI Q\n"
                             "q 0 0 1 rg 72 0 0 54 200 500 cm BI /W 240 /H 180 /IM true ID\n" + mask + "\nEI Q\n";
    // Pages 3 and 4 share one content stream: its inline picture stays, and the pages are
    // left as they are, their photo included.
    const QByteArray shared = "q 288 0 0 216 0 0 cm /Im1 Do Q\nq 72 0 0 54 300 500 cm BI /W 240 /H 180 /CS " +
                              palette + " /BPC 8 /F /AHx ID\n" + indices.toHex() + ">\nEI Q\n";
    // The position in this list is the object's number, counted from 1, and the references rely on
    // it: the Kids 3, 6, 9 and 12 are the four pages. An entry added in the middle would shift the
    // rest. The Length of 31 is the 30 characters of the drawing line plus its line break.
    const QByteArray pdf = test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 6 0 R 9 0 R 12 0 R] /Count 4 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im1 5 0 R >> >> "
        "/Contents 4 0 R >>",
        "<< /Length 31 >>\nstream\nq 288 0 0 216 0 0 cm /Im1 Do Q\nendstream",
        picture_stream(1200, 900, "/DeviceRGB", photo(1200, 900, 1)),
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 8 0 R >> >> "
        "/Contents 7 0 R >>",
        "<< /Length " + QByteArray::number(page2.size()) + " >>\nstream\n" + page2 + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im1 11 0 R >> >> "
        "/Contents 10 0 R >>",
        "<< /Length " + QByteArray::number(shared.size()) + " >>\nstream\n" + shared + "\nendstream",
        picture_stream(1200, 900, "/DeviceRGB", photo(1200, 900, 2)),
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im1 11 0 R >> >> "
        "/Contents 10 0 R >>",
    });
    QTemporaryDir dir;
    const QString source = test::write_file(dir, "pictures.pdf", pdf);
    const QString target = dir.filePath("small.pdf");
    mupdf::Document doc = mupdf::Document::open_bytes(pdf);
    Log log;
    const ReduceResult r = reduce_size(doc, target, ReduceOptions{}, pdf.size(), recorder(log));
    EXPECT_LT(r.after, pdf.size() / 2);
    // The step's count includes the inline pictures that became objects.
    QStringList stages;
    for (const auto& entry : log)
        stages.append(std::get<2>(entry));
    // Seven is the photo of page 1, the one photo shared by pages 3 and 4, and the five pictures
    // of page 2 that were inline. The shared photo is counted although it ends up unchanged.
    EXPECT_TRUE(stages.contains(QStringLiteral("Step 2 of 4: recompressing 7 images on 4 pages…")))
        << stages.join(" / ").toStdString();
    // The size and the step count have been checked by now, so those results stand even where the
    // tools are missing and the rest is skipped.
    if (!test::tool_available("pdfimages") || !test::tool_available("pdftoppm") || !test::tool_available("qpdf") ||
        !test::tool_available("pdftotext"))
        GTEST_SKIP() << "poppler's tools and qpdf are needed to read the pictures back";
    EXPECT_EQ(picture_rows(source).join(" | ").toStdString(),
              "1 1200 900 rgb object | 2 240 180 gray inline | 2 240 180 rgb inline | 2 240 180 cmyk inline | "
              "2 240 180 index inline | 2 240 180 - inline | 3 1200 900 rgb object | 3 240 180 index inline | "
              "4 1200 900 rgb object | 4 240 180 index inline");
    // The photo of page 1 is 1200 pixels on 4 inches, so 300 dpi halves to 600 x 450. Pictures at
    // 240 dpi shrink by 150 / 240, from 240 x 180 to 150 x 112.5, rounded up to 113. The mask
    // becomes an object but keeps its pixels.
    EXPECT_EQ(picture_rows(target).join(" | ").toStdString(),
              "1 600 450 rgb object | 2 150 113 gray object | 2 150 113 rgb object | 2 150 113 cmyk object | "
              "2 150 113 index object | 2 240 180 - object | 3 1200 900 rgb object | 3 240 180 index inline | "
              "4 1200 900 rgb object | 4 240 180 index inline");
    EXPECT_LT(page_difference(source, target, 2, dir), 3.0);
    // Page 3 must be drawn identically, as its content and its photo stay untouched; page 2 above
    // gets some room for resampling.
    EXPECT_EQ(page_difference(source, target, 3, dir), 0.0);
    QByteArray before;
    QByteArray after;
    EXPECT_EQ(test::run_tool("pdftotext", {source, "-"}, &before), 0);
    EXPECT_EQ(test::run_tool("pdftotext", {target, "-"}, &after), 0);
    EXPECT_TRUE(before.contains("Inline pictures in five kinds"));
    EXPECT_EQ(after, before);
    EXPECT_EQ(test::run_tool("qpdf", {"--check", target}), 0);
}

namespace {

// Deflated zero bytes, made a piece at a time.
QByteArray deflated_zeros(qint64 count)
{
    // Zeroing the struct sets zlib's allocator fields to null, which makes deflateInit use its own
    // default allocator.
    z_stream z{};
    deflateInit(&z, Z_BEST_COMPRESSION);
    const QByteArray zeros(1 << 20, '\0');
    QByteArray out;
    char buf[1 << 16];
    // The same block of 1 MiB is fed in again and again, so the full data is never held in memory.
    // For 256,000,000 bytes that is 244 full pieces and a last one of 147,456. The condition lets
    // 0 through, so a count of zero still yields a finished, empty stream.
    for (qint64 left = count; left >= 0;) {
        const qint64 piece = std::min<qint64>(left, zeros.size());
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        z.avail_in = uInt(piece);
        left -= piece;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        // A full output buffer means that deflate may have more to give, so it is called again
        // with the same flush mode until some room is left over. By then the piece has been taken
        // in and the next may replace it.
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf);
            z.avail_out = sizeof buf;
            deflate(&z, flush);
            out.append(buf, qsizetype(sizeof buf - z.avail_out));
        } while (z.avail_out == 0);
        if (flush == Z_FINISH)
            break;
    }
    deflateEnd(&z);
    return out;
}

}  // namespace

// The rewriter gives up on a whole document at the first page it can't finish: here page 2,
// whose picture decodes to more than the memory MuPDF may take. That page keeps its
// pictures, and the photos of the pages before and after it are still resampled. Page 2's
// stamp draws an indexed inline picture, which the rewriter would write back broken: it
// becomes a picture object first.
TEST(Compress, APageTheRewriterGivesUpOnStopsNothing)
{
    QByteArray indices(240 * 180, '\0');
    for (qsizetype i = 0; i < indices.size(); ++i)
        indices[i] = char((i / 9) % 4);
    const QByteArray stamp = "q 100 0 0 75 0 0 cm BI /W 240 /H 180 /CS [/I /RGB 3 <ff000000ff000000ffffffff>] "
                             "/BPC 8 /F /AHx ID\n" + indices.toHex() + ">\nEI Q\n";
    // 16,000 x 16,000 gray pixels: 256 MB decoded.
    const QByteArray huge = deflated_zeros(qint64(16000) * 16000);
    // The three pages share content stream 6 and differ in the picture that Im1 names, so one
    // drawing line serves them all.
    const auto page = [](int picture, const QByteArray& extra) {
        return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im1 " +
               QByteArray::number(picture) + " 0 R >> >> /Contents 6 0 R " + extra + " >>";
    };
    // Numbered by position again: pages 3 to 5, their pictures 7 to 9 in the same order, and the
    // stamp 10 with its appearance 11 on the second page.
    const QByteArray pdf = test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
        page(7, {}),
        page(8, "/Annots [10 0 R]"),
        page(9, {}),
        "<< /Length 31 >>\nstream\nq 288 0 0 216 0 0 cm /Im1 Do Q\nendstream",
        picture_stream(1200, 900, "/DeviceRGB", photo(1200, 900, 1)),
        "<< /Type /XObject /Subtype /Image /Width 16000 /Height 16000 /ColorSpace /DeviceGray /BitsPerComponent 8 "
        "/Filter /FlateDecode /Length " + QByteArray::number(huge.size()) + " >>\nstream\n" + huge + "\nendstream",
        picture_stream(1200, 900, "/DeviceRGB", photo(1200, 900, 3)),
        "<< /Type /Annot /Subtype /Stamp /Rect [300 500 400 575] /AP << /N 11 0 R >> >>",
        "<< /Type /XObject /Subtype /Form /BBox [0 0 100 75] /Length " + QByteArray::number(stamp.size()) +
            " >>\nstream\n" + stamp + "\nendstream",
    });
    QTemporaryDir dir;
    const QString target = dir.filePath("small.pdf");
    mupdf::Document doc = mupdf::Document::open_bytes(pdf);
    ReduceOptions options;
    options.scans_black_white = false;
    options.scans_gray = false;
    const std::size_t cap = mupdf::memory_cap();
    // The limit is set relative to the memory in use, so what earlier tests still hold doesn't
    // matter. 128 MiB more is about 134 million bytes, too little for the 256 million of the
    // decoded picture.
    mupdf::set_memory_cap(mupdf::memory_in_use() + (std::size_t(128) << 20));
    std::optional<ReduceResult> r;
    // Catching here makes sure that the old cap is put back below; an exception leaving the test
    // would keep the low limit for the tests that follow.
    try {
        r = reduce_size(doc, target, options, pdf.size());
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    // Comes before the assertion, because a failing ASSERT returns from the test at once.
    mupdf::set_memory_cap(cap);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->left_as_they_were, 1);  // page 2's picture, told in the result
    const mupdf::Document back = mupdf::Document::open_file(target);
    ASSERT_EQ(back.page_count(), 3);
    // Pages count from 0 here. The outer photos go from 300 to 150 dpi, so from 1200 to 600 pixels
    // wide, while the middle picture keeps its 16,000.
    for (const auto& [p, width] : {std::pair{0, 600}, std::pair{1, 16000}, std::pair{2, 600}}) {
        // Each step is resolved, since a dictionary entry may be a reference to an object stored
        // elsewhere.
        const mupdf::Obj picture = back.page_object(p).get("Resources").resolve().get("XObject").resolve().get("Im1");
        EXPECT_EQ(picture.resolve().get("Width").resolve().to_int(), width) << "page " << p + 1;
    }
    const mupdf::Obj appearance =
        back.page_object(1).get("Annots").resolve().at(0).resolve().get("AP").resolve().get("N");
    const QByteArray drawn = appearance.read_stream();
    // The stamp's own stream must have lost its inline picture and draw an object through Do
    // instead, even though its page was left out of the resampling.
    EXPECT_FALSE(drawn.contains("BI")) << drawn.left(120).constData();
    EXPECT_TRUE(drawn.contains(" Do")) << drawn.left(120).constData();
    if (test::tool_available("qpdf")) {
        EXPECT_EQ(test::run_tool("qpdf", {"--check", target}), 0);
    }
}

// Objects 4 and 6 hold the same bytes under different numbers, one per page. After compressing,
// both pages must name a single object.
TEST(Compress, EqualPicturesAreStoredOnce)
{
    const QByteArray picture = picture_stream(300, 200, "/DeviceRGB", noise(300 * 200 * 3));
    const QByteArray pdf = test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /XObject << /Im1 4 0 R >> >> "
        "/Contents 7 0 R >>",
        picture,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /XObject << /Im1 6 0 R >> >> "
        "/Contents 7 0 R >>",
        picture,
        "<< /Length 31 >>\nstream\nq 300 0 0 200 0 0 cm /Im1 Do Q\nendstream",
    });
    mupdf::Document doc = mupdf::Document::open_bytes(pdf);
    // The picture also escapes the scan conversions that stay on: it fills the page, but its
    // 60,000 pixels are far below the 400,000 a scan needs.
    ReduceOptions keep;
    keep.image_dpi.reset();
    const auto [bytes, done] = compressed_bytes(doc, keep);
    EXPECT_LT(bytes.size(), pdf.size() * 2 / 3);
    const mupdf::Document back = mupdf::Document::open_bytes(bytes);
    ASSERT_EQ(back.page_count(), 2);
    // Im1 is deliberately not resolved here, as the object number is read from the reference
    // itself. Equal numbers prove that the picture is shared, which the smaller size alone would
    // not.
    const auto picture_of = [&back](int page) {
        return back.page_object(page).get("Resources").resolve().get("XObject").resolve().get("Im1").num();
    };
    EXPECT_EQ(picture_of(0), picture_of(1));
}
