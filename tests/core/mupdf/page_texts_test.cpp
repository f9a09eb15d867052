#include "core/mupdf/content_text.h"
#include "core/mupdf/document.h"
#include "core/mupdf/page_texts.h"
#include "core/mupdf/text_spans.h"
#include "pdf_builder.h"

#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::mupdf;
using test::raw_stream_object;

namespace {

// Every span's text of either reading's blocks, each ended by "|".
template <typename Blocks>
QString all_text(const Blocks& blocks)
{
    QString out;
    for (const auto& b : blocks)
        for (const auto& l : b.lines)
            for (const auto& s : l.spans)
                out += s.text + u'|';
    return out;
}

// Page 1 (turned a quarter) draws an ActualText span placed only by a path (before any text
// could place it), text, an underline, words half under a clip, invisible text, an ActualText
// span over a letter it has nothing in common with and one over its own letters out of order;
// its annotation shows a word and hides another. Page 2 has plain text only.
QByteArray sample()
{
    const QByteArray page1 = "/Span << /ActualText (Drawn) >> BDC 72 250 m 120 250 l 120 262 l h f EMC "
                             "BT /F1 12 Tf 72 700 Td (Visible words) Tj ET "
                             "72 697 m 200 697 l S "
                             "q 50 500 200 100 re W n BT /F1 12 Tf 60 550 Td (inside) Tj 340 0 Td (cut) Tj ET Q "
                             "BT 3 Tr /F1 12 Tf 72 400 Td (Hidden layer) Tj ET "
                             "/Span << /ActualText (Replaced) >> BDC 72 300 m 120 300 l S "
                             "BT /F1 12 Tf 72 300 Td (X) Tj ET EMC "
                             "/Span << /ActualText (Kept) >> BDC BT /F1 12 Tf 72 200 Td (tpeK) Tj ET EMC";
    const QByteArray note = "BT /F1 12 Tf 5 12 Td (Boxed) Tj ET BT 3 Tr /F1 12 Tf 5 26 Td (Quiet) Tj ET";
    const QByteArray fonts = "/Resources << /Font << /F1 5 0 R >> >>";
    return test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 8 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90 " + fonts +
            " /Contents 4 0 R /Annots [6 0 R] >>",
        raw_stream_object("", page1),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Type /Annot /Subtype /Square /Rect [300 100 500 140] /AP << /N 7 0 R >> >>",
        raw_stream_object("/Type /XObject /Subtype /Form /BBox [0 0 200 40] " + fonts, note),
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + fonts + " /Contents 9 0 R >>",
        raw_stream_object("", "BT /F1 12 Tf 72 700 Td (Plain words) Tj ET"),
    });
}

}  // namespace

TEST(PageTexts, OneRunReadsWhatTheContentTextAndTheSpansRead)
{
    const Document doc = Document::open_bytes(sample());

    const PageTexts first = page_texts(doc, 0);
    const QList<StextBlock> content = page_content_text(doc, 0, true);
    EXPECT_EQ(first.letters, content);
    EXPECT_EQ(first.spans, extract_spans(doc, 0));
    // The sample holds what tells the readings apart: the clip and the annotation reach
    // the spans only, and so does an ActualText that stands for other letters than those
    // drawn; the content's letters read what the page shows there.
    const QString letters = all_text(content), spans = all_text(first.spans);
    for (const char* word : {"Visible", "inside", "Hidden", "Kept", "Drawn"}) {
        EXPECT_TRUE(letters.contains(word)) << word;
        EXPECT_TRUE(spans.contains(word)) << word;
    }
    for (const char* word : {"cut", "Boxed", "Quiet", "Replaced"}) {
        EXPECT_FALSE(letters.contains(word)) << word;
        EXPECT_TRUE(spans.contains(word)) << word;
    }
    EXPECT_TRUE(letters.contains("X|")) << letters.toStdString();

    // Without an invisible letter the spans are left out.
    const PageTexts second = page_texts(doc, 1);
    EXPECT_EQ(second.letters, page_content_text(doc, 1, true));
    EXPECT_TRUE(second.spans.isEmpty());
    EXPECT_FALSE(extract_spans(doc, 1).isEmpty());
}
