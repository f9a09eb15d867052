/*
 * Compliance rules for three profile keys ("pdfa", "pdfx" and "pdfe") are exercised on small PDFs
 * built in memory. check() gives a Result whose Check entries are found again by their exact
 * title, so a reworded title breaks the lookups here. fix_copy() changes the document it is given
 * and returns a sentence per kind of change; the tests then call check() on the same document to
 * see the effect. Page numbers inside a Check count from 0, while the text report counts from 1.
 */
#include "core/mupdf/document.h"
#include "core/output/compliance.h"
#include "pdf_builder.h"

#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::compliance;

namespace {

mupdf::Document text_doc(int pages)
{
    // Each page is 612 by 792 points with the word Hello at (72, 720) in size 12. None of them
    // sets a trim box or document title, which the press checks below rely on.
    QList<test::PageSpec> specs;
    for (int i = 0; i < pages; ++i)
        specs.append(test::PageSpec{612, 792, 0, {{72, 720, 12, "Hello"}}});
    return mupdf::Document::open_bytes(test::text_pdf(specs));
}

// Two pages: a Type 3 font only, a Sound and a FileAttachment annotation on page 2, a
// link, two attached files and a document-level script.
QByteArray media_pdf()
{
    // Objects are numbered from 1 by their place in this list, so "5 0 R" means the fifth entry,
    // the Type 3 font. Adjacent literals without a comma between them form one object; adding or
    // dropping a comma shifts all later numbers and breaks the references. The file's only script
    // sits in the name tree of object 12.
    return test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R /Names 12 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /T3 5 0 R >> >> /Contents 6 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [7 0 R 8 0 R 9 0 R] >>",
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] /CharProcs << >> "
        "/Encoding << /Differences [] >> /FirstChar 0 /LastChar 0 /Widths [0] >>",
        "<< /Length 0 >>\nstream\n\nendstream",
        "<< /Type /Annot /Subtype /Sound /Rect [0 0 10 10] /F 4 /AP << /N 10 0 R >> >>",
        "<< /Type /Annot /Subtype /FileAttachment /Rect [20 20 30 30] /F 4 /AP << /N 10 0 R >> >>",
        "<< /Type /Annot /Subtype /Link /Rect [40 40 50 50] /A << /S /Launch /F (x.exe) >> >>",
        "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Length 0 >>\nstream\n\nendstream",
        "<< /Type /EmbeddedFile /Length 1 >>\nstream\nx\nendstream",
        "<< /EmbeddedFiles << /Names [(a.txt) << /Type /Filespec /F (a.txt) /EF << /F 11 0 R >> >> "
        "(b.txt) << /Type /Filespec /F (b.txt) /EF << /F 11 0 R >> >>] >> "
        "/JavaScript << /Names [(s) << /S /JavaScript /JS (app.alert(1)) >>] >> >>",
    });
}

// Returns a reference into the Result, so the Result must outlive it. Tests that keep the
// reference store the Result in a variable first; a temporary Result works where the field is read
// within the same expression.
const Check& by_title(const Result& r, const QString& title)
{
    const Check* c = r.find(title);
    // A missing title is recorded as a failure without ending the test. The static empty Check
    // then gives the caller something valid to refer to, instead of a null pointer.
    EXPECT_NE(c, nullptr) << title.toStdString();
    static const Check none;
    return c ? *c : none;
}

QStringList titles(const Result& r)
{
    QStringList out;
    for (const Check& c : r.checks)
        out << c.title;
    return out;
}

}  // namespace

TEST(ComplianceCheck, PlainFileAgainstEachProfile)
{
    auto doc = text_doc(9);
    const Result a = check(doc, "pdfa");
    // The whole list is compared, so adding, removing, renaming or reordering a PDF/A check fails
    // here.
    EXPECT_EQ(titles(a), (QStringList{"The file is marked as PDF/A", "XMP metadata", "Color profile (output intent)",
                                      "Not password protected", "All fonts are embedded", "No scripts or forbidden actions",
                                      "Comments and fields print as they look", "No sound, video, 3D or attached files"}));
    // Added means that the file lacks the item but saving supplies it. It doesn't count as a
    // problem: the summary below reports 1, for the fonts alone.
    EXPECT_EQ(by_title(a, "The file is marked as PDF/A").status, Status::Added);
    EXPECT_EQ(by_title(a, "The file is marked as PDF/A").details, QStringList{"Saving as PDF/A marks it."});
    EXPECT_EQ(by_title(a, "Color profile (output intent)").details, QStringList{"Saving as PDF/A adds one (sRGB)."});
    // Shared fonts are looked at once, on the first page.
    const Check& fonts = by_title(a, "All fonts are embedded");
    EXPECT_EQ(fonts.status, Status::Fail);
    EXPECT_TRUE(fonts.details.contains("\u201cHelvetica\u201d isn't embedded."));
    // Index 0 is the first page. The other eight pages use the same font but aren't listed.
    EXPECT_EQ(fonts.pages, QList<int>{0});
    EXPECT_EQ(fonts.fix, "Fix and Save embeds them; a font this computer doesn't have is replaced by a similar one.");
    EXPECT_EQ(by_title(a, "No scripts or forbidden actions").details,
              QStringList{"The file has no links, buttons or scripts with actions."});
    // NotUsed means there was nothing of this kind to judge, as opposed to Pass.
    EXPECT_EQ(by_title(a, "No sound, video, 3D or attached files").status, Status::NotUsed);
    EXPECT_FALSE(a.passed());
    EXPECT_EQ(a.summary(), "1 problem to fix for PDF/A-2b (archiving).");

    const Result x = check(doc, "pdfx");
    EXPECT_EQ(x.checks.size(), 11);
    const Check& trim = by_title(x, "Every page has a trim box");
    EXPECT_EQ(trim.status, Status::Added);
    // The nine pages without a trim box are given as a number in the detail text, and the page
    // list stays empty.
    EXPECT_EQ(trim.details, QStringList{"Saving as PDF/X sets it to the visible area on 9 page(s)."});
    EXPECT_TRUE(trim.pages.isEmpty());
    EXPECT_EQ(by_title(x, "Document title").status, Status::Added);
    EXPECT_EQ(by_title(x, "No RGB colors (CMYK, gray or color-managed only)").status, Status::Pass);
    EXPECT_EQ(by_title(x, "No transparency").status, Status::NotUsed);

    const Result e = check(doc, "pdfe");
    EXPECT_EQ(titles(e), (QStringList{"The file is marked as PDF/E", "All fonts are embedded",
                                      "No sound, video, 3D or attached files"}));
    // An unknown profile key throws; it doesn't give an empty Result that could be taken for a
    // pass.
    EXPECT_THROW(check(doc, "pdfz"), UnknownProfile);
}

TEST(ComplianceCheck, MediaScriptsAndAttachmentsByProfile)
{
    auto doc = mupdf::Document::open_bytes(media_pdf());
    const Result a = check(doc, "pdfa");
    // A Type 3 font draws its glyphs with content streams held in the PDF, so it has no font file
    // to embed and isn't counted as a text font.
    EXPECT_EQ(by_title(a, "All fonts are embedded").status, Status::NotUsed);
    EXPECT_EQ(by_title(a, "All fonts are embedded").details, QStringList{"The file has no text fonts."});
    const Check& media = by_title(a, "No sound, video, 3D or attached files");
    EXPECT_EQ(media.status, Status::Fail);  // the Sound annotation; warnings never lower it
    EXPECT_EQ(media.details, (QStringList{"A Sound annotation.", "A FileAttachment annotation.",
                                          "Attached files (PDF/A-2 only allows attached PDF/A files)."}));
    // Both annotations sit on the second page, which is listed once, and the attached files belong
    // to no page.
    EXPECT_EQ(media.pages, QList<int>{1});
    const Check& actions = by_title(a, "No scripts or forbidden actions");
    EXPECT_EQ(actions.status, Status::Fail);
    // The Launch action comes from the link. The three JavaScript details all come from the one
    // script in the name tree, which is reported from several angles.
    EXPECT_TRUE(actions.details.contains("A Launch action."));
    EXPECT_TRUE(actions.details.contains("A JavaScript action."));
    EXPECT_TRUE(actions.details.contains("A JavaScript script."));
    EXPECT_TRUE(actions.details.contains("Document-level JavaScript."));
    // The Sound and FileAttachment annotations carry /F 4 (print) and an appearance. The link has
    // neither, so this pass also shows that links are exempt.
    EXPECT_EQ(by_title(a, "Comments and fields print as they look").status, Status::Pass);

    const Result e = check(doc, "pdfe");
    // The same media that fails PDF/A is a warning here. A warning leaves passed() true, but
    // complete() is false.
    EXPECT_EQ(by_title(e, "No sound, video, 3D or attached files").status, Status::Warn);
    EXPECT_TRUE(e.passed());
    EXPECT_FALSE(e.complete());
}

TEST(ComplianceCheck, AttachmentsAloneWarnForArchivesAndFailForPress)
{
    // The attachment name tree is empty, so the FileAttachment annotation is the only thing to
    // find. Without a Sound annotation the PDF/A result stays at Warn, and the empty /AP
    // dictionary is enough to count as an appearance.
    auto doc = mupdf::Document::open_bytes(test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [] >> >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R] >>",
        "<< /Type /Annot /Subtype /FileAttachment /Rect [0 0 9 9] /F 4 /AP << >> >>",
    }));
    EXPECT_EQ(by_title(check(doc, "pdfa"), "No sound, video, 3D or attached files").status, Status::Warn);
    EXPECT_EQ(by_title(check(doc, "pdfx"), "No sound, video, 3D or attached files").status, Status::Fail);
    const Result a = check(doc, "pdfa");
    EXPECT_TRUE(a.passed());
    EXPECT_EQ(a.summary(), "No problems found (1 to look at). Saving as PDF/A adds what every PDF/A file needs, and the "
                           "saved copy meets PDF/A-2b (archiving).");
}

TEST(ComplianceCheck, ClaimedStandards)
{
    // The three values are written in different ways: an attribute in double quotes, one in single
    // quotes, and an element padded with spaces. The reader has to accept them all and trim the
    // last.
    const QByteArray xmp = "<x:xmpmeta><rdf:Description pdfaid:part=\"1\" pdfaid:conformance='B'/>"
                           "<pdfe:ISO_PDFEVersion> PDF/E-1 </pdfe:ISO_PDFEVersion></x:xmpmeta>";
    // The document has no pages, so the claims are read from the catalog's metadata and the Info
    // dictionary alone. The last argument adds the /Info entry to the trailer.
    auto doc = mupdf::Document::open_bytes(test::pdf_from_objects(
        {
            "<< /Type /Catalog /Pages 2 0 R /Metadata 3 0 R >>",
            "<< /Type /Pages /Kids [] /Count 0 >>",
            "<< /Type /Metadata /Subtype /XML /Length " + QByteArray::number(xmp.size()) + " >>\nstream\n" + xmp +
                "\nendstream",
            "<< /GTS_PDFXVersion (PDF/X-3:2002) >>",
        },
        "/Info 4 0 R"));
    // Part 1 and conformance B join to "PDF/A-1b", with the letter in lower case. The order is
    // fixed as A, X, E, wherever the claims were found.
    EXPECT_EQ(claimed_standards(doc), "PDF/A-1b, PDF/X-3:2002, PDF/E-1");
    const Result a = check(doc, "pdfa");
    // A claim of PDF/A-1b is enough for the mark to pass, although this profile is described as
    // PDF/A-2b.
    EXPECT_EQ(by_title(a, "The file is marked as PDF/A").status, Status::Pass);
    EXPECT_EQ(by_title(a, "XMP metadata").status, Status::Pass);
    EXPECT_TRUE(claimed_standards(text_doc(1)).isEmpty());
}

TEST(ComplianceCheck, CheckKeepsAtMostTwentyDetailsAndReportListsEveryPage)
{
    Check c{"t"};
    // Pages arrive in falling order, 44 down to 0, so the rising list in the report below proves
    // that it sorts them.
    for (int i = 0; i < 45; ++i)
        c.fail(QStringLiteral("d%1").arg(i), 44 - i);
    // Both the text and the page are already known (page 3 came with d41), so neither list grows,
    // and the milder status doesn't replace Fail.
    c.fail("d0", 3, Status::Warn);
    EXPECT_EQ(c.status, Status::Fail);
    // Details stop at 20, but the page list has no such limit: all 45 pages are kept.
    EXPECT_EQ(c.details.size(), 20);
    EXPECT_EQ(c.pages.size(), 45);
    // not_used() and added() must not hide an earlier failure, whatever the order of calls.
    c.not_used("unused");
    c.added("added");
    EXPECT_EQ(c.status, Status::Fail);

    Result r{"pdfe", {c}, ""};
    const QString text = r.as_text("f.pdf");
    EXPECT_TRUE(text.startsWith("Compliance check of f.pdf: PDF/E-1 (engineering)\nThe file says it meets: no standard\n"
                                "1 problem to fix for PDF/E-1 (engineering).\n\n[FAIL] t\n    d0\n"));
    QStringList numbers;
    for (int i = 1; i <= 45; ++i)
        numbers << QString::number(i);
    // Stored pages 0 to 44 are printed as 1 to 45, on one line and without shortening.
    EXPECT_TRUE(text.contains("    Pages: " + numbers.join(", ") + "\n"));
    EXPECT_TRUE(text.endsWith("\n"));
}

TEST(ComplianceFix, ArchiveCopyLosesScriptsMediaAndAttachments)
{
    auto doc = mupdf::Document::open_bytes(media_pdf());
    const QStringList changes = fix_copy(doc, "pdfa");
    // The two actions are the link's Launch and the document script. The two attached files are
    // the name tree entries a.txt and b.txt, counted separately although both point to object 11.
    EXPECT_EQ(changes, (QStringList{"Removed 2 script(s) or forbidden action(s).",
                                    "Removed 2 sound, video, 3D or file attachment comment(s).",
                                    "Removed 2 attached file(s) (PDF/A doesn't allow them)."}));
    const Result after = check(doc, "pdfa");
    // After the fix there is nothing left to judge, so the status is NotUsed and not Pass.
    EXPECT_EQ(by_title(after, "No scripts or forbidden actions").status, Status::NotUsed);
    EXPECT_EQ(by_title(after, "No sound, video, 3D or attached files").status, Status::NotUsed);
    // The link stays, without its action, and prints: Ghostscript drops annotations that don't.
    EXPECT_EQ(doc.page_object(1).get("Annots").resolve().len(), 1);
    // The link had no /F at all before. The mask looks at the print bit alone, so other flags may
    // be set, and this change isn't among the sentences returned above.
    EXPECT_EQ(doc.page_object(1).get("Annots").resolve().at(0).resolve().get("F").to_int() & 4, 4);

    auto press = mupdf::Document::open_bytes(test::text_pdf({test::PageSpec{}, test::PageSpec{}}));
    EXPECT_EQ(fix_copy(press, "pdfx"), QStringList{"Set the trim box on 2 page(s) to the visible area."});
    // The box is now in the file itself, so the status is Pass where it was Added before the fix.
    EXPECT_EQ(by_title(check(press, "pdfx"), "Every page has a trim box").status, Status::Pass);

    auto engineering = mupdf::Document::open_bytes(media_pdf());
    // PDF/E merely warns about media, so the fix leaves all three annotations and reports no
    // change.
    EXPECT_TRUE(fix_copy(engineering, "pdfe").isEmpty());
    EXPECT_EQ(engineering.page_object(1).get("Annots").resolve().len(), 3);
}

TEST(ComplianceFix, CommentsAreSetToPrintWithAnAppearance)
{
    // /F 2 is the Hidden flag, without the print bit, and there is no /AP, so this one annotation
    // breaks both rules.
    auto doc = mupdf::Document::open_bytes(test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R] >>",
        "<< /Type /Annot /Subtype /Square /Rect [10 10 50 50] /C [1 0 0] /F 2 >>",
    }));
    const Result checked = check(doc, "pdfa");
    const Check& before = by_title(checked, "Comments and fields print as they look");
    EXPECT_EQ(before.status, Status::Fail);
    EXPECT_EQ(before.details, (QStringList{"A Square annotation has no appearance (looks differ between viewers).",
                                           "A Square annotation isn't set to print."}));
    EXPECT_EQ(fix_copy(doc, "pdfa"), QStringList{"Set 1 comment(s) or field(s) to print."});
    const mupdf::Obj annot = doc.object(4).resolve();
    // The value is exactly 4: Hidden is cleared as well as print being set. The new appearance is
    // checked next, though the returned list mentions just the print change.
    EXPECT_EQ(annot.get("F").to_int(), 4);
    EXPECT_TRUE(bool(annot.get("AP")));
    EXPECT_EQ(by_title(check(doc, "pdfa"), "Comments and fields print as they look").status, Status::Pass);
}

TEST(ComplianceCheck, PressTransparencyAndRgb)
{
    // The page content fills with an RGB color but never calls /G or /I. Their findings therefore
    // come from looking through the page's resources, not from what is drawn.
    const QByteArray content = "1 0 0 rg 0 0 10 10 re f";
    auto doc = mupdf::Document::open_bytes(test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /TrimBox [0 0 200 200] /Contents 4 0 R "
        "/Resources << /ExtGState << /G 5 0 R >> /XObject << /I 6 0 R >> >> >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /ExtGState /ca 0.5 /BM /Multiply /SMask << /S /Luminosity >> >>",
        "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
        "/SMask 7 0 R /Length 3 >>\nstream\nabc\nendstream",
        "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 "
        "/Length 1 >>\nstream\na\nendstream",
    }));
    const Result x = check(doc, "pdfx");
    const Check& t = by_title(x, "No transparency");
    EXPECT_EQ(t.status, Status::Fail);
    // The first three details come from the one graphics state, the last from the picture's own
    // /SMask. Their order is part of the expectation.
    EXPECT_EQ(t.details, (QStringList{"See-through fills or strokes (opacity below 100 %).", "A Multiply blend mode.",
                                      "A soft mask.", "A picture with transparency."}));
    const Check& rgb = by_title(x, "No RGB colors (CMYK, gray or color-managed only)");
    // The mask picture is gray, so a single RGB picture is reported beside the page content.
    EXPECT_EQ(rgb.details, (QStringList{"Page content uses RGB colors.", "A picture in RGB."}));
    EXPECT_EQ(rgb.pages, QList<int>{0});
    EXPECT_EQ(by_title(x, "Every page has a trim box").status, Status::Pass);
}
