/*
 * Checks that taking markup off a page can be undone and that the result survives a save. Each
 * test opens a small hand-written PDF, changes it through the markup functions and reads it back
 * as listed items, raw annotation entries or rendered pixels. What a removal or a flattening
 * returns is kept by the test and handed to the matching restore call, often after the session was
 * saved and opened anew, so that value must carry all the undo needs. Specs measure y down from
 * the top of the page while PDF source measures it up from the bottom: on a 792 point page, 712
 * becomes 80.
 */
#include "core/base/errors.h"
#include "core/markup/appearance.h"
#include "core/document/session.h"
#include "core/markup/markup.h"
#include "core/markup/markup_internal.h"
#include "core/mupdf/content_objects.h"
#include "core/mupdf/render.h"
#include "pdf_builder.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::markup;
using mupdf::Obj;

namespace {

// Page 0 has an indirect /Annots array (object 5) holding another program's highlight 6
// with its pop-up 7 and a square 8.
QByteArray foreign_pdf()
{
    // Objects are numbered by their place in this list, starting at 1. The references inside them
    // and ids such as x6 in the tests rely on that, so a new object belongs at the end, where it
    // shifts no other number.
    return test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots 5 0 R /Contents 9 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 270 >>",
        "[6 0 R 7 0 R 8 0 R]",
        "<< /Type /Annot /Subtype /Highlight /P 3 0 R /Rect [72 692 172 712] /Contents (look) "
        "/QuadPoints [72 712 172 712 72 692 172 692] /C [1 1 0] /Popup 7 0 R >>",
        "<< /Type /Annot /Subtype /Popup /P 3 0 R /Rect [300 600 500 700] /Parent 6 0 R /Open true >>",
        "<< /Type /Annot /Subtype /Square /P 3 0 R /Rect [10 10 50 50] /C [0 0 1] >>",
        "<< /Length 8 >>\nstream\n0 0 m S\n\nendstream",
    });
}

struct Fixture {
    // Declared before the session on purpose: members are destroyed in reverse order, so the
    // session goes before the directory holding its file is deleted.
    QTemporaryDir dir;
    std::unique_ptr<PdfSession> session;

    Fixture() { session = PdfSession::open(test::write_file(dir, "in.pdf", foreign_pdf())); }
    void reopen()
    {
        // The counter gives each save its own name, saved1.pdf, then saved2.pdf, so a save does
        // not write onto the file the session was last opened from.
        const QString path = dir.filePath(QStringLiteral("saved%1.pdf").arg(++saves_));
        session->save_as(path);
        session = PdfSession::open(path);
    }
    Obj annot(int num) const { return session->doc().object(num).resolve(); }
    QStringList ids(int page = 0)
    {
        QStringList out;
        for (const MarkupItem& item : list_markup(*session, QList<int>{page}))
            out << item.item_id;
        return out;
    }

private:
    int saves_ = 0;
};

MarkupSpec appearance_spec(Kind kind, int page, const Rect& rect)
{
    MarkupSpec s{.mark_id = new_id(), .page = page, .kind = kind, .rect = rect};
    s.source = test::green_source();
    s.author = "Ann";
    return s;
}

// Returns the object numbers of the page's content streams, so that two calls can be compared to
// see whether the page content changed. The array case is tested first: an indirect array must
// list its members, not its own number. A page without contents gives an empty list.
QList<int> content_numbers(PdfSession& session, int page)
{
    QList<int> out;
    const Obj contents = session.doc().page_object(page).get("Contents");
    if (contents.resolve().is_array()) {
        for (int i = 0; i < contents.resolve().len(); ++i)
            out << contents.resolve().at(i).num();
    } else if (contents.is_indirect()) {
        out << contents.num();
    }
    return out;
}

// Every spec goes through add, remove, restore, save and compare on page 1, which starts without
// annotations. The removal that ends each round empties the page again, because the next round
// expects no annotation left after its own first removal.
TEST(MarkupRemove, OursComesBackWithTheSameIdAndContent)
{
    Fixture f;
    QList<MarkupSpec> specs;
    MarkupSpec attach{.mark_id = new_id(), .page = 1, .kind = Kind::ATTACH, .rect = {100, 100, 120, 120}};
    attach.text = "data.bin";
    // The length is given because the data starts with a zero byte, at which a plain C string
    // would end: three control bytes, a space and "bytes" make 9.
    attach.source = QByteArray("\x00\x01\x02 bytes", 9);
    specs << attach << appearance_spec(Kind::SIGNATURE, 1, {200, 200, 230, 260});
    MarkupSpec replace{.mark_id = new_id(), .page = 1, .kind = Kind::REPLACE};
    // One struck line as four corners in the order top left, top right, bottom left, bottom right.
    replace.points = {Point(100, 300), Point(200, 300), Point(100, 312), Point(200, 312)};
    replace.rect = bounds(replace.points);
    replace.text = "instead";
    specs << replace;
    for (const MarkupSpec& s : specs) {
        SCOPED_TRACE(kind_value(s.kind).toStdString());
        add_markup(*f.session, s);
        const MarkupItem before = find_item(*f.session, s.mark_id);
        const Removed removed = remove_markup(*f.session, s.mark_id);
        // An ASSERT, since std::get on the next line would throw if the variant held the foreign
        // form.
        ASSERT_TRUE(std::holds_alternative<MarkupSpec>(removed));
        EXPECT_EQ(std::get<MarkupSpec>(removed), s);
        // Nothing of it is left on the page, the replace item's caret companion included.
        const Obj annots = f.session->doc().page_object(1).get("Annots").resolve();
        EXPECT_EQ(annots.len(), 0);
        EXPECT_EQ(restore_markup(*f.session, removed), s.mark_id);
        f.reopen();
        const MarkupItem after = find_item(*f.session, s.mark_id);
        EXPECT_EQ(after.spec, before.spec);
        EXPECT_EQ(after.text, before.text);
        remove_markup(*f.session, s.mark_id);
    }
}

TEST(MarkupRemove, ForeignAnnotationComesBackWithANewIdAndItsPopup)
{
    Fixture f;
    // Cleared first, so that the flag seen after the call can only come from the removal.
    f.session->set_modified(false);
    // The id of an annotation without a spec is x followed by its object number, here object 6,
    // the highlight.
    const Removed removed = remove_markup(*f.session, "x6");
    EXPECT_TRUE(f.session->is_modified());
    ASSERT_TRUE(std::holds_alternative<RemovedForeign>(removed));
    const RemovedForeign& foreign = std::get<RemovedForeign>(removed);
    EXPECT_EQ(foreign.page, 0);
    EXPECT_TRUE(foreign.source.contains("/Highlight"));
    ASSERT_TRUE(foreign.popup);
    // The pop-up went with it; the square and the indirect array stay.
    EXPECT_EQ(f.ids(), (QStringList{"x8"}));
    EXPECT_TRUE(f.session->doc().page_object(0).get("Annots").is_indirect());
    // Three entries were listed; the highlight and its pop-up left, so only the square remains.
    EXPECT_EQ(f.session->doc().page_object(0).get("Annots").resolve().len(), 1);

    const QString id = restore_markup(*f.session, removed);
    EXPECT_NE(id, "x6");
    f.reopen();
    // The restored highlight is appended after the square. Its pop-up is an annotation too, but it
    // is not listed as an item.
    EXPECT_EQ(f.ids(), (QStringList{"x8", id}));
    const MarkupItem item = find_item(*f.session, id);
    EXPECT_EQ(item.text, "look");
    EXPECT_EQ(item.type_name, "Highlight");
    // The source box [300 600 500 700] measured from the top: 792 - 700 = 92 and 792 - 600 = 192.
    EXPECT_EQ(item.popup, (Rect{300, 92, 500, 192}));
    EXPECT_TRUE(item.popup_open);
    const Obj popup = f.annot(item.xref).get("Popup");
    // Both links must name the new object; one still pointing at object 6 would leave the pop-up
    // without its owner.
    EXPECT_EQ(popup.resolve().get("Parent").num(), item.xref);
    EXPECT_EQ(f.annot(item.xref).get("P").num(), f.session->doc().page_object(0).num());
}

TEST(MarkupRemove, ForeignAnnotationRestoredAfterASaveIsStillDrawn)
{
    Fixture f;
    // Drawn once, so the library gives it an appearance of its own.
    mupdf::render_page(f.session->doc(), 0, 1.0);
    const Removed removed = remove_markup(*f.session, "x6");
    f.reopen();  // the save drops what only the deleted annotation used
    const QString id = restore_markup(*f.session, removed);
    f.reopen();
    EXPECT_EQ(find_item(*f.session, id).text, "look");
    const mupdf::RgbPixels px = mupdf::render_page(f.session->doc(), 0, 1.0);
    // At scale 1.0 a pixel is one point, so row 90, column 120 lies inside the highlight, which
    // covers 72 to 172 across and 80 to 100 down. The bytes are read as unsigned because a signed
    // char would turn 255 into -1.
    const auto* p = reinterpret_cast<const unsigned char*>(px.samples.constData()) + 90 * px.stride + 120 * 3;
    EXPECT_EQ((std::array<int, 3>{p[0], p[1], p[2]}), (std::array<int, 3>{255, 255, 0}));
}

TEST(MarkupRemove, ForeignStampKeepsItsOwnDrawingWhenRestoredAfterASave)
{
    // Another program's stamp drawn green by its own appearance stream.
    QTemporaryDir dir;
    auto session = PdfSession::open(test::write_file(
        dir, "stamp.pdf",
        test::pdf_from_objects({
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] >>",
            "<< /Type /Annot /Subtype /Stamp /Rect [100 600 200 700] /AP << /N 5 0 R >> >>",
            "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Length 24 >>\nstream\n"
            "0 1 0 rg 0 0 100 100 re f\nendstream",
        })));
    // The removal has to copy the drawing itself; a mere reference to object 5 would lead nowhere
    // after the save.
    const Removed removed = remove_markup(*session, "x4");
    // The save drops the appearance stream that only the deleted stamp used.
    session->save_as(dir.filePath("saved.pdf"));
    session = PdfSession::open(dir.filePath("saved.pdf"));
    restore_markup(*session, removed);
    const mupdf::RgbPixels px = mupdf::render_page(session->doc(), 0, 1.0);
    // The stamp covers 100 to 200 across and 92 to 192 down, so this is its centre.
    const auto* p = reinterpret_cast<const unsigned char*>(px.samples.constData()) + 142 * px.stride + 150 * 3;
    EXPECT_EQ((std::array<int, 3>{p[0], p[1], p[2]}), (std::array<int, 3>{0, 255, 0}));
}

TEST(MarkupRemove, ReplaceKeepsRepliesAndMovesToAnotherPage)
{
    Fixture f;
    MarkupSpec rect{.mark_id = new_id(), .page = 0, .kind = Kind::RECT, .rect = {100, 100, 200, 150}};
    rect.text = "first";
    add_markup(*f.session, rect);
    const QString r1 = add_reply(*f.session, rect.mark_id, "one", "Bob");
    const QString r2 = add_reply(*f.session, rect.mark_id, "two", "Cy");
    // Hidden on purpose, so that the flag check further down shows that replacing does not carry
    // the old flags over.
    set_hidden(*f.session, rect.mark_id, true);

    MarkupSpec moved = transformed(rect, {300, 400, 400, 450});
    moved.page = 1;
    moved.style.color = {0, 0, 1};
    replace_markup(*f.session, rect, moved);
    f.reopen();
    const MarkupItem item = find_item(*f.session, rect.mark_id);
    EXPECT_EQ(item.page, 1);
    EXPECT_EQ(*item.spec, moved);
    // Shown again: the new annotation has no Hidden flag.
    EXPECT_EQ(f.annot(item.xref).get("F").to_int() & 2, 0);
    ASSERT_EQ(item.replies.size(), 2);
    // The order of replies is not part of what is checked, so both lists are sorted before they
    // are compared.
    QStringList reply_ids{item.replies[0].item_id, item.replies[1].item_id};
    reply_ids.sort();
    QStringList expected{r1, r2};
    expected.sort();
    EXPECT_EQ(reply_ids, expected);
    EXPECT_EQ(_find_reply(*f.session, r1).second.author, "Bob");
    EXPECT_THROW(replace_markup(*f.session, MarkupSpec{.mark_id = "gone"}, moved), PdfError);

    // A new form that cannot be made leaves the item and its replies where they were.
    MarkupSpec nowhere = moved;
    // The document has pages 0 and 1 only, so making the new form must fail, and it must do so
    // before the old item is taken away.
    nowhere.page = 7;
    EXPECT_THROW(replace_markup(*f.session, moved, nowhere), PdfError);
    const MarkupItem kept = find_item(*f.session, rect.mark_id);
    EXPECT_EQ(*kept.spec, moved);
    EXPECT_EQ(kept.replies.size(), 2);
    EXPECT_EQ(_find_reply(*f.session, r2).first.item_id, rect.mark_id);
}

TEST(MarkupRemove, SetForeignTextRewordsAndSigns)
{
    Fixture f;
    // The call returns the text it found. Setting the same text again changes nothing, not even
    // the author, so no /T appears; only the next call, with new words, signs the annotation and
    // dates it.
    EXPECT_EQ(set_foreign_text(*f.session, "x6", "look", QString("Eve")), "look");
    EXPECT_FALSE(f.annot(6).get("T"));
    EXPECT_EQ(set_foreign_text(*f.session, "x6", "see here", QString("Eve")), "look");
    EXPECT_EQ(f.annot(6).get("T").text(), "Eve");
    EXPECT_TRUE(f.annot(6).get("M").text().startsWith("D:"));
    // Redrawn by the library in place (its box may grow by the drawing's margin).
    const QRectF box = find_item(*f.session, "x6").rect.to_qrect();
    EXPECT_TRUE(box.contains(QRectF(72, 80, 100, 20)));
    // QRectF takes x, y, width and height, so the box may grow by at most 10 points on each side
    // of 72, 80, 100 by 20.
    EXPECT_TRUE(QRectF(62, 70, 120, 40).contains(box));
    // The square has no /Contents entry, which reads as an empty earlier text.
    EXPECT_EQ(set_foreign_text(*f.session, "x8", "boxed"), "");
}

TEST(MarkupRemove, FlattenPageAndUndo)
{
    Fixture f;
    const MarkupSpec stamp = appearance_spec(Kind::STAMP, 0, {300, 300, 360, 330});
    const MarkupSpec sig = appearance_spec(Kind::SIGNATURE, 0, {300, 400, 360, 430});
    MarkupSpec hl{.mark_id = new_id(), .page = 0, .kind = Kind::HIGHLIGHT};
    hl.points = {Point(72, 500), Point(172, 500), Point(72, 512), Point(172, 512)};
    hl.rect = bounds(hl.points);
    for (const MarkupSpec& s : {stamp, sig, hl})
        add_markup(*f.session, s);
    // Taken after the items are added and before anything is flattened, as the state that refused
    // calls must keep and that the undo must bring back.
    const QList<int> contents = content_numbers(*f.session, 0);

    try {
        flatten_markup(*f.session, hl.mark_id);
        ADD_FAILURE();
    } catch (const PdfError& e) {
        EXPECT_EQ(e.message(), "Only stamps, seals and signatures can be flattened.");
    }
    EXPECT_THROW(flatten_markup(*f.session, "x8"), PdfError);
    EXPECT_EQ(content_numbers(*f.session, 0), contents);

    // Only the stamp and the signature are taken, reported in the order they were added; the
    // highlight and the foreign items stay as annotations.
    const QList<Flattened> done = flatten_page(*f.session, 0);
    ASSERT_EQ(done.size(), 2);
    EXPECT_EQ(done[0].spec.mark_id, stamp.mark_id);
    EXPECT_EQ(done[1].spec.mark_id, sig.mark_id);
    EXPECT_EQ(f.ids(), (QStringList{"x6", "x8", hl.mark_id}));
    f.reopen();
    // The stamp's picture is page content now: pdftoppm of the saved page shows green there.
    if (test::tool_available("pdftoppm")) {
        QByteArray ppm;
        // A one pixel crop at 72 dots per inch, where a pixel is a point: 330, 315 is the centre
        // of the stamp at 300 to 360 by 300 to 330. The file is saved1.pdf because the test has
        // reopened once so far.
        ASSERT_EQ(test::run_tool("pdftoppm", {"-r", "72", "-f", "1", "-l", "1", "-x", "330", "-y", "315", "-W",
                                              "1", "-H", "1", f.dir.filePath("saved1.pdf")},
                                 &ppm),
                  0);
        // The pixel's three bytes end the PPM output. The explicit length keeps the zero bytes in
        // the expected value.
        EXPECT_TRUE(ppm.endsWith(QByteArray("\x00\xff\x00", 3))) << ppm.toHex().constData();
    }

    // The list was made before the file was saved and reopened, so the undo has to work on a new
    // session.
    unflatten_page(*f.session, done);
    EXPECT_EQ(content_numbers(*f.session, 0), contents);
    f.reopen();
    // The items come back in the reverse of the order they were flattened in, the signature before
    // the stamp, both after those that stayed.
    EXPECT_EQ(f.ids(), (QStringList{"x6", "x8", hl.mark_id, sig.mark_id, stamp.mark_id}));
    EXPECT_EQ(*find_item(*f.session, stamp.mark_id).spec, stamp);
}

}  // namespace
