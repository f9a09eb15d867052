/*
 * Listing, replies, pop-ups, hiding and the drawing of one item are tried on PDFs opened from a
 * temporary folder. Fixture holds the folder and the session, and its reopen saves and loads
 * again, so what is checked afterwards comes from the file and not from memory. Items are
 * addressed by id: the mark_id for the program's own, "x" and the object number for annotations of
 * other programs. Where a test is about the modified flag, it first clears it, since adding the
 * test item is a change of its own.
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

// Two pages with other programs' annotations:
// page 0: widget 6, link 7, redaction 8, highlight 9 with pop-up 10, reply 11 to 9,
//         reply 12 to 11 (older), caret 13 grouped with 9, two annotations 14 and 15 whose
//         /IRT refer to each other, a square 16 without /Rect, a "vavi-mk-" annotation 17
//         with an unreadable description;
// page 1: text 18 replying to 9 from another page.
QByteArray foreign_pdf()
{
    // Objects are numbered by their place in this list, starting at 1, so a new one belongs at the
    // end or every later reference shifts. Object 5 comes last in /Annots on purpose, to show that
    // the listing follows that array and not the numbers. The second page has its /Annots as a
    // reference to the array in object 19.
    return test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
        "/Annots [6 0 R 7 0 R 8 0 R 9 0 R 10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R 16 0 R 17 0 R 5 0 R] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots 19 0 R >>",
        "<< /Type /Annot /Subtype /Squiggly /Rect [10 10 50 20] /Contents (wavy) >>",
        "<< /Type /Annot /Subtype /Widget /Rect [0 0 10 10] /FT /Tx >>",
        "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] >>",
        "<< /Type /Annot /Subtype /Redact /Rect [0 0 10 10] >>",
        "<< /Type /Annot /Subtype /Highlight /Rect [72 692 172 712] /T (Ann) /Contents (look) "
        "/QuadPoints [72 712 172 712 72 692 172 692] /C [1 1 0] /CreationDate (D:20240101000000Z) /Popup 10 0 R >>",
        "<< /Type /Annot /Subtype /Popup /Rect [300 600 500 700] /Parent 9 0 R /Open true >>",
        "<< /Type /Annot /Subtype /Text /Rect [72 692 92 712] /IRT 9 0 R /RT /R /T (Bob) /Contents (first) "
        "/M (D:20240301000000Z) /NM (vavi-reply-aaaa) >>",
        "<< /Type /Annot /Subtype /Text /Rect [72 692 92 712] /IRT 11 0 R /T (Cy) /Contents (second) "
        "/M (D:20240201000000Z) >>",
        "<< /Type /Annot /Subtype /Caret /Rect [172 690 180 698] /IRT 9 0 R /RT /Group >>",
        "<< /Type /Annot /Subtype /Square /Rect [10 10 20 20] /IRT 15 0 R >>",
        "<< /Type /Annot /Subtype /Circle /Rect [10 10 20 20] /IRT 14 0 R >>",
        "<< /Type /Annot /Subtype /Square /Contents (no box) >>",
        "<< /Type /Annot /Subtype /Square /Rect [10 10 20 20] /NM (vavi-mk-0123456789abcdef) /VAVISpec ({broken) >>",
        "<< /Type /Annot /Subtype /Text /Rect [72 692 92 712] /IRT 9 0 R /Contents (elsewhere) >>",
        "[18 0 R]",
    });
}

// Members are destroyed in reverse order, so the session goes before the folder with its file is
// deleted. Keep dir declared first.
struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<PdfSession> session;

    explicit Fixture(const QByteArray& pdf = foreign_pdf())
    {
        session = PdfSession::open(test::write_file(dir, "in.pdf", pdf));
    }
    void reopen()
    {
        // The counter gives saved1.pdf, saved2.pdf and so on, so a save never goes to the path the
        // current session was opened from.
        const QString path = dir.filePath(QStringLiteral("saved%1.pdf").arg(++saves_));
        session->save_as(path);
        // Objects and items fetched before this belong to the old session; look them up again by
        // id.
        session = PdfSession::open(path);
    }
    Obj annot(int num) const { return session->doc().object(num).resolve(); }

private:
    int saves_ = 0;
};

QStringList ids(const QList<MarkupItem>& items)
{
    QStringList out;
    for (const MarkupItem& item : items)
        out << item.item_id;
    return out;
}

MarkupSpec note_spec(int page = 0)
{
    MarkupSpec s{.mark_id = new_id(), .page = page, .kind = Kind::NOTE, .rect = {100, 100, 120, 120}};
    s.text = "note";
    return s;
}

TEST(MarkupList, OtherProgramsAnnotationsThreadsAndDamagedOnes)
{
    // Annotations 14 and 15 answer each other, so following /IRT never reaches a top comment. Both
    // are expected as items of their own.
    Fixture f;
    const QList<MarkupItem> items = list_markup(*f.session);
    // Widget, link, redaction, pop-up and replies are not items; a grouped caret is no reply.
    EXPECT_EQ(ids(items), (QStringList{"x9", "x13", "x14", "x15", "x16", "x17", "x5"}));

    const MarkupItem& hl = items[0];
    // For another program's annotation kind is empty, and type_name alone says what it is.
    EXPECT_FALSE(hl.ours());
    EXPECT_FALSE(hl.kind);
    EXPECT_EQ(hl.type_name, "Highlight");
    EXPECT_EQ(hl.author, "Ann");
    EXPECT_EQ(hl.text, "look");
    // Item rectangles count y from the top of the page: 792 - 712 = 80 and 792 - 692 = 100. The
    // pop-up's box is turned over in the same way.
    EXPECT_EQ(hl.rect, (Rect{72, 80, 172, 100}));
    EXPECT_EQ(hl.popup, (Rect{300, 92, 500, 192}));
    EXPECT_TRUE(hl.popup_open);
    // The highlight has no /M, so its creation date stands in.
    EXPECT_EQ(hl.modified, "D:20240101000000Z");
    EXPECT_TRUE(hl.has_note());
    // A reply to a reply joins the top comment; oldest first; the reply on page 1 too.
    ASSERT_EQ(hl.replies.size(), 3);
    // After the undated reply comes annotation 12 of February, then 11 of March, although 12 was
    // written as an answer to 11.
    EXPECT_EQ(hl.replies[0].text, "elsewhere");  // no date sorts first
    EXPECT_EQ(hl.replies[1].text, "second");
    EXPECT_EQ(hl.replies[2].item_id, "vavi-reply-aaaa");
    EXPECT_EQ(hl.replies[2].author, "Bob");

    // Positions 4, 5 and 6 are the objects 16, 17 and 5. A missing /Rect gives an empty rectangle
    // and does not drop the item.
    EXPECT_EQ(items[4].rect, Rect{});  // no /Rect
    // The "vavi-mk-" name is not enough to make an item ours. Without a readable description it is
    // listed by its object number, as x17.
    EXPECT_FALSE(items[5].ours());     // unreadable description
    EXPECT_EQ(items[5].type_name, "Square");
    EXPECT_TRUE(items[6].has_note());  // a squiggly with words

    // Listing page 1 alone: the reply whose comment is elsewhere stands on its own.
    EXPECT_EQ(ids(list_markup(*f.session, QList<int>{1})), (QStringList{"x18"}));
    EXPECT_EQ(find_item(*f.session, "x15").type_name, "Circle");
    // A reply cannot be found as an item and gives the same error as an unknown id. The try block
    // is there because the message is compared as well as the type.
    try {
        find_item(*f.session, "x11");
        ADD_FAILURE();
    } catch (const PdfError& e) {
        EXPECT_EQ(e.message(), "That markup no longer exists.");
    }
}

TEST(MarkupList, RepliesAddRewordAndRemove)
{
    Fixture f;
    const MarkupSpec note = note_spec();
    add_markup(*f.session, note);
    // Cleared here so that the flag checked below can only come from add_reply.
    f.session->set_modified(false);
    const QString id = add_reply(*f.session, note.mark_id, "yes", "Dee");
    EXPECT_TRUE(id.startsWith(REPLY_PREFIX));
    EXPECT_EQ(id.size(), REPLY_PREFIX.size() + 16);
    EXPECT_TRUE(f.session->is_modified());
    // An id passed in is used as it is, and replies can be added to annotations of other programs
    // too.
    EXPECT_EQ(add_reply(*f.session, "x9", "to foreign", {}, QString("vavi-reply-given")), "vavi-reply-given");
    f.reopen();

    MarkupItem item = find_item(*f.session, note.mark_id);
    ASSERT_EQ(item.replies.size(), 1);
    const Reply reply = item.replies[0];
    EXPECT_EQ(reply.text, "yes");
    EXPECT_EQ(reply.author, "Dee");
    EXPECT_TRUE(reply.modified.startsWith("D:"));
    // The reply is stored as a text annotation whose /IRT points at the note, the same structure
    // that the listing reads from other programs' files.
    const Obj r = f.annot(reply.xref);
    EXPECT_EQ(r.get("Subtype").name(), "Text");
    EXPECT_EQ(r.get("RT").name(), "R");
    EXPECT_EQ(r.get("IRT").num(), item.xref);
    // Nothing of the reply shows on the page.
    const Obj ap = r.get_path("AP/N");
    EXPECT_TRUE(ap.read_stream().isEmpty());
    EXPECT_EQ(mupdf::object_text(ap.resolve().get("BBox")), "[0 0 1 1]");
    // Replies are sorted by date and undated ones come first, so the last place shows that the new
    // reply got a date.
    EXPECT_EQ(find_item(*f.session, "x9").replies.constLast().item_id, "vavi-reply-given");

    // The return value is the text before the call. An author is taken over only when the words
    // change, so Eve does not replace Dee here.
    EXPECT_EQ(set_reply_text(*f.session, id, "yes", QString("Eve")), "yes");
    EXPECT_EQ(_find_reply(*f.session, id).second.author, "Dee");  // same words keep the author
    EXPECT_EQ(set_reply_text(*f.session, id, "no", QString("Eve")), "yes");
    EXPECT_EQ(_find_reply(*f.session, id).second.author, "Eve");

    // Removal returns the id of the comment and the reply as it last was, with its edited text.
    const auto [thread, removed] = remove_reply(*f.session, id);
    EXPECT_EQ(thread, note.mark_id);
    EXPECT_EQ(removed.text, "no");
    EXPECT_TRUE(find_item(*f.session, note.mark_id).replies.isEmpty());
    // A reply already removed and a comment that does not exist both throw; neither is silently
    // ignored.
    EXPECT_THROW(remove_reply(*f.session, id), PdfError);
    EXPECT_THROW(add_reply(*f.session, "x999", "lost"), PdfError);
}

TEST(MarkupList, PopupsDefaultKeepAndRemember)
{
    Fixture f(test::numbered_pdf(1));
    MarkupSpec rect{.mark_id = new_id(), .page = 0, .kind = Kind::RECT, .rect = {72, 100, 200, 150}};
    add_markup(*f.session, rect);
    EXPECT_FALSE(find_item(*f.session, rect.mark_id).popup);
    f.session->set_modified(false);

    // Without a box, an item that has no pop-up gets the default one. The return value holds the
    // earlier box, here none, and the false at the end keeps the document from counting as
    // modified.
    const auto old = set_popup(*f.session, rect.mark_id, std::nullopt, true, false);
    EXPECT_EQ(old.first, std::nullopt);
    EXPECT_FALSE(f.session->is_modified());
    const Rect expected = default_popup(page_geometry(*f.session, 0), rect.rect);
    MarkupItem item = find_item(*f.session, rect.mark_id);
    EXPECT_EQ(item.popup, expected);
    EXPECT_TRUE(item.popup_open);
    // The box and open state are kept in the spec as well as in the annotation, and the two must
    // agree.
    EXPECT_EQ(item.spec->popup, expected);
    EXPECT_TRUE(item.spec->popup_open);

    // Only an open state: the box stays.
    set_popup(*f.session, rect.mark_id, std::nullopt, false);
    EXPECT_TRUE(f.session->is_modified());
    const Rect moved{10, 400, 210, 510};
    // Only a box is given, so the closed state set just before has to survive, also through the
    // save below.
    set_popup(*f.session, rect.mark_id, moved);
    f.reopen();
    item = find_item(*f.session, rect.mark_id);
    EXPECT_EQ(item.popup, moved);
    EXPECT_FALSE(item.popup_open);
    EXPECT_EQ(item.spec->popup, moved);
    // An unknown id throws here, whereas set_hidden and render_item put up with one.
    EXPECT_THROW(set_popup(*f.session, "gone", moved), PdfError);
}

TEST(MarkupList, HidingAndDrawingOneItem)
{
    // The page is turned so that displayed and unrotated positions differ; a mix-up of the two
    // would sample the wrong spot.
    Fixture f(test::text_pdf({test::PageSpec{.rotate = 90}}));
    MarkupSpec stamp{.mark_id = new_id(), .page = 0, .kind = Kind::STAMP, .rect = {250, 300, 280, 360}};
    stamp.source = test::green_source();
    add_markup(*f.session, stamp);
    f.session->set_modified(false);

    // Each call renders the page afresh, so it sees the current state. The stamp's rectangle is in
    // unrotated space and must be converted before its centre can serve as a pixel position.
    auto centre = [&] {
        const mupdf::RgbPixels px = mupdf::render_page(f.session->doc(), 0, 1.0);
        const QPointF c = to_display(page_geometry(*f.session, 0), stamp.rect.to_qrect()).center();
        const auto* p = reinterpret_cast<const unsigned char*>(px.samples.constData()) + int(c.y()) * px.stride +
                        int(c.x()) * 3;
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(centre(), (std::array<int, 3>{0, 255, 0}));
    set_hidden(*f.session, stamp.mark_id, true);
    // Bit value 2 in /F is the PDF's Hidden flag; the mask leaves other flags out of the
    // comparison.
    EXPECT_EQ(f.annot(find_item(*f.session, stamp.mark_id).xref).get("F").to_int() & 2, 2);
    EXPECT_EQ(centre(), (std::array<int, 3>{255, 255, 255}));
    set_hidden(*f.session, stamp.mark_id, false);
    EXPECT_EQ(f.annot(find_item(*f.session, stamp.mark_id).xref).get("F").to_int() & 2, 0);
    EXPECT_NO_THROW(set_hidden(*f.session, "gone", true));
    // Hiding and showing again must not make the document count as modified.
    EXPECT_FALSE(f.session->is_modified());

    // Upright as displayed: the 30 x 60 unrotated box shows 60 wide and 30 high.
    const std::optional<ItemImage> image = render_item(*f.session, stamp.mark_id, 2.0);
    ASSERT_TRUE(image);
    // At scale 2 the displayed 60 x 30 becomes 120 x 60, and up to three pixels of rounding are
    // allowed.
    EXPECT_NEAR(image->width, 120, 3);
    EXPECT_NEAR(image->height, 60, 3);
    // This image has four bytes for each pixel with alpha last, unlike the page rendering with
    // three. The 255 at the end means the centre is fully opaque.
    const auto* mid = reinterpret_cast<const unsigned char*>(image->samples.constData()) +
                      (image->height / 2) * image->stride + (image->width / 2) * 4;
    EXPECT_EQ((std::array<int, 4>{mid[0], mid[1], mid[2], mid[3]}), (std::array<int, 4>{0, 255, 0, 255}));
    EXPECT_FALSE(render_item(*f.session, "gone", 1.0));
}

}  // namespace
