// Typing on the page, note boxes and reply threads, and the item operations of the markup
// controller, driven through a real window.
#include "core/markup/markup.h"
#include "core/markup/placed_text.h"
#include "core/mupdf/text_page.h"
#include "core/pages/page_coords.h"
#include "core/storage/settings.h"
#include "core/text/words.h"
#include "key_typing.h"
#include "main_window_fixture.h"
#include "ui/commands/markup_commands.h"
#include "ui/markup/inline_editor.h"
#include "ui/markup/markup_controller.h"
#include "ui/viewer/note_popups.h"
#include "ui/viewer/page_view.h"

#include <QApplication>
#include <QFile>
#include <QFontMetricsF>
#include <QGraphicsProxyWidget>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QStatusBar>
#include <QTextCursor>
#include <QTimer>
#include <QUndoStack>
#include "qtest_checks.h"

namespace vivuruzoriz::test {
namespace {

// Drives the markup controller through a real main window and checks the results in four places:
// the listed items, the undo stack, the view and, for some tests, the saved file. A test first
// calls open() or open_path(), which fill the shared window and controller pointers the other
// helpers rely on. Input then arrives as mouse and key events on the viewport or editor, or as
// direct controller calls, and flush() follows before results are read. Positions are given in
// points on the shown page, measured from its top-left corner, while the PDF sources count y from
// the bottom.
class MarkupEditingTest : public MainWindowTest {
protected:
    MainWindow* w = nullptr;
    MarkupController* mk = nullptr;

    // Has to run before any other helper, since w and mk are null until then. The controller
    // belongs to the window, so mk is only a shortcut into it. Fitting the page brings the
    // positions the tests click on into the viewport.
    void open_path(const QString& path)
    {
        w = make_window();
        ASSERT_TRUE(w->open_file(path));
        w->view->fit_page();
        mk = w->markup;
        flush();
    }
    void open()
    {
        PageSpec first;
        // Only the first page has words, with the baseline at 792 - 720 = 72 pt from the top. The
        // blank second page serves the test that drags where no text is, and the third is the
        // target for moving an item to another page.
        first.items = {{72, 720, 12, "alpha beta gamma"}};
        open_path(write_file(dir, QStringLiteral("doc.pdf"), text_pdf({first, PageSpec{}, PageSpec{}})));
    }
    // Goes from page points to scene to viewport pixels. The result is a whole pixel, so a
    // position that makes the round trip through the mouse can be off by a fraction of a pixel's
    // worth of points; checks on such positions need a tolerance.
    QPoint at(int page, QPointF shown) const
    {
        return w->view->mapFromScene(w->view->page_item(page)->mapToScene(shown));
    }
    // Sends two moves, one at the midpoint and one at the end, so the view sees a drag in progress
    // before the release. With equal ends it is a plain click, which is how click() uses it.
    void drag(int page, QPointF from, QPointF to)
    {
        QWidget* port = w->view->viewport();
        QTest::mousePress(port, Qt::LeftButton, {}, at(page, from));
        QTest::mouseMove(port, at(page, (from + to) / 2));
        QTest::mouseMove(port, at(page, to));
        QTest::mouseRelease(port, Qt::LeftButton, {}, at(page, to));
        flush();
    }
    void click(int page, QPointF shown) { drag(page, shown, shown); }
    // Ctrl+Return is what commits the text; a plain Return only starts a new line in the text box
    // test. The editor must already be open, and the flush lets the commit finish before a test
    // lists items or reads the undo stack.
    void type_and_finish(const QString& text)
    {
        ASSERT_TRUE(mk->editor);
        test::type_keys(mk->editor, text);
        QTest::keyClick(mk->editor, Qt::Key_Return, Qt::ControlModifier);
        flush();
    }
    QList<MarkupItem> listed() { return list_markup(*w->session()); }
    // Names the last applied step, not the last one pushed: index() counts applied steps, so after
    // an undo this is the step below the undone one. With everything undone the index is 0, and
    // QUndoStack gives an empty text for -1.
    QString top_text() const
    {
        QUndoStack* stack = w->undo_stack();
        return stack->count() ? stack->text(stack->index() - 1) : QString();
    }
    // Builds a spec without adding it, so a test can still set points, a source or a popup. The
    // style is the controller's current one for that kind, so an earlier format change can show up
    // here.
    MarkupSpec spec(Kind kind, const Rect& rect, const QString& text = {})
    {
        MarkupSpec s;
        s.mark_id = new_id();
        s.kind = kind;
        s.rect = rect;
        s.text = text;
        s.style = mk->style_for(kind);
        return s;
    }
    // Adds through the controller and so costs one undo step, which the step counts in the tests
    // include. The returned mark id is also the item id that lookups, selection and edits take.
    QString added(const MarkupSpec& s)
    {
        mk->add(s);
        flush();
        return s.mark_id;
    }
    // The saved file's objects as qpdf reads them, by "obj:N 0 R" key.
    QJsonObject qpdf_objects(const QString& path)
    {
        QByteArray json;
        // A tool that fails gives an empty object, and callers then fail on their own checks for
        // the annotations they expect.
        if (run_tool(QStringLiteral("qpdf"), {QStringLiteral("--json"), path}, &json) != 0)
            return {};
        QJsonObject out;
        // The "qpdf" array holds a header and then the object table. Filtering on the "obj:"
        // prefix skips the header's entries and the trailer. Stream objects have no "value", and
        // inserting an undefined value into a QJsonObject leaves the key out, so only plain
        // objects remain.
        for (const QJsonValue& part : QJsonDocument::fromJson(json).object().value(QStringLiteral("qpdf")).toArray()) {
            const QJsonObject objects = part.toObject();
            for (auto it = objects.begin(); it != objects.end(); ++it)
                if (it.key().startsWith(QLatin1String("obj:")))
                    out.insert(it.key(), it.value().toObject().value(QStringLiteral("value")));
        }
        return out;
    }
};

// Follows one thread from the click to the file: the note is typed on the page, one reply is typed
// and one posted, and qpdf then shows whether both replies name the note as their parent.
TEST_F(MarkupEditingTest, AStickyNoteWithTwoRepliesIsSavedWithRepliesPointingAtIt)
{
    if (!tool_available(QStringLiteral("qpdf")))
        GTEST_SKIP() << "qpdf is needed to read the saved file independently";
    open();
    w->settings->user_name = QStringLiteral("Ada");
    mk->set_markup_mode(true);
    mk->set_tool(Kind::NOTE);
    click(0, {200, 300});
    ASSERT_TRUE(mk->editor);
    EXPECT_TRUE(mk->editor->note());
    type_and_finish(QStringLiteral("Check this"));
    QList<MarkupItem> items = listed();
    ASSERT_EQ(items.size(), 1);
    const MarkupItem note = items[0];
    ASSERT_EQ(note.spec->kind, Kind::NOTE);
    EXPECT_EQ(note.text, QStringLiteral("Check this"));
    // The click point becomes the top-left corner of a 20 x 20 pt icon.
    expect_rect(note.spec->rect, QRectF(200, 300, 20, 20));
    // A new note's box is exactly as tall as its words need, at least 50 pt.
    ASSERT_TRUE(note.popup);
    EXPECT_TRUE(note.popup_open);
    EXPECT_NEAR(note.popup->height(), std::max(50.0, fitted_height(note.popup->width(), note.text, {})), 0.01);
    EXPECT_TRUE(w->view->popup_item(note.item_id));

    // One reply typed under the box keeps its leading blanks; one from elsewhere loses both.
    mk->reply_to(note.item_id);
    ASSERT_TRUE(mk->editor);
    EXPECT_EQ(mk->editor->placeholderText(), QStringLiteral("Type your reply…"));
    type_and_finish(QStringLiteral("  typed reply  "));
    EXPECT_EQ(top_text(), QStringLiteral("Reply"));
    mk->post_reply(note.item_id, QStringLiteral("  posted reply \n"));
    mk->post_reply(note.item_id, QStringLiteral("   "));
    items = listed();
    ASSERT_EQ(items.size(), 1);
    ASSERT_EQ(items[0].replies.size(), 2);
    EXPECT_EQ(items[0].replies[0].text, QStringLiteral("  typed reply"));
    EXPECT_EQ(items[0].replies[1].text, QStringLiteral("posted reply"));
    EXPECT_EQ(items[0].replies[1].author, QStringLiteral("Ada"));
    // The note, the typed reply and the posted reply make three steps. The reply of blanks alone
    // is dropped before it reaches the stack, otherwise this would be 4 and the thread would have
    // three replies.
    EXPECT_EQ(w->undo_stack()->count(), 3);

    const QString path = dir.filePath(QStringLiteral("noted.pdf"));
    ASSERT_TRUE(w->save_as(path));
    const QJsonObject objects = qpdf_objects(path);
    QString parent_ref;
    // Finds the note's object by its /NM name, which carries the item id behind a fixed prefix.
    // Cutting the four characters "obj:" off a key such as "obj:12 0 R" leaves "12 0 R", the form
    // in which qpdf writes a reference to that object.
    for (auto it = objects.begin(); it != objects.end(); ++it)
        if (it.value().toObject().value(QStringLiteral("/NM")).toString() == QStringLiteral("u:vavi-mk-") + note.item_id)
            parent_ref = it.key().mid(4);
    // Must hold before the next loop: an object without /IRT yields an empty string there, and an
    // empty parent reference would match every such object.
    ASSERT_FALSE(parent_ref.isEmpty());
    QStringList replies;
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        const QJsonObject annot = it.value().toObject();
        if (annot.value(QStringLiteral("/IRT")).toString() == parent_ref) {
            EXPECT_EQ(annot.value(QStringLiteral("/Subtype")).toString(), QStringLiteral("/Text"));
            replies << annot.value(QStringLiteral("/Contents")).toString();
        }
    }
    // The object table's order says nothing about the order of the replies, so the texts are
    // sorted. The typed reply comes first because its leading blank sorts before the "p" of the
    // other.
    replies.sort();
    EXPECT_EQ(replies, (QStringList{QStringLiteral("u:  typed reply"), QStringLiteral("u:posted reply")}));
}

// The two texts mix scripts that no single 8-bit encoding covers, so a save that narrowed the
// characters would lose some of them. The note and its reply are checked separately because each
// is its own annotation in the file.
TEST_F(MarkupEditingTest, StickyNoteAndReplyTextInAnyScriptIsSavedAsUnicodeText)
{
    if (!tool_available(QStringLiteral("qpdf")))
        GTEST_SKIP() << "qpdf is needed to read the saved file independently";
    open();
    mk->set_markup_mode(true);
    mk->set_tool(Kind::NOTE);
    click(0, {200, 300});
    const QString note_text = QStringLiteral("Łódź Привет ΩΔ 日本 → ∑ ≤");
    type_and_finish(note_text);
    const QString note_id = listed().at(0).item_id;
    mk->reply_to(note_id);
    const QString reply_text = QStringLiteral("Żółć Щука λ 中文 ⇒ ∞");
    type_and_finish(reply_text);
    EXPECT_EQ(listed().at(0).text, note_text);

    const QString path = dir.filePath(QStringLiteral("noted.pdf"));
    ASSERT_TRUE(w->save_as(path));
    // qpdf decodes text strings ("u:") from PDFDocEncoding or UTF-16; a character written as
    // '?' or as bytes it can't decode would show here.
    QStringList contents;
    // Notes and their replies are both /Text annotations, so this one filter collects the two
    // texts and passes over other objects.
    for (const QJsonValue& annot : qpdf_objects(path)) {
        if (annot.toObject().value(QStringLiteral("/Subtype")).toString() == QStringLiteral("/Text"))
            contents << annot.toObject().value(QStringLiteral("/Contents")).toString();
    }
    contents.sort();
    QStringList expected{QStringLiteral("u:") + note_text, QStringLiteral("u:") + reply_text};
    expected.sort();
    EXPECT_EQ(contents, expected);
}

// Successive nudges of the same item merge into one undo step, and a nudge of a different item
// must not join it. The counts start at 2 because both items are added through the controller.
TEST_F(MarkupEditingTest, ArrowKeyNudgesOfOneItemAreOneUndoStep)
{
    open();
    mk->set_markup_mode(true);
    const QString box = added(spec(Kind::TEXTBOX, {100, 100, 250, 130}, QStringLiteral("boxed")));
    const QString rect = added(spec(Kind::RECT, {300, 300, 400, 400}));
    mk->select(box);
    w->activateWindow();
    // Keys reach window actions only in the active window (a real X server activates late).
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    w->view->setFocus();
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(w->view, Qt::Key_Right);
    flush();
    // Two adds plus one merged step for three key presses; unmerged nudges would make it 5.
    EXPECT_EQ(w->undo_stack()->count(), 3);
    EXPECT_EQ(top_text(), QStringLiteral("Nudge Text box"));
    // Each press moves 1 pt, so the left edge goes from 100 to 103.
    EXPECT_NEAR(mk->_item(box)->spec->rect.x0, 103, 0.01);
    // Shift moves 10 pt, and another item starts a step of its own.
    mk->select(rect);
    QTest::keyClick(w->view, Qt::Key_Down, Qt::ShiftModifier);
    flush();
    EXPECT_EQ(w->undo_stack()->count(), 4);
    EXPECT_NEAR(mk->_item(rect)->spec->rect.y0, 310, 0.01);

    // The first undo takes back the rectangle's 10 pt, the second all three nudges of the text box
    // together. That leaves the two adds applied, with the rectangle's on top.
    w->undo_stack()->undo();
    w->undo_stack()->undo();
    EXPECT_NEAR(mk->_item(box)->spec->rect.x0, 100, 0.01);
    EXPECT_EQ(top_text(), QStringLiteral("Add Rectangle"));
}

// A move on a signed document asks first. When the user declines, nothing may change: no undo
// step, the old rectangle, and no trace of the temporary hiding in the saved file.
TEST_F(MarkupEditingTest, AMoveRefusedAtTheSignedDocumentQuestionLeavesTheItemShown)
{
    if (!tool_available(QStringLiteral("qpdf")))
        GTEST_SKIP() << "qpdf is needed to read the saved file independently";
    open_path(signed_pdf(QStringLiteral("signed.pdf")));
    MarkupSpec square = spec(Kind::RECT, {100, 100, 200, 200});
    // Written straight into the session, so the undo stack stays empty and the question is still
    // unasked when the drag begins. The controller learns nothing from this, which is why
    // refresh() has to follow before the item is on the page.
    add_markup(*w->session(), square);
    mk->set_markup_mode(true);
    mk->refresh();
    flush();
    ASSERT_TRUE(w->view->markup_item(square.mark_id));

    // The drag lifts the item off the page; the question answered No puts it back.
    dialogs->answers = {QMessageBox::Cancel};
    // The events are sent one by one instead of through drag(), because the hidden state has to be
    // read between the last move and the release.
    QWidget* port = w->view->viewport();
    QTest::mousePress(port, Qt::LeftButton, {}, at(0, {150, 150}));
    QTest::mouseMove(port, at(0, {170, 170}));
    QTest::mouseMove(port, at(0, {200, 220}));
    EXPECT_EQ(mk->hidden_item(), square.mark_id);
    QTest::mouseRelease(port, Qt::LeftButton, {}, at(0, {200, 220}));
    flush();
    // Exactly one question may appear; a second title in the list would mean the refusal was asked
    // again.
    EXPECT_EQ(box_titles(), QList<QString>{QStringLiteral("Signed Document")});
    EXPECT_FALSE(mk->hidden_item());
    EXPECT_EQ(w->undo_stack()->count(), 0);
    expect_rect(listed().at(0).spec->rect, QRectF(100, 100, 100, 100), 0.01);

    const QString path = dir.filePath(QStringLiteral("kept.pdf"));
    w->session()->save_as(path, true);
    int annotations = 0;
    const QJsonObject objects = qpdf_objects(path);
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        const QJsonObject annot = it.value().toObject();
        if (annot.value(QStringLiteral("/Subtype")).toString() != QStringLiteral("/Square"))
            continue;
        ++annotations;
        // The value 2 in /F is the PDF Hidden flag. An /F of 4 gives 4 & 2 = 0 and passes, while 6
        // gives 2 and fails. An item saved with the flag would be invisible in other viewers,
        // though its rectangle is right.
        EXPECT_EQ(annot.value(QStringLiteral("/F")).toInt() & 2, 0) << "hidden flag saved";
    }
    EXPECT_EQ(annotations, 1);
}

// Takes one placed text through the ways an edit can end: same words, Esc, new words and no words.
// Only the last two may push a step, and the item must be hidden only while its editor stands in
// for it.
TEST_F(MarkupEditingTest, PlacedTextEditedInPlace)
{
    open();
    mk->new_placed_text(0, {100, 200});
    type_and_finish(QStringLiteral("Words"));
    const MarkupItem item = listed().at(0);

    // The editor shows the words on the line they are drawn on.
    double drawn = -1;
    // Reads the baseline from the page as MuPDF extracts it. The page's own line begins with "a",
    // so a line starting with "W" can only be the placed text. If none is found, drawn stays -1
    // and the comparison below fails.
    for (const auto& block : mupdf::extract_text(w->session()->doc(), 0).blocks)
        for (const auto& line : block.lines)
            if (!line.chars.isEmpty() && line.chars[0].c == U'W')
                drawn = line.chars[0].origin.y();
    mk->edit_text(item.item_id);
    ASSERT_TRUE(mk->editor);
    QTextCursor cursor = mk->editor->textCursor();
    cursor.setPosition(0);
    // The top of the cursor rectangle plus the font's ascent is the editor's baseline. The cursor
    // rectangle is relative to the text viewport, so it is mapped to the editor widget first; the
    // next check carries it through the scene to page points.
    const QPointF caret = mk->editor->viewport()->mapTo(mk->editor, mk->editor->cursorRect(cursor).topLeft()) +
                          QPointF(0, QFontMetricsF(mk->editor->font()).ascent());
    EXPECT_NEAR(w->view->page_item(0)->mapFromScene(w->view->editor()->mapToScene(caret)).y(), drawn, 0.75);
    mk->finish_editing();
    flush();

    // The same words show the item again and push nothing; Esc likewise.
    mk->edit_text(item.item_id);
    ASSERT_TRUE(mk->editor);
    EXPECT_EQ(mk->hidden_item(), item.item_id);
    EXPECT_EQ(mk->editor->toPlainText(), QStringLiteral("Words"));
    mk->finish_editing();
    flush();
    EXPECT_FALSE(mk->hidden_item());
    EXPECT_EQ(w->undo_stack()->count(), 1);
    mk->edit_text(item.item_id);
    QTest::keyClick(mk->editor, Qt::Key_Escape);
    flush();
    EXPECT_FALSE(mk->hidden_item());
    EXPECT_EQ(w->undo_stack()->count(), 1);

    // New words change the existing item: its id and top-left corner stay, while the size may
    // follow the words.
    mk->edit_text(item.item_id);
    mk->editor->selectAll();
    type_and_finish(QStringLiteral("Other words"));
    EXPECT_EQ(top_text(), QStringLiteral("Edit Text"));
    MarkupItem edited = listed().at(0);
    EXPECT_EQ(edited.item_id, item.item_id);
    EXPECT_EQ(edited.spec->text, QStringLiteral("Other words"));
    EXPECT_NEAR(edited.spec->rect.x0, item.spec->rect.x0, 0.01);
    EXPECT_NEAR(edited.spec->rect.y0, item.spec->rect.y0, 0.01);

    // Finishing with no words deletes the item instead of leaving an empty one. The undo brings it
    // back with the words it had just before, not the first ones.
    mk->edit_text(item.item_id);
    mk->editor->selectAll();
    QTest::keyClick(mk->editor, Qt::Key_Delete);
    mk->finish_editing();
    flush();
    EXPECT_EQ(top_text(), QStringLiteral("Delete Text"));
    EXPECT_TRUE(listed().isEmpty());
    w->undo_stack()->undo();
    ASSERT_EQ(listed().size(), 1);
    EXPECT_EQ(listed().at(0).spec->text, QStringLiteral("Other words"));
}

// Text boxes and callouts open their editor where the finished item will be. The box is made to
// hold three lines so that the later edit down to one line can show that its height doesn't
// shrink.
TEST_F(MarkupEditingTest, TextBoxesAndCalloutsAreTypedInTheirFinalPlace)
{
    open();
    mk->set_markup_mode(true);
    // A click with the text box tool opens a 200 x 19.2 pt editor for 12 pt text.
    mk->set_tool(Kind::TEXTBOX);
    click(0, {100, 400});
    ASSERT_TRUE(w->view->editor());
    EXPECT_NEAR(w->view->editor()->geometry().width(), 200, 0.01);
    EXPECT_GE(w->view->editor()->geometry().height(), 19.2);
    // Return ends a line inside the editor, so the finished box has three lines and needs more
    // than its opening height.
    for (const char* line : {"one", "two"}) {
        QTest::keyClicks(mk->editor, QString::fromLatin1(line));
        QTest::keyClick(mk->editor, Qt::Key_Return);
    }
    type_and_finish(QStringLiteral("three"));
    // Finishing the text leaves the tool chosen, ready for another box.
    EXPECT_EQ(mk->tool(), Kind::TEXTBOX);
    MarkupItem box = listed().at(0);
    EXPECT_EQ(box.spec->kind, Kind::TEXTBOX);
    // The saved height must cover what the words need at the box's own width; the 0.01 only
    // absorbs rounding.
    EXPECT_GE(box.spec->rect.height() + 0.01,
              textbox_height(box.spec->text, box.spec->rect.width(), 12, box.spec->style, &w->session()->doc()));

    // Editing its words only grows it; emptying it deletes it.
    mk->edit_text(box.item_id);
    mk->editor->selectAll();
    type_and_finish(QStringLiteral("one"));
    EXPECT_EQ(top_text(), QStringLiteral("Edit Text"));
    // One line now stands where three did, and the height is still that of three.
    EXPECT_NEAR(listed().at(0).spec->rect.height(), box.spec->rect.height(), 0.01);
    mk->edit_text(box.item_id);
    mk->editor->selectAll();
    QTest::keyClick(mk->editor, Qt::Key_Delete);
    mk->finish_editing();
    flush();
    EXPECT_EQ(top_text(), QStringLiteral("Delete Text box"));

    // A callout dragged to the left of its tip: points are box corners, then the tip.
    mk->set_tool(Kind::CALLOUT);
    // The drag starts at the tip and ends where the box goes, so the press point must come back as
    // the last of the three points.
    drag(0, {400, 500}, {200, 450});
    type_and_finish(QStringLiteral("Look"));
    const QList<MarkupItem> items = listed();
    ASSERT_EQ(items.size(), 1);
    const MarkupSpec callout = *items[0].spec;
    ASSERT_EQ(callout.points.size(), 3);
    // The box's corner must stay left of the tip at x = 400. The tip itself gets 1.5 pt of
    // tolerance because the press was rounded to a whole pixel.
    EXPECT_LT(callout.points[1].x(), 400);
    EXPECT_NEAR(callout.points[2].x(), 400, 1.5);
    EXPECT_NEAR(callout.points[2].y(), 500, 1.5);
}

// A caret is placed by a point: in empty space it follows the click, on a word it snaps to the
// nearest gap between letters. The shape handler is called directly, so the exact fractions of a
// point aren't lost to pixel rounding.
TEST_F(MarkupEditingTest, CaretsSitInTheGapBetweenLetters)
{
    open();
    mk->set_markup_mode(true);
    mk->set_tool(Kind::CARET);
    // Empty space: at the click, the baseline 4 pt lower.
    mk->_on_shape(DrawKind::POINT, 0, QRectF(300, 400, 0, 0));
    type_and_finish(QStringLiteral("insert"));
    MarkupItem caret = listed().at(0);
    // The mark is 20 x 14 pt, centred on the click's x and starting 2 pt above its baseline: 300 -
    // 10 = 290, and 400 + 4 - 2 = 402.
    expect_rect(caret.spec->rect, QRectF(290, 402, 20, 14), 0.01);

    // Near the bottom-right corner the note pad stays 4 pt inside the page.
    mk->_on_shape(DrawKind::POINT, 0, QRectF(600, 780, 0, 0));
    ASSERT_TRUE(w->view->editor());
    const QRectF pad = w->view->editor()->geometry();
    // The page is 612 x 792 pt, so the limits are 612 - 4 = 608 and 792 - 4 = 788. Opened at the
    // click itself, at 600 and 780, the pad would run over the edge.
    EXPECT_NEAR(pad.right(), 608, 0.01);
    EXPECT_NEAR(pad.bottom(), 788, 0.01);
    // Cancelling adds no item, so the next caret is the second in the list.
    mk->editor->cancel();
    flush();

    // On a word: the gap right after its first letter's middle, on its baseline (792 - 720).
    const QList<Word> words = page_words(*w->session(), 0);
    ASSERT_FALSE(words.isEmpty());
    const QRectF first = words[0].rect;
    // The first letter is about 6.67 pt wide, so its middle is near 3.3. A click at 4.5 is past
    // that and belongs to the gap after the letter, which puts the caret's centre at 6.67 from the
    // word's left edge. The 2 pt added to the top below give the baseline again.
    mk->_on_shape(DrawKind::POINT, 0, QRectF(first.left() + 4.5, first.center().y(), 0, 0));
    type_and_finish(QStringLiteral("x"));
    caret = listed().at(1);
    EXPECT_NEAR((caret.spec->rect.x0 + caret.spec->rect.x1) / 2, first.left() + 6.67, 0.3);
    EXPECT_NEAR(caret.spec->rect.y0 + 2, 72, 0.01);
}

// Separates what counts as an edit of a note's box from what is only display: moving, resizing and
// rewording are undo steps, opening and collapsing are not.
TEST_F(MarkupEditingTest, NoteBoxesMoveResizeOpenAndCollapse)
{
    open();
    mk->set_markup_mode(true);
    MarkupSpec note = spec(Kind::NOTE, {300, 300, 320, 320}, QStringLiteral("Hello"));
    note.popup = Rect{330, 300, 530, 360};
    note.popup_open = true;
    const QString id = added(note);
    ASSERT_TRUE(w->view->popup_rect(id));
    // Marks the present state as saved, so that the collapse that follows would be noticed if it
    // made the document dirty.
    w->undo_stack()->setClean();

    // Collapsing and opening is no step and no edit, but the file keeps it.
    mk->open_popup(id, false);
    EXPECT_FALSE(w->view->popup_rect(id));
    EXPECT_FALSE(mk->_item(id)->popup_open);
    EXPECT_TRUE(w->undo_stack()->isClean());
    EXPECT_FALSE(w->is_dirty());
    mk->open_popup(id, true);
    EXPECT_TRUE(w->view->popup_rect(id));

    // Each box is compared with the one the previous case left. From 200 to 200.4 the width
    // differs by only 0.4 pt and the step is still a move; from 200.4 to 201.4 it differs by a
    // full point and becomes a resize.
    const struct {
        QRectF box;
        const char* title;
    } cases[] = {
        {QRectF(340, 300, 200, 60), "Move Note"},
        {QRectF(340, 310, 200.4, 60), "Move Note"},
        {QRectF(340, 310, 201.4, 60), "Resize Note"},
    };
    for (const auto& c : cases) {
        mk->move_popup(id, c.box);
        EXPECT_EQ(top_text(), QString::fromLatin1(c.title));
        expect_rect(*mk->_item(id)->popup, c.box, 0.01);
    }
    // Takes back the resize alone, which shows that it wasn't merged with the move before it.
    w->undo_stack()->undo();
    expect_rect(*mk->_item(id)->popup, QRectF(340, 310, 200.4, 60), 0.01);

    // The words typed in the note pad replace the note's; the box only grows.
    mk->edit_text(id);
    ASSERT_TRUE(mk->editor);
    // While the pad is open it takes the place of the box, so the two are never shown together;
    // the box returns once the text is finished.
    EXPECT_EQ(mk->editing_note(), id);
    EXPECT_FALSE(w->view->popup_rect(id));
    mk->editor->selectAll();
    // Sixty repeats need far more than the 60 pt the box has, so it must grow. The trim removes
    // the blank after the last word.
    type_and_finish(QStringLiteral("many words ").repeated(60).trimmed());
    EXPECT_EQ(top_text(), QStringLiteral("Edit Text"));
    EXPECT_GT(mk->_item(id)->popup->height(), 60);
    EXPECT_TRUE(w->view->popup_rect(id));
}

// Replies go through the same edit_text() as items, and the controller has to tell from the id
// alone which of the two it was given.
TEST_F(MarkupEditingTest, RepliesAreRewordedAndDeletedInTheirBox)
{
    open();
    mk->set_markup_mode(true);
    MarkupSpec note = spec(Kind::NOTE, {300, 300, 320, 320}, QStringLiteral("Hello"));
    note.popup = Rect{330, 300, 530, 400};
    note.popup_open = true;
    const QString id = added(note);
    mk->post_reply(id, QStringLiteral("first"));
    const QString reply = mk->_item(id)->replies.at(0).item_id;
    EXPECT_EQ(mk->reply_parent(reply)->item_id, id);
    // The note is the top of its thread, so it has no parent.
    EXPECT_FALSE(mk->reply_parent(id));

    mk->edit_text(reply);
    ASSERT_TRUE(mk->editor);
    EXPECT_EQ(mk->editor->toPlainText(), QStringLiteral("first"));
    mk->editor->selectAll();
    type_and_finish(QStringLiteral("second"));
    EXPECT_EQ(top_text(), QStringLiteral("Edit Reply"));
    EXPECT_EQ(mk->_item(id)->replies.at(0).text, QStringLiteral("second"));

    mk->edit_text(reply);
    mk->editor->selectAll();
    QTest::keyClick(mk->editor, Qt::Key_Delete);
    mk->finish_editing();
    flush();
    EXPECT_EQ(top_text(), QStringLiteral("Delete Reply"));
    EXPECT_TRUE(mk->_item(id)->replies.isEmpty());
    // The undo restores the reply under its old id, so steps and lookups that name it still find
    // it.
    w->undo_stack()->undo();
    ASSERT_EQ(mk->_item(id)->replies.size(), 1);
    EXPECT_EQ(mk->_item(id)->replies.at(0).item_id, reply);

    // A reply to an item that vanished opens nothing.
    mk->reply_to(QStringLiteral("gone"));
    mk->edit_text(QStringLiteral("gone"));
    EXPECT_FALSE(mk->editor);
}

// Placed text may go to another page and be scaled, while a highlight is tied to the words under
// it and must refuse both a drag and a nudge.
TEST_F(MarkupEditingTest, DragsMoveAcrossPagesAndRefuseTextMarkup)
{
    open();
    mk->set_markup_mode(true);
    mk->new_placed_text(0, {100, 200});
    type_and_finish(QStringLiteral("Travel"));
    const MarkupItem text = listed().at(0);
    const QRectF shown = text.spec->rect.to_qrect();

    // Page indexes count from 0 but the step's title counts from 1, so index 2 reads as page 3.
    // The move keeps the font size.
    EXPECT_TRUE(mk->move_to_page(text.item_id, 2, shown.translated(50, 50)));
    EXPECT_EQ(top_text(), QStringLiteral("Move Text to Page 3"));
    MarkupItem moved = listed().at(0);
    EXPECT_EQ(moved.page, 2);
    EXPECT_NEAR(moved.spec->rect.x0, shown.left() + 50, 0.01);
    EXPECT_EQ(moved.spec->style.font_size, text.spec->style.font_size);

    // Placed text resized from its height scales its font size.
    const QRectF now = moved.spec->rect.to_qrect();
    // Both sides grow by half, so the 12 pt text becomes 12 x 1.5 = 18 pt. The step is still
    // titled as a move.
    const QRectF taller(now.topLeft(), QSizeF(now.width() * 1.5, now.height() * 1.5));
    EXPECT_TRUE(mk->_on_moved(text.item_id, taller));
    EXPECT_EQ(top_text(), QStringLiteral("Move Text"));
    EXPECT_NEAR(listed().at(0).spec->style.font_size, 18, 0.01);

    // A highlight cannot move: it stays, and is shown again.
    MarkupSpec mark = spec(Kind::HIGHLIGHT, {72, 60, 150, 75});
    // The corners of the marked area go top left, top right, bottom left, bottom right, so the
    // third point is below the first and not below the second.
    mark.points = {QPointF(72, 60), QPointF(150, 60), QPointF(72, 75), QPointF(150, 75)};
    const QString highlight = added(mark);
    const int steps = w->undo_stack()->count();
    // Hides the item as the start of a drag does. The refused move has to undo that hiding itself,
    // otherwise the highlight would stay gone from the page without any step to take back.
    mk->_lift(highlight);
    EXPECT_EQ(mk->hidden_item(), highlight);
    EXPECT_FALSE(mk->_on_moved(highlight, QRectF(72, 160, 78, 15)));
    EXPECT_FALSE(mk->hidden_item());
    EXPECT_FALSE(mk->nudge(highlight, QRectF(72, 60, 78, 15), 1, 0));
    EXPECT_EQ(w->undo_stack()->count(), steps);
}

// The offer depends on the kind: size entries for placed text, flattening for placed text and
// stamps, text editing for what has words, and deletion for all three.
TEST_F(MarkupEditingTest, ContextMenusOfferWhatSuitsTheItem)
{
    open();
    mk->set_markup_mode(true);
    mk->new_placed_text(0, {100, 200});
    type_and_finish(QStringLiteral("Menu"));
    const QString text = listed().at(0).item_id;
    const QString rect = added(spec(Kind::RECT, {300, 300, 400, 400}));
    MarkupSpec stamp = spec(Kind::STAMP, {100, 500, 160, 530});
    stamp.source = green_source();
    const QString stamped = added(stamp);

    const auto entries = [&](const QString& id) {
        QStringList out;
        // The menu runs its own event loop and holds up the caller, so the reading is queued
        // before it opens. The timer fires inside that loop, notes the entries and closes the
        // menu, and only then does the call return with the list filled.
        QTimer::singleShot(0, [&out] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction* action : menu->actions())
                out << (action->isSeparator() ? QStringLiteral("-") : action->text());
            menu->close();
        });
        mk->_context_menu(id, w->mapToGlobal(QPoint(100, 100)));
        return out;
    };
    EXPECT_EQ(entries(text), (QStringList{QStringLiteral("Edit Text…"), QStringLiteral("Larger Text"),
                                          QStringLiteral("Smaller Text"),
                                          QStringLiteral("Flatten (can't be moved afterwards)"), QStringLiteral("-"),
                                          QStringLiteral("Delete")}));
    EXPECT_EQ(entries(rect), (QStringList{QStringLiteral("Edit Text…"), QStringLiteral("-"), QStringLiteral("Delete")}));
    EXPECT_EQ(entries(stamped), (QStringList{QStringLiteral("Flatten (can't be moved afterwards)"), QStringLiteral("-"),
                                             QStringLiteral("Delete")}));

    // Double-clicking a stamp opens nothing.
    mk->edit_text(stamped);
    EXPECT_FALSE(mk->editor);
}

// Flattening takes placed text, signatures and stamps into the page. A page with only a highlight
// reports that there is nothing to do and pushes no step.
TEST_F(MarkupEditingTest, FlatteningPagesAndItems)
{
    open();
    mk->set_markup_mode(true);
    MarkupSpec mark = spec(Kind::HIGHLIGHT, {72, 60, 150, 75});
    mark.points = {QPointF(72, 60), QPointF(150, 60), QPointF(72, 75), QPointF(150, 75)};
    added(mark);
    const int steps = w->undo_stack()->count();
    mk->flatten_page({0});
    EXPECT_EQ(w->statusBar()->currentMessage(),
              QStringLiteral("Nothing to flatten: no placed text, signatures or stamps there."));
    EXPECT_EQ(w->undo_stack()->count(), steps);

    MarkupSpec stamp = spec(Kind::STAMP, {100, 500, 160, 530});
    stamp.source = green_source();
    const QString id = added(stamp);
    // The reply is there for the undo below: flattening removes the stamp with its thread, and
    // taking it back has to restore both.
    mk->post_reply(id, QStringLiteral("kept"));
    mk->flatten(id);
    EXPECT_EQ(top_text(), QStringLiteral("Flatten Stamp"));
    EXPECT_FALSE(mk->_item(id));
    // Only the highlight is left in the list.
    EXPECT_EQ(listed().size(), 1);
    w->undo_stack()->undo();
    ASSERT_TRUE(mk->_item(id));
    ASSERT_EQ(mk->_item(id)->replies.size(), 1);
    EXPECT_EQ(mk->_item(id)->replies.at(0).text, QStringLiteral("kept"));
}

// Replacing an item can fail partway. The old form and its replies must then still be in the
// document, and the failed command must not stay on the undo stack.
TEST_F(MarkupEditingTest, AReplacementThatCannotBeMadeLeavesTheItemAndItsRepliesAsTheyWere)
{
    open();
    MarkupSpec square = spec(Kind::RECT, {100, 100, 200, 200}, QStringLiteral("square"));
    const QString id = added(square);
    mk->post_reply(id, QStringLiteral("answer"));
    const MarkupItem before = *mk->_item(id);
    // A line needs two points: this new form cannot be written.
    MarkupSpec broken = square;
    // The rectangle's spec has no points, so changing only the kind gives a line without ends.
    broken.kind = Kind::LINE;
    const int steps = w->undo_stack()->count();
    EXPECT_FALSE(w->push_command(new ReplaceMarkupCommand(w, square, broken, QStringLiteral("Change Style"))));
    flush();
    EXPECT_EQ(w->undo_stack()->count(), steps);
    const QList<MarkupItem> after = listed();
    ASSERT_EQ(after.size(), 1);
    EXPECT_EQ(after[0].spec, before.spec);
    ASSERT_EQ(after[0].replies.size(), 1);
    EXPECT_EQ(after[0].replies[0].text, QStringLiteral("answer"));
}

// Formatting several texts is a single undo step, and the chosen format also becomes the default
// for texts made later.
TEST_F(MarkupEditingTest, FormatOfSelectedTextsIsOneStepAndIsRemembered)
{
    open();
    mk->new_placed_text(0, {100, 200});
    type_and_finish(QStringLiteral("first"));
    mk->new_placed_text(0, {100, 300});
    type_and_finish(QStringLiteral("second"));
    const QList<MarkupItem> items = listed();
    ASSERT_EQ(items.size(), 2);
    // The last id belongs to no item. It must be passed over without failing the others, and the
    // step's title counts only the two real texts.
    const QStringList ids{items[0].item_id, items[1].item_id, QStringLiteral("gone")};

    EXPECT_TRUE(mk->restyle_texts(ids, {{QStringLiteral("bold"), true}}));
    // Two texts were added, so the joint format change is the third step.
    EXPECT_EQ(w->undo_stack()->count(), 3);
    EXPECT_EQ(top_text(), QStringLiteral("Format 2 Texts"));
    for (const MarkupItem& item : listed())
        EXPECT_TRUE(item.spec->style.bold);
    EXPECT_TRUE(w->settings->text_format.value(QStringLiteral("bold")).toBool());
    EXPECT_TRUE(mk->style_for(Kind::TEXT).bold);
    // Nothing left to change: no step.
    EXPECT_FALSE(mk->restyle_texts(ids, {{QStringLiteral("bold"), true}}));
    EXPECT_EQ(w->undo_stack()->count(), 3);
    w->undo_stack()->undo();
    for (const MarkupItem& item : listed())
        EXPECT_FALSE(item.spec->style.bold);

    // A text box's new size refits its height exactly, also shrinking it.
    const QString box = added(spec(Kind::TEXTBOX, {100, 400, 300, 600}, QStringLiteral("short")));
    EXPECT_TRUE(mk->restyle_texts({box}, {{QStringLiteral("font_size"), 14.0}}));
    EXPECT_EQ(top_text(), QStringLiteral("Format Text"));
    const MarkupSpec sized = *mk->_item(box)->spec;
    EXPECT_EQ(sized.style.font_size, 14.0);
    EXPECT_NEAR(sized.rect.height(), textbox_height(QStringLiteral("short"), 200, 14, sized.style, &w->session()->doc()),
                0.01);
    // The box was drawn 200 pt tall for one short line. Rewording only lets a box grow, but a size
    // change fits it anew, so it drops below 100.
    EXPECT_LT(sized.rect.height(), 100);
    EXPECT_EQ(w->settings->markup_font_size, 14.0);
}

// While an editor is open, a format change goes either to the selected words or to the whole text.
// The return value of set_typing_format() tells which: true when only the selected words changed.
TEST_F(MarkupEditingTest, TheTypingFormatChangesSelectedWordsOrTheWholeText)
{
    open();
    mk->new_placed_text(0, {100, 200});
    ASSERT_TRUE(mk->typing_format);
    EXPECT_EQ(mk->typing_format->value(QStringLiteral("font_size")).toDouble(), 12.0);
    QTest::keyClicks(mk->editor, QStringLiteral("ab"));
    // Without a selection there is no format of selected words to report, even though text has
    // been typed.
    EXPECT_FALSE(mk->selected_words_format());
    mk->editor->selectAll();
    ASSERT_TRUE(mk->selected_words_format());
    EXPECT_FALSE(mk->selected_words_format()->value(QStringLiteral("bold")).toBool());
    EXPECT_TRUE(mk->set_typing_format({{QStringLiteral("bold"), true}}));
    EXPECT_TRUE(mk->selected_words_format()->value(QStringLiteral("bold")).toBool());
    // The size belongs to the whole text, so it gives false although all the words are still
    // selected.
    EXPECT_FALSE(mk->set_typing_format({{QStringLiteral("font_size"), 20.0}}));
    mk->finish_editing();
    flush();
    const MarkupSpec typed = *listed().at(0).spec;
    EXPECT_EQ(typed.style.font_size, 20.0);
    // The bold set on the selection must survive the commit. char_formats() lays the runs over the
    // base format for each character, so the first entry shows what the first letter really gets.
    EXPECT_EQ(char_formats(typed.text, typed.style.base_format(), typed.style.runs).value(0).bold, true);
    // Without an open editor nothing changes.
    EXPECT_FALSE(mk->set_typing_format({{QStringLiteral("bold"), false}}));
}

// Outside comment mode the placed text can still be picked on the page, while the stamp and the
// rectangle have no frame until the mode is switched on.
TEST_F(MarkupEditingTest, OutsideCommentModeOnlyPlacedItemsAreFramed)
{
    open();
    mk->new_placed_text(0, {100, 200});
    type_and_finish(QStringLiteral("placed"));
    MarkupSpec stamp = spec(Kind::STAMP, {100, 500, 160, 530});
    stamp.source = green_source();
    added(stamp);
    const QString rect = added(spec(Kind::RECT, {300, 300, 400, 400}));
    EXPECT_TRUE(w->view->markup_item(listed().at(0).item_id));
    EXPECT_FALSE(w->view->markup_item(stamp.mark_id));
    EXPECT_FALSE(w->view->markup_item(rect));
    mk->set_markup_mode(true);
    EXPECT_TRUE(w->view->markup_item(stamp.mark_id));
    EXPECT_TRUE(w->view->markup_item(rect));
}

TEST_F(MarkupEditingTest, AHighlightWithANoteIsTypedInItsBox)
{
    open();
    mk->set_markup_mode(true);
    mk->set_tool(Kind::NOTE);
    // The signal stands in for a drag across words. With the note tool, such a drag makes a
    // highlight that carries the note, not a separate note icon.
    emit w->view->shapeDrawn(DrawKind::TEXT, 0, QVariantList{0, 1});
    ASSERT_TRUE(mk->editor);
    EXPECT_TRUE(mk->editor->note());
    type_and_finish(QStringLiteral("Why?"));
    const MarkupItem item = listed().at(0);
    EXPECT_EQ(item.spec->kind, Kind::HIGHLIGHT);
    EXPECT_EQ(item.text, QStringLiteral("Why?"));
    ASSERT_TRUE(item.popup);
    EXPECT_TRUE(item.popup_open);
    // One short word needs less than the smallest box, so the height is the 50 pt minimum.
    EXPECT_NEAR(item.popup->height(), 50, 0.01);

    // Without words under the drag: the report, and nothing opens.
    emit w->view->shapeDrawn(DrawKind::TEXT, 1, QVariantList{0, 1});
    EXPECT_FALSE(mk->editor);
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("No text there. Drag across the words to mark."));
}

// Showing comments in the panel takes the boxes off the page without an open box being closed by
// the user. While it lasts, the page must not open any.
TEST_F(MarkupEditingTest, CommentsInThePanelLeaveThePageWithoutBoxes)
{
    open();
    mk->set_markup_mode(true);
    MarkupSpec note = spec(Kind::NOTE, {300, 300, 320, 320}, QStringLiteral("Hello"));
    note.popup = Rect{330, 300, 530, 360};
    note.popup_open = true;
    const QString id = added(note);
    ASSERT_TRUE(w->view->popup_rect(id));
    mk->set_comments_in_panel(true);
    EXPECT_FALSE(w->view->popup_rect(id));
    EXPECT_EQ(w->statusBar()->currentMessage(),
              QStringLiteral("Comments show in the Comments panel: click one there to go to it on the page."));
    // Opening is left to the panel then.
    mk->open_popup(id, false);
    mk->open_popup(id, true);
    // The collapse is recorded, but the opening after it has no effect, so the item stays marked
    // as closed.
    EXPECT_FALSE(mk->_item(id)->popup_open);
    mk->set_comments_in_panel(false);
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("Comments show in boxes on the page."));
    mk->select(id);
    // The item was last seen closed, and selecting it with boxes back on the page must show its
    // box.
    EXPECT_TRUE(w->view->popup_rect(id));
}

TEST_F(MarkupEditingTest, AttachmentsAreSavedAsACopyAndLineStylesChangeOnTheSelection)
{
    open();
    mk->set_markup_mode(true);
    MarkupSpec attached = spec(Kind::ATTACH, {100, 100, 120, 120}, QStringLiteral("notes.txt"));
    attached.source = QByteArray("attached words");
    const QString id = added(attached);
    dialogs->save_target = dir.filePath(QStringLiteral("copy.txt"));
    // For an attachment, editing means saving its bytes to the file chosen in the dialog, which
    // the line above answers in advance. No editor may open.
    mk->edit_text(id);
    EXPECT_FALSE(mk->editor);
    EXPECT_EQ(read_file(dialogs->save_target), QByteArray("attached words"));

    const QString rect = added(spec(Kind::RECT, {300, 300, 400, 400}));
    mk->select(rect);
    // Only the fields that are set count as changes, so the other parts of the style are left
    // alone.
    StyleChanges wider;
    wider.width = 5.0;
    EXPECT_TRUE(mk->restyle_selected(wider));
    EXPECT_EQ(top_text(), QStringLiteral("Change Style"));
    EXPECT_EQ(mk->_item(rect)->spec->style.width, 5.0);
    // The width is already 5, so nothing would change and no step is made. The attachment selected
    // next refuses the same change.
    EXPECT_FALSE(mk->restyle_selected(wider));
    mk->select(id);
    EXPECT_FALSE(mk->restyle_selected(wider));
}

// Annotations from other programs can lack an appearance, have no size or carry very long text.
// They can't be moved here, but their words can be edited and they can be deleted.
TEST_F(MarkupEditingTest, OtherProgramsOddAnnotationsAreHandledWithoutHarm)
{
    // A rotated page with a zero-size square without appearance and a note with a long text.
    const QByteArray bytes = pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90 /Annots [4 0 R 5 0 R] >>",
        "<< /Type /Annot /Subtype /Square /Rect [100 100 100 100] /Contents (flat) /P 3 0 R >>",
        "<< /Type /Annot /Subtype /Text /Rect [300 300 320 320] /Contents (" + QByteArray(20000, 'x') +
            ") /T (Other) /P 3 0 R >>",
    });
    // The objects are numbered in the order given, so the page is 3 0 R and lists the two
    // annotations that follow it. Neither has an appearance stream.
    open_path(write_file(dir, QStringLiteral("foreign.pdf"), bytes));
    mk->set_markup_mode(true);
    mk->refresh();
    const QList<MarkupItem> items = listed();
    ASSERT_EQ(items.size(), 2);
    for (const MarkupItem& item : items) {
        EXPECT_FALSE(mk->nudge(item.item_id, QRectF(10, 10, 5, 5), 1, 0));
        // As with the highlight, the refused move must show the lifted item again. The status bar
        // has to tell the user why nothing moved.
        mk->_lift(item.item_id);
        EXPECT_FALSE(mk->_on_moved(item.item_id, QRectF(10, 10, 5, 5)));
        EXPECT_FALSE(mk->hidden_item());
        EXPECT_EQ(w->statusBar()->currentMessage(),
                  QStringLiteral("This comment was made by another program and can't be moved here."));
        mk->select(item.item_id);
        mk->change_text_size(item.item_id, 1);
    }
    // Neither the refusals nor the attempts to change the text size may leave a step behind.
    EXPECT_EQ(w->undo_stack()->count(), 0);

    // Their words are edited in a note pad and the step follows the annotation.
    mk->edit_text(items[0].item_id);
    ASSERT_TRUE(mk->editor);
    mk->editor->selectAll();
    type_and_finish(QStringLiteral("reworded"));
    EXPECT_EQ(top_text(), QStringLiteral("Edit Comment"));
    EXPECT_EQ(listed().at(0).text, QStringLiteral("reworded"));
    // Deleting and undoing must work for an annotation this program didn't write, including the
    // one with 20000 characters.
    EXPECT_TRUE(mk->delete_item(items[1].item_id));
    w->undo_stack()->undo();
    EXPECT_EQ(listed().size(), 2);
}

}  // namespace
}  // namespace vivuruzoriz::test
