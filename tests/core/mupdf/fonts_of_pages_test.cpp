// Reading many pages' fonts in one walk gives what reading each page on its own gives,
// whatever shape a page's resources take.
#include "core/mupdf/document.h"
#include "core/mupdf/fonts_pages.h"
#include "core/storage/resources.h"
#include "pdf_builder.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace vivuruzoriz;

namespace {

// Turns a page's fonts into lines of text, so that whole answers can be compared and a mismatch
// prints readably. The test below builds a PDF of eight pages, each giving its resources in a
// different way, and reads them all with one fonts_of_pages call. Each answer is held against a
// table written by hand and against page_fonts for the same page, so an error shared by both
// readers shows up too.
QStringList described(const QList<mupdf::PageFont>& fonts)
{
    QStringList out;
    for (const mupdf::PageFont& f : fonts)
        out.append(QStringLiteral("%1 %2 %3 %4").arg(f.resource, f.base_font, QString::fromLatin1(f.ext)).arg(f.num));
    return out;
}

TEST(FontsOfPages, OneWalkReadsWhatEachPageReadAloneReads)
{
    QFile file(font_path(QStringLiteral("sans")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray program = file.readAll();
    const QByteArray long_name(40, 'N');
    // Nine names for two fonts: odd ones point to object 5, even ones to 6. Just M1 and M2 are
    // expected back, since a font is listed once per page however many names it has.
    QByteArray many;
    for (int i = 1; i <= 9; ++i)
        many += "/M" + QByteArray::number(i) + (i % 2 ? " 5 0 R " : " 6 0 R ");
    // 1 catalog, 2 pages (resources the last page inherits), 3 form, 4 its content,
    // 5 embedded TrueType, 6 Helvetica, 7 descriptor, 8 program, 9 a number, 10 resources,
    // then the pages.
    const QList<QByteArray> resources = {
        "/Resources << /Font << /F1 5 0 R /F2 5 0 R >> >>",
        "/Resources 10 0 R",
        "/Resources << /Font << /F3 << /Type /Font /Subtype /Type1 /BaseFont /Courier >> >> >>",
        "/Resources << /Font << /F1 5 0 R >> /XObject << /X1 3 0 R >> >>",
        "/Resources << /Font << " + many + ">> >>",
        "/Resources << /Font << /" + long_name + " 5 0 R >> >>",
        "/Resources << /Font << /F9 9 0 R /F1 5 0 R >> >>",
        "",
    };
    QByteArray kids;
    // Page objects follow the ten fixed ones, so page 0 is object 11 and page 7 is object 18.
    // Adding a fixed object means raising the 11.
    for (int i = 0; i < resources.size(); ++i)
        kids += QByteArray::number(11 + i) + " 0 R ";
    // The place in this list is the object number that the references use, so entries can't be
    // reordered freely.
    QList<QByteArray> objs{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(resources.size()) +
            " /Resources << /Font << /FP 6 0 R >> >> >>",
        "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /Font << /FX 6 0 R >> >> /Length 0 >>"
        "\nstream\n\nendstream",
        "null",
        "<< /Type /Font /Subtype /TrueType /BaseFont /AAAAAA+Zorblax /FontDescriptor 7 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /FontDescriptor /FontName /AAAAAA+Zorblax /Flags 32 /FontFile2 8 0 R >>",
        "<< /Length " + QByteArray::number(program.size()) + " >>\nstream\n" + program + "\nendstream",
        "42",
        "<< /Font << /F1 5 0 R /VAVIabcd 6 0 R >> >>",
    };
    for (const QByteArray& r : resources)
        objs << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + r + " >>";
    mupdf::Document doc = mupdf::Document::open_bytes(test::pdf_from_objects(objs));

    const QString ttf = QStringLiteral("AAAAAA+Zorblax ttf 5");
    const QString helv = QStringLiteral("Helvetica n/a 6");
    // Indexed by page number. Courier has number 0 because it is written directly in the
    // resources, with no object of its own. F9 is missing from its page because it points to a
    // number, not a font dictionary. The last page has no resources and gets FP from the page
    // tree.
    const QList<QStringList> expected = {
        {"F1 " + ttf},
        {"F1 " + ttf, "VAVIabcd " + helv},
        {"F3 Courier n/a 0"},
        {"F1 " + ttf, "FX " + helv},
        {"M1 " + ttf, "M2 " + helv},
        {QString::fromLatin1(long_name) + " " + ttf},
        {"F1 " + ttf},
        {"FP " + helv},
    };
    // Out of order, and a page twice: each answer lands at its request's place.
    const QList<int> asked = {7, 0, 1, 2, 3, 4, 5, 6, 0};
    const QList<QList<mupdf::PageFont>> read = mupdf::fonts_of_pages(doc, asked);
    // Stops here on a wrong count, as the loop indexes the answers by request.
    ASSERT_EQ(read.size(), asked.size());
    for (qsizetype i = 0; i < asked.size(); ++i) {
        SCOPED_TRACE(asked[i]);
        // The answer's place is i, the page is asked[i]: the first answer is for page 7 and must
        // match expected[7].
        EXPECT_EQ(described(read[i]), expected[asked[i]]);
        EXPECT_EQ(described(read[i]), described(mupdf::page_fonts(doc, asked[i])));
    }
}

}  // namespace
