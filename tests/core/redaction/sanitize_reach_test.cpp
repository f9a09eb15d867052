// Sanitising reaches everything of a kind wherever the file keeps it, and each "none left"
// line reads the written file on its own terms. Written files are read back with poppler
// and qpdf, not only MuPDF.
#include "core/redaction/leftovers.h"
#include "core/redaction/ocg.h"
#include "core/redaction/sanitize.h"
#include "pdf_builder.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;

namespace {

const QByteArray FONT = "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>";

QByteArray stream(const QByteArray& dict, const QByteArray& data)
{
    return "<< " + dict + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

QByteArray line(int y, const QByteArray& text) { return "BT /F1 10 Tf 20 " + QByteArray::number(y) + " Td (" + text + ") Tj ET "; }

QByteArray written(mupdf::Document& doc)
{
    mupdf::WriteOptions write;
    write.garbage = 1;
    return doc.write(write);
}

// What a second reader gets from a file: pdftotext's text, or qpdf's plain form of every
// object with streams decoded.
QByteArray second_reader(const QString& tool, const QByteArray& pdf)
{
    QTemporaryDir dir;
    const QString path = test::write_file(dir, "in.pdf", pdf);
    QByteArray out;
    if (tool == "pdftotext")
        EXPECT_EQ(test::run_tool("pdftotext", {path, "-"}, &out), 0);
    else
        EXPECT_EQ(test::run_tool("qpdf", {"--qdf", "--object-streams=disable", path, "-"}, &out), 0);
    return out;
}

const SanitizeOptions ONLY_LAYERS{false, false, false, false, false, true, false, false};
const SanitizeOptions ONLY_COMMENTS{false, false, false, false, false, false, true, false};
const SanitizeOptions ONLY_FORMS{false, false, false, false, false, false, false, true};
const SanitizeOptions ONLY_INFORMATION{true, false, false, false, false, false, false, false};

Check line_of(const QList<Check>& checks, const QString& title_start)
{
    for (const Check& c : checks)
        if (c.title.startsWith(title_start))
            return c;
    ADD_FAILURE() << "no line " << title_start.toStdString();
    return {};
}

// Group 10 is off, 11 on. Membership dictionaries 12.. pick content by policy and by
// expression; a chain of 40 forms ends in hidden text; a note's appearance draws some.
QByteArray optional_content_pdf()
{
    struct Block {
        QByteArray membership;
        QByteArray text;
    };
    const QList<Block> blocks = {
        {"/OCGs [11 0 R] /P /AllOff", "Alloff secret"},
        {"/VE [/And 11 0 R 10 0 R]", "Andexpr secret"},
        {"/VE [/Not [/Or 10 0 R 11 0 R]]", "Notor secret"},
        {"/VE [/Or 10 0 R [/Not 10 0 R]]", "Orexpr kept"},
        {"/VE [/Not 10 0 R]", "Notexpr kept"},
        // The expression decides, not the members and policy beside it.
        {"/OCGs [11 0 R] /P /AnyOn /VE [/And 10 0 R]", "Overruled secret"},
    };
    QByteArray content = line(700, "Visible words");
    QByteArray properties = "/H 10 0 R";
    QList<QByteArray> memberships;
    for (int i = 0; i < blocks.size(); ++i) {
        const QByteArray name = "/X" + QByteArray::number(i);
        content += "/OC " + name + " BDC " + line(680 - 20 * i, blocks[i].text) + "EMC ";
        properties += " " + name + " " + QByteArray::number(12 + i) + " 0 R";
        memberships.append("<< /Type /OCMD " + blocks[i].membership + " >>");
    }
    content += "/Fm0 Do";
    const int first_form = 12 + int(blocks.size());
    const int forms = 40;
    QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [10 0 R 11 0 R] /D << /OFF [10 0 R] >> >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 720] /Contents 4 0 R /Annots [5 0 R] /Resources << " + FONT +
            " /Properties << " + properties + " >> /XObject << /Fm0 " + QByteArray::number(first_form) + " 0 R >> >> >>",
        stream("", content),
        "<< /Type /Annot /Subtype /Square /Rect [150 100 290 140] /AP << /N 6 0 R >> >>",
        stream("/Type /XObject /Subtype /Form /BBox [150 100 290 140] /Resources << " + FONT +
                   " /Properties << /H 10 0 R >> >>",
               "/OC /H BDC BT /F1 10 Tf 155 125 Td (Note secret) Tj ET EMC BT /F1 10 Tf 155 105 Td (Note kept) Tj ET"),
        "<< >>", "<< >>", "<< >>",
        "<< /Type /OCG /Name (Off) >>",
        "<< /Type /OCG /Name (On) >>",
    };
    objects += memberships;
    for (int i = 0; i < forms; ++i) {
        const bool last = i == forms - 1;
        const QByteArray resources = last ? "<< " + FONT + " /Properties << /H 10 0 R >> >>"
                                          : "<< /XObject << /Fm" + QByteArray::number(i + 1) + " " +
                                                QByteArray::number(first_form + i + 1) + " 0 R >> >>";
        const QByteArray data = last ? "/OC /H BDC " + line(300, "Deep secret") + "EMC " + line(280, "Deep kept")
                                     : "/Fm" + QByteArray::number(i + 1) + " Do";
        objects.append(stream("/Type /XObject /Subtype /Form /BBox [0 0 300 720] /Resources " + resources, data));
    }
    return test::pdf_from_objects(objects);
}

TEST(SanitizeReach, HiddenContentGoesWhereverItIsSelectedAndTheCheckSeesWhatWasHidden)
{
    if (!test::tool_available("pdftotext"))
        GTEST_SKIP() << "pdftotext is not installed";
    const QByteArray original = optional_content_pdf();
    // Before: the written file's own drawing changes once every layer is on.
    EXPECT_EQ(pages_hiding_content(original), QList<int>{0});
    EXPECT_EQ(line_of(leftover_checks(original, ONLY_LAYERS), "Hidden layers").status, Status::Fail);

    auto doc = mupdf::Document::open_bytes(original);
    sanitize(doc, ONLY_LAYERS);
    const QByteArray out = written(doc);
    // Without layer settings a reader draws everything left: what was hidden must be gone.
    const QByteArray text = second_reader("pdftotext", out);
    for (const char* gone : {"Alloff", "Andexpr", "Notor", "Overruled", "Deep secret", "Note secret"})
        EXPECT_FALSE(text.contains(gone)) << gone << "\n" << text.constData();
    for (const char* kept : {"Visible words", "Orexpr kept", "Notexpr kept", "Deep kept", "Note kept"})
        EXPECT_TRUE(text.contains(kept)) << kept << "\n" << text.constData();
    const Check after = line_of(leftover_checks(out, ONLY_LAYERS), "Hidden layers");
    EXPECT_EQ(after.title, "Hidden layers: none left");
}

TEST(SanitizeReach, TheLayerCheckComparesTheDrawingWithEveryLayerOn)
{
    const auto page = [](const QByteArray& ocproperties, const QByteArray& tag) {
        return test::pdf_from_objects({
            "<< /Type /Catalog /Pages 2 0 R " + ocproperties + " >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R /Resources << " + FONT +
                " /Properties << /L 5 0 R /M 6 0 R >> >> >>",
            stream("", line(200, "Shown") + "/OC " + tag + " BDC " + line(100, "Layered") + "EMC"),
            "<< /Type /OCG /Name (Layer) >>",
            "<< /Type /OCMD /OCGs [5 0 R] /P /AllOff >>",
        });
    };
    struct Case {
        const char* what;
        QByteArray ocproperties, tag;
        QList<int> pages;
    };
    const QList<Case> cases = {
        {"a layer that is off", "/OCProperties << /OCGs [5 0 R] /D << /OFF [5 0 R] >> >>", "/L", {0}},
        {"every layer on", "/OCProperties << /OCGs [5 0 R] /D << >> >>", "/L", {}},
        {"all-off membership over a layer that is on", "/OCProperties << /OCGs [5 0 R] /D << >> >>", "/M", {0}},
        {"no layer settings", "", "/L", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pages_hiding_content(page(c.ocproperties, c.tag)), c.pages) << c.what;
}

// Comments of kinds old and new, each signed and with text; a link and a field stay.
QByteArray comments_pdf()
{
    const QByteArray said = "/T (Harriet Quimby) /Contents (Reserve pilot) /Rect [10 10 50 50]";
    return test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots [4 0 R 5 0 R 6 0 R 7 0 R 8 0 R 9 0 R] >>",
        "<< /Type /Annot /Subtype /Redact " + said + " /OverlayText (Quimby) >>",
        "<< /Type /Annot /Subtype /Projection " + said + " >>",
        "<< /Type /Annot /Subtype /Screen " + said + " >>",
        "<< /Type /Annot /Subtype /Text " + said + " >>",
        "<< /Type /Annot /Subtype /Link /Rect [60 60 90 90] /A << /S /URI /URI (https://example.com/) >> >>",
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /Rect [100 100 200 120] >>",
    });
}

TEST(SanitizeReach, EveryCommentKindGoesAndTheCheckNamesWhatStays)
{
    if (!test::tool_available("qpdf"))
        GTEST_SKIP() << "qpdf is not installed";
    const QByteArray original = comments_pdf();
    const Check before = line_of(leftover_checks(original, ONLY_COMMENTS), "Comments and markup");
    EXPECT_EQ(before.status, Status::Fail);
    EXPECT_EQ(before.detail, "4 still found in the written file: Projection (1), Redact (1), Screen (1), Text (1).");

    auto doc = mupdf::Document::open_bytes(original);
    EXPECT_EQ(sanitize(doc, ONLY_COMMENTS).count("comments"), 3);
    const QByteArray out = written(doc);
    const QByteArray qdf = second_reader("qpdf", out);
    for (const char* gone : {"/Projection", "/Screen", "/Text"})
        EXPECT_FALSE(qdf.contains(gone)) << gone;
    EXPECT_EQ(qdf.count("Reserve pilot"), 1);  // the mark's own
    for (const char* kept : {"/Link", "/Widget", "/Redact"})
        EXPECT_TRUE(qdf.contains(kept)) << kept;
    // A redaction mark waits to be applied and keeps its words; the line says so rather
    // than "none left".
    const Check after = line_of(leftover_checks(out, ONLY_COMMENTS), "Comments and markup");
    EXPECT_EQ(after.title, "Comments and markup: still in the file");
    EXPECT_EQ(after.detail, "1 still found in the written file: Redact (1).");
}

// A list with two of its items chosen only by their places, and a push button whose look
// was already cleared (as a redaction leaves it) but whose caption still names someone.
QByteArray form_pdf(const QByteArray& list_value)
{
    return test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 5 0 R] /DA (/Helv 10 Tf 0 g) "
        "/DR << /Font << /Helv << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots [4 0 R 5 0 R] >>",
        "<< /Type /Annot /Subtype /Widget /FT /Ch /Ff 2097152 /T (crew) /Rect [20 150 200 250] "
        "/Opt [(Pilot) (Navigator) (Engineer) (Radio)] " + list_value + " /I [1 3] /DA (/Helv 10 Tf 0 g) >>",
        "<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 65536 /T (go) /Rect [20 20 200 60] /DA (/Helv 12 Tf 0 g) "
        "/MK << /CA (Harriet Quimby) /RC (Harriet Quimby) /AC (Harriet Quimby) >> /AP << /N 6 0 R >> >>",
        stream("/Type /XObject /Subtype /Form /BBox [0 0 180 40]", "0.9 g 0 0 180 40 re f"),
    });
}

TEST(SanitizeReach, FormValuesLoseChosenItemsAndNothingIsDrawnFromACaption)
{
    if (const QString tool = test::missing_tool({"qpdf", "pdftotext"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " is not installed";
    // Chosen by place alone, the list still holds a value.
    EXPECT_EQ(line_of(leftover_checks(form_pdf(""), ONLY_FORMS), "Form field values").status, Status::Fail);

    auto doc = mupdf::Document::open_bytes(form_pdf("/V [(Navigator) (Radio)]"));
    sanitize(doc, ONLY_FORMS);
    const QByteArray out = written(doc);
    EXPECT_EQ(line_of(leftover_checks(out, ONLY_FORMS), "Form field values").title, "Form field values: none left");
    const QByteArray qdf = second_reader("qpdf", out);
    EXPECT_FALSE(qdf.contains("/I [")) << qdf.constData();
    // The button is not drawn anew from its caption.
    EXPECT_FALSE(second_reader("pdftotext", out).contains("Quimby"));
}

// Title and author of an article thread (listed, and one reached only from its bead), the
// catalog's private data and a layer's name.
QByteArray information_pdf()
{
    return test::pdf_from_objects(
        {
            "<< /Type /Catalog /Pages 2 0 R /Threads [4 0 R] /PieceInfo << /Editor << /Private (Harriet Quimby) >> >> "
            "/OCProperties << /OCGs [7 0 R] /D << >> >> >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /B [5 0 R 6 0 R] >>",
            "<< /I << /Title (Flight plan) /Author (Harriet Quimby) >> /F 5 0 R >>",
            "<< /T 4 0 R /N 5 0 R /V 5 0 R /P 3 0 R /R [0 0 100 100] >>",
            "<< /Type /Bead /T 8 0 R /N 6 0 R /V 6 0 R /P 3 0 R /R [0 100 100 200] >>",
            "<< /Type /OCG /Name (Quimby's notes) >>",
            "<< /I << /Subject (Channel crossing) >> /F 6 0 R >>",
            "<< /Title (Plans) >>",
        },
        "/Info 9 0 R");
}

TEST(SanitizeReach, DocumentInformationIncludesThreadsPrivateDataAndLayerNames)
{
    if (!test::tool_available("qpdf"))
        GTEST_SKIP() << "qpdf is not installed";
    const QByteArray original = information_pdf();
    const Check before = line_of(leftover_checks(original, ONLY_INFORMATION), "Document information");
    EXPECT_EQ(before.detail, "5 still found in the written file.");  // title, 3 thread entries, private data

    auto doc = mupdf::Document::open_bytes(original);
    // The same five, and the layer renamed.
    EXPECT_EQ(sanitize(doc, ONLY_INFORMATION).count("metadata"), 6);
    const QByteArray out = written(doc);
    const QByteArray qdf = second_reader("qpdf", out);
    for (const char* gone : {"Quimby", "Flight plan", "Channel crossing", "Plans", "/PieceInfo"})
        EXPECT_FALSE(qdf.contains(gone)) << gone;
    const Check after = line_of(leftover_checks(out, ONLY_INFORMATION), "Document information");
    EXPECT_EQ(after.title, "Document information: none left");
    // The layer stays, under a name that says nothing.
    EXPECT_EQ(after.detail, "The written file holds none. Its layers are named: Layer 1.");
}

}  // namespace
