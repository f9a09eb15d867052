/*
 * Exercises page-level edits on small PDFs built in memory: planning a move, reordering, deleting,
 * inserting, rotating, cropping, splitting and exporting. Tests write such a PDF into a temporary
 * folder, open it as a session, edit it through free functions and read back page text, sizes or
 * raw PDF objects. Edits that change the page list return a PageMap, read from new position to old
 * index, with nullopt where no earlier page stands. Deleting and cropping also hand back a record
 * that the matching restore call needs, so an undo has to follow its edit, latest first. Page
 * indices count from zero, while the printed page texts count from one.
 */
#include "core/document/session.h"
#include "core/mupdf/pages_edit.h"
#include "core/pages/page_structure.h"
#include "navigation_readback.h"
#include "pdf_builder.h"
#include "core/text/words.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;

namespace {

// Three pages sharing an inherited media box and fonts; page 1 carries a link to page 3
// and a note, page 2 is rotated; two top-level bookmarks (the first one optional).
QByteArray linked_pdf(bool first_bookmark = true)
{
    // Objects are numbered by their place in the list below, starting at 1, so 13 and 14 are the
    // two bookmarks. Starting the outline at 14 leaves the first page in front of every bookmark,
    // which the split test relies on. Inserting an object in the middle would shift all later
    // references.
    const QByteArray outline_first = first_bookmark ? "13 0 R" : "14 0 R";
    return test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R /Outlines 9 0 R /Lang (en-GB) /AcroForm << /Fields [] >> >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 300 400]"
        " /Resources << /Font << /F1 6 0 R >> >> >>",
        "<< /Type /Page /Parent 2 0 R /Contents 7 0 R /Annots [10 0 R 11 0 R] >>",
        "<< /Type /Page /Parent 2 0 R /Contents 8 0 R /Rotate 90 >>",
        "<< /Type /Page /Parent 2 0 R /Contents 12 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Length 34 >>\nstream\nBT /F1 24 Tf 50 300 Td (One) Tj ET\nendstream",
        "<< /Length 34 >>\nstream\nBT /F1 24 Tf 50 300 Td (Two) Tj ET\nendstream",
        "<< /Type /Outlines /First " + outline_first + " /Last 14 0 R /Count 2 >>",
        "<< /Type /Annot /Subtype /Link /Rect [10 10 100 40] /Border [0 0 0] /Dest [5 0 R /Fit] /P 3 0 R >>",
        "<< /Type /Annot /Subtype /Text /Rect [150 150 170 170] /Contents (note) /P 3 0 R >>",
        "<< /Length 36 >>\nstream\nBT /F1 24 Tf 50 300 Td (Three) Tj ET\nendstream",
        "<< /Title (Intro) /Parent 9 0 R /Next 14 0 R /Dest [3 0 R /Fit] >>",
        "<< /Title (Chapter 1: Intro/Notes) /Parent 9 0 R /Prev 13 0 R /Dest [4 0 R /Fit] >>",
    });
}

class PageStructure : public ::testing::Test {
protected:
    // Writes the bytes to a real file first, because sessions are opened by path. A test that
    // holds two documents at the same time passes a second name so that each session keeps its own
    // file.
    std::unique_ptr<PdfSession> open(const QByteArray& pdf, const QString& name = QStringLiteral("doc.pdf"))
    {
        return PdfSession::open(test::write_file(dir_, name, pdf));
    }

    // Reduces every page to its words joined by single spaces, which makes one list comparison
    // check page count, page order and content together. It reads the live session, so unsaved
    // edits show up.
    static QStringList texts(PdfSession& s)
    {
        QStringList out;
        for (int i = 0; i < s.page_count(); ++i) {
            QStringList words;
            for (const Word& w : page_words(s, i))
                words.append(w.text);
            out.append(words.join(QLatin1Char(' ')));
        }
        return out;
    }

    // Builds the expected result for texts() from one-based numbers: the page at index 1 of a
    // numbered PDF reads "Page 2".
    static QStringList numbered(std::initializer_list<int> pages)
    {
        QStringList out;
        for (int p : pages)
            out.append(QStringLiteral("Page %1").arg(p));
        return out;
    }

    // Turns a refused call into a comparable string. Only PdfError is caught, so another exception
    // type still fails the test, and a call that wrongly succeeds shows up as "(no error)" instead
    // of passing.
    static QString message_of(const std::function<void()>& f)
    {
        try {
            f();
        } catch (const PdfError& e) {
            return e.message();
        }
        return QStringLiteral("(no error)");
    }

    // Belongs to the fixture, which is built anew for each test, so file names can repeat between
    // tests; the folder is removed with it.
    QTemporaryDir dir_;
};

// A move is only planned here, on plain numbers and without a document. The result can then be
// given to reorder_pages, and its inverse serves as the undo.
TEST_F(PageStructure, PlanMoveTable)
{
    struct Case {
        QList<int> pages;
        // A gap in the order before the move, not an index after it. With {1, 3} and gap 2, page 0
        // stays in front, the moved pages follow, then 2 and 4.
        int dest;
        // Each position holds the old index of the page that ends up there.
        QList<int> order;
    };
    const QList<Case> cases = {
        {{1, 3}, 0, {1, 3, 0, 2, 4}},
        {{1, 3}, 5, {0, 2, 4, 1, 3}},
        {{3, 1, 3}, 2, {0, 1, 3, 2, 4}},  // sorted, repeats dropped
        {{2}, 2, {0, 1, 2, 3, 4}},        // onto its own place
        {{2}, 3, {0, 1, 2, 3, 4}},
        {{4}, 0, {4, 0, 1, 2, 3}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plan_move(5, c.pages, c.dest), c.order) << c.dest;
    // Five pages have six gaps, 0 to 5, so 5 is still a valid drop at the end while 6 and -1 are
    // refused.
    EXPECT_EQ(message_of([] { plan_move(5, {1}, 6); }), "Drop position out of range.");
    EXPECT_EQ(message_of([] { plan_move(5, {1}, -1); }), "Drop position out of range.");
    // Moving nothing is no error and yields the unchanged order.
    EXPECT_EQ(plan_move(5, {}, 0), QList<int>({0, 1, 2, 3, 4}));
    EXPECT_EQ(message_of([] { plan_move(5, {5}, 0); }), "Page number out of range.");
    // The inverse swaps position and value: old page 1 went to position 0, so entry 1 of the
    // inverse is 0; old page 3 went to position 1, so entry 3 is 1.
    EXPECT_EQ(inverse_order({1, 3, 0, 2, 4}), QList<int>({2, 0, 3, 1, 4}));
}

TEST_F(PageStructure, ReorderAndItsInverseKeepEverythingElse)
{
    auto s = open(test::numbered_pdf(5));
    const QList<int> order = plan_move(5, {1, 3}, 0);
    const PageMap map = reorder_pages(*s, order);
    // For a pure reorder the map equals the order itself, since no page is new.
    EXPECT_EQ(map, PageMap({1, 3, 0, 2, 4}));
    EXPECT_TRUE(s->is_modified());
    EXPECT_EQ(texts(*s), numbered({2, 4, 1, 3, 5}));
    reorder_pages(*s, inverse_order(order));
    EXPECT_EQ(texts(*s), numbered({1, 2, 3, 4, 5}));

    // A repeated index would lose page 2 here, and a list that is too short would lose page 4, so
    // both are refused.
    EXPECT_EQ(message_of([&] { reorder_pages(*s, {0, 1, 1, 3, 4}); }), "Page order must list every page exactly once.");
    EXPECT_EQ(message_of([&] { reorder_pages(*s, {0, 1, 2, 3}); }), "Page order must list every page exactly once.");

    // The catalog, the form, bookmarks and links are untouched by a reorder; inherited
    // page attributes move with their pages.
    auto linked = open(linked_pdf(), QStringLiteral("linked.pdf"));
    // Puts "Three" first, then "One" and the rotated "Two", so the checks below look for each
    // page's properties at its new index.
    reorder_pages(*linked, {2, 0, 1});
    EXPECT_EQ(texts(*linked), QStringList({"Three", "One", "Two"}));
    const mupdf::Document& doc = linked->doc();
    EXPECT_EQ(doc.catalog().get("Lang").text(), "en-GB");
    EXPECT_TRUE(doc.catalog().get("AcroForm").is_dict());
    EXPECT_TRUE(doc.catalog().get("Outlines").is_dict());
    EXPECT_EQ(doc.page_object(1).get("Annots").len(), 2);
    EXPECT_EQ(doc.page_bounds(0), QRectF(0, 0, 300, 400));
    // "Two" keeps its quarter turn, so the inherited 300 by 400 box is reported as 400 by 300.
    EXPECT_EQ(doc.page_bounds(2), QRectF(0, 0, 400, 300));
    // The link names its target by object, so it must still reach "Three", which now sits at index
    // 0. Comparing object numbers proves it is the same page and not a copy.
    EXPECT_EQ(doc.page_object(1).get("Annots").at(0).get("Dest").at(0).num(), doc.page_object(0).num());
}

TEST_F(PageStructure, IdentityReorderChangesNothing)
{
    auto s = open(test::numbered_pdf(5));
    // Dropping a page onto its own place plans the identity order. Applying that must not mark the
    // document as changed, or a drag that moved nothing would count as an unsaved edit.
    const QList<int> order = plan_move(5, {2}, 2);
    EXPECT_EQ(reorder_pages(*s, order), PageMap({0, 1, 2, 3, 4}));
    EXPECT_FALSE(s->is_modified());
}

TEST_F(PageStructure, DeleteAndRestoreRoundTrip)
{
    auto s = open(test::numbered_pdf(5));
    // The second round runs on pages that have already been restored once, which shows that a
    // restored document can be edited again like the first one.
    for (int round = 0; round < 2; ++round) {
        // Given unsorted and with a repeat on purpose: the record comes back as {1, 3}, and the
        // map lists the survivors 0, 2 and 4 by old index.
        auto [removed, map] = delete_pages(*s, {3, 1, 3});
        EXPECT_EQ(removed.indices, QList<int>({1, 3}));
        EXPECT_EQ(map, PageMap({0, 2, 4}));
        EXPECT_EQ(texts(*s), numbered({1, 3, 5}));
        // Relative to the three-page state, positions 1 and 3 have no earlier page and are
        // nullopt, while the survivors were at 0, 1 and 2.
        EXPECT_EQ(restore_pages(*s, removed), PageMap({0, std::nullopt, 1, std::nullopt, 2}));
        EXPECT_EQ(texts(*s), numbered({1, 2, 3, 4, 5}));
    }
    EXPECT_TRUE(s->is_modified());
    // Deleting every page is refused because the document would be empty. None of the refused
    // calls may remove a page before it throws, which the count at the end confirms.
    EXPECT_EQ(message_of([&] { delete_pages(*s, {0, 1, 2, 3, 4}); }), "A PDF must keep at least one page.");
    EXPECT_EQ(message_of([&] { delete_pages(*s, {}); }), "No pages selected.");
    EXPECT_EQ(message_of([&] { delete_pages(*s, {5}); }), "Page number out of range.");
    EXPECT_EQ(message_of([&] { delete_pages(*s, {-1}); }), "Page number out of range.");
    EXPECT_EQ(s->page_count(), 5);
}

TEST_F(PageStructure, RestoredPagesKeepAnnotationsAndLinks)
{
    auto s = open(linked_pdf());
    auto [removed, map] = delete_pages(*s, {0});
    EXPECT_EQ(texts(*s), QStringList({"Two", "Three"}));
    restore_pages(*s, removed);
    mupdf::Document& doc = s->doc();
    EXPECT_EQ(texts(*s), QStringList({"One", "Two", "Three"}));
    const mupdf::Obj annots = doc.page_object(0).get("Annots");
    ASSERT_EQ(annots.len(), 2);
    EXPECT_TRUE(annots.at(0).get("Subtype").is_name("Link"));
    // The restored page is put back from a copy, yet its link has to point at the page object
    // living in this document, not at a second "Three" brought along by the copy.
    EXPECT_EQ(annots.at(0).get("Dest").at(0).num(), doc.page_object(2).num());
    // The back reference from the annotation must name the page that now holds it.
    EXPECT_EQ(annots.at(0).get("P").num(), doc.page_object(0).num());
    EXPECT_EQ(annots.at(1).get("Contents").text(), "note");
    // The copy of one page never drags the other pages along.
    const mupdf::Document copy = mupdf::Document::open_bytes(removed.pdf);
    EXPECT_EQ(copy.page_count(), 1);
    // The source has 14 objects, 15 table entries with the free entry 0, so a copy holding one
    // page has to stay below that.
    EXPECT_LT(copy.xref_len(), 15);

    const QString saved = dir_.filePath("saved.pdf");
    doc.save(saved, {.garbage = 3, .compress = true});
    EXPECT_EQ(PdfSession::open(saved)->page_count(), 3);
    // An outside check of the written file that runs only where the tool is installed; exit code 0
    // means it found neither errors nor warnings, and its output is printed on failure.
    if (test::tool_available("qpdf")) {
        QByteArray out;
        EXPECT_EQ(test::run_tool("qpdf", {"--check", saved}, &out), 0) << out.constData();
    }
}

TEST_F(PageStructure, LinksAndBookmarksToDeletedPagesFindThemAgainAfterRestore)
{
    auto s = open(linked_pdf());
    const QList<SplitGroup> before = split_groups_by_bookmarks(*s);
    // Removes the targets of both the link on page 1 and the second bookmark, while the link and
    // the bookmark themselves stay in the document.
    auto [removed, map] = delete_pages(*s, {1, 2});
    restore_pages(*s, removed);
    mupdf::Document& doc = s->doc();
    EXPECT_EQ(doc.page_object(0).get("Annots").at(0).get("Dest").at(0).num(), doc.page_object(2).num());
    // The groups are derived from the pages that the bookmarks resolve to, so equal groups mean
    // each bookmark found its page again.
    EXPECT_EQ(split_groups_by_bookmarks(*s), before);

    // Also after the document was written and read back in between.
    auto [again, map2] = delete_pages(*s, {2});
    const QString saved = dir_.filePath("between.pdf");
    doc.save(saved, {.garbage = 3, .compress = true});
    // The record was taken from the first session and is applied to a newly opened one. It
    // therefore can't depend on objects held in memory by the session it came from.
    auto reopened = PdfSession::open(saved);
    restore_pages(*reopened, again);
    const mupdf::Document& re = reopened->doc();
    EXPECT_EQ(texts(*reopened), QStringList({"One", "Two", "Three"}));
    EXPECT_EQ(re.page_object(0).get("Annots").at(0).get("Dest").at(0).num(), re.page_object(2).num());
}

TEST_F(PageStructure, PageLabelsComeBackWithTheirPages)
{
    // i, ii, 1, 2, 3: deleting the page where the numbers start moves that start.
    QByteArray pdf = test::numbered_pdf(5);
    mupdf::Document doc = mupdf::Document::open_bytes(pdf);
    // Nums is a flat list of pairs: the zero-based page where a range starts, then its style. Here
    // roman numerals start at page 0 and decimals at page 2.
    mupdf::Obj nums = doc.new_array();
    nums.push(mupdf::Document::new_int(0));
    mupdf::Obj roman = doc.new_dict();
    roman.put_name("S", "r");
    nums.push(roman);
    nums.push(mupdf::Document::new_int(2));
    mupdf::Obj decimal = doc.new_dict();
    decimal.put_name("S", "D");
    nums.push(decimal);
    mupdf::Obj labels = doc.new_dict();
    labels.put("Nums", nums);
    doc.catalog().put("PageLabels", labels);
    // The labels are written out and opened again so that the session finds them in its file.
    auto s = open(doc.write({}));

    // Condenses the ranges to strings such as "2:D". It fetches the catalog entry on each call, so
    // it also works if an edit replaces the label tree, and it steps by two because of the pairs.
    auto label_starts = [&] {
        QStringList out;
        const mupdf::Obj n = s->doc().catalog().get("PageLabels").get("Nums");
        for (int i = 0; i + 1 < n.len(); i += 2)
            out.append(QStringLiteral("%1:%2").arg(n.at(i).to_int()).arg(QString::fromLatin1(n.at(i + 1).get("S").name())));
        return out;
    };
    const QStringList before = label_starts();
    ASSERT_EQ(before, QStringList({"0:r", "2:D"}));
    // Covers a page that starts a range, a range that disappears completely, and a page that
    // starts none.
    for (const QList<int>& pages : {QList<int>{2}, QList<int>{0, 1}, QList<int>{4}}) {
        auto [removed, map] = delete_pages(*s, pages);
        restore_pages(*s, removed);
        EXPECT_EQ(label_starts(), before) << pages.front();
    }
    // Tries every gap, including the end at 5. Each insertion is undone before the next one, so
    // the starting labels stay the reference throughout.
    for (int at = 0; at <= 5; ++at) {
        insert_blank_page(*s, at);
        remove_inserted(*s, at, 1);
        EXPECT_EQ(label_starts(), before) << "insert at " << at;
        insert_pdf_pages(*s, test::numbered_pdf(2), at);
        remove_inserted(*s, at, 2);
        EXPECT_EQ(label_starts(), before) << "insert two at " << at;
    }
    // Pages inserted before the numbered range are counted in the range before them.
    insert_blank_page(*s, 2);
    // The blank page takes index 2 and extends the roman range to three pages, pushing the decimal
    // start from 2 to 3.
    EXPECT_EQ(label_starts(), QStringList({"0:r", "3:D"}));
}

TEST_F(PageStructure, InsertBlankPagesTakeTheNeighboursShape)
{
    auto s = open(linked_pdf());
    // There is no page in front of gap 0, so the size comes from the page that follows.
    EXPECT_EQ(insert_blank_page(*s, 0), PageMap({std::nullopt, 0, 1, 2}));
    EXPECT_EQ(s->page_size(0), QSizeF(300, 400));
    EXPECT_FALSE(s->doc().catalog().get("PageLabels")) << "no page labels invented";
    // After the rotated page (shown landscape) the new page is landscape, unrotated.
    EXPECT_EQ(insert_blank_page(*s, 3), PageMap({0, 1, 2, std::nullopt, 3}));
    // Copying the neighbour's rotation as well would turn the new page twice over; the displayed
    // size is taken and the rotation stays 0.
    EXPECT_EQ(s->page_size(3), QSizeF(400, 300));
    EXPECT_EQ(mupdf::page_rotation(s->doc(), 3), 0);
    // An explicit size overrides the neighbour. The document has five pages at this point, so 5
    // appends at the end.
    insert_blank_page(*s, 5, QSizeF(100, 50));
    EXPECT_EQ(s->page_size(5), QSizeF(100, 50));
    EXPECT_EQ(message_of([&] { insert_blank_page(*s, 7); }), "Insert position out of range.");
    EXPECT_EQ(message_of([&] { insert_blank_page(*s, -1); }), "Insert position out of range.");

    // Undone from the back to the front, since removing an earlier page first would shift the
    // positions of the later ones.
    EXPECT_EQ(remove_inserted(*s, 5, 1), PageMap({0, 1, 2, 3, 4}));
    remove_inserted(*s, 3, 1);
    remove_inserted(*s, 0, 1);
    EXPECT_EQ(texts(*s), QStringList({"One", "Two", "Three"}));
}

TEST_F(PageStructure, InsertPdfPagesAndRemoveThem)
{
    auto s = open(test::numbered_pdf(3));
    const auto [count, map] = insert_pdf_pages(*s, test::numbered_pdf(2), 1);
    EXPECT_EQ(count, 2);
    // The two new pages take positions 1 and 2, and old pages 1 and 2 move behind them.
    EXPECT_EQ(map, PageMap({0, std::nullopt, std::nullopt, 1, 2}));
    EXPECT_EQ(texts(*s), numbered({1, 1, 2, 2, 3}));
    remove_inserted(*s, 1, 2);
    EXPECT_EQ(texts(*s), numbered({1, 2, 3}));

    mupdf::WriteOptions protect;
    protect.encryption = mupdf::WriteOptions::Encryption::Aes256;
    protect.user_password = QStringLiteral("secret");
    protect.owner_password = QStringLiteral("owner");
    const QByteArray locked = mupdf::Document::open_bytes(test::numbered_pdf(1)).write(protect);
    // A missing password and a wrong one raise different types, so a caller can tell a first
    // prompt from a failed attempt.
    EXPECT_THROW(insert_pdf_pages(*s, locked, 0, {QStringLiteral("locked.pdf"), std::nullopt}), PasswordRequired);
    EXPECT_THROW(insert_pdf_pages(*s, locked, 0, {QStringLiteral("locked.pdf"), QStringLiteral("nope")}),
                 WrongPassword);
    EXPECT_THROW(insert_pdf_pages(*s, "not a pdf", 0), NotAPdf);
    // Both arguments are bad here, and the message shows that the position is checked before the
    // bytes are read.
    EXPECT_EQ(message_of([&] { insert_pdf_pages(*s, "not a pdf", 9); }), "Insert position out of range.");
    EXPECT_EQ(s->page_count(), 3);
    // After the failed attempts the same locked bytes go in with the right password; 3 is the gap
    // behind the last page.
    EXPECT_EQ(insert_pdf_pages(*s, locked, 3, {QStringLiteral("locked.pdf"), QStringLiteral("secret")}).first, 1);
    EXPECT_EQ(texts(*s), numbered({1, 2, 3, 1}));
}

TEST_F(PageStructure, RotateInQuarterTurns)
{
    auto s = open(test::numbered_pdf(3));
    // Rotated pages are nullopt in the map even though they keep their place, while the untouched
    // page keeps its index. A quarter turn back from 0 is stored as 270.
    EXPECT_EQ(rotate_pages(*s, {0, 2}, -90), PageMap({std::nullopt, 1, std::nullopt}));
    EXPECT_EQ(mupdf::page_rotation(s->doc(), 0), 270);
    EXPECT_EQ(s->page_size(0), QSizeF(792, 612));
    rotate_pages(*s, {0, 2}, 90);
    // Reads the stored entry, which has to be brought back to 0 and not left at 360.
    EXPECT_EQ(s->doc().page_object(0).get("Rotate").to_int(), 0);
    // 450 is one full turn plus 90, so only the 90 remains.
    rotate_pages(*s, {1}, 450);
    EXPECT_EQ(mupdf::page_rotation(s->doc(), 1), 90);

    auto fresh = open(test::numbered_pdf(2), QStringLiteral("fresh.pdf"));
    // A full turn has no effect: every page keeps its index in the map and the document stays
    // unmodified.
    EXPECT_EQ(rotate_pages(*fresh, {0}, 360), PageMap({0, 1}));
    EXPECT_FALSE(fresh->is_modified());
    EXPECT_EQ(message_of([&] { rotate_pages(*fresh, {0}, 45); }), "Pages can only be rotated in steps of 90 degrees.");
    EXPECT_EQ(message_of([&] { rotate_pages(*fresh, {}, 90); }), "No pages selected.");
}

TEST_F(PageStructure, CropWithDrawnBoxesAndMargins)
{
    auto s = open(test::numbered_pdf(2));
    const CropRecord first = crop_pages(*s, {0}, {.rect = QRectF(100, 100, 200, 300)});
    // The record holds the box each page had before the crop, keyed by page index, which is what
    // restore_crop puts back.
    EXPECT_EQ(first, CropRecord({{0, QRectF(0, 0, 612, 792)}}));
    EXPECT_EQ(s->page_size(0), QSizeF(200, 300));
    // A box drawn on the cropped page keeps exactly the drawn area.
    const CropRecord second = crop_pages(*s, {0}, {.rect = QRectF(10, 20, 100, 200)});
    // The earlier box is recorded in the coordinates of the uncropped page, so it equals the first
    // rectangle.
    EXPECT_EQ(second.value(0), QRectF(100, 100, 200, 300));
    EXPECT_EQ(s->page_size(0), QSizeF(100, 200));
    // Each record knows only the state just before its own crop, so the second has to be restored
    // before the first.
    restore_crop(*s, second);
    EXPECT_EQ(s->page_size(0), QSizeF(200, 300));
    restore_crop(*s, first);
    EXPECT_EQ(s->page_size(0), QSizeF(612, 792));

    crop_pages(*s, {0}, {.margins = Margins{10, 20, 30, 40}});
    // The first and third margins reduce the width, 612 - 10 - 30 = 572; the second and fourth
    // reduce the height, 792 - 20 - 40 = 732.
    EXPECT_EQ(s->page_size(0), QSizeF(572, 732));
    // Margins are measured on the page as shown.
    rotate_pages(*s, {1}, 90);
    const CropRecord turned = crop_pages(*s, {1}, {.margins = Margins{10, 20, 30, 40}});
    // On the turned page the shown width is 792, giving 792 - 40 = 752 and 612 - 60 = 552.
    EXPECT_EQ(s->page_size(1), QSizeF(752, 552));
    restore_crop(*s, turned);
    EXPECT_EQ(s->page_size(1), QSizeF(792, 612));

    // 300 and 470 leave 22 of the 792 points shown. The next two cases fail because the box misses
    // the page entirely or is only 30 points wide.
    EXPECT_EQ(message_of([&] { crop_pages(*s, {1}, {.margins = Margins{300, 0, 470, 0}}); }),
              "Those margins leave almost nothing of the page.");
    EXPECT_EQ(message_of([&] { crop_pages(*s, {1}, {.rect = QRectF(5000, 5000, 100, 100)}); }),
              "The crop area is too small.");
    EXPECT_EQ(message_of([&] { crop_pages(*s, {1}, {.rect = QRectF(0, 0, 30, 300)}); }),
              "The crop area is too small.");
    EXPECT_EQ(s->page_size(1), QSizeF(792, 612));
}

TEST_F(PageStructure, SplitGroupsAndFileNames)
{
    EXPECT_EQ(message_of([] { split_groups_every(5, 0); }), "Choose at least 1 page per file.");
    const QList<SplitGroup> groups = split_groups_every(5, 2);
    // Groups cut by count carry no label, and the last one takes the remainder, here a single
    // page.
    EXPECT_EQ(groups, QList<SplitGroup>({{{}, {0, 1}}, {{}, {2, 3}}, {{}, {4}}}));

    auto s = open(linked_pdf());
    // A bookmark's group runs up to the page before the next bookmark, and the last group runs to
    // the end of the document.
    EXPECT_EQ(split_groups_by_bookmarks(*s),
              QList<SplitGroup>({{"Intro", {0}}, {"Chapter 1: Intro/Notes", {1, 2}}}));
    auto late = open(linked_pdf(false), QStringLiteral("late.pdf"));
    // Pages in front of the first bookmark are not dropped; they get a group of their own named
    // "Start".
    EXPECT_EQ(split_groups_by_bookmarks(*late),
              QList<SplitGroup>({{"Start", {0}}, {"Chapter 1: Intro/Notes", {1, 2}}}));
    auto plain = open(test::numbered_pdf(2), QStringLiteral("plain.pdf"));
    EXPECT_EQ(message_of([&] { split_groups_by_bookmarks(*plain); }),
              "This document has no top-level bookmarks to split at.");

    // Characters that can't be used in a file name become underscores, dots and spaces are trimmed
    // from both ends, and accents stay. If nothing is left the name is "part", and long names are
    // cut to 80 characters.
    EXPECT_EQ(safe_file_name("Chapter 1: Intro/Notes"), "Chapter 1_ Intro_Notes");
    EXPECT_EQ(safe_file_name(" ..Résumé 2.. "), "Résumé 2");
    EXPECT_EQ(safe_file_name("..."), "part");
    EXPECT_EQ(safe_file_name(QString(100, QLatin1Char('x'))).size(), 80);
}

TEST_F(PageStructure, SplitDocumentWritesNumberedFilesAndStopsWhenCancelled)
{
    auto s = open(test::numbered_pdf(12));
    // Neither folder level exists yet, so the split has to create both.
    const QString folder = dir_.filePath("out/parts");
    QList<SplitGroup> groups = split_groups_every(12, 1);
    groups[0].label = QStringLiteral("Chapter 1: Intro/Notes");
    QList<QPair<int, int>> seen;
    const QStringList written = split_document(*s, groups, folder, QStringLiteral("my/report"),
                                               [&](int done, int total, const QString& stage) {
                                                   EXPECT_EQ(stage, "Writing file");
                                                   seen.append({done, total});
                                                   return true;
                                               });
    ASSERT_EQ(written.size(), 12);
    // Numbers are padded to the width of the group count, two digits for 12 groups, which keeps
    // the files in order when sorted by name. The slash in the base name is replaced too, so it
    // can't open a subfolder.
    EXPECT_EQ(QFileInfo(written.front()).fileName(), "my_report_01 - Chapter 1_ Intro_Notes.pdf");
    EXPECT_EQ(QFileInfo(written.back()).fileName(), "my_report_12.pdf");
    EXPECT_EQ(seen.front(), qMakePair(0, 12));
    // Progress is reported before a file is written, with the number already done, so the last
    // call says 11 and not 12.
    EXPECT_EQ(seen.back(), qMakePair(11, 12));
    auto part = PdfSession::open(written[4]);
    EXPECT_EQ(texts(*part), numbered({5}));

    // Empty groups keep their number; cancelling keeps what was written.
    const QList<SplitGroup> sparse = {{{}, {0}}, {{}, {}}, {{}, {2}}, {{}, {3}}};
    int calls = 0;
    const QStringList some = split_document(*s, sparse, dir_.filePath("sparse"), "b",
                                            [&](int, int total, const QString&) {
                                                EXPECT_EQ(total, 3);
                                                // Answers true twice and false on the third call, so
                                                // two files are complete when the split stops.
                                                return ++calls < 3;
                                            });
    ASSERT_EQ(some.size(), 2);
    EXPECT_EQ(QFileInfo(some[1]).fileName(), "b_3.pdf");
}

TEST_F(PageStructure, ExportAndCopyPages)
{
    auto s = open(test::numbered_pdf(4));
    rotate_pages(*s, {2}, 90);  // unsaved changes go along
    const QString target = dir_.filePath("export.pdf");
    // An export keeps the given order and repeats, so page 3 is written twice.
    export_pages(*s, {2, 0, 2}, target);
    auto out = PdfSession::open(target);
    EXPECT_EQ(texts(*out), numbered({3, 1, 3}));
    EXPECT_EQ(out->page_size(0), QSizeF(792, 612));
    EXPECT_FALSE(out->doc().needs_password());
    EXPECT_EQ(s->page_count(), 4);
    // The temporary file must be gone after a successful export. Its name starts with a dot, so
    // the listing has to include hidden files.
    EXPECT_TRUE(QDir(dir_.path()).entryList({".~vivuruzoriz-*"}, QDir::Files | QDir::Hidden).isEmpty());

    EXPECT_EQ(message_of([&] { export_pages(*s, {0}, s->path()); }),
              "Choose a different file: exporting can't overwrite the open document.");
    // The same file spelled differently, which comparing the raw path strings would miss.
    EXPECT_EQ(message_of([&] { export_pages(*s, {0}, dir_.filePath("./doc.pdf")); }),
              "Choose a different file: exporting can't overwrite the open document.");
    EXPECT_EQ(message_of([&] { export_pages(*s, {}, target); }), "No pages selected.");
    EXPECT_EQ(message_of([&] { export_pages(*s, {4}, target); }), "Page number out of range.");

    // A protected document's pages come out readable and unprotected.
    mupdf::WriteOptions protect;
    protect.encryption = mupdf::WriteOptions::Encryption::Aes256;
    protect.user_password = QStringLiteral("secret");
    protect.owner_password = QStringLiteral("owner");
    protect.compress = true;
    const QString locked = test::write_file(dir_, "locked.pdf",
                                            mupdf::Document::open_bytes(test::numbered_pdf(3)).write(protect));
    auto protected_session = PdfSession::open(locked, QStringLiteral("secret"));
    const QString plain = dir_.filePath("plain.pdf");
    export_pages(*protected_session, {1}, plain);
    auto opened = PdfSession::open(plain);
    EXPECT_EQ(texts(*opened), numbered({2}));
    // The deleted page of a protected document must also be restorable within the session, without
    // asking for the password again.
    auto [gone, gone_map] = delete_pages(*protected_session, {0});
    restore_pages(*protected_session, gone);
    EXPECT_EQ(texts(*protected_session), numbered({1, 2, 3}));

    const QByteArray copied = pages_as_pdf(*s, {3, 1, 3});
    auto pasted = open(copied, QStringLiteral("pasted.pdf"));
    // Unlike an export, the copy for pasting sorts the pages and drops repeats: {3, 1, 3} becomes
    // pages 2 and 4.
    EXPECT_EQ(texts(*pasted), numbered({2, 4}));
}

TEST_F(PageStructure, ExtractedLinksGivenAsPageNumbersFollowTheirPage)
{
    // Page 1 links to page 3 and to page 2 the way some producers write it: by number.
    auto s = open(test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 300 400] >>",
        "<< /Type /Page /Parent 2 0 R /Annots [6 0 R 7 0 R] >>",
        "<< /Type /Page /Parent 2 0 R >>",
        "<< /Type /Page /Parent 2 0 R >>",
        "<< /Type /Annot /Subtype /Link /Rect [10 10 100 40] /Dest [2 /Fit] >>",
        "<< /Type /Annot /Subtype /Link /Rect [10 50 100 80] /A << /S /GoTo /D [1 /Fit] >> >>",
    }));
    const QString target = dir_.filePath("numbers.pdf");
    export_pages(*s, {0, 2}, target);
    QString why;
    const auto nav = test::read_navigation(target, &why);
    // Without a readable navigation result there is nothing to compare, so the test is skipped
    // with the reason given.
    if (!nav)
        GTEST_SKIP() << why.toStdString();
    // The old third page is second in the export, so its link has to change from number 2 to the
    // new position. The link to the page left behind disappears instead of landing on whichever
    // page now has that number.
    EXPECT_EQ(nav->links, QList<QStringList>({{"p2"}, {}}));
}

// Two pages with one text field "name" whose widgets sit on both pages.
QByteArray field_pdf()
{
    // Name and value sit only on field object 6, so a widget copied without its parent would lose
    // both. Through that parent's kids one also reaches the other widget and its page, which a
    // copy must not follow.
    return test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R] /DA (/Helv 0 Tf 0 g) >> >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 300 400] >>",
        "<< /Type /Page /Parent 2 0 R /Annots [7 0 R] >>",
        "<< /Type /Page /Parent 2 0 R /Annots [8 0 R] >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /FT /Tx /T (name) /V (Ada) /Kids [7 0 R 8 0 R] >>",
        "<< /Type /Annot /Subtype /Widget /Rect [10 10 200 30] /Parent 6 0 R /P 3 0 R >>",
        "<< /Type /Annot /Subtype /Widget /Rect [10 10 200 30] /Parent 6 0 R /P 4 0 R >>",
    });
}

TEST_F(PageStructure, CopiedWidgetsBringTheirFieldButNotTheOtherPages)
{
    auto s = open(field_pdf());
    const QString target = dir_.filePath("field.pdf");
    export_pages(*s, {1}, target);
    const mupdf::Document out = mupdf::Document::open_file(target);
    ASSERT_EQ(out.page_count(), 1);
    const mupdf::Obj fields = out.catalog().get("AcroForm").get("Fields");
    ASSERT_EQ(fields.len(), 1);
    EXPECT_EQ(fields.at(0).get("T").text(), "name");
    EXPECT_EQ(fields.at(0).get("V").text(), "Ada");
    // The field's list of kids is cut down to the widget whose page was exported.
    ASSERT_EQ(fields.at(0).get("Kids").len(), 1);
    EXPECT_EQ(fields.at(0).get("Kids").at(0).get("P").num(), out.page_object(0).num());
    EXPECT_EQ(out.catalog().get("AcroForm").get("DA").string_bytes(), "/Helv 0 Tf 0 g");
}

TEST_F(PageStructure, FormFieldsFollowDeletedAndRestoredPages)
{
    auto s = open(field_pdf());
    mupdf::Document& doc = s->doc();
    // Fetched once and read after each edit below, so the edits have to change this array in
    // place; a replaced array would leave this handle showing the old fields.
    const mupdf::Obj fields = doc.catalog().get("AcroForm").get("Fields");
    auto [removed, map] = delete_pages(*s, {0});
    ASSERT_EQ(fields.len(), 1);
    EXPECT_EQ(fields.at(0).get("Kids").len(), 1);
    restore_pages(*s, removed);
    // The restored widget joins its field again instead of making a second "name".
    ASSERT_EQ(fields.len(), 1);
    const mupdf::Obj kids = fields.at(0).get("Kids");
    ASSERT_EQ(kids.len(), 2);
    // The restored widget is appended behind the one that stayed, so the widget of page 0 is now
    // at index 1.
    EXPECT_EQ(kids.at(1).get("P").num(), doc.page_object(0).num());
    EXPECT_EQ(kids.at(1).get("Parent").num(), fields.at(0).num());
    // The page and the field must share one widget object; two copies could drift apart when the
    // value changes.
    EXPECT_EQ(doc.page_object(0).get("Annots").at(0).num(), kids.at(1).num());

    // When every widget goes, the field goes; it comes back whole.
    insert_blank_page(*s, 2);
    auto [both, map2] = delete_pages(*s, {0, 1});
    EXPECT_EQ(fields.len(), 0);
    restore_pages(*s, both);
    ASSERT_EQ(fields.len(), 1);
    EXPECT_EQ(fields.at(0).get("T").text(), "name");
    EXPECT_EQ(fields.at(0).get("V").text(), "Ada");
    EXPECT_EQ(fields.at(0).get("Kids").len(), 2);
}

TEST_F(PageStructure, ASavedFileKeepsNothingOfADeletedPage)
{
    // The link on page 1 still aims at the deleted page "Three".
    auto s = open(linked_pdf());
    auto [removed, map] = delete_pages(*s, {2});
    const QString saved = dir_.filePath("after-delete.pdf");
    // Garbage collection only drops what nothing refers to, so the deletion itself must stop the
    // link from holding on to the page. Compression stays off to keep the page text searchable in
    // the raw bytes.
    s->doc().save(saved, {.garbage = 3});
    const QByteArray bytes = test::read_file(saved);
    EXPECT_FALSE(bytes.contains("(Three)"));
    // Shows that the search can find page text in this file at all, without which the check above
    // would prove nothing.
    EXPECT_TRUE(bytes.contains("(One)"));
    restore_pages(*s, removed);
    EXPECT_EQ(texts(*s), QStringList({"One", "Two", "Three"}));
}

}  // namespace
