/*
 * Shows the document's comments as cards grouped by page, with a search box, and passes what is
 * done on a card to the markup controller or to an undo command. populate() stores the items, and
 * _rebuild() discards every card and makes new ones from them. What lasts between rebuilds is
 * therefore items_, selected_ and the search text, never anything held by a card. Edits and
 * replies may cause such a rebuild, so they are sent from a zero timer, after the click that
 * caused them has ended. `markup` must be set before a card or a menu entry is used.
 */
#include "ui/markup/comments_panel.h"

#include "core/markup/markup.h"
#include "core/storage/settings.h"
#include "ui/commands/markup_commands.h"
#include "ui/markup/markup_controller.h"
#include "ui/services/clear_button.h"
#include "ui/services/icons.h"

#include <QActionGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace vivuruzoriz {

QString comment_kind_icon(const std::optional<Kind>& kind)
{
    // An item without a kind gets the same icon as a kind that isn't listed below.
    if (!kind)
        return QStringLiteral("comment");
    switch (*kind) {
    case Kind::NOTE: return QStringLiteral("message-lines");
    case Kind::HIGHLIGHT: return QStringLiteral("highlighter");
    case Kind::UNDERLINE: return QStringLiteral("underline");
    case Kind::STRIKEOUT: return QStringLiteral("strikethrough");
    case Kind::REPLACE: return QStringLiteral("text-slash");
    case Kind::CARET: return QStringLiteral("i-cursor");
    case Kind::TEXTBOX: return QStringLiteral("input-text");
    case Kind::CALLOUT: return QStringLiteral("message");
    case Kind::RECT: return QStringLiteral("square");
    case Kind::TEXT: return QStringLiteral("text");
    case Kind::ELLIPSE: return QStringLiteral("circle");
    case Kind::LINE: return QStringLiteral("minus");
    case Kind::ARROW: return QStringLiteral("arrow-right-long");
    case Kind::INK: return QStringLiteral("pen");
    case Kind::POLYGON: return QStringLiteral("draw-polygon");
    case Kind::POLYLINE: return QStringLiteral("wave-pulse");
    case Kind::CLOUD: return QStringLiteral("cloud");
    case Kind::ATTACH: return QStringLiteral("paperclip");
    case Kind::STAMP: return QStringLiteral("stamp");
    default: return QStringLiteral("comment");
    }
}

namespace {

QString accent_button_style(int horizontal)
{
    return QStringLiteral("QPushButton { background: %1; color: white; border: none; padding: 3px %2px; }"
                          "QPushButton:disabled { background: #a9c6ee; }")
        .arg(COMMENT_ACCENT)
        .arg(horizontal);
}

// A header line: the author in bold and the date in grey. Names come from documents, so
// they are escaped before they reach rich text.
QLabel* header_label(const QString& author, const QString& modified, QWidget* parent)
{
    const QString date = _pdf_date(modified);
    auto* label = new QLabel(QStringLiteral("<b>%1</b> <span style='color:gray'>%2</span>")
                                 .arg(author.toHtmlEscaped(), date.toHtmlEscaped()),
                             parent);
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    return label;
}

}  // namespace

// ---- Words ----

_Words::_Words(const QString& text, const QString& placeholder, bool editable, QWidget* parent)
    : QWidget(parent), text_(text), editable_(editable)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // text_ keeps the real words apart from what the label shows, so the editor never opens with
    // the placeholder in it.
    label = new QLabel(text.isEmpty() ? placeholder : text, this);
    // The words come from the document, so they are shown as they are and not read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // A label without text interaction lets mouse events through, so a double click reaches this
    // widget and a press reaches the card.
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    if (text.isEmpty() && !placeholder.isEmpty())
        label->setForegroundRole(QPalette::Mid);
    column->addWidget(label);
}

void _Words::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (editable_) {
        open_editor();
        event->accept();
        return;
    }
    // Words that can't be edited leave the event to the default handling, which lets it go on to
    // the card.
    QWidget::mouseDoubleClickEvent(event);
}

void _Words::open_editor()
{
    // `editor` being set means that editing is under way; opening again would lose what has been
    // typed.
    if (editor)
        return;
    label->hide();
    editor = new QPlainTextEdit(this);
    editor->setPlainText(text_);
    editor->setMaximumHeight(90);
    // Holds both buttons, so close_editor() can remove them together.
    edit_row_ = new QWidget(this);
    auto* row = new QHBoxLayout(edit_row_);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    cancel_button = new QPushButton(QStringLiteral("Cancel"), edit_row_);
    save_button = new QPushButton(QStringLiteral("Save"), edit_row_);
    save_button->setStyleSheet(accent_button_style(12));
    row->addWidget(cancel_button);
    row->addWidget(save_button);
    layout()->addWidget(editor);
    layout()->addWidget(edit_row_);
    connect(cancel_button, &QPushButton::clicked, this, &_Words::close_editor);
    connect(save_button, &QPushButton::clicked, this, [this] {
        // Read now and captured by value, since the editor may be gone when the timer fires. Empty
        // words are sent too; for a reply they mean deletion, see edit_reply().
        const QString words = editor->toPlainText().trimmed();
        // The step that follows rebuilds the list, and this widget with it.
        QTimer::singleShot(0, this, [this, words] { emit saved(words); });
    });
    editor->setFocus();
}

void _Words::close_editor()
{
    if (!editor)
        return;
    // Cancel calls this from its own click, so the button can't be deleted on the spot.
    editor->deleteLater();
    edit_row_->deleteLater();
    // Cleared at once, without waiting for the deletion, so that open_editor() can make a new
    // editor right away.
    editor = nullptr;
    edit_row_ = nullptr;
    save_button = nullptr;
    cancel_button = nullptr;
    label->show();
}

// ---- Cards ----

CommentCard::CommentCard(CommentsPanel* panel, const MarkupItem& item)
    : QFrame(nullptr), panel(panel), item(item), item_id(item.item_id)
{
    // The style sheet in set_selected() selects by this name. Labels are QFrames as well and would
    // otherwise get the card's border.
    setObjectName(QStringLiteral("card"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 8, 8, 8);
    column->setSpacing(4);

    auto* header = new QHBoxLayout();
    auto* icon = new QLabel(this);
    icon->setPixmap(fa::icon(comment_kind_icon(item.kind)).pixmap(14, 14));
    icon->setFixedSize(14, 14);
    icon->setToolTip(item.type_name);
    header->addWidget(icon);
    header->addWidget(header_label(item.author, item.modified, this), 1);
    menu_button = new QToolButton(this);
    menu_button->setText(QStringLiteral("⋯"));
    menu_button->setAutoRaise(true);
    menu_button->setPopupMode(QToolButton::InstantPopup);
    // The menu is made when it opens, so it always matches the item.
    auto* menu = new QMenu(menu_button);
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { fill_menu(menu); });
    menu_button->setMenu(menu);
    header->addWidget(menu_button);
    column->addLayout(header);

    // Items that draw their own appearance have no words to edit here: no editor, no reply box,
    // and Flatten in place of Edit in the menu.
    const bool own_look = draws_own_appearance();
    words = new _Words(item.text, QStringLiteral("(%1)").arg(item.type_name), !own_look, this);
    // `this->panel` is needed because the constructor's parameter hides the member of the same
    // name, and the lambda captures only `this`.
    connect(words, &_Words::saved, this, [this](const QString& text) { this->panel->markup->set_text(item_id, text); });
    column->addWidget(words);

    for (const Reply& reply : item.replies) {
        auto* block = new QWidget(this);
        auto* lines = new QVBoxLayout(block);
        lines->setContentsMargins(24, 6, 0, 0);
        lines->setSpacing(2);
        // An author of nothing but spaces counts as missing.
        const QString author = reply.author.trimmed().isEmpty() ? QStringLiteral("Reply") : reply.author;
        lines->addWidget(header_label(author, reply.modified, block));
        // The words of a reply can be edited whatever the kind of the item it belongs to.
        auto* reply_words_widget = new _Words(reply.text, {}, true, block);
        // Copied for the lambda below, which runs long after the loop variable is gone.
        const QString reply_id = reply.item_id;
        connect(reply_words_widget, &_Words::saved, this,
                [this, reply_id](const QString& text) { this->panel->edit_reply(reply_id, text); });
        lines->addWidget(reply_words_widget);
        reply_words.append(reply_words_widget);
        column->addWidget(block);
    }

    reply_box = new QWidget(this);
    reply_box->setObjectName(QStringLiteral("replyBox"));
    auto* box = new QVBoxLayout(reply_box);
    box->setContentsMargins(6, 6, 6, 6);
    reply_text = new QPlainTextEdit(reply_box);
    reply_text->setPlaceholderText(QStringLiteral("Reply…"));
    reply_text->setMaximumHeight(60);
    box->addWidget(reply_text);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    post = new QPushButton(QStringLiteral("Post"), reply_box);
    post->setStyleSheet(accent_button_style(16));
    post->setEnabled(false);
    buttons->addWidget(post);
    box->addLayout(buttons);
    // Blank text can't be posted, so the button follows what is left after trimming.
    connect(reply_text, &QPlainTextEdit::textChanged, this,
            [this] { post->setEnabled(!reply_text->toPlainText().trimmed().isEmpty()); });
    connect(post, &QPushButton::clicked, this, &CommentCard::post_);
    column->addWidget(reply_box);
    // Gives the card its first style and hides the reply box. The panel selects the right card
    // later, in show_selection_().
    set_selected(false);
}

// An item without a spec counts as not drawing its own, so its words can be edited.
bool CommentCard::draws_own_appearance() const { return item.spec && uses_appearance(item.spec->kind); }

void CommentCard::fill_menu(QMenu* menu)
{
    // Runs at each opening, so the entries of the last time have to go first.
    menu->clear();
    MarkupController* markup = panel->markup;
    // Flatten and Delete hold copies of the id and the controller and use the controller as
    // context, so they don't depend on the card, which a rebuild may remove.
    const QString id = item_id;
    if (!draws_own_appearance()) {
        connect(menu->addAction(QStringLiteral("Edit")), &QAction::triggered, words, &_Words::open_editor);
    } else {
        connect(menu->addAction(QStringLiteral("Flatten (can't be moved afterwards)")), &QAction::triggered, markup,
                [markup, id] { markup->flatten(id); });
    }
    connect(menu->addAction(QStringLiteral("Delete")), &QAction::triggered, markup,
            [markup, id] { markup->delete_item(id); });
}

void CommentCard::set_selected(bool on)
{
    selected = on;
    // Only the selected card can offer a reply box, which keeps the others short.
    reply_box->setVisible(on && !draws_own_appearance());
    setStyleSheet(QStringLiteral("QFrame#card { background: palette(base); border-radius: 3px; border: %1; }"
                                 "QWidget#replyBox { border: 1px solid %2; border-radius: 3px; "
                                 "background: palette(base); }")
                      .arg(on ? QStringLiteral("2px solid ") + COMMENT_ACCENT : QStringLiteral("1px solid transparent"),
                           COMMENT_ACCENT));
}

void CommentCard::mousePressEvent(QMouseEvent* event)
{
    // This may lead to a rebuild, but _rebuild() removes cards with deleteLater(), so the card
    // still exists for the call below.
    panel->card_clicked(item_id);
    QFrame::mousePressEvent(event);
}

void CommentCard::post_()
{
    // The text is tested again because this method doesn't rely on the button having been
    // disabled.
    const QString text = reply_text->toPlainText().trimmed();
    if (text.isEmpty())
        return;
    // The text is already copied. The timer below uses the controller as its context and copies
    // the id, so the reply is posted even if this card is deleted first.
    reply_text->clear();
    // Posting rebuilds the list, this card included: leave the click first.
    QTimer::singleShot(0, panel->markup, [markup = panel->markup, id = item_id, text] {
        markup->post_reply(id, text);
    });
}

// ---- Panel ----

CommentsPanel::CommentsPanel(CommentsPanelRoles window) : QWidget(window.messages().frame()), w(window)
{
    setMinimumWidth(260);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 6);

    auto* top = new QHBoxLayout();
    title = new QLabel(QStringLiteral("<b>Comments</b>"), this);
    title->setTextFormat(Qt::RichText);
    top->addWidget(title);
    top->addStretch(1);
    more = new QToolButton(this);
    more->setText(QStringLiteral("⋯"));
    more->setAutoRaise(true);
    more->setToolTip(QStringLiteral("Where comments show, and more"));
    more->setPopupMode(QToolButton::InstantPopup);
    auto* options = new QMenu(more);
    // An action group is exclusive by default, so ticking one of the two entries unticks the
    // other.
    auto* group = new QActionGroup(options);
    act_on_page = options->addAction(QStringLiteral("Show Comments in Boxes on the Page"));
    act_in_panel = options->addAction(QStringLiteral("Show Comments in This Panel"));
    for (QAction* action : {act_on_page, act_in_panel}) {
        action->setCheckable(true);
        group->addAction(action);
    }
    (w.libraries().user_settings() && w.libraries().user_settings()->comments_in_panel ? act_in_panel : act_on_page)->setChecked(true);
    // setChecked() doesn't emit triggered, so code can tick an entry without calling the
    // controller. `markup` is read at the click, so it can be set after construction.
    connect(act_on_page, &QAction::triggered, this, [this] { markup->set_comments_in_panel(false); });
    connect(act_in_panel, &QAction::triggered, this, [this] { markup->set_comments_in_panel(true); });
    more->setMenu(options);
    top->addWidget(more);
    column->addLayout(top);

    search = new QLineEdit(this);
    search->setPlaceholderText(QStringLiteral("Search comments"));
    clear_button_when_shown(search);
    // Filters the stored items again at each change of the text; the document isn't read for it.
    connect(search, &QLineEdit::textChanged, this, [this] { _rebuild(); });
    column->addWidget(search);

    scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_widget = new QWidget(scroll);
    rows_ = new QVBoxLayout(list_widget);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(4);
    // The scroll area owns the list from here on; rebuilds change only the rows inside it.
    scroll->setWidget(list_widget);
    column->addWidget(scroll, 1);

    summary = new QLabel(QStringLiteral("No comments or markup."), this);
    summary->setForegroundRole(QPalette::Mid);
    summary->setWordWrap(true);
    column->addWidget(summary);
}

void CommentsPanel::populate(const QList<MarkupItem>& items, const std::optional<QString>& selected)
{
    items_ = items;
    // No selection given means keep the present one, so an update doesn't lose the user's place.
    // To clear it, call select_item() with no id.
    if (selected)
        selected_ = selected;
    _rebuild();
}

QString CommentsPanel::parent_of_(const QString& reply_id) const
{
    // Searches all items, including those the search box hides. An empty result means that the id
    // isn't a reply in the list.
    for (const MarkupItem& item : items_)
        for (const Reply& reply : item.replies)
            if (reply.item_id == reply_id)
                return item.item_id;
    return {};
}

void CommentsPanel::select_item(const std::optional<QString>& item_id)
{
    std::optional<QString> id = item_id;
    if (id) {
        // A reply has no card of its own, so the card of the comment it belongs to is selected
        // instead.
        const QString parent = parent_of_(*id);
        if (!parent.isEmpty())
            id = parent;
    }
    selected_ = id;
    show_selection_();
}

QList<CommentCard*> CommentsPanel::shown_cards() const
{
    QList<CommentCard*> out;
    // The pointers turn null when a card is deleted, so such entries are passed over.
    for (const QPointer<CommentCard>& card : order_)
        if (card)
            out.append(card);
    return out;
}

void CommentsPanel::card_clicked(const QString& item_id)
{
    // An empty selection also counts as different. The jump below is made on each click, so
    // clicking the selected card again brings the page back to it.
    if (selected_ != item_id) {
        selected_ = item_id;
        show_selection_();
    }
    markup->jump_to(item_id);
}

void CommentsPanel::edit_reply(const QString& reply_id, const QString& text)
{
    // The edit arrives through a timer, and the reply may have left the list by then; in that case
    // nothing is done.
    const QString parent = parent_of_(reply_id);
    if (parent.isEmpty())
        return;
    // Saving a reply with all its words removed deletes it. Both cases are undo commands.
    if (text.isEmpty())
        w.steps().push_command(new ReplyCommand(w, QStringLiteral("Delete Reply"), parent, reply_id));
    else
        w.steps().push_command(new ReplyCommand(w, QStringLiteral("Edit Reply"), parent, reply_id, text));
}

bool CommentsPanel::_matches(const MarkupItem& item) const
{
    const QString needle = search->text().trimmed().toLower();
    if (needle.isEmpty())
        return true;
    const auto has = [&needle](const QString& text) { return text.contains(needle, Qt::CaseInsensitive); };
    // The type name counts as well, so comments can be found by their kind.
    if (has(item.text) || has(item.author) || has(item.type_name))
        return true;
    // A match in any reply shows the whole card, with all its replies.
    return std::any_of(item.replies.begin(), item.replies.end(),
                       [&has](const Reply& reply) { return has(reply.text) || has(reply.author); });
}

void CommentsPanel::_rebuild()
{
    // takeAt() hands over the layout item but leaves the widget alive, so both are disposed of
    // here. The widget is hidden at once, as deleteLater() would leave it on screen for a moment,
    // and deletion waits because the rebuild may have been started from that very card. The
    // stretch at the end has no widget.
    while (QLayoutItem* row = rows_->takeAt(0)) {
        if (QWidget* widget = row->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete row;
    }
    cards_.clear();
    order_.clear();

    // A QMap goes through its keys in order, so the pages come out ascending.
    QMap<int, QList<MarkupItem>> pages;
    for (const MarkupItem& item : std::as_const(items_))
        if (_matches(item))
            pages[item.page].append(item);
    for (auto it = pages.begin(); it != pages.end(); ++it) {
        QList<MarkupItem>& on_page = it.value();
        // Our items by the box they were drawn in; a note's icon may sit elsewhere.
        const auto box = [](const MarkupItem& item) { return item.spec ? item.spec->rect : item.rect; };
        // Orders by the smaller y, then by the smaller x; items equal in both keep the order they
        // came in.
        std::stable_sort(on_page.begin(), on_page.end(), [&box](const MarkupItem& a, const MarkupItem& b) {
            const Rect ra = box(a);
            const Rect rb = box(b);
            // The corners of a box may be stored either way round. A box with y0 = 120 and y1 =
            // 100 counts as 100 and so comes before one that starts at 110.
            const double at = std::min(ra.y0, ra.y1);
            const double bt = std::min(rb.y0, rb.y1);
            if (at != bt)
                return at < bt;
            return std::min(ra.x0, ra.x1) < std::min(rb.x0, rb.x1);
        });
        // Counts the items of the page that match the search, while the title counts all items.
        // Page numbers are stored from 0 and shown from 1.
        auto* header = new QLabel(QStringLiteral("PAGE %1  <span style='color:gray'>(%2)</span>")
                                      .arg(it.key() + 1)
                                      .arg(on_page.size()),
                                  list_widget);
        header->setTextFormat(Qt::RichText);
        header->setStyleSheet(QStringLiteral("background: palette(alternate-base); padding: 6px; font-size: 8pt;"));
        rows_->addWidget(header);
        for (const MarkupItem& item : std::as_const(on_page)) {
            auto* card = new CommentCard(this, item);
            card->setParent(list_widget);
            rows_->addWidget(card);
            cards_.insert(item.item_id, card);
            order_.append(card);
        }
    }
    // Takes up the spare height, so a few cards stay together at the top.
    rows_->addStretch(1);
    title->setText(QStringLiteral("<b>Comments</b> <span style='color:gray'>%1</span>").arg(items_.size()));
    // Shown only when there are no cards; the text tells an empty document from a search without
    // matches.
    summary->setVisible(order_.isEmpty());
    summary->setText(items_.isEmpty() ? QStringLiteral("No comments or markup.")
                                      : QStringLiteral("No comments match the search."));
    // New cards start unselected, so the selection has to be put back on them.
    show_selection_();
}

void CommentsPanel::show_selection_()
{
    CommentCard* shown = nullptr;
    for (CommentCard* card : shown_cards()) {
        // When the search hides the selected item, no card matches, but selected_ is kept and the
        // mark returns once the item is listed again.
        const bool on = selected_ && card->item_id == *selected_;
        card->set_selected(on);
        if (on)
            shown = card;
    }
    // Scrolls only as far as needed, with a margin of 40 pixels above and below the card.
    if (shown)
        scroll->ensureWidgetVisible(shown, 0, 40);
}

}  // namespace vivuruzoriz
