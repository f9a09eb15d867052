#include "core/diagnostics/component_checks.h"
#include "core/document/session.h"
#include "core/mupdf/document.h"
#include "core/output/export.h"
#include "core/output/export_formats.h"
#include "core/output/export_rtf.h"
#include "core/recognition/ocr.h"
#include "core/text/reading_order.h"
#include "core/text/words.h"
#include "pdf_builder.h"
#include "producers.h"
#include "word_order.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>

using namespace vivuruzoriz;

namespace {

// ---- Geometry alone ----

// A line of text 10 points high whose top is at y.
ReadingPiece text_line(double x0, double x1, double y)
{
    return {QRectF(QPointF(x0, y), QPointF(x1, y + 10)), false};
}

// The input indices in reading order, line by line.
QList<QList<int>> order_of(const QList<ReadingPiece>& pieces)
{
    QList<QList<int>> out;
    for (const ReadingLine& line : reading_order(pieces))
        out.append(line.pieces);
    return out;
}

TEST(ReadingOrder, ColumnsAreReadOneAfterTheOther)
{
    struct Case {
        const char* what;
        QList<ReadingPiece> pieces;
        QList<QList<int>> expected;
    };
    // Two columns of four lines on the same baselines (as word processors and TeX set them):
    // left 0-3, right 4-7.
    QList<ReadingPiece> two;
    for (int i = 0; i < 4; ++i)
        two.append(text_line(50, 290, 100 + 12 * i));
    for (int i = 0; i < 4; ++i)
        two.append(text_line(310, 550, 100 + 12 * i));
    // The same under a title across both and over a footnote across both.
    QList<ReadingPiece> framed = two;
    framed.append(text_line(200, 400, 60));  // 8: title
    framed.append(text_line(50, 550, 200));  // 9: across the foot
    // The left column's paragraph gap beside a right-column line, and a right line cut in two
    // at a wide sentence space.
    QList<ReadingPiece> gapped = two;
    gapped.removeAt(2);                         // left: 0, 1, 2 (was 3)
    gapped.append(text_line(420, 550, 124.5));  // 7: second piece of right line 3 (index 5)
    gapped[5] = text_line(310, 412, 124);
    // A table of short cells: rows stay rows.
    QList<ReadingPiece> table;
    for (int r = 0; r < 4; ++r) {
        table.append(text_line(50, 90, 100 + 12 * r));
        table.append(text_line(300, 330, 100 + 12 * r));
    }
    // Three columns of three lines.
    QList<ReadingPiece> three;
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 3; ++i)
            three.append(text_line(50 + 170 * c, 200 + 170 * c, 100 + 12 * i));
    // A picture across the middle: the columns above it, then those below.
    QList<ReadingPiece> pictured;
    for (int i = 0; i < 3; ++i)
        pictured.append(text_line(50, 290, 100 + 12 * i));  // 0-2
    for (int i = 0; i < 3; ++i)
        pictured.append(text_line(310, 550, 100 + 12 * i));  // 3-5
    pictured.append({QRectF(QPointF(50, 140), QPointF(550, 300)), true});  // 6
    for (int i = 0; i < 3; ++i)
        pictured.append(text_line(50, 290, 310 + 12 * i));  // 7-9
    for (int i = 0; i < 3; ++i)
        pictured.append(text_line(310, 550, 310 + 12 * i));  // 10-12

    // Justified columns: the left lines end a fraction of a point apart, the first one
    // shortest, so the gap beside it is crossed by the lines that end further right.
    QList<ReadingPiece> justified;
    for (const double end : {289.7, 290.1, 289.9, 290.15})
        justified.append(text_line(50, end, 100 + 12 * justified.size()));
    for (int i = 0; i < 4; ++i)
        justified.append(text_line(300, 550, 100 + 12 * i));
    // Boxes of the font's whole height (10 points on a pitch of 10.5), a paragraph space of
    // 4 points. Under a balanced pair: the left column's own last paragraph, whose line runs
    // to the column's end and goes on at the right's top (10); then a short closing line
    // under both (11), read last.
    QList<ReadingPiece> tall;
    for (int i = 0; i < 5; ++i)
        tall.append(text_line(50, 290, 100 + 10.5 * i));  // 0-4, the last one ends a paragraph
    tall[4].box.setRight(200);
    for (int i = 0; i < 5; ++i)
        tall.append(text_line(310, 550, 100 + 10.5 * i));  // 5-9
    tall.append(text_line(50, 290, 156));                   // 10
    tall.append(text_line(50, 120, 170));                   // 11
    // Unequal columns under a heading across the page, the right one half as wide.
    QList<ReadingPiece> unequal;
    unequal.append(text_line(50, 550, 70));  // 0
    for (int i = 0; i < 4; ++i)
        unequal.append(text_line(50, 370, 100 + 12 * i));  // 1-4
    for (int i = 0; i < 4; ++i)
        unequal.append(text_line(385, 550, 100 + 12 * i));  // 5-8

    const QList<Case> cases{
        {"two columns", two, {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}}},
        {"justified", justified, {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}}},
        {"a column's own last paragraph and a closing line", tall,
         {{0}, {1}, {2}, {3}, {4}, {10}, {5}, {6}, {7}, {8}, {9}, {11}}},
        {"unequal under a heading", unequal, {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}}},
        {"title and foot", framed, {{8}, {0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {9}}},
        {"gaps and a split line", gapped, {{0}, {1}, {2}, {3}, {4}, {5, 7}, {6}}},
        {"table", table, {{0, 1}, {2, 3}, {4, 5}, {6, 7}}},
        {"three columns", three, {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}}},
        {"picture between", pictured, {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}, {10}, {11}, {12}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(order_of(c.pieces), c.expected) << c.what;
    EXPECT_TRUE(reading_order({}).isEmpty());
}

TEST(ReadingOrder, ParagraphsStartAtSpaceIndentOrAChangeOfSize)
{
    const QList<ReadingPiece> pieces{
        text_line(50, 290, 100),                                  // 0
        text_line(50, 290, 112),                                  // 1 same paragraph
        text_line(50, 200, 124),                                  // 2 same
        text_line(50, 290, 146),                                  // 3 after a blank space
        text_line(65, 290, 158),                                  // 4 indented first line
        {QRectF(QPointF(50, 172), QPointF(290, 190)), false},     // 5 a heading, taller
        text_line(50, 290, 194),                                  // 6 body again
        {QRectF(QPointF(50, 210), QPointF(100, 240)), true},      // 7 a picture
        text_line(50, 290, 244),                                  // 8
    };
    QList<int> paragraphs;
    for (const ReadingLine& line : reading_order(pieces))
        paragraphs.append(line.paragraph);
    EXPECT_EQ(paragraphs, QList<int>({0, 0, 0, 1, 2, 3, 4, 5, 6}));

    // Boxes of the font's whole height nearly touch (10 points on a pitch of 10.5): a space
    // of 4 points, less than half a line, still parts two paragraphs.
    QList<ReadingPiece> tall;
    for (const double top : {100.0, 110.5, 121.0, 135.0, 145.5, 156.0})
        tall.append(text_line(50, 290, top));
    paragraphs.clear();
    for (const ReadingLine& line : reading_order(tall))
        paragraphs.append(line.paragraph);
    EXPECT_EQ(paragraphs, QList<int>({0, 0, 0, 1, 1, 1}));
}

// ---- Real pages ----

// Word tokens "t0" ... of the source, numbered in reading order.
QString tokens(int from, int count, bool sentences)
{
    QStringList words;
    for (int i = from; i < from + count; ++i) {
        QString w = QStringLiteral("t%1").arg(i);
        // Sentences of seven words: TeX sets a wider space after each full stop.
        if (sentences && (i - from) % 7 == 6)
            w += QLatin1Char('.');
        words << w;
    }
    return words.join(QLatin1Char(' '));
}

QList<int> token_numbers(const QString& text)
{
    static const QRegularExpression token(QStringLiteral("\\bt(\\d+)\\b"));
    QList<int> out;
    for (auto it = token.globalMatch(text); it.hasNext();)
        out.append(it.next().captured(1).toInt());
    return out;
}

QList<int> iota_list(int first, int count)
{
    QList<int> out(count);
    std::iota(out.begin(), out.end(), first);
    return out;
}

// The words of the paragraph holding tokens `first` to `first + count - 1`, as a copy from
// its first word to its last takes them; empty when either end isn't among `words`.
QList<Word> paragraph_words(const QList<Word>& words, int first, int count)
{
    qsizetype lo = -1, hi = -1;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QList<int> n = token_numbers(words[i].text);
        if (!n.isEmpty() && n.front() == first)
            lo = i;
        if (!n.isEmpty() && n.front() == first + count - 1)
            hi = i;
    }
    return lo >= 0 && hi >= lo ? words.mid(lo, hi - lo + 1) : QList<Word>{};
}

// The numbers of the tokens as recognition reads them: the letter before the digits is
// often taken for another sign ("£98", "+134").
QList<int> numbers_in(const QString& text)
{
    static const QRegularExpression number(QStringLiteral("(?<![\\d.])(\\d+)\\b"));
    QList<int> out;
    for (auto it = number.globalMatch(text); it.hasNext();)
        out.append(it.next().captured(1).toInt());
    return out;
}

// The longest run of the numbers that keeps their source order (tokens are unique and
// numbered in order), as a share of how many there are: 1 when every word is in order.
double in_order(const QList<int>& numbers, int expected_count)
{
    std::vector<int> tails;
    for (int n : numbers) {
        auto it = std::lower_bound(tails.begin(), tails.end(), n);
        if (it == tails.end())
            tails.push_back(n);
        else
            *it = n;
    }
    return double(tails.size()) / expected_count;
}

struct Source {
    QByteArray text;                 // what the producer gets
    QList<QPair<int, int>> paragraphs;  // first token and count of each paragraph, in order
    int count = 0;
};

Source chromium_source()
{
    Source s;
    QByteArray body = "<h1>" + tokens(0, 3, false).toUtf8() + "</h1>\n<div class=\"cols\">\n";
    s.paragraphs.append({0, 3});
    int next = 3;
    for (int p = 0; p < 8; ++p) {
        const int count = 38 + 9 * (p % 3);
        body += "<p>" + tokens(next, count, true).toUtf8() + "</p>\n";
        s.paragraphs.append({next, count});
        next += count;
    }
    body += "</div>\n<p class=\"foot\">" + tokens(next, 12, false).toUtf8() + "</p>\n";
    s.paragraphs.append({next, 12});
    s.count = next + 12;
    s.text = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>"
             "body{font:11pt serif;margin:0}.cols{columns:2;column-gap:1.5em}p{margin:0 0 0.8em 0}"
             ".foot{border-top:1px solid #888;padding-top:4pt}"
             "</style></head><body>\n" +
             body + "</body></html>\n";
    return s;
}

Source latex_source()
{
    Source s;
    QByteArray body;
    int next = 0;
    for (int p = 0; p < 10; ++p) {
        const int count = 45 + 11 * (p % 4);
        body += tokens(next, count, true).toUtf8() + "\n\n";
        s.paragraphs.append({next, count});
        next += count;
    }
    s.count = next;
    s.text = "\\documentclass[twocolumn]{article}\n\\usepackage[margin=2cm]{geometry}\n"
             "\\hyphenpenalty=10000 \\pagestyle{empty}\n\\begin{document}\n" +
             body + "\\end{document}\n";
    return s;
}

QString words_text(const QList<Word>& words)
{
    QStringList out;
    for (const Word& w : words)
        out << w.text;
    return out.join(QLatin1Char(' '));
}

class TwoColumnPages : public ::testing::Test {
protected:
    QTemporaryDir dir_;

    // The page made by Chromium or pdflatex, or empty with the reason.
    QString made(bool latex, Source* source, QString* why)
    {
        *source = latex ? latex_source() : chromium_source();
        return latex ? test::latex_pdf(dir_, QStringLiteral("columns-tex.pdf"), source->text, why)
                     : test::chromium_pdf(dir_, QStringLiteral("columns-web.pdf"), source->text, why);
    }
};

TEST_F(TwoColumnPages, WordsSelectionsAndTextExportsFollowTheColumns)
{
    for (const bool latex : {false, true}) {
        SCOPED_TRACE(latex ? "pdflatex" : "Chromium");
        Source source;
        QString why;
        const QString path = made(latex, &source, &why);
        if (path.isEmpty())
            GTEST_SKIP() << why.toStdString();
        auto session = PdfSession::open(path);
        ASSERT_EQ(session->page_count(), 1) << "the source must fit one page";

        // Words, and a copy of one left-column paragraph: its words and nothing else.
        const QList<Word> words = page_words(*session, 0);
        EXPECT_GE(in_order(token_numbers(words_text(words)), source.count), 0.99);
        const auto [first, count] = source.paragraphs[1];
        const QList<Word> paragraph = paragraph_words(words, first, count);
        ASSERT_FALSE(paragraph.isEmpty());
        const QString copied = selection_text(paragraph);
        EXPECT_EQ(token_numbers(copied), iota_list(first, count)) << copied.toStdString();

        // Search hits, in the same order.
        QList<SearchHit> hits = search_pages(*session, build_pattern(QStringLiteral("t\\d+"), {.regex = true}));
        order_hits(*session, hits);
        QStringList found;
        for (const SearchHit& hit : hits)
            found << hit.text;
        EXPECT_GE(in_order(token_numbers(found.join(QLatin1Char(' '))), source.count), 0.99);

        // Plain text, accessible text and RTF: every paragraph whole and in order.
        mupdf::Document doc = mupdf::Document::open_file(path);
        const QString plain = page_plain_text(doc, 0);
        EXPECT_GE(in_order(token_numbers(plain), source.count), 0.99) << plain.toStdString();
        const QStringList paragraphs = output::paragraphs(doc, 0);
        ASSERT_EQ(paragraphs.size(), source.paragraphs.size()) << paragraphs.join("\n|").toStdString();
        for (int p = 0; p < paragraphs.size(); ++p) {
            QList<int> whole(source.paragraphs[p].second);
            std::iota(whole.begin(), whole.end(), source.paragraphs[p].first);
            EXPECT_EQ(token_numbers(paragraphs[p]), whole) << paragraphs[p].toStdString();
        }
        const QString rtf_path = dir_.filePath(QStringLiteral("page.rtf"));
        output::export_rtf(doc, {0}, rtf_path, {});
        const QString rtf = QString::fromLatin1(test::read_file(rtf_path));
        EXPECT_EQ(rtf.count(QStringLiteral("\\par}")), source.paragraphs.size());
        EXPECT_GE(in_order(token_numbers(rtf), source.count), 0.99);
    }
}

// A LibreOffice page: a heading across the page, a section of two justified columns, and a
// short line after the section.
Source libreoffice_source()
{
    Source s;
    QByteArray body = "<text:h text:outline-level=\"1\">" + tokens(0, 3, false).toUtf8() + "</text:h>\n"
                      "<text:section text:style-name=\"Columns\" text:name=\"Columns\">\n";
    s.paragraphs.append({0, 3});
    int next = 3;
    for (int p = 0; p < 8; ++p) {
        const int count = 40 + 9 * (p % 3);
        body += "<text:p text:style-name=\"Justified\">" + tokens(next, count, true).toUtf8() + "</text:p>\n";
        s.paragraphs.append({next, count});
        next += count;
    }
    body += "</text:section>\n<text:p>" + tokens(next, 3, false).toUtf8() + "</text:p>\n";
    s.paragraphs.append({next, 3});
    s.count = next + 3;
    s.text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
             "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
             "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
             "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" office:version=\"1.3\" "
             "office:mimetype=\"application/vnd.oasis.opendocument.text\">\n<office:automatic-styles>"
             "<style:style style:name=\"Justified\" style:family=\"paragraph\"><style:paragraph-properties "
             "fo:text-align=\"justify\" fo:margin-bottom=\"0.2cm\"/></style:style>"
             "<style:style style:name=\"Columns\" style:family=\"section\"><style:section-properties>"
             "<style:columns fo:column-count=\"2\" fo:column-gap=\"0.5cm\"/></style:section-properties></style:style>"
             "</office:automatic-styles>\n<office:body><office:text>\n" +
             body + "</office:text></office:body></office:document>\n";
    return s;
}

// Justified lines end a fraction of a point apart, so no gap runs clean down beside all of
// them; the page is still read as pdftotext reads it, column by column.
TEST_F(TwoColumnPages, ALibreOfficeSectionOfJustifiedColumns)
{
    const Source source = libreoffice_source();
    QString why;
    const QString path = test::libreoffice_pdf(dir_, QStringLiteral("columns.fodt"), source.text, &why);
    if (path.isEmpty())
        GTEST_SKIP() << why.toStdString();
    if (!test::tool_available(QStringLiteral("pdftotext")))
        GTEST_SKIP() << "pdftotext (poppler-utils) isn't installed";
    QByteArray poppler;
    ASSERT_EQ(test::run_tool(QStringLiteral("pdftotext"), {path, QStringLiteral("-")}, &poppler), 0);
    ASSERT_GE(in_order(token_numbers(QString::fromUtf8(poppler)), source.count), 0.99) << "not the page meant";

    mupdf::Document doc = mupdf::Document::open_file(path);
    const QString target = dir_.filePath(QStringLiteral("columns.txt"));
    output::export_document(doc, {0}, target, output::ExportFormat::TXT);
    const QString text = QString::fromUtf8(test::read_file(target));
    EXPECT_GE(in_order(token_numbers(text), source.count), 0.99) << text.toStdString();
    const QStringList paragraphs = output::paragraphs(doc, 0);
    ASSERT_EQ(paragraphs.size(), source.paragraphs.size()) << paragraphs.join("\n|").toStdString();
    for (int p = 0; p < paragraphs.size(); ++p)
        EXPECT_EQ(token_numbers(paragraphs[p]), iota_list(source.paragraphs[p].first, source.paragraphs[p].second))
            << paragraphs[p].toStdString();

    // Words, and a copy of the right column's first paragraph from its first word to its last.
    auto session = PdfSession::open(path);
    const QList<Word> words = page_words(*session, 0);
    EXPECT_GE(in_order(token_numbers(words_text(words)), source.count), 0.99);
    const auto [first, count] = source.paragraphs[5];
    const QList<Word> paragraph = paragraph_words(words, first, count);
    ASSERT_FALSE(paragraph.isEmpty());
    EXPECT_EQ(token_numbers(selection_text(paragraph)), iota_list(first, count));

    // Find's hits come in the same order.
    QList<SearchHit> hits = search_pages(*session, build_pattern(QStringLiteral("t\\d+"), {.regex = true}));
    order_hits(*session, hits);
    QStringList found;
    for (const SearchHit& hit : hits)
        found << hit.text;
    EXPECT_GE(in_order(token_numbers(found.join(QLatin1Char(' '))), source.count), 0.99);
}

TEST_F(TwoColumnPages, APrintedLineStaysOneLineAsPdftotextReadsIt)
{
    if (!test::tool_available(QStringLiteral("pdftotext")))
        GTEST_SKIP() << "pdftotext (poppler-utils) isn't installed";
    Source source;
    QString why;
    const QString path = made(true, &source, &why);
    if (path.isEmpty())
        GTEST_SKIP() << why.toStdString();
    QByteArray poppler;
    ASSERT_EQ(test::run_tool(QStringLiteral("pdftotext"), {path, QStringLiteral("-")}, &poppler), 0);
    QStringList expected;
    for (const QString& line : QString::fromUtf8(poppler).split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty() && !token_numbers(line).isEmpty())
            expected << line.simplified();

    auto session = PdfSession::open(path);
    QStringList copied;
    for (const QString& line : selection_text(page_words(*session, 0)).split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty())
            copied << line.simplified();
    EXPECT_EQ(copied, expected);
}

TEST_F(TwoColumnPages, ARecognizedScanReadsColumnByColumn)
{
    const std::optional<QString> tessdata = ocr::find_tessdata();
    if (!tessdata || !ocr::available_languages(*tessdata).contains(QStringLiteral("eng")))
        GTEST_SKIP() << "Tesseract's English language data isn't installed";
    Source source;
    QString why;
    const QString path = made(true, &source, &why);
    if (path.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QByteArray scan = checks::picture_pdf(mupdf::Document::open_file(path), {0}, 300);
    const ocr::PageWords found = ocr::recognize_pages(scan, {0}, QStringLiteral("eng"), 300, tessdata);
    QStringList words;
    for (const ocr::OcrWord& w : found.value(0))
        words << w.text;
    // Read as one block, lines of the two columns run together (about 0.92 here).
    EXPECT_GE(in_order(numbers_in(words.join(QLatin1Char(' '))), source.count), 0.98) << words.join(' ').toStdString();
    const QString text = ocr::ocr_page_text(mupdf::Document::open_bytes(scan), 0, QStringLiteral("eng"), 300, tessdata);
    EXPECT_GE(in_order(numbers_in(text), source.count), 0.98) << text.toStdString();
}


// ---- Tagged pages ----

// A web page whose columns stand in the other order than its source: a flex row laid out
// from the right, so the first block of the source is the right column. The structure tree
// Chromium writes follows the source.
Source reversed_columns_source()
{
    Source s;
    QByteArray body = "<h1>" + tokens(0, 3, false).toUtf8() + "</h1>\n<div class=\"row\">\n";
    s.paragraphs.append({0, 3});
    int next = 3;
    for (int column = 0; column < 2; ++column) {
        body += "<div class=\"col\">\n";
        for (int p = 0; p < 2; ++p) {
            const int count = 30 + 6 * p;
            body += "<p>" + tokens(next, count, true).toUtf8() + "</p>\n";
            s.paragraphs.append({next, count});
            next += count;
        }
        body += "</div>\n";
    }
    body += "</div>\n<p>" + tokens(next, 8, false).toUtf8() + "</p>\n";
    s.paragraphs.append({next, 8});
    s.count = next + 8;
    s.text = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>"
             "body{font:11pt serif;margin:0}.row{display:flex;flex-direction:row-reverse;gap:2em}"
             ".col{flex:1}p{margin:0 0 0.8em 0}"
             "</style></head><body>\n" +
             body + "</body></html>\n";
    return s;
}

// A LibreOffice page with a text frame at the right beside the body text. The frame is
// written first in the structure tree; the page's geometry reads the body first.
Source framed_source()
{
    Source s;
    s.paragraphs = {{0, 40}, {40, 40}, {80, 40}};
    s.count = 120;
    s.text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
             "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
             "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
             "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
             "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
             "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" office:version=\"1.3\" "
             "office:mimetype=\"application/vnd.oasis.opendocument.text\">\n"
             "<office:automatic-styles><style:style style:name=\"fr1\" style:family=\"graphic\">"
             "<style:graphic-properties style:wrap=\"parallel\" style:horizontal-pos=\"right\" "
             "style:horizontal-rel=\"page-content\" style:vertical-pos=\"top\" style:vertical-rel=\"page-content\" "
             "fo:border=\"none\" fo:padding=\"0cm\"/></style:style></office:automatic-styles>\n"
             "<office:body><office:text>\n<text:p>" +
             tokens(40, 40, false).toUtf8() +
             "<draw:frame draw:style-name=\"fr1\" text:anchor-type=\"paragraph\" svg:width=\"7cm\" svg:y=\"0cm\">"
             "<draw:text-box><text:p>" +
             tokens(0, 40, false).toUtf8() + "</text:p></draw:text-box></draw:frame></text:p>\n<text:p>" +
             tokens(80, 40, false).toUtf8() + "</text:p>\n</office:text></office:body></office:document>\n";
    return s;
}

class TaggedPages : public ::testing::Test {
protected:
    QTemporaryDir dir_;
    Source source_ = reversed_columns_source();

    QString page(QString* why)
    {
        return test::chromium_pdf(dir_, QStringLiteral("reversed.pdf"), source_.text, why);
    }

    // The page changed by `change` and saved under `name`.
    QString changed(const QString& path, const QString& name, const std::function<void(mupdf::Document&)>& change)
    {
        mupdf::Document doc = mupdf::Document::open_file(path);
        change(doc);
        return test::write_file(dir_, name, doc.write({}));
    }

    // The tokens of a written file as another program reads them: a web page's text between
    // its tags, a workbook's cells as LibreOffice Calc gives them. Empty with *why on failure.
    QStringList exported_tokens(const QString& pdf, output::ExportFormat format, const QString& name, QString* why)
    {
        const QString target = dir_.filePath(name);
        mupdf::Document doc = mupdf::Document::open_file(pdf);
        output::export_document(doc, {0}, target, format);
        QString text;
        if (format == output::ExportFormat::HTML) {
            QXmlStreamReader xml(test::read_file(target));
            while (!xml.atEnd())
                if (xml.readNext() == QXmlStreamReader::Characters)
                    text += xml.text().toString() + QLatin1Char(' ');
            if (xml.hasError()) {
                *why = QStringLiteral("the web page isn't well-formed: ") + xml.errorString();
                return {};
            }
        } else {
            const QString out = dir_.filePath(name + QStringLiteral("-read"));
            QDir().mkpath(out);
            const QString csv =
                test::libreoffice_convert(target, QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76"), out, why);
            if (csv.isEmpty())
                return {};
            text = QString::fromUtf8(test::read_file(csv));
        }
        static const QRegularExpression token(QStringLiteral("\\bt\\d+\\b"));
        QStringList found;
        for (auto it = token.globalMatch(text); it.hasNext();)
            found << it.next().captured();
        return found;
    }

    // The first token of each paragraph as the words come.
    static QList<int> paragraph_starts(const QList<int>& numbers, const Source& source)
    {
        QList<int> starts;
        for (const auto& paragraph : source.paragraphs)
            starts.append(paragraph.first);
        QList<int> out;
        for (int n : numbers)
            if (starts.contains(n))
                out.append(n);
        return out;
    }
};

TEST_F(TaggedPages, ATaggedPageReadsInItsTreesOrder)
{
    struct Case {
        const char* producer;
        Source source;
        int copied;  // a paragraph that stands in the right column
    };
    const Case cases[] = {{"Chromium", reversed_columns_source(), 1}, {"LibreOffice", framed_source(), 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.producer);
        const Source& source = c.source;
        QString why;
        const QString path = QLatin1String(c.producer) == QLatin1String("Chromium")
                                 ? test::chromium_pdf(dir_, QStringLiteral("reversed.pdf"), source.text, &why)
                                 : test::libreoffice_pdf(dir_, QStringLiteral("framed.fodt"), source.text, &why, true);
        if (path.isEmpty())
            GTEST_SKIP() << why.toStdString();
        const QList<int> all = iota_list(0, source.count);

        // Without its tree the page reads by its geometry, in another order.
        const QString untagged = changed(path, QStringLiteral("untagged.pdf"),
                                         [](mupdf::Document& doc) { doc.catalog().del("StructTreeRoot"); });
        const QList<int> geometric = token_numbers(words_text(page_words(*PdfSession::open(untagged), 0)));
        ASSERT_NE(paragraph_starts(geometric, source), paragraph_starts(all, source))
            << "the page must lay its text out against its source";

        auto session = PdfSession::open(path);
        ASSERT_EQ(session->page_count(), 1);
        const QList<Word> words = page_words(*session, 0);
        EXPECT_EQ(token_numbers(words_text(words)), all);
        // A copy of a paragraph of the right column: that paragraph alone.
        const auto [first, count] = source.paragraphs[c.copied];
        const QList<Word> paragraph = paragraph_words(words, first, count);
        ASSERT_FALSE(paragraph.isEmpty());
        EXPECT_EQ(token_numbers(selection_text(paragraph)), iota_list(first, count));

        QList<SearchHit> hits = search_pages(*session, build_pattern(QStringLiteral("t\\d+"), {.regex = true}));
        order_hits(*session, hits);
        QStringList found;
        for (const SearchHit& hit : hits)
            found << hit.text;
        EXPECT_EQ(token_numbers(found.join(QLatin1Char(' '))), all);

        // Plain text and reading aloud: the tree's order, a paragraph for each of its paragraphs.
        mupdf::Document doc = mupdf::Document::open_file(path);
        EXPECT_EQ(token_numbers(page_plain_text(doc, 0)), all);
        const QList<QStringList> spoken = page_paragraph_lines(doc, 0);
        ASSERT_EQ(spoken.size(), source.paragraphs.size());
        for (int p = 0; p < spoken.size(); ++p)
            EXPECT_EQ(token_numbers(spoken[p].join(QLatin1Char(' '))),
                      iota_list(source.paragraphs[p].first, source.paragraphs[p].second));
    }
}

TEST_F(TaggedPages, WebPageAndExcelExportsFollowTheTree)
{
    if (!test::tool_available(QStringLiteral("soffice")))
        GTEST_SKIP() << "LibreOffice isn't installed";
    const struct {
        const char* producer;
        Source source;
    } cases[] = {{"Chromium", reversed_columns_source()}, {"LibreOffice", framed_source()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.producer);
        QString why;
        const bool web = QLatin1String(c.producer) == QLatin1String("Chromium");
        const QString path = web ? test::chromium_pdf(dir_, QStringLiteral("reversed.pdf"), c.source.text, &why)
                                 : test::libreoffice_pdf(dir_, QStringLiteral("framed.fodt"), c.source.text, &why, true);
        if (path.isEmpty())
            GTEST_SKIP() << why.toStdString();
        const QString untagged = changed(path, QStringLiteral("untagged.pdf"),
                                         [](mupdf::Document& doc) { doc.catalog().del("StructTreeRoot"); });
        QStringList source;
        for (int n = 0; n < c.source.count; ++n)
            source << QStringLiteral("t%1").arg(n);
        const struct {
            output::ExportFormat format;
            const char* extension;
        } formats[] = {{output::ExportFormat::HTML, ".html"}, {output::ExportFormat::XLSX, ".xlsx"}};
        for (const auto& f : formats) {
            SCOPED_TRACE(f.extension);
            const QString name = QLatin1String(c.producer) + QLatin1String(f.extension);
            const QStringList tagged = exported_tokens(path, f.format, name, &why);
            if (tagged.isEmpty() && why.contains(QLatin1String("wrote no")))
                GTEST_SKIP() << "LibreOffice can't open Excel files here (Calc isn't installed): " << why.toStdString();
            ASSERT_FALSE(tagged.isEmpty()) << why.toStdString();
            EXPECT_EQ(tagged.size(), source.size());
            EXPECT_DOUBLE_EQ(test::word_order(source, tagged), 1.0) << tagged.join(QLatin1Char(' ')).toStdString();
        }
        // By its geometry alone the page reads in another order.
        const QStringList geometric =
            exported_tokens(untagged, output::ExportFormat::HTML, QStringLiteral("untagged.html"), &why);
        EXPECT_LT(test::word_order(source, geometric), 0.9) << why.toStdString();
    }
}

// A paragraph whose text goes on after an element nested in it: MuPDF's structured text
// links what follows the nested element in past it unless told where the paragraph's blocks
// end, and loses the nested element's text.
TEST_F(TaggedPages, TextAfterANestedElementKeepsItsPlace)
{
    const QByteArray content = "/P <</MCID 0>> BDC BT /F1 12 Tf 72 500 Td (t0 t1) Tj ET EMC\n"
                               "/Span <</MCID 1>> BDC BT /F1 12 Tf 72 486 Td (t2) Tj ET EMC\n"
                               "/P <</MCID 2>> BDC BT /F1 12 Tf 72 300 Td (t3) Tj ET EMC\n"
                               "/P <</MCID 3>> BDC BT /F1 12 Tf 72 700 Td (t4) Tj ET EMC\n";
    const QByteArray pdf = test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 5 0 R /MarkInfo << /Marked true >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
        "/Contents 11 0 R /StructParents 0 >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /StructTreeRoot /K 6 0 R /ParentTree 10 0 R >>",
        "<< /Type /StructElem /S /Document /P 5 0 R /K [7 0 R 9 0 R] >>",
        "<< /Type /StructElem /S /P /P 6 0 R /Pg 3 0 R /K [0 8 0 R 2] >>",
        "<< /Type /StructElem /S /Span /P 7 0 R /Pg 3 0 R /K 1 >>",
        "<< /Type /StructElem /S /P /P 6 0 R /Pg 3 0 R /K 3 >>",
        "<< /Nums [0 [7 0 R 8 0 R 7 0 R 9 0 R]] >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream",
    });
    const QString path = test::write_file(dir_, QStringLiteral("nested.pdf"), pdf);
    EXPECT_EQ(token_numbers(words_text(page_words(*PdfSession::open(path), 0))), iota_list(0, 5));
    mupdf::Document doc = mupdf::Document::open_file(path);
    EXPECT_EQ(token_numbers(page_plain_text(doc, 0)), iota_list(0, 5));
}

TEST_F(TaggedPages, ATreeThatCantBeTrustedLeavesThePageToItsGeometry)
{
    QString why;
    const QString path = page(&why);
    if (path.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const auto body = [](mupdf::Document& doc) { return doc.catalog().get("StructTreeRoot").get("K"); };
    const auto marks = [](mupdf::Document& doc) {
        return doc.catalog().get("StructTreeRoot").get("ParentTree").get("Nums").at(1);
    };
    const struct {
        const char* what;
        std::function<void(mupdf::Document&)> change;
    } cases[] = {
        {"a loop of parents", [&](mupdf::Document& doc) { body(doc).put("P", body(doc).get("K").at(1)); }},
        {"a parent that disowns its kid", [&](mupdf::Document& doc) { body(doc).get("K").remove(1); }},
        {"marked content given to the wrong element",
         [&](mupdf::Document& doc) {
             mupdf::Obj list = marks(doc);
             const mupdf::Obj second = list.at(1);
             list.remove(1);
             list.insert(second, 2);
         }},
        {"half the text outside the tree",
         [&](mupdf::Document& doc) {
             mupdf::Obj list = marks(doc);
             for (int n = list.len() / 2; n > 0; --n)
                 list.remove(list.len() - 1);
         }},
    };
    const QString untagged = changed(path, QStringLiteral("untagged.pdf"),
                                     [](mupdf::Document& doc) { doc.catalog().del("StructTreeRoot"); });
    const QList<int> geometric = token_numbers(words_text(page_words(*PdfSession::open(untagged), 0)));
    ASSERT_NE(geometric, iota_list(0, source_.count));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString damaged = changed(path, QStringLiteral("damaged.pdf"), c.change);
        EXPECT_EQ(token_numbers(words_text(page_words(*PdfSession::open(damaged), 0))), geometric);
        EXPECT_EQ(token_numbers(page_plain_text(mupdf::Document::open_file(damaged), 0)), geometric);
    }
}

}  // namespace
