#include "core/mupdf/annotated_pages.h"
#include "core/mupdf/context.h"
#include "core/mupdf/document.h"
#include "core/mupdf/links_annots.h"
#include "core/mupdf/picture_info.h"
#include "core/mupdf/page_text_reader.h"
#include "core/mupdf/render.h"
#include "core/mupdf/text_page.h"
#include "core/base/error_log.h"
#include "error_notes.h"
#include "pdf_builder.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace vivuruzoriz;
using namespace vivuruzoriz::mupdf;

TEST(MupdfLayer, OpensRendersAndReportsErrorsAsExceptions)
{
    Document doc = Document::open_bytes(test::numbered_pdf(3));
    ASSERT_TRUE(doc.is_pdf());
    EXPECT_EQ(doc.page_count(), 3);
    EXPECT_EQ(doc.page_bounds(0), QRectF(0, 0, 612, 792));
    const RgbPixels px = render_page(doc, 0, 0.5);
    EXPECT_EQ(px.width, 306);
    EXPECT_EQ(px.height, 396);
    EXPECT_GE(px.stride, px.width * 3);
    EXPECT_THROW(doc.page_bounds(7), MupdfError);
    EXPECT_THROW(Document::open_bytes("this is not a pdf at all"), MupdfError);
    EXPECT_THROW(Document::open_file("/nonexistent/file.pdf"), MupdfError);
}

// Page sizes are read from the page dictionary: the crop box inside the media box,
// inherited boxes, rotation and a user unit all shape them as they shape the loaded
// page that rendering draws.
TEST(MupdfLayer, PageBoundsFollowTheBoxesRotationAndUnit)
{
    const struct {
        const char* what;
        QByteArray pages_node;  // extra entries of the page tree node
        QByteArray page;        // entries of the page
        QSizeF size;
    } cases[] = {
        {"media box", "", "/MediaBox [0 0 612 792]", {612, 792}},
        {"crop box, moved to the origin", "", "/MediaBox [0 0 612 792] /CropBox [100 200 400 600]", {300, 400}},
        {"crop box clipped by the media box", "", "/MediaBox [0 0 300 300] /CropBox [-50 100 200 500]",
         {200, 200}},
        {"inherited media box", "/MediaBox [0 0 200 100]", "", {200, 100}},
        {"rotated 90", "", "/MediaBox [0 0 200 100] /Rotate 90", {100, 200}},
        {"inherited rotation 270", "/Rotate 270", "/MediaBox [0 0 200 100]", {100, 200}},
        {"user unit 2", "", "/MediaBox [0 0 200 100] /UserUnit 2", {400, 200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Document doc = Document::open_bytes(test::pdf_from_objects({
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 " + c.pages_node + " >>",
            "<< /Type /Page /Parent 2 0 R " + c.page + " >>",
        }));
        EXPECT_EQ(doc.page_bounds(0).size(), c.size);
        const RgbPixels px = render_page(doc, 0, 1.0);
        EXPECT_EQ(QSizeF(px.width, px.height), c.size);
    }
}

TEST(MupdfLayer, AnnotatedPagesAreThoseWithAnyAnnotation)
{
    // Page 1 lists one annotation directly, page 2 an empty array, page 3 none at all, page
    // 4 one through an indirect array; the fifth kid is not in the file and is no page.
    const QByteArray page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] ";
    const Document doc = Document::open_bytes(test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R 9 0 R] /Count 5 >>",
        page + "/Annots [7 0 R] >>",
        page + "/Annots [] >>",
        page + ">>",
        page + "/Annots 8 0 R >>",
        "<< /Type /Annot /Subtype /Square /Rect [10 10 50 50] >>",
        "[7 0 R]",
    }));
    EXPECT_EQ(doc.page_count(), 4);
    EXPECT_EQ(annotated_pages(doc), (QList<int>{0, 3}));
    EXPECT_TRUE(annotated_pages(Document::open_bytes(test::numbered_pdf(3))).isEmpty());
}

// Left out without links: a page of links only. Kept: a link beside another annotation, a
// direct (unnamed) annotation, an entry that is no dictionary.
TEST(MupdfLayer, AnnotatedPagesWithoutLinksSkipPagesOfLinksOnly)
{
    const QByteArray page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] ";
    const Document doc = Document::open_bytes(test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R] /Count 4 >>",
        page + "/Annots [7 0 R 7 0 R] >>",
        page + "/Annots [7 0 R 8 0 R] >>",
        page + "/Annots [<< /Type /Annot /Subtype /Redact /Rect [0 0 9 9] >>] >>",
        page + "/Annots [7 0 R 42] >>",
        "<< /Type /Annot /Subtype /Link /Rect [10 10 50 50] >>",
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (a) /Rect [10 60 50 80] >>",
    }));
    EXPECT_EQ(annotated_pages(doc), (QList<int>{0, 1, 2, 3}));
    EXPECT_EQ(annotated_pages(doc, false), (QList<int>{1, 2, 3}));
}

// The check after a long document's first paint lets go of what it parsed every few hundred
// pages and notes the pages with marks on its way: the notes must name the pages that a
// page-by-page reading finds, whether the tree was sound or had to be mended.
TEST(MupdfLayer, LeanTreeCheckNotesTheMarkedPagesOfASoundAndAMendedTree)
{
    constexpr int PAGES = 600, PER_NODE = 200;
    QList<int> marked;
    for (int k = 0; k < PAGES; k += 7)
        marked.append(k);
    for (const int second_count : {PER_NODE, PER_NODE - 1}) {
        SCOPED_TRACE(second_count);
        QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>",
                                  "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 600 >>"};
        for (int node = 0; node < 3; ++node) {
            QByteArray kids;
            for (int k = node * PER_NODE; k < (node + 1) * PER_NODE; ++k)
                kids += QByteArray::number(8 + k) + " 0 R ";
            objects.append("<< /Type /Pages /Parent 2 0 R /Count " +
                           QByteArray::number(node == 1 ? second_count : PER_NODE) + " /Kids [" + kids + "] >>");
        }
        objects.append("<< /Type /Annot /Subtype /Link /Rect [10 10 50 50] >>");
        objects.append("<< /Type /Annot /Subtype /Text /Rect [60 60 80 80] /Contents (note) >>");
        for (int k = 0; k < PAGES; ++k) {
            const QByteArray annots = k % 7 == 0 ? "/Annots [6 0 R 7 0 R]" : k % 5 == 0 ? "/Annots [6 0 R]" : "";
            objects.append("<< /Type /Page /Parent " + QByteArray::number(3 + k / PER_NODE) +
                           " 0 R /MediaBox [0 0 200 " + QByteArray::number(100 + k) + "] " + annots + " >>");
        }
        // Written as it stands: a write through MuPDF would mend the tree on the way.
        const QByteArray bytes = test::pdf_from_objects(objects);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("long.pdf"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();

        Document doc = Document::open_file(path, Document::PageTree::Later);
        ASSERT_TRUE(doc.page_tree_pending());
        doc.check_page_tree_lean();
        EXPECT_EQ(doc.page_tree_mended(), second_count != PER_NODE);
        ASSERT_EQ(doc.page_count(), PAGES);
        ASSERT_TRUE(doc.noted_marks());
        EXPECT_EQ(*doc.noted_marks(), marked);
        EXPECT_EQ(doc.page_bounds(PAGES - 1), QRectF(0, 0, 200, 100 + PAGES - 1));
        doc.forget_noted_marks();
        EXPECT_EQ(annotated_pages(doc, false), marked);
    }
}

TEST(MupdfLayer, ObjectsAndWritingRoundTrip)
{
    Document doc = Document::create();
    Obj res = doc.new_dict();
    doc.insert_page(-1, QRectF(0, 0, 200, 100), 90, res, "0 0 m 10 10 l S");
    doc.catalog().put_text("VAVITest", QStringLiteral("héllo"));
    const QByteArray bytes = doc.write({.garbage = 3, .compress = true});
    Document again = Document::open_bytes(bytes);
    EXPECT_EQ(again.page_count(), 1);
    EXPECT_EQ(again.page_bounds(0), QRectF(0, 0, 100, 200));  // rotated 90
    EXPECT_EQ(again.catalog().get("VAVITest").text(), QStringLiteral("héllo"));
    EXPECT_EQ(again.page_object(0).get("Rotate").to_int(), 90);
}

// Each write gives the file identity a new second half and keeps the first, and prints it
// in the same length every time, so two writes of one document have one size.
TEST(MupdfLayer, WritesRenewTheIdentityInAFixedLength)
{
    if (!test::tool_available("qpdf"))
        GTEST_SKIP() << "qpdf is needed to read the identity back";
    const QByteArray pdf = test::pdf_from_objects(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>"},
        "/ID [<00112233445566778899aabbccddeeff> <00112233445566778899aabbccddeeff>]");
    QTemporaryDir dir;
    const auto identity = [&dir](const QByteArray& bytes) {
        const QString path = test::write_file(dir, "written.pdf", bytes);
        QByteArray trailer;
        EXPECT_EQ(test::run_tool("qpdf", {"--show-object=trailer", path}, &trailer), 0);
        const qsizetype at = trailer.indexOf("/ID [");
        return at < 0 ? QByteArray() : trailer.mid(at, trailer.indexOf(']', at) - at + 1);
    };
    const WriteOptions compact{.garbage = 4, .compress = true, .use_objstms = true};
    for (const WriteOptions& options : {WriteOptions{}, compact}) {
        Document doc = Document::open_bytes(pdf);
        QSet<qsizetype> sizes;
        QSet<QByteArray> seconds;
        for (int i = 0; i < 24; ++i) {
            const QByteArray bytes = doc.write(options);
            sizes.insert(bytes.size());
            const QByteArray id = identity(bytes);
            EXPECT_TRUE(id.startsWith("/ID [ <00112233445566778899aabbccddeeff> ")) << id.constData();
            seconds.insert(id);
        }
        EXPECT_EQ(sizes.size(), 1);
        EXPECT_EQ(seconds.size(), 24);
        EXPECT_FALSE(seconds.contains("/ID [ <00112233445566778899aabbccddeeff> <00112233445566778899aabbccddeeff> ]"));
    }
}

// Letting go of what MuPDF parsed keeps every change made since the open: a file whose
// objects sit in object streams, one changed and one added, then read again.
TEST(MupdfLayer, DroppingParsedObjectsKeepsChangesAndReadsTheRestAgain)
{
    Document made = Document::create();
    made.insert_page(-1, QRectF(0, 0, 200, 100), 0, made.new_dict(), "0 0 m 10 10 l S");
    for (const char* key : {"VAVIChanged", "VAVIKept"}) {
        Obj value = made.new_dict();
        value.put_int("Value", 1);
        made.catalog().put(key, made.add_object(value));
    }
    // A document made here has no file to read anything again from.
    made.drop_parsed_objects();
    EXPECT_EQ(made.catalog().get("VAVIKept").get("Value").to_int(), 1);
    Document doc = Document::open_bytes(made.write({.garbage = 1, .use_objstms = true}));
    EXPECT_EQ(doc.catalog().get("VAVIKept").get("Value").to_int(), 1);
    doc.catalog().get("VAVIChanged").put_int("Value", 2);
    int added = 0;
    {
        Obj value = doc.new_dict();
        value.put_int("Value", 3);
        added = doc.add_object(value).num();
    }
    doc.drop_parsed_objects();
    EXPECT_EQ(doc.catalog().get("VAVIChanged").get("Value").to_int(), 2);
    EXPECT_EQ(doc.catalog().get("VAVIKept").get("Value").to_int(), 1);
    EXPECT_EQ(doc.object(added).get("Value").to_int(), 3);
    EXPECT_EQ(doc.page_bounds(0), QRectF(0, 0, 200, 100));
}

// Content writes leave MuPDF's page-number maps standing; a write to the page tree itself,
// made after them, must still renumber the pages both ways.
TEST(MupdfLayer, PageLookupsFollowTreeWritesMadeAfterContentWrites)
{
    struct Case {
        const char* name;
        std::function<void(Document&)> reorder;
    };
    const std::vector<Case> cases = {
        {"Kids of the root node", [](Document& d) { d.object(2).put("Kids", d.object(6).get("Kids")); }},
        {"Pages of the catalog", [](Document& d) { d.catalog().put("Pages", d.object(6)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Document doc = Document::open_bytes(test::pdf_from_objects({
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] >>",
            "<< /Type /Pages /Kids [5 0 R 4 0 R 3 0 R] /Count 3 >>",
        }));
        ASSERT_EQ(doc.page_object(2).num(), 5);
        Obj page = doc.page_object(0);
        page.put("Contents", doc.add_stream("0 0 m 10 10 l S", doc.new_dict()));
        page.put_name("VAVIMark", "Seen");
        doc.update_stream(page.get("Contents"), "0 0 m 20 20 l S");
        EXPECT_EQ(lookup_page_number(doc, doc.object(4)), 1);
        c.reorder(doc);
        std::vector<int> order;
        for (int i = 0; i < 3; ++i)
            order.push_back(doc.page_object(i).num());
        EXPECT_EQ(order, (std::vector<int>{5, 4, 3}));
        EXPECT_EQ(lookup_page_number(doc, doc.object(3)), 2);
        EXPECT_EQ(doc.page_bounds(0), QRectF(0, 0, 300, 100));
    }
}

// Several threads open and render their own documents under the one base context.
TEST(MupdfLayer, ThreadsRenderTheirOwnDocuments)
{
    const QByteArray pdf = test::numbered_pdf(4);
    std::atomic<int> rendered{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            try {
                for (int round = 0; round < 3; ++round) {
                    Document doc = Document::open_bytes(pdf);
                    for (int i = 0; i < doc.page_count(); ++i) {
                        const RgbPixels px = render_page(doc, i, 0.3);
                        if (px.width > 0)
                            ++rendered;
                    }
                }
            } catch (...) {
                ++failures;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(rendered.load(), 6 * 3 * 4);
}

// A C++ exception thrown inside a guarded block comes out as itself after the block, its
// cleanup run, and leaves MuPDF's try stack as it was: far more of them than the stack has
// levels, and the library still runs and reports its own failures as MupdfError. On a thread
// of its own, whose context nothing else shares.
TEST(MupdfLayer, ExceptionsInsideGuardedBlocksLeaveTheLibrarysTryStackBalanced)
{
    std::thread([] {
        int rethrown = 0;
        int cleaned = 0;
        for (int i = 0; i < 600; ++i) {
            try {
                detail::run_as_guarded_block([] { throw std::length_error("grown past its room"); },
                                             [&] { ++cleaned; });
            } catch (const std::length_error&) {
                ++rethrown;
            } catch (const MupdfError& e) {
                ADD_FAILURE() << "at " << i << ": " << e.detail().toStdString();
                return;
            }
        }
        EXPECT_EQ(rethrown, 600);
        EXPECT_EQ(cleaned, 600);
        // A cleanup's own exception comes out when the block went well.
        EXPECT_THROW(detail::run_as_guarded_block([] {}, [] { throw std::runtime_error("cleanup"); }),
                     std::runtime_error);
        try {
            Document::open_bytes("this is not a pdf at all");
            ADD_FAILURE() << "no error";
        } catch (const MupdfError& e) {
            EXPECT_NE(e.code(), 0);
            EXPECT_FALSE(e.detail().contains(QStringLiteral("overflow"))) << e.detail().toStdString();
        }
        Document doc = Document::open_bytes(test::numbered_pdf(3));
        EXPECT_EQ(doc.page_count(), 3);
        EXPECT_EQ(doc.page_bounds(2), QRectF(0, 0, 612, 792));
    }).join();
}

// Past the cap an allocation fails with an error, what was allocated on the way is given
// back, and the next, smaller work goes on. Run in a child: the cap is process-wide.
TEST(MupdfLayer, AllocationsPastTheMemoryCapFailWithAnError)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Document doc = Document::open_bytes(test::numbered_pdf(1));
            const std::size_t before = memory_in_use();
            set_memory_cap(before + (std::size_t(64) << 20));
            bool failed = false;
            try {
                // 12,240 x 15,840 RGB pixels: about 580 MB.
                render_page(doc, 0, 20.0);
            } catch (const MupdfError& e) {
                failed = true;
                std::fprintf(stderr, "render failed: %s\n", e.what());
            }
            const bool given_back = memory_in_use() <= before + (std::size_t(1) << 20);
            const RgbPixels small = render_page(doc, 0, 0.5);
            std::exit(failed && given_back && small.width == 306 && small.height == 396 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "render failed: .+");
}

TEST(MupdfLayer, WarningsReachTheErrorLogWithoutFloodingIt)
{
    test::NotesInto notes;
    // A broken cross-reference offset makes MuPDF warn and repair the file.
    QByteArray damaged = test::numbered_pdf(3);
    const qsizetype at = damaged.lastIndexOf("startxref");
    ASSERT_GT(at, 0);
    damaged = damaged.left(at) + "startxref\n999999\n%%EOF\n";
    for (int i = 0; i < 200; ++i) {
        Document doc = Document::open_bytes(damaged);
        EXPECT_EQ(doc.page_count(), 3);
    }
    const QString log = notes.log();
    EXPECT_TRUE(log.contains(QStringLiteral(" PDF library warning\n"))) << log.toStdString();
    EXPECT_LE(log.count(QStringLiteral("\n=== ")), 30) << log.toStdString();
    EXPECT_GT(note_counts().coalesced, 0);
}

// A damaged picture or file gives the user a plain sentence; MuPDF's own words stay with
// the error as detail and reach the log, never the sentence.
TEST(MupdfLayer, LibraryFailuresCarryASentenceAndKeepMupdfsWordsAsDetail)
{
    QTemporaryDir dir;
    const QString picture = test::write_broken_png(dir);
    ASSERT_FALSE(picture.isEmpty());
    const struct {
        const char* what;
        std::function<void()> fail;
    } cases[] = {
        {"damaged picture", [&] { picture_pixels(picture); }},
        {"not a PDF", [] { Document::open_bytes("this is not a pdf at all"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.fail();
            ADD_FAILURE() << "no error";
        } catch (const MupdfError& e) {
            EXPECT_FALSE(e.detail().isEmpty());
            EXPECT_FALSE(e.message().contains(e.detail())) << e.message().toStdString();
            // The clause that messages quote is ours too, never MuPDF's words.
            EXPECT_FALSE(e.reason().contains(e.detail())) << e.reason().toStdString();
            EXPECT_TRUE(e.message().startsWith(e.reason().left(1).toUpper() + e.reason().mid(1)));
            EXPECT_TRUE(e.message() == QStringLiteral("The file is damaged or isn't in a form this program can read.") ||
                        e.message() == QStringLiteral("The file uses a feature this program can't read.") ||
                        e.message() == QStringLiteral("The PDF library couldn't do this."))
                << e.message().toStdString() << " / " << e.detail().toStdString();
            QTemporaryDir root;
            log_exception(root.path(), QStringLiteral("Open"), std::current_exception());
            EXPECT_TRUE(QString::fromUtf8(test::read_file(log_path(root.path())))
                            .contains(QStringLiteral("  Detail: ") + e.detail()));
        }
    }
    // A failure of our own has nothing more to tell.
    EXPECT_EQ(MupdfError(0, QStringLiteral("Not a PDF document.")).reason(), QStringLiteral("Not a PDF document."));
}

TEST(MupdfLayer, PageTextLeavesOutWhatTheClipAndThePageEdgeHide)
{
    const auto words = [](const Document& doc, bool clip) {
        QStringList out;
        for (const TextBlock& block : extract_text(doc, 0, {.clip = clip}).blocks)
            for (const TextLine& line : block.lines) {
                QString s;
                for (const TextChar& ch : line.chars)
                    s += QString::fromUcs4(&ch.c, 1);
                out += s.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            }
        out.sort();
        return out;
    };
    const QByteArray kept = "BT /F1 12 Tf 72 720 Td (kept) Tj ET ";
    const struct {
        const char* what;
        QByteArray content;
        QStringList seen;
    } cases[] = {
        {"a clip narrower than the page",
         kept + "q 50 600 200 100 re W n BT /F1 12 Tf 60 650 Td (inside) Tj 340 0 Td (cut) Tj ET Q", {"inside", "kept"}},
        {"past the right edge under a clip as large as the page",
         kept + "q 0 0 612 792 re W n BT /F1 12 Tf 650 400 Td (off) Tj ET Q", {"kept"}},
        {"partly over the left edge", kept + "BT /F1 12 Tf -3 400 Td (edge) Tj -45 -30 Td (gone) Tj ET",
         {"edge", "kept"}},
        {"a clip that holds the whole page", kept + "q -10 -10 700 900 re W n BT /F1 12 Tf 72 400 Td (all) Tj ET Q",
         {"all", "kept"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Document doc = Document::open_bytes(test::content_pdf({{.content = c.content}}));
        EXPECT_EQ(words(doc, true), c.seen);
        // Without clipping every word is there: the hidden ones are really on the page.
        EXPECT_EQ(words(doc, false).size(), c.content.count("Tj"));
    }
}

TEST(MupdfLayer, PageSearchIgnoresCaseAndLetsAnyBlankRunMatchOne)
{
    const Document doc = Document::open_bytes(test::content_pdf(
        {{.content = "BT /F1 12 Tf 72 720 Td (Quick brown) Tj 0 -40 Td (fox  jumps) Tj 0 -40 Td (over it) Tj ET"}}));
    // One reader for every needle: what one search keeps must not hide another's hits.
    const PageTextReader reader(doc, 0);
    const struct {
        const char* needle;
        qsizetype hits;
    } cases[] = {
        {"quick", 1}, {"BROWN FOX", 1}, {"fox jumps", 1}, {"o", 3},   {"ick br", 1},
        {"brownfox", 0}, {"lazy", 0},   {"jumps  over", 1}, {"x  j", 1}, {"fox\tjumps", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.needle);
        EXPECT_EQ(reader.search(QString::fromUtf8(c.needle)).size(), c.hits);
    }
}

// A page with more hits than the first try holds gives them all (a redaction check names
// every place a term is left).
TEST(MupdfLayer, SearchGivesEveryHitOfACrowdedPage)
{
    QByteArray content = "BT /F1 5 Tf 20 770 Td";
    for (int line = 0; line < 110; ++line)
        content += " (" + QByteArray("ab ").repeated(20) + ") Tj 0 -7 Td";
    const Document doc = Document::open_bytes(test::content_pdf({{.content = content + " ET"}}));
    EXPECT_EQ(PageTextReader(doc, 0).search(QStringLiteral("ab")).size(), 2200);
}
