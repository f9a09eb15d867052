// Applying redactions into a new file: what goes, what stays, the order of the steps and
// what happens to the open document.
#include "core/document/properties.h"
#include "core/document/session.h"
#include "core/mupdf/render.h"
#include "core/redaction/apply.h"
#include "core/redaction/ocg.h"
#include "core/text/text_search.h"
#include "pdf_builder.h"
#include "picture_pages.h"
#include "ppm.h"
#include "test_pki.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using mupdf::Obj;

namespace {

// Takes two opposite corners, where QRectF itself takes a corner and a size. Mark boxes use page
// space with y running down from the top, while the PDF sources below count y up from the foot of
// a 792-point page. Text with its baseline at y 720 therefore lies at 792 - 720 = 72 here, inside
// a box from 58 to 76.
QRectF box(double x0, double y0, double x1, double y1) { return QRectF(QPointF(x0, y0), QPointF(x1, y1)); }

// `count` bytes of repeatable noise: pictures whose every pixel differs from its neighbours.
QByteArray noise(int count, quint32 seed)
{
    // A linear congruential generator whose unsigned arithmetic wraps at 32 bits, so one seed
    // gives the same bytes on every run and platform. Each byte comes from bits 16 to 23, because
    // the lowest bits of such a generator repeat after very short cycles.
    QByteArray out;
    for (int i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        out += char((seed >> 16) & 0xff);
    }
    return out;
}

// Two pages drawing one shared content stream (object 5): "Secret plan" at the top, a blue
// line at y 600 and "Public note" below. Page 1 carries a comment with its pop-up, a field
// widget, a link and, away from the marks, a square comment and a second link.
QByteArray fixture(const QByteArray& info = {})
{
    // The line ends at x 140.25 because that number occurs nowhere else in the fixture. Finding
    // "140.25" in a page's content therefore tells whether the path operators themselves are still
    // there, which a rendered picture with a box on top could not show.
    const QByteArray content =
        "BT /F1 12 Tf 72 720 Td (Secret plan) Tj ET\n0 0 1 RG 2 w 80 600 m 140.25 600 l S\n"
        "BT /F1 12 Tf 72 500 Td (Public note) Tj ET\n";
    // A string's place in the list is its object number, counted from 1: the catalog is object 1,
    // the shared stream object 5, the second link object 13. Inserting an entry anywhere but at
    // the end shifts the later numbers, and every "n 0 R" reference has to follow.
    QList<QByteArray> objs = {
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [9 0 R] >> >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 6 0 R >> >> /Contents 5 0 R "
        "/Annots [7 0 R 8 0 R 10 0 R 11 0 R 12 0 R 13 0 R] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 6 0 R >> >> /Contents 5 0 R >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Type /Annot /Subtype /Text /Rect [80 718 90 728] /Contents (about the secret) /Popup 8 0 R >>",
        "<< /Type /Annot /Subtype /Popup /Rect [400 600 500 700] /Parent 7 0 R >>",
        "<< /FT /Tx /T (code) /V (Secret value) /DV (Secret default) /Kids [10 0 R] >>",
        "<< /Type /Annot /Subtype /Widget /Parent 9 0 R /Rect [75 715 100 730] >>",
        "<< /Type /Annot /Subtype /Link /Rect [70 712 105 735] /A << /S /URI /URI (http://example.com/) >> >>",
        "<< /Type /Annot /Subtype /Square /Rect [300 300 350 350] >>",
        "<< /Type /Annot /Subtype /Link /Rect [300 400 350 420] /A << /S /URI /URI (http://example.org/) >> >>",
    };
    QByteArray trailer;
    // The thirteen objects above make the information dictionary object 14, the number the trailer
    // names. The title is pasted between parentheses as it is, so it must not hold a backslash or
    // an unbalanced parenthesis. With an empty title the file has no information dictionary at
    // all.
    if (!info.isEmpty()) {
        objs << "<< /Title (" + info + ") >>";
        trailer = "/Info 14 0 R";
    }
    return test::pdf_from_objects(objs, trailer);
}

// Gives each test its own temporary folder and an open session on a file inside it. Tests that
// need other marks or another file skip open() and assign the session themselves.
class ApplyRedactions : public ::testing::Test {
protected:
    // Both marks go on page index 0. In 12-point Helvetica "Secret" is 34.7 points wide, so from x
    // 72 it ends near 106.7 and "plan" starts near 110. The box's right edge at 108 falls in the
    // space between them, which is why the tests can expect "plan" to survive.
    void open(const QByteArray& bytes)
    {
        session = PdfSession::open(test::write_file(dir, "doc.pdf", bytes));
        // "Secret" on both pages' shared stream is marked on page 1 only, with the line.
        add_mark(*session, MarkSpec{"00000000000000aa", 0, {box(70, 58, 108, 76)}, "Area"});
        // The line at PDF y 600 lies at 192 in this space, and its run from x 80 to 140.25 fits
        // wholly inside the box. It is covered completely, so no shortened piece of it has to
        // remain.
        add_mark(*session, MarkSpec{"00000000000000bb", 0, {box(70, 182, 150, 202)}, "Area"});
    }
    // Hidden files are listed too, so a temporary file with a leading dot left over from writing
    // shows up in a comparison with the expected names. Subfolders are left out, and the names
    // come sorted, as QDir does by default.
    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }

    // Declared before the session so that it is destroyed after it: members go in reverse order,
    // and the folder should be deleted only once the session on a file inside it is gone.
    QTemporaryDir dir;
    std::unique_ptr<PdfSession> session;
};

// Lists the subtypes in the order of the page's annotation array, so comparing with a list checks
// both what is left and its order. A page without such an array gives an empty list, since the
// loop condition tests is_array() before it asks for a length.
QStringList annot_subtypes(const mupdf::Document& doc, int page)
{
    QStringList out;
    const Obj annots = doc.page_object(page).get("Annots").resolve();
    for (int i = 0; annots.is_array() && i < annots.len(); ++i)
        out.append(QString::fromLatin1(annots.at(i).resolve().get("Subtype").resolve().name()));
    return out;
}

// Runs the whole path once on the shared-stream fixture: two marks on page 1, a new file as
// target, no sanitising and no protection. It then looks at the result from four sides: the
// returned counts, the structure as MuPDF reads it, the text as pdftotext reads it, and the raw
// bytes.
TEST_F(ApplyRedactions, WhatLiesUnderTheMarksGoesAndEverythingElseStays)
{
    open(fixture());
    // Nothing has created the folder "out" at this point, so writing the target has to create it
    // as well.
    const QString target = dir.filePath("out/doc_redacted.pdf");
    RedactionOptions options;
    // The spaces around the word are part of the input. The check further down looks for the word
    // alone, so it holds whether or not they reach the page.
    options.overlay_text = " REDACTED ";
    const RedactionResult r = redact_to_file(*session, target, options);

    EXPECT_EQ(r.output, target);
    EXPECT_EQ(r.pages_redacted, 1);
    EXPECT_EQ(r.marks_applied, 2);
    // The comment's pop-up lies far from both boxes, at 400 to 500 across, yet it goes with its
    // comment. It is not counted by itself: "annotations" is 1 although both the Text and the
    // Popup entry are missing from the list of subtypes checked below.
    EXPECT_EQ(r.overlapping_removed, (RemovedCounts{{"annotations", 1}, {"links", 1}, {"form fields", 1}}));
    // No sanitising options were passed, and the result says so with an empty optional instead of
    // an empty list of removed things.
    EXPECT_FALSE(r.sanitized.has_value());
    // The text under the first mark is the field's drawn value; it went with the field.
    EXPECT_EQ(r.report.summary(), "Passed: no redacted content could be found in the output.")
        << r.report.as_text().toStdString();

    auto out = mupdf::Document::open_file(target);
    // An assertion that ends the test, because the lines below read page index 1.
    ASSERT_EQ(out.page_count(), 2);
    const QByteArray page1 = page_content(out, 0);
    const QByteArray page2 = page_content(out, 1);
    // The page that shared its stream keeps all of it; the line under the second box is gone
    // from page 1 itself, not just painted over.
    EXPECT_TRUE(page2.contains("(Secret plan)")) << page2.constData();
    EXPECT_TRUE(page2.contains("140.25")) << page2.constData();
    EXPECT_FALSE(page1.contains("140.25")) << page1.constData();
    EXPECT_FALSE(page1.contains("Secret")) << page1.constData();
    EXPECT_TRUE(page1.contains("REDACTED")) << page1.constData();
    // The square comment and the second link lie clear of both boxes and keep their original
    // order. The Text, Popup, Widget and first Link entries in front of them are gone.
    EXPECT_EQ(annot_subtypes(out, 0), (QStringList{"Square", "Link"}));
    // The field lost its only widget: its value must not stay behind.
    EXPECT_FALSE(out.catalog().get_path("AcroForm/Fields").resolve().len() > 0);
    // When the folder exists it must hold exactly one file, counting hidden ones. A temporary file
    // left beside the output would make it two.
    EXPECT_FALSE(QFile::exists(dir.filePath("out")) && QDir(dir.filePath("out")).entryList(QDir::Hidden | QDir::Files).size() != 1);

    // The open document keeps its marks and is not touched.
    EXPECT_EQ(list_marks(*session).size(), 2);
    // Adding the marks made the session modified, and writing a redacted copy to another path does
    // not count as saving it.
    EXPECT_TRUE(session->is_modified());

    // The command-line tools are a second opinion from other PDF readers. Where one isn't
    // installed its block is skipped, and the checks made through MuPDF still decide the test.
    if (test::tool_available("pdftotext")) {
        QByteArray text;
        ASSERT_EQ(test::run_tool("pdftotext", {"-f", "1", "-l", "1", target, "-"}, &text), 0);
        EXPECT_FALSE(text.contains("Secret")) << text.constData();
        EXPECT_TRUE(text.contains("plan")) << text.constData();
        EXPECT_TRUE(text.contains("Public note")) << text.constData();
    }
    if (test::tool_available("qpdf")) {
        QByteArray log;
        // With --check, qpdf exits with 0 only if it found neither errors nor warnings, so this
        // also rules out damage that a reader would quietly repair.
        EXPECT_EQ(test::run_tool("qpdf", {"--check", target}, &log), 0) << log.constData();
        // Searching the file's bytes also finds a plainly stored field dictionary that nothing
        // refers to any more. Walking the form from the catalog, as above, would miss such an
        // orphan.
        const QByteArray raw = test::read_file(target);
        EXPECT_FALSE(raw.contains("Secret value"));
        EXPECT_FALSE(raw.contains("Secret default"));
    }
}

// Checks the two helper functions by themselves, without a document: the text size that suits a
// box and the text colour that stays readable on a fill.
TEST_F(ApplyRedactions, OverlayTextSizeAndColourFollowTheBox)
{
    // The same word gets smaller with its box: 12 in 100 x 20 points, 7 in 40 x 10 and 4 in 10 x
    // 5. The comparison allows only rounding noise, so a size such as 6.9 would fail.
    EXPECT_DOUBLE_EQ(overlay_fontsize(box(0, 0, 100, 20), "REDACTED"), 12);
    EXPECT_DOUBLE_EQ(overlay_fontsize(box(0, 0, 40, 10), "REDACTED"), 7);
    EXPECT_DOUBLE_EQ(overlay_fontsize(box(0, 0, 10, 5), "REDACTED"), 4);
    // Empty text has nothing to fit. It gets 11 in the very box that brings the word down to 4, so
    // the box must not shrink it.
    EXPECT_DOUBLE_EQ(overlay_fontsize(box(0, 0, 10, 5), ""), 11);
    struct Case {
        Rgb fill, text;
    };
    // The expected colours follow perceived brightness, not the plain average of the channels.
    // Pure red and pure green have the same average, but with the usual weights red is about 0.30
    // and takes white text, while green is about 0.59 and takes black. Mid grey at 0.5 still
    // counts as dark.
    for (const Case& c : QList<Case>{{{0, 0, 0}, {1, 1, 1}},
                                     {{1, 1, 1}, {0, 0, 0}},
                                     {{0.5, 0.5, 0.5}, {1, 1, 1}},
                                     {{1, 0, 0}, {1, 1, 1}},
                                     {{0, 1, 0}, {0, 0, 0}}})
        EXPECT_EQ(overlay_text_color(c.fill), c.text) << c.fill[0] << " " << c.fill[1] << " " << c.fill[2];
}

// Covers the two ways a run ends early, a document without marks and a progress callback that says
// stop. Both must leave the folder as it was.
TEST_F(ApplyRedactions, NothingIsWrittenWithoutMarksOrAfterCancel)
{
    // Opened directly and not through open(), which would add the two marks that this part needs
    // to be absent.
    session = PdfSession::open(test::write_file(dir, "doc.pdf", fixture()));
    try {
        redact_to_file(*session, dir.filePath("a.pdf"), {});
        // Reached only if the call returned normally. FAIL() then ends the test, so the cancelling
        // part below doesn't run on a wrong footing.
        FAIL() << "no error";
    } catch (const PdfError& e) {
        EXPECT_EQ(e.message(), "There are no redaction marks to apply.");
    }
    add_mark(*session, MarkSpec{"00000000000000aa", 0, {box(70, 58, 108, 76)}, "Area"});
    // One stage comes while the text under the marks is read and the other while pages are being
    // changed. Both rounds use the same session, so being cancelled in the first must leave it fit
    // for the second.
    for (const QString& stage : {QStringLiteral("Reading the text under redaction mark"),
                                 QStringLiteral("Applying redactions: marked page")}) {
        // Returning false asks for the stop. The text is compared in full, so a reworded stage
        // message would never match, the run would finish, and the expected Canceled would not be
        // thrown.
        const Progress cancel_at = [&](int, int, const QString& s) { return s != stage; };
        EXPECT_THROW(redact_to_file(*session, dir.filePath("a.pdf"), {}, std::nullopt, cancel_at), Canceled)
            << stage.toStdString();
        // Neither the target nor a temporary file may be left, hidden ones included, whichever
        // stage was interrupted.
        EXPECT_EQ(files(), QStringList{"doc.pdf"}) << stage.toStdString();
    }
}

// Redacts onto the session's own path twice. The first run passes its check, so the file is
// replaced and the session goes on with the new content. The second fails its check, so the result
// is put under another name and both the file and the session are left alone.
TEST_F(ApplyRedactions, TheOwnFileIsReplacedOnlyByAFileThatPassed)
{
    open(fixture());
    const QString own = session->path();
    SanitizeOptions none;
    // With all eight switches off there is nothing to sanitise, and that must count the same as
    // passing no options: the result below has no value for sanitized.
    none = SanitizeOptions{false, false, false, false, false, false, false, false};
    const RedactionResult r = redact_to_file(*session, own, {}, none);
    EXPECT_TRUE(r.report.passed());
    EXPECT_FALSE(r.sanitized.has_value());
    // After a successful replacement the session stands for the new file: the applied marks are no
    // longer listed and there is nothing left to save. The folder holds the one file, with no
    // backup or temporary copy next to it.
    EXPECT_TRUE(list_marks(*session).isEmpty());
    EXPECT_FALSE(session->is_modified());
    EXPECT_EQ(files(), QStringList{"doc.pdf"});

    // The title still names what was under the mark: the check fails, and the open file
    // stays as it was.
    test::PageSpec page;
    page.items = {{72, 720, 12, "Secret plan"}};
    session = PdfSession::open(test::write_file(dir, "doc.pdf", test::text_pdf({page})));
    // No sanitising is asked for in this run, so the title goes into the output as it is. It holds
    // the word lying under the mark, and that is what the check of the new file finds.
    set_metadata(*session, {{"title", "Secret"}});
    add_mark(*session, MarkSpec{"00000000000000aa", 0, {box(70, 58, 108, 76)}, "Area"});
    // Read only after the title and the mark are in place, so the comparison below covers just
    // what the redaction run does to the file.
    const QByteArray before = test::read_file(session->path());
    const RedactionResult failed = redact_to_file(*session, session->path(), {});
    EXPECT_TRUE(failed.report.summary().startsWith("FAILED:")) << failed.report.as_text().toStdString();
    // The output that failed is kept for inspection beside the original, with "_redacted" added to
    // the name: doc.pdf gives doc_redacted.pdf. The result and its report must both name this path
    // and not the one that was asked for.
    EXPECT_EQ(failed.output, dir.filePath("doc_redacted.pdf"));
    EXPECT_EQ(failed.report.output, failed.output);
    EXPECT_EQ(test::read_file(session->path()), before);
    // The mark is still there, so the user can remove the title and apply it again.
    EXPECT_EQ(list_marks(*session).size(), 1);
    EXPECT_TRUE(QFile::exists(failed.output));
}

// Pins down the order of the steps: sanitise, write, check, and only then encrypt. Each part of
// the order shows in the report or in the progress messages.
TEST_F(ApplyRedactions, SanitisingAndProtectionComeInTheirPlaces)
{
    // The title repeats the text under the first mark. As the test above shows, that alone makes
    // the check fail, so a pass here means the title was removed before the file was checked.
    open(fixture("Secret plan"));
    // Only the first of the eight switches is on, the one for document information. That is why
    // the result lists "metadata" once and the progress message speaks of one kind.
    SanitizeOptions only_info{true, false, false, false, false, false, false, false};
    QStringList stages;
    const Progress watch = [&](int, int total, const QString& s) {
        // Keeps only messages that come with a total of 0, the steps that report no count. Counted
        // ones, such as those for single pages or marks, would make the list depend on the
        // document.
        if (total == 0)
            stages.append(s);
        return true;
    };
    Protection protection;
    // Only a permissions password is set. The file is encrypted but opens without a password, so
    // open_file() below needs none.
    protection.permissions_password = "owner";
    const QString target = dir.filePath("p.pdf");
    const RedactionResult r = redact_to_file(*session, target, {}, only_info, watch, AnyProtection(protection));
    ASSERT_TRUE(r.sanitized.has_value());
    EXPECT_EQ(r.sanitized->removed, (QList<std::pair<QString, int>>{{"metadata", 1}}));
    EXPECT_TRUE(r.report.passed()) << r.report.as_text().toStdString();
    ASSERT_FALSE(r.report.checks.isEmpty());
    // The note about protection must come last in the report, after the checks of the content,
    // because those were made on the file while it was still unencrypted.
    EXPECT_EQ(r.report.checks.last(),
              (Check{Status::Pass, "Protected with a password",
                     "The file was checked before it was encrypted (AES-256). Anyone can open it; the permissions "
                     "password limits changes."}));
    EXPECT_TRUE(stages.contains("Removing hidden information (1 kinds: document information)…"));
    EXPECT_TRUE(stages.contains("Writing the new file (2 pages)…"));
    EXPECT_EQ(stages.last(), "Protecting the new file…");
    auto out = mupdf::Document::open_file(target);
    // MuPDF reports "None" for a file without encryption. An empty answer would differ from "None"
    // as well, so it is ruled out first.
    EXPECT_FALSE(out.metadata("encryption").isEmpty());
    EXPECT_NE(out.metadata("encryption"), "None");
}

}  // namespace

namespace {

// Damaged and unusual input: a page whose content is missing, a malformed stream with an
// inline image under the box, a Type 3 font, a widget without a parent field.
TEST_F(ApplyRedactions, OddInputNeitherCrashesNorChangesTheOriginal)
{
    const QByteArray bad = "BT /F1 12 Tf 72 720 Td (Keep me) Tj ET q 40 0 0 40 70 700 cm BI /W 2 /H 2 /CS /G /BPC 8 ID "
                           "\x10\x80\xff\x00 EI Q ] >> ) 1 2 3 Tz BT /T3 10 Tf 72 650 Td (ab) Tj ET";
    const QByteArray glyph = "10 0 0 0 10 10 d1 0 0 10 10 re f";
    // Page 2 names object 99 as its content, and no such object exists. Object 7 is form field and
    // widget in one dictionary, so there is no parent field to clean up: taking the widget away
    // must also empty the form's list of fields.
    const QByteArray pdf = test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [7 0 R] >> >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 6 0 R /T3 8 0 R >> >> "
        "/Contents 5 0 R /Annots [7 0 R] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 99 0 R >>",
        "<< /Length " + QByteArray::number(bad.size()) + " >>\nstream\n" + bad + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (loose) /V (value) /Rect [60 640 200 700] >>",
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 10 10] /FontMatrix [0.1 0 0 0.1 0 0] /FirstChar 97 "
        "/LastChar 98 /Widths [10 10] /Encoding << /Differences [97 /a /b] >> /CharProcs << /a 9 0 R /b 9 0 R >> >>",
        "<< /Length " + QByteArray::number(glyph.size()) + " >>\nstream\n" + glyph + "\nendstream",
    });
    session = PdfSession::open(test::write_file(dir, "odd.pdf", pdf));
    // In PDF coordinates this box runs from y 642 to 712. It meets the widget, at 640 to 700, but
    // stays below "Keep me", whose baseline is at 720.
    add_mark(*session, MarkSpec{"00000000000000cc", 0, {box(60, 80, 200, 150)}, "Area"});
    add_mark(*session, MarkSpec{"00000000000000dd", 1, {box(10, 10, 100, 100)}, "Area"});
    const QByteArray before = test::read_file(session->path());
    const QString target = dir.filePath("odd_redacted.pdf");
    const RedactionResult r = redact_to_file(*session, target, {});
    // The page without content counts as redacted too, since its mark was applied.
    EXPECT_EQ(r.pages_redacted, 2);
    // All three kinds are listed even when nothing of a kind was removed, so callers see a 0 and
    // not a missing entry.
    EXPECT_EQ(r.overlapping_removed, (RemovedCounts{{"annotations", 0}, {"links", 0}, {"form fields", 1}}));
    EXPECT_EQ(test::read_file(session->path()), before);
    auto out = mupdf::Document::open_file(target);
    EXPECT_EQ(out.page_count(), 2);
    EXPECT_FALSE(out.catalog().get_path("AcroForm/Fields").resolve().len() > 0);
    EXPECT_TRUE(page_content(out, 0).contains("Keep me"));
    if (test::tool_available("qpdf")) {
        QByteArray log;
        // Exit code 2 from qpdf means errors, while 3 means warnings only. Warnings are accepted
        // here because the input was damaged to begin with.
        EXPECT_NE(test::run_tool("qpdf", {"--check", target}, &log), 2) << log.constData();
    }
}

}  // namespace

namespace {

// A form drawn by two pages: redacting it on one page leaves the other page's drawing whole.
TEST_F(ApplyRedactions, AFormSharedWithAnotherPageKeepsItsTextThere)
{
    // "Formtext" is 47.3 points wide in 12-point Helvetica. The form is drawn at x 72, so the word
    // ends near 119.3 and "shared" starts near 122.7. The mark's right edge at 119.5 falls between
    // the two.
    const QByteArray form = "BT /F1 12 Tf 0 0 Td (Formtext shared) Tj ET";
    const QByteArray draw = "q 1 0 0 1 72 720 cm /Fm Do Q";
    const QByteArray resources = "<< /Font << /F1 6 0 R >> /XObject << /Fm 7 0 R >> >>";
    // The two pages have resource dictionaries of their own, but both name the same form, object
    // 7, and the same content stream, object 5. Changing either object in place would alter page
    // 2, so page 1 needs copies.
    const QByteArray pdf = test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + resources + " /Contents 5 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + resources + " /Contents 5 0 R >>",
        "<< /Length " + QByteArray::number(draw.size()) + " >>\nstream\n" + draw + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Type /XObject /Subtype /Form /BBox [0 0 300 20] /Resources << /Font << /F1 6 0 R >> >> /Length " +
            QByteArray::number(form.size()) + " >>\nstream\n" + form + "\nendstream",
    });
    session = PdfSession::open(test::write_file(dir, "forms.pdf", pdf));
    add_mark(*session, MarkSpec{"00000000000000ee", 0, {box(70, 58, 119.5, 76)}, "Area"});
    const QString target = dir.filePath("forms_redacted.pdf");
    const RedactionResult r = redact_to_file(*session, target, {});
    // Page 2 rightly still says "Formtext", and the report has to pass all the same: text on a
    // page without a mark is not a leftover of the redaction.
    EXPECT_TRUE(r.report.passed()) << r.report.as_text().toStdString();
    if (!test::tool_available("pdftotext"))
        GTEST_SKIP() << "pdftotext is not installed";
    QByteArray first, second;
    // The options -f and -l give the first and last page to read, so each call returns the text of
    // one page and the two can be judged apart.
    ASSERT_EQ(test::run_tool("pdftotext", {"-f", "1", "-l", "1", target, "-"}, &first), 0);
    ASSERT_EQ(test::run_tool("pdftotext", {"-f", "2", "-l", "2", target, "-"}, &second), 0);
    EXPECT_FALSE(first.contains("Formtext")) << first.constData();
    EXPECT_TRUE(first.contains("shared")) << first.constData();
    EXPECT_TRUE(second.contains("Formtext shared")) << second.constData();
}

}  // namespace

namespace {

// Only the pixels under the box are blanked; the rest of the picture stays.
TEST_F(ApplyRedactions, PicturePixelsUnderTheBoxAreBlankedAndTheRestStays)
{
    // Red grows by 12 per column and green by 12 per row, up to 19 * 12 = 228, so no value wraps
    // past 255 and no two pixels are alike. An area of one colour in the output can therefore come
    // only from blanking.
    QByteArray pixels;
    for (int row = 0; row < 20; ++row)
        for (int col = 0; col < 20; ++col) {
            pixels += char(col * 12);
            pixels += char(row * 12);
            pixels += char(200);
        }
    // The rectangle is in PDF coordinates, 100 to 300 across and 92 to 292 up, which is 500 to 700
    // counted down from the top. The mark from 100 to 200 across thus covers exactly the left
    // half. The ">" ends the hexadecimal data.
    const QByteArray pdf =
        test::image_page_pdf("/Width 20 /Height 20 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /ASCIIHexDecode",
                             pixels.toHex() + ">", QRectF(100, 92, 200, 200));
    session = PdfSession::open(test::write_file(dir, "picture.pdf", pdf));
    add_mark(*session, MarkSpec{"00000000000000ff", 0, {box(100, 500, 200, 700)}, "Area"});
    const QString target = dir.filePath("picture_redacted.pdf");
    const RedactionResult r = redact_to_file(*session, target, {});
    ASSERT_FALSE(r.report.checks.isEmpty());
    EXPECT_EQ(r.report.checks.last().title, "Page 1: image areas under redactions are blank") << r.report.as_text().toStdString();
    EXPECT_TRUE(r.report.passed());
    // The right half, never marked, still varies: the same check over it finds content.
    const VerificationReport right = verify_redaction(target, {}, {{0, box(200, 500, 300, 700)}});
    EXPECT_EQ(right.checks.last().title, "Page 1: image content remains under a redaction") << right.as_text().toStdString();
}

// One logo drawn twice on a page, upper copy over 100..300 x 600..700 and lower copy over
// 100..300 x 300..400 (points, origin bottom-left). Each box blanks only the copy it meets,
// and only the part it covers: the rest of that copy, and the other copy, keep every pixel,
// as MuPDF and poppler draw them.
TEST_F(ApplyRedactions, APictureDrawnTwiceIsBlankedOnlyWhereABoxCoversIt)
{
    // With noise, a pixel that was blanked, moved or resampled almost surely differs from what it
    // was, so comparing colours is enough to notice it.
    const QByteArray pixels = noise(24 * 12 * 3, 11);
    // Each copy stretches 24 x 12 pixels over 200 x 100 points, so one picture pixel is about 8.3
    // points on a side. Both copies use one image object, and blanking pixels in that object
    // itself would blank them in both places.
    const QByteArray draw = "q 200 0 0 100 100 600 cm /Logo Do Q q 200 0 0 100 100 300 cm /Logo Do Q";
    const QByteArray pdf = test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Logo 5 0 R >> >> "
        "/Contents 4 0 R >>",
        "<< /Length " + QByteArray::number(draw.size()) + " >>\nstream\n" + draw + "\nendstream",
        "<< /Type /XObject /Subtype /Image /Width 24 /Height 12 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length " +
            QByteArray::number(pixels.size()) + " >>\nstream\n" + pixels + "\nendstream",
    });
    const QString original = test::write_file(dir, "logos.pdf", pdf);
    // Boxes in unrotated page space (y down); what each leaves untouched, in the same space.
    const struct {
        const char* what;
        QList<QRectF> boxes;
        QList<QRectF> untouched;
    } cases[] = {
        {"box over the upper copy's left half", {box(100, 92, 200, 192)}, {box(200, 92, 300, 192), box(100, 392, 300, 492)}},
        {"box over the lower copy's right half", {box(200, 392, 300, 492)}, {box(100, 92, 300, 192), box(100, 392, 200, 492)}},
        {"a box over each copy, at different places",
         {box(100, 92, 200, 192), box(200, 392, 300, 492)},
         {box(200, 92, 300, 192), box(100, 392, 200, 492)}},
    };
    // Counts the pixels that differ inside a rectangle; both renderings have one pixel per point.
    // The margin of 9 is just over the 8.3 points of one picture pixel. For the area from 200 to
    // 300 by 92 to 192, that leaves 82 x 82 pixels to compare. A rectangle 18 points wide or less
    // would compare nothing and give 0.
    const auto same_inside = [](const mupdf::RgbPixels& a, const mupdf::RgbPixels& b, const QRectF& r) {
        // A pixel's width away from the edges, where a neighbour's blank pixel may blend in.
        int differing = 0;
        for (int y = int(r.top()) + 9; y < int(r.bottom()) - 9; ++y)
            for (int x = int(r.left()) + 9; x < int(r.right()) - 9; ++x)
                differing += a.samples.mid(y * a.stride + 3 * x, 3) != b.samples.mid(y * b.stride + 3 * x, 3);
        return differing;
    };
    // Draws at 72 dpi, the same one pixel per point as MuPDF at scale 1.0, so the same rectangles
    // serve for both. With -singlefile the output is named after the stem alone, without a page
    // number.
    const auto poppler = [&](const QString& path, const QString& stem) {
        EXPECT_EQ(test::run_tool("pdftoppm", {"-r", "72", "-singlefile", path, dir.filePath(stem)}), 0);
        return test::read_ppm(test::read_file(dir.filePath(stem + ".ppm")));
    };
    const bool have_poppler = test::tool_available("pdftoppm");
    const mupdf::RgbPixels mupdf_before = mupdf::render_page_contents(mupdf::Document::open_bytes(pdf), 0, 1.0);
    const mupdf::RgbPixels poppler_before = have_poppler ? poppler(original, "before") : mupdf::RgbPixels{};
    int n = 0;
    for (const auto& c : cases) {
        // Each case starts from the untouched original, which is never the target, so marks and
        // blanked pixels don't carry over from one case to the next.
        session = PdfSession::open(original);
        // Mark ids are 16 hexadecimal digits. Each case starts 4 after the one before, so the
        // third case, with two boxes, uses a8 and a9. More than four boxes in a case would run
        // into the next one's ids.
        QList<MarkSpec> marks;
        for (const QRectF& b : c.boxes)
            marks.append(MarkSpec{QString::number(0xa0 + 4 * n + marks.size(), 16).rightJustified(16, QLatin1Char('0')), 0, {b}, "Area"});
        add_marks(*session, marks);
        const QString target = dir.filePath(QStringLiteral("logos_%1.pdf").arg(n++));
        const RedactionResult r = redact_to_file(*session, target, {});
        EXPECT_TRUE(r.report.passed()) << c.what << "\n" << r.report.as_text().toStdString();
        EXPECT_TRUE(r.report.as_text().contains("image areas under redactions are blank")) << c.what;
        const mupdf::RgbPixels mupdf_after = mupdf::render_page_contents(mupdf::Document::open_bytes(test::read_file(target)), 0, 1.0);
        for (const QRectF& u : c.untouched)
            EXPECT_EQ(same_inside(mupdf_before, mupdf_after, u), 0) << c.what << " (MuPDF)";
        if (have_poppler) {
            // The counter already moved on when the target was named, so the picture's number is
            // one higher than the document's: logos_0.pdf is drawn into after_1.ppm.
            const mupdf::RgbPixels poppler_after = poppler(target, QStringLiteral("after_%1").arg(n));
            for (const QRectF& u : c.untouched)
                EXPECT_EQ(same_inside(poppler_before, poppler_after, u), 0) << c.what << " (poppler)";
        }
    }
}

TEST_F(ApplyRedactions, ARedactedPictureKeepsItsColourSpaceAndEveryPixelOutsideTheBox)
{
    // Both tools are needed for all that follows, so the whole test is skipped without them,
    // unlike the tests above where a missing tool costs one block.
    if (!test::tool_available("pdfimages") || !test::tool_available("qpdf"))
        GTEST_SKIP() << "pdfimages or qpdf is not installed";
    // Ghostscript's own RGB profile, a real one that every reader accepts.
    const QString profile_file = "/usr/share/color/icc/ghostscript/default_rgb.icc";
    if (!QFileInfo::exists(profile_file))
        GTEST_SKIP() << "Ghostscript's colour profiles are not installed";
    // 40 x 20 pixels of noise, Flate-compressed, in an ICC-based RGB space, drawn over
    // 200 x 100 points; the box covers its left half.
    const QByteArray pixels = noise(40 * 20 * 3, 7);
    // qCompress() puts the uncompressed length in four bytes before the zlib data. FlateDecode
    // expects the zlib data alone.
    const QByteArray packed = qCompress(pixels).mid(4);  // a zlib stream
    const QByteArray profile = test::read_file(profile_file);
    // The picture lies from 592 to 692 in PDF coordinates, which is 100 to 200 counted down from
    // the top. At 200 points for 40 columns each pixel is 5 points wide, so the mark's 100 points
    // cover columns 0 to 19 exactly.
    const QByteArray pdf = test::image_page_pdf(
        "/Width 40 /Height 20 /ColorSpace [/ICCBased 6 0 R] /BitsPerComponent 8 /Filter /FlateDecode", packed,
        QRectF(100, 592, 200, 100),
        {"<< /N 3 /Alternate /DeviceRGB /Length " + QByteArray::number(profile.size()) + " >>\nstream\n" + profile +
         "\nendstream"});
    const QString original = test::write_file(dir, "picture.pdf", pdf);
    session = PdfSession::open(original);
    add_mark(*session, MarkSpec{"00000000000000ee", 0, {box(100, 100, 200, 200)}, "Area"});
    const RedactionResult r = redact_to_file(*session, dir.filePath("picture_redacted.pdf"), {});
    EXPECT_TRUE(r.report.passed()) << r.report.as_text().toStdString();

    // qpdf reads the same colour space and profile in the written file.
    QByteArray qdf;
    // The --qdf form stores streams uncompressed, and with object streams disabled the
    // dictionaries are plain text too. Both the name of the colour space and the profile's bytes
    // can then be found by a simple search.
    ASSERT_EQ(test::run_tool("qpdf", {"--qdf", "--object-streams=disable", r.output, "-"}, &qdf), 0);
    EXPECT_TRUE(qdf.contains("/ICCBased")) << qdf.constData();
    EXPECT_TRUE(qdf.contains(profile));
    // Poppler's pixels: the covered half one colour, the other half exactly as before.
    const auto pixels_of = [&](const QString& pdf_path, const QString& stem) {
        // pdfimages takes out the stored picture itself and not a drawing of the page, so pixels
        // are compared one to one, with no scaling in between. It numbers the pictures from 000.
        EXPECT_EQ(test::run_tool("pdfimages", {pdf_path, dir.filePath(stem)}), 0);
        return test::read_ppm(test::read_file(dir.filePath(stem + "-000.ppm")));
    };
    const mupdf::RgbPixels before = pixels_of(original, "before");
    const mupdf::RgbPixels after = pixels_of(r.output, "after");
    // The picture must keep its size: it is neither cropped to the uncovered half nor scaled. The
    // loop below relies on these dimensions.
    ASSERT_EQ(after.width, 40);
    ASSERT_EQ(after.height, 20);
    int changed_outside = 0;
    // Gathers the distinct colours found in the covered half. A single entry means it is blank
    // whatever the fill colour is, so the test doesn't depend on that choice.
    QSet<QByteArray> inside;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) {
            const QByteArray a = before.samples.mid(y * before.stride + 3 * x, 3);
            const QByteArray b = after.samples.mid(y * after.stride + 3 * x, 3);
            if (x < 20)
                inside.insert(b);
            else if (a != b)
                ++changed_outside;
        }
    EXPECT_EQ(changed_outside, 0);
    EXPECT_EQ(inside.size(), 1);
}

}  // namespace

namespace {

// Text inside a tiling pattern and inside a soft mask's group, drawn partly under the box,
// directly and through a form: MuPDF's redaction leaves them all. The page drawing them loses that text; another page
// sharing the same pattern and mask keeps it.
TEST_F(ApplyRedactions, TextInsidePatternsAndSoftMasksGoesFromTheRedactedPage)
{
    // None of these words stand in the page's own content stream, which only paints areas with a
    // pattern, through a mask or by way of a form. Removing them means changing the objects those
    // operators refer to.
    const QByteArray tile = "0.9 g 0 0 60 20 re f BT /F1 10 Tf 0 g 2 5 Td (Tiletext) Tj ET";
    // In a luminosity mask the white letters let paint through and the rest hides it, so the blue
    // area painted through it appears in the shape of this word. The word is thus visible on the
    // page although no text operator there draws it.
    const QByteArray group = "BT /F1 12 Tf 1 g 72 650 Td (Masktext) Tj ET";
    const QByteArray form_tile = "BT /F1 8 Tf 1 2 Td (Formtile) Tj ET";
    // All three painted areas begin at x 70 and run on to 370, while the box ends at 240, so each
    // is only partly covered. "Elsewhere" at 300, 300 is well clear of the box.
    const QByteArray draw = "q /Pattern cs /P1 scn 70 700 300 40 re f Q\n"
                            "q /G1 gs 0 0 1 rg 70 640 300 30 re f Q\n"
                            "q 1 0 0 1 70 645 cm /Fm Do Q\n"
                            "BT /F1 12 Tf 300 300 Td (Elsewhere) Tj ET";
    const QByteArray form = "/Pattern cs /P2 scn 0 0 300 10 re f";
    const QByteArray pdf = test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 9 0 R 12 0 R] /Count 3 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 8 0 R /Contents 4 0 R >>",
        "<< /Length " + QByteArray::number(draw.size()) + " >>\nstream\n" + draw + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 60 20] /XStep 60 /YStep 20 "
        "/Resources << /Font << /F1 5 0 R >> >> /Length " + QByteArray::number(tile.size()) + " >>\nstream\n" + tile +
            "\nendstream",
        "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S /Transparency /CS /DeviceGray >> "
        "/Resources << /Font << /F1 5 0 R >> >> /Length " + QByteArray::number(group.size()) + " >>\nstream\n" + group +
            "\nendstream",
        "<< /Font << /F1 5 0 R >> /XObject << /Fm 10 0 R >> /Pattern << /P1 6 0 R >> /ExtGState << /G1 << /SMask << /S /Luminosity /G 7 0 R >> >> >> >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 8 0 R /Contents 4 0 R >>",
        "<< /Type /XObject /Subtype /Form /BBox [0 0 300 10] /Resources << /Pattern << /P2 11 0 R >> >> /Length " +
            QByteArray::number(form.size()) + " >>\nstream\n" + form + "\nendstream",
        "<< /Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 60 10] /XStep 60 /YStep 10 "
        "/Resources << /Font << /F1 5 0 R >> >> /Length " + QByteArray::number(form_tile.size()) + " >>\nstream\n" +
            form_tile + "\nendstream",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 8 0 R /Contents 4 0 R /Rotate 0 >>",
    });
    session = PdfSession::open(test::write_file(dir, "hidden.pdf", pdf));
    // In PDF coordinates the box runs from y 632 to 752, which takes in the pattern's area at 700
    // to 740, the masked area at 640 to 670 and the form at 645 to 655.
    add_mark(*session, MarkSpec{"0000000000000011", 0, {box(60, 40, 240, 160)}, "Area"});
    const QString target = dir.filePath("hidden_redacted.pdf");
    const RedactionResult r = redact_to_file(*session, target, {});
    // Pages 2 and 3 rightly still have the mask's text; the text gone from the tile beside
    // the box is said.
    EXPECT_TRUE(r.report.passed()) << r.report.as_text().toStdString();
    // A tile has one content for all its repeats. Taking the word out also removes it from the
    // repeats beyond x 240, outside the box, so the report warns of a visible change there and
    // names the word, while still passing.
    ASSERT_EQ(r.report.warnings().size(), 2) << r.report.as_text().toStdString();
    EXPECT_EQ(r.report.warnings()[1].title, "Page 1: visible text changed outside the redactions");
    EXPECT_TRUE(r.report.warnings()[1].detail.contains("\"Tiletext\"")) << r.report.warnings()[1].detail.toStdString();

    auto out = mupdf::Document::open_file(target);
    // Follows one page's resources down to the three streams that hold the hidden words. Calling
    // it for each page shows whether the redacted page got its own copies or the shared objects
    // were changed.
    auto hidden_streams = [&](int page) {
        const Obj res = out.page_object(page).get_inheritable("Resources").resolve();
        return std::make_tuple(res.get("Pattern").resolve().get("P1").read_stream(),
                               res.get_path("ExtGState/G1/SMask").resolve().get("G").read_stream(),
                               // the engine may give the redacted page its own copy of the form, under a new name
                               res.get("XObject").resolve().value_at(0).resolve().get_path("Resources/Pattern").resolve()
                                   .get("P2").read_stream());
    };
    const auto [tile1, mask1, form_tile1] = hidden_streams(0);
    const auto [tile2, mask2, form_tile2] = hidden_streams(1);
    const auto [tile3, mask3, form_tile3] = hidden_streams(2);
    EXPECT_TRUE(tile3.contains("(Tiletext)")) << tile3.constData();
    EXPECT_TRUE(mask3.contains("(Masktext)")) << mask3.constData();
    EXPECT_FALSE(form_tile1.contains("Formtile")) << form_tile1.constData();
    EXPECT_TRUE(form_tile2.contains("(Formtile)")) << form_tile2.constData();
    EXPECT_FALSE(tile1.contains("Tiletext")) << tile1.constData();
    EXPECT_TRUE(tile1.contains("re f")) << tile1.constData();  // the tile's shapes stay
    EXPECT_FALSE(mask1.contains("Masktext")) << mask1.constData();
    EXPECT_TRUE(tile2.contains("(Tiletext)")) << tile2.constData();
    EXPECT_TRUE(mask2.contains("(Masktext)")) << mask2.constData();
    // The page still draws through its pattern and mask, and its text elsewhere stays.
    const QByteArray content = page_content(out, 0);
    // The resource names in the content stay the same. The page reaches its cleaned copies through
    // its own resource dictionary, so the drawing operators that use P1 and G1 need no change.
    EXPECT_TRUE(content.contains("/P1")) << content.constData();
    EXPECT_TRUE(content.contains("/G1")) << content.constData();
    EXPECT_TRUE(content.contains("Elsewhere")) << content.constData();
    if (test::tool_available("pdftotext")) {
        QByteArray text;
        ASSERT_EQ(test::run_tool("pdftotext", {"-f", "1", "-l", "1", target, "-"}, &text), 0);
        EXPECT_FALSE(text.contains("Masktext")) << text.constData();
        EXPECT_FALSE(text.contains("Tiletext")) << text.constData();
        EXPECT_FALSE(text.contains("Formtile")) << text.constData();
        EXPECT_TRUE(text.contains("Elsewhere")) << text.constData();
    }
}

}  // namespace

namespace {

// Certificate protection of the own file: the file is checked before it is encrypted, and
// the session goes on with the unencrypted bytes it kept, since it holds no private key.
TEST_F(ApplyRedactions, TheOwnFileProtectedWithCertificatesIsAdoptedFromItsPlainBytes)
{
    open(fixture());
    const test::Identity& alice = test::TestPki::shared().alice();
    // Written into the same folder as the document, which is why the list of files below has two
    // names.
    const QString pfx = test::write_file(dir, "alice.pfx", test::TestPki::pkcs12(alice, "secret"));
    const CertificateProtection protection{{alice.cert}};
    QStringList stages;
    const Progress watch = [&](int, int total, const QString& s) {
        if (total == 0)
            stages.append(s);
        return true;
    };
    const QString own = session->path();
    // The target is the session's own path, so three things meet here: the checked plain bytes,
    // the encrypted file on disk, and a session that has to go on working with the document.
    const RedactionResult r = redact_to_file(*session, own, {}, std::nullopt, watch, AnyProtection(protection));

    EXPECT_EQ(r.output, own);
    ASSERT_FALSE(r.report.checks.isEmpty());
    EXPECT_EQ(r.report.checks.last(),
              (Check{Status::Pass, "Encrypted with certificates",
                     "The file was checked before it was encrypted (AES-256). It opens only for: Alice Signer."}));
    EXPECT_TRUE(r.report.passed()) << r.report.as_text().toStdString();
    EXPECT_EQ(stages.last(), "Protecting the new file…");
    EXPECT_EQ(files(), (QStringList{"alice.pfx", "doc.pdf"}));

    // On disk: encrypted for Alice alone, and redacted.
    const QByteArray raw = test::read_file(own);
    // The dictionary that describes the encryption is not encrypted itself, so the name of the
    // public-key handler can be found in the raw bytes.
    EXPECT_TRUE(raw.contains("/Adobe.PubSec"));
    // Without the recipient's key an ordinary open must fail. The next line opens the same file
    // with the key from the .pfx file.
    EXPECT_THROW(PdfSession::open(own), PdfError);
    auto reopened = PdfSession::open_certificate_encrypted(own, pfx, "secret");
    ASSERT_EQ(reopened->page_count(), 2);
    EXPECT_FALSE(page_content(reopened->doc(), 0).contains("Secret"));

    // The session shows the redacted document from the kept plain bytes, with the protection
    // to keep on its next save, and no marks or unsaved state.
    EXPECT_EQ(session->page_count(), 2);
    EXPECT_FALSE(page_content(session->doc(), 0).contains("Secret"));
    // Page 2 was never marked, so its text stays, also in the document the session now shows.
    EXPECT_TRUE(page_content(session->doc(), 1).contains("Secret"));
    EXPECT_EQ(session->certificate_protection(), protection);
    EXPECT_TRUE(list_marks(*session).isEmpty());
    EXPECT_FALSE(session->is_modified());
}

}  // namespace

namespace {

// A redacted page sharing its resource dictionary, with a tiling pattern and a soft mask,
// with another page: the other page's pattern and mask stay two objects, each as it was.
TEST_F(ApplyRedactions, PatternsAndMasksOfOtherPagesStayThemselves)
{
    // Neither the tile nor the mask's group holds any text, so there is nothing to take out of
    // them. They lie under the box nonetheless, and handling page 1 must not disturb the objects
    // that page 2 shares through resource dictionary 8.
    const QByteArray tile = "0.9 g 0 0 60 20 re f";
    const QByteArray group = "0.7 g 0 0 612 792 re f";
    const QByteArray draw = "q /Pattern cs /P1 scn 70 700 300 40 re f Q\nq /G1 gs 0 0 1 rg 70 640 300 30 re f Q\n"
                            "BT /F1 12 Tf 300 300 Td (Elsewhere) Tj ET";
    const QByteArray pdf = test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 9 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 8 0 R /Contents 4 0 R >>",
        "<< /Length " + QByteArray::number(draw.size()) + " >>\nstream\n" + draw + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 60 20] /XStep 60 /YStep 20 "
        "/Resources << /Font << /F1 5 0 R >> >> /Length " + QByteArray::number(tile.size()) + " >>\nstream\n" + tile +
            "\nendstream",
        "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S /Transparency /CS /DeviceGray >> "
        "/Resources << /Font << /F1 5 0 R >> >> /Length " + QByteArray::number(group.size()) + " >>\nstream\n" + group +
            "\nendstream",
        "<< /Font << /F1 5 0 R >> /Pattern << /P1 6 0 R >> /ExtGState << /G1 << /SMask << /S /Luminosity /G 7 0 R >> >> >> >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 8 0 R /Contents 4 0 R >>",
    });
    session = PdfSession::open(test::write_file(dir, "shared.pdf", pdf));
    add_mark(*session, MarkSpec{"0000000000000022", 0, {box(60, 40, 240, 160)}, "Area"});
    const QString target = dir.filePath("shared_redacted.pdf");
    const RedactionResult r = redact_to_file(*session, target, {});
    EXPECT_TRUE(r.report.passed()) << r.report.as_text().toStdString();

    auto out = mupdf::Document::open_file(target);
    // Page index 1 is the page without a mark. Its resources are followed from the page again,
    // since object numbers may change when the file is written.
    const Obj res = out.page_object(1).get_inheritable("Resources").resolve();
    const Obj pattern = res.get("Pattern").resolve().get("P1");
    const Obj mask = res.get_path("ExtGState/G1/SMask").resolve().get("G");
    // In the source the pattern is object 6 and the mask's group object 7. Equal numbers here
    // would mean that one of them had taken the other's place, and the two stream checks that
    // follow tell which content each still has.
    EXPECT_NE(pattern.num(), mask.num());
    // The leading zero is left out because a rewritten stream may spell the number "0.9" or ".9",
    // and the search matches both.
    EXPECT_TRUE(pattern.read_stream().contains(".9 g 0 0 60 20 re f")) << pattern.read_stream().constData();
    EXPECT_TRUE(mask.read_stream().contains(".7 g 0 0 612 792 re f")) << mask.read_stream().constData();
    if (test::tool_available("qpdf")) {
        QByteArray log;
        EXPECT_EQ(test::run_tool("qpdf", {"--check", target}, &log), 0) << log.constData();
    }
}

}  // namespace

namespace {

// Lines set close together: a word found by search and redacted takes its own letters only,
// never those of the lines above and below, in a second reader's text.
TEST(RedactCloseLines, AFoundWordTakesNoLettersOfTheNeighbouringLines)
{
    if (!test::tool_available("pdftotext"))
        GTEST_SKIP() << "pdftotext is not installed";
    // The pitch is the distance between baselines. At 12 on 12 the lines are set solid, so the
    // descenders of one line and the tall letters of the next share the same strip of the page,
    // and a box as high as the full line would reach into its neighbours.
    const struct {
        const char* font;
        double size;
        double pitch;
    } cases[] = {{"Helvetica", 12, 14}, {"Times-Roman", 12, 13}, {"Helvetica", 12, 12}, {"Courier", 10, 10.5}};
    for (const auto& c : cases) {
        // TL sets the line distance and T* moves down by it, so a pitch of 12 puts the baselines
        // at 700, 688 and 676. The outer lines are rich in letters that reach towards the middle
        // one, such as p, y, g and q above it.
        const QByteArray content = "BT /F1 " + QByteArray::number(c.size) + " Tf " + QByteArray::number(c.pitch) +
                                   " TL 72 700 Td (Jumpy quoting gypsy plays) Tj T* (Here is the hidden secret word) Tj "
                                   "T* (Typical jogging lady types) Tj ET\n";
        const QByteArray pdf = test::pdf_from_objects({
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
            "/Contents 4 0 R >>",
            "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
            "<< /Type /Font /Subtype /Type1 /BaseFont /" + QByteArray(c.font) + " /Encoding /WinAnsiEncoding >>",
        });
        // Each round has its own folder, deleted at the end of the round after the session, which
        // is declared later and so destroyed first.
        QTemporaryDir dir;
        auto session = PdfSession::open(test::write_file(dir, "close.pdf", pdf));
        const QList<SearchHit> hits = search_pages(*session, build_pattern("secret"));
        ASSERT_EQ(hits.size(), 1) << c.font;
        // The mark takes the rectangles the search returned and not hand-made numbers, so the test
        // covers the heights that search gives its hits.
        add_mark(*session, make_spec(0, hits[0].rects, QStringLiteral("secret")));
        const QString target = dir.filePath("close_redacted.pdf");
        const RedactionResult r = redact_to_file(*session, target, RedactionOptions{});
        EXPECT_EQ(r.report.summary(), "Passed: no redacted content could be found in the output.")
            << r.report.as_text().toStdString();
        QByteArray text;
        ASSERT_EQ(test::run_tool("pdftotext", {target, "-"}, &text), 0);
        // Turns line breaks and runs of spaces into single spaces, so the phrases below match
        // however the reader lays out its text.
        const QString words = QString::fromUtf8(text).simplified();
        const std::string where = std::string(c.font) + " at " + std::to_string(c.pitch) + ": " + words.toStdString();
        // The middle line is looked for in two pieces, since what a reader puts where the word
        // stood, a gap or a line break, doesn't matter here.
        for (const char* kept : {"Jumpy quoting gypsy plays", "Here is the hidden", "word", "Typical jogging lady types"})
            EXPECT_TRUE(words.contains(kept)) << kept << " / " << where;
        EXPECT_FALSE(words.contains("secret")) << where;
    }
}

}  // namespace

namespace {

// A name broken over two lines on a page that also says "charts" and "harbour": the halves
// of the broken word are no terms, or the check would find "har" in those words.
TEST(RedactBrokenName, TheHalvesOfAWordBrokenAtTheLineEndAreNoTermsOfTheirOwn)
{
    // The hyphen at the end of the first line belongs to the broken name, which goes on in the
    // second. "Charts" and "harbour" both contain the letters of the first half, and both must
    // stay on the page.
    const QByteArray content = "BT /F1 12 Tf 14 TL 72 700 Td (Charts of the harbour name pilot Har-) Tj "
                               "T* (riet Quimby among the flyers.) Tj ET\n";
    const QByteArray pdf = test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    });
    QTemporaryDir dir;
    auto session = PdfSession::open(test::write_file(dir, "broken.pdf", pdf));
    // The pattern is the full name without a hyphen, so the search has to join the two lines to
    // find it. It returns one hit with two rectangles, one for each line.
    const QList<SearchHit> hits = search_pages(*session, build_pattern("Harriet Quimby"), std::nullopt, SearchReach::Everything);
    ASSERT_EQ(hits.size(), 1);
    ASSERT_EQ(hits[0].rects.size(), 2);
    add_mark(*session, make_spec(0, hits[0].rects, QStringLiteral("name")));
    const QString target = dir.filePath("broken_redacted.pdf");
    const RedactionResult r = redact_to_file(*session, target, RedactionOptions{});
    EXPECT_EQ(r.report.summary(), "Passed: no redacted content could be found in the output.")
        << r.report.as_text().toStdString();
    // The report has been checked by now, so the test ends as passed where pdftotext is missing
    // and is not shown as skipped.
    if (!test::tool_available("pdftotext"))
        return;
    QByteArray text;
    ASSERT_EQ(test::run_tool("pdftotext", {target, "-"}, &text), 0);
    const QString words = QString::fromUtf8(text).simplified();
    EXPECT_TRUE(words.contains("Charts of the harbour")) << words.toStdString();
    EXPECT_FALSE(words.contains("Quimby")) << words.toStdString();
}

}  // namespace
