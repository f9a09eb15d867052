// The markup controller in a real window: modes, armed tools and their styles, shapes
// drawn on the pages becoming undoable annotations, placements and the ink eraser.
#include "core/forms/fields.h"
#include "core/markup/appearance.h"
#include "core/markup/markup.h"
#include "core/mupdf/text_page.h"
#include "core/pages/page_coords.h"
#include "core/signing/visual.h"
#include "core/storage/settings.h"
#include "main_window_fixture.h"
#include "ui/editing/edit_controller.h"
#include "ui/markup/inline_editor.h"
#include "ui/markup/item_bar.h"
#include "ui/markup/markup_controller.h"
#include "ui/markup/markup_ui.h"
#include "ui/markup/signature_capture.h"
#include "ui/commands/page_commands.h"
#include "ui/services/window_dialogs.h"
#include "ui/text/text_tools.h"
#include "ui/viewer/page_view.h"

#include <QAction>
#include <QFile>
#include <QFontMetricsF>
#include <QGraphicsProxyWidget>
#include <QTextCursor>
#include <QIODevice>
#include <QJsonObject>
#include <QMessageBox>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTimer>
#include <QUndoStack>
#include "qtest_checks.h"

namespace vivuruzoriz::test {
namespace {

// Runs the markup controller in a real window, from arming a tool to the annotation in the
// document and the step on the undo stack. open() or a test's own opening code sets w and mk
// first. Shapes reach the controller in two ways: drag() and click() send mouse events to the
// viewport, and other tests emit the view's shapeDrawn signal with exact data. Results are read
// back with listed(), from the undo stack, from the recorded dialogs or from the saved file. Shown
// and unrotated coordinates differ on turned pages, and several checks rest on turning one into
// the other.
class MarkupControllerTest : public MainWindowTest {
protected:
    MainWindow* w = nullptr;
    MarkupController* mk = nullptr;

    // Letter pages (612 x 792 unrotated) with three lines of words on the first.
    void open(int rotate = 0, const QString& name = QStringLiteral("doc.pdf"))
    {
        PageSpec first;
        first.rotate = rotate;
        // Seven words in reading order, which the tests refer to by index: alpha 0, beta 1, gamma
        // 2, delta 3, epsilon 4, zeta 5, eta 6. The second page has none.
        first.items = {{72, 720, 12, "alpha beta gamma"}, {72, 700, 12, "delta epsilon"}, {72, 680, 12, "zeta eta"}};
        w = make_window();
        ASSERT_TRUE(w->open_file(write_file(dir, name, text_pdf({first, PageSpec{}}))));
        w->view->fit_page();
        mk = w->markup;
        flush();
    }
    QPoint at(int page, QPointF shown) const
    {
        // The position is rounded to whole viewport pixels, so boxes drawn by mouse need a
        // tolerance, while shapes emitted straight from the view can be compared to 0.01.
        return w->view->mapFromScene(w->view->page_item(page)->mapToScene(shown));
    }
    void drag(int page, QPointF from, QPointF to)
    {
        QWidget* port = w->view->viewport();
        QTest::mousePress(port, Qt::LeftButton, {}, at(page, from));
        QTest::mouseMove(port, at(page, (from + to) / 2));
        QTest::mouseMove(port, at(page, to));
        QTest::mouseRelease(port, Qt::LeftButton, {}, at(page, to));
        flush();
    }
    // A press, two moves and a release at one point, which the placing tools take as a click and
    // not as a drag that sets a size.
    void click(int page, QPointF shown) { drag(page, shown, shown); }
    // Read afresh from the document and not from the controller's own list, so a check proves what
    // was really written.
    QList<MarkupItem> listed() { return list_markup(*w->session()); }
    QString top_text() const
    {
        // Names the last step on the stack, undone or not, so it tells what was done last only
        // while nothing has been undone.
        QUndoStack* stack = w->undo_stack();
        return stack->count() ? stack->text(stack->count() - 1) : QString();
    }
};

TEST_F(MarkupControllerTest, ADrawnRectangleIsOneUndoableStepAndTheToolFollowsTheSetting)
{
    open();
    w->settings->keep_comment_tool = true;
    mk->set_tool(Kind::RECT);
    EXPECT_EQ(w->view->draw_tool(), DrawKind::RECT);

    // A rectangle under 3 points adds nothing and keeps the tool.
    drag(0, {100, 100}, {102, 200});
    // 2 points wide is under the limit although the drag is 100 high: one short side is enough to
    // refuse it.
    EXPECT_EQ(w->undo_stack()->count(), 0);
    EXPECT_EQ(mk->tool(), Kind::RECT);

    drag(0, {100, 100}, {300, 200});
    ASSERT_EQ(w->undo_stack()->count(), 1);
    EXPECT_EQ(top_text(), QStringLiteral("Add Rectangle"));
    QList<MarkupItem> items = listed();
    ASSERT_EQ(items.size(), 1);
    ASSERT_TRUE(items[0].spec);
    EXPECT_EQ(items[0].spec->kind, Kind::RECT);
    expect_rect(items[0].spec->rect, {100, 100, 200, 100});
    EXPECT_EQ(mk->tool(), Kind::RECT);
    EXPECT_EQ(w->view->selected_markup(), items[0].item_id);

    // With the setting off the tool returns to selection after one item.
    w->settings->keep_comment_tool = false;
    drag(0, {100, 300}, {300, 400});
    EXPECT_EQ(listed().size(), 2);
    EXPECT_FALSE(mk->tool());
    EXPECT_FALSE(w->view->draw_tool());

    w->undo_stack()->undo();
    w->undo_stack()->undo();
    EXPECT_TRUE(listed().isEmpty());
}

TEST_F(MarkupControllerTest, HighlightedWordsGiveFourCornersPerLineInUnrotatedCoordinates)
{
    for (int rotate : {0, 90}) {
        SCOPED_TRACE(rotate);
        open(rotate, QStringLiteral("doc%1.pdf").arg(rotate));
        const auto words = mk->_page_words(0);
        ASSERT_EQ(words.size(), 7);
        // The signal below carries the indexes of the first and last word, which picks the words
        // exactly, without mouse positions. Both ends are included: 1 to 5 is five words on three
        // lines.
        mk->set_tool(Kind::HIGHLIGHT);
        // From "beta" on the first line to "zeta" on the third.
        emit w->view->shapeDrawn(DrawKind::TEXT, 0, QVariantList{1, 5});
        const QList<MarkupItem> items = listed();
        ASSERT_EQ(items.size(), 1);
        const MarkupSpec& spec = *items[0].spec;
        EXPECT_EQ(spec.kind, Kind::HIGHLIGHT);
        // Three lines with four corners each; the third line's corners start at index 8.
        ASSERT_EQ(spec.points.size(), 12);
        // Lines in the order met: the first line's corners span beta and gamma, unrotated.
        const QRectF first = words[1].rect.united(words[2].rect);
        // rect is the word's place on the unrotated page, so the same expectations serve both
        // rotations.
        EXPECT_NEAR(spec.points[0].x(), first.left(), 0.01);
        EXPECT_NEAR(spec.points[1].x(), first.right(), 0.01);
        EXPECT_NEAR(spec.points[2].y(), first.bottom(), 0.01);
        EXPECT_NEAR(spec.points[8].x(), words[5].rect.left(), 0.01);
        // The item's rectangle has to enclose all five marked words, not just the first line.
        const QRectF all = first.united(words[3].rect).united(words[4].rect).united(words[5].rect);
        expect_rect(spec.rect, all, 0.01);
        w->close();
    }
}

TEST_F(MarkupControllerTest, TextMarkupWithoutWordsReportsAndAddsNothing)
{
    open();
    mk->set_tool(Kind::UNDERLINE);
    // Page 1 has no words, so the indexes point at nothing.
    emit w->view->shapeDrawn(DrawKind::TEXT, 1, QVariantList{0, 3});
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("No text there. Drag across the words to mark."));
    // A shape of the wrong kind for the tool, here a point, is ignored and leaves the tool armed.
    emit w->view->shapeDrawn(DrawKind::POINT, 0, QRectF(100, 100, 0, 0));
    EXPECT_EQ(w->undo_stack()->count(), 0);
    EXPECT_EQ(mk->tool(), Kind::UNDERLINE);
}

TEST_F(MarkupControllerTest, ReplacedWordsAskForTheNewWordsInANotePad)
{
    open();
    w->settings->keep_comment_tool = false;
    mk->set_tool(Kind::REPLACE);
    emit w->view->shapeDrawn(DrawKind::TEXT, 0, QVariantList{3, 4});
    ASSERT_TRUE(mk->editor);
    EXPECT_TRUE(mk->editor->note());
    // Blank words add nothing and leave the tool armed.
    mk->finish_editing();
    EXPECT_TRUE(listed().isEmpty());
    EXPECT_EQ(mk->tool(), Kind::REPLACE);

    emit w->view->shapeDrawn(DrawKind::TEXT, 0, QVariantList{3, 4});
    ASSERT_TRUE(mk->editor);
    // The pad sits right of the marked line's end, inside the page.
    const QRectF pad = w->view->editor()->geometry();
    EXPECT_EQ(pad.size(), QSizeF(200, 90));
    // shown is the word's place as displayed. Word 4, "epsilon", ends the marked stretch, and its
    // right edge plus 24 is the pad's left.
    EXPECT_NEAR(pad.left(), mk->_page_words(0)[4].shown.right() + 24, 0.01);
    QTest::keyClicks(mk->editor, QStringLiteral("omega"));
    QTest::keyClick(mk->editor, Qt::Key_Return, Qt::ControlModifier);
    const QList<MarkupItem> items = listed();
    ASSERT_FALSE(items.isEmpty());
    bool found = false;
    for (const MarkupItem& item : items)
        if (item.spec && item.spec->kind == Kind::REPLACE) {
            found = true;
            EXPECT_EQ(item.spec->text, QStringLiteral("omega"));
            EXPECT_EQ(item.spec->points.size(), 4);
        }
    EXPECT_TRUE(found);
    EXPECT_FALSE(mk->tool());
}

TEST_F(MarkupControllerTest, StylesComeFromTheSettingsAtEachCall)
{
    open();
    auto& s = *w->settings;
    // The fields are changed directly and the controller is not told, so style_for has to read
    // them at each call.
    s.markup_fill_enabled = true;
    s.markup_fill = QStringLiteral("#00ff00");
    s.markup_color = QStringLiteral("#0000ff");
    // The bad ellipse colour falls back to that kind's own red (0.85, 0.1, 0.1), not to the shared
    // blue of markup_color, which serves rectangle, line and ink.
    s.markup_colors = QJsonObject{{QStringLiteral("ellipse"), QStringLiteral("not a colour")}};
    // A size of 99 is not accepted and gives 12, while bold from the same object is still taken.
    s.text_format = QJsonObject{{QStringLiteral("bold"), true}, {QStringLiteral("size"), 99}};
    const struct {
        Kind kind;
        Color color;
        // Among these kinds the fill setting reaches only the closed shapes, rectangle and
        // ellipse.
        bool filled;
    } cases[] = {
        {Kind::RECT, {0, 0, 1}, true},
        {Kind::LINE, {0, 0, 1}, false},
        {Kind::INK, {0, 0, 1}, false},
        {Kind::ELLIPSE, {0.85, 0.1, 0.1}, true},
        {Kind::HIGHLIGHT, {1.0, 230 / 255.0, 0}, false},
        {Kind::TEXT, {0, 0, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(kind_value(c.kind).toStdString());
        const Style style = mk->style_for(c.kind);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(style.color[i], c.color[i], 0.002);
        EXPECT_EQ(style.fill.has_value(), c.filled);
    }
    EXPECT_TRUE(mk->style_for(Kind::TEXT).bold);
    EXPECT_EQ(mk->style_for(Kind::TEXT).font_size, 12.0);
    // text_format is for placed text; a text box does not take its bold.
    EXPECT_FALSE(mk->style_for(Kind::TEXTBOX).bold);

    // With a kind, the colour goes into that kind's entry of markup_colors; with nullopt it
    // becomes the shared markup_color.
    mk->set_color(Kind::RECT, QColor(0x12, 0xAB, 0xEF));
    EXPECT_EQ(s.markup_colors.value(QStringLiteral("rect")).toString(), QStringLiteral("#12abef"));
    mk->set_color(std::nullopt, QColor(Qt::white));
    EXPECT_EQ(s.markup_color, QStringLiteral("#ffffff"));

    // The preview: replace draws as a strike-out, note as a highlight.
    mk->set_tool(Kind::REPLACE);
    EXPECT_EQ(w->view->draw_style().text_markup, QStringLiteral("strikeout"));
    mk->set_tool(Kind::NOTE);
    EXPECT_EQ(w->view->draw_style().text_markup, QStringLiteral("highlight"));
    mk->set_tool(Kind::UNDERLINE);
    EXPECT_EQ(w->view->draw_style().text_markup, QStringLiteral("underline"));
}

TEST_F(MarkupControllerTest, CommentModeSwitchesToolsAndAnnouncesEveryCall)
{
    open();
    // The spy has to exist before the first switch. The second call changes nothing but must be
    // announced too, hence a count of 2.
    QSignalSpy modes(mk, &MarkupController::modeChanged);
    mk->set_markup_mode(true);
    EXPECT_TRUE(mk->markup_mode);
    EXPECT_FALSE(w->view->fields_interactive());
    EXPECT_TRUE(w->view->markup_interactive());
    mk->set_markup_mode(true);
    ASSERT_EQ(modes.count(), 2);
    EXPECT_TRUE(modes.at(1).at(0).toBool());

    // Leaving Comment mode (through the window's mode switch) drops a rectangle tool but
    // keeps placed text.
    mk->set_tool(Kind::RECT);
    w->markup_ui->set_mode(Mode::FORM);
    EXPECT_FALSE(mk->tool());
    EXPECT_TRUE(w->view->fields_interactive());
    mk->set_markup_mode(true);
    mk->set_tool(Kind::TEXT);
    mk->set_markup_mode(false);
    EXPECT_EQ(mk->tool(), Kind::TEXT);

    // Any tool ends Mark Area for Redaction; selection leaves it alone.
    w->act_redact_area->setCheckable(true);
    // Only a checkable action can hold the checked state that the next lines follow.
    w->act_redact_area->setChecked(true);
    mk->set_tool(nullptr);
    EXPECT_TRUE(w->act_redact_area->isChecked());
    mk->set_tool(Kind::ELLIPSE);
    EXPECT_FALSE(w->act_redact_area->isChecked());

    // Esc in the view returns to selection.
    QTest::keyClick(w->view, Qt::Key_Escape);
    EXPECT_FALSE(mk->tool());
}

TEST_F(MarkupControllerTest, PlacedSignaturesTakeTheirWidthAndStayOnThePage)
{
    open();
    const QByteArray png = signing::render_typed(QStringLiteral("Jane Doe"));
    w->signature_library->add(png, QStringLiteral("signature"));
    w->signature_library->add(png, QStringLiteral("initials"));
    const QSizeF natural = source_size(signing::signature_source_pdf(png));
    // Widths are fixed, 144 points for a signature and 54 for initials; heights follow from the
    // picture's proportions, measured here on the same kind of source PDF.
    const double ratio = natural.height() / natural.width();

    ASSERT_TRUE(mk->place_signature());
    EXPECT_EQ(mk->tool(), Kind::SIGNATURE);
    EXPECT_EQ(w->statusBar()->currentMessage(),
              QStringLiteral("Click on the page to place the signature (or drag to size it). Esc cancels."));
    click(0, {300, 400});
    QList<MarkupItem> items = listed();
    ASSERT_EQ(items.size(), 1);
    // Centred on the click: the left edge is 300 - 72 = 228, and half the height lies above 400.
    expect_rect(items[0].spec->rect, QRectF(300 - 72, 400 - 72 * ratio, 144, 144 * ratio));
    EXPECT_EQ(items[0].spec->text, QStringLiteral("Signature"));
    EXPECT_EQ(top_text(), QStringLiteral("Add Signature"));
    EXPECT_FALSE(mk->tool());
    // A placement uses up both the tool and the source held for it.
    EXPECT_FALSE(mk->has_pending_source());

    // Initials near the right edge are moved fully onto the page.
    ASSERT_TRUE(mk->place_signature(QStringLiteral("initials")));
    click(0, {605, 400});
    items = listed();
    ASSERT_EQ(items.size(), 2);
    // The listing order is not taken for granted; the kind tells which item is which.
    const MarkupSpec& initials = items[1].spec->kind == Kind::INITIALS ? *items[1].spec : *items[0].spec;
    // Centred on 605, the 54 points would reach 605 + 27 = 632, past the page's 612, so the left
    // edge moves to 612 - 54 = 558. The vertical place is not changed.
    expect_rect(initials.rect, QRectF(612 - 54, 400 - 27 * ratio, 54, 54 * ratio));
}

TEST_F(MarkupControllerTest, SignaturesThatCannotBeLoadedAreReportedAndNothingIsArmed)
{
    open();
    // An id that is no longer saved.
    EXPECT_FALSE(mk->place_signature(QStringLiteral("signature"), QStringLiteral("0123456789ab")));
    ASSERT_EQ(dialogs->boxes.size(), 1);
    EXPECT_EQ(dialogs->boxes[0].title, QStringLiteral("Signature"));
    EXPECT_EQ(dialogs->boxes[0].text,
              QStringLiteral("The saved signature couldn't be loaded: That signature is no longer saved."));
    EXPECT_FALSE(mk->tool());

    // A picture file that is no PNG.
    const signing::SavedSignature saved =
        w->signature_library->add(signing::render_typed(QStringLiteral("J")), QStringLiteral("signature"));
    QFile broken(QDir(w->signature_library->directory()).filePath(saved.file));
    // Overwrites the picture behind a valid library entry, so loading fails on the file's content
    // and not on looking up the id.
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write("not a picture");
    broken.close();
    EXPECT_FALSE(mk->place_signature());
    ASSERT_EQ(dialogs->boxes.size(), 2);
    EXPECT_TRUE(dialogs->boxes[1].text.startsWith(QStringLiteral("The saved signature couldn't be loaded: ")));
    EXPECT_FALSE(mk->tool());
    EXPECT_FALSE(mk->has_pending_source());

    // A picture whose header promises 10000 x 10000 pixels is refused before decoding.
    const QByteArray huge("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x27"
                          "\x10\x00\x00\x27\x10\x08\x06\x00\x00\x00\xba\x4e\x62\x27\x00\x00\x00\x00\x49"
                          "\x45\x4e\x44\xae\x42\x60\x82",
                          45);
    // huge was built with an explicit length because it contains zero bytes, at which a plain C
    // string would end.
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write(huge);
    broken.close();
    EXPECT_FALSE(mk->place_signature());
    ASSERT_EQ(dialogs->boxes.size(), 3);
    EXPECT_EQ(dialogs->boxes[2].text, QStringLiteral("The saved signature couldn't be loaded: The picture is too "
                                                     "large (10000 x 10000 pixels)."));
    EXPECT_FALSE(mk->tool());

    // Nothing saved: the New Initials dialog opens, and cancelling it arms nothing.
    QString asked;
    // The handler is set up before the call, since place_signature runs the modal dialog and
    // returns only after it is closed.
    when_modal<SignatureCaptureDialog>([&](SignatureCaptureDialog* d) {
        asked = d->windowTitle();
        d->reject();
    });
    EXPECT_FALSE(mk->place_signature(QStringLiteral("initials")));
    EXPECT_EQ(asked, QStringLiteral("New Initials"));
    EXPECT_TRUE(w->signature_library->of_kind(QStringLiteral("initials")).isEmpty());
}

TEST_F(MarkupControllerTest, ABuiltInStampIsPlacedAtItsSizeAndAStampWiderThanThePageAtItsLeftEdge)
{
    open();
    mk->place_stamp(QStringLiteral("builtin-approved"));
    ASSERT_EQ(mk->tool(), Kind::STAMP);
    // Read while the stamp is still pending, because placing it ends that.
    const QSizeF size = mk->pending_size();
    click(0, {300, 300});
    QList<MarkupItem> items = listed();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].spec->kind, Kind::STAMP);
    expect_rect(items[0].spec->rect, QRectF(QPointF(300, 300) - QPointF(size.width() / 2, size.height() / 2), size));
    EXPECT_EQ(w->settings->last_stamp, QStringLiteral("builtin-approved"));

    // Centred on 300, a 700-point picture would run from -50 to 650. It cannot fit into 612
    // points, so the left edge wins and starts at 0.
    mk->place_source(Kind::SEAL, green_source(), QStringLiteral("Clipboard image"), QSizeF(700, 100));
    click(0, {300, 300});
    items = listed();
    ASSERT_EQ(items.size(), 2);
    EXPECT_NEAR(items[1].spec->rect.x0, 0, 0.5);

    // A missing stamp: a box, nothing armed.
    mk->place_stamp(QStringLiteral("builtin-nothing-like-it"));
    EXPECT_EQ(box_titles(), QList<QString>{QStringLiteral("Stamp")});
    EXPECT_FALSE(mk->tool());
    // A source that is no PDF: a box, nothing armed.
    mk->place_source(Kind::SEAL, QByteArray("garbage"), QStringLiteral("Clipboard image"));
    EXPECT_EQ(dialogs->boxes.size(), 2);
    EXPECT_FALSE(mk->tool());

    // A page of 14400 points on a side still gets a ghost of a size that can be held.
    mk->place_source(Kind::SEAL, green_source(), QStringLiteral("Clipboard image"), QSizeF(14400, 14400));
    EXPECT_EQ(mk->tool(), Kind::SEAL);
    // The ghost follows the mouse, so a move over the page brings it up. Only its pixmap is
    // limited to 2048 pixels; the size to be placed stays 14400.
    QTest::mouseMove(w->view->viewport(), at(0, {300, 300}));
    flush();
    ASSERT_TRUE(w->view->placement_ghost());
    EXPECT_LE(w->view->placement_ghost()->pixmap().width(), 2048);
    EXPECT_EQ(mk->pending_size(), QSizeF(14400, 14400));
}

TEST_F(MarkupControllerTest, SymbolsTakeTheTextColourAndAttachmentsSitAtTheUnrotatedClick)
{
    open(90);
    // place_symbol takes its colour from the entry for placed text, so the symbol below has to
    // come out green.
    w->settings->markup_colors = QJsonObject{{QStringLiteral("text"), QStringLiteral("#00ff00")}};
    mk->place_symbol(QStringLiteral("cross"));
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("Click where the symbol should go. Esc cancels."));
    emit w->view->shapeDrawn(DrawKind::POINT, 0, QRectF(200, 300, 0, 0));
    QList<MarkupItem> items = listed();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].spec->kind, Kind::SYMBOL);
    EXPECT_EQ(items[0].spec->style.color, (Color{0, 1, 0}));
    EXPECT_FALSE(mk->tool());

    // No file chosen, then an unreadable one: the tool stays armed.
    mk->set_tool(Kind::ATTACH);
    // With nothing in files_to_open the dialog gives no file, as if cancelled, and no box is shown
    // for that.
    emit w->view->shapeDrawn(DrawKind::POINT, 0, QRectF(200, 300, 0, 0));
    EXPECT_EQ(mk->tool(), Kind::ATTACH);
    dialogs->files_to_open = {dir.filePath(QStringLiteral("missing.txt"))};
    emit w->view->shapeDrawn(DrawKind::POINT, 0, QRectF(200, 300, 0, 0));
    ASSERT_EQ(dialogs->boxes.size(), 1);
    EXPECT_EQ(dialogs->boxes[0].title, QStringLiteral("Attach File"));
    EXPECT_TRUE(dialogs->boxes[0].text.startsWith(QStringLiteral("missing.txt could not be read:\n\n")));
    EXPECT_EQ(mk->tool(), Kind::ATTACH);

    // Shown (200, 300) on a quarter turn is unrotated (300, 792 - 200).
    dialogs->files_to_open = {write_file(dir, QStringLiteral("notes.txt"), "hello")};
    emit w->view->shapeDrawn(DrawKind::POINT, 0, QRectF(200, 300, 0, 0));
    EXPECT_FALSE(mk->tool());
    items = listed();
    ASSERT_EQ(items.size(), 2);
    const MarkupItem& item = items[0].spec->kind == Kind::ATTACH ? items[0] : items[1];
    // Shown, the box runs from 200 to 220 across and from 300 to 320 down. Turned back, x is 300
    // to 320 and y is 792 - 220 = 572 to 592.
    const MarkupSpec& attach = *item.spec;
    // Its box is the 20 x 20 right of and below the click as shown; the upright icon is
    // pinned at the annotation's unrotated top-left, the click.
    expect_rect(attach.rect, QRectF(300, 572, 20, 20), 0.01);
    EXPECT_TRUE(item.upright);
    // The icon's listed rectangle starts one point beyond the unrotated click (300, 592) in both
    // directions.
    EXPECT_NEAR(item.rect.x0, 301, 0.01);
    EXPECT_NEAR(item.rect.y0, 593, 0.01);
    EXPECT_EQ(attach.text, QStringLiteral("notes.txt"));
}

TEST_F(MarkupControllerTest, TheInkEraserCutsOnlyInkInOneStep)
{
    open();
    w->settings->keep_comment_tool = true;
    mk->set_tool(Kind::INK);
    // Gives 41 points, 5 apart, from x = 100 to 300 at one height.
    const auto line = [](double y) {
        QList<QPointF> points;
        for (double x = 100; x <= 300; x += 5)
            points.append({x, y});
        return QVariant::fromValue(points);
    };
    emit w->view->shapeDrawn(DrawKind::INK, 0, line(100));
    // Short enough to lie wholly under the 12-point brush that later ends at (105, 200) and covers
    // 99 to 111, so it disappears instead of being cut.
    emit w->view->shapeDrawn(DrawKind::INK, 0, QVariant::fromValue(QList<QPointF>{{100, 200}, {110, 200}}));
    emit w->view->shapeDrawn(DrawKind::INK, 0, line(400));
    mk->set_tool(Kind::RECT);
    // The eraser's path runs through this rectangle, which must still be there afterwards because
    // it is not ink.
    drag(0, {150, 50}, {250, 250});
    ASSERT_EQ(listed().size(), 4);
    const int before = w->undo_stack()->count();

    mk->set_tool(Kind::INK_ERASER);
    EXPECT_EQ(w->view->brush(), 12.0);
    // A vertical stroke through the middle of the first drawing and over the short one.
    emit w->view->shapeDrawn(DrawKind::INK, 0,
                             QVariant::fromValue(QList<QPointF>{{200, 60}, {200, 150}, {105, 200}}));
    // One stroke cuts one drawing and removes another, yet it is a single step. Left are the cut
    // line, the line at 400 out of the brush's reach, and the rectangle.
    ASSERT_EQ(w->undo_stack()->count(), before + 1);
    EXPECT_EQ(top_text(), QStringLiteral("Erase Drawing"));
    QList<MarkupItem> items = listed();
    ASSERT_EQ(items.size(), 3);
    int inks = 0;
    for (const MarkupItem& item : items) {
        // Picks the drawing at height 100 and not the one at 400. The cut at x = 200 leaves a
        // piece on either side, two strokes in one item.
        if (item.spec->kind == Kind::INK && item.spec->rect.y0 < 150) {
            EXPECT_EQ(item.spec->strokes.size(), 2);
            ++inks;
        }
    }
    EXPECT_EQ(inks, 1);

    w->undo_stack()->undo();
    EXPECT_EQ(listed().size(), 4);

    // Size steps stop at either end.
    for (int i = 0; i < 12; ++i)
        mk->step_ink_eraser(+1);
    EXPECT_EQ(mk->eraser_size(), 64.0);
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("Eraser: 64 pt   (+ bigger, - smaller)"));
    for (int i = 0; i < 12; ++i)
        mk->step_ink_eraser(-1);
    EXPECT_EQ(mk->eraser_size(), 2.0);
    EXPECT_EQ(w->view->brush(), 2.0);
}

TEST_F(MarkupControllerTest, TheInkEraserKeysLandOnATableSizeFromAnySize)
{
    // Both erasers share one size and one table: a size off the table steps onto its end.
    open();
    mk->set_tool(Kind::INK_ERASER);
    const struct {
        double from;
        Qt::Key key;
        double to;
    } steps[] = {{100, Qt::Key_Plus, 64}, {100, Qt::Key_Minus, 64}, {1, Qt::Key_Minus, 2},
                 {1, Qt::Key_Plus, 2},    {64, Qt::Key_Plus, 64},   {10, Qt::Key_Minus, 8}};
    // The size is set through the edit controller and read through the markup controller, which
    // shows that they share it. 100 is above the table, so both keys give its top, 64; 1 is below
    // it, so both give 2; 10 lies between and steps down to 8.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.from);
        w->edit->set_eraser_size(s.from);
        QTest::keyClick(w->view, s.key);
        EXPECT_DOUBLE_EQ(mk->eraser_size(), s.to);
        EXPECT_EQ(w->view->brush(), std::optional<double>(s.to));
    }
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("Eraser: 8 pt   (+ bigger, - smaller)"));
}

TEST_F(MarkupControllerTest, PlacedTextIsTypedInPlaceAndAddedWhereTheEditorEnded)
{
    open();
    // 12 pt text: the click marks the middle of the first line.
    mk->new_placed_text(0, {100, 200});
    ASSERT_TRUE(w->view->editor());
    EXPECT_NEAR(w->view->editor()->geometry().left(), 98, 0.01);
    EXPECT_NEAR(w->view->editor()->geometry().top(), 191.1, 0.01);
    mk->editor->cancel();
    flush();
    EXPECT_FALSE(w->view->editor());
    EXPECT_EQ(w->undo_stack()->count(), 0);

    w->act_add_placed_text->trigger();
    EXPECT_EQ(mk->tool(), Kind::TEXT);
    click(0, {100, 200});
    // The tool is given up when the editor opens, not when the text is added.
    EXPECT_FALSE(mk->tool());
    ASSERT_TRUE(mk->editor);
    QTest::keyClicks(mk->editor, QStringLiteral("Hello  "));
    // The first letter's baseline on the page, from where the editor puts its text cursor.
    QTextCursor cursor = mk->editor->textCursor();
    // This is a copy of the editor's cursor; moving it leaves the typing position where it was.
    cursor.setPosition(0);
    const QRectF caret = mk->editor->cursorRect(cursor);
    // The baseline is the top of the line plus the font's ascent. cursorRect is in viewport
    // coordinates, so it is mapped to the editor first, then through the scene to the page, all
    // before the commit takes the editor away.
    const QPointF in_editor = mk->editor->viewport()->mapTo(mk->editor, caret.topLeft().toPoint()) +
                              QPointF(0, QFontMetricsF(mk->editor->font()).ascent());
    const QPointF typed_at =
        w->view->page_item(0)->mapFromScene(w->view->editor()->mapToScene(in_editor));
    QTest::keyClick(mk->editor, Qt::Key_Return, Qt::ControlModifier);
    flush();
    EXPECT_FALSE(mk->editor);
    QList<MarkupItem> items = listed();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].spec->kind, Kind::TEXT);
    EXPECT_EQ(items[0].spec->text, QStringLiteral("Hello"));
    // The drawn text starts where the editor showed its first letter.
    QPointF drawn(-1, -1);
    // The fixture's own lines begin with lower-case letters, so a leading "H" is the placed text.
    // If none is found, the (-1, -1) above fails the checks.
    for (const auto& block : mupdf::extract_text(w->session()->doc(), 0).blocks)
        for (const auto& line : block.lines)
            if (!line.chars.isEmpty() && line.chars[0].c == U'H')
                drawn = line.chars[0].origin;
    EXPECT_NEAR(drawn.x(), typed_at.x(), 0.75);
    EXPECT_NEAR(drawn.y(), typed_at.y(), 0.75);
    EXPECT_EQ(top_text(), QStringLiteral("Add Text"));

    // Only blanks add nothing.
    mk->new_placed_text(0, {100, 400});
    QTest::keyClicks(mk->editor, QStringLiteral("   "));
    mk->finish_editing();
    EXPECT_EQ(listed().size(), 1);
}

TEST_F(MarkupControllerTest, AnEditorWhosePageGoesAwayIsForgottenWithoutAddingAnything)
{
    open();
    mk->new_placed_text(1, {100, 200});
    ASSERT_TRUE(mk->editor);
    QTest::keyClicks(mk->editor, QStringLiteral("lost"));
    // The page goes away while its editor is still open; finish_editing afterwards has no page to
    // put the text on.
    w->push_command(new DeletePagesCommand(w, {1}));
    flush();
    EXPECT_EQ(w->session()->page_count(), 1);
    mk->finish_editing();
    flush();
    EXPECT_FALSE(mk->editor);
    EXPECT_TRUE(listed().isEmpty());
    // Undo puts the page back without any text on it.
    w->undo_stack()->undo();
    EXPECT_TRUE(listed().isEmpty());
}

TEST_F(MarkupControllerTest, TheItemBarResizesRecoloursAndDeletesTheSelectedText)
{
    open();
    mk->new_placed_text(0, {100, 200});
    QTest::keyClicks(mk->editor, QStringLiteral("Sized"));
    mk->finish_editing();
    flush();
    const QList<MarkupItem> items = listed();
    const QString id = items.at(0).item_id;
    // A frame let go where it was moves nothing.
    const QRectF shown = items.at(0).spec->rect.to_qrect();
    // The move is taken as handled, yet adds no step: the newest one is still "Add Text".
    EXPECT_TRUE(mk->_on_moved(items.at(0).item_id, shown));
    EXPECT_EQ(top_text(), QStringLiteral("Add Text"));
    // A click on the text's frame selects it and brings the bar.
    mk->select(QString());
    // An empty id clears the selection, and the bar goes with it.
    EXPECT_FALSE(w->view->item_bar());
    const QPoint on_frame = at(0, items.at(0).spec->rect.to_qrect().center());
    // Press and release on one spot, without a move, so that it counts as a click and not as
    // moving the frame.
    QTest::mousePress(w->view->viewport(), Qt::LeftButton, {}, on_frame);
    QTest::mouseRelease(w->view->viewport(), Qt::LeftButton, {}, on_frame);
    flush();
    EXPECT_EQ(w->view->selected_markup(), id);
    EXPECT_EQ(top_text(), QStringLiteral("Add Text"));
    QGraphicsProxyWidget* proxy = w->view->item_bar();
    ASSERT_TRUE(proxy);
    // The bar is a widget inside a graphics proxy, so it is unwrapped and cast before its buttons
    // can be reached.
    auto* bar = qobject_cast<ItemBar*>(proxy->widget());
    ASSERT_TRUE(bar);
    ASSERT_TRUE(bar->larger && bar->smaller && bar->color);
    EXPECT_EQ(bar->larger->text(), QStringLiteral("A+"));

    bar->larger->click();
    flush();
    EXPECT_EQ(top_text(), QStringLiteral("Text Size"));
    EXPECT_EQ(listed().at(0).spec->style.font_size, 14.0);

    EXPECT_TRUE(mk->change_text_color(id, QColor(Qt::blue)));
    EXPECT_EQ(top_text(), QStringLiteral("Text Color"));
    EXPECT_EQ(listed().at(0).spec->style.color, (Color{0, 0, 1}));
    // The colour chosen for one text is also the one the next placed text will get.
    EXPECT_EQ(mk->style_for(Kind::TEXT).color, (Color{0, 0, 1}));

    // The window's Smaller Text acts on the selected item too.
    mk->select(id);
    w->act_text_smaller->trigger();
    flush();
    EXPECT_EQ(listed().at(0).spec->style.font_size, 12.0);

    mk->select(id);
    // The bar is fetched again from the view, since the earlier pointer may belong to a bar that
    // has been replaced.
    bar = qobject_cast<ItemBar*>(w->view->item_bar()->widget());
    bar->delete_button->click();
    flush();
    EXPECT_EQ(top_text(), QStringLiteral("Delete Text"));
    EXPECT_TRUE(listed().isEmpty());
    EXPECT_FALSE(w->view->item_bar());

    // Undo brings it back with its size and colour.
    w->undo_stack()->undo();
    ASSERT_EQ(listed().size(), 1);
    EXPECT_EQ(listed().at(0).spec->style.font_size, 12.0);
}

TEST_F(MarkupControllerTest, SavedMarkupIsReadByOtherToolsAndUndoingEverythingLeavesNone)
{
    if (!tool_available(QStringLiteral("qpdf")) || !tool_available(QStringLiteral("pdftoppm")))
        GTEST_SKIP() << "qpdf and pdftoppm are needed to read the saved file independently";
    open();
    w->settings->user_name = QStringLiteral("Ada <b>Tester</b>");
    mk->set_tool(Kind::RECT);
    drag(0, {100, 300}, {300, 400});
    mk->set_tool(Kind::HIGHLIGHT);
    emit w->view->shapeDrawn(DrawKind::TEXT, 0, QVariantList{0, 2});
    mk->place_stamp(QStringLiteral("builtin-approved"));
    click(0, {300, 500});
    w->signature_library->add(signing::render_typed(QStringLiteral("Ada")), QStringLiteral("signature"));
    ASSERT_TRUE(mk->place_signature());
    click(0, {300, 650});
    mk->new_placed_text(0, {100, 700});
    QTest::keyClicks(mk->editor, QStringLiteral("Typed here"));
    mk->finish_editing();
    flush();
    // One step for each item: rectangle, highlight, stamp, signature and placed text.
    ASSERT_EQ(w->undo_stack()->count(), 5);

    // Saves under name, counts the marks in qpdf's JSON and lets pdftoppm draw the pages. Each
    // item must give one annotation name and one /VAVISpec entry, so both counts equal
    // annotations. A failing ASSERT_EQ in here leaves only the lambda, not the test.
    const auto read_back = [&](const QString& name, int annotations) {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(w->save_as(path));
        QByteArray json;
        ASSERT_EQ(run_tool(QStringLiteral("qpdf"), {QStringLiteral("--json"), path}, &json), 0);
        EXPECT_EQ(json.count("\"u:vavi-mk-"), annotations) << name.toStdString();
        EXPECT_EQ(json.count("/VAVISpec"), annotations) << name.toStdString();
        EXPECT_EQ(run_tool(QStringLiteral("pdftoppm"),
                           {QStringLiteral("-r"), QStringLiteral("20"), QStringLiteral("-png"), path,
                            dir.filePath(name + QStringLiteral("-page"))}),
                  0);
        // pdftoppm adds the page number to the given prefix, without padding in a document of
        // fewer than ten pages.
        EXPECT_TRUE(QFile::exists(dir.filePath(name + QStringLiteral("-page-1.png"))));
    };
    read_back(QStringLiteral("marked.pdf"), 5);
    for (const MarkupItem& item : listed())
        EXPECT_EQ(item.author, QStringLiteral("Ada <b>Tester</b>"));

    while (w->undo_stack()->canUndo())
        w->undo_stack()->undo();
    read_back(QStringLiteral("clean.pdf"), 0);
}

TEST_F(MarkupControllerTest, DecliningToChangeASignedDocumentAddsNothing)
{
    // open() writes an unsigned file, so the window is set up here with the same steps around a
    // signed one.
    w = make_window();
    ASSERT_TRUE(w->open_file(signed_pdf(QStringLiteral("signed.pdf"))));
    w->view->fit_page();
    mk = w->markup;
    flush();
    mk->place_stamp(QStringLiteral("builtin-approved"));
    // The answer is queued before the click, since the question comes up while the click is
    // handled.
    dialogs->answers = {QMessageBox::Cancel};
    click(0, {300, 300});
    EXPECT_EQ(box_titles(), QList<QString>{QStringLiteral("Signed Document")});
    EXPECT_TRUE(listed().isEmpty());
    EXPECT_EQ(w->undo_stack()->count(), 0);
    EXPECT_FALSE(w->is_dirty());
    // As if placed: nothing stays armed.
    EXPECT_FALSE(mk->tool());
    EXPECT_FALSE(mk->has_pending_source());
}

TEST(WindowBoxes, ShowWordsFromDocumentsAsPlainText)
{
    // With no dialogs object set, box() below brings up a real QMessageBox, which the timer looks
    // for.
    set_window_dialogs(nullptr);
    std::optional<Qt::TextFormat> format;
    // box() blocks in its own event loop, so what inspects and closes it must be queued first; the
    // timer fires inside that loop. format is empty until then, and an empty one would fail the
    // comparison at the end.
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            format = box->textFormat();
            box->accept();
        }
    });
    window_dialogs().box(nullptr, QMessageBox::Information, QStringLiteral("Attach File"),
                         QStringLiteral("<b>bold</b>.txt could not be read:"), QMessageBox::Ok, QMessageBox::Ok);
    EXPECT_EQ(format, Qt::PlainText);
}

TEST(MarkupFunctions, TextBoxesGrowToFitTheirTextButNeverShrink)
{
    // Two lines of 12-point text at 44 points wide need 2 x 15 + 6 points.
    EXPECT_EQ(_fit_text({10, 20, 44, 10}, QStringLiteral("hello world"), 12), QRectF(10, 20, 44, 36));
    EXPECT_EQ(_fit_text({10, 20, 44, 100}, QStringLiteral("hello world"), 12), QRectF(10, 20, 44, 100));
    // An empty text still takes one line: 10-point text needs 12.5 points, and 6 more give 18.5.
    EXPECT_EQ(_fit_text({0, 0, 200, 5}, QString(), 10), QRectF(0, 0, 200, 18.5));
}

TEST(MarkupFunctions, PdfDatesAndPlacesInsideThePage)
{
    const std::pair<QString, QString> dates[] = {
        {QStringLiteral("D:20240307091500+01'00'"), QStringLiteral("3/7/2024 9:15 AM")},
        {QStringLiteral("D:2024030714"), QStringLiteral("3/7/2024 2:00 PM")},
        {QStringLiteral("D:20241231000500Z"), QStringLiteral("12/31/2024 12:05 AM")},
        {QStringLiteral("D:20240307"), QStringLiteral("3/7/2024 12:00 AM")},
        {QStringLiteral("2024-03-07"), QString()},
        {QStringLiteral("D:2024"), QString()},
    };
    // Date and time are shown as written, with the offset ignored: 09:15 at +01'00' stays 9:15 AM.
    // Missing hours or minutes count as 0, and hour 0 is shown as 12 AM. Without "D:", or with a
    // year alone, the result is empty.
    for (const auto& [value, shown] : dates)
        EXPECT_EQ(_pdf_date(value), shown) << value.toStdString();

    const QSizeF page(612, 792);
    const std::pair<QRectF, QRectF> boxes[] = {
        {{-10, 100, 50, 50}, {0, 100, 50, 50}},
        {{600, 780, 50, 50}, {562, 742, 50, 50}},
        {{-100, -5, 700, 50}, {0, 0, 700, 50}},
        {{100, 100, 50, 50}, {100, 100, 50, 50}},
    };
    // The second box overshoots both far edges and moves to 612 - 50 = 562 and 792 - 50 = 742. The
    // third is wider than the page and starts at 0. The sizes do not change.
    for (const auto& [rect, want] : boxes)
        EXPECT_EQ(_inside_page(rect, page), want);
}

}  // namespace
}  // namespace vivuruzoriz::test
