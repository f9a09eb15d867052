// Sanitising: hidden layers cut from content, and every other kind of hidden information
// removed and counted.
#include "core/mupdf/content_objects.h"
#include "core/redaction/ocg.h"
#include "core/redaction/sanitize.h"
#include "pdf_builder.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using mupdf::Obj;

namespace {

// These rows feed raw content bytes straight to strip_hidden_content, so no document is needed.
// Outputs are compared byte for byte, spaces included: a cut block leaves one space of its own, so
// "a ", the cut and " b" come out as "a", three spaces, "b".
TEST(HiddenContent, StrippingCutsHiddenBlocksAndHiddenPictures)
{
    // Maps a property name, written without its slash, to the object number of its group. The
    // stripper looks the name up here and then asks hides about the number, so /H (10) is hidden
    // and /V (11) is not.
    const QHash<QByteArray, int> props{{"H", 10}, {"V", 11}};
    const auto hides = [](int n) { return n == 10; };
    struct Case {
        const char* what;
        QByteArray in, out;
        int cuts;
    };
    // A cut is one outermost hidden block or one hidden picture outside a block, whatever lies
    // inside it. In the state row, the 5 5 cm before the block is undone by the -5 -5 cm inside
    // it; if that were dropped, (y) would land 5 units too far right and up. In the quote row, '
    // turns into T*, and 1 2 (b) " into 1 Tw 2 Tc T*, because those operators also move the line
    // and set spacing.
    const QList<Case> cases = {
        {"hidden block", "a /OC /H BDC (x) Tj EMC b", "a   b", 1},
        {"visible block stays", "/OC /V BDC (x) Tj EMC", "/OC /V BDC (x) Tj EMC", 0},
        {"nested hidden blocks are one cut", "/OC /H BDC /OC /H BDC (x) Tj EMC /P BMC (y) Tj EMC EMC z", "  z", 1},
        {"hidden block inside a visible one", "/Span BMC /OC /H BDC (x) Tj EMC EMC", "/Span BMC   EMC", 1},
        {"inline properties never hide", "/OC << /Type /OCG >> BDC (x) Tj EMC", "/OC << /Type /OCG >> BDC (x) Tj EMC", 0},
        {"stray EMC is ignored", "EMC /OC /H BDC (x) Tj EMC", "EMC  ", 1},
        {"hidden picture drawn outside blocks", "q /Im1 Do Q /Im2 Do", "q   Q /Im2 Do", 1},
        // Left open, the block would show once the layer settings are gone.
        {"unclosed hidden block goes to the end", "a /OC /H BDC (x) Tj", "a  ", 1},
        // What comes after a block is drawn where it was: a pdfTeX literal's bare cm, text
        // state and clips stay; painting becomes "n".
        {"state set inside a hidden block stays",
         "q 1 0 0 1 5 5 cm /OC /H BDC 1 0 0 1 -5 -5 cm BT /F1 9 Tf 1 2 Td (x) Tj ET 0 0 9 9 re W f 1 g EMC (y) Tj",
         "q 1 0 0 1 5 5 cm  1 0 0 1 -5 -5 cm BT /F1 9 Tf 1 2 Td ET 0 0 9 9 re W n 1 g  (y) Tj", 1},
        {"quote operators keep their line moves and spacing", "/OC /H BDC BT (a) ' 1 2 (b) \" [(c) 5] TJ ET EMC",
         " BT T* 1 Tw 2 Tc T* ET ", 1},
        {"pictures, shadings, inline images and tags go; q/Q balance stays",
         "/OC /H BDC q /Im1 Do /Sh sh BI /W 1 /H 1 ID x EI /P <</MCID 3>> BDC (t) Tj EMC Q Q EMC", " q Q Q ", 1},
    };
    for (const Case& c : cases) {
        // Hidden pictures come as a set of XObject names apart from the properties map. /Im1 is in
        // it and /Im2 is not, which is why only the first Do goes in the picture row.
        const StrippedContent got = strip_hidden_content(c.in, props, {"Im1"}, hides);
        EXPECT_EQ(got.data, c.out) << c.what;
        EXPECT_EQ(got.cuts, c.cuts) << c.what;
    }
}

// Page 1 and 2 share content stream 5 and a form (object 6) that draws a hidden block.
// Groups: 10 hidden, 11 visible; OCMDs 12 (/AllOn), 13 (/AnyOn), 14 (/AnyOff), 15 (/AllOff)
// over both, 16 without members.
QByteArray layered_pdf(const QByteArray& ocproperties)
{
    // Each block shows its own property name in lower case, so a test can tell from the remaining
    // text which blocks survived.
    const QByteArray content = "/OC /H BDC (h) Tj EMC /OC /V BDC (v) Tj EMC /OC /M1 BDC (m1) Tj EMC "
                               "/OC /M2 BDC (m2) Tj EMC /OC /M3 BDC (m3) Tj EMC /OC /M4 BDC (m4) Tj EMC "
                               "/OC /M5 BDC (m5) Tj EMC /Fm Do";
    // The form resolves /H through its own /Resources, not the page's, so the stripper has to
    // follow the resources of whichever stream it is reading.
    const QByteArray form = "/OC /H BDC (in form) Tj EMC (kept) Tj";
    const QByteArray resources = "<< /Properties << /H 10 0 R /V 11 0 R /M1 12 0 R /M2 13 0 R /M3 14 0 R /M4 15 0 R "
                                 "/M5 16 0 R >> /XObject << /Fm 6 0 R >> >>";
    // An object's number is its place in this list, counted from 1. The empty ninth entry is
    // padding that keeps the groups at 10 and 11 and the membership dictionaries at 12 to 16;
    // adding or removing an entry shifts every reference after it.
    return test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R " + ocproperties + " >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources " + resources +
            " /Contents 5 0 R /Annots [7 0 R 8 0 R] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources " + resources + " /Contents 5 0 R >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /Properties << /H 10 0 R >> >> /Length " +
            QByteArray::number(form.size()) + " >>\nstream\n" + form + "\nendstream",
        "<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] /OC 10 0 R >>",
        "<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] /OC 11 0 R >>",
        "<< >>",
        "<< /Type /OCG /Name (Hidden) >>",
        "<< /Type /OCG /Name (Visible) >>",
        "<< /Type /OCMD /OCGs [10 0 R 11 0 R] /P /AllOn >>",
        "<< /Type /OCMD /OCGs [10 0 R 11 0 R] /P /AnyOn >>",
        "<< /Type /OCMD /OCGs [10 0 R 11 0 R] /P /AnyOff >>",
        "<< /Type /OCMD /OCGs [10 0 R 11 0 R] /P /AllOff >>",
        "<< /Type /OCMD >>",
    });
}

TEST(HiddenContent, HiddenLayersAreCutFromEveryPageAndTheirFormsOnce)
{
    // Both groups are listed but only 10 is in /OFF, so 11 stays on by default.
    auto doc = mupdf::Document::open_bytes(layered_pdf("/OCProperties << /OCGs [10 0 R 11 0 R] /D << /OFF [10 0 R] >> >>"));
    EXPECT_EQ(hidden_ocgs(doc), QSet<int>{10});
    // Read before the removal, so the bytes can be compared with the same object afterwards.
    const QByteArray shared = doc.object(5).read_stream();
    // Per page: the hidden block and the /AllOn and /AllOff blocks (3 each), the form's
    // hidden block once, the annotation in the hidden layer.
    EXPECT_EQ(remove_hidden_layers(doc), 3 + 3 + 1 + 1);
    // The settings go only once the content is cut. Without them a reader would draw whatever was
    // still tagged as hidden.
    EXPECT_FALSE(doc.catalog().get("OCProperties"));
    for (int p = 0; p < 2; ++p) {
        const QByteArray now = page_content(doc, p);
        // Group 10 is off and 11 is on: /AllOn (m1) fails because of 10, and /AllOff (m4) fails
        // because of 11.
        for (const char* gone : {"(h)", "(m1)", "(m4)"})
            EXPECT_FALSE(now.contains(gone)) << p << gone;
        // /AnyOn (m2) holds through 11 and /AnyOff (m3) through 10. A membership dictionary
        // without members (m5) hides nothing, so its block has to stay.
        for (const char* kept : {"(v)", "(m2)", "(m3)", "(m5)", "/Fm Do"})
            EXPECT_TRUE(now.contains(kept)) << p << kept;
        // A fresh stream per page; the shared one is left as it was.
        EXPECT_NE(doc.page_object(p).get("Contents").num(), 5);
    }
    EXPECT_EQ(doc.object(5).read_stream(), shared);
    // Unlike the page content, the form is rewritten in place under its own number. Both pages
    // still draw object 6, which is why its block counts once. The trim drops the space left by
    // the cut.
    EXPECT_EQ(doc.object(6).read_stream().trimmed(), QByteArray("(kept) Tj"));
    // Annotation 7 belongs to the hidden group 10 and goes; 8 belongs to 11 and stays.
    EXPECT_EQ(doc.page_object(0).get("Annots").resolve().len(), 1);
}

// The default configuration alone decides which groups are hidden, while remove_hidden_layers also
// evaluates membership policies. A file can therefore have an empty hidden set and still lose
// blocks.
TEST(HiddenContent, WhichGroupsAreHidden)
{
    struct Case {
        const char* what;
        QByteArray props;
        QSet<int> hidden;
        int removed = -1;  // -1: not looked at here
    };
    // In the base state row, /BaseState /OFF turns both groups off and /ON brings 11 back, leaving
    // {10}. The last row starts from the default, where groups are on, and turns off 11 alone.
    const QList<Case> cases = {
        {"no optional content", "", {}, 0},
        // With both groups on, the /AnyOff and /AllOff blocks are still hidden, on each page.
        {"all on", "/OCProperties << /OCGs [10 0 R 11 0 R] /D << >> >>", {}, 4},
        {"base state off, one on", "/OCProperties << /OCGs [10 0 R 11 0 R] /D << /BaseState /OFF /ON [11 0 R] >> >>", {10}},
        {"off list", "/OCProperties << /OCGs [10 0 R 11 0 R] /D << /OFF [11 0 R] >> >>", {11}},
    };
    // Every row needs a document of its own, because the removal changes it.
    for (const Case& c : cases) {
        auto doc = mupdf::Document::open_bytes(layered_pdf(c.props));
        // Has to run before the removal, which deletes the settings that hidden_ocgs works from.
        EXPECT_EQ(hidden_ocgs(doc), c.hidden) << c.what;
        // Only used in the failure message, to tell a file that never had layer settings from one
        // whose settings were not removed.
        const bool had = static_cast<bool>(doc.catalog().get("OCProperties"));
        const int removed = remove_hidden_layers(doc);
        if (c.removed >= 0) {
            EXPECT_EQ(removed, c.removed) << c.what;
        }
        EXPECT_FALSE(doc.catalog().get("OCProperties")) << c.what << had;
    }
}

// Here the caller names the layer and the pages, and the on or off state in the file doesn't
// choose what goes. Pages are counted from zero, so {1} is the second page.
TEST(HiddenContent, RemovingAGivenLayerLeavesTheLayerSettings)
{
    // With an empty /D both groups are on, so layer 11 is cut although it is visible.
    auto doc = mupdf::Document::open_bytes(layered_pdf("/OCProperties << /OCGs [10 0 R 11 0 R] /D << >> >>"));
    // The visible layer 11: its block, and the /AllOn and /AnyOff blocks that need it.
    EXPECT_EQ(remove_layer_content(doc, {11}, {1}), 3);
    const QByteArray now = page_content(doc, 1);
    EXPECT_FALSE(now.contains("(v)"));
    EXPECT_TRUE(now.contains("(h)"));
    // Both pages started from content stream 5, so this fails if the cut is written into the
    // shared stream instead of one belonging to page 1.
    EXPECT_TRUE(page_content(doc, 0).contains("(v)"));
    // The layers are still in use elsewhere, on page 0 for one, so their settings have to survive,
    // unlike after remove_hidden_layers.
    EXPECT_TRUE(doc.catalog().get("OCProperties"));
    // The document has pages 0 and 1, so index 2 is out of range and must throw rather than be
    // skipped.
    EXPECT_THROW(remove_layer_content(doc, {11}, {2}), PdfError);
}

// Everything sanitising removes, and what it keeps.
QByteArray busy_pdf()
{
    // Numbers follow the place in the list here too, and the four empty entries (16 to 19) keep
    // the outline at 20. Some objects serve several roles: 25 is named twice in the name tree and
    // once by the attachment annotation, while 27 stands in for the form's XFA, the page thumbnail
    // and the signature's value. The text field is split, with its value on 10 and its widget on
    // 11.
    return test::pdf_from_objects(
        {
            "<< /Type /Catalog /Pages 2 0 R /Outlines 20 0 R /Metadata 24 0 R "
            "/Names << /EmbeddedFiles << /Names [(a.txt) 25 0 R (b.txt) 25 0 R] >> /JavaScript << /Names [(init) 26 0 R] >> >> "
            "/OpenAction << /S /JavaScript /JS (app.alert(1)) >> /AA << /WC << /S /JavaScript /JS (x) >> >> "
            "/AcroForm << /Fields [10 0 R 12 0 R 13 0 R 14 0 R] /XFA 27 0 R >> >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Thumb 27 0 R /PieceInfo << >> "
            "/AA << /O << /S /JavaScript /JS (p) >> >> "
            "/Annots [4 0 R 5 0 R 6 0 R 7 0 R 8 0 R 9 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R] >>",
            "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Popup 5 0 R >>",
            "<< /Type /Annot /Subtype /Popup /Rect [0 0 10 10] /Parent 4 0 R >>",
            "<< /Type /Annot /Subtype /Ink /Rect [0 0 10 10] >>",
            "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /URI /URI (http://example.com/) "
            "/Next << /S /JavaScript /JS (n) >> >> >>",
            "<< /Type /Annot /Subtype /Redact /Rect [0 0 10 10] >>",
            "<< /Type /Annot /Subtype /FileAttachment /Rect [0 0 10 10] /FS 25 0 R >>",
            "<< /FT /Tx /T (name) /V (Jane) /DV (Jane) /Kids [11 0 R] /AA << /K << /S /JavaScript /JS (k) >> >> >>",
            "<< /Type /Annot /Subtype /Widget /Parent 10 0 R /Rect [20 20 120 40] >>",
            "<< /Type /Annot /Subtype /Widget /FT /Btn /T (agree) /V /Yes /AS /Yes /Rect [20 50 40 70] "
            "/AP << /N << /Yes 28 0 R /Off 28 0 R >> >> >>",
            "<< /Type /Annot /Subtype /Widget /FT /Sig /T (sig) /V 27 0 R /Rect [20 80 120 100] >>",
            "<< /Type /Annot /Subtype /Widget /FT /Tx /T (plain) /V (x) /Rect [20 110 120 130] "
            "/A << /S /JavaScript /JS (w) >> >>",
            "<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] >>",
            "<< >>", "<< >>", "<< >>", "<< >>",
            "<< /Type /Outlines /First 21 0 R /Last 22 0 R >>",
            "<< /Title (One) /Parent 20 0 R /Next 22 0 R /First 23 0 R /Last 23 0 R >>",
            "<< /Title (Two) /Parent 20 0 R /Prev 21 0 R >>",
            "<< /Title (One.1) /Parent 21 0 R >>",
            "<< /Type /Metadata /Subtype /XML /Length 5 >>\nstream\n<x/>\n\nendstream",
            "<< /Type /Filespec /F (a.txt) >>",
            "<< /S /JavaScript /JS (function init(){}) >>",
            "<< >>",
            "<< /Type /XObject /Subtype /Form /BBox [0 0 20 20] /Length 0 >>\nstream\n\nendstream",
            "<< /Title (Secret plan) /Author (Jane) /Subject () >>",
        },
        "/Info 29 0 R");
}

TEST(Sanitize, EveryStepRemovesWhatItNamesAndCountsIt)
{
    auto doc = mupdf::Document::open_bytes(busy_pdf());
    // The result is an ordered list, so this pins the order of the steps as well as the counts. A
    // step that ran and found nothing is still listed, as hidden_layers is with 0.
    const SanitizeResult r = sanitize(doc, SanitizeOptions{});
    EXPECT_EQ(r.removed, (QList<std::pair<QString, int>>{{"hidden_layers", 0},
                                                          {"comments", 5},  // text, pop-up, ink, attachment, square
                                                          {"form_values", 3},  // the signature is left alone
                                                          {"embedded_files", 2},
                                                          // name tree, catalog /AA, open action, page /AA, the
                                                          // link's and the field's actions, object 26
                                                          {"javascript", 7},
                                                          {"bookmarks", 3},
                                                          {"metadata", 2},
                                                          {"xmp_metadata", 1}}));
    QStringList left;
    const Obj annots = doc.page_object(0).get("Annots").resolve();
    for (int i = 0; i < annots.len(); ++i)
        left.append(QString::fromLatin1(annots.at(i).resolve().get("Subtype").resolve().name()));
    // Eleven annotations less the five comments leaves six, in their old order. The pop-up goes
    // along with its text note; links, fields and the redaction mark don't count as comments.
    EXPECT_EQ(left, (QStringList{"Link", "Redact", "Widget", "Widget", "Widget", "Widget"}));

    const Obj catalog = doc.catalog();
    for (const char* gone : {"Outlines", "Metadata", "OpenAction", "AA"})
        EXPECT_FALSE(catalog.get(gone)) << gone;
    EXPECT_FALSE(catalog.get_path("Names/JavaScript"));
    EXPECT_FALSE(catalog.get_path("Names/EmbeddedFiles"));
    EXPECT_FALSE(catalog.get_path("AcroForm/XFA"));
    EXPECT_FALSE(doc.trailer().get("Info"));
    const Obj page = doc.page_object(0);
    for (const char* gone : {"Thumb", "PieceInfo", "AA"})
        EXPECT_FALSE(page.get(gone)) << gone;
    // The link keeps its web address but not the script chained to it.
    EXPECT_EQ(doc.object(7).resolve().get_path("A/URI").resolve().string_bytes(), "http://example.com/");
    // Only /Next carried a script, so the chain is cut at that point and the link's own action is
    // left to work.
    EXPECT_FALSE(doc.object(7).resolve().get_path("A/Next"));
    // The script object loses its text as well as its entry in the name tree, so anything that
    // still reached it by number would find no code.
    EXPECT_EQ(doc.object(26).resolve().get("JS").resolve().string_bytes(), "");
    EXPECT_FALSE(doc.object(10).resolve().get("AA"));
    EXPECT_FALSE(doc.object(14).resolve().get("A"));

    // Form values: the text field's parent keeps no value, the box is off, the signature stays.
    const Obj parent = doc.object(10).resolve();
    // A widget without a /V of its own takes the value from its parent field. Clearing widget 11
    // alone would leave (Jane) in place, so the value and the default both have to leave object
    // 10.
    EXPECT_FALSE(parent.get("V"));
    EXPECT_FALSE(parent.get("DV"));
    EXPECT_EQ(doc.object(11).resolve().get("V").resolve().string_bytes(), "");
    EXPECT_EQ(doc.object(12).resolve().get("V").resolve().name(), "Off");
    // /AS picks which appearance of the box is drawn. It has to change along with /V, or the box
    // would still look ticked while its value says Off.
    EXPECT_EQ(doc.object(12).resolve().get("AS").resolve().name(), "Off");
    // Compares the reference itself: the signature field must still point at object 27.
    EXPECT_EQ(doc.object(13).resolve().get("V").num(), 27);

    // A second run finds nothing left to remove.
    const SanitizeResult again = sanitize(doc, SanitizeOptions{});
    // Every step is expected to report 0 except form_values, whose second count is not pinned down
    // here.
    for (const auto& [name, n] : again.removed)
        if (name != "form_values") {
            EXPECT_EQ(n, 0) << name.toStdString();
        }

    // The check of a written file finds each kind in the untouched file and none after.
    QStringList failed;
    // leftover_checks works on the bytes of a file, not on an open document, so the untouched
    // fixture can be passed in directly.
    for (const Check& c : leftover_checks(busy_pdf(), SanitizeOptions{}))
        if (c.status == Status::Fail)
            failed.append(c.title);
    // Hidden layers pass because this file has none. Attachments are missing from the list too;
    // the test for associated files looks for those with attachment_checks.
    EXPECT_EQ(failed, (QStringList{"Comments and markup: still in the file", "JavaScript: still in the file",
                                   "Bookmarks: still in the file", "Document information: still in the file",
                                   "XMP metadata: still in the file", "Form field values: still in the file"}));
    // With garbage set to 1, MuPDF leaves out objects that nothing refers to any more. Otherwise
    // objects that were only unhooked would still be written and could be found.
    mupdf::WriteOptions plain;
    plain.garbage = 1;
    // The redaction mark waits to be applied: the comments line names it.
    for (const Check& c : leftover_checks(doc.write(plain), SanitizeOptions{})) {
        if (c.title.startsWith("Comments"))
            EXPECT_EQ(c.detail, "1 still found in the written file: Redact (1).");
        else
            EXPECT_EQ(c.status, Status::Pass) << c.title.toStdString() << ": " << c.detail.toStdString();
    }
}

// Each entry that is taken out counts, and so does a script object that is emptied. A script with
// its own object therefore adds one beyond the places that hook it, while one written inside an
// action counts once.
TEST(Sanitize, ScriptsCountOncePerEntryTakenOutOrEmptied)
{
    // The flags are set by position, in the order of the labels: document information, XMP
    // metadata, bookmarks, attachments, JavaScript, hidden layers, comments, form values.
    // Reordering the fields would silently change which step each of these tests runs.
    const auto only_scripts = SanitizeOptions{false, false, false, false, true, false, false, false};
    const struct {
        const char* what;
        QList<QByteArray> objects;
        int count;
    } cases[] = {
        // The tree, the opening action that reaches the script, and the script itself.
        {"one document script hooked twice",
         {"<< /Type /Catalog /Pages 2 0 R /Names << /JavaScript << /Names [(init) 4 0 R] >> >> /OpenAction 4 0 R >>",
          "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>",
          "<< /S /JavaScript /JS (app.alert(1)) >>"},
         3},
        // A comment's script action and trigger and a link's script; a plain go-to action doesn't count.
        {"comment and link actions",
         {"<< /Type /Catalog /Pages 2 0 R /OpenAction [3 0 R /Fit] >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots [4 0 R 5 0 R] >>",
          "<< /Type /Annot /Subtype /Square /Rect [0 0 9 9] /A << /S /JavaScript /JS (a) >> "
          "/AA << /E << /S /JavaScript /JS (e) >> >> >>",
          "<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /A << /S /JavaScript /JS (l) >> >>"},
         3},
        {"nothing to remove",
         {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>"},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto doc = mupdf::Document::open_bytes(test::pdf_from_objects(c.objects));
        // Comparing the whole list also shows that steps which are switched off add no entry, not
        // even a zero.
        EXPECT_EQ(sanitize(doc, only_scripts).removed, (QList<std::pair<QString, int>>{{"javascript", c.count}}));
        EXPECT_FALSE(doc.catalog().get_path("Names/JavaScript"));
        EXPECT_FALSE(mupdf::object_text(doc.catalog()).contains("JavaScript"));
        // A script that was already emptied must not be counted again, or a clean-up would never
        // appear finished.
        EXPECT_EQ(sanitize(doc, only_scripts).removed, (QList<std::pair<QString, int>>{{"javascript", 0}}));
    }
}

TEST(Sanitize, OnlyTheChosenStepsRunAndTheLabelsNameThem)
{
    auto doc = mupdf::Document::open_bytes(busy_pdf());
    SanitizeOptions only{false, false, true, false, false, false, false, false};
    EXPECT_TRUE(only.any());
    EXPECT_FALSE((SanitizeOptions{false, false, false, false, false, false, false, false}.any()));
    // The three are outline items 21 and 22 at the top level and 23 nested under 21, so the count
    // has to go down into children.
    EXPECT_EQ(sanitize(doc, only).removed, (QList<std::pair<QString, int>>{{"bookmarks", 3}}));
    EXPECT_TRUE(doc.catalog().get("Metadata"));
    // Comments, links and fields share this array; all eleven are still there because the comments
    // step was off.
    EXPECT_EQ(doc.page_object(0).get("Annots").resolve().len(), 11);

    QStringList titles;
    for (const SanitizeLabel& l : sanitize_labels())
        titles.append(l.title);
    EXPECT_EQ(titles, (QStringList{"Document information", "XMP metadata", "Bookmarks", "Attachments", "JavaScript",
                                   "Hidden layers", "Comments and markup", "Form field values"}));
    // The lookup key is the same string that names the step in SanitizeResult::removed, so a
    // result can be turned into its label directly.
    EXPECT_EQ(sanitize_label("hidden_layers").description,
              "Content in layers that are turned off. It can't be searched, so it's easy to miss.");
}

}  // namespace

namespace {

// Each place a file can be named from, with its own attachment: 0 the catalog (also in the
// name tree), 1 the page, 2 a link, 3 a square comment written in place, 4 a structure
// element, 5 a structure element written in place inside another's /K, 6 a form XObject.
const QStringList ATTACHMENT_PLACES = {"catalog", "page", "link", "square", "element", "inplace", "xobject"};

// Every place gets a file of its own, so a place the removal misses shows up by name. /AF appears
// both as an array and, on the element written in place, as a single reference, and both forms
// have to be followed.
QByteArray associated_files_pdf()
{
    // Place i has its file specification at object 10 + i, from 10 for the catalog to 16 for the
    // form XObject.
    const auto spec = [](int i) { return QByteArray::number(10 + i) + " 0 R"; };
    // This list must hold exactly nine objects, since the specifications are appended right after
    // it and are expected to start at 10.
    QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R /AF [" + spec(0) + "] /StructTreeRoot 5 0 R "
        "/Names << /EmbeddedFiles << /Names [(catalog.txt) " + spec(0) + "] >> >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /AF [" + spec(1) + "] /Contents 9 0 R "
        "/Resources << /XObject << /Fm 8 0 R >> >> "
        "/Annots [4 0 R << /Type /Annot /Subtype /Square /Rect [0 0 10 10] /AF [" + spec(3) + "] >>] >>",
        "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /AF [" + spec(2) + "] >>",
        "<< /Type /StructTreeRoot /K [6 0 R] >>",
        "<< /Type /StructElem /S /Document /P 5 0 R /K [7 0 R << /S /Figure /P 6 0 R /AF " + spec(5) + " >>] >>",
        "<< /Type /StructElem /S /P /P 6 0 R /AF [" + spec(4) + "] >>",
        "<< /Type /XObject /Subtype /Form /BBox [0 0 20 20] /AF [" + spec(6) + "] /Length 0 >>\nstream\n\nendstream",
        "<< /Length 6 >>\nstream\n/Fm Do\nendstream",
    };
    // With seven places, specification 10 + i points to the embedded stream at 17 + i: the
    // catalog's 10 to 17, the form's 16 to 23.
    for (int i = 0; i < ATTACHMENT_PLACES.size(); ++i) {
        const QByteArray place = ATTACHMENT_PLACES[i].toLatin1();
        objects.append("<< /Type /Filespec /F (" + place + ".txt) /UF (" + place + ".txt) /Desc (Notes from the " + place +
                       ") /EF << /F " + QByteArray::number(10 + ATTACHMENT_PLACES.size() + i) + " 0 R >> >>");
    }
    // A separate loop, because all the specifications have to come before the first stream.
    // Appending them in pairs would put the streams at the wrong numbers.
    for (const QString& place : ATTACHMENT_PLACES) {
        const QByteArray content = "Content of the " + place.toLatin1() + " attachment, kept apart.";
        objects.append("<< /Type /EmbeddedFile /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content +
                       "\nendstream");
    }
    return test::pdf_from_objects(objects);
}

TEST(Sanitize, AttachmentsGoFromEveryPlaceThatNamesThemAndTheCheckSaysSo)
{
    // The untouched bytes are kept because the check further down needs the original file together
    // with the list that sanitising produces.
    const QByteArray original = associated_files_pdf();
    auto doc = mupdf::Document::open_bytes(original);
    SanitizeOptions only_files{false, false, false, true, false, false, false, false};
    SanitizeResult r = sanitize(doc, only_files);
    // The catalog's file is named twice (the name tree and /AF) and counts once.
    EXPECT_EQ(r.removed, (QList<std::pair<QString, int>>{{"embedded_files", 7}}));
    ASSERT_EQ(r.attachments.size(), 7);
    QStringList names;
    for (const RemovedAttachment& a : r.attachments)
        names.append(a.name);
    // Both lists are sorted, so the test asks which attachments were reported and not in what
    // order they were found.
    names.sort();
    QStringList expected;
    for (const QString& place : ATTACHMENT_PLACES)
        expected.append(place + ".txt");
    expected.sort();
    EXPECT_EQ(names, expected);

    // The check finds every one of them in the untouched file...
    QList<int> left;
    // The check looks for the given attachments in the given file, so it can only run after
    // sanitize has returned them, even on the original. left receives one entry for each
    // attachment it still finds.
    const QList<Check> before = attachment_checks(original, r.attachments, &left);
    EXPECT_EQ(left.size(), 7);
    // Must stop the test when the list is empty, since the next lines read its first element.
    ASSERT_FALSE(before.isEmpty());
    EXPECT_EQ(before[0].title, "Attachments remain");
    EXPECT_EQ(before[0].status, Status::Fail);

    // ...and none in the sanitised one, which keeps the link and the comment.
    const VerificationReport report = verify_sanitized_document(doc, "doc.pdf", r, only_files);
    EXPECT_TRUE(report.passed()) << report.as_text().toStdString();
    EXPECT_EQ(report.checks.size(), 8);  // the attachments alone were asked for
    EXPECT_EQ(r.count("embedded_files"), 7);
    // The link and the square comment lose their /AF entry but are not removed themselves.
    EXPECT_EQ(doc.page_object(0).get("Annots").resolve().len(), 2);

    // Placed after the checks that don't need qpdf, so those still run on a machine without it.
    if (!test::tool_available("qpdf"))
        GTEST_SKIP() << "qpdf is not installed to read the written file";
    QTemporaryDir dir;
    mupdf::WriteOptions write;
    write.garbage = 1;
    write.compress = true;
    const QString path = dir.filePath("out.pdf");
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(doc.write(write));
    // Closing flushes the buffered bytes; qpdf opens the path as a separate process and could
    // otherwise see a short file.
    out.close();
    QByteArray qdf;
    // The file was written compressed, so its bytes can't be searched as they are. The --qdf form
    // decodes the streams, and disabling object streams writes each object out in plain text.
    ASSERT_EQ(test::run_tool("qpdf", {"--qdf", "--object-streams=disable", path, "-"}, &qdf), 0);
    // Three traces per place: the file name, the description and the content. They live in
    // different objects or entries, so one of them could stay behind after the others are gone.
    for (const QString& place : ATTACHMENT_PLACES)
        for (const QByteArray& trace : {place.toLatin1() + ".txt", "Notes from the " + place.toLatin1(),
                                        "Content of the " + place.toLatin1()})
            EXPECT_FALSE(qdf.contains(trace)) << trace.constData();
    // These are matched as prefixes, so "/EmbeddedFile" also catches the /EmbeddedFiles name tree.
    for (const char* key : {"/AF", "/EmbeddedFile", "/EF"})
        EXPECT_FALSE(qdf.contains(key)) << key;
}

}  // namespace
