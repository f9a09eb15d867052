// The edit controller in a real window: modes and overlays, clicks and drags on the page's
// own objects, moves, deletes and the eraser as undo steps of the right kind, and ids that
// went stale never acting on another object.
#include "core/editing/drawings.h"
#include "core/editing/line_edits.h"
#include "core/editing/page_images.h"
#include "core/editing/text_lines.h"
#include "core/forms/design.h"
#include "core/forms/fields.h"
#include "core/pages/page_coords.h"
#include "main_window_fixture.h"
#include "ui/commands/content_commands.h"
#include "ui/editing/edit_controller.h"
#include "ui/editing/edit_ui.h"
#include "ui/editing/field_design.h"
#include "ui/markup/markup_controller.h"
#include "ui/viewer/page_view.h"

#include <QFile>
#include <QSignalSpy>
#include <QStatusBar>
#include <QUndoCommand>
#include <QUndoStack>
#include "qtest_checks.h"

namespace vivuruzoriz::test {
namespace {

// Two letter pages. Page 1: "Hello world" with an underline and a web link over it,
// "Second line", a 100 x 50 pt picture at (300, 342) and a 0.5 pt high rule; page 2: one line.
QByteArray objects_doc(const QByteArray& first_stream_extra = {})
{
    // PDF content measures y from the page's bottom, while the tests use points from the top of
    // the 792 pt page. The picture's top is 792 - 400 - 50 = 342, the first baseline 792 - 700 =
    // 92, and the rule at 600 runs from 191.5 to 192.
    const QByteArray first = "BT /F1 12 Tf 72 700 Td (Hello world) Tj ET\n"
                             "BT /F1 12 Tf 72 650 Td (Second line) Tj ET\n"
                             "0 0 0 rg 72 697 62 1 re f\n"
                             "q 100 0 0 50 300 400 cm /Im1 Do Q\n"
                             "0 0 1 rg 72 600 100 0.5 re f\n";
    const QByteArray second = "BT /F1 12 Tf 72 700 Td (Page two) Tj ET\n";
    // Both pages share these resources, so the picture and the lines can be moved from one to the
    // other. The references count on the font and the picture being the seventh and eighth objects
    // in the list below.
    const QByteArray resources = "/Resources << /Font << /F1 7 0 R >> /XObject << /Im1 8 0 R >> >>";
    // Two by two RGB pixels are 12 bytes, so 24 hex digits. The ">" ends the data for the hex
    // filter and is counted in /Length.
    const QByteArray pixels = "FF000000FF000000FFFFFFFF>";
    // Object numbers follow the order of this list, starting at 1, so inserting an entry in the
    // middle breaks each reference after it. The extra text goes into the first page's stream
    // dictionary, which lets a test mislabel that stream. The link's top edge is 792 - 712 = 80
    // from the top of the page.
    return pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R " + resources + " /Annots [9 0 R] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R " + resources + " >>",
        "<< /Length " + QByteArray::number(first.size()) + first_stream_extra + " >>\nstream\n" + first +
            "\nendstream",
        "<< /Length " + QByteArray::number(second.size()) + " >>\nstream\n" + second + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
        "/Filter /ASCIIHexDecode /Length " +
            QByteArray::number(pixels.size()) + " >>\nstream\n" + pixels + "\nendstream",
        "<< /Type /Annot /Subtype /Link /Rect [70 696 140 712] /Border [0 0 0] "
        "/A << /S /URI /URI (https://example.com/) >> >>",
    });
}

// Records what Prepare Form asks of the field side.
class RecordingDesign : public FieldDesign {
public:
    // One text per request, the method's name followed by its main arguments, in the order of the
    // calls.
    QStringList calls;
    // The checkbox is the one field tool these tests draw with; the others have no label here.
    std::optional<QString> tool_label(EditTool tool) const override
    {
        return tool == EditTool::CHECKBOX_FIELD ? std::optional<QString>(QStringLiteral("Checkbox")) : std::nullopt;
    }
    // The page and rectangle are left out of the record, so expectations don't hang on pixel
    // rounding.
    bool move_field(const QString& name, int, const QRectF&) override { return record("move_field " + name); }
    bool move_radio_group(const QString& name, int page, const QRectF&) override
    {
        return record(QStringLiteral("move_radio_group %1 %2").arg(name).arg(page));
    }
    bool place_fields(const QList<FieldPlacement>& placements, const QString& label) override
    {
        return record(QStringLiteral("place_fields %1 %2").arg(placements.size()).arg(label));
    }
    void edit_properties(const QString& name) override { record("edit_properties " + name); }
    bool delete_field(const QString& name) override { return record("delete_field " + name); }
    bool delete_fields(const QStringList& names) override { return record("delete_fields " + names.join(',')); }
    // Hands back a name as if a field had been made, though the document gets none.
    std::optional<QString> create_field(EditTool tool, int page, const QRectF&) override
    {
        record(QStringLiteral("create_field %1 %2").arg(field_tool(tool)->name).arg(page));
        return QStringLiteral("Check1");
    }

private:
    // Answers that the request succeeded and changes nothing in the document. A field "deleted"
    // through this class is therefore still there for the steps that follow.
    bool record(const QString& call)
    {
        calls.append(call);
        return true;
    }
};

// Each test opens a document with open(), switches the controller into a mode, and acts through
// mouse, keys, view signals or direct calls. The outcome is then read from the document itself
// with the editing functions, next to the undo stack and the view's selection. Overlay ids hold a
// page and a position in that page's list, so they are looked up again after an edit.
class EditControllerTest : public MainWindowTest {
protected:
    MainWindow* w = nullptr;
    // Both pointers are null until open() has run; edit is the window's own controller and is not
    // owned here.
    EditController* edit = nullptr;

    // Returns nothing so that ASSERT_TRUE can be used inside. Fitting the page brings all of it
    // into the viewport, where the mouse helpers can reach it.
    void open(const QByteArray& bytes = objects_doc())
    {
        w = make_window();
        ASSERT_TRUE(w->open_file(write_file(dir, QStringLiteral("objects.pdf"), bytes)));
        w->view->fit_page();
        edit = w->edit;
        flush();
    }
    PdfSession& session() const { return *w->session(); }
    // Turns a line's words into its overlay id: the second line of the first page gives txt:0:1.
    // If several lines have the same words, the first counts. An unknown text gives an empty
    // string and no failure, unlike line_named().
    QString line_id(int page, const QString& text)
    {
        const QList<editing::TextLine> lines = edit->_page_lines(page);
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines[i].text == text)
                return overlay_id_text(OverlayId::line(page, int(i)));
        }
        return {};
    }
    // Reads the lines from the document and not from the controller, so it shows what an edit
    // really wrote.
    QStringList texts(int page) const
    {
        QStringList out;
        for (const editing::TextLine& line : editing::text_lines(session(), page))
            out.append(line.text);
        return out;
    }
    // For tests that need a line's geometry or colour. A missing line is recorded as a failure,
    // and the empty line returned lets the test run on to its other checks.
    editing::TextLine line_named(int page, const QString& text) const
    {
        for (const editing::TextLine& line : editing::text_lines(session(), page)) {
            if (line.text == text)
                return line;
        }
        ADD_FAILURE() << "no line " << text.toStdString();
        return {};
    }
    // index() is the number of steps in effect, so index() - 1 is the last one done, even when
    // undone steps still lie above it.
    QString top_text() const
    {
        QUndoStack* stack = w->undo_stack();
        return stack->count() ? stack->text(stack->index() - 1) : QString();
    }
    // Tests cast the result to learn the kind of step: PageContentCommand or
    // DocumentSnapshotCommand.
    const QUndoCommand* top() const
    {
        QUndoStack* stack = w->undo_stack();
        return stack->index() ? stack->command(stack->index() - 1) : nullptr;
    }
    // Maps points on the shown page, from its top left corner, through the scene to viewport
    // pixels. It asks the view each time, so the answer follows scrolling and zooming.
    QPoint at(int page, QPointF shown) const
    {
        return w->view->mapFromScene(w->view->page_item(page)->mapToScene(shown));
    }
    // Moves in quarters of the way, so a 120 pt drag passes 30, 60, 90 and 120 before the release
    // and the view sees a real movement. With the same start and end it amounts to a click.
    void drag(int page, QPointF from, QPointF to)
    {
        QWidget* port = w->view->viewport();
        QTest::mousePress(port, Qt::LeftButton, {}, at(page, from));
        for (int i = 1; i <= 4; ++i)
            QTest::mouseMove(port, at(page, from + (to - from) * i / 4));
        QTest::mouseRelease(port, Qt::LeftButton, {}, at(page, to));
        flush();
    }
    // Gives an empty rectangle when the id has no overlay, so a size check then fails without a
    // crash.
    QRectF shown(const QString& id) const
    {
        const auto place = w->view->markup_rect(id);
        return place ? place->second : QRectF();
    }
};

TEST_F(EditControllerTest, EditModeShowsEveryObjectAndDesignModeNeedsTheFieldSide)
{
    open();
    // The spy must be in place before the first set_mode(), or the counts below would be one
    // short.
    QSignalSpy modes(edit, &EditController::modeChanged);
    ASSERT_TRUE(edit->set_mode(Mode::EDIT));
    // Markup is suspended for as long as a mode is on and released when the mode is cleared at the
    // end of this test.
    EXPECT_TRUE(w->markup->suspended);
    EXPECT_EQ(modes.count(), 1);

    // Two lines, one picture and two shapes on the first page, each an overlay.
    EXPECT_EQ(edit->_page_lines(0).size(), 2);
    EXPECT_EQ(edit->_page_images(0).size(), 1);
    ASSERT_EQ(edit->_page_drawings(0).size(), 2);
    EXPECT_TRUE(w->view->markup_rect(line_id(0, QStringLiteral("Second line"))));
    const QRectF picture = shown(QStringLiteral("img:0:0"));
    EXPECT_NEAR(picture.left(), 300, 0.5);
    EXPECT_NEAR(picture.top(), 342, 0.5);
    EXPECT_NEAR(picture.width(), 100, 0.5);
    EXPECT_NEAR(picture.height(), 50, 0.5);
    // The 0.5 pt rule gets a band 5 pt high centred on it.
    const std::optional<QString> rule = edit->_find_drawing_id(0, QRectF(72, 191.5, 100, 0.5));
    // The id is found by the shape's place because its position in the list is not known here. The
    // rule covers 191.5 to 192, so its band is centred on 191.75 and reaches from 189.25 to
    // 194.25.
    ASSERT_TRUE(rule);
    const QRectF band = shown(*rule);
    EXPECT_NEAR(band.height(), 5.0, 0.01);
    EXPECT_NEAR(band.center().y(), 191.75, 0.01);
    // Positions count from 0, so with two lines txt:0:1 is the last that exists.
    EXPECT_FALSE(w->view->markup_rect(QStringLiteral("txt:0:2")));

    // Prepare Form without the field side stays out, saying why; the mode is announced again
    // so the mode switch falls back to it.
    edit->set_field_design(nullptr);
    EXPECT_FALSE(edit->set_mode(Mode::DESIGN));
    EXPECT_EQ(edit->mode(), Mode::EDIT);
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("Prepare Form isn't available in this version yet."));
    ASSERT_EQ(modes.count(), 2);
    // The repeated signal carries the mode still in force and not the one that was asked for.
    EXPECT_EQ(modes.back().value(0).value<std::optional<Mode>>(), std::optional<Mode>(Mode::EDIT));

    // An empty mode means no editing at all: the overlays go and markup works again.
    ASSERT_TRUE(edit->set_mode(std::nullopt));
    EXPECT_FALSE(w->markup->suspended);
    EXPECT_FALSE(w->view->markup_rect(QStringLiteral("img:0:0")));
    ASSERT_EQ(modes.count(), 3);
    EXPECT_EQ(modes.back().value(0).value<std::optional<Mode>>(), std::nullopt);
}

TEST_F(EditControllerTest, AFirstClickSelectsALineAndADragMovesItWithItsUnderlineAndLink)
{
    open();
    edit->set_mode(Mode::EDIT);
    const QString hello = line_id(0, QStringLiteral("Hello world"));
    const QRectF box = shown(hello);
    // A drag without distance is a click. It must select the line, open no editor and leave the
    // undo stack empty.
    drag(0, box.center(), box.center());
    EXPECT_EQ(w->view->selected_markup(), hello);
    EXPECT_EQ(w->statusBar()->currentMessage(),
              QStringLiteral("Drag the text, or use the arrow keys (Shift: 10 pt), to move it. Click it again to "
                             "edit it."));
    EXPECT_EQ(w->undo_stack()->count(), 0);

    const editing::TextLine before = line_named(0, QStringLiteral("Hello world"));
    // The line is already selected, so this press starts a move. The baseline is at 92; 100 pt
    // further down would be 192, the lower edge of the rule.
    drag(0, box.center(), box.center() + QPointF(0, 120));
    // (120 pt: at 100 the baseline would land exactly on the page's blue rule, which would
    // then count as a second underline.)
    ASSERT_EQ(w->undo_stack()->count(), 1);
    EXPECT_EQ(top_text(), QStringLiteral("Move Text"));
    // A text move is recorded as a snapshot of the document, where moving a picture makes a page
    // content step. The link is an annotation, which a PDF keeps outside the page's content
    // stream.
    EXPECT_TRUE(dynamic_cast<const DocumentSnapshotCommand*>(top()));
    const editing::TextLine after = line_named(0, QStringLiteral("Hello world"));
    // The drag ends on whole pixels, so the distance is checked to 1 pt. Undo has no such rounding
    // and is held to 0.01 further down.
    EXPECT_NEAR(after.origin.y() - before.origin.y(), 120, 1.0);
    EXPECT_NEAR(after.origin.x(), before.origin.x(), 1.0);
    // The underline and the link came along.
    EXPECT_EQ(edit->underlined(after).size(), 1);
    const QList<editing::PageLink> links = editing::page_links(session(), 0);
    ASSERT_EQ(links.size(), 1);
    // The link's top was at 80 and moves by the same 120 pt as the line.
    EXPECT_NEAR(links[0].from.top(), 80 + 120, 1.0);
    // The moved line is selected under its new id.
    ASSERT_TRUE(w->view->selected_markup());
    // Resolving the selected id back to its words proves that it names the moved line and not
    // whichever line now has the old position.
    EXPECT_EQ(edit->_line(*w->view->selected_markup())->text, QStringLiteral("Hello world"));

    w->undo_stack()->undo();
    EXPECT_NEAR(line_named(0, QStringLiteral("Hello world")).origin.y(), before.origin.y(), 0.01);
    EXPECT_NEAR(editing::page_links(session(), 0).value(0).from.top(), 80, 1.0);
}

TEST_F(EditControllerTest, GroupsMoveAsOneStepOnTheirPageAndOntoAnother)
{
    open();
    edit->set_mode(Mode::EDIT);
    const QString hello = line_id(0, QStringLiteral("Hello world"));
    const QString second = line_id(0, QStringLiteral("Second line"));
    const editing::TextLine underline_owner = line_named(0, QStringLiteral("Hello world"));
    // underlined() gives shapes and not ids, so the underline's rectangle is used to find its
    // overlay.
    const QString underline = *edit->_find_drawing_id(0, edit->underlined(underline_owner).value(0).rect);
    // The line and its own underline, both chosen, plus the picture: the underline moves once.
    w->view->set_group({hello, underline, QStringLiteral("img:0:0")});
    // The underline is in the group twice over, by itself and as part of its line. Moved once, it
    // ends up 10 pt to the right; moved for both reasons, it would be 20 pt off and the check on
    // its left edge would fail.
    ASSERT_TRUE(edit->move_group(w->view->selected_group(), 10, 0));
    EXPECT_EQ(w->undo_stack()->count(), 1) << w->undo_stack()->text(0).toStdString();
    EXPECT_EQ(top_text(), QStringLiteral("Move 3 Objects"));
    // Label and selection count the three chosen objects; the link that travels with the line is
    // not counted.
    EXPECT_EQ(w->view->selected_group().size(), 3);
    const QList<editing::PageImage> images = editing::page_images(session(), 0);
    ASSERT_EQ(images.size(), 1);
    EXPECT_NEAR(images[0].rect.left(), 310, 0.5);
    const editing::TextLine moved = line_named(0, QStringLiteral("Hello world"));
    const QList<editing::PageDrawing> under = edit->underlined(moved);
    ASSERT_EQ(under.size(), 1);
    // Compared with the left edge the line had before the move, where its underline also began.
    EXPECT_NEAR(under[0].rect.left(), underline_owner.rect.left() + 10, 0.6);

    // Two lines dropped on the second page.
    const QString hello_now = line_id(0, QStringLiteral("Hello world"));
    // The move rewrote the page, so the ids are looked up again and the ones from before are not
    // reused.
    const QString second_now = line_id(0, QStringLiteral("Second line"));
    ASSERT_FALSE(second.isEmpty());
    // One target rectangle per id, in the same order. Each line keeps the place on the second page
    // that it had on the first.
    ASSERT_TRUE(edit->move_group_to_page({hello_now, second_now}, 1, {shown(hello_now), shown(second_now)}));
    EXPECT_EQ(top_text(), QStringLiteral("Move 2 Objects to Page 2"));
    EXPECT_EQ(texts(0), QStringList());
    EXPECT_TRUE(texts(1).contains(QStringLiteral("Hello world")));
    EXPECT_TRUE(texts(1).contains(QStringLiteral("Second line")));
    // The link changed page along with its line.
    EXPECT_EQ(editing::page_links(session(), 1).size(), 1);
    EXPECT_EQ(w->view->current_page(), 1);
    const QStringList selected = w->view->selected_group();
    ASSERT_EQ(selected.size(), 2);
    // The selection names the lines by their new ids; the second page has index 1.
    EXPECT_TRUE(selected[0].startsWith(QStringLiteral("txt:1:")));

    // One undo takes back the change of page for both lines. The sideways move before it is a step
    // of its own and stays.
    w->undo_stack()->undo();
    EXPECT_EQ(texts(0), (QStringList{QStringLiteral("Hello world"), QStringLiteral("Second line")}));
}

TEST_F(EditControllerTest, AnImageMovesOnItsPageAndOntoAnotherAsPageSteps)
{
    open();
    edit->set_mode(Mode::EDIT);
    const QRectF box = shown(QStringLiteral("img:0:0"));
    // The first call only selects the picture; the second one moves it.
    drag(0, box.center(), box.center());
    drag(0, box.center(), box.center() + QPointF(-100, 50));
    ASSERT_EQ(w->undo_stack()->count(), 1);
    EXPECT_EQ(top_text(), QStringLiteral("Move Image"));
    // A picture move changes page content alone, so a page step is enough and no document snapshot
    // is taken.
    EXPECT_TRUE(dynamic_cast<const PageContentCommand*>(top()));
    QList<editing::PageImage> images = editing::page_images(session(), 0);
    ASSERT_EQ(images.size(), 1);
    // 300 - 100 = 200 across and 342 + 50 = 392 down, with the size unchanged.
    EXPECT_NEAR(images[0].rect.left(), 200, 1.0);
    EXPECT_NEAR(images[0].rect.top(), 392, 1.0);
    EXPECT_NEAR(images[0].rect.width(), 100, 0.5);
    // The id is taken from the selection and not assumed, since rewriting the page may reorder its
    // pictures.
    const std::optional<QString> selected = w->view->selected_markup();
    ASSERT_TRUE(selected);
    EXPECT_NEAR(shown(*selected).left(), 200, 1.0);

    // Onto the second page: one step over both pages, undone as one.
    Q_EMIT w->view->markupMovedToPage(*selected, 1, QRectF(50, 60, 100, 50));
    EXPECT_EQ(top_text(), QStringLiteral("Move Image to Page 2"));
    // The same kind of step holds the removal from one page and the addition to the other. Two
    // separate steps would let an undo leave the picture on both pages or on neither.
    EXPECT_TRUE(dynamic_cast<const PageContentCommand*>(top()));
    EXPECT_TRUE(editing::page_images(session(), 0).isEmpty());
    images = editing::page_images(session(), 1);
    ASSERT_EQ(images.size(), 1);
    EXPECT_NEAR(images[0].rect.left(), 50, 0.5);
    EXPECT_NEAR(images[0].rect.top(), 60, 0.5);
    // The second page had no picture of its own, so the moved one is at position 0.
    EXPECT_EQ(w->view->selected_markup(), QStringLiteral("img:1:0"));
    w->undo_stack()->undo();
    EXPECT_EQ(editing::page_images(session(), 0).size(), 1);
    EXPECT_TRUE(editing::page_images(session(), 1).isEmpty());
}

TEST_F(EditControllerTest, DeletingOneImageIsAPageStepAndAGroupIsOneDocumentStep)
{
    open();
    edit->set_mode(Mode::EDIT);
    // With an id, delete_object() acts on that object; without one, as below, it acts on the
    // view's selection.
    ASSERT_TRUE(edit->delete_object(QStringLiteral("img:0:0")));
    EXPECT_EQ(top_text(), QStringLiteral("Delete Image"));
    EXPECT_TRUE(dynamic_cast<const PageContentCommand*>(top()));
    EXPECT_TRUE(editing::page_images(session(), 0).isEmpty());
    w->undo_stack()->undo();
    ASSERT_EQ(editing::page_images(session(), 0).size(), 1);

    // A line goes with its underline and its link; undo brings all three back.
    const QString hello = line_id(0, QStringLiteral("Hello world"));
    // The label will say 2 Objects because two were chosen. The underline and the link go along
    // with the line without being counted.
    w->view->set_group({hello, QStringLiteral("img:0:0")});
    ASSERT_TRUE(edit->delete_object());
    EXPECT_EQ(top_text(), QStringLiteral("Delete 2 Objects"));
    EXPECT_TRUE(dynamic_cast<const DocumentSnapshotCommand*>(top()));
    EXPECT_EQ(texts(0), QStringList{QStringLiteral("Second line")});
    EXPECT_TRUE(editing::page_links(session(), 0).isEmpty());
    // The rule is the shape that stays; the underline went with its line.
    EXPECT_EQ(editing::page_drawings(session(), 0).size(), 1);
    EXPECT_FALSE(w->view->selected_markup());

    // A single undo must restore the words, the link and the underline together, since they were
    // removed in one step.
    w->undo_stack()->undo();
    EXPECT_EQ(texts(0).size(), 2);
    EXPECT_EQ(editing::page_links(session(), 0).size(), 1);
    EXPECT_EQ(editing::page_drawings(session(), 0).size(), 2);
}

TEST_F(EditControllerTest, AStaleIdIsRefusedWithAMessageAndNeverActsOnAnotherObject)
{
    open();
    edit->set_mode(Mode::EDIT);
    const QString hello = line_id(0, QStringLiteral("Hello world"));
    // The page changes behind the overlays' back: the id now names a line with other words.
    editing::replace_line(session(), line_named(0, QStringLiteral("Hello world")), QStringLiteral("Changed"));
    // The id still resolves, only to other words. A check that the line exists would therefore let
    // the deletion through; the words shown earlier have to be compared as well.
    ASSERT_EQ(edit->_line(hello)->text, QStringLiteral("Changed"));

    // Three ways for an id to be stale: its object changed, its position is beyond the page's two
    // lines, or its position is beyond the single picture.
    const struct {
        const char* what;
        QString id;
    } cases[] = {
        {"text changed", hello},
        {"past the list", QStringLiteral("txt:0:9")},
        {"image never shown", QStringLiteral("img:0:3")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The recorded message boxes are cleared so that exactly one can be expected for each
        // case.
        dialogs->boxes.clear();
        EXPECT_FALSE(edit->delete_object(c.id));
        ASSERT_EQ(dialogs->boxes.size(), 1);
        EXPECT_EQ(dialogs->boxes[0].title, QStringLiteral("Edit PDF"));
        EXPECT_EQ(dialogs->boxes[0].text, QStringLiteral("That object has changed since it was shown, so nothing "
                                                         "was done. Try again on the page as it is now."));
    }
    // Changing the words directly in the document is not an undo step, so an empty stack shows
    // that the refused deletions added none.
    EXPECT_EQ(w->undo_stack()->count(), 0);
    EXPECT_EQ(texts(0), (QStringList{QStringLiteral("Changed"), QStringLiteral("Second line")}));
    // The message rebuilt the overlays, so the same id now works on what it shows.
    EXPECT_TRUE(edit->delete_object(hello));
    EXPECT_EQ(texts(0), QStringList{QStringLiteral("Second line")});
}

TEST_F(EditControllerTest, ThePlusAndMinusKeysStepTheEraserAndAStrokeIsOnePageStep)
{
    open();
    edit->set_mode(Mode::EDIT);
    edit->set_tool(EditTool::ERASE);
    // The eraser is drawn as a freehand ink stroke, so it needs that drawing tool in the view.
    EXPECT_EQ(w->view->draw_tool(), DrawKind::INK);
    // The keys walk a list of fixed sizes. At the ends, 64 and 2, they change nothing. A size
    // between two entries goes to the nearest one in the key's direction: 10 becomes 12 with plus
    // and 8 with minus.
    const struct {
        double from;
        Qt::Key key;
        double to;
    } steps[] = {{12, Qt::Key_Plus, 16}, {12, Qt::Key_Minus, 8}, {64, Qt::Key_Plus, 64},
                 {2, Qt::Key_Minus, 2},  {10, Qt::Key_Plus, 12}, {10, Qt::Key_Minus, 8}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.from);
        edit->set_eraser_size(s.from);
        QTest::keyClick(w->view, s.key);
        EXPECT_DOUBLE_EQ(edit->eraser_size(), s.to);
        // The brush shown in the view must follow the size, or the user would see a different
        // width from the one erased.
        EXPECT_EQ(w->view->brush(), std::optional<double>(s.to));
    }
    // This is the message of the last case above, where 10 became 8.
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("Eraser: 8 pt   (+ bigger, - smaller)"));

    // A stroke across the blue rule takes it away; the tool stays on.
    edit->set_eraser_size(12);
    // The stroke runs along the middle of the rule, from left of its start at 72 to beyond its end
    // at 172. At 12 pt wide it covers 185.75 to 197.75, well away from the underline near 95, so
    // one shape remains.
    drag(0, {60, 191.75}, {200, 191.75});
    ASSERT_EQ(w->undo_stack()->count(), 1);
    EXPECT_EQ(top_text(), QStringLiteral("Eraser"));
    EXPECT_TRUE(dynamic_cast<const PageContentCommand*>(top()));
    EXPECT_EQ(editing::page_drawings(session(), 0).size(), 1);
    // The eraser stays in hand for further strokes, while a field tool is dropped after one field.
    EXPECT_EQ(edit->tool(), EditTool::ERASE);

    // Esc drops the tool and the brush.
    QTest::keyClick(w->view, Qt::Key_Escape);
    EXPECT_FALSE(edit->tool());
    EXPECT_FALSE(w->view->brush());
}

TEST_F(EditControllerTest, FormattingStepsWorkOnTheSelectionAndKeepItSelected)
{
    open();
    edit->set_mode(Mode::EDIT);
    const QString hello = line_id(0, QStringLiteral("Hello world"));
    const QString second = line_id(0, QStringLiteral("Second line"));

    // One of two lines is underlined: Underline adds the other's, then removes both.
    w->view->set_group({hello, second});
    // In a mixed selection the missing underline is added first. The line that already has one
    // must not get a second, which is why each count is 1.
    ASSERT_TRUE(edit->toggle_underline());
    EXPECT_EQ(top_text(), QStringLiteral("Underline"));
    EXPECT_EQ(edit->underlined(line_named(0, QStringLiteral("Hello world"))).size(), 1);
    EXPECT_EQ(edit->underlined(line_named(0, QStringLiteral("Second line"))).size(), 1);
    // The group must still hold both lines after the page was rewritten, because the second toggle
    // works on it.
    ASSERT_EQ(w->view->selected_group().size(), 2);
    // Now that both lines are underlined, the same command takes the underlines away.
    ASSERT_TRUE(edit->toggle_underline());
    EXPECT_EQ(top_text(), QStringLiteral("Remove Underline"));
    EXPECT_TRUE(edit->underlined(line_named(0, QStringLiteral("Hello world"))).isEmpty());
    EXPECT_TRUE(edit->underlined(line_named(0, QStringLiteral("Second line"))).isEmpty());

    // The 100 x 50 picture centred at (350, 367) turns about its centre.
    w->view->set_group({QStringLiteral("img:0:0")});
    // A quarter turn swaps the sides to 50 x 100 around the same centre: 350 - 25 = 325 and 350 +
    // 25 = 375 across, 367 - 50 = 317 and 367 + 50 = 417 down.
    ASSERT_TRUE(edit->transform_selected(QStringLiteral("rotate_cw")));
    EXPECT_EQ(top_text(), QStringLiteral("Rotate Image"));
    const QList<editing::PageImage> images = editing::page_images(session(), 0);
    ASSERT_EQ(images.size(), 1);
    EXPECT_NEAR(images[0].rect.left(), 325, 0.5);
    EXPECT_NEAR(images[0].rect.top(), 317, 0.5);
    EXPECT_NEAR(images[0].rect.right(), 375, 0.5);
    EXPECT_NEAR(images[0].rect.bottom(), 417, 0.5);
    EXPECT_EQ(w->view->selected_markup(), QStringLiteral("img:0:0"));

    // A line and a shape take one colour in one step.
    const std::optional<QString> rule = edit->_find_drawing_id(0, QRectF(72, 191.5, 100, 0.5));
    ASSERT_TRUE(rule);
    w->view->set_group({line_id(0, QStringLiteral("Second line")), *rule});
    // The steps made above are on the stack already, so the recolouring is counted from here.
    const int steps = w->undo_stack()->count();
    ASSERT_TRUE(edit->recolor_selected({1, 0, 0}));
    EXPECT_EQ(w->undo_stack()->count(), steps + 1);
    EXPECT_EQ(top_text(), QStringLiteral("Change Color"));
    const editing::TextLine red = line_named(0, QStringLiteral("Second line"));
    EXPECT_NEAR(red.color[0], 1.0, 0.01);
    EXPECT_NEAR(red.color[1], 0.0, 0.01);
    bool red_rule = false;
    // The rule's position in the list is not relied on, so the shapes are searched for one with a
    // red fill. The fill is optional and is tested before it is read. The rule was blue, so its
    // blue part must be gone as well.
    for (const editing::PageDrawing& d : editing::page_drawings(session(), 0))
        red_rule = red_rule || (d.path.fill && (*d.path.fill)[0] > 0.99 && (*d.path.fill)[2] < 0.01);
    EXPECT_TRUE(red_rule);
    EXPECT_EQ(w->view->selected_group().size(), 2);

    // Nothing suitable selected: nothing happens.
    w->view->set_group({});
    // An empty selection gives false from both commands and leaves the stack as it was.
    EXPECT_FALSE(edit->transform_selected(QStringLiteral("flip_h")));
    EXPECT_FALSE(edit->restyle_selected(editing::Restyle{}));
    EXPECT_EQ(w->undo_stack()->count(), steps + 1);
}

TEST_F(EditControllerTest, DamagedPageContentOffersNothingToEditAndChangesNothing)
{
    // The first page's content stream claims a filter its bytes do not follow; the library
    // reads it as empty.
    open(objects_doc(" /Filter /FlateDecode"));
    // The added dictionary entry says the plain text is compressed, so decoding it yields nothing.
    edit->set_mode(Mode::EDIT);
    EXPECT_TRUE(edit->_page_lines(0).isEmpty());
    EXPECT_FALSE(w->view->markup_rect(QStringLiteral("txt:0:0")));
    // The damage stays within its page: the second page has its own stream and still offers its
    // line.
    EXPECT_TRUE(w->view->markup_rect(QStringLiteral("txt:1:0")));
    // The line's operators are in the file, but it was never shown, so its id must be refused as
    // well.
    EXPECT_FALSE(edit->delete_object(QStringLiteral("txt:0:0")));
    EXPECT_EQ(w->undo_stack()->count(), 0);
}

TEST_F(EditControllerTest, OnARealDocumentAMovedLineSurvivesUndoRedoAndSaving)
{
    const QString source = QStringLiteral("/usr/share/doc/libtasn1-doc/libtasn1.pdf");
    // The document and both programs may be missing on a machine, and that is no fault of the code
    // under test, so the test is skipped and does not fail.
    if (!QFile::exists(source) || !tool_available(QStringLiteral("pdftotext")) || !tool_available(QStringLiteral("qpdf")))
        GTEST_SKIP() << "needs " << source.toStdString() << ", pdftotext and qpdf";
    open(read_file(source));
    edit->set_mode(Mode::EDIT);
    const QList<editing::TextLine> lines = edit->_page_lines(0);
    ASSERT_FALSE(lines.isEmpty());
    // Kept as it was before the move, both for its words and as the starting point of the
    // distances below.
    const editing::TextLine title = lines[0];
    const QString id = overlay_id_text(OverlayId::line(0, 0));
    const QRectF box = shown(id);
    // Selecting the line brings up its format bar, which moves the page under the pointer: the
    // drag starts from where the line is shown then.
    QTest::mouseClick(w->view->viewport(), Qt::LeftButton, {}, at(0, box.center()));
    flush();
    const QRectF selected = shown(id);
    // The box is read again after the click. Using the first one would start the drag beside the
    // line if the page has shifted.
    drag(0, selected.center(), selected.center() + QPointF(0, 60));
    ASSERT_EQ(top_text(), QStringLiteral("Move Text"));
    EXPECT_EQ(w->undo_stack()->count(), 1);
    // Finds the line by its words, since its position in the list may change, and gives how far it
    // has moved down. A line that is gone gives -1000, which no expected distance comes near.
    const auto moved_to = [&] {
        for (const editing::TextLine& line : editing::text_lines(session(), 0)) {
            if (line.text == title.text)
                return line.origin.y() - title.origin.y();
        }
        return -1000.0;
    };
    EXPECT_NEAR(moved_to(), 60, 1.0);
    w->undo_stack()->undo();
    EXPECT_NEAR(moved_to(), 0, 0.01);
    // Redo must give the same distance as the drag did, so the step has to hold the result and not
    // depend on the mouse.
    w->undo_stack()->redo();
    EXPECT_NEAR(moved_to(), 60, 1.0);

    const QString saved = dir.filePath(QStringLiteral("moved.pdf"));
    ASSERT_TRUE(w->save_as(saved));
    QByteArray check;
    // An exit code of 0 means qpdf found the saved file's structure in order; its output is
    // printed if not.
    EXPECT_EQ(run_tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), saved}, &check), 0) << check.toStdString();
    QByteArray text;
    // The two options limit the output to the first page, and "-" sends the text to standard
    // output, where run_tool can collect it.
    ASSERT_EQ(run_tool(QStringLiteral("pdftotext"), {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                                      QStringLiteral("1"), saved, QStringLiteral("-")},
                       &text),
              0);
    // Runs of white space are reduced to one blank on both sides, since pdftotext spaces words by
    // their layout.
    EXPECT_TRUE(QString::fromUtf8(text).simplified().contains(title.text.simplified())) << text.toStdString();
}

TEST_F(EditControllerTest, PrepareFormRoutesFieldOverlaysToTheFieldSide)
{
    open();
    forms::FieldSpec name;
    name.name = QStringLiteral("Name");
    name.kind = forms::FieldKind::TEXT;
    // Two corners again: a field of 160 x 20 pt.
    name.rect = {100, 100, 260, 120};
    forms::create_field(session(), name);
    forms::FieldSpec radio;
    radio.name = QStringLiteral("Size");
    radio.kind = forms::FieldKind::RADIO;
    radio.rect = {100, 200, 280, 212.5};
    radio.options = {QStringLiteral("S"), QStringLiteral("L")};
    // One rectangle per option, in the order of the options: 200 to 212.5 and 218.5 to 231. The
    // group's overlay must enclose both, hence the expected edges 200 and 231.
    radio.option_rects = {{100, 200, 280, 212.5}, {100, 218.5, 280, 231}};
    forms::create_field(session(), radio);

    RecordingDesign design;
    edit->set_field_design(&design);
    ASSERT_TRUE(edit->set_mode(Mode::DESIGN));
    ASSERT_EQ(edit->_radio_groups.size(), 1);
    const QString group = edit->_radio_groups.keys().value(0);
    // The overlay's id leads to the field's name and page, which are the two things
    // move_radio_group() is told.
    EXPECT_EQ(edit->_radio_groups.value(group), std::make_pair(QStringLiteral("Size"), 0));
    const QRectF group_box = shown(group);
    EXPECT_NEAR(group_box.top(), 200, 0.5);
    EXPECT_NEAR(group_box.bottom(), 231, 0.5);
    const forms::FormField field = forms::get_field(session(), QStringLiteral("Name"));
    // The id combines the field's name with the object number of its widget, so a field shown in
    // several places gets a separate id for each.
    const QString text_id = QStringLiteral("fld:") + field_key(QStringLiteral("Name"), field.widgets[0].xref);
    EXPECT_TRUE(w->view->markup_rect(text_id));
    // In this mode fields have overlays and the page's own objects have none.
    EXPECT_FALSE(w->view->markup_rect(QStringLiteral("img:0:0")));

    // A double-click opens the properties; Delete and moves go to the field side.
    const QRectF text_box = shown(text_id);
    QTest::mouseDClick(w->view->viewport(), Qt::LeftButton, {}, at(0, text_box.center()));
    flush();
    EXPECT_TRUE(design.calls.contains(QStringLiteral("edit_properties Name")));
    // The whole group is moved by one request, not one request per option.
    EXPECT_TRUE(edit->nudge(group, group_box, 1, 0));
    EXPECT_TRUE(design.calls.contains(QStringLiteral("move_radio_group Size 0")));
    // The deletion is only noted, so the field is still there to be moved to the second page
    // below.
    EXPECT_TRUE(edit->delete_object(text_id));
    EXPECT_TRUE(design.calls.contains(QStringLiteral("delete_field Name")));

    // A radio group cannot change page.
    w->view->go_to_page(1);
    flush();
    Q_EMIT w->view->markupMovedToPage(group, 1, group_box);
    ASSERT_FALSE(dialogs->boxes.isEmpty());
    EXPECT_EQ(dialogs->boxes.back().title, QStringLiteral("Move Field"));
    EXPECT_EQ(dialogs->boxes.back().text, QStringLiteral("Radio groups and fields shown in several places can only "
                                                         "be moved within their page."));
    // Neither the refused move nor the requests noted so far have put a step on the stack.
    EXPECT_EQ(w->undo_stack()->count(), 0);

    // A one-widget field can, as one step that undo takes back.
    Q_EMIT w->view->markupMovedToPage(text_id, 1, QRectF(50, 60, 160, 20));
    // The recording class changes no document, so both the field's new page and the undo step come
    // from the controller's side.
    EXPECT_EQ(top_text(), QStringLiteral("Move Field to Page 2"));
    EXPECT_EQ(forms::field_spec(session(), QStringLiteral("Name")).page, 1);
    w->undo_stack()->undo();
    EXPECT_EQ(forms::field_spec(session(), QStringLiteral("Name")).page, 0);

    // The field tool: one box, one field, and the tool returns to select.
    edit->set_tool(EditTool::CHECKBOX_FIELD);
    EXPECT_EQ(w->statusBar()->currentMessage(),
              QStringLiteral("Drag a box for the checkbox (or click for the standard size). Esc cancels."));
    // The drawn box becomes a request for a checkbox on the page with index 0.
    drag(0, {300, 500}, {340, 540});
    EXPECT_TRUE(design.calls.contains(QStringLiteral("create_field checkbox 0")));
    EXPECT_FALSE(edit->tool());
    // The mode is left first and the design then taken away, because the controller holds a
    // pointer to a local object that ends with this test.
    edit->set_mode(std::nullopt);
    edit->set_field_design(nullptr);
}

}  // namespace
}  // namespace vivuruzoriz::test
