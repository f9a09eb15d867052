// Attached files and portfolios: the name tree read and changed, the cover page, and files
// that come out exactly as they went in.
#include "core/mupdf/document.h"
#include "core/mupdf/text_page.h"
#include "core/output/attachments.h"
#include "core/output/batch.h"
#include "core/output/portfolio.h"
#include "pdf_builder.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::test;

namespace {

// Returns the message of a PdfError so a test can compare the whole sentence. If f returns
// normally the result is "<no error>", which no expected sentence equals. An exception of another
// type isn't caught here and fails the test that called it.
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

// Flattens the blocks of one page into a list of lines in extraction order, so a test can ask for
// a line by position or look for one by its full text. The page index starts at 0.
QStringList lines_of(const mupdf::Document& doc, int page)
{
    QStringList out;
    for (const mupdf::TextBlock& block : mupdf::extract_text(doc, page).blocks)
        for (const mupdf::TextLine& line : block.lines) {
            QString text;
            for (const mupdf::TextChar& ch : line.chars)
                text += QString::fromUcs4(&ch.c, 1);
            out << text;
        }
    return out;
}

QStringList names(const mupdf::Document& doc)
{
    QStringList out;
    for (const Attachment& a : attachments(doc))
        out << a.name;
    return out;
}

}  // namespace

TEST(Attachments, AttachListReadAndRemove)
{
    mupdf::Document doc = mupdf::Document::open_bytes(numbered_pdf(1));
    EXPECT_TRUE(attachments(doc).isEmpty());
    EXPECT_FALSE(is_portfolio(doc));
    attach_file(doc, "b.txt", "bee");
    attach_file(doc, "a.bin", QByteArray(3000, '\0'));
    // The list comes back ordered by name, not by the order of attaching: b.txt went in first but
    // a.bin is listed first. The 3000 zero bytes must count in full, so the content can't be
    // handled as a string that ends at its first zero.
    EXPECT_EQ(attachments(doc), (QList<Attachment>{{"a.bin", 3000}, {"b.txt", 3}}));
    EXPECT_EQ(error_of([&] { attach_file(doc, "b.txt", "other"); }), "A file named b.txt is already attached.");
    // The refused second attach must leave the first content in place.
    EXPECT_EQ(attachment_data(doc, "b.txt"), "bee");

    // What is saved is read back the same.
    const mupdf::Document saved = mupdf::Document::open_bytes(doc.write({.garbage = 3, .compress = true}));
    // Saving with garbage collection drops objects that nothing refers to, so both files survive
    // only if they are reachable from the catalog.
    EXPECT_EQ(names(saved), (QStringList{"a.bin", "b.txt"}));
    EXPECT_EQ(attachment_data(saved, "a.bin"), QByteArray(3000, '\0'));

    remove_attachment(doc, "a.bin");
    EXPECT_EQ(names(doc), QStringList{"b.txt"});
    EXPECT_EQ(error_of([&] { remove_attachment(doc, "a.bin"); }), "There is no attached file named a.bin.");
}

TEST(Attachments, NameTreesOfOtherProducersWithKidsAndLoops)
{
    // A two-level tree whose second kid points back at the root.
    const QByteArray pdf = pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles 4 0 R >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
        "<< /Kids [5 0 R 4 0 R] >>",
        "<< /Limits [(x.txt) (y.txt)] /Names [(x.txt) 6 0 R (y.txt) 8 0 R] >>",
        "<< /Type /Filespec /F (x.txt) /EF << /F 7 0 R >> >>",
        "<< /Length 5 /Params << /Size 5 >> >>\nstream\nhello\nendstream",
        "<< /Type /Filespec /F (y.txt) /EF << /F 9 0 R >> >>",
        "<< /Length 2 >>\nstream\nhi\nendstream",
    });
    // The objects are numbered by position, so the root of the tree is object 4 and its kids are 5
    // and 4 itself. A walk that follows every kid would never end; this one has to stop at the
    // repeated node and still list each file once. Object 9 has no /Params, so the size 2 of y.txt
    // can't come from a /Size entry as the 5 of x.txt can.
    mupdf::Document doc = mupdf::Document::open_bytes(pdf);
    EXPECT_EQ(attachments(doc), (QList<Attachment>{{"x.txt", 5}, {"y.txt", 2}}));
    EXPECT_EQ(attachment_data(doc, "x.txt"), "hello");
    // The name w.txt sorts before the leaf's limits, x.txt to y.txt, so the new entry lies outside
    // the range the existing leaf declares. The old entries must still be found after the tree is
    // changed.
    attach_file(doc, "w.txt", "w");
    EXPECT_EQ(names(doc), (QStringList{"w.txt", "x.txt", "y.txt"}));
    EXPECT_EQ(attachment_data(doc, "y.txt"), "hi");
}

TEST(Attachments, SafeNamesToOfferWhenSaving)
{
    // Each pair is a stored name and the name to offer. Only the part after the last slash or
    // backslash counts, leading dots go, and a name with nothing left becomes "attachment". A
    // colon is dropped without cutting there, so C:secret.txt keeps its C. Control characters go
    // too, as does U+202E, which would make "txt.exe" display as "exe.txt". Accented letters stay.
    const std::vector<std::pair<QString, QString>> cases{
        {"report.pdf", "report.pdf"},
        {"../../etc/passwd", "passwd"},
        {"..\\..\\Windows\\evil.exe", "evil.exe"},
        {"..", "attachment"},
        {"", "attachment"},
        {"/", "attachment"},
        {"C:secret.txt", "Csecret.txt"},
        {QString::fromUtf8("bad\x01\nname\t.txt"), "badname.txt"},
        {".hidden", "hidden"},
        {QString::fromUtf8("r\u202Etxt.exe"), "rtxt.exe"},
        {QString::fromUtf8("Résumé.pdf"), QString::fromUtf8("Résumé.pdf")},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(safe_attachment_name(name), expected) << name.toStdString();
}

TEST(Portfolio, FilesComeOutByteForByteUnderUniqueNamesWithTheCoverListingThem)
{
    QTemporaryDir dir;
    const QByteArray big(1263616, 'x');  // 1,234 KB
    // Two files share a name in different folders. The first keeps notes.txt and the second has to
    // become "notes (2).txt", since one name can't be attached twice.
    const QString a = write_file(dir, "one/notes.txt", "first notes");
    const QString b = write_file(dir, "two/notes.txt", "second notes");
    const QString c = write_file(dir, "data.bin", big);
    const QString target = dir.filePath("Bundle.pdf");
    std::vector<std::tuple<int, int, QString>> calls;
    EXPECT_EQ(make_portfolio({a, b, c}, target,
                             [&](int d, int t, const QString& s) {
                                 calls.emplace_back(d, t, s);
                                 return true;
                             }),
              target);
    // Progress comes before each file, with the number already done: 0, 1, 2 of 3. The saving step
    // has no count to give and reports 0 of 0.
    const std::vector<std::tuple<int, int, QString>> expected{
        {0, 3, "Adding file"}, {1, 3, "Adding file"}, {2, 3, "Adding file"},
        {0, 0, QString::fromUtf8("Saving the portfolio (3 files)…")}};
    EXPECT_EQ(calls, expected);

    const mupdf::Document doc = mupdf::Document::open_file(target);
    EXPECT_TRUE(is_portfolio(doc));
    EXPECT_TRUE(doc.catalog().get_path("Collection/View").is_name("D"));
    EXPECT_TRUE(doc.catalog().get("PageMode").is_name("UseAttachments"));
    ASSERT_EQ(doc.page_count(), 1);
    EXPECT_EQ(doc.page_bounds(0), QRectF(0, 0, 612, 792));
    // Order by character code puts "notes (2).txt" before "notes.txt", because a space (0x20) is
    // lower than a full stop (0x2E).
    EXPECT_EQ(names(doc), (QStringList{"data.bin", "notes (2).txt", "notes.txt"}));
    EXPECT_EQ(attachment_data(doc, "notes.txt"), "first notes");
    EXPECT_EQ(attachment_data(doc, "notes (2).txt"), "second notes");
    EXPECT_EQ(attachment_data(doc, "data.bin"), big);
    // The Names array alternates name and file specification, so index 3 is the value of the
    // second pair, "notes (2).txt", and index 1 is that of data.bin. Reading them this way holds
    // only while the tree is a single node without Kids.
    const mupdf::Obj spec = doc.catalog().get_path("Names/EmbeddedFiles/Names").at(3).resolve();
    EXPECT_EQ(spec.get("F").text(), "notes (2).txt");
    EXPECT_EQ(spec.get("UF").text(), "notes (2).txt");
    // The description stores the size without a thousands separator, while the cover page shows it
    // as "1,234 KB".
    EXPECT_EQ(doc.catalog().get_path("Names/EmbeddedFiles/Names").at(1).resolve().get("Desc").text(), "1234 KB");

    const QStringList lines = lines_of(doc, 0);
    // No title was given, so the cover takes the target's file name without its suffix.
    EXPECT_EQ(lines.value(0), "Bundle");
    EXPECT_EQ(lines.value(1), "PDF Portfolio: 3 files, " + cover_date(QDate::currentDate()));
    // The cover numbers the files in the order they were passed in, unlike the sorted name tree,
    // where data.bin comes first.
    EXPECT_TRUE(lines.contains("1. notes.txt"));
    EXPECT_TRUE(lines.contains("2. notes (2).txt"));
    EXPECT_TRUE(lines.contains("3. data.bin"));
    EXPECT_TRUE(lines.contains("1,234 KB"));
    // The pattern starts with a dot, so QDir::Hidden is needed for a leftover temporary file to
    // show up at all.
    EXPECT_TRUE(QDir(dir.path()).entryList({".~vivuruzoriz-*"}, QDir::Files | QDir::Hidden).isEmpty());

    // An independent reader extracts the same bytes.
    if (tool_available("pdfdetach")) {
        const QString out = dir.filePath("detached");
        QDir().mkpath(out);
        QByteArray log;
        // ASSERT stops here on failure, since the reads below depend on the extracted files.
        ASSERT_EQ(run_tool("pdfdetach", {"-saveall", "-o", out, target}, &log), 0) << log.toStdString();
        EXPECT_EQ(read_file(QDir(out).filePath("notes.txt")), "first notes");
        EXPECT_EQ(read_file(QDir(out).filePath("notes (2).txt")), "second notes");
        EXPECT_EQ(read_file(QDir(out).filePath("data.bin")), big);
    }
    if (tool_available("qpdf")) {
        QByteArray report;
        EXPECT_EQ(run_tool("qpdf", {"--check", target}, &report), 0) << report.toStdString();
    }
}

// Tries both sides of the limit: with 33 files the last one is still listed, with 34 it gives way
// to the closing line. The limit concerns the cover alone; all 34 files are attached.
TEST(Portfolio, CoverListsAtMostThirtyThreeFiles)
{
    QTemporaryDir dir;
    QStringList files;
    // Two-digit padding gives f00.txt to f33.txt.
    for (int i = 0; i < 34; ++i)
        files << write_file(dir, QStringLiteral("in/f%1.txt").arg(i, 2, 10, QLatin1Char('0')), "x");
    const QString more = QString::fromUtf8("… and more: open the Attachments to see all 34.");
    struct Case {
        int count;
        QString title;
        bool more_line;
    };
    for (const Case& c : {Case{1, "Single", false}, Case{33, "", false}, Case{34, "", true}}) {
        const QString target = dir.filePath(QStringLiteral("p%1.pdf").arg(c.count));
        make_portfolio(files.mid(0, c.count), target, {}, c.title);
        const mupdf::Document doc = mupdf::Document::open_file(target);
        const QStringList lines = lines_of(doc, 0);
        EXPECT_EQ(attachments(doc).size(), c.count);
        // An empty title falls back to the target's base name, such as p33 for p33.pdf.
        EXPECT_EQ(lines.value(0), c.title.isEmpty() ? QStringLiteral("p%1").arg(c.count) : c.title);
        EXPECT_TRUE(lines.value(1).startsWith(c.count == 1 ? "PDF Portfolio: 1 file, " : QStringLiteral("PDF Portfolio: %1 files, ").arg(c.count)));
        // Looks for the last file passed in: for 33 files that is "33. f32.txt", which is listed;
        // for 34 it is "34. f33.txt", which must be absent.
        EXPECT_EQ(lines.contains(QStringLiteral("%1. f%2.txt").arg(c.count).arg(c.count - 1, 2, 10, QLatin1Char('0'))),
                  c.count <= 33);
        EXPECT_EQ(lines.contains(more), c.more_line) << c.count;
    }
}

TEST(Portfolio, FailuresLeaveNothingAtTheTarget)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("p.pdf");
    const QString a = write_file(dir, "a.txt", "a");
    EXPECT_EQ(error_of([&] { make_portfolio({}, target); }), "Add the files to put in the portfolio.");
    // The first file can be read and the second can't, so the failure comes with work already
    // begun.
    EXPECT_TRUE(error_of([&] { make_portfolio({a, dir.filePath("missing.txt")}, target); })
                    .startsWith("missing.txt couldn't be read: "));
    // A callback that returns false cancels the run, which ends in Canceled instead of a normal
    // return.
    EXPECT_THROW(make_portfolio({a}, target, [](int, int, const QString&) { return false; }), Canceled);
    EXPECT_TRUE(error_of([&] { make_portfolio({a}, dir.filePath("no/such/folder/p.pdf")); }) != "<no error>");
    // Checked once after all four failures: neither the target nor a hidden temporary file may
    // remain beside a.txt.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"a.txt"});
}

// The day is padded to two digits. Sizes are bytes divided by 1024 and rounded, a half going to
// the even number: 512 gives 0.5 and so 0, 1536 gives 1.5 and so 2. The second argument turns the
// thousands separators on.
TEST(Portfolio, DatesAndSizesAsTheCoverShowsThem)
{
    EXPECT_EQ(cover_date(QDate(2026, 3, 5)), "March 05, 2026");
    EXPECT_EQ(cover_date(QDate(2026, 12, 15)), "December 15, 2026");
    EXPECT_EQ(kilobytes(512, true), "0 KB");    // half rounds to even
    EXPECT_EQ(kilobytes(1536, true), "2 KB");
    EXPECT_EQ(kilobytes(1263616, true), "1,234 KB");
    EXPECT_EQ(kilobytes(1263616, false), "1234 KB");
    EXPECT_EQ(kilobytes(1073741824, true), "1,048,576 KB");
}
