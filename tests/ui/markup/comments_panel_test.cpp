// The Comments panel in a real window: cards by page, search, selection, replies and
// editing in place, with the saved file read back by qpdf.
#include "core/markup/markup.h"
#include "core/storage/settings.h"
#include "main_window_fixture.h"
#include "producers.h"
#include "ui/markup/comments_panel.h"
#include "ui/markup/inline_editor.h"
#include "ui/markup/markup_controller.h"
#include "ui/text/text_tools.h"
#include "ui/viewer/page_view.h"

#include <QAction>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QUndoStack>
#include "qtest_checks.h"

namespace vivuruzoriz::test {
namespace {

// Adds comments and replies through the markup controller in a real window and checks what the
// Comments panel shows for them: which cards, in what order, with which words and menus. open()
// sets w, mk and panel, which the helpers use; a test that opens another file sets them itself.
// Changes travel from the controller to the document and from there to the cards, so flush() runs
// before the panel is read. Edits made in a card take the way back, and are checked on the undo
// stack, in the controller's items and in the saved file.
class CommentsPanelTest : public MainWindowTest {
protected:
    MainWindow* w = nullptr;
    MarkupController* mk = nullptr;
    CommentsPanel* panel = nullptr;

    void open(int pages = 3)
    {
        w = make_window();
        ASSERT_TRUE(w->open_file(pdf(QStringLiteral("doc.pdf"), pages)));
        mk = w->markup;
        panel = w->comments_panel;
        flush();
    }
    QString add(Kind kind, int page, const Rect& rect, const QString& text = {})
    {
        // Builds the item directly, without a tool or a drag, with the style and author the
        // settings give at this moment, so a test sets user_name before calling. The returned mark
        // id is also the item id that the cards and the panel use.
        MarkupSpec s;
        s.mark_id = new_id();
        s.kind = kind;
        s.page = page;
        s.rect = rect;
        s.text = text;
        s.style = mk->style_for(kind);
        s.author = w->settings->author();
        mk->add(s);
        flush();
        return s.mark_id;
    }
    QStringList shown_ids() const
    {
        QStringList out;
        for (CommentCard* card : panel->shown_cards())
            out << card->item_id;
        return out;
    }
    QString top_text() const
    {
        // index() - 1 is the last step done, so an undone step is not reported. With every step
        // undone the position is -1, for which QUndoStack gives an empty text.
        QUndoStack* stack = w->undo_stack();
        return stack->count() ? stack->text(stack->index() - 1) : QString();
    }
    static QStringList menu_entries(CommentCard* card)
    {
        // The card fills a menu that is never shown; the texts are copied out before the menu is
        // destroyed at the end of the function.
        QMenu menu;
        card->fill_menu(&menu);
        QStringList out;
        for (QAction* action : menu.actions())
            out << action->text();
        return out;
    }
};

TEST_F(CommentsPanelTest, CardsAreGroupedByPageInReadingOrderAndSearched)
{
    open();
    EXPECT_EQ(panel->title->text(), QStringLiteral("<b>Comments</b> <span style='color:gray'>0</span>"));
    // isVisibleTo asks whether the label would show if the panel did, so the check holds whether
    // or not the panel itself is on screen.
    EXPECT_TRUE(panel->summary->isVisibleTo(panel));
    EXPECT_EQ(panel->summary->text(), QStringLiteral("No comments or markup."));

    w->settings->user_name = QStringLiteral("Ada");
    // The order of adding differs from the expected order, so a list that just kept insertion
    // order would fail: cards go by page, then by top edge (50 before 100), then by left edge (100
    // before 300).
    const QString late = add(Kind::RECT, 2, {100, 100, 200, 200}, QStringLiteral("third page"));
    const QString right = add(Kind::RECT, 0, {300, 100, 400, 200}, QStringLiteral("right one"));
    const QString left = add(Kind::NOTE, 0, {100, 100, 120, 120}, QStringLiteral("left one"));
    const QString higher = add(Kind::ELLIPSE, 0, {100, 50, 150, 90});
    // Same top edge: left before right; a higher top edge (smaller y) first.
    EXPECT_EQ(shown_ids(), (QStringList{higher, left, right, late}));
    QStringList headers;
    // Page numbers in the headers start at 1, and page 2, without items, gets no header.
    for (QLabel* label : panel->list_widget->findChildren<QLabel*>())
        if (label->text().startsWith(QLatin1String("PAGE")))
            headers << label->text();
    EXPECT_EQ(headers, (QStringList{QStringLiteral("PAGE 1  <span style='color:gray'>(3)</span>"),
                                    QStringLiteral("PAGE 3  <span style='color:gray'>(1)</span>")}));
    // An item without words shows its type name in parentheses.
    EXPECT_EQ(panel->card(higher)->words->label->text(), QStringLiteral("(") + panel->card(higher)->item.type_name +
                                                            QStringLiteral(")"));
    EXPECT_FALSE(panel->summary->isVisibleTo(panel));

    mk->post_reply(late, QStringLiteral("answer"));
    flush();
    const struct {
        const char* search;
        QStringList shown;
    } cases[] = {
        {"  LEFT ", {left}},
        {"answer", {late}},  // a reply's words find its comment
        {"ada", {higher, left, right, late}},
        {"", {higher, left, right, late}},
    };
    // The search text is trimmed and matched without regard to case: "  LEFT " finds "left one".
    // "ada" matches the author, so all four cards show, as they do for an empty search.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search);
        panel->search->setText(QString::fromLatin1(c.search));
        EXPECT_EQ(shown_ids(), c.shown);
    }
    const CommentCard* found = nullptr;
    panel->search->setText(QStringLiteral("answer"));
    found = panel->card(late);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->reply_words.size(), 1);
    EXPECT_EQ(found->reply_words[0]->label->text(), QStringLiteral("answer"));

    panel->search->setText(QStringLiteral("nothing like this"));
    EXPECT_TRUE(shown_ids().isEmpty());
    EXPECT_TRUE(panel->summary->isVisibleTo(panel));
    EXPECT_EQ(panel->summary->text(), QStringLiteral("No comments match the search."));
    // The title counts the document's four comments, not the ones that match; the reply is not
    // counted.
    EXPECT_EQ(panel->title->text(), QStringLiteral("<b>Comments</b> <span style='color:gray'>4</span>"));

    // A closed document leaves nothing behind to click.
    panel->search->clear();
    // Marks the undo stack as saved, so that closing has no unsaved changes to ask about.
    w->undo_stack()->setClean();
    ASSERT_TRUE(w->close_document());
    flush();
    EXPECT_TRUE(shown_ids().isEmpty());
    EXPECT_EQ(panel->summary->text(), QStringLiteral("No comments or markup."));
}

// pdflatex with hyperref puts links on every page: none of them is a comment, and comments
// added beside them are all listed when the saved file is opened again, links still links.
TEST_F(CommentsPanelTest, AManualsLinksAreNotListedAndItsCommentsAreAfterReopening)
{
    QString why;
    const QString manual = latex_linked_manual(dir, &why);
    // An empty path comes with a reason in why, and the test is then skipped rather than failed.
    if (manual.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const std::optional<QList<int>> links = qpdf_link_flags(manual, &why);
    if (!links)
        GTEST_SKIP() << why.toStdString();
    // Links must really be in the file, or an empty list of cards would prove nothing.
    ASSERT_GE(links->size(), 6);
    w = make_window();
    ASSERT_TRUE(w->open_file(manual));
    mk = w->markup;
    panel = w->comments_panel;
    flush();
    EXPECT_TRUE(shown_ids().isEmpty());
    EXPECT_EQ(panel->summary->text(), QStringLiteral("No comments or markup."));

    const QString on_contents = add(Kind::NOTE, 0, {400, 100, 420, 120}, QStringLiteral("check the contents"));
    const QString on_limits = add(Kind::RECT, 2, {100, 300, 200, 340}, QStringLiteral("limits unclear"));
    const QString path = dir.filePath(QStringLiteral("commented.pdf"));
    ASSERT_TRUE(w->save_as(path));
    // The document is closed before the saved one is opened, so the cards below come from the
    // file. Equal ids show that the mark ids are stored in it.
    ASSERT_TRUE(w->close_document());
    flush();
    const std::optional<QList<int>> saved_links = qpdf_link_flags(path, &why);
    ASSERT_TRUE(saved_links) << why.toStdString();
    EXPECT_EQ(saved_links->size(), links->size());

    ASSERT_TRUE(w->open_file(path));
    flush();
    EXPECT_EQ(shown_ids(), (QStringList{on_contents, on_limits}));
    EXPECT_EQ(panel->card(on_limits)->words->label->text(), QStringLiteral("limits unclear"));
    EXPECT_EQ(w->text_tools->links().size(), links->size());
}

TEST_F(CommentsPanelTest, NamesAndWordsFromTheDocumentShowLiterally)
{
    open(1);
    w->settings->user_name = QStringLiteral("<b>x</b>");
    const QString id = add(Kind::NOTE, 0, {100, 100, 120, 120}, QStringLiteral("a < b & <i>c</i>"));
    mk->post_reply(id, QStringLiteral("<u>reply</u>"));
    flush();
    CommentCard* card = panel->card(id);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->words->label->textFormat(), Qt::PlainText);
    EXPECT_EQ(card->words->label->text(), QStringLiteral("a < b & <i>c</i>"));
    EXPECT_EQ(card->reply_words[0]->label->text(), QStringLiteral("<u>reply</u>"));
    // The headers are rich text, so the name is escaped: what shows is the name itself.
    QStringList shown;
    // Each rich-text label is rendered to plain text. An escaped name comes out with its angle
    // brackets, while an unescaped one would be read as bold and come out as a bare x.
    for (QLabel* label : card->findChildren<QLabel*>()) {
        if (label->textFormat() != Qt::RichText)
            continue;
        QTextDocument doc;
        doc.setHtml(label->text());
        shown << doc.toPlainText();
    }
    // One header for the comment and one for its reply.
    ASSERT_EQ(shown.size(), 2);
    EXPECT_TRUE(shown[0].startsWith(QStringLiteral("<b>x</b> "))) << shown[0].toStdString();
    EXPECT_TRUE(shown[1].startsWith(QStringLiteral("<b>x</b> "))) << shown[1].toStdString();
}

TEST_F(CommentsPanelTest, ARepliedPostIsSavedAndRepliesAreEditedInTheCard)
{
    if (!tool_available(QStringLiteral("qpdf")))
        GTEST_SKIP() << "qpdf is needed to read the saved file independently";
    open(1);
    w->settings->user_name = QStringLiteral("Ada");
    const QString id = add(Kind::RECT, 0, {100, 100, 200, 200}, QStringLiteral("look here"));
    mk->set_markup_mode(true);
    flush();
    // Adding may leave the new item selected, so the selection is emptied first; an unselected
    // card hides its reply box.
    panel->select_item(std::nullopt);
    CommentCard* card = panel->card(id);
    ASSERT_TRUE(card);
    EXPECT_FALSE(card->reply_box->isVisibleTo(card));

    // Clicking the card selects it, shows its reply box and takes the view to the item.
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(5, 5));
    flush();
    EXPECT_EQ(panel->selected_id(), id);
    EXPECT_EQ(w->view->selected_markup(), id);
    // The cards can be rebuilt when the markup is relisted, so the pointer is fetched again by id
    // after such a step instead of being kept.
    card = panel->card(id);
    ASSERT_TRUE(card->reply_box->isVisibleTo(card));
    EXPECT_FALSE(card->post->isEnabled());
    QTest::keyClicks(card->reply_text, QStringLiteral("   "));
    EXPECT_FALSE(card->post->isEnabled());
    // The box now holds blanks, the word and one more blank; the posted reply is trimmed to
    // "agreed".
    QTest::keyClicks(card->reply_text, QStringLiteral(" agreed "));
    ASSERT_TRUE(card->post->isEnabled());
    QTest::mouseClick(card->post, Qt::LeftButton);
    flush();
    EXPECT_EQ(top_text(), QStringLiteral("Reply"));
    card = panel->card(id);
    ASSERT_TRUE(card);
    ASSERT_EQ(card->reply_words.size(), 1);
    EXPECT_EQ(card->reply_words[0]->label->text(), QStringLiteral("agreed"));
    EXPECT_TRUE(card->reply_text->toPlainText().isEmpty());
    // The selection survives the rebuild.
    EXPECT_TRUE(card->selected);

    const QString path = dir.filePath(QStringLiteral("replied.pdf"));
    ASSERT_TRUE(w->save_as(path));
    QByteArray json;
    ASSERT_EQ(run_tool(QStringLiteral("qpdf"), {QStringLiteral("--json"), path}, &json), 0);
    QString parent_ref;
    QStringList replies;
    QList<QJsonObject> annots;
    // qpdf's JSON holds the objects under keys such as "obj:5 0 R", and mid(4) drops "obj:" to
    // leave the form in which /IRT refers to an object. Text strings carry the prefix "u:".
    for (const QJsonValue& part : QJsonDocument::fromJson(json).object().value(QStringLiteral("qpdf")).toArray()) {
        const QJsonObject objects = part.toObject();
        for (auto it = objects.begin(); it != objects.end(); ++it) {
            const QJsonObject value = it.value().toObject().value(QStringLiteral("value")).toObject();
            if (value.value(QStringLiteral("/NM")).toString() == QStringLiteral("u:vavi-mk-") + id)
                parent_ref = it.key().mid(4);
            // Keeps each object, annotation or not, and sorts them out afterwards: a reply may
            // stand before its parent in the file, when parent_ref is not yet known.
            annots.append(value);
        }
    }
    // An object without /IRT reads as an empty string, so an empty parent_ref would match every
    // such object in the loop below.
    ASSERT_FALSE(parent_ref.isEmpty());
    for (const QJsonObject& annot : annots)
        if (annot.value(QStringLiteral("/IRT")).toString() == parent_ref)
            replies << annot.value(QStringLiteral("/Contents")).toString() + QLatin1Char('|') +
                           annot.value(QStringLiteral("/T")).toString();
    EXPECT_EQ(replies, (QStringList{QStringLiteral("u:agreed|u:Ada")}));

    // The reply's words: Cancel leaves nothing behind, new words are one "Edit Reply",
    // empty words one "Delete Reply".
    // Saving relists the markup, and the cards with it.
    flush();
    card = panel->card(id);
    ASSERT_TRUE(card);
    _Words* words = card->reply_words[0];
    QTest::mouseDClick(words, Qt::LeftButton);
    ASSERT_TRUE(words->editor);
    EXPECT_EQ(words->editor->toPlainText(), QStringLiteral("agreed"));
    words->editor->setPlainText(QStringLiteral("changed"));
    QTest::mouseClick(words->cancel_button, Qt::LeftButton);
    flush();
    EXPECT_FALSE(words->editor);
    EXPECT_TRUE(words->findChildren<QPushButton*>().isEmpty());
    // Opened again, the editor shows the saved words, not the ones that were cancelled.
    QTest::mouseDClick(words, Qt::LeftButton);
    ASSERT_TRUE(words->editor);
    EXPECT_EQ(words->editor->toPlainText(), QStringLiteral("agreed"));
    words->editor->setPlainText(QStringLiteral("  reworded "));
    QTest::mouseClick(words->save_button, Qt::LeftButton);
    flush();
    EXPECT_EQ(top_text(), QStringLiteral("Edit Reply"));
    card = panel->card(id);
    ASSERT_EQ(card->reply_words.size(), 1);
    EXPECT_EQ(card->reply_words[0]->label->text(), QStringLiteral("reworded"));
    const int steps = w->undo_stack()->count();
    // Empty words given to edit_reply remove the reply, in one step on the undo stack.
    panel->edit_reply(card->item.replies[0].item_id, {});
    flush();
    EXPECT_EQ(top_text(), QStringLiteral("Delete Reply"));
    EXPECT_EQ(w->undo_stack()->count(), steps + 1);
    EXPECT_TRUE(panel->card(id)->reply_words.isEmpty());
}

TEST_F(CommentsPanelTest, CardsOfItemsThatDrawThemselvesOfferFlattenAndNoEditing)
{
    open(1);
    const QString shape = add(Kind::RECT, 0, {100, 100, 200, 200}, QStringLiteral("words"));
    mk->new_placed_text(0, {100, 300});
    ASSERT_TRUE(mk->editor);
    QTest::keyClicks(mk->editor, QStringLiteral("placed"));
    QTest::keyClick(mk->editor, Qt::Key_Return, Qt::ControlModifier);
    flush();
    QString placed;
    // The id of the placed text is found by its kind in the controller's list. An item may have no
    // spec, hence the check before the kind is read.
    for (const MarkupItem& item : mk->items)
        if (item.spec && item.spec->kind == Kind::TEXT)
            placed = item.item_id;
    ASSERT_FALSE(placed.isEmpty());

    EXPECT_EQ(menu_entries(panel->card(shape)), (QStringList{QStringLiteral("Edit"), QStringLiteral("Delete")}));
    EXPECT_EQ(menu_entries(panel->card(placed)),
              (QStringList{QStringLiteral("Flatten (can't be moved afterwards)"), QStringLiteral("Delete")}));
    // Selecting placed text marks its card but shows no reply box, and a double click on its words
    // opens no editor.
    panel->select_item(placed);
    EXPECT_TRUE(panel->card(placed)->selected);
    EXPECT_FALSE(panel->card(placed)->reply_box->isVisibleTo(panel->card(placed)));
    QTest::mouseDClick(panel->card(placed)->words, Qt::LeftButton);
    EXPECT_FALSE(panel->card(placed)->words->editor);

    // The comment's words edited in the card are one step of the controller.
    _Words* words = panel->card(shape)->words;
    QTest::mouseDClick(words, Qt::LeftButton);
    ASSERT_TRUE(words->editor);
    QTest::mouseDClick(words, Qt::LeftButton);  // already open: nothing new
    EXPECT_EQ(words->findChildren<QPlainTextEdit*>().size(), 1);
    words->editor->setPlainText(QStringLiteral("new words"));
    QTest::mouseClick(words->save_button, Qt::LeftButton);
    flush();
    // The edit must reach the controller's item as well as the label on the card.
    EXPECT_EQ(mk->_item(shape)->text, QStringLiteral("new words"));
    EXPECT_EQ(panel->card(shape)->words->label->text(), QStringLiteral("new words"));
}

TEST_F(CommentsPanelTest, ClickingAReplyOnThePageSelectsItsComment)
{
    open(1);
    const QString id = add(Kind::NOTE, 0, {100, 100, 120, 120}, QStringLiteral("note"));
    mk->post_reply(id, QStringLiteral("reply"));
    flush();
    const QString reply_id = mk->_item(id)->replies[0].item_id;
    // A reply has no card of its own: its id resolves to the comment it answers.
    panel->select_item(reply_id);
    EXPECT_EQ(panel->selected_id(), id);
    EXPECT_TRUE(panel->card(id)->selected);
    panel->select_item(std::nullopt);
    EXPECT_FALSE(panel->card(id)->selected);

    // The options menu follows and sets where comments show.
    EXPECT_TRUE(panel->act_on_page->isChecked());
    // Each action writes the setting as soon as it is triggered.
    panel->act_in_panel->trigger();
    EXPECT_TRUE(w->settings->comments_in_panel);
    panel->act_on_page->trigger();
    EXPECT_FALSE(w->settings->comments_in_panel);
}

}  // namespace
}  // namespace vivuruzoriz::test
