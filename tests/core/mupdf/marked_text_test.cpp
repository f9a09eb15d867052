#include "core/mupdf/document.h"
#include "core/mupdf/marked_text.h"
#include "pdf_builder.h"

#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::mupdf;
using test::raw_stream_object;

namespace {

const QByteArray SPAN = "/Span << /ActualText (Two one) /Alt (one Two) >> BDC BT /F1 12 Tf 72 700 Td (Two one) Tj ET EMC";
const QByteArray FONT = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

// One page drawing `content` with the font as F1 and object 5 as the form Fm1; object 6, the
// form Fm2, is reached only through Fm1's own resources when they name it.
QByteArray page_pdf(const QByteArray& content, const QByteArray& form1 = "q Q", const QByteArray& form2 = "q Q",
                    const QByteArray& form1_resources = {})
{
    return test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 7 0 R >> "
        "/XObject << /Fm1 5 0 R >> >> >>",
        raw_stream_object({}, content),
        raw_stream_object("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 7 0 R >> " +
                   form1_resources + " >>",
               form1),
        raw_stream_object("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 7 0 R >> >>", form2),
        FONT,
    });
}

}  // namespace

// Marked spans are found wherever the page's own content draws them, also inside forms
// reached only through other forms, and a form that names itself is looked through once; a
// page without one has none.
TEST(MarkedTexts, SpansAreFoundInThePageAndTheFormsItDraws)
{
    struct Case {
        const char* name;
        QByteArray pdf;
        bool span;
    };
    const QList<Case> cases{
        {"in the page", page_pdf(SPAN), true},
        {"in a form", page_pdf("/Fm1 Do", SPAN), true},
        {"in a form of a form", page_pdf("/Fm1 Do", "/Fm2 Do", SPAN, "/XObject << /Fm2 6 0 R >>"), true},
        {"in a form whose resources name itself",
         page_pdf("/Fm1 Do", "/Fm1 Do " + SPAN, "q Q", "/XObject << /Fm1 5 0 R >>"), true},
        {"in a form the page never draws", page_pdf("BT /F1 12 Tf 72 700 Td (Plain) Tj ET", "q Q", SPAN), false},
        {"none", page_pdf("BT /F1 12 Tf 72 700 Td (Plain) Tj ET /Fm1 Do"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Document doc = Document::open_bytes(c.pdf);
        const QList<MarkedText> marked = marked_texts(doc, 0);
        if (!c.span) {
            EXPECT_TRUE(marked.isEmpty());
            continue;
        }
        ASSERT_EQ(marked.size(), 1);
        EXPECT_EQ(marked[0].actual, QStringLiteral("Two one"));
        EXPECT_EQ(marked[0].alt, QStringLiteral("one Two"));
        EXPECT_FALSE(marked[0].box.isEmpty());
    }
}
