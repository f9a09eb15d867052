/*
 * Tests the hidden layer of recognized words and the recognition that supplies them. The layer
 * cases build PDFs in memory, write words with insert_ocr_text_doc, then compare content streams,
 * extracted text and rendered pixels before and after the layer is removed. The recognition cases
 * turn text pages into picture-only pages, pass the bytes to Tesseract through recognize_pages or
 * the engine itself, and check words, progress calls and error messages. They are skipped when
 * Tesseract's English data isn't installed, which the layer cases don't ask for.
 */
#include "core/diagnostics/component_checks.h"
#include "core/document/session.h"
#include "core/mupdf/ocr_engine.h"
#include "core/mupdf/render.h"
#include "core/mupdf/text_page.h"
#include "core/pages/page_coords.h"
#include "core/recognition/ocr.h"

#include "pdf_builder.h"
#include "env_var.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <memory>
#include <tuple>

#include <QThread>

using namespace vivuruzoriz;
using namespace vivuruzoriz::test;
using ocr::OcrWord;

namespace {

// Flattens blocks and lines into one string. The newline after each line keeps words of
// neighbouring lines from running together, and fromUcs4 turns a character beyond 16 bits into the
// surrogate pair that QString needs.
QString page_text(const mupdf::Document& doc, int index)
{
    QString text;
    for (const auto& block : mupdf::extract_text(doc, index).blocks)
        for (const auto& line : block.lines) {
            for (const auto& ch : line.chars)
                text += QString::fromUcs4(&ch.c, 1);
            text += QLatin1Char('\n');
        }
    return text;
}

QByteArray content_of(const mupdf::Document& doc, int index)
{
    QByteArray data;
    const mupdf::Obj contents = doc.page_object(index).get("Contents");
    // /Contents may be one stream or an array of them. Array parts are joined with a newline,
    // since PDF operators of two parts mustn't merge into one token.
    if (contents.resolve().is_array()) {
        for (int i = 0; i < contents.resolve().len(); ++i)
            data += contents.resolve().at(i).read_stream() + '\n';
    } else {
        data = contents.read_stream();
    }
    return data;
}

// A picture-only page of the given text page, as a scanner would make it. With
// `sideways` the picture is stored turned a quarter and the page's /Rotate 90 shows it
// upright.
QByteArray scanned(const QList<test::PageSpec>& pages, bool sideways = false)
{
    const mupdf::Document doc = mupdf::Document::open_bytes(test::text_pdf(pages));
    if (!sideways) {
        QList<int> all;
        for (int i = 0; i < doc.page_count(); ++i)
            all << i;
        return checks::picture_pdf(doc, all, 150);
    }
    // The sideways form takes the first page alone; further pages in the list are ignored.
    mupdf::Document made = mupdf::Document::create();
    const QRectF shown = doc.page_bounds(0);
    // Drawn turned by 270 degrees, the picture comes upright once /Rotate 90 is added, as 270 + 90
    // makes a full turn.
    const mupdf::RgbPixels px = mupdf::render_page(doc, 0, 150.0 / 72.0, 270);
    mupdf::Obj xobjects = made.new_dict();
    xobjects.put("Im0", mupdf::add_rgb_image(made, px));
    mupdf::Obj resources = made.new_dict();
    resources.put("XObject", xobjects);
    // Width and height change places because the page is stored lying down: one shown as 612 x 792
    // is stored as 792 x 612.
    const QByteArray w = QByteArray::number(shown.height());
    const QByteArray h = QByteArray::number(shown.width());
    // The cm matrix stretches the image's unit square over the whole stored page.
    made.insert_page(-1, QRectF(0, 0, shown.height(), shown.width()), 90, resources,
                     "q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q");
    return made.write({});
}

// y is the baseline counted from the bottom of the page, as in PDF space, whereas the OCR word
// boxes used below count from the top.
test::PageSpec text_page(const QByteArray& text, double y = 720, double size = 24)
{
    test::PageSpec spec;
    spec.items = {{72, y, size, text}};
    return spec;
}

// A macro rather than a function because GTEST_SKIP returns from the function it stands in, and
// because it declares tessdata for the rest of the test. Use it as a plain statement at the top of
// a test body; the caller supplies the last semicolon.
#define REQUIRE_TESSDATA()                                                   \
    const std::optional<QString> tessdata = ocr::find_tessdata();            \
    if (!tessdata)                                                           \
        GTEST_SKIP() << "Tesseract language data isn't installed";           \
    if (!ocr::available_languages(*tessdata).contains(QStringLiteral("eng"))) \
        GTEST_SKIP() << "Tesseract's English data isn't installed"

}  // namespace

TEST(OcrLanguageData, PrefixFolderIsFirstAndListsLanguagesWithoutOsd)
{
    QTemporaryDir dir;
    for (const char* name : {"osd", "eng", "deu", "chi_sim"})
        test::write_file(dir, QString::fromLatin1(name) + QStringLiteral(".traineddata"), "x");
    test::write_file(dir, QStringLiteral("readme.txt"), "x");
    EnvVar prefix("TESSDATA_PREFIX", QFile::encodeName(dir.path()));
    EXPECT_EQ(ocr::find_tessdata(), dir.path());
    // Called without a folder, the function finds it through the variable. The list is sorted, not
    // in order of creation, and leaves out osd, which holds orientation and script data rather
    // than a language.
    EXPECT_EQ(ocr::available_languages(), (QStringList{"chi_sim", "deu", "eng"}));
    EXPECT_EQ(ocr::require_tessdata(), dir.path());
}

TEST(OcrLanguageData, PrefixFolderWithoutDataIsPassedOver)
{
    QTemporaryDir empty;
    test::write_file(empty, QStringLiteral("eng.txt"), "x");
    EnvVar prefix("TESSDATA_PREFIX", QFile::encodeName(empty.path()));
    // Compares with the empty folder instead of expecting no result, because the search may go on
    // to find data installed on the machine.
    EXPECT_NE(ocr::find_tessdata(), std::optional<QString>(empty.path()));
    EXPECT_TRUE(ocr::available_languages(empty.path()).isEmpty());
}

TEST(OcrLayer, PagesNeedRecognitionOnlyWithAPictureAndLittleText)
{
    // A picture page with some real text over it at the bottom.
    auto picture_with_text = [](const QByteArray& text) {
        mupdf::Document doc = mupdf::Document::open_bytes(scanned({text_page("Scan")}));
        mupdf::Obj page = doc.page_object(0);
        mupdf::Obj font = doc.new_dict();
        font.put_name("Type", "Font");
        font.put_name("Subtype", "Type1");
        font.put_name("BaseFont", "Helvetica");
        mupdf::Obj fonts = doc.new_dict();
        fonts.put("F9", doc.add_object(font));
        page.get("Resources").resolve().put("Fonts", fonts);
        page.get("Resources").resolve().put("Font", fonts);
        // Invisible, like another program's recognized text.
        QByteArray data = content_of(doc, 0) + "\nBT 3 Tr /F9 10 Tf 20 20 Td (" + text + ") Tj ET\n";
        mupdf::Obj dict = doc.new_dict();
        page.put("Contents", doc.add_stream(data, dict));
        // Written out and opened again, so the page is judged as it would be when read from a
        // file.
        return mupdf::Document::open_bytes(doc.write({}));
    };
    struct Case {
        const char* what;
        std::function<mupdf::Document()> make;
        bool needs;
    };
    // The first two cases sit on either side of the limit: 19 characters still call for
    // recognition, 20 don't. The last two show that without a picture even an empty page has
    // nothing to recognize.
    const QList<Case> cases{
        {"picture, 19 characters", [&] { return picture_with_text("abcdefghijklmnopqrs"); }, true},
        {"picture, 20 characters", [&] { return picture_with_text("abcdefghijklmnopqrst"); }, false},
        {"picture only", [] { return mupdf::Document::open_bytes(scanned({text_page("Scan")})); }, true},
        {"text, no picture", [] { return mupdf::Document::open_bytes(test::text_pdf({text_page("Hi")})); }, false},
        {"blank, no picture", [] { return mupdf::Document::open_bytes(test::text_pdf({test::PageSpec{}})); }, false},
    };
    for (const Case& c : cases) {
        const mupdf::Document doc = c.make();
        EXPECT_EQ(ocr::page_needs_ocr(doc, 0), c.needs) << c.what;
        // Invisible text alone doesn't count as this program's layer, so text from another
        // recognizer must not be reported as its own.
        EXPECT_FALSE(ocr::page_has_ocr(doc, 0)) << c.what;
    }
}

TEST(OcrLayer, WordsAreWrittenInvisiblyInTheLayerAndRemovedAgain)
{
    // Two scanned pages, so that each step on the first can be checked for leaving the second
    // alone.
    mupdf::Document doc = mupdf::Document::open_bytes(scanned({text_page("Scan"), text_page("Scan")}));
    const mupdf::RgbPixels before = mupdf::render_page(doc, 0, 1.0);
    const QList<OcrWord> words{{QRectF(72, 50, 120, 24), "Invoice"}, {QRectF(200, 50, 80, 24), "total"}};

    EXPECT_EQ(ocr::insert_ocr_text_doc(doc, 0, words), 2);
    const QByteArray content = content_of(doc, 0);
    // One marked-content block holds the whole layer, with a separate text object for each word.
    // Render mode 3 paints nothing, and the closing EMC is what lets the layer be cut out as a
    // unit.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("/OC /TWKPOCR BDC\n(BT 3 Tr /helv [0-9.]+ Tf [^\n]+ Tj ET\n){2}\nEMC\n"))
                    .match(QString::fromLatin1(content))
                    .hasMatch())
        << content.toStdString();
    EXPECT_TRUE(ocr::page_has_ocr(doc, 0));
    // The same call must turn from true to false here: the written words now count as the page's
    // text, so a second run would pass the page over.
    EXPECT_FALSE(ocr::page_needs_ocr(doc, 0));
    EXPECT_FALSE(ocr::page_has_ocr(doc, 1));
    // The boxes lie at the same height, the first ending at 72 + 120 = 192 and the second starting
    // at 200. Extraction must give one line with a space between the words.
    EXPECT_TRUE(page_text(doc, 0).contains(QStringLiteral("Invoice total")));
    EXPECT_EQ(mupdf::render_page(doc, 0, 1.0).samples, before.samples);

    // One group, visible, named as the layer, found again by the second insertion.
    const mupdf::Obj ocgs = doc.catalog().get("OCProperties").resolve().get("OCGs").resolve();
    ASSERT_EQ(ocgs.len(), 1);
    EXPECT_EQ(ocgs.at(0).resolve().get("Name").text(), QStringLiteral("VivuruzoRIZ OCR text"));
    // Object numbers are compared, since the ON list must point at the very group listed in OCGs,
    // not at an equal copy.
    EXPECT_EQ(doc.catalog().get("OCProperties").resolve().get("D").resolve().get("ON").resolve().at(0).num(),
              ocgs.at(0).num());
    EXPECT_EQ(ocr::insert_ocr_text_doc(doc, 1, words), 2);
    // Still one group after a second page was written; otherwise a viewer would list a layer for
    // each page.
    EXPECT_EQ(doc.catalog().get("OCProperties").resolve().get("OCGs").resolve().len(), 1);

    // A saved copy reads the same.
    mupdf::Document reread = mupdf::Document::open_bytes(doc.write({.garbage = 1}));
    EXPECT_TRUE(ocr::page_has_ocr(reread, 0));
    EXPECT_TRUE(page_text(reread, 1).contains(QStringLiteral("Invoice total")));

    // The result counts pages that lost a layer, not words.
    EXPECT_EQ(ocr::remove_ocr_text_doc(doc, {0}), 1);
    EXPECT_FALSE(ocr::page_has_ocr(doc, 0));
    EXPECT_TRUE(ocr::page_needs_ocr(doc, 0));
    EXPECT_FALSE(content_of(doc, 0).contains("/TWKPOCR"));
    EXPECT_FALSE(page_text(doc, 0).contains(QStringLiteral("Invoice")));
    // Removal leaves the group's entry in the page's resources. Whether a page has the layer can
    // therefore not be told from the resources; page_has_ocr above already answers false.
    EXPECT_TRUE(doc.page_object(0).get("Resources").resolve().get("Properties").resolve().get("TWKPOCR"));
    EXPECT_TRUE(ocr::page_has_ocr(doc, 1));
    EXPECT_EQ(mupdf::render_page(doc, 0, 1.0).samples, before.samples);
}

TEST(OcrLayer, NothingToWriteLeavesTheDocumentAlone)
{
    mupdf::Document doc = mupdf::Document::open_bytes(scanned({text_page("Scan")}));
    const QByteArray content = content_of(doc, 0);
    // With no words the document isn't even prepared for layers: the catalog gets no OCProperties.
    EXPECT_EQ(ocr::insert_ocr_text_doc(doc, 0, {}), 0);
    EXPECT_FALSE(doc.catalog().get("OCProperties"));
    // A box without width gives no font size to fit and blank text gives nothing to find, so both
    // are dropped. The page content must then stay the same byte for byte.
    EXPECT_EQ(ocr::insert_ocr_text_doc(doc, 0, {{QRectF(10, 10, 0, 12), "flat"}, {QRectF(10, 10, 30, 12), "  "}}), 0);
    EXPECT_EQ(content_of(doc, 0), content);
    EXPECT_EQ(ocr::remove_ocr_text_doc(doc, {0}), 0);
}

TEST(OcrLayer, FontSizeFollowsTheBoxWithinItsLimits)
{
    struct Case {
        QRectF box;
        QString text;
        double size;
    };
    // "ii" is 0.444 wide at size 1, "WWWW" 3.776.
    const QList<Case> cases{
        {QRectF(100, 100, 0.2, 0.2), "ii", 1.0},          // tiny: never below 1 point
        {QRectF(100, 100, 400, 10), "ii", 20.0},          // short word, wide box: twice the height
        {QRectF(100, 100, 37.76, 30), "WWWW", 10.0},      // the width decides
    };
    // The wanted size is the box width divided by the word's width at size 1, then limited. 0.2 /
    // 0.444 is about 0.45 and rises to 1; 400 / 0.444 is about 900 and falls to 2 * 10 = 20; 37.76
    // / 3.776 = 10 lies under 2 * 30 = 60 and stays.
    for (const Case& c : cases) {
        // A fresh blank page for each case, so the only font size the pattern can match is the one
        // just written.
        mupdf::Document doc = mupdf::Document::open_bytes(test::text_pdf({test::PageSpec{}}));
        ASSERT_EQ(ocr::insert_ocr_text_doc(doc, 0, {{c.box, c.text}}), 1);
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("/helv ([0-9.]+) Tf")).match(QString::fromLatin1(content_of(doc, 0)));
        ASSERT_TRUE(m.hasMatch());
        EXPECT_NEAR(m.captured(1).toDouble(), c.size, 0.01) << c.text.toStdString();
    }
}

TEST(OcrLayer, WordsOutsideLatinStaySearchable)
{
    mupdf::Document doc = mupdf::Document::open_bytes(scanned({text_page("Scan")}));
    const QString cyrillic = QStringLiteral("Привет");
    const QString greek = QStringLiteral("Καλημέρα");
    // The last character lies outside the 16-bit range and takes two QChars. Code that walked the
    // string by QChar would split it and fail here.
    const QString chinese = QStringLiteral("你好世界𠀀");
    ASSERT_EQ(ocr::insert_ocr_text_doc(doc, 0,
                                       {{QRectF(72, 50, 100, 20), cyrillic},
                                        {QRectF(72, 100, 100, 20), greek},
                                        {QRectF(72, 150, 100, 20), chinese},
                                        {QRectF(72, 200, 100, 20), QStringLiteral("Café")}}),
              4);
    // Garbage collection drops unreferenced objects, so a font the layer needs but doesn't refer
    // to properly would be missing from this copy.
    const mupdf::Document reread = mupdf::Document::open_bytes(doc.write({.garbage = 1}));
    const QString text = page_text(reread, 0);
    for (const QString& word : {cyrillic, greek, chinese, QStringLiteral("Café")})
        EXPECT_TRUE(text.contains(word)) << word.toStdString() << " in " << text.toStdString();
    // A question mark would mean that some character had been replaced because the font couldn't
    // encode it.
    EXPECT_FALSE(text.contains(QLatin1Char('?')));
}

TEST(OcrLayer, SharedResourcesDoNotMakeTheOtherPageCountAsRecognized)
{
    // Both pages inherit the resources in object 3 and share content stream 6. Writing the layer
    // straight into either object would make it show up on the second page too, so the insertion
    // has to give the first page its own.
    const QByteArray pdf = test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [4 0 R 5 0 R] /Count 2 /Resources 3 0 R /MediaBox [0 0 200 200] >>",
        "<< /Font << >> >>",
        "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>",
        "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>",
        "<< /Length 14 >>\nstream\n0 0 1 rg 1 1 9 9 re f\nendstream",
    });
    mupdf::Document doc = mupdf::Document::open_bytes(pdf);
    const mupdf::RgbPixels second = mupdf::render_page(doc, 1, 1.0);
    ASSERT_EQ(ocr::insert_ocr_text_doc(doc, 0, {{QRectF(20, 20, 60, 12), "word"}}), 1);
    EXPECT_TRUE(ocr::page_has_ocr(doc, 0));
    EXPECT_FALSE(ocr::page_has_ocr(doc, 1));
    EXPECT_FALSE(page_text(doc, 1).contains(QStringLiteral("word")));
    EXPECT_EQ(mupdf::render_page(doc, 1, 1.0).samples, second.samples);
    // Both pages are asked for but one is counted, as the second has no layer to remove.
    EXPECT_EQ(ocr::remove_ocr_text_doc(doc, {0, 1}), 1);
}

TEST(OcrRecognition, ScannedWordsComeBackInUnrotatedPlaces)
{
    REQUIRE_TESSDATA();
    for (const bool sideways : {false, true}) {
        const QByteArray pdf = scanned({text_page("Quarterly report figures", 700, 28)}, sideways);
        // The document to write into is opened from the same bytes that are recognized, so the
        // word boxes fit its page geometry.
        mupdf::Document doc = mupdf::Document::open_bytes(pdf);
        const ocr::PageWords found = ocr::recognize_pages(pdf, {0}, QStringLiteral("eng"), 300, tessdata);
        ASSERT_TRUE(found.contains(0));
        QStringList texts;
        for (const OcrWord& w : found[0])
            texts << w.text;
        EXPECT_EQ(texts.join(QLatin1Char(' ')), QStringLiteral("Quarterly report figures")) << sideways;

        // The written text lies where the picture shows the words: on the displayed page
        // the words sit at 92 pt from the top (792 - 700), left at 72.
        ASSERT_EQ(ocr::insert_ocr_text_doc(doc, 0, found[0]), 3);
        const mupdf::PageText written = mupdf::extract_text(doc, 0);
        ASSERT_FALSE(written.blocks.isEmpty());
        const QRectF first = written.blocks[0].lines[0].chars[0].box;
        // Extracted boxes are in unrotated page coordinates. Turning them to the displayed page
        // lets one pair of expected numbers serve both the upright and the sideways scan.
        const QRectF shown = to_display(page_geometry(doc, 0), first);
        EXPECT_NEAR(shown.left(), 72, 4) << sideways;
        EXPECT_NEAR(shown.bottom(), 792 - 700, 8) << sideways;
    }
}

TEST(OcrRecognition, StopAfterTwoOfFivePagesKeepsTheTwo)
{
    REQUIRE_TESSDATA();
    QList<test::PageSpec> pages;
    for (int i = 0; i < 5; ++i)
        pages << text_page("Page " + QByteArray::number(i + 1));
    const QByteArray pdf = scanned(pages);
    QList<std::pair<int, int>> calls;
    const ocr::PageWords found =
        ocr::recognize_pages(pdf, {0, 1, 2, 3, 4}, QStringLiteral("eng"), 150, tessdata, [&](int done, int total, double) {
            // The answer turns to no when two pages are finished. Later pages may already be under
            // way by then, but nothing of them may reach the result.
            calls.append({done, total});
            return done < 2;
        });
    EXPECT_EQ(found.keys(), (QList<int>{0, 1}));
    EXPECT_EQ(calls.first(), std::make_pair(0, 5));
    // No call may follow the one answered no, so the last count recorded is still 2.
    EXPECT_EQ(calls.last(), std::make_pair(2, 5));
}

// Pages are read several at a time: each page's words must still land under that page,
// a blank page among them gives none, and the progress counts finished pages upwards.
TEST(OcrRecognition, PagesReadSideBySideKeepTheirOwnWords)
{
    REQUIRE_TESSDATA();
    const QList<QByteArray> texts{"Harbour lights", "Winter garden", "", "Copper kettle", "Silver birch"};
    QList<test::PageSpec> specs;
    for (const QByteArray& t : texts)
        specs << (t.isEmpty() ? test::PageSpec{} : text_page(t));
    const QByteArray pdf = scanned(specs);
    QList<std::pair<int, int>> calls;
    // Out of order on purpose: results stored by position in this list instead of by page number
    // would put the words under the wrong page.
    const QList<int> order{4, 2, 0, 3, 1};
    const ocr::PageWords found =
        ocr::recognize_pages(pdf, order, QStringLiteral("eng"), 150, tessdata, [&](int done, int total, double) {
            calls.append({done, total});
            return true;
        });
    // The blank page 2 has an entry as well, with an empty word list. That tells a page read
    // without finding words from a page not read at all.
    ASSERT_EQ(found.keys(), (QList<int>{0, 1, 2, 3, 4}));
    for (int page : order) {
        QStringList words;
        for (const OcrWord& w : found[page])
            words << w.text;
        EXPECT_EQ(words.join(QLatin1Char(' ')), QString::fromLatin1(texts[page])) << "page " << page + 1;
    }
    ASSERT_FALSE(calls.isEmpty());
    EXPECT_EQ(calls.first(), std::make_pair(0, 5));
    EXPECT_EQ(calls.last(), std::make_pair(5, 5));
    for (qsizetype i = 1; i < calls.size(); ++i)
        EXPECT_GE(calls[i].first, calls[i - 1].first);
}

// A page of twelve lines of prose: Tesseract reads it line by line.
test::PageSpec prose_page()
{
    test::PageSpec spec;
    // The line number at the end makes the twelve lines differ. Their baselines go from 720 down
    // to 720 - 40 * 11 = 280.
    for (int i = 0; i < 12; ++i)
        spec.items.append({72, 720.0 - 40 * i, 20, "Harbour lights shine over the winter garden " + QByteArray::number(i + 1)});
    return spec;
}

// Within one page the callback hears of each line, the share growing; answered no during
// the page, recognition stops there and keeps nothing of it.
TEST(OcrRecognition, ProgressMovesWithinAPageAndAStopThereEndsIt)
{
    REQUIRE_TESSDATA();
    const QByteArray pdf = scanned({prose_page()});
    QList<double> within;
    const ocr::PageWords found =
        ocr::recognize_pages(pdf, {0}, QStringLiteral("eng"), 150, tessdata, [&](int done, int total, double under_way) {
            EXPECT_EQ(total, 1);
            // Keeps just the calls made during the page. Those before it starts have a share of 0,
            // and the one after it has done at 1.
            if (done == 0 && under_way > 0)
                within << under_way;
            return true;
        });
    ASSERT_TRUE(found.contains(0));
    // Twelve lines of eight words make 96; asking for 80 leaves room for some misread or joined
    // words.
    EXPECT_GE(found[0].size(), 80);
    ASSERT_GE(within.size(), 2);
    EXPECT_LE(within.last(), 1.0);
    for (qsizetype i = 1; i < within.size(); ++i)
        EXPECT_GT(within[i], within[i - 1]);

    QList<std::tuple<int, int, double>> calls;
    // Once given, the no must stick. The closing call has a share of 0 and would be answered yes
    // if the answer depended on that call alone.
    bool said_no = false;
    const ocr::PageWords stopped =
        ocr::recognize_pages(pdf, {0}, QStringLiteral("eng"), 150, tessdata, [&](int done, int total, double under_way) {
            calls.append({done, total, under_way});
            said_no = said_no || under_way > 0;
            return !said_no;
        });
    // A page stopped halfway is dropped whole: its key is missing, not present with the lines read
    // so far.
    EXPECT_TRUE(stopped.isEmpty());
    ASSERT_GE(calls.size(), 2);
    // The page under way gives up at its next line: one last call says nothing was done.
    const auto first_no = std::find_if(calls.begin(), calls.end(), [](const auto& c) { return std::get<2>(c) > 0; });
    ASSERT_NE(first_no, calls.end());
    // Two calls from the first positive share on: the one answered no, and the closing one.
    EXPECT_EQ(calls.end() - first_no, 2);
    EXPECT_EQ(calls.last(), std::make_tuple(0, 1, 0.0));
}

// Tesseract asks OpenMP for four threads in its network layers; each page is read on its
// worker's thread alone, whatever the environment allows, and the limit is the worker's
// only while Tesseract works. keep_going is asked once before Tesseract starts, then at
// each line; a no stops the page there.
TEST(OcrRecognition, TesseractWorksOnTheWorkersThreadAlone)
{
    REQUIRE_TESSDATA();
    const mupdf::Document doc = mupdf::Document::open_bytes(scanned({prose_page()}));
    const mupdf::OcrSource source = mupdf::OcrSource::record(doc, 0, 150);
    // The call that answers no (0: none).
    for (const int no_at : {0, 1, 2}) {
        // Holds the OpenMP limit seen at each keep_going call, so its length is also the number of
        // calls.
        QList<int> limits;
        mupdf::OcrPage page;
        int limit_after = 0;
        int limit_before = 0;
        // The limit belongs to the calling thread, so it is read on the worker before, during and
        // after recognition. Reading it on the test's thread would say nothing about the worker.
        std::unique_ptr<QThread> worker(QThread::create([&] {
            limit_before = omp_get_thread_limit();
            mupdf::OcrEngine engine(*tessdata, QStringLiteral("eng"));
            page = source.recognize(engine, [&](double) {
                limits << omp_get_thread_limit();
                // The size already includes this call. With no_at 2 the first call compares 1 with
                // 2 and goes on, the second compares 2 with 2 and stops; with 0 no call matches.
                return limits.size() != no_at;
            });
            limit_after = omp_get_thread_limit();
        }));
        worker->start();
        // The lambda writes to locals of this loop by reference, so they mustn't be read or go out
        // of scope until the worker has ended.
        worker->wait();
        ASSERT_FALSE(limits.isEmpty()) << no_at;
        EXPECT_EQ(limits.first(), limit_before) << no_at;
        // After the first call each recorded limit must be 1. When the first call already says no,
        // both sides are empty lists and the check still holds.
        EXPECT_EQ(limits.mid(1), QList<int>(limits.size() - 1, 1)) << no_at;
        // Must hold on the aborted runs too: a stop in the middle of Tesseract's work may not
        // leave the thread limited.
        EXPECT_EQ(limit_after, limit_before) << no_at;
        EXPECT_EQ(page.aborted, no_at != 0) << no_at;
        if (no_at) {
            EXPECT_EQ(limits.size(), no_at);
            EXPECT_TRUE(page.words.isEmpty());
        } else {
            // One call before Tesseract starts and at least one for each of the twelve lines.
            EXPECT_GE(limits.size(), 13);
            EXPECT_GE(page.words.size(), 80);
        }
    }
}

TEST(OcrRecognition, EngineFailuresNameThePage)
{
    REQUIRE_TESSDATA();
    const QByteArray pdf = scanned({text_page("One"), text_page("Two")});
    try {
        // Page index 1 is reported as page 2, since messages count pages from 1. The good first
        // page isn't in the list, so the number can't come from the position in the request.
        ocr::recognize_pages(pdf, {1}, QStringLiteral("xyz_missing"), 150, tessdata);
        // Reached if nothing was thrown; it records the failure and leaves the test.
        FAIL() << "no error";
    } catch (const PdfError& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Text recognition failed on page 2: ")))
            << e.message().toStdString();
    }
}

TEST(OcrRecognition, SelfTestCheckReadsHelloWorld)
{
    REQUIRE_TESSDATA();
    // A successful check returns the folder whose data it used, which must be the one found by the
    // search.
    EXPECT_EQ(checks::check_ocr(), *tessdata);
}

TEST(OcrRecognition, DamagedLanguageDataIsAFailureOfThePage)
{
    REQUIRE_TESSDATA();
    QTemporaryDir dir;
    // The file has the right name, so the language looks installed; the fault shows up when the
    // engine loads it. It must still be reported as a PdfError that names the page.
    test::write_file(dir, QStringLiteral("eng.traineddata"), QByteArray(4096, '\x5a'));
    const QByteArray pdf = scanned({text_page("One")});
    try {
        // Passes the temporary folder explicitly, so the installed data can't stand in for the
        // damaged file.
        ocr::recognize_pages(pdf, {0}, QStringLiteral("eng"), 150, dir.path());
        FAIL() << "no error";
    } catch (const PdfError& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Text recognition failed on page 1: ")))
            << e.message().toStdString();
    }
}

TEST(OcrRecognition, HugePagesAreRecognizedAtABoundedResolution)
{
    REQUIRE_TESSDATA();
    // 200 inches square: 60,000 pixels a side at 300 dpi, far beyond what Tesseract takes.
    const QByteArray pdf = test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 14400 14400] /Resources << /Font << /F1 4 0 R >> >> "
        "/Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Length 46 >>\nstream\nBT /F1 900 Tf 600 7000 Td (Enormous) Tj ET\nendstream",
    });
    // The text is 900 units high on a page of 14400, a sixteenth of its height, so it stays
    // readable after the resolution is cut.
    const ocr::PageWords found = ocr::recognize_pages(pdf, {0}, QStringLiteral("eng"), 300, tessdata);
    // value(0) gives an empty list if the page is missing, so the assertion fails there instead of
    // the next line indexing into nothing.
    ASSERT_EQ(found.value(0).size(), 1);
    EXPECT_EQ(found[0][0].text, QStringLiteral("Enormous"));
}

TEST(OcrLayer, WrittenWordsCoverTheirBoxesOnTurnedAndCroppedPages)
{
    for (const int rotate : {0, 90, 180, 270}) {
        // The crop box starts at (50, 100), so a forgotten offset would show. The content moves
        // the origin by 300 and never restores it, so the layer has to be kept apart from that
        // state or the word would land 300 units away.
        const QByteArray pdf = test::pdf_from_objects({
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /CropBox [50 100 550 700] /Rotate " +
                QByteArray::number(rotate) + " /Contents 4 0 R >>",
            "<< /Length 23 >>\nstream\n1 0 0 1 300 300 cm 2 w\nendstream",
        });
        mupdf::Document doc = mupdf::Document::open_bytes(pdf);
        // A word on a displayed line, stored in unrotated page coordinates.
        const QRectF expected(120, 80, 150, 30);
        // Goes from the displayed box to unrotated coordinates here and back with to_display at
        // the end, so one expected box serves the four rotations.
        const QRectF box = from_display(page_geometry(doc, 0), expected);
        ASSERT_EQ(ocr::insert_ocr_text_doc(doc, 0, {{box, "Measured"}}), 1) << rotate;
        const mupdf::PageText text = mupdf::extract_text(doc, 0);
        // The page's own content draws no text, so the single block must be the written word.
        ASSERT_EQ(text.blocks.size(), 1) << rotate;
        QRectF found;
        QString word;
        for (const auto& ch : text.blocks[0].lines[0].chars) {
            // Joins the character boxes into one for the whole word, since its width is to match
            // the box it was written for.
            found = found.isNull() ? ch.box : found.united(ch.box);
            word += QString::fromUcs4(&ch.c, 1);
        }
        EXPECT_EQ(word, QStringLiteral("Measured")) << rotate;
        // As wide as the box; the baseline a fifth of the box above its bottom edge.
        const QRectF shown = to_display(page_geometry(doc, 0), found);
        EXPECT_NEAR(shown.left(), expected.left(), 0.5) << rotate;
        EXPECT_NEAR(shown.width(), expected.width(), 1.0) << rotate;
        // Height is checked by overlap because character boxes take theirs from the font, not from
        // the given box. Of the 30 units more than 18 must be covered.
        EXPECT_GT(shown.intersected(expected).height(), 0.6 * expected.height()) << rotate;
    }
}
