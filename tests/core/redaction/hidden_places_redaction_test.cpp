// A removed name kept where no page shows it: in a layer that is off, in a note and its
// rich text, a field's value, scripts, metadata of the document, its pages and pictures.
// The check of the written file finds it in each place and names the place; with every
// kind of hidden information removed nothing of it is left for any reader.
#include "core/document/session.h"
#include "core/mupdf/content_objects.h"
#include "core/redaction/apply.h"
#include "core/redaction/hidden_names.h"
#include "core/redaction/sanitize.h"
#include "core/redaction/stale_signatures.h"
#include "core/redaction/verify.h"
#include "core/signing/digital.h"
#include "../signing/signing_fixture.h"
#include "pdf_builder.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using mupdf::Obj;

namespace {

// Takes two opposite corners, where QRectF's own four numbers would be a corner, a width and a
// height: box(70, 58, 160, 76) is 90 wide and 18 high.
QRectF box(double x0, double y0, double x1, double y1) { return QRectF(QPointF(x0, y0), QPointF(x1, y1)); }

// Builds a whole stream object. The length is counted in bytes from the data, so UTF-8 text and
// the one-byte picture get the right value; the line break before "endstream" isn't part of it.
QByteArray stream(const QByteArray& dict, const QByteArray& data)
{
    return "<< " + dict + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// One page, its objects and what they are given; `extra` objects are numbered from 6 on.
struct OnePage {
    QByteArray content;
    // Each entry is a complete object body. Their order matters, since the other members refer to
    // them by number, as in "/Annots [6 0 R]".
    QList<QByteArray> extra;
    QByteArray page;       // more of the page dictionary
    QByteArray catalog;    // more of the catalog
    QByteArray trailer;    // more of the trailer
    QByteArray resources;  // more of the page's resources
};

// Objects 1 to 5 are fixed: catalog, page tree, page, content and font. That is why the first of
// the extra ones is number 6. The other members are pasted as raw text into the dictionaries they
// belong to, so one left empty adds nothing.
QByteArray one_page(const OnePage& p)
{
    QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R " + p.catalog + " >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> " +
            p.resources + " >> " + p.page + " >>",
        stream("", p.content),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    };
    objects += p.extra;
    return test::pdf_from_objects(objects, p.trailer);
}

// Visible text at height 400, well away from the name that tests mark at 720, so it has to outlive
// the redaction.
const QByteArray SHOWN = "BT /F1 12 Tf 72 400 Td (A public line) Tj ET\n";

// The tests here build their PDFs from bytes and keep every file in a temporary directory that is
// deleted with the fixture.
class HiddenPlaces : public ::testing::Test {
protected:
    // Calls without a name share the path doc.pdf, so a test that needs two files at once has to
    // name one of them.
    QString write(const QByteArray& pdf, const QString& name = "doc.pdf") { return test::write_file(dir, name, pdf); }
    QTemporaryDir dir;
};

// Each place a file keeps a name, and how the failed check names it.
TEST_F(HiddenPlaces, TheCheckFindsTheTermWhereverTheFileKeepsItAndNamesThePlace)
{
    const QByteArray cyrillic = QStringLiteral("Гарриет Квимби").toUtf8();
    // The resources tie the name /MC0, used in the page content, to the layer in object 6. Without
    // this entry the marked text couldn't be traced to a layer.
    const QByteArray page_with_layer =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> /Properties << /MC0 6 0 R >> >> >>";
    // Each file keeps the term in a single place while its visible line says something else, so a
    // failing check can only come from that place. The spellings differ on purpose: split by
    // kerning, a line break or tags, escaped as %20 or &#x20;, joined by an underscore, spaced
    // out, or written in UTF-16. In the kerned case the number -278 moves the pen 0.278 of the
    // font size to the right, about 3.3 points at size 12, which reads as a space, while -28 is
    // only a small gap inside a word.
    const struct {
        const char* what;
        QByteArray pdf;
        QString term;
        QStringList holders;  // any of them
    } cases[] = {
        {"kerned text in a layer that is off",
         test::pdf_from_objects({"<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [6 0 R] /D << /OFF [6 0 R] >> >> >>",
                                 "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", page_with_layer,
                                 stream("", SHOWN + "/OC /MC0 BDC BT /F1 12 Tf 72 600 Td [(Harriet)-278(Quim)-28(b)28(y)] TJ ET EMC"),
                                 "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                                 "<< /Type /OCG /Name (Notes layer) >>"}),
         "Harriet Quimby", {"layer \"Notes layer\" on page 1"}},
        {"a note's text over two lines",
         one_page({SHOWN, {"<< /Type /Annot /Subtype /Text /Rect [9 9 29 29] /Contents (Call Harriet\\nQuimby back) >>"},
                  "/Annots [6 0 R]"}),
         "Harriet Quimby", {"note on page 1"}},
        {"a note's rich text",
         one_page({SHOWN, {"<< /Type /Annot /Subtype /Text /Rect [9 9 29 29] "
                          "/RC (<body><p><span>Harriet</span> Quimby</p></body>) >>"},
                  "/Annots [6 0 R]"}),
         "Harriet Quimby", {"note on page 1"}},
        {"Cyrillic in the document's XMP, written in UTF-8",
         one_page({SHOWN, {stream("/Type /Metadata /Subtype /XML", "<x:xmpmeta><dc:creator>" + cyrillic + "</dc:creator></x:xmpmeta>")},
                  {}, "/Metadata 6 0 R"}),
         QStringLiteral("Гарриет Квимби"), {"document metadata (XMP)"}},
        {"a picture's own XMP",
         one_page({SHOWN + "q 9 0 0 9 300 300 cm /Im1 Do Q",
                  {stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                          "/Metadata 7 0 R",
                          "\x80"),
                   stream("/Type /Metadata /Subtype /XML", "<rdf:li>Harriet&#x20;Quimby</rdf:li>")},
                  {}, {}, {}, "/XObject << /Im1 6 0 R >>"}),
         "Harriet Quimby", {"picture metadata"}},
        {"a percent-escaped link address",
         one_page({SHOWN, {"<< /Type /Annot /Subtype /Link /Rect [9 9 29 29] /A << /S /URI "
                          "/URI (https://example.com/find?q=Harriet%20Quimby) >> >>"},
                  "/Annots [6 0 R]"}),
         "Harriet Quimby", {"link address"}},
        {"a field's name",
         one_page({SHOWN, {"<< /Type /Annot /Subtype /Widget /FT /Tx /T (Harriet_Quimby) /Rect [9 9 29 29] >>"},
                  "/Annots [6 0 R]", "/AcroForm << /Fields [6 0 R] >>"}),
         "Harriet Quimby", {"field name"}},
        {"a field's rich-text value",
         one_page({SHOWN, {"<< /Type /Annot /Subtype /Widget /FT /Tx /T (contact) /V () /RV (<p>Harriet Quimby</p>) /Rect [9 9 29 29] >>"},
                  "/Annots [6 0 R]", "/AcroForm << /Fields [6 0 R] >>"}),
         "Harriet Quimby", {"field value"}},
        {"the document properties in UTF-16",
         one_page({SHOWN, {"<< /Title <FEFF00480061007200720069006500740020005100750069006D00620079> >>"}, {}, {}, "/Info 6 0 R"}),
         "Harriet Quimby", {"document properties"}},
        {"a bookmark",
         one_page({SHOWN, {"<< /Type /Outlines /First 7 0 R /Last 7 0 R /Count 1 >>",
                          "<< /Title (About Harriet   Quimby) /Parent 6 0 R /Dest [3 0 R /Fit] >>"},
                  {}, "/Outlines 6 0 R"}),
         "Harriet Quimby", {"bookmark"}},
        {"an XFA form's script",
         one_page({SHOWN, {stream("", "<template><subform><event><script>app.alert('Harriet Quimby')</script></event></subform></template>")},
                  {}, "/AcroForm << /Fields [] /XFA [(template) 6 0 R] >>"}),
         "Harriet Quimby", {"XFA form"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The term is handed over directly and no redaction runs, so this tries the check alone on
        // a file that still holds the name.
        const VerificationReport r = verify_redaction(write(c.pdf), {c.term}, {});
        EXPECT_FALSE(r.passed()) << r.as_text().toStdString();
        bool named = false;
        // A check's detail can list several holders joined by "; ". The parts are compared whole,
        // because a search inside the text would take "note on page 12" for "note on page 1".
        for (const Check& check : r.failures())
            for (const QString& part : check.detail.split(QStringLiteral("; ")))
                named = named || c.holders.contains(part);
        EXPECT_TRUE(named) << c.holders.join(" | ").toStdString() << "\n" << r.as_text().toStdString();
    }
}

// Every place at once, in a page whose visible name is marked. `comments` etc. are the
// places the hidden name lives in.
QByteArray everywhere_pdf()
{
    // Four things are drawn: the visible name at height 720, the public line at 400, the same name
    // in the switched-off layer at 600, and the picture that carries its own metadata.
    const QByteArray content = "BT /F1 12 Tf 72 720 Td (Harriet Quimby) Tj ET\n" + SHOWN +
                               "/OC /MC0 BDC BT /F1 12 Tf 72 600 Td [(Harriet)-278(Quim)-28(b)28(y)] TJ ET EMC\n"
                               "q 9 0 0 9 300 300 cm /Im1 Do Q\n";
    // An object's number is its position in this list, counted from 1: the note is 6, the link 7,
    // the picture 9, the field 12, the XFA template 13 and the structure element 16. The tests
    // look objects up by these numbers and the strings refer to each other by them, so a new
    // object belongs at the end.
    return test::pdf_from_objects(
        {
            "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [10 0 R] /D << /OFF [10 0 R] >> >> /Metadata 11 0 R "
            "/AcroForm << /Fields [12 0 R] /XFA [(template) 13 0 R] >> /StructTreeRoot 14 0 R /MarkInfo << /Marked true >> >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /StructParents 0 "
            "/Resources << /Font << /F1 5 0 R >> /Properties << /MC0 10 0 R >> /XObject << /Im1 9 0 R >> >> "
            "/Annots [6 0 R 12 0 R 7 0 R] /Metadata 8 0 R >>",
            stream("", content),
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
            // A note the structure tree points at.
            "<< /Type /Annot /Subtype /Text /Rect [400 700 420 720] /Contents (Call Harriet\\nQuimby back) "
            "/RC (<body><p><span>Harriet</span> Quimby</p></body>) /StructParent 1 >>",
            "<< /Type /Annot /Subtype /Link /Rect [400 500 450 520] /A << /S /Rendition /OP 4 "
            "/JS (app.alert\\('Harriet Quimby'\\)) >> >>",
            stream("/Type /Metadata /Subtype /XML", "<x:xmpmeta><dc:title>Harriet Quimby, page</dc:title></x:xmpmeta>"),
            stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Metadata 15 0 R",
                   "\x80"),
            "<< /Type /OCG /Name (Notes layer) >>",
            stream("/Type /Metadata /Subtype /XML",
                   "<x:xmpmeta><dc:creator>Harriet Quimby</dc:creator><dc:title>" + QStringLiteral("Гарриет Квимби").toUtf8() +
                       "</dc:title></x:xmpmeta>"),
            "<< /Type /Annot /Subtype /Widget /FT /Tx /T (contact) /V () /RV (<p>Harriet Quimby</p>) "
            "/Rect [400 300 500 320] /A << /S /Rendition /OP 0 /JS (this.print\\('Harriet Quimby'\\)) >> >>",
            stream("", "<template><subform><event><script>app.alert('Harriet Quimby')</script></event></subform></template>"),
            "<< /Type /StructTreeRoot /K 16 0 R /ParentTree 17 0 R >>",
            stream("/Type /Metadata /Subtype /XML", "<rdf:li>Harriet Quimby</rdf:li>"),
            "<< /Type /StructElem /S /Annot /P 14 0 R /Pg 3 0 R /K << /Type /OBJR /Obj 6 0 R >> >>",
            "<< /Nums [1 16 0 R] >>",
            "<< /Title (Flights of Harriet Quimby) >>",
        },
        "/Info 18 0 R");
}

// What any reader could still take from a file: the term's bytes in every spelling in
// qpdf's uncompressed rewrite, and the text of poppler and Ghostscript.
QStringList traces(const QString& file)
{
    QStringList found;
    // A tool that isn't installed adds nothing to the list, so an empty result means something
    // only when the caller has made sure that all three tools are there.
    if (test::tool_available("qpdf")) {
        QByteArray qdf;
        // In this form streams are uncompressed and objects aren't packed into object streams, so
        // a plain byte search reaches both dictionaries and contents.
        test::run_tool("qpdf", {"--qdf", "--object-streams=disable", file, "-"}, &qdf);
        // Lowering the whole file lets one search find text in either case and hexadecimal strings
        // whose digits are written as capitals.
        const QByteArray low = qdf.toLower();
        for (const QString& word : {QStringLiteral("Harriet"), QStringLiteral("Quimby"), QStringLiteral("Гарриет")}) {
            QByteArray utf16;
            // UTF-16 is written high byte first, the order PDF text strings use: "H" becomes 00
            // 48.
            for (QChar c : word)
                utf16 += QByteArray(1, char(c.unicode() >> 8)) + QByteArray(1, char(c.unicode() & 0xff));
            // The hexadecimal forms are made from the word as it is spelled, before any lowering:
            // "Harriet" gives 48617272696574. The plain forms are lowered to match the lowered
            // file.
            for (const QByteArray& form : {word.toLatin1().toLower(), word.toUtf8().toLower(), utf16.toLower(),
                                           word.toUtf8().toHex(), utf16.toHex()})
                if (low.contains(form))
                    found.append("qpdf: " + QString::fromLatin1(form.toHex()));
        }
    }
    if (test::tool_available("pdftotext")) {
        QByteArray text;
        test::run_tool("pdftotext", {file, "-"}, &text);
        if (text.contains("Quimby"))
            found.append("pdftotext");
    }
    // Ghostscript's txtwrite device extracts text with a different reader from poppler's, and may
    // see what the other leaves out.
    if (test::tool_available("gs")) {
        QByteArray text;
        test::run_tool("gs", {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=txtwrite", "-sOutputFile=-", file}, &text);
        if (text.contains("Quimby"))
            found.append("txtwrite");
    }
    return found;
}

TEST_F(HiddenPlaces, EveryBoxTickedLeavesNothingOfTheNameAndNoneTickedFails)
{
    // Needed because traces() passes over a missing tool in silence, which would make the empty
    // list expected below prove nothing.
    if (const QString tool = test::missing_tool({"qpdf", "pdftotext", "gs"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " is not installed";
    auto session = PdfSession::open(write(everywhere_pdf()));
    // Marks count from the top of the page. The name's baseline is at 720 on a page 792 high, so
    // 72 from the top, and the box spans 58 to 76. Across, the text runs from 72 to about 153,
    // inside 70 to 160. Only this visible name is marked; the hidden ones have no mark.
    add_mark(*session, MarkSpec{"00000000000000aa", 0, {box(70, 58, 160, 76)}, "Text"});

    // Default options switch on every kind of removal, whereas the second run below leaves the
    // argument out and removes only what is marked.
    const RedactionResult all = redact_to_file(*session, dir.filePath("all.pdf"), {}, SanitizeOptions{});
    EXPECT_TRUE(all.report.passed()) << all.report.as_text().toStdString();
    EXPECT_EQ(traces(all.output), QStringList());
    // Each kind's line comes from reading the written file, not from the removal's count.
    QStringList none_left;
    for (const Check& c : all.report.checks)
        if (c.title.endsWith(": none left"))
            none_left.append(c.title);
    // The number is tied to the titles ending in ": none left", so a new kind of hidden
    // information with such a line changes it.
    EXPECT_EQ(none_left.size(), 7) << all.report.as_text().toStdString();
    // The page keeps what was not marked.
    QByteArray text;
    test::run_tool("pdftotext", {all.output, "-"}, &text);
    EXPECT_TRUE(text.contains("A public line")) << text.constData();

    // Writes a second copy from the same session and the same mark. The visible name goes again,
    // but the hidden ones stay, so the check has to fail and name their holders.
    const RedactionResult none = redact_to_file(*session, dir.filePath("none.pdf"), {});
    EXPECT_FALSE(none.report.passed()) << none.report.as_text().toStdString();
    const QString said = none.report.as_text();
    for (const char* holder : {"layer \"Notes layer\" on page 1", "note on page 1", "field value", "script",
                               "document metadata (XMP)", "picture metadata", "page metadata on page 1",
                               "document properties", "XFA form"})
        EXPECT_TRUE(said.contains(QLatin1String(holder))) << holder << "\n" << said.toStdString();
    // Also shows that traces() is able to find the name in such a file, which gives the empty list
    // above its weight.
    EXPECT_FALSE(traces(none.output).isEmpty());
}

// What the removal itself leaves in the document, read back without the check.
TEST_F(HiddenPlaces, EachKindGoesWhereverTheFileKeepsIt)
{
    auto doc = mupdf::Document::open_bytes(everywhere_pdf());
    // Works on the open document in place and returns counts by kind, so the objects can be looked
    // up below without writing and reading a file.
    const SanitizeResult r = sanitize(doc, SanitizeOptions{});
    // Three metadata streams: the document's, the page's and the picture's.
    EXPECT_EQ(r.count("xmp_metadata"), 3);
    EXPECT_EQ(r.count("comments"), 1);
    // The structure tree no longer points at the note, and the note holds nothing.
    EXPECT_FALSE(doc.object(16).resolve().get("K"));
    // The note's object keeps its number but is emptied. Dropping it from the page alone would
    // leave its text in the file for whoever reads the objects directly.
    EXPECT_EQ(doc.object(6).resolve().dict_len(), 0);
    // The field's rich-text value and both rendition scripts are gone; the actions stay.
    EXPECT_FALSE(doc.object(12).resolve().get("RV"));
    EXPECT_FALSE(doc.object(12).resolve().get_path("A/JS"));
    EXPECT_FALSE(doc.object(7).resolve().get_path("A/JS"));
    // Only the script is taken from the action; its type stays, so the link still holds a
    // well-formed dictionary.
    EXPECT_TRUE(doc.object(7).resolve().get_path("A/S").resolve().is_name("Rendition"));
    for (const char* gone : {"Metadata"}) {
        EXPECT_FALSE(doc.page_object(0).get(gone));
        EXPECT_FALSE(doc.object(9).resolve().get(gone));
    }

    // Scripts of an XFA form the values step keeps (form values unticked) go by themselves.
    auto scripts_only = mupdf::Document::open_bytes(everywhere_pdf());
    // The flags are set by position, and the fifth is the one for scripts. A member added or moved
    // in SanitizeOptions would silently change what this list switches on.
    const SanitizeOptions javascript{false, false, false, false, true, false, false, false};
    EXPECT_EQ(sanitize(scripts_only, javascript).count("javascript"), 3);  // two renditions, one XFA script
    // The bare word covers the opening and the closing tag as well, so the element has to be gone
    // and not merely emptied.
    EXPECT_FALSE(scripts_only.object(13).read_stream().contains("script"));
    mupdf::WriteOptions plain;
    // The check is given the written bytes, not the open document, so it judges what a reader of
    // the file would get.
    for (const Check& c : leftover_checks(scripts_only.write(plain), javascript))
        EXPECT_EQ(c.status, Status::Pass) << c.title.toStdString();
    // The untouched file: every kind is found by the reading of the file alone.
    for (const Check& c : leftover_checks(everywhere_pdf(), SanitizeOptions{}))
        EXPECT_EQ(c.status, c.title.startsWith("Bookmarks") ? Status::Pass : Status::Fail) << c.title.toStdString();
}

// Actions and destinations chained deeper than any fixed limit a walk could keep.
TEST_F(HiddenPlaces, DeepActionChainsAreFollowedToTheirEnd)
{
    // The innermost actions: a script for one chain and a jump to a named destination for the
    // other. They are what has to be found at the end.
    QByteArray chain = "<< /S /JavaScript /JS (app.alert\\(1\\)) >>";
    QByteArray go = "<< /S /GoTo /D (sec.SecretPlan) >>";
    // Each round wraps the chain so far as the /Next of a new jump. After 70 rounds the first
    // action sits 71st in line, and a walk that stopped earlier would miss it.
    for (int i = 0; i < 70; ++i) {
        chain = "<< /S /GoTo /D [3 0 R /Fit] /Next " + chain + " >>";
        go = "<< /S /GoTo /D [3 0 R /Fit] /Next " + go + " >>";
    }
    // The destination's name stands in two places, the name tree and the last action of the second
    // link, and both have to change together or the link would point at nothing.
    const QByteArray pdf = one_page({SHOWN,
                                    {"<< /Type /Annot /Subtype /Link /Rect [9 9 29 29] /A " + chain + " >>",
                                     "<< /Type /Annot /Subtype /Link /Rect [40 9 60 29] /A " + go + " >>"},
                                    "/Annots [6 0 R 7 0 R]", "/Names << /Dests << /Names [(sec.SecretPlan) [3 0 R /Fit]] >> >>"});
    auto doc = mupdf::Document::open_bytes(pdf);
    // Returns the names that held the term and takes them out of the document itself, so this has
    // to run before the file is written.
    const TermNames names = take_term_names(doc, {"SecretPlan"});
    EXPECT_EQ(names.destinations, QStringList{"sec.SecretPlan"});
    const SanitizeOptions javascript{false, false, false, false, true, false, false, false};
    // Follows the first link's chain to its script. Like the step before, it edits the open
    // document, and the write below shows the effect of both.
    sanitize(doc, javascript);
    const QByteArray written = doc.write({});
    // The term must be missing from the whole file, so neither the name tree nor the deep action
    // may keep the old name.
    EXPECT_FALSE(written.contains("SecretPlan"));
    EXPECT_FALSE(written.contains("app.alert"));
    for (const Check& c : leftover_checks(written, javascript))
        EXPECT_EQ(c.status, Status::Pass) << c.title.toStdString();
}

// A portfolio whose files all go is a plain document; a note's file is listed with the rest.
TEST_F(HiddenPlaces, APortfolioWithoutFilesIsAPlainDocument)
{
    // Object 7 describes the first file and is listed in the catalog's name tree. Object 9
    // describes the second, which is reached only through the annotation in object 10, so a
    // removal that read the tree alone would miss it.
    const QByteArray pdf = one_page({
        SHOWN,
        {stream("/Type /EmbeddedFile", "first file"), "<< /Type /Filespec /F (a.txt) /UF (a.txt) /EF << /F 6 0 R >> >>",
         stream("/Type /EmbeddedFile", "note's file"), "<< /Type /Filespec /F (note.txt) /UF (note.txt) /EF << /F 8 0 R >> >>",
         "<< /Type /Annot /Subtype /FileAttachment /Rect [9 9 29 29] /FS 9 0 R >>"},
        "/Annots [10 0 R]", "/Collection << /Type /Collection /View /D >> /Names << /EmbeddedFiles << /Names [(a.txt) 7 0 R] >> >>"});
    auto doc = mupdf::Document::open_bytes(pdf);
    const SanitizeResult r = sanitize(doc, SanitizeOptions{});
    // This entry tells a viewer to present the document as a collection of files, which makes no
    // sense once none are left.
    EXPECT_FALSE(doc.catalog().get("Collection"));
    QStringList listed;
    for (const RemovedAttachment& a : r.attachments)
        listed.append(a.name);
    // Sorted so that the test doesn't depend on the order in which the two files are found.
    listed.sort();
    EXPECT_EQ(listed, (QStringList{"a.txt", "note.txt"}));
}

// The redacted copy of a certified file: the old signature and certification would claim
// bytes that changed, so neither is written, and the report says so.
TEST_F(HiddenPlaces, ACertifiedFileGivesACopyWithoutItsSignature)
{
    if (!test::tool_available("pdfsig"))
        GTEST_SKIP() << "pdfsig is not installed";
    const auto provider = test::alice_provider(dir);
    const QString source = write(one_page({"BT /F1 12 Tf 72 720 Td (Harriet Quimby) Tj ET\n" + SHOWN, {}}), "unsigned.pdf");
    signing::SignOptions options;
    // The word names the changes that are allowed, not a missing certification: the signed file is
    // certified at level 1, which permits no changes.
    options.certify = QStringLiteral("none");
    const QString signed_path =
        signing::sign_pdf(source, dir.filePath("signed.pdf"), *provider, 0, QRectF(72, 300, 200, 60), options);
    // Makes sure that the source really is certified; otherwise the absence of a certification in
    // the copy would show nothing.
    EXPECT_EQ(certification_level(mupdf::Document::open_file(signed_path)), 1);

    auto session = PdfSession::open(signed_path);
    add_mark(*session, MarkSpec{"00000000000000aa", 0, {box(70, 58, 160, 76)}, "Text"});
    const RedactionResult r = redact_to_file(*session, dir.filePath("out.pdf"), {});
    EXPECT_EQ(r.signatures, (DroppedSignatures{1, 1}));
    EXPECT_TRUE(r.report.passed()) << r.report.as_text().toStdString();
    // The check is compared as a whole, with its status, title and detail, so any change to the
    // report's wording has to be made here too.
    EXPECT_TRUE(r.report.checks.contains(Check{
        Status::Pass, "Signatures removed",
        "The copy carries none of the original's 1 signature(s): they signed content that has changed. The original "
        "was certified (no changes allowed); the copy is not."}))
        << r.report.as_text().toStdString();
    const auto out = mupdf::Document::open_file(r.output);
    // A certified document's catalog points at its certifying signature through this entry. Left
    // behind, it would go on claiming a certification for changed content.
    EXPECT_FALSE(out.catalog().get("Perms"));
    EXPECT_TRUE(signing::validate_signatures(r.output).isEmpty());
    QByteArray said;
    test::run_tool("pdfsig", {r.output}, &said);
    // The field stays, empty: nothing claims the changed bytes.
    EXPECT_TRUE(said.contains("The signature form field is not signed.")) << said.constData();
    // A signature lists the stretches of the file it covers under this name, so its absence from
    // the output backs up that no signature is left.
    EXPECT_FALSE(said.contains("ByteRange")) << said.constData();
}

}  // namespace
