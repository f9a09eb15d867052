// Writes that merge equal objects (garbage collection level 3 and up): equal values become
// one, while objects that are places in the document stay apart.
#include "core/mupdf/document.h"
#include "pdf_builder.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::mupdf;

namespace {

// Builds the body of a stream object. /Length counts the data alone, without the line break put
// before endstream.
QByteArray stream(const QByteArray& dict, const QByteArray& data)
{
    return "<< " + dict + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Two pages that each use an equal picture and an equal embedded font (font file,
// descriptor and font dictionary all separate objects), carry an equal link annotation
// without /Type or /P, and two layers of the same name, one shown and one hidden.
QByteArray twins_pdf()
{
    QByteArray pixels;
    // 64 x 48 pixels of three bytes make 9216, the amount the picture's dictionary below promises
    // at 8 bits per component. The values run from 0 to 250 in a fixed pattern, so both pictures
    // get the same bytes.
    for (int i = 0; i < 64 * 48 * 3; ++i)
        pixels += char((i * 37) % 251);
    const QByteArray picture =
        stream("/Type /XObject /Subtype /Image /Width 64 /Height 48 /ColorSpace /DeviceRGB /BitsPerComponent 8", pixels);
    // /Length1 is the 12 bytes of the text, line break included. It needn't be a real font, as the
    // page contents draw only the picture.
    const QByteArray font_file = stream("/Length1 12", "not a font!\n");
    const auto page = [](int picture, int font, int annot) {
        return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R /Resources << /XObject << /Im1 " +
               QByteArray::number(picture) + " 0 R >> /Font << /F1 " + QByteArray::number(font) +
               " 0 R >> >> /Annots [" + QByteArray::number(annot) + " 0 R] >>";
    };
    // Called at once with 8, the first font file. The second descriptor is made from this one by
    // swapping that reference for 9.
    const QByteArray font_descriptor = [](int file) {
        return "<< /Type /FontDescriptor /FontName /Demo /Flags 32 /FontBBox [0 0 500 700] /ItalicAngle 0 "
               "/Ascent 700 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 " +
               QByteArray::number(file) + " 0 R >>";
    }(8);
    const QByteArray link = "<< /Subtype /Link /Rect [10 10 60 30] /Border [0 0 0] /A << /S /URI /URI "
                            "(https://example.org/) >> >>";
    // An object's number is its place in this list, starting at 1, so adding one in the middle
    // shifts the references after it. The twins are pictures 6 and 7, font files 8 and 9, fonts 10
    // and 11, descriptors 12 and 13, links 14 and 15, layers 16 and 17. The fonts become equal
    // only once their descriptors are one, and those only once the font files are.
    return test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [16 0 R 17 0 R] /D << /ON [16 0 R] /OFF [17 0 R] >> "
        ">> >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        page(6, 10, 14),
        page(7, 11, 15),
        stream("", "q 64 0 0 48 20 100 cm /Im1 Do Q"),
        picture,
        picture,
        font_file,
        font_file,
        "<< /Type /Font /Subtype /TrueType /BaseFont /Demo /FirstChar 32 /LastChar 32 /Widths [250] "
        "/FontDescriptor 12 0 R >>",
        "<< /Type /Font /Subtype /TrueType /BaseFont /Demo /FirstChar 32 /LastChar 32 /Widths [250] "
        "/FontDescriptor 13 0 R >>",
        font_descriptor,
        QByteArray(font_descriptor).replace("/FontFile2 8 0 R", "/FontFile2 9 0 R"),
        link,
        link,
        "<< /Type /OCG /Name (Notes) >>",
        "<< /Type /OCG /Name (Notes) >>",
    });
}

int resource(const Document& doc, int page, const char* kind)
{
    // The last entry is not resolved, so the number is that of the reference itself. Two pages
    // giving the same number share one object.
    return doc.page_object(page).get("Resources").resolve().get(kind).resolve().get(kind[0] == 'X' ? "Im1" : "F1").num();
}

}  // namespace

TEST(DuplicateObjects, EqualValuesMergeAndPlacesStayApart)
{
    // Once from plain objects, once from a file that keeps them in object streams.
    Document plain = Document::open_bytes(twins_pdf());
    // Level 1 is below the level where merging starts, so the twins are still separate in this
    // file.
    Document packed = Document::open_bytes(plain.write({.garbage = 1, .use_objstms = true}));
    QTemporaryDir dir;
    for (Document* source : {&plain, &packed}) {
        const std::string what = source == &plain ? "plain" : "object streams";
        const QByteArray bytes = source->write({.garbage = 3, .compress = true});
        const Document doc = Document::open_bytes(bytes);
        ASSERT_EQ(doc.page_count(), 2) << what;
        EXPECT_EQ(resource(doc, 0, "XObject"), resource(doc, 1, "XObject")) << what;
        // Holds only if merging went up the whole chain, from font file to descriptor to font.
        EXPECT_EQ(resource(doc, 0, "Font"), resource(doc, 1, "Font")) << what;
        EXPECT_NE(doc.page_object(0).num(), doc.page_object(1).num()) << what;
        const int first_link = doc.page_object(0).get("Annots").resolve().at(0).num();
        const int second_link = doc.page_object(1).get("Annots").resolve().at(0).num();
        // A number above 0 shows the link is still an object of its own, referred to from /Annots.
        EXPECT_GT(first_link, 0) << what;
        EXPECT_NE(first_link, second_link) << what;
        const Obj layers = doc.catalog().get_path("OCProperties/OCGs");
        ASSERT_EQ(layers.len(), 2) << what;
        EXPECT_NE(layers.at(0).num(), layers.at(1).num()) << what;
        // The hidden layer must still be the second one. Were the two merged, one layer would be
        // listed both as shown and as hidden.
        EXPECT_EQ(doc.catalog().get_path("OCProperties/D/OFF").at(0).num(), layers.at(1).num()) << what;
        // The structure check is an extra; without the tool the checks above still count.
        if (test::tool_available("qpdf")) {
            const QString path = test::write_file(dir, QString::fromStdString(what) + ".pdf", bytes);
            EXPECT_EQ(test::run_tool("qpdf", {"--check", path}), 0) << what;
        }
    }
}

TEST(DuplicateObjects, StreamsWithEqualDictionariesButOtherDataStayApart)
{
    // Both contents are 25 bytes long, so even /Length agrees and only the data tells the two
    // streams apart.
    const QByteArray pdf = test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents [4 0 R 5 0 R] >>",
        stream("", "0 0 1 rg 10 10 50 50 re f"),
        stream("", "1 0 0 rg 90 90 50 50 re f"),
    });
    Document doc = Document::open_bytes(pdf);
    const Document back = Document::open_bytes(doc.write({.garbage = 4}));
    const Obj contents = back.page_object(0).get("Contents").resolve();
    // Must hold before the second entry is read below.
    ASSERT_EQ(contents.len(), 2);
    EXPECT_NE(contents.at(0).num(), contents.at(1).num());
    // The second entry still has its own data, so the order is kept too. A wrong merge would draw
    // one square twice and lose the other.
    EXPECT_EQ(contents.at(1).read_stream(), "1 0 0 rg 90 90 50 50 re f");
}
