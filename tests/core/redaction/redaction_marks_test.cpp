// Listing redaction marks: our own /Redact annotations grouped by their names, every other
// program's as a mark of its own, rectangles in unrotated page coordinates.
#include "core/document/session.h"
#include "pdf_builder.h"
#include "core/redaction/marks.h"
#include "core/mupdf/document.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

using namespace vivuruzoriz;
using mupdf::Obj;

namespace {

// The corners are taken as given, so a rectangle can run backwards: box(80, 40, 20, 30) has a
// negative width and height, which the make_spec test relies on. With PDF coordinates y0 is the
// lower edge, so top() holds the smaller y although it lies lower on the page.
QRectF box(double x0, double y0, double x1, double y1) { return QRectF(QPointF(x0, y0), QPointF(x1, y1)); }

// Adds a /Redact annotation over pdf_rect (PDF user space) to the page; returns its object
// number. name is put as /NM unchanged (a string or anything else), title as /T.
int add_redact(mupdf::Document& doc, int page, const QRectF& pdf_rect, const Obj& name = {},
               const std::optional<QString>& title = std::nullopt, const char* subtype = "Redact")
{
    Obj annot = doc.new_dict();
    annot.put_name("Type", "Annot");
    annot.put_name("Subtype", subtype);
    Obj rect = doc.new_array();
    // Left, top, right, bottom of a box built in PDF space come out as x0 y0 x1 y1, the lower-left
    // and upper-right corners that /Rect holds.
    for (double v : {pdf_rect.left(), pdf_rect.top(), pdf_rect.right(), pdf_rect.bottom()})
        rect.push(mupdf::Document::new_real(v));
    annot.put("Rect", rect);
    // A default Obj tests false, so the annotation then has no /NM key at all, which is one of the
    // foreign cases.
    if (name)
        annot.put("NM", name);
    // The optional keeps a missing /T apart from an empty one; "" is still written, and the
    // grouping test needs that to check the fallback label.
    if (title)
        annot.put_text("T", *title);
    // The annotation must be an indirect object: its number is what the caller gets back, and a
    // foreign mark's id is built from it.
    const Obj ref = doc.add_object(annot);
    Obj page_obj = doc.page_object(page);
    Obj annots = page_obj.get("Annots").resolve();
    // The fixture's pages start without /Annots, so the first annotation creates the array. Later
    // ones are appended to it, so the stored order is the order of the calls.
    if (!annots.is_array()) {
        annots = doc.new_array();
        page_obj.put("Annots", annots);
    }
    annots.push(ref);
    return ref.num();
}

// Builds the /NM of one rectangle of a mark: own("a1b2", 2) is "vavi-redact-a1b2-2". Annotations
// with the same id on a page form one mark, and k gives the rectangle's place in it.
Obj own(const QString& id, int k) { return mupdf::Document::new_text(NM_PREFIX + id + "-" + QString::number(k)); }

// The tests on this fixture write their annotations straight into the document with add_redact
// rather than add_marks, so listing is checked against stored forms that add_marks would not
// produce.
class RedactionMarks : public ::testing::Test {
protected:
    // Page 0: 612 x 792; page 1: the same media box cropped to [10 20 600 780] and turned by
    // 90 degrees; page 2: 612 x 792.
    void SetUp() override
    {
        const QByteArray pdf = test::pdf_from_objects({
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /CropBox [10 20 600 780] /Rotate 90 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
        });
        session = PdfSession::open(test::write_file(dir, "marks.pdf", pdf));
    }
    mupdf::Document& doc() const { return session->doc(); }

    // Declared before the session so that it is destroyed after it: the open file's directory
    // outlives the session.
    QTemporaryDir dir;
    std::unique_ptr<PdfSession> session;
};

TEST_F(RedactionMarks, OwnAnnotationsGroupIntoOneMarkInPositionOrder)
{
    EXPECT_TRUE(list_marks(*session).isEmpty());
    // Stored as k = 2, 0, 1; another mark and a plain square in between.
    add_redact(doc(), 0, box(300, 500, 400, 520), own("a1b2", 2), "Search: \"x\"");
    add_redact(doc(), 0, box(100, 700, 200, 720), own("a1b2", 0), "Search: \"x\"");
    add_redact(doc(), 0, box(50, 50, 60, 60), own("c3d4", 0), "");
    // Only the subtype keeps this one out of the list; a nameless /Redact annotation would be
    // listed as a foreign mark.
    add_redact(doc(), 0, box(1, 1, 9, 9), {}, "not a redaction", "Square");
    add_redact(doc(), 0, box(200, 600, 300, 620), own("a1b2", 1), "Search: \"x\"");

    const QList<Mark> marks = list_marks(*session);
    // Five annotations give two marks: three share the id a1b2, one has c3d4 and the square does
    // not count.
    ASSERT_EQ(marks.size(), 2);
    const Mark& first = marks[0];
    EXPECT_EQ(first.mark_id, "a1b2");
    EXPECT_EQ(first.page, 0);
    EXPECT_TRUE(first.ours);
    EXPECT_EQ(first.label, "Search: \"x\"");
    // Top-left origin, y down: PDF y 700..720 on a 792 pt page is 72..92.
    EXPECT_EQ(first.rects, (QList<RectTuple>{box(100, 72, 200, 92), box(200, 172, 300, 192), box(300, 272, 400, 292)}));
    // The spec carries the id, page, rectangles in position order and label, which is all that is
    // needed to add the mark again.
    EXPECT_EQ(first.spec(), (MarkSpec{"a1b2", 0, first.rects, "Search: \"x\""}));
    // An empty /T reads as the plain label.
    EXPECT_EQ(marks[1].mark_id, "c3d4");
    EXPECT_EQ(marks[1].label, "Redaction");
    EXPECT_TRUE(marks[1].ours);
}

TEST_F(RedactionMarks, EveryOtherRedactAnnotationIsAForeignMarkOfItsOwn)
{
    struct Case {
        const char* what;
        Obj name;
    };
    // All but the first and last miss the own form by one detail: the id must be lower-case
    // hexadecimal, the value a string and not a name object, and a position must follow the id and
    // end the text. A near miss must not be grouped or taken for our own.
    const QList<Case> cases = {
        {"no name", Obj()},
        {"upper-case id", mupdf::Document::new_text("vavi-redact-ABC-0")},
        {"name object", mupdf::Document::new_name("vavi-redact-abc-0")},
        {"not hexadecimal", mupdf::Document::new_text("vavi-redact-x12-0")},
        {"no position", mupdf::Document::new_text("vavi-redact-abc")},
        {"trailing text", mupdf::Document::new_text("vavi-redact-abc-0 ")},
        {"another program's id", mupdf::Document::new_text("7f3c2a90-1b")},
    };
    QList<int> numbers;
    // Each annotation gets a title, yet the label expected below is FOREIGN_LABEL: another
    // program's /T is not shown as the mark's label.
    for (const Case& c : cases)
        numbers.append(add_redact(doc(), 2, box(10, 10, 50, 30), c.name, QStringLiteral("Their title")));
    // Two annotations sharing a foreign-looking name stay two marks.
    numbers.append(add_redact(doc(), 2, box(60, 10, 90, 30), mupdf::Document::new_text("7f3c2a90-1b")));

    const QList<Mark> marks = list_marks(*session);
    ASSERT_EQ(marks.size(), numbers.size());
    for (qsizetype i = 0; i < marks.size(); ++i) {
        // The last annotation was added after the table's cases, so its index lies past the end of
        // the list.
        const char* what = i < cases.size() ? cases[i].what : "same name again";
        // A foreign id is "x" and the annotation's object number, for example x12 for object 12.
        // As x is no hexadecimal digit, it cannot clash with an own id, and two annotations with
        // the same /NM still get different ids.
        EXPECT_EQ(marks[i].mark_id, QStringLiteral("x%1").arg(numbers[i])) << what;
        EXPECT_FALSE(marks[i].ours) << what;
        EXPECT_EQ(marks[i].label, FOREIGN_LABEL) << what;
        EXPECT_EQ(marks[i].page, 2) << what;
        EXPECT_EQ(marks[i].rects.size(), 1) << what;
    }
    // On the 792 pt page, y 10..30 from the bottom becomes 792 - 30 = 762 to 792 - 10 = 782 from
    // the top.
    EXPECT_EQ(marks.last().rects, QList<RectTuple>{box(60, 762, 90, 782)});
}

TEST_F(RedactionMarks, RectanglesOnARotatedCroppedPageAreUnrotated)
{
    // The crop box's top-left corner is (10, 780) in PDF space; the page's turn is left out.
    add_redact(doc(), 1, box(110, 220, 210, 320), own("e5", 0), "Area");
    add_redact(doc(), 1, box(20, 700, 40, 770), {});
    const QList<Mark> marks = list_marks(*session);
    ASSERT_EQ(marks.size(), 2);
    // x is counted from the crop box's left edge, 110 - 10 = 100 and 210 - 10 = 200; y from its
    // top edge downwards, 780 - 320 = 460 and 780 - 220 = 560. Applying /Rotate as well would swap
    // the axes.
    EXPECT_EQ(marks[0].rects, QList<RectTuple>{box(100, 460, 200, 560)});
    // The same conversion holds for a foreign mark: x 20 - 10 and 40 - 10, y 780 - 770 and 780 -
    // 700.
    EXPECT_EQ(marks[1].rects, QList<RectTuple>{box(10, 10, 30, 80)});
    EXPECT_EQ(marks[0].page, 1);
}

TEST_F(RedactionMarks, PagesAreListedInTheOrderAskedAndAnIdPerPage)
{
    add_redact(doc(), 0, box(10, 10, 20, 20), own("aa", 0), "Page");
    const int foreign = add_redact(doc(), 1, box(10, 10, 20, 20), {});
    add_redact(doc(), 2, box(10, 10, 20, 20), own("aa", 0), "Page");
    add_redact(doc(), 2, box(30, 10, 40, 20), own("aa", 1), "Page");

    // Writes each mark as id@page:rectangles, so "aa@2:2" is mark aa on page 2 with two
    // rectangles, and one comparison covers order, grouping and page.
    const auto ids = [](const QList<Mark>& marks) {
        QStringList out;
        for (const Mark& m : marks)
            out.append(QStringLiteral("%1@%2:%3").arg(m.mark_id).arg(m.page).arg(m.rects.size()));
        return out;
    };
    const QString x = QStringLiteral("x%1@1:1").arg(foreign);
    // The id aa on pages 0 and 2 gives two marks, because a mark never spans pages.
    EXPECT_EQ(ids(list_marks(*session)), (QStringList{"aa@0:1", x, "aa@2:2"}));
    EXPECT_EQ(ids(list_marks(*session, QList<int>{2, 0})), (QStringList{"aa@2:2", "aa@0:1"}));
    // A page asked for twice is listed once.
    EXPECT_EQ(ids(list_marks(*session, QList<int>{1, 1})), QStringList{x});
    // An empty page list means no pages, whereas leaving the argument out means the whole
    // document.
    EXPECT_TRUE(list_marks(*session, QList<int>{}).isEmpty());
    // The values just outside the valid range 0..2. The valid page 0 before them does not turn the
    // error into a partial list.
    for (int bad : {-1, 3})
        EXPECT_THROW(list_marks(*session, QList<int>{0, bad}), PdfError) << bad;

    // The marks are part of the file: they list the same after a save.
    session->save();
    // The expected text still contains the foreign id x, so the annotation's object number has to
    // survive the save too.
    auto reopened = PdfSession::open(session->path());
    EXPECT_EQ(ids(list_marks(*reopened)), (QStringList{"aa@0:1", x, "aa@2:2"}));
}

TEST(RedactionMarkSpecs, MakeSpecNormalisesAndDropsTooSmallRectangles)
{
    // The first rectangle is only 0.5 high and is dropped; the second has its corners swapped and
    // comes out as 20, 30 to 80, 40.
    const MarkSpec spec = make_spec(3, {box(10, 10, 50, 10.5), box(80, 40, 20, 30)}, "Area");
    EXPECT_EQ(spec.page, 3);
    EXPECT_EQ(spec.label, "Area");
    EXPECT_EQ(spec.rects, QList<RectTuple>{box(20, 30, 80, 40)});
    // The \A and \z anchors make the whole id 16 lower-case hexadecimal digits, the form a name
    // needs to be read back as our own.
    EXPECT_TRUE(QRegularExpression("\\A[0-9a-f]{16}\\z").match(spec.mark_id).hasMatch()) << spec.mark_id.toStdString();
    // A rectangle of exactly 1 x 1 is still accepted, and each spec gets a new id even with the
    // same label.
    EXPECT_NE(make_spec(0, {box(0, 0, 1, 1)}, "Area").mark_id, spec.mark_id);
    try {
        // One short side is enough to drop a rectangle: 0.5 high or 0.9 wide. With none left,
        // make_spec throws instead of returning an empty mark.
        make_spec(0, {box(10, 10, 50, 10.5), box(0, 0, 0.9, 30)}, "Area");
        FAIL() << "no error";
    } catch (const PdfError& e) {
        EXPECT_EQ(e.message(), "The area is too small to redact.");
    }
    // Found text keeps its tiny rectangles, grown around their centres.
    EXPECT_EQ(make_found_spec(0, {box(10, 10, 50, 10.5), box(20, 20, 20.2, 20.4)}, "Search").rects,
              (QList<RectTuple>{box(10, 9.75, 50, 10.75), box(19.6, 19.7, 20.6, 20.7)}));
}

// A text page plus a picture, for marks made, removed and read.
class RedactionMarkEditing : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::PageSpec page;
        page.items = {{72, 720, 12, "Alpha beta"}, {72, 700, 12, "Gamma delta"}};
        test::PageSpec rotated;
        rotated.rotate = 90;
        rotated.items = {{100, 500, 12, "Turned"}};
        session = PdfSession::open(test::write_file(dir, "edit.pdf", test::text_pdf({page, rotated})));
    }
    QTemporaryDir dir;
    std::unique_ptr<PdfSession> session;
};

TEST_F(RedactionMarkEditing, AddedMarksListBackExactlyAndAreStandardAnnotations)
{
    // Two rectangles on the upright page and one on the turned page, so the round trip covers both
    // grouping and rotation.
    const MarkSpec a{"00ff00ff00ff00ff", 0, {box(70, 60, 110, 80), box(70, 80, 120, 100)}, "Search: \"beta\""};
    const MarkSpec b{"0123456789abcdef", 1, {box(100, 200, 150, 260)}, "Area"};
    add_marks(*session, {a, b});
    EXPECT_TRUE(session->is_modified());
    const QList<Mark> marks = list_marks(*session);
    ASSERT_EQ(marks.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const MarkSpec& want = i == 0 ? a : b;
        EXPECT_EQ(marks[i].mark_id, want.mark_id);
        EXPECT_EQ(marks[i].page, want.page);
        EXPECT_EQ(marks[i].label, want.label);
        EXPECT_TRUE(marks[i].ours);
        ASSERT_EQ(marks[i].rects.size(), want.rects.size());
        for (qsizetype k = 0; k < want.rects.size(); ++k) {
            const QRectF got = marks[i].rects[k];
            const QRectF exp = want.rects[k];
            // Compared edge by edge with a tolerance, since the coordinates are turned into PDF
            // space for the file and back again when listed.
            EXPECT_NEAR(got.left(), exp.left(), 0.01);
            EXPECT_NEAR(got.top(), exp.top(), 0.01);
            EXPECT_NEAR(got.right(), exp.right(), 0.01);
            EXPECT_NEAR(got.bottom(), exp.bottom(), 0.01);
        }
    }
    // The stored form other programs read.
    const Obj annots = session->doc().page_object(0).get("Annots").resolve();
    // One annotation is stored per rectangle, so mark a alone accounts for both, named with the
    // positions 0 and 1.
    ASSERT_EQ(annots.len(), 2);
    const Obj first = annots.at(0).resolve();
    EXPECT_EQ(first.get("NM").text(), "vavi-redact-00ff00ff00ff00ff-0");
    EXPECT_EQ(annots.at(1).resolve().get("NM").text(), "vavi-redact-00ff00ff00ff00ff-1");
    EXPECT_EQ(first.get("T").text(), "Search: \"beta\"");
    const Obj c = first.get("C").resolve();
    ASSERT_EQ(c.len(), 3);
    EXPECT_NEAR(c.at(0).to_real(), 0.85, 1e-4);
    EXPECT_NEAR(c.at(1).to_real(), 0.1, 1e-4);
    EXPECT_NEAR(c.at(2).to_real(), 0.1, 1e-4);
    EXPECT_FALSE(first.get("OverlayText"));
}

TEST_F(RedactionMarkEditing, RemovingAndReAddingGivesTheSameMarks)
{
    const MarkSpec own = make_spec(0, {box(70, 60, 110, 80), box(70, 80, 120, 100)}, "Area");
    add_mark(*session, own);
    // A foreign mark: a bare /Redact annotation with another program's name.
    const int foreign = add_redact(session->doc(), 0, box(300, 300, 350, 320), mupdf::Document::new_text("theirs"));
    // Adding marks set the flag; it is cleared so that the next check shows that removing nothing
    // leaves the document unmodified.
    session->set_modified(false);

    // Unknown ids, one of the own form and one of the foreign form, are passed over without an
    // error.
    EXPECT_TRUE(remove_marks(*session, {"feedfeedfeedfeed", "x999999"}).isEmpty());
    EXPECT_FALSE(session->is_modified());

    const QList<Mark> before = list_marks(*session, QList<int>{0});
    ASSERT_EQ(before.size(), 2);
    QStringList ids;
    for (const Mark& m : before)
        ids.append(m.mark_id);
    // The removed marks come back as specs in listed order, ready for add_marks; the caller must
    // keep them to be able to undo the removal.
    const QList<MarkSpec> removed = remove_marks(*session, ids);
    EXPECT_TRUE(session->is_modified());
    EXPECT_TRUE(list_marks(*session).isEmpty());
    EXPECT_EQ(session->doc().page_object(0).get("Annots").resolve().len(), 0);
    ASSERT_EQ(removed.size(), 2);
    EXPECT_EQ(removed[0], before[0].spec());
    // The foreign mark comes back as an own mark with a fresh id and the file's label.
    EXPECT_NE(removed[1].mark_id, QStringLiteral("x%1").arg(foreign));
    EXPECT_EQ(removed[1].mark_id.size(), 16);
    EXPECT_EQ(removed[1].label, FOREIGN_LABEL);
    EXPECT_EQ(removed[1].rects, before[1].rects);

    add_marks(*session, removed);
    const QList<Mark> after = list_marks(*session);
    ASSERT_EQ(after.size(), 2);
    // The own mark returns with its id, label and rectangles exactly equal, unlike the foreign
    // one, which has become ours.
    EXPECT_EQ(after[0].spec(), before[0].spec());
    EXPECT_TRUE(after[1].ours);
    EXPECT_EQ(after[1].label, FOREIGN_LABEL);

    // Re-added from its listed spec (what content editing does), a foreign mark stays foreign.
    add_redact(session->doc(), 1, box(10, 10, 40, 40));
    const Mark theirs = list_marks(*session, QList<int>{1}).at(0);
    remove_marks(*session, {theirs.mark_id});
    // The listed spec keeps the x id, unlike the one remove_marks returns. The name written from
    // it has our prefix, but x is not hexadecimal, so it is read as foreign again.
    add_mark(*session, theirs.spec());
    const QList<Mark> again = list_marks(*session, QList<int>{1});
    ASSERT_EQ(again.size(), 1);
    EXPECT_FALSE(again[0].ours);
    EXPECT_EQ(again[0].label, FOREIGN_LABEL);
    EXPECT_EQ(session->doc().page_object(1).get("Annots").resolve().at(0).resolve().get("NM").text(),
              NM_PREFIX + theirs.mark_id + "-0");
}

TEST_F(RedactionMarkEditing, MarkTextReadsWhatLiesUnderEachRectangle)
{
    // Text at baseline 720 and 700 on a 792 pt page: lines at about y 60..72 and 80..92.
    const MarkSpec two_words{"aa", 0, {box(100, 58, 140, 75), box(70, 78, 116, 95)}, "Area"};
    EXPECT_EQ(mark_text(*session, two_words), "beta Gamma");
    const MarkSpec nothing{"bb", 0, {box(300, 300, 400, 400)}, "Area"};
    // A rectangle over empty paper gives an empty string, not an error.
    EXPECT_EQ(mark_text(*session, nothing), "");
}

TEST_F(RedactionMarkEditing, MarksSetAsideComeBackEvenWhenTheWorkFails)
{
    const MarkSpec here{"1111111111111111", 0, {box(10, 10, 50, 50), box(60, 10, 90, 50)}, "Area"};
    const MarkSpec there{"2222222222222222", 1, {box(10, 10, 50, 50)}, "Page"};
    add_marks(*session, {here, there});
    // Starts at a value no count can have, so the check after the throw also proves that the work
    // ran.
    int seen_during = -1;
    EXPECT_THROW(with_marks_set_aside(*session, {0},
                                      [&] {
                                          seen_during = int(list_marks(*session).size());
                                          // The error must reach the caller, but only after the
                                          // marks are back on their page; otherwise a failed
                                          // operation would lose the user's marks.
                                          throw PdfError("engine failed");
                                      }),
                 PdfError);
    EXPECT_EQ(seen_during, 1);  // only the other page's mark was left
    const QList<Mark> after = list_marks(*session);
    ASSERT_EQ(after.size(), 2);
    EXPECT_EQ(after[0].spec(), here);
    EXPECT_EQ(after[1].spec(), there);
    // The path without an error, with both pages set aside: the work sees no marks, and both are
    // listed again afterwards.
    with_marks_set_aside(*session, {0, 1}, [&] { seen_during = int(list_marks(*session).size()); });
    EXPECT_EQ(seen_during, 0);
    EXPECT_EQ(list_marks(*session).size(), 2);
}

}  // namespace
