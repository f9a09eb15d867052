// The markup undo steps on a real window and stack, checked by listing the document's
// markup afterwards, with full saves in between.
#include "core/forms/fields.h"
#include "core/markup/appearance.h"
#include "core/markup/markup.h"
#include "core/markup/markup_internal.h"
#include "core/mupdf/content_objects.h"
#include "core/pages/page_coords.h"
#include "core/storage/settings.h"
#include "main_window_fixture.h"
#include "ui/commands/markup_commands.h"
#include "ui/markup/markup_controller.h"
#include "ui/services/document.h"
#include "ui/viewer/note_popups.h"
#include "ui/viewer/page_view.h"

#include <QJsonObject>
#include <QStatusBar>
#include <QUndoCommand>
#include <QUndoStack>

namespace vivuruzoriz::test {
namespace {

// Page 0 holds another program's highlight 6 (author Bob, with its pop-up 7 and an older
// reply 8 of that program) and a square 9; page 1 is empty and turned a quarter.
QByteArray foreign_pdf()
{
    // Objects are numbered by their place in this list, starting at 1, and the references inside
    // them rely on it. The tests rely on it too: the highlight is the sixth entry and is listed as
    // "x6", the square is the ninth and is listed as "x9". An entry put in the middle would shift
    // both, so new objects belong at the end.
    return pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [6 0 R 7 0 R 8 0 R 9 0 R] /Contents 5 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90 >>",
        "<< /Length 8 >>\nstream\n0 0 m S\n\nendstream",
        "<< /Type /Annot /Subtype /Highlight /P 3 0 R /Rect [72 692 172 712] /Contents (look) /T (Bob) "
        "/QuadPoints [72 712 172 712 72 692 172 692] /C [1 1 0] /Popup 7 0 R /M (D:20200101000000Z) >>",
        "<< /Type /Annot /Subtype /Popup /P 3 0 R /Rect [300 600 500 700] /Parent 6 0 R /Open true >>",
        "<< /Type /Annot /Subtype /Text /P 3 0 R /Rect [72 692 92 712] /IRT 6 0 R /Contents (first) /T (Cy) "
        "/M (D:20200102000000Z) >>",
        "<< /Type /Annot /Subtype /Square /P 3 0 R /Rect [10 10 50 50] /C [0 0 1] >>",
    });
}

// Gives each call a fresh id, so two specs made from the same arguments are still two items. The
// author is Ann, which differs from the settings' Zed and the file's Bob and Cy, so a test can
// tell whose name an item carries.
MarkupSpec spec(Kind kind, int page, const Rect& rect)
{
    MarkupSpec s{.mark_id = new_id(), .page = page, .kind = kind, .rect = rect};
    s.author = QStringLiteral("Ann");
    // Only the kinds drawn from an appearance, such as the stamp and the seal used below, get a
    // source to draw; for the others it stays unset.
    if (uses_appearance(kind))
        s.source = green_source();
    return s;
}

// Opens the two-page file in a real window for each test. Tests change the document in two ways:
// through the window's undo stack, which is what they examine, or straight on the session with
// calls such as add_markup(), which prepare a state without leaving a step on the stack.
class MarkupCommandsTest : public MainWindowTest {
protected:
    MainWindow* w = nullptr;

    void SetUp() override
    {
        // The base runs first, as make_window() and dir below come from it. If an ASSERT here
        // fails, GoogleTest skips the test body, so the tests can use w without checking it.
        MainWindowTest::SetUp();
        w = make_window();
        ASSERT_TRUE(w->open_file(write_file(dir, QStringLiteral("doc.pdf"), foreign_pdf())));
        // A name found nowhere in the file or in spec(), so an author of Zed shows that a step
        // signed with the settings' name.
        w->settings->user_name = QStringLiteral("Zed");
        // Every item is framed in Comment mode.
        w->markup->set_markup_mode(true);
    }

    PdfSession& s() const { return *w->session(); }
    QUndoStack* stack() const { return w->undo_stack(); }
    // Lists the top-level items only: page 0 starts as x6 and x9, while the pop-up 7 and the reply
    // 8 are reached through their highlight.
    QStringList ids(int page = 0) const
    {
        QStringList out;
        for (const MarkupItem& item : list_markup(s(), QList<int>{page}))
            out << item.item_id;
        return out;
    }
    // The frames the page view shows for a page.
    QStringList frames(int page = 0) const
    {
        QStringList out;
        // Filters the listing by what the view knows, so the result is a subset of ids() in the
        // same order.
        for (const MarkupItem& item : list_markup(s(), QList<int>{page}))
            if (w->view->markup_item(item.item_id))
                out << item.item_id;
        return out;
    }
    // Returns the object numbers of the page's content streams, which lets a test see whether an
    // undo put back the very same streams. Page 0 starts with stream 5 alone; page 1 has no
    // contents and gives an empty list.
    QList<int> contents(int page) const
    {
        QList<int> out;
        // Kept unresolved, because the object number belongs to the reference. The array test
        // below resolves it first and so also covers a reference that leads to an array.
        const mupdf::Obj c = s().doc().page_object(page).get("Contents");
        if (c.resolve().is_array()) {
            for (int i = 0; i < c.resolve().len(); ++i)
                out << c.resolve().at(i).num();
        } else if (c.is_indirect()) {
            out << c.num();
        }
        return out;
    }
    // A full save, after which every step must still work on the document as saved.
    void save()
    {
        // ASSERT macros need a function that returns void, and a failure leaves this helper only,
        // not the test that called it.
        ASSERT_TRUE(w->save());
        ASSERT_FALSE(w->is_dirty());
    }
};

TEST_F(MarkupCommandsTest, FramesFollowTheListedItemsAsShown)
{
    // Frames are shown as the page is: the turned page's frames are turned too.
    const MarkupSpec stamp = spec(Kind::STAMP, 1, {200, 200, 260, 230});
    // The four points are one quad, upper pair first and then the lower pair, with y growing
    // downwards. Their bounds give the rect {72, 600, 172, 612}.
    MarkupSpec mark = spec(Kind::HIGHLIGHT, 1, {});
    mark.points = {Point(72, 600), Point(172, 600), Point(72, 612), Point(172, 612)};
    mark.rect = bounds(mark.points);
    // Both items go straight into the session, so the view learns of them from the changed() call
    // below. Its second argument names the item to select, which is checked after the loop.
    add_markup(s(), stamp);
    add_markup(s(), mark);
    // Pages outside the document are passed over.
    w->markup->changed({-1, 1, 7}, stamp.mark_id);
    // What the frame should allow for each item. The row for x9 only feeds the checks of place and
    // of resizable; its three flags are not compared.
    struct Case {
        QString id;
        bool movable;
        bool keep_aspect;
        bool stretchable;
    };
    const Case cases[] = {
        {stamp.mark_id, true, true, true},
        // Text markup stays on its words.
        {mark.mark_id, false, false, false},
        {"x9", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        const auto* frame = w->view->markup_item(c.id);
        ASSERT_TRUE(frame);
        const MarkupItem item = find_item(s(), c.id);
        // Holds a page and a rectangle in display coordinates, or nothing when the item has no
        // frame, hence the ASSERT before it is read.
        const auto shown = w->view->markup_rect(c.id);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->first, item.page);
        // Our items by their description's box, others by the annotation's.
        const Rect box = item.spec ? item.spec->rect : item.rect;
        // The expected box goes through the page's geometry because page 1 is turned a quarter:
        // the stamp, 60 wide and 30 high in its spec, has to be framed taller than wide.
        EXPECT_EQ(shown->second, to_display(page_geometry(s(), item.page), box.to_qrect()));
        EXPECT_EQ(frame->resizable, true);
        if (c.id.startsWith('x'))
            continue;
        EXPECT_EQ(frame->movable, c.movable);
        EXPECT_EQ(frame->keep_aspect, c.keep_aspect);
        EXPECT_EQ(frame->stretchable, c.stretchable);
    }
    EXPECT_EQ(w->view->selected_markup(), stamp.mark_id);

    // Without a document nothing is framed.
    for (const auto& doc : w->documents)
        doc->undo_stack->setClean();
    // The items were added past the undo stack, so a clean stack alone does not mark the document
    // as unchanged. The session's own flag is cleared as well before closing.
    w->session()->set_modified(false);
    ASSERT_TRUE(w->close_document());
    EXPECT_FALSE(w->view->markup_item(stamp.mark_id));
    EXPECT_FALSE(w->view->markup_item("x9"));
}

TEST_F(MarkupCommandsTest, NewItemsTakeTheirStyleFromTheSettings)
{
    auto& settings = *w->settings;
    // The general colour, which serves a kind that has neither an entry in markup_colors nor a
    // default of its own. Of the kinds below only the line ends up with it.
    settings.markup_color = "#00ff00";
    settings.markup_colors = QJsonObject{{"rect", "#0000ff"}, {"highlight", "no colour"}};
    settings.markup_fill_enabled = true;
    settings.markup_fill = "#ff0000";
    settings.markup_width = 3.5;
    settings.markup_opacity = 0.5;
    settings.markup_font_size = 20;
    // The size of 99 is there to lose: each kind must report markup_font_size, which is 20. This
    // format reaches the plain text item, and textbox_format reaches the callout.
    settings.text_format = QJsonObject{{"font", "Times"}, {"bold", true}, {"size", 99}};
    settings.textbox_format = QJsonObject{{"italic", true}};
    struct Case {
        Kind kind;
        Color color;
        std::optional<Color> fill;
        QString font;
        bool bold;
        bool italic;
    };
    // Each row takes another way to its colour: the rectangle uses its entry, the highlight's
    // entry cannot be read and gives a fixed red instead of the general green, and text, callout
    // and underline use their own defaults. Although fill is enabled for all, only the rectangle
    // and the callout take it.
    const Case cases[] = {
        {Kind::RECT, {0, 0, 1}, Color{1, 0, 0}, "Helvetica", false, false},
        {Kind::HIGHLIGHT, {0.85, 0.1, 0.1}, std::nullopt, "Helvetica", false, false},  // unreadable name
        {Kind::LINE, {0, 1, 0}, std::nullopt, "Helvetica", false, false},              // no default of its own
        {Kind::TEXT, {0, 0, 0}, std::nullopt, "Times", true, false},
        {Kind::CALLOUT, {0x1a / 255.0, 0x1a / 255.0, 0x1a / 255.0}, Color{1, 0, 0}, "Helvetica", false, true},
        {Kind::UNDERLINE, {0x1f / 255.0, 0x5f / 255.0, 0xd6 / 255.0}, std::nullopt, "Helvetica", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kind_value(c.kind).toStdString());
        const Style style = w->markup->style_for(c.kind);
        // Compared with a tolerance, since the parts come from hex digits divided by 255: 0x1f is
        // 31 / 255, about 0.1216.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(style.color[i], c.color[i], 1e-6);
        EXPECT_EQ(style.fill.has_value(), c.fill.has_value());
        // The line above already fails when only one side has a fill, so the values are read only
        // when both are there.
        if (style.fill && c.fill) {
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR((*style.fill)[i], (*c.fill)[i], 1e-6);
        }
        EXPECT_EQ(style.width, 3.5);
        EXPECT_EQ(style.opacity, 0.5);
        EXPECT_EQ(style.font_size, 20);
        EXPECT_EQ(style.font, c.font);
        EXPECT_EQ(style.bold, c.bold);
        EXPECT_EQ(style.italic, c.italic);
    }
}

// The commands are built but not pushed, so none of them runs and the document stays as it was.
// The label and the merge id must therefore be settled by the constructor alone, even for the
// rectangle, which is not in the document.
TEST_F(MarkupCommandsTest, LabelsAndMergeIds)
{
    const MarkupSpec rect = spec(Kind::RECT, 0, {100, 100, 200, 150});
    struct Case {
        std::unique_ptr<QUndoCommand> command;
        QString label;
        int id;
    };
    std::vector<Case> cases;
    cases.push_back({std::make_unique<AddMarkupCommand>(w, rect), "Add Rectangle", -1});
    cases.push_back({std::make_unique<AddMarkupCommand>(w, spec(Kind::HIGHLIGHT, 0, {})), "Add Highlight", -1});
    cases.push_back({std::make_unique<RemoveMarkupCommand>(w, "x6", "Delete Highlight"), "Delete Highlight", -1});
    cases.push_back({std::make_unique<ReplyCommand>(w, "Reply", "x6"), "Reply", -1});
    cases.push_back({std::make_unique<PopupCommand>(w, "x6", std::nullopt, Rect{}, "Move Note"), "Move Note", -1});
    // This command and the next differ in nothing but their label, yet only this one gets the
    // merge id. The wording "Nudge" is thus what makes a replacement mergeable, and changing that
    // label would change how undo steps are grouped.
    cases.push_back({std::make_unique<ReplaceMarkupCommand>(w, rect, rect, "Nudge Rectangle"), "Nudge Rectangle",
                     ReplaceMarkupCommand::NUDGE_ID});
    cases.push_back({std::make_unique<ReplaceMarkupCommand>(w, rect, rect, "Move Rectangle"), "Move Rectangle", -1});
    cases.push_back({std::make_unique<FlattenPagesCommand>(w, QList<int>{1}), "Flatten Page", -1});
    cases.push_back({std::make_unique<FlattenPagesCommand>(w, QList<int>{0, 1}), "Flatten All Pages", -1});
    cases.push_back({std::make_unique<EditForeignTextCommand>(w, "x6", 0, "new"), "Edit Comment", -1});
    cases.push_back({std::make_unique<FlattenMarkupCommand>(w, rect.mark_id, "Stamp"), "Flatten Stamp", -1});
    for (const Case& c : cases) {
        EXPECT_EQ(c.command->text(), c.label);
        EXPECT_EQ(c.command->id(), c.id);
    }
    // Qt offers a new command to the top one for merging only when their ids are equal and not -1.
    // The number is pinned so that a change to it is noticed, as another command with the same id
    // would become a candidate.
    EXPECT_EQ(ReplaceMarkupCommand::NUDGE_ID, 7301);
}

TEST_F(MarkupCommandsTest, AddingAndRemovingOursAcrossASave)
{
    MarkupSpec rect = spec(Kind::RECT, 1, {100, 100, 200, 150});
    // Goes through the controller, which pushes the step, frames the item and selects it; the
    // checks below look at each of these.
    w->markup->add(rect);
    ASSERT_EQ(stack()->count(), 1);
    EXPECT_EQ(stack()->text(0), QStringLiteral("Add Rectangle"));
    EXPECT_EQ(ids(1), QStringList{rect.mark_id});
    EXPECT_EQ(frames(1), QStringList{rect.mark_id});
    EXPECT_EQ(w->view->selected_markup(), rect.mark_id);
    save();
    stack()->undo();
    EXPECT_TRUE(ids(1).isEmpty());
    EXPECT_TRUE(frames(1).isEmpty());
    stack()->redo();
    EXPECT_EQ(find_item(s(), rect.mark_id).spec, rect);

    // Deleting it with two replies of ours: both come back in order under their ids.
    const QString r1 = add_reply(s(), rect.mark_id, "one", "Ann");
    const QString r2 = add_reply(s(), rect.mark_id, "two", "Ben");
    save();
    // Pushing runs the command at once and hands its ownership to the stack.
    w->push_command(new RemoveMarkupCommand(w, rect.mark_id, "Delete Rectangle"));
    EXPECT_TRUE(ids(1).isEmpty());
    save();
    stack()->undo();
    const MarkupItem back = find_item(s(), rect.mark_id);
    EXPECT_EQ(back.spec, rect);
    ASSERT_EQ(back.replies.size(), 2);
    EXPECT_EQ(back.replies[0].item_id, r1);
    EXPECT_EQ(back.replies[0].text, "one");
    EXPECT_EQ(back.replies[0].author, "Ann");
    EXPECT_EQ(back.replies[1].item_id, r2);
    EXPECT_EQ(back.replies[1].text, "two");
    EXPECT_EQ(w->view->selected_markup(), rect.mark_id);
    stack()->redo();
    EXPECT_TRUE(ids(1).isEmpty());
    // The replies go with their item: looking one up after the delete throws instead of giving an
    // empty result.
    EXPECT_THROW(_find_reply(s(), r1), PdfError);
}

TEST_F(MarkupCommandsTest, AnotherProgramsAnnotationComesBackUnderANewIdTheStepFollows)
{
    const MarkupItem before = find_item(s(), "x6");
    ASSERT_EQ(before.replies.size(), 1);
    const QString ours = add_reply(s(), "x6", "second", "Ann");
    // The stack owns the command. The pointer is kept to ask for its current id and stays valid
    // while the step is on the stack, as it does through the undo and redo below.
    auto* command = new RemoveMarkupCommand(w, "x6", "Delete Highlight");
    w->push_command(command);
    EXPECT_EQ(ids(), QStringList{"x9"});
    save();
    QStringList seen{"x6"};
    // Two rounds are needed. The first shows that x6 comes back under a new id, the second that
    // the redo and the next undo work from that new id and not from x6. Since seen collects them
    // all, no id may turn up twice.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        stack()->undo();
        const QString id = command->item_id();
        EXPECT_TRUE(id.startsWith(QLatin1Char('x'))) << id.toStdString();
        EXPECT_FALSE(seen.contains(id)) << id.toStdString();
        seen << id;
        EXPECT_TRUE(ids().contains(id));
        const MarkupItem item = find_item(s(), id);
        EXPECT_EQ(item.text, "look");
        EXPECT_EQ(item.author, "Bob");
        ASSERT_EQ(item.replies.size(), 2);
        // The other program's reply gets an id of ours; ours keeps its own.
        EXPECT_EQ(item.replies[0].text, "first");
        EXPECT_TRUE(item.replies[0].item_id.startsWith(markup::REPLY_PREFIX));
        EXPECT_EQ(item.replies[1].item_id, ours);
        EXPECT_EQ(w->view->selected_markup(), id);
        // The redo deletes it by the id it has now.
        stack()->redo();
        EXPECT_EQ(ids(), QStringList{"x9"});
    }
}

TEST_F(MarkupCommandsTest, RepliesAddedRewordedAndDeleted)
{
    const MarkupSpec rect = spec(Kind::RECT, 0, {100, 100, 200, 150});
    add_markup(s(), rect);
    // ReplyCommand does three jobs, chosen by its arguments: an item id with a text adds a reply,
    // a reply id with a text rewords it, and a reply id without a text deletes it.
    auto* add = new ReplyCommand(w, "Reply", rect.mark_id, {}, QStringLiteral("hello"), "Ann");
    w->push_command(add);
    const QString reply = add->reply_id();
    ASSERT_TRUE(reply.startsWith(markup::REPLY_PREFIX));
    save();
    stack()->undo();
    EXPECT_TRUE(find_item(s(), rect.mark_id).replies.isEmpty());
    stack()->redo();
    ASSERT_EQ(find_item(s(), rect.mark_id).replies.size(), 1);
    // The redo has to bring the reply back under its first id, because the later steps on the
    // stack name it by that id.
    EXPECT_EQ(find_item(s(), rect.mark_id).replies[0].item_id, reply);

    // Rewording signs with the settings' name; undo puts words and author back.
    w->push_command(new ReplyCommand(w, "Edit Reply", {}, reply, QStringLiteral("changed")));
    EXPECT_EQ(_find_reply(s(), reply).second.text, "changed");
    EXPECT_EQ(_find_reply(s(), reply).second.author, "Zed");
    save();
    stack()->undo();
    EXPECT_EQ(_find_reply(s(), reply).second.text, "hello");
    EXPECT_EQ(_find_reply(s(), reply).second.author, "Ann");
    stack()->redo();
    EXPECT_EQ(_find_reply(s(), reply).second.text, "changed");

    // Deleting; undo brings it back under its id.
    w->push_command(new ReplyCommand(w, "Delete Reply", {}, reply));
    EXPECT_THROW(_find_reply(s(), reply), PdfError);
    save();
    stack()->undo();
    EXPECT_EQ(_find_reply(s(), reply).second.text, "changed");
    // The lookup returns the item and the reply as a pair, so this checks that the restored reply
    // hangs on the same rectangle.
    EXPECT_EQ(_find_reply(s(), reply).first.item_id, rect.mark_id);
    stack()->redo();
    EXPECT_THROW(_find_reply(s(), reply), PdfError);
    EXPECT_EQ(stack()->text(stack()->count() - 1), "Delete Reply");
}

TEST_F(MarkupCommandsTest, NoteBoxMovedAndGiven)
{
    // The highlight has a box: undo puts it back.
    const Rect moved{320, 500, 520, 610};
    // Takes the box before and the box after; the undo writes the first one back.
    w->push_command(new PopupCommand(w, "x6", find_item(s(), "x6").popup, moved, "Move Note"));
    EXPECT_EQ(find_item(s(), "x6").popup, moved);
    save();
    stack()->undo();
    // The file's box is [300 600 500 700] with y growing upwards on a page 792 high. Measured from
    // the top, that is 792 - 700 = 92 to 792 - 600 = 192.
    EXPECT_EQ(find_item(s(), "x6").popup, (Rect{300, 92, 500, 192}));
    stack()->redo();
    EXPECT_EQ(find_item(s(), "x6").popup, moved);

    // The square had none: the box redo gave it stays after the undo.
    ASSERT_FALSE(find_item(s(), "x9").popup);
    w->push_command(new PopupCommand(w, "x9", std::nullopt, moved, "Resize Note"));
    stack()->undo();
    EXPECT_EQ(find_item(s(), "x9").popup, moved);
}

TEST_F(MarkupCommandsTest, NudgesOfOneItemMergeIntoOneStep)
{
    const MarkupSpec a = spec(Kind::RECT, 0, {100, 100, 200, 150});
    const MarkupSpec b = spec(Kind::ELLIPSE, 0, {300, 300, 350, 350});
    add_markup(s(), a);
    add_markup(s(), b);
    // Shifts an item sideways and keeps its id, which is how the steps know that they concern the
    // same item.
    const auto moved = [](const MarkupSpec& from, double dx) {
        return transformed(from, {from.rect.x0 + dx, from.rect.y0, from.rect.x1 + dx, from.rect.y1});
    };
    // The left edge goes from 100 to 101, 102 and 103. The first two nudges make one step, so its
    // undo must jump from 102 to 100 without stopping at 101, and its redo must go straight to
    // 102.
    const MarkupSpec a1 = moved(a, 1), a2 = moved(a1, 1), a3 = moved(a2, 1);
    w->push_command(new ReplaceMarkupCommand(w, a, a1, "Nudge Rectangle"));
    w->push_command(new ReplaceMarkupCommand(w, a1, a2, "Nudge Rectangle"));
    ASSERT_EQ(stack()->count(), 1);
    EXPECT_EQ(find_item(s(), a.mark_id).spec->rect, a2.rect);
    save();
    stack()->undo();
    EXPECT_EQ(find_item(s(), a.mark_id).spec->rect, a.rect);
    stack()->redo();
    EXPECT_EQ(find_item(s(), a.mark_id).spec->rect, a2.rect);
    EXPECT_EQ(stack()->text(0), "Nudge Rectangle");

    // Another item's nudge, then a drag and a nudge: each starts a step.
    const MarkupSpec b1 = moved(b, -1);
    w->push_command(new ReplaceMarkupCommand(w, b, b1, "Nudge Ellipse"));
    EXPECT_EQ(stack()->count(), 2);
    const MarkupSpec b2 = moved(b1, 40);
    // A drag has the merge id -1, so it neither joins the nudge below it nor takes in the nudge
    // that follows. That makes steps three and four.
    w->push_command(new ReplaceMarkupCommand(w, b1, b2, "Move Ellipse"));
    w->push_command(new ReplaceMarkupCommand(w, b2, moved(b2, 1), "Nudge Ellipse"));
    EXPECT_EQ(stack()->count(), 4);
    // A nudge of the first item after the ellipse's does not join its old step.
    w->push_command(new ReplaceMarkupCommand(w, a2, a3, "Nudge Rectangle"));
    EXPECT_EQ(stack()->count(), 5);
    // Undoes all five steps from the top down, so both items must be back at their first places.
    stack()->setIndex(0);
    EXPECT_EQ(find_item(s(), a.mark_id).spec->rect, a.rect);
    EXPECT_EQ(find_item(s(), b.mark_id).spec->rect, b.rect);
}

TEST_F(MarkupCommandsTest, FlatteningAnItemAndPagesAcrossASave)
{
    const MarkupSpec stamp = spec(Kind::STAMP, 0, {200, 200, 260, 230});
    const MarkupSpec seal = spec(Kind::SEAL, 1, {100, 100, 160, 130});
    add_markup(s(), stamp);
    add_markup(s(), seal);
    save();
    // Read after a save and compared again after further saves, so the test also relies on a full
    // save keeping the object numbers.
    const QList<int> page0 = contents(0);
    w->push_command(new FlattenMarkupCommand(w, stamp.mark_id, "Stamp"));
    EXPECT_FALSE(ids().contains(stamp.mark_id));
    // Flattening adds content streams to the page, and the undo must take out just these, leaving
    // the list as it was.
    EXPECT_GT(contents(0).size(), page0.size());
    save();
    stack()->undo();
    EXPECT_EQ(contents(0), page0);
    EXPECT_EQ(find_item(s(), stamp.mark_id).spec, stamp);
    EXPECT_EQ(w->view->selected_markup(), stamp.mark_id);
    stack()->redo();
    EXPECT_FALSE(ids().contains(stamp.mark_id));
    // Makes the stamp an item again, so that the next step has one to flatten on each page.
    // Pushing that step drops the undone one from the stack.
    stack()->undo();

    const QList<int> page1 = contents(1);
    w->push_command(new FlattenPagesCommand(w, {0, 1}));
    EXPECT_FALSE(ids(0).contains(stamp.mark_id));
    EXPECT_TRUE(ids(1).isEmpty());
    // Another program's annotations are no appearance items of ours: they stay.
    EXPECT_EQ(ids(0), (QStringList{"x6", "x9"}));
    save();
    stack()->undo();
    EXPECT_EQ(contents(0), page0);
    EXPECT_EQ(contents(1), page1);
    EXPECT_EQ(find_item(s(), stamp.mark_id).spec, stamp);
    EXPECT_EQ(find_item(s(), seal.mark_id).spec, seal);
    stack()->redo();
    EXPECT_TRUE(ids(1).isEmpty());
}

TEST_F(MarkupCommandsTest, AnotherProgramsCommentReworded)
{
    // The reworded comment is signed with the settings' name, so the undo has to restore two
    // things, the words and the author Bob.
    w->push_command(new EditForeignTextCommand(w, "x6", 0, "new words"));
    EXPECT_EQ(find_item(s(), "x6").text, "new words");
    EXPECT_EQ(find_item(s(), "x6").author, "Zed");
    save();
    stack()->undo();
    EXPECT_EQ(find_item(s(), "x6").text, "look");
    EXPECT_EQ(find_item(s(), "x6").author, "Bob");
    stack()->redo();
    EXPECT_EQ(find_item(s(), "x6").text, "new words");
    EXPECT_EQ(w->view->selected_markup(), "x6");
}

TEST_F(MarkupCommandsTest, FailuresAreReportedAndTheStackStaysWithTheDocument)
{
    // Refused at the push: nothing stays on the stack.
    w->push_command(new RemoveMarkupCommand(w, "vavi-mk-0000000000000000", "Delete Rectangle"));
    // The square is neither a stamp, a seal nor a signature, so the step is refused. The name
    // passed here only shapes the title, "Flatten Rectangle".
    w->push_command(new FlattenMarkupCommand(w, "x9", "Rectangle"));
    EXPECT_EQ(stack()->count(), 0);
    // Comes before each look at the recorded boxes in this test.
    flush();
    ASSERT_EQ(dialogs->boxes.size(), 2);
    EXPECT_EQ(dialogs->boxes[0].title, "Delete Rectangle");
    EXPECT_TRUE(dialogs->boxes[0].text.contains("That markup no longer exists."));
    EXPECT_EQ(dialogs->boxes[1].title, "Flatten Rectangle");
    EXPECT_TRUE(dialogs->boxes[1].text.contains("Only stamps, seals and signatures can be flattened."));
    EXPECT_EQ(ids(), (QStringList{"x6", "x9"}));

    // An undo whose item went behind the stack's back: the step stays done.
    const MarkupSpec rect = spec(Kind::RECT, 1, {100, 100, 200, 150});
    w->markup->add(rect);
    // Removes the item without a step, so the undo of the add finds nothing to take away.
    remove_markup(s(), rect.mark_id);
    stack()->undo();
    // Qt's own undo lowers the index whether or not the command managed its work. Here the index
    // must still be 1, or the stack would claim a change that did not happen.
    EXPECT_EQ(stack()->index(), 1);
    EXPECT_TRUE(stack()->canUndo());
    flush();
    EXPECT_EQ(dialogs->boxes.last().title, "Undo Add Rectangle");

    // A nudge that fails is dropped rather than merged into the step below it.
    const MarkupSpec a = spec(Kind::RECT, 0, {100, 100, 200, 150});
    add_markup(s(), a);
    const MarkupSpec a1 = transformed(a, {101, 100, 201, 150});
    w->push_command(new ReplaceMarkupCommand(w, a, a1, "Nudge Rectangle"));
    const int count = stack()->count();
    MarkupSpec nowhere = transformed(a1, {102, 100, 202, 150});
    // The document has two pages, so this replacement cannot succeed. It names the same item as
    // the nudge below it and carries the same label, which would otherwise make the two merge.
    nowhere.page = 99;
    w->push_command(new ReplaceMarkupCommand(w, a1, nowhere, "Nudge Rectangle"));
    EXPECT_EQ(stack()->count(), count);
    EXPECT_EQ(find_item(s(), a.mark_id).spec, a1);
    flush();
    EXPECT_EQ(dialogs->boxes.last().title, "Nudge Rectangle");
    // Undo and redo move between a and a1, which shows that the step below still ends at a1 and
    // took nothing over from the failed nudge.
    stack()->undo();
    EXPECT_EQ(find_item(s(), a.mark_id).spec, a);
    stack()->redo();
    EXPECT_EQ(find_item(s(), a.mark_id).spec, a1);
}

}  // namespace
}  // namespace vivuruzoriz::test
