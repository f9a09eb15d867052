// The Edit menu's clipboard commands in a real window with the platform's clipboard:
// items copied and pasted by key, pictures and text from other programs, Select All,
// Copy File, snapshots and Delete in Edit PDF.
#include "core/editing/page_images.h"
#include "core/markup/markup.h"
#include "core/markup/placed_text.h"
#include "core/redaction/marks.h"
#include "core/pages/page_coords.h"
#include "main_window_fixture.h"
#include "ui/editing/clipboard_tools.h"
#include "ui/editing/edit_controller.h"
#include "ui/markup/markup_controller.h"
#include "ui/protection/redaction_commands.h"
#include "ui/text/text_tools.h"
#include "ui/viewer/page_view.h"

#include <QClipboard>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QStatusBar>
#include <QUndoStack>
#include <QUrl>
#include "qtest_checks.h"

namespace vivuruzoriz::test {
namespace {

// Drives each command as a user would, or by calling clipboard_tools directly, and then checks the
// result where it shows: the platform's clipboard, the status bar, the undo stack's count and the
// markup read back from the document. A test opens a window through open_text() or open(), adds
// and selects items through the markup controller, copies, and pastes. The clipboard is shared by
// the windows and outlives each test, so SetUp empties it. Keys sent by press() need the active
// window and the focus that open() arranges.
class ClipboardToolsTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        // The clipboard is emptied before a test begins, because what an earlier test left there
        // would otherwise be pasted by this one.
        MainWindowTest::SetUp();
        QGuiApplication::clipboard()->clear();
    }

    // A window showing the file, active, its page view holding the focus so that the
    // view's keys reach their actions.
    MainWindow* open(const QString& name, const QByteArray& bytes)
    {
        MainWindow* w = make_window();
        // These checks are EXPECT and not ASSERT because the function returns a value, and a
        // failing ASSERT expands to a bare return.
        EXPECT_TRUE(w->open_file(write_file(dir, name, bytes)));
        w->view->fit_page();
        flush();
        w->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(w));
        w->view->setFocus();
        return w;
    }
    MainWindow* open_text(const QString& name = QStringLiteral("doc.pdf"))
    {
        // Three pages for three needs: a line of three words to select, a Letter page without
        // text, and a 200 x 200 page too small for places taken from the first.
        PageSpec first;
        first.items = {{72, 720, 12, "alpha beta gamma"}};
        return open(name, text_pdf({first, PageSpec{}, PageSpec{200, 200}}));
    }
    // Ctrl is the default modifier, so press(w, Qt::Key_C) is Ctrl+C. A plain key such as Delete
    // must pass Qt::NoModifier.
    static void press(MainWindow* w, Qt::Key key, Qt::KeyboardModifiers mods = Qt::ControlModifier)
    {
        QTest::keyClick(w->view, key, mods);
        flush();
    }
    static QAction* edit_entry(MainWindow* w, const QString& text)
    {
        // Entries are compared by their raw text, mnemonic ampersands included, so "Copy File to
        // Clip&board" must be spelled exactly so. Moving a mnemonic in the menu breaks the lookup.
        for (QAction* top : w->menuBar()->actions()) {
            if (top->text() != QStringLiteral("&Edit"))
                continue;
            for (QAction* entry : top->menu()->actions())
                if (entry->text() == text)
                    return entry;
        }
        ADD_FAILURE() << "no Edit entry " << text.toStdString();
        return nullptr;
    }
    // The spec is taken by value, so the new id goes on a copy and the caller can use its own spec
    // again. The returned id is what select() needs later. Adding counts as one undo step.
    static QString added(MainWindow* w, MarkupSpec spec)
    {
        spec.mark_id = new_id();
        w->markup->add(spec);
        flush();
        return spec.mark_id;
    }
    // Rect takes two corners, while the QRectF in the expectations takes a corner and a size:
    // {100, 500, 160, 530} here is QRectF(100, 500, 60, 30) there.
    static MarkupSpec stamp(int page, const Rect& rect)
    {
        MarkupSpec s;
        s.page = page;
        s.kind = Kind::STAMP;
        s.rect = rect;
        s.source = green_source();
        return s;
    }
    // Reads the document anew on each call, so a list taken before a paste or an undo does not
    // show the change and has to be fetched again.
    static QList<MarkupItem> items(MainWindow* w, int page) { return list_markup(*w->session(), QList<int>{page}); }
    static QString status(MainWindow* w) { return w->statusBar()->currentMessage(); }
    // The mime data belongs to the clipboard and may go when its contents change, so it is asked
    // for each time and not kept.
    static const QMimeData* clip() { return QGuiApplication::clipboard()->mimeData(); }
};

TEST_F(ClipboardToolsTest, ACopiedStampPastesTwiceOnTheSamePlaceEachOneUndoStep)
{
    MainWindow* w = open_text();
    const QString id = added(w, stamp(0, {100, 500, 160, 530}));
    w->markup->select(id);
    press(w, Qt::Key_C);
    EXPECT_EQ(status(w), QStringLiteral("Copied the stamp."));
    ASSERT_TRUE(clip()->hasFormat(QStringLiteral("application/x-vivuruzoriz-items")));
    // The private format carries the item's id and not its content, so it means something only
    // where that id can be looked up.
    EXPECT_EQ(clip()->data(QStringLiteral("application/x-vivuruzoriz-items")), id.toLatin1());
    // A stamp has no text to offer other programs.
    EXPECT_FALSE(clip()->hasText());

    // Adding the stamp is already on the stack, so the pastes are counted from here.
    const int steps = w->undo_stack()->count();
    press(w, Qt::Key_V);
    press(w, Qt::Key_V);
    ASSERT_EQ(w->undo_stack()->count(), steps + 2);
    QList<MarkupItem> listed = items(w, 0);
    // The original and its two pastes.
    ASSERT_EQ(listed.size(), 3);
    QSet<QString> ids;
    for (const MarkupItem& item : listed) {
        ids.insert(item.item_id);
        ASSERT_TRUE(item.ours());
        EXPECT_EQ(item.spec->kind, Kind::STAMP);
        // The shift of 12 pt is measured from the copied stamp and not from the latest paste:
        // (100, 500) becomes (112, 512) both times, where a running offset would put the second at
        // (124, 524).
        if (item.item_id != id)
            expect_rect(item.spec->rect, QRectF(112, 512, 60, 30), 0.5);
    }
    // The set drops duplicates, so three entries prove that each paste got an id of its own.
    EXPECT_EQ(ids.size(), 3);

    w->undo_stack()->undo();
    EXPECT_EQ(items(w, 0).size(), 2);
}

TEST_F(ClipboardToolsTest, APasteOnAnotherPageKeepsThePlaceUnlessItWouldStickOut)
{
    MainWindow* w = open_text();
    const QString id = added(w, stamp(0, {400, 600, 460, 630}));
    w->markup->select(id);
    ASSERT_TRUE(w->clipboard_tools->copy());
    // Unlike a paste on the item's own page, neither case expects the 12 pt shift. The second case
    // pastes the same copy again, so the clipboard must survive the first paste unchanged.
    const struct {
        int page;
        QRectF want;
    } cases[] = {
        {1, QRectF(400, 600, 60, 30)},  // Letter like the first: the same place
        {2, QRectF(36, 36, 60, 30)},    // 200 x 200: out of the crop box, so the fall-back
    };
    for (const auto& c : cases) {
        w->view->go_to_page(c.page);
        flush();
        // The paste goes to the view's current page, so a page change that did not happen must
        // stop the test here and not show up as a wrong place.
        ASSERT_EQ(w->view->current_page(), c.page);
        press(w, Qt::Key_V);
        const QList<MarkupItem> listed = items(w, c.page);
        ASSERT_EQ(listed.size(), 1) << "page " << c.page;
        expect_rect(listed[0].spec->rect, c.want, 0.5);
    }
    // Pasting elsewhere leaves the source page with its one stamp.
    EXPECT_EQ(items(w, 0).size(), 1);
}

TEST_F(ClipboardToolsTest, AnotherWindowPastesOnlyTheCopiedItemsText)
{
    MainWindow* a = open_text(QStringLiteral("a.pdf"));
    MarkupSpec text = placed_text(*a->session(), 0, {100, 100}, QStringLiteral("Hello there"),
                                  a->markup->style_for(Kind::TEXT));
    const QString text_id = added(a, text);
    const QString stamp_id = added(a, stamp(0, {100, 500, 160, 530}));
    // The second window is now the active one. From here on the commands are called directly and
    // not by key, so either window can copy or paste without being activated again.
    MainWindow* b = open_text(QStringLiteral("b.pdf"));

    a->markup->select(text_id);
    ASSERT_TRUE(a->clipboard_tools->copy());
    EXPECT_EQ(clip()->text(), QStringLiteral("Hello there"));
    ASSERT_TRUE(b->clipboard_tools->paste());
    QList<MarkupItem> listed = items(b, 0);
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].spec->kind, Kind::TEXT);
    EXPECT_EQ(listed[0].spec->text, QStringLiteral("Hello there"));
    // The item's id means nothing in this document, so the words arrive as a new text item with
    // its top left corner at the visible point, not at the (100, 100) it had in the other window.
    const QPointF point = b->clipboard_tools->visible_point(0);
    EXPECT_NEAR(listed[0].spec->rect.x0, point.x(), 0.5);
    EXPECT_NEAR(listed[0].spec->rect.y0, point.y(), 0.5);

    // Without text there is nothing for the other window.
    a->markup->select(stamp_id);
    // This copy replaces the words on the clipboard with a stamp, which offers no text.
    ASSERT_TRUE(a->clipboard_tools->copy());
    const int steps = b->undo_stack()->count();
    EXPECT_FALSE(b->clipboard_tools->paste());
    EXPECT_EQ(status(b), QStringLiteral("Nothing on the clipboard that can be pasted here."));
    EXPECT_EQ(b->undo_stack()->count(), steps);

    // An item the other window copied since is not mistaken for this window's copy.
    b->markup->select(listed[0].item_id);
    ASSERT_TRUE(b->clipboard_tools->copy());
    ASSERT_TRUE(a->clipboard_tools->paste());
    ASSERT_EQ(items(a, 0).size(), 3);
    // The first window's own last copy was the stamp. Had it pasted from memory without looking at
    // what the clipboard holds now, this would be a STAMP.
    EXPECT_EQ(items(a, 0).last().spec->kind, Kind::TEXT);
    EXPECT_EQ(items(a, 0).last().spec->text, QStringLiteral("Hello there"));

    // Once another program's text replaced it, the window that copied pastes that text.
    QGuiApplication::clipboard()->setText(QStringLiteral("from elsewhere"));
    ASSERT_TRUE(a->clipboard_tools->paste());
    listed = items(a, 0);
    ASSERT_EQ(listed.size(), 4);
    EXPECT_EQ(listed.last().spec->kind, Kind::TEXT);
    EXPECT_EQ(listed.last().spec->text, QStringLiteral("from elsewhere"));
}

TEST_F(ClipboardToolsTest, ClipboardTextIsCleanedAndBadTextChangesNothing)
{
    MainWindow* w = open_text();
    // The input mixes the cases: line breaks at both ends go, \x01, \x7f and the closing U+0085
    // go, the tab inside stays, and both "\r\n" and a lone "\r" become "\n".
    QGuiApplication::clipboard()->setText(QStringLiteral("\r\n\nOne\x01\x7f\tcol\r\ntwo\rthree\u0085\n\n"));
    ASSERT_TRUE(w->clipboard_tools->paste());
    const QList<MarkupItem> listed = items(w, 0);
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].spec->text, QStringLiteral("One\tcol\ntwo\nthree"));

    const int steps = w->undo_stack()->count();
    // The first text is nothing but white space, the second has nothing left once its control
    // characters are taken out, and the third is one character over the limit. Only the start of
    // the message is compared, so its ending may change.
    const struct {
        QString text;
        const char* status_start;
    } refused[] = {
        {QStringLiteral(" \n\t "), "Nothing on the clipboard"},
        {QStringLiteral("\x02\x03\x1b"), "Nothing on the clipboard"},
        {QString(MAX_PASTE_CHARS + 1, QLatin1Char('x')), "The text on the clipboard is too long to paste"},
    };
    for (const auto& c : refused) {
        QGuiApplication::clipboard()->setText(c.text);
        EXPECT_FALSE(w->clipboard_tools->paste());
        EXPECT_TRUE(status(w).startsWith(QLatin1String(c.status_start))) << status(w).toStdString();
    }
    // The three refusals add no step and no item; what is counted is the first, accepted paste.
    EXPECT_EQ(w->undo_stack()->count(), steps);
    EXPECT_EQ(items(w, 0).size(), 1);
}

TEST_F(ClipboardToolsTest, APictureIsPastedAtMost80PercentOfThePageAndCentred)
{
    MainWindow* w = open_text();
    QImage picture(2000, 1000, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    QGuiApplication::clipboard()->setImage(picture);
    const int steps = w->undo_stack()->count();
    press(w, Qt::Key_V);
    ASSERT_EQ(w->undo_stack()->count(), steps + 1);
    const QList<MarkupItem> listed = items(w, 0);
    ASSERT_EQ(listed.size(), 1);
    ASSERT_TRUE(listed[0].ours());
    EXPECT_EQ(listed[0].spec->kind, Kind::IMAGE);
    EXPECT_EQ(listed[0].spec->text, QStringLiteral("Image"));
    // 2000 x 1000 px at 96 dpi is 1500 x 750 pt, shrunk to Letter's width (612 x 306),
    // then to 80 % of it.
    const Rect r = listed[0].spec->rect;
    EXPECT_NEAR(r.width(), 489.6, 0.5);
    EXPECT_NEAR(r.height(), 244.8, 0.5);
    // A picture is centred on the visible point, while pasted text puts its top left corner there.
    const QPointF centre = w->clipboard_tools->visible_point(0);
    EXPECT_NEAR((r.x0 + r.x1) / 2, centre.x(), 0.5);
    EXPECT_NEAR((r.y0 + r.y1) / 2, centre.y(), 0.5);
}

TEST_F(ClipboardToolsTest, AHugeOrBrokenPictureIsRefusedWithNothingChanged)
{
    MainWindow* w = open_text();
    // A PNG whose header claims 20,000 x 20,000 pixels: refused from the header alone.
    QByteArray huge("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    // The literal above is given its length of 16 because it contains NUL bytes, at the first of
    // which a plain C string would end.
    huge += QByteArray::fromHex("00004e2000004e20080600000000000000");
    // The text beside the picture bytes is a lure: a picture that is refused must end the paste,
    // not make it fall back to the text. The clipboard takes ownership of the mime data, so
    // nothing here deletes it.
    auto encoded = [](const QByteArray& bytes) {
        auto* mime = new QMimeData;
        mime->setData(QStringLiteral("image/png"), bytes);
        mime->setText(QStringLiteral("not pasted instead"));
        return mime;
    };
    // Each case fills the clipboard through a function so that this happens right before its
    // paste. The 8000 x 6000 picture uses one bit per pixel, which keeps it at 6 MB where 32 bits
    // would take 192 MB.
    const struct {
        std::function<void()> put;
        QString status;
    } cases[] = {
        {[&] { QGuiApplication::clipboard()->setMimeData(encoded(huge)); },
         QStringLiteral("The picture is too large (20000 x 20000 pixels).")},
        {[&] { QGuiApplication::clipboard()->setImage(QImage(8000, 6000, QImage::Format_Mono)); },
         QStringLiteral("The picture is too large (8000 x 6000 pixels).")},
        {[&] { QGuiApplication::clipboard()->setMimeData(encoded("\x89PNG\r\n\x1a\nbroken")); },
         QStringLiteral("That picture couldn't be read: it isn't a picture format this program knows.")},
    };
    const int steps = w->undo_stack()->count();
    for (const auto& c : cases) {
        c.put();
        EXPECT_FALSE(w->clipboard_tools->paste());
        EXPECT_EQ(status(w), c.status);
    }
    EXPECT_EQ(w->undo_stack()->count(), steps);
    EXPECT_TRUE(items(w, 0).isEmpty());
    EXPECT_FALSE(w->is_dirty());
}

TEST_F(ClipboardToolsTest, CutTakesItemsButOnlyCopiesPageText)
{
    MainWindow* w = open_text();
    press(w, Qt::Key_A);
    EXPECT_EQ(status(w), QStringLiteral("Selected all text on page 1. Ctrl+C copies it."));
    ASSERT_TRUE(w->text_tools->selection);
    // One entry per word: alpha, beta, gamma.
    EXPECT_EQ(w->text_tools->selection->second.size(), 3);

    const int steps = w->undo_stack()->count();
    press(w, Qt::Key_X);
    EXPECT_EQ(clip()->text(), QStringLiteral("alpha beta gamma"));
    EXPECT_EQ(status(w), QStringLiteral("Page text can't be cut; it was copied. (Use Edit PDF to change it.)"));
    EXPECT_EQ(w->undo_stack()->count(), steps);
    EXPECT_FALSE(w->is_dirty());

    // A stamp is cut as one step and comes back 12 pt lower and to the right.
    w->text_tools->clear_selection();
    // With the text selection cleared, the stamp is what the next cut has to act on.
    const QString id = added(w, stamp(0, {100, 500, 160, 530}));
    w->markup->select(id);
    press(w, Qt::Key_X);
    EXPECT_TRUE(items(w, 0).isEmpty());
    // Adding the stamp is one step and cutting it the second; cutting the page text before added
    // none.
    EXPECT_EQ(w->undo_stack()->count(), steps + 2);
    // The cut stamp is no longer in the document, so the paste cannot depend on finding the
    // original there.
    press(w, Qt::Key_V);
    const QList<MarkupItem> listed = items(w, 0);
    ASSERT_EQ(listed.size(), 1);
    expect_rect(listed[0].spec->rect, QRectF(112, 512, 60, 30), 0.5);
}

TEST_F(ClipboardToolsTest, SelectAllOnAPageWithoutTextSaysSoAndDeselectAllClearsEverySelection)
{
    MainWindow* w = open_text();
    w->view->go_to_page(1);
    flush();
    press(w, Qt::Key_A);
    EXPECT_EQ(status(w), QStringLiteral("There's no text on this page (a scan? Use Scan & OCR first)."));
    EXPECT_FALSE(w->text_tools->selection);

    w->view->go_to_page(0);
    flush();
    // Three kinds of selection are made in turn, text, a markup item and a redaction mark, so that
    // one Ctrl+Shift+A has to clear all of them.
    ASSERT_TRUE(w->clipboard_tools->select_all());
    const QString id = added(w, stamp(0, {100, 500, 160, 530}));
    w->markup->select(id);
    const MarkSpec mark = make_spec(0, {QRectF(10, 10, 50, 20)}, QStringLiteral("Area"));
    ASSERT_TRUE(w->redaction->add_marks({mark}));
    w->view->set_selected_marks({mark.mark_id});
    press(w, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(w->text_tools->selection);
    EXPECT_FALSE(w->view->selected_markup());
    EXPECT_TRUE(w->view->selected_marks().isEmpty());
}

TEST_F(ClipboardToolsTest, CopyFileNamesTheFileAndNotesUnsavedChanges)
{
    MainWindow* w = open_text(QStringLiteral("report.pdf"));
    QAction* entry = edit_entry(w, QStringLiteral("Copy File to Clip&board"));
    ASSERT_TRUE(entry && entry->isEnabled());
    entry->trigger();
    // The clipboard holds the file's place on disk and not its bytes, so whoever pastes it gets
    // the file as last saved.
    EXPECT_EQ(clip()->urls(), QList<QUrl>{QUrl::fromLocalFile(w->session()->path())});
    EXPECT_EQ(status(w), QStringLiteral("Copied report.pdf to the clipboard."));

    added(w, stamp(0, {100, 500, 160, 530}));
    ASSERT_TRUE(w->is_dirty());
    // Copying does not save by itself: the added stamp is still missing from the file on disk,
    // which is why the message changes.
    entry->trigger();
    EXPECT_EQ(status(w), QStringLiteral("Copied report.pdf to the clipboard (the saved version; save first to "
                                        "include your changes)."));
}

TEST_F(ClipboardToolsTest, ASnapshotIsTheAreaAt150DpiWithItsItemsDrawn)
{
    MainWindow* w = open_text();
    added(w, stamp(0, {100, 100, 160, 130}));
    QAction* entry = edit_entry(w, QStringLiteral("Ta&ke a Snapshot"));
    ASSERT_TRUE(entry && entry->isEnabled());
    entry->trigger();
    EXPECT_EQ(status(w), QStringLiteral("Drag a box around the area to copy as a picture. Esc cancels."));
    // The command only arms a box; the picture is taken when the view reports a drawn shape. The
    // test emits that signal itself, which gives exact coordinates that a mouse drag would round
    // to pixels.
    ASSERT_TRUE(w->markup->box_pending());
    // A 144 x 72 pt box from (72, 72): 300 x 150 pixels at 150 dpi.
    emit w->view->shapeDrawn(DrawKind::BOX, 0, QRectF(72, 72, 144, 72));
    flush();
    const QImage copied = QGuiApplication::clipboard()->image();
    EXPECT_EQ(copied.size(), QSize(300, 150));
    // 144 / 72 is 2.0 in and 72 / 72 is 1.0 in.
    EXPECT_EQ(status(w), QStringLiteral("Copied a picture of the area (2.0 × 1.0 in)."));
    // The stamp's green fills from (28, 28) pt inside the box on.
    const QColor inside = copied.pixelColor(int((130 - 72) * 150 / 72.0), int((115 - 72) * 150 / 72.0));
    // The sampled point is the stamp's centre, (130, 115) on the page, which is pixel (120, 89) of
    // the copy. Ranges are used because the exact shade is not the point.
    EXPECT_GT(inside.green(), 150);
    EXPECT_LT(inside.red(), 100);
    // Pixel (295, 145) lies near the box's far corner, beyond the stamp, where the bare page
    // shows.
    EXPECT_EQ(copied.pixelColor(295, 145), QColor(Qt::white));

    // A box reaching past the page's corner is clipped to the page: 112 x 92 pt.
    const QImage clipped = QImage::fromData(w->clipboard_tools->snapshot_area(0, QRectF(500, 700, 300, 300)));
    // 612 - 500 leaves 112 pt, or 233.3 pixels at 150 dpi, and 792 - 700 leaves 92 pt, or 191.7
    // pixels. In inches that is 1.56 and 1.28, shown as 1.6 and 1.3.
    EXPECT_NEAR(clipped.width(), 233, 1);
    EXPECT_NEAR(clipped.height(), 192, 1);
    EXPECT_EQ(status(w), QStringLiteral("Copied a picture of the area (1.6 × 1.3 in)."));
}

TEST_F(ClipboardToolsTest, DeleteInEditPdfDeletesTheSelectedObject)
{
    ContentPage page;
    // One image resource is drawn twice, so page_images() must count the places where it is drawn
    // and not the resources.
    page.content = "q 100 0 0 50 300 400 cm /Im1 Do Q\nq 100 0 0 50 300 200 cm /Im1 Do Q\n";
    MainWindow* w = open(QStringLiteral("doc.pdf"), content_pdf({page}));
    w->edit->set_mode(Mode::EDIT);
    flush();
    ASSERT_EQ(editing::page_images(*w->session(), 0).size(), 2);

    // The Delete key in the view, then Edit > Delete.
    w->view->set_selected_markup(QStringLiteral("img:0:0"));
    w->view->setFocus();
    press(w, Qt::Key_Delete, Qt::NoModifier);
    EXPECT_EQ(editing::page_images(*w->session(), 0).size(), 1);
    // The id holds a position in the page's list, so after the first deletion the same id names
    // the picture that is left.
    w->view->set_selected_markup(QStringLiteral("img:0:0"));
    edit_entry(w, QStringLiteral("Delete"))->trigger();
    flush();
    EXPECT_TRUE(editing::page_images(*w->session(), 0).isEmpty());
    // Each deletion is its own step, so one undo brings back one picture, not both.
    w->undo_stack()->undo();
    EXPECT_EQ(editing::page_images(*w->session(), 0).size(), 1);
}

}  // namespace
}  // namespace vivuruzoriz::test
