/*
 * Checks the making of PDFs from text, pictures, blank sizes and files of other kinds, and the
 * joining of several files into one. Small BMP and TIFF files are built in memory byte by byte, so
 * their sizes and resolution are known exactly. Results are opened again with MuPDF and judged by
 * page boxes, content streams and object numbers, while mutool supplies the extracted text and
 * line positions. Expected failures go through a helper that turns a PdfError into its message, so
 * the tests compare the wording the user gets. Tests that need files work in their own temporary
 * folder, which some of them also search for leftovers.
 */
#include "core/base/errors.h"
#include "core/document/combine.h"
#include "core/document/combine_internal.h"
#include "core/document/new_pdfs.h"
#include "core/mupdf/document.h"
#include "object_stream_pdf.h"
#include "pdf_builder.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

using namespace vivuruzoriz;
using namespace vivuruzoriz::test;

namespace {

// Low byte first, as both BMP and a TIFF marked "II" require: 2835 is 0x0B13 and is written as 13
// 0B.
void put16(QByteArray& b, int v)
{
    b += char(v & 0xff);
    b += char((v >> 8) & 0xff);
}
// The low half goes first, which together with put16 gives a little-endian 32-bit value.
void put32(QByteArray& b, quint32 v)
{
    put16(b, int(v & 0xffff));
    put16(b, int(v >> 16));
}

// An uncompressed 24-bit BMP of one colour.
QByteArray bmp(int w, int h)
{
    // BMP rows are padded to a multiple of four bytes: 50 pixels take 150 bytes and are stored in
    // 152.
    const int row = (w * 3 + 3) / 4 * 4;
    QByteArray b = "BM";
    // The file size: 54 bytes of headers (14 and 40) plus the rows. A 100 x 50 picture gives 54 +
    // 300 * 50 = 15054.
    put32(b, quint32(54 + row * h));
    put32(b, 0);
    put32(b, 54);
    put32(b, 40);
    put32(b, quint32(w));
    put32(b, quint32(h));
    put16(b, 1);
    put16(b, 24);
    put32(b, 0);
    put32(b, quint32(row * h));
    // Pixels per metre, about 72 dpi. Combining honours this, so there one pixel becomes one
    // point, while pdf_from_image goes by 96 dpi whatever the picture declares.
    put32(b, 2835);
    put32(b, 2835);
    put32(b, 0);
    put32(b, 0);
    QByteArray line(row, '\0');
    for (int x = 0; x < w; ++x)
        line[x * 3] = char(200);
    for (int y = 0; y < h; ++y)
        b += line;
    return b;
}

// An uncompressed grey TIFF with `frames` pages of w x h pixels.
QByteArray tiff(int frames, int w, int h)
{
    QByteArray b = "II*";
    // Added on its own because the string literal before it ends at its first zero byte.
    b += '\0';
    put32(b, 0);  // first IFD, patched below
    // Where the offset of the next directory has to be written; at first that is the header field
    // at byte 4.
    qsizetype link = 4;
    for (int f = 0; f < frames; ++f) {
        const quint32 data = quint32(b.size());
        b += QByteArray(w * h, char(40 * (f + 1)));
        // A TIFF directory must begin at an even offset, so an odd amount of pixel data gets one
        // byte of padding.
        if (b.size() % 2)
            b += '\0';
        const quint32 ifd = quint32(b.size());
        // Patches the pending link now that the directory's place is known. For 8 x 4 pixels the
        // first frame's data fills bytes 8 to 39, so 40 is written at offset 4.
        for (int i = 0; i < 4; ++i)
            b[link + i] = char((ifd >> (8 * i)) & 0xff);
        // Tag, field type and value, with the tags in ascending order as TIFF demands. The picture
        // is a single strip, so one offset and one byte count describe all of its data.
        const quint32 entries[][3] = {{256, 4, quint32(w)}, {257, 4, quint32(h)}, {258, 3, 8},
                                      {259, 3, 1},          {262, 3, 1},          {273, 4, data},
                                      {277, 3, 1},          {278, 4, quint32(h)}, {279, 4, quint32(w * h)}};
        put16(b, 9);
        for (const auto& e : entries) {
            put16(b, int(e[0]));
            put16(b, int(e[1]));
            put32(b, 1);
            // Type 3 is a 16-bit value. It sits at the start of the four-byte value field, and the
            // zero after it keeps the entry 12 bytes long.
            if (e[1] == 3) {
                put16(b, int(e[2]));
                put16(b, 0);
            } else {
                put32(b, e[2]);
            }
        }
        // The next frame patches this zero. In the last frame it stays and ends the chain of
        // directories.
        link = b.size();
        put32(b, 0);
    }
    return b;
}

mupdf::Document open(const QByteArray& pdf) { return mupdf::Document::open_bytes(pdf); }

// A page without /Contents gives empty bytes instead of an error, which lets the empty text page
// be checked the same way.
QByteArray page_contents(const mupdf::Document& doc, int page)
{
    const mupdf::Obj contents = doc.page_object(page).get("Contents");
    return contents ? contents.read_stream() : QByteArray();
}

// The text MuPDF extracts from a PDF.
QString extracted_text(const QTemporaryDir& dir, const QByteArray& pdf)
{
    // The file names are fixed, so another call in the same folder overwrites them; that works
    // because the output is read before returning.
    const QString in = write_file(dir, "extract.pdf", pdf);
    const QString out = dir.filePath("extract.txt");
    if (run_tool(mutool_path(), {"draw", "-q", "-F", "txt", "-o", out, in}) != 0)
        return QStringLiteral("<mutool failed>");
    return QString::fromUtf8(read_file(out));
}

// Right edges of the text lines MuPDF finds.
QList<double> line_right_edges(const QTemporaryDir& dir, const QByteArray& pdf)
{
    const QString in = write_file(dir, "lines.pdf", pdf);
    const QString out = dir.filePath("lines.xml");
    QList<double> edges;
    // An empty list marks failure. The caller must check the count first, or a loop over the edges
    // would pass without testing anything.
    if (run_tool(mutool_path(), {"draw", "-q", "-F", "stext", "-o", out, in}) != 0)
        return edges;
    // The four numbers are left, top, right and bottom, so the third capture is the right edge.
    static const QRegularExpression line(R"re(<line bbox="([-\d.]+) ([-\d.]+) ([-\d.]+) ([-\d.]+)")re");
    auto it = line.globalMatch(QString::fromUtf8(read_file(out)));
    while (it.hasNext())
        edges << it.next().captured(3).toDouble();
    return edges;
}

// Catches PdfError and its subclasses; another exception passes through and fails the test. The
// marker for no error differs from the messages expected here, so a call that wrongly succeeds
// fails the comparison.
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

}  // namespace

TEST(CreatePdf, TextPagesHoldFortySevenLinesAtFixedBaselines)
{
    QString text;
    for (int i = 1; i <= 48; ++i)
        text += QStringLiteral("Line %1\n").arg(i);
    const mupdf::Document doc = open(pdf_from_text(text));
    ASSERT_EQ(doc.page_count(), 2);
    EXPECT_EQ(doc.page_bounds(0), QRectF(0, 0, 612, 792));
    const QByteArray first = page_contents(doc, 0);
    const QByteArray second = page_contents(doc, 1);
    EXPECT_EQ(first.count(" Tj"), 47);
    EXPECT_EQ(second.count(" Tj"), 1);
    EXPECT_TRUE(first.startsWith("BT /helv 11 Tf 54 727 Td (Line 1) Tj ET\nBT /helv 11 Tf 54 712.7 Td (Line 2) Tj ET\n"));
    EXPECT_TRUE(second.startsWith("BT /helv 11 Tf 54 727 Td (Line 48) Tj ET"));

    // Empty lines keep their place without being drawn; an empty text is one empty page.
    const QByteArray gaps = page_contents(open(pdf_from_text("a\r\n\r\nb\tc")), 0);
    // CR LF counts as one line break, so "b" is on the third line, at 727 - 2 * 14.3 = 698.4. The
    // tab comes out as four blanks.
    EXPECT_EQ(gaps, "BT /helv 11 Tf 54 727 Td (a) Tj ET\nBT /helv 11 Tf 54 698.4 Td (b    c) Tj ET\n");
    const mupdf::Document empty = open(pdf_from_text(""));
    EXPECT_EQ(empty.page_count(), 1);
    EXPECT_TRUE(page_contents(empty, 0).isEmpty());
}

TEST(CreatePdf, LongLinesWrapWithinTheMargins)
{
    QTemporaryDir dir;
    const QString word(300, QLatin1Char('W'));
    const QString words = QStringLiteral("alpha beta gamma delta ").repeated(12);
    const QByteArray pdf = pdf_from_text(word + "\n" + words);
    const QList<double> edges = line_right_edges(dir, pdf);
    // A Helvetica W is about 10.4 points wide at size 11, so some 48 fit into the 504 points
    // between the margins and the 300 letters alone need about seven lines. The check also keeps
    // the loop below from running over nothing.
    ASSERT_GE(edges.size(), 6);
    for (double right : edges)
        EXPECT_LE(right, 612 - 54 + 0.5);
    // Every character survives the cutting, and word wrapping breaks only at blanks.
    const QString text = extracted_text(dir, pdf);
    // With the line breaks gone, the pieces of the long word must join up again without a blank or
    // a lost letter between them.
    QString joined = text;
    joined.remove(QLatin1Char('\n'));
    EXPECT_TRUE(joined.startsWith(word + "alpha"));
    // A line is either all W or whole words with single blanks. A word cut in two, such as "gam",
    // matches neither form.
    static const QRegularExpression whole(QStringLiteral("^(W+|(alpha|beta|gamma|delta)( (alpha|beta|gamma|delta))*)$"));
    for (const QString& line : text.split('\n', Qt::SkipEmptyParts))
        EXPECT_TRUE(line.trimmed().isEmpty() || whole.match(line.trimmed()).hasMatch()) << line.toStdString();
}

TEST(CreatePdf, TextFontIsNamedHelveticaForLatin1AndEmbeddedSubsetNotoOtherwise)
{
    QTemporaryDir dir;
    const QByteArray latin = pdf_from_text(QString::fromUtf8("Grüße (fine) \\ 100%"));
    const mupdf::Document a = open(latin);
    const mupdf::Obj helv = a.page_object(0).get_path("Resources/Font/helv").resolve();
    EXPECT_EQ(helv.get("BaseFont").name(), "Helvetica");
    // Helvetica is one of the standard PDF fonts, so naming it is enough. The loop further down
    // looks through all objects, from 1 because 0 is reserved, in case an unused font was left in
    // the file.
    EXPECT_FALSE(helv.get("FontDescriptor"));
    EXPECT_EQ(extracted_text(dir, latin).trimmed(), QString::fromUtf8("Grüße (fine) \\ 100%"));
    for (int n = 1; n < a.xref_len(); ++n)
        EXPECT_FALSE(a.object(n).resolve().get("Type").is_name("FontDescriptor"));

    const QString cyrillic = QString::fromUtf8("Привет, мир — fi fl");
    const QByteArray noto = pdf_from_text(cyrillic + "\n" + cyrillic);
    const mupdf::Document b = open(noto);
    ASSERT_EQ(b.page_count(), 1);
    const mupdf::Obj font = b.page_object(0).get_path("Resources/Font/VAVINoto").resolve();
    EXPECT_EQ(font.get("Subtype").name(), "Type0");
    // A Type0 font keeps its font program one level down, in the descriptor of its descendant
    // font.
    const mupdf::Obj file = font.get("DescendantFonts").resolve().at(0).resolve().get_path("FontDescriptor/FontFile2");
    ASSERT_TRUE(file);
    // Subset: far smaller than the whole font file.
    EXPECT_LT(file.read_stream().size(), 60000);
    // Searchable text without ligatures.
    EXPECT_EQ(extracted_text(dir, noto).trimmed(), cyrillic + "\n" + cyrillic);
}

TEST(CreatePdf, PicturesBecomeOnePageAtNinetySixDpiShrunkToLetter)
{
    const mupdf::Document big = open(pdf_from_image(bmp(1920, 1080)));
    ASSERT_EQ(big.page_count(), 1);
    const QRectF box = big.page_bounds(0);
    EXPECT_DOUBLE_EQ(box.width(), 612);
    // At 96 dpi the picture measures 1440 x 810 points. Fitting the width takes a factor of 612 /
    // 1440 = 0.425, and 810 * 0.425 = 344.25.
    EXPECT_NEAR(box.height(), 344.25, 0.001);
    EXPECT_EQ(page_contents(big, 0), "q 612 0 0 344.25 0 0 cm /Im0 Do Q\n");

    const mupdf::Document tall = open(pdf_from_image(bmp(200, 4000)));
    // Here the height decides: 150 x 3000 points shrink by 792 / 3000 = 0.264 to 39.6 x 792.
    EXPECT_NEAR(tall.page_bounds(0).height(), 792, 0.001);
    EXPECT_NEAR(tall.page_bounds(0).width(), 39.6, 0.001);

    const mupdf::Document small = open(pdf_from_image(bmp(100, 50)));
    // A picture that already fits isn't enlarged to fill the page.
    EXPECT_EQ(small.page_bounds(0), QRectF(0, 0, 75, 37.5));

    EXPECT_TRUE(error_of([] { pdf_from_image("not a picture"); }).startsWith("That picture couldn't be read: "));
}

TEST(CreatePdf, BlankPagesHaveTheGivenSize)
{
    const mupdf::Document letter = open(blank_pdf());
    ASSERT_EQ(letter.page_count(), 1);
    EXPECT_EQ(letter.page_bounds(0), QRectF(0, 0, 612, 792));
    EXPECT_EQ(open(blank_pdf(300, 400)).page_bounds(0), QRectF(0, 0, 300, 400));
}

TEST(CreatePdf, FilesAreConvertedByKind)
{
    QTemporaryDir dir;
    const QByteArray original = numbered_pdf(2);
    // A PDF comes back byte for byte, and its extension is recognised in capitals too.
    EXPECT_EQ(pdf_from_file(write_file(dir, "Doc.PDF", original)), original);

    EXPECT_EQ(error_of([&] { pdf_from_file(write_file(dir, "notes.doc", "x")); }),
              "notes.doc: VivuruzoRIZ can't convert .doc files to PDF.");
    EXPECT_EQ(error_of([&] { pdf_from_file(write_file(dir, "README", "x")); }),
              "README: VivuruzoRIZ can't convert this kind of files to PDF.");
    // The extension is accepted here and the decoding fails afterwards, hence a different message
    // from the two above.
    EXPECT_TRUE(error_of([&] { pdf_from_file(write_file(dir, "broken.png", "not a png")); })
                    .startsWith("broken.png couldn't be converted: "));

    // Text with undecodable bytes still converts, the bytes shown as replacement characters.
    const mupdf::Document text = open(pdf_from_file(write_file(dir, "notes.TXT", "ok \xff\xfe here\n")));
    EXPECT_EQ(text.page_count(), 1);
    // The replacement character lies outside Latin-1, so the text gets the embedded font instead
    // of Helvetica.
    EXPECT_TRUE(text.page_object(0).get_path("Resources/Font/VAVINoto"));

    const mupdf::Document picture = open(pdf_from_file(write_file(dir, "p.bmp", bmp(40, 20))));
    EXPECT_EQ(picture.page_count(), 1);

    const mupdf::Document frames = open(pdf_from_file(write_file(dir, "scan.tif", tiff(3, 8, 4))));
    EXPECT_EQ(frames.page_count(), 3);

    const QByteArray svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100">)"
                           R"(<rect width="200" height="100" fill="red"/></svg>)";
    const mupdf::Document drawing = open(pdf_from_file(write_file(dir, "d.svg", svg)));
    ASSERT_EQ(drawing.page_count(), 1);
    // An SVG unit becomes one point; the 96 dpi scaling of pictures isn't applied.
    EXPECT_EQ(drawing.page_bounds(0), QRectF(0, 0, 200, 100));
}

TEST(CombineFiles, PicturePagesFollowThePaperChoice)
{
    QTemporaryDir dir;
    const QString scan = write_file(dir, "scan.tiff", tiff(3, 8, 4));
    const mupdf::Document own = _image_pages(scan, "image");
    ASSERT_EQ(own.page_count(), 3);
    const mupdf::Document a4 = _image_pages(scan, "a4");
    ASSERT_EQ(a4.page_count(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(a4.page_bounds(i), QRectF(0, 0, 595, 842));
    // A 200 x 100 point picture fitted inside 18 points on each side of Letter and centred:
    // 576 x 288 from the top at 252 (drawn top-down, hence the flip).
    const QByteArray letter = page_contents(_image_pages(write_file(dir, "wide.bmp", bmp(200, 100)), "letter"), 0);
    // The picture is 200 x 100 points at its declared 72 dpi and the room inside the margins is
    // 576 x 756, so the factor is min(2.88, 7.56) = 2.88. The top is (792 - 288) / 2 = 252, and
    // the bottom edge, 252 + 288 = 540, is the offset in the matrix.
    EXPECT_TRUE(letter.contains("1 0 0 -1 -0 792 cm\n576 0 0 -288 18 540 cm\n")) << letter.toStdString();

    EXPECT_TRUE(error_of([&] { _image_pages(write_file(dir, "bad.png", "nope"), "image"); })
                    .startsWith("bad.png couldn't be read as an image: "));
    EXPECT_TRUE(is_image("/x/Photo.JPEG"));
    EXPECT_TRUE(is_image("a.webp"));
    EXPECT_FALSE(is_image("a.pdf"));
    // Without a dot, "png" is a bare file name and not an extension.
    EXPECT_FALSE(is_image("png"));
}

TEST(CombineFiles, WritesEveryFileInOrderAndReportsProgress)
{
    QTemporaryDir dir;
    const QString a = write_file(dir, "a.pdf", numbered_pdf(2));
    const QString b = write_file(dir, "b.bmp", bmp(96, 48));
    const QString c = write_file(dir, "c.pdf", numbered_pdf(1));
    const QString target = dir.filePath("out.pdf");
    std::vector<std::tuple<int, int, QString>> calls;
    // Returning true lets the work go on; false cancels it.
    const int pages = combine_files({a, b, c}, target, {}, [&](int done, int total, const QString& stage) {
        calls.emplace_back(done, total, stage);
        return true;
    });
    EXPECT_EQ(pages, 4);
    // A call comes before each file with the number already done. The saving step reports 0 of 0
    // along with its text, and 3 of 3 follows once it is over.
    const std::vector<std::tuple<int, int, QString>> expected{
        {0, 3, ""}, {1, 3, ""}, {2, 3, ""}, {0, 0, QString::fromUtf8("Saving the combined PDF (4 pages from 3 files)…")}, {3, 3, ""}};
    EXPECT_EQ(calls, expected);

    const mupdf::Document out = mupdf::Document::open_file(target);
    ASSERT_EQ(out.page_count(), 4);
    EXPECT_EQ(out.page_bounds(2), QRectF(0, 0, 96, 48));  // the picture declares 72 dpi
    EXPECT_TRUE(page_contents(out, 0).contains("(Page 1)"));
    EXPECT_TRUE(page_contents(out, 3).contains("(Page 1)"));
    EXPECT_FALSE(out.needs_password());
    if (tool_available("qpdf")) {
        QByteArray report;
        EXPECT_EQ(run_tool("qpdf", {"--check", target}, &report), 0) << report.toStdString();
    }
    // The pattern begins with a dot, and such names are hidden on Unix, so without QDir::Hidden a
    // leftover would go unseen.
    EXPECT_TRUE(QDir(dir.path()).entryList({".~vivuruzoriz-*"}, QDir::Files | QDir::Hidden).isEmpty());
}

TEST(CombineFiles, FailuresAndCancelLeaveNoFile)
{
    QTemporaryDir dir;
    const QString a = write_file(dir, "a.pdf", numbered_pdf(1));
    const QString target = dir.filePath("out.pdf");
    EXPECT_EQ(error_of([&] { combine_files({}, target); }), "Add at least one file.");
    // The callback refuses as soon as one file is done, so the cancel falls between the two files.
    EXPECT_EQ(error_of([&] {
                  combine_files({a, a}, target, {}, [](int done, int, const QString&) { return done < 1; });
              }),
              "Canceled.");
    EXPECT_TRUE(error_of([&] { combine_files({a, dir.filePath("missing.xps")}, target); })
                    .startsWith("missing.xps couldn't be opened: "));
    // A listed PDF that gives no page is named, never left out of the result quietly.
    const QString empty = write_file(dir, "empty.pdf",
                                     pdf_from_objects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"}));
    EXPECT_EQ(error_of([&] { combine_files({a, empty, a}, target); }), "empty.pdf couldn't be opened: it holds no pages.");
    // Cut off before its catalog and page tree: other readers refuse it, MuPDF's repair
    // finds page contents and no page.
    const QString cut = write_file(dir, "cut.pdf", object_stream_pdf(60, false).left(3000));
    EXPECT_TRUE(error_of([&] { combine_files({a, cut, a}, target); }).startsWith("cut.pdf couldn't be opened: "))
        << error_of([&] { combine_files({a, cut, a}, target); }).toStdString();
    const QString words = write_file(dir, "words.pdf", "plain words, no PDF");
    EXPECT_TRUE(error_of([&] { combine_files({a, words}, target); }).startsWith("words.pdf couldn't be opened: "));
    // One check is enough for all the failures above, because they share this target.
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_TRUE(QDir(dir.path()).entryList({".~vivuruzoriz-*"}, QDir::Files | QDir::Hidden).isEmpty());
}

TEST(CombineFiles, ProtectedPdfsNeedTheirPasswordByPathAndComeOutUnencrypted)
{
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("a"));
    QDir().mkpath(dir.filePath("b"));
    // Two files of one name in different folders, each with its own password.
    const QString first = dir.filePath("a/locked.pdf");
    const QString second = dir.filePath("b/locked.pdf");
    for (const auto& [path, password] : {std::pair{first, "secret"}, std::pair{second, "other"}}) {
        mupdf::Document doc = open(numbered_pdf(2));
        mupdf::WriteOptions enc;
        enc.encryption = mupdf::WriteOptions::Encryption::Aes256;
        enc.user_password = password;
        enc.owner_password = "owner";
        doc.save(path, enc);
    }
    const QString target = dir.filePath("out.pdf");
    // Gives the path of the file whose password is missing, or an empty string when combining
    // succeeds. The message shows the bare file name, which is the same for both files, so the
    // path is what tells them apart.
    const auto asked_for = [&](const CombineOptions& options) -> QString {
        try {
            combine_files({first, second}, target, options);
        } catch (const CombinePasswordRequired& e) {
            EXPECT_EQ(e.message(), "locked.pdf is password protected.");
            return e.path();
        }
        return {};
    };
    CombineOptions options;
    EXPECT_EQ(asked_for(options), first);
    options.passwords.insert(first, "wrong");
    // A wrong password is reported just like a missing one, with the same path.
    EXPECT_EQ(asked_for(options), first);
    options.passwords.insert(first, "secret");
    // Files are asked for one at a time in list order: the second comes up once the first opens.
    EXPECT_EQ(asked_for(options), second);
    options.passwords.insert("locked.pdf", "other");  // a bare name matches no listed file
    EXPECT_EQ(asked_for(options), second);
    EXPECT_FALSE(QFileInfo::exists(target));

    options.passwords.insert(second, "other");
    EXPECT_EQ(combine_files({first, second}, target, options), 4);
    const mupdf::Document out = mupdf::Document::open_file(target);
    EXPECT_FALSE(out.needs_password());
    EXPECT_TRUE(page_contents(out, 3).contains("(Page 2)"));
}

TEST(CombineFiles, AnnotationsLinksAndFieldsPointAtTheCopiedPages)
{
    QTemporaryDir dir;
    // Objects are numbered by position: 3 and 4 are the pages, 5 to 10 the annotations. Note 6 and
    // popup 7 refer to each other, widget 9 is also listed as a form field, and link 10 reaches
    // page 4 through the name "second".
    const QByteArray linked = pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [9 0 R] /DA (/Helv 0 Tf 0 g) >> "
        "/Names << /Dests << /Names [(second) [4 0 R /Fit]] >> >> >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots [5 0 R 6 0 R 7 0 R 8 0 R 9 0 R 10 0 R] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>",
        "<< /Type /Annot /Subtype /Link /Rect [10 10 50 50] /Dest [4 0 R /XYZ 0 300 0] /P 3 0 R >>",
        "<< /Type /Annot /Subtype /Text /Rect [60 60 80 80] /Contents (Note) /Popup 7 0 R /P 3 0 R >>",
        "<< /Type /Annot /Subtype /Popup /Rect [100 100 200 150] /Parent 6 0 R /P 3 0 R >>",
        "<< /Type /Annot /Subtype /Link /Rect [10 60 50 90] /A << /S /GoTo /D [3 0 R /Fit] /Next << /S /GoTo /D [4 0 R /Fit] >> >> >>",
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Ann) /Rect [10 200 150 220] /P 3 0 R >>",
        "<< /Type /Annot /Subtype /Link /Rect [10 100 50 130] /Dest (second) >>",
    });
    // The one-page file goes first so that the linked pages land at indexes 1 and 2, not at the
    // places they had in their source.
    const QString first = write_file(dir, "first.pdf", numbered_pdf(1));
    const QString second = write_file(dir, "linked.pdf", linked);
    const QString target = dir.filePath("out.pdf");
    ASSERT_EQ(combine_files({first, second}, target), 3);

    const mupdf::Document out = mupdf::Document::open_file(target);
    ASSERT_EQ(out.page_count(), 3);
    const mupdf::Obj page1 = out.page_object(1);
    const int page1_num = page1.num();
    const int page2_num = out.page_object(2).num();
    const mupdf::Obj annots = page1.get("Annots").resolve();
    ASSERT_EQ(annots.len(), 6);
    const mupdf::Obj link = annots.at(0).resolve();
    EXPECT_EQ(link.get("Dest").resolve().at(0).num(), page2_num);
    // The note and the popup are held as references because their own object numbers are compared
    // below.
    const mupdf::Obj note = annots.at(1);
    const mupdf::Obj popup = annots.at(2);
    EXPECT_EQ(note.resolve().get("Popup").num(), popup.num());
    EXPECT_EQ(popup.resolve().get("Parent").num(), note.num());
    EXPECT_EQ(note.resolve().get("P").num(), page1_num);
    const mupdf::Obj go_to = annots.at(3).resolve().get("A").resolve();
    EXPECT_EQ(go_to.get("D").resolve().at(0).num(), page1_num);
    // The follow-up action doesn't survive the copy; the link keeps just its first jump.
    EXPECT_FALSE(go_to.get("Next"));
    const mupdf::Obj widget = annots.at(4);
    EXPECT_EQ(widget.resolve().get("P").num(), page1_num);
    EXPECT_EQ(widget.resolve().get("V").text(), "Ann");
    const mupdf::Obj fields = out.catalog().get_path("AcroForm/Fields").resolve();
    ASSERT_EQ(fields.len(), 1);
    // The form must list the very object that the page shows, not a second copy of the field.
    EXPECT_EQ(fields.at(0).num(), widget.num());
    // A named destination becomes an explicit one into the combined file.
    EXPECT_EQ(annots.at(5).resolve().get("Dest").resolve().at(0).num(), page2_num);

    // No stray copies of the source's pages came along with the references.
    int page_objects = 0;
    for (int n = 1; n < out.xref_len(); ++n)
        if (out.object(n).resolve().get("Type").is_name("Page"))
            ++page_objects;
    // One page from the first file and two from the second. A page dragged in again through /P or
    // a destination would raise the count.
    EXPECT_EQ(page_objects, 3);
}
