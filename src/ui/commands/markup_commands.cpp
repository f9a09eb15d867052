/*
 * Changes comments through the core markup functions and keeps what is needed to reverse each
 * change. Data that only the document knows, such as removed items, old texts and flattened
 * contents, is captured during redo and read by the following undo, so redo has to succeed first.
 * Ids are refreshed whenever a restored item or reply may come back under another one. Steps made
 * of several changes roll back the finished part on failure and rethrow the first error.
 * Afterwards notify sends the pages, and often an item to select, through markup_changed.
 */
#include "ui/commands/markup_commands.h"

#include "core/base/error_log.h"
#include "core/markup/markup.h"
#include "core/storage/settings.h"
#include "ui/services/window_events.h"

#include <QUndoCommand>

namespace vivuruzoriz {
namespace {

// Comments on these pages were added, changed or removed; select names the item to select.
void markup_changed(WindowCommandRoles window, const QSet<int>& pages, const std::optional<QString>& select = std::nullopt)
{
    emit window.steps().events().markupChanged(pages, select);
}

// Empty when there is no window or no user settings, so callers can pass the result on without a
// check.
QString author_of(WindowCommandRoles window)
{
    return window && window.libraries().user_settings() ? window.libraries().user_settings()->author() : QString();
}

}  // namespace

// ---- Adding ----

AddMarkupCommand::AddMarkupCommand(WindowCommandRoles window, const MarkupSpec& spec)
    : WindowCommand(window, QStringLiteral("Add ") + label(spec.kind)), spec_(spec)
{
}

void AddMarkupCommand::apply_redo() { add_markup(session(), spec_); }

void AddMarkupCommand::apply_undo() { remove_markup(session(), spec_.mark_id); }

// After an undo the item no longer exists, so only its page is announced.
void AddMarkupCommand::notify()
{
    if (done())
        markup_changed(_window, {spec_.page}, spec_.mark_id);
    else
        markup_changed(_window, {spec_.page});
}

// ---- Removing ----

RemoveMarkupCommand::RemoveMarkupCommand(WindowCommandRoles window, const QString& item_id, const QString& label)
    : WindowCommand(window, label), item_id_(item_id)
{
}

// Reads replies_ and hangs them under item_id_, so both must be up to date before the call. Redo's
// failure path and undo share it.
void RemoveMarkupCommand::add_replies_()
{
    PdfSession& s = session();
    for (const Reply& reply : std::as_const(replies_)) {
        // A reply whose id carries the prefix returns under that same id. For others no id is
        // passed, and they may get a new one.
        std::optional<QString> reply_id;
        if (reply.item_id.startsWith(markup::REPLY_PREFIX))
            reply_id = reply.item_id;
        add_reply(s, item_id_, reply.text, reply.author, reply_id);
    }
}

// Replies go first, then the item. The local list grows only after a reply is really gone, so if
// the third of four removals fails, exactly two are put back.
void RemoveMarkupCommand::apply_redo()
{
    PdfSession& s = session();
    // Taken before anything is removed: the page and the replies are needed after the item has
    // gone. Reading it afresh also picks up the current reply ids on a redo after an undo.
    const MarkupItem item = find_item(s, item_id_);
    QList<Reply> replies;
    try {
        for (const Reply& reply : item.replies) {
            remove_reply(s, reply.item_id);
            replies.append(reply);
        }
        removed_ = remove_markup(s, item_id_);
    } catch (...) {
        // The thread stays whole when the item itself cannot go.
        replies_ = replies;
        // A second failure while putting replies back is logged here, so it cannot replace the
        // error that started the rollback.
        try {
            add_replies_();
        } catch (...) {
            log_recovered(QStringLiteral("Putting back a comment's replies"), std::current_exception(),
                          QStringLiteral("Already failing; the first error is the one reported."));
        }
        // The list was filled only for add_replies_ to read; a failed step holds no removed
        // replies.
        replies_.clear();
        throw;
    }
    // Stored only once everything has gone.
    page_ = item.page;
    replies_ = replies;
}

// The item must exist again before its replies can be attached, and they need the id it came back
// with. Requires a redo that succeeded, since removed_ is read unchecked.
void RemoveMarkupCommand::apply_undo()
{
    item_id_ = restore_markup(session(), *removed_);
    add_replies_();
}

void RemoveMarkupCommand::notify()
{
    if (done())
        markup_changed(_window, {page_});
    else
        markup_changed(_window, {page_}, item_id_);
}

// ---- Replies ----

ReplyCommand::ReplyCommand(WindowCommandRoles window, const QString& label, const QString& parent_id,
                           const QString& reply_id, const std::optional<QString>& new_text, const QString& author)
    : WindowCommand(window, label), parent_id_(parent_id), reply_id_(reply_id), new_text_(new_text), author_(author)
{
}

// Picks one of three actions. No new text deletes the reply; an empty id, or a reply taken away by
// an undo, adds it; otherwise an existing reply is reworded.
void ReplyCommand::apply_redo()
{
    PdfSession& s = session();
    if (!new_text_) {
        auto [parent, reply] = remove_reply(s, reply_id_);
        // The parent comes from the document, so a deletion can be built without one and undo
        // still knows where the reply belongs.
        parent_id_ = parent;
        removed_ = reply;
    } else if (reply_id_.isEmpty() || undo_removed_) {
        // Empty on the first add, when the document gives out an id. After an undo the earlier id
        // is asked for again.
        std::optional<QString> known;
        if (!reply_id_.isEmpty())
            known = reply_id_;
        reply_id_ = add_reply(s, parent_id_, *new_text_, author_, known);
        undo_removed_ = false;
    } else {
        // Read before the rewording, which passes the current user as author; undo gives the text
        // back to the earlier one.
        const QString author = reply_author(s, reply_id_);
        old_text_ = set_reply_text(s, reply_id_, *new_text_, author_of(_window));
        old_author_ = author;
    }
}

// Tells the cases apart by what redo left behind: no new text means a deletion, a stored old text
// means a rewording, and neither means an addition.
void ReplyCommand::apply_undo()
{
    PdfSession& s = session();
    if (!new_text_) {
        std::optional<QString> known;
        if (removed_->item_id.startsWith(markup::REPLY_PREFIX))
            known = removed_->item_id;
        // Kept because the reply may come back under another id, and the next redo deletes by this
        // one.
        reply_id_ = add_reply(s, parent_id_, removed_->text, removed_->author, known);
        removed_->item_id = reply_id_;
    } else if (old_text_) {
        set_reply_text(s, reply_id_, *old_text_, old_author_);
        old_text_.reset();
    } else {
        remove_reply(s, reply_id_);
        // Without this flag the id, no longer empty, would send the next redo into the rewording
        // branch for a reply that is gone.
        undo_removed_ = true;
    }
}

// No page and no item is named, as the step knows only reply and parent ids.
void ReplyCommand::notify() { markup_changed(_window, {}); }

// ---- Note boxes ----

PopupCommand::PopupCommand(WindowCommandRoles window, const QString& item_id, const std::optional<Rect>& old_box,
                           const Rect& new_box, const QString& label)
    : WindowCommand(window, label), item_id_(item_id), old_(old_box), new_(new_box)
{
}

void PopupCommand::apply_redo() { set_popup(session(), item_id_, new_); }

void PopupCommand::apply_undo()
{
    // An item that had no box keeps the one it was given.
    if (old_)
        set_popup(session(), item_id_, old_);
}

void PopupCommand::notify() { markup_changed(_window, {}); }

// ---- Replacing ----

ReplaceMarkupCommand::ReplaceMarkupCommand(WindowCommandRoles window, const MarkupSpec& old_spec,
                                           const MarkupSpec& new_spec, const QString& label)
    : WindowCommand(window, label), old_(old_spec), new_(new_spec)
{
}

// Only steps whose label starts with "Nudge" can merge. Qt never tries to merge a command whose id
// is -1, so other replacements stay separate undo steps.
int ReplaceMarkupCommand::id() const { return text().startsWith(QLatin1String("Nudge")) ? NUDGE_ID : -1; }

// Joins two nudges when the second starts from the mark the first ended with. Moves from A to B
// and from B to C become one from A to C: old_ is left alone, so a single undo returns to A.
bool ReplaceMarkupCommand::mergeWith(const QUndoCommand* other)
{
    const auto* next = dynamic_cast<const ReplaceMarkupCommand*>(other);
    // A nudge that failed changed nothing and has nothing to add.
    if (!next || !next->done() || !done() || next->old_.mark_id != new_.mark_id)
        return false;
    new_ = next->new_;
    return true;
}

void ReplaceMarkupCommand::apply_redo() { replace_markup(session(), old_, new_); }

void ReplaceMarkupCommand::apply_undo() { replace_markup(session(), new_, old_); }

void ReplaceMarkupCommand::notify()
{
    // Both pages are named in case the replacement sits on another one; the selection follows
    // whichever version is now in the document.
    markup_changed(_window, {old_.page, new_.page}, done() ? new_.mark_id : old_.mark_id);
}

// ---- Flattening ----

FlattenPagesCommand::FlattenPagesCommand(WindowCommandRoles window, const QList<int>& pages)
    : WindowCommand(window, pages.size() == 1 ? QStringLiteral("Flatten Page") : QStringLiteral("Flatten All Pages")),
      pages_(pages)
{
}

void FlattenPagesCommand::apply_redo()
{
    PdfSession& s = session();
    // Filled page by page and handed to done_pages_ only when every page has succeeded.
    QList<QList<Flattened>> done_pages;
    try {
        for (int page : std::as_const(pages_))
            done_pages.append(flatten_page(s, page));
    } catch (...) {
        // The pages already flattened go back, so the failed step leaves nothing half done.
        for (auto it = done_pages.crbegin(); it != done_pages.crend(); ++it) {
            // Caught per page, so one page that cannot be restored does not keep the others from
            // being tried.
            try {
                unflatten_page(s, *it);
            } catch (...) {
                log_recovered(QStringLiteral("Undoing a page's flattening after a failure"), std::current_exception(),
                              QStringLiteral("Already failing; the first error is the one reported."));
            }
        }
        throw;
    }
    done_pages_ = done_pages;
}

// Pages are restored last to first, the same order as the rollback in redo.
void FlattenPagesCommand::apply_undo()
{
    PdfSession& s = session();
    for (auto it = done_pages_.crbegin(); it != done_pages_.crend(); ++it)
        unflatten_page(s, *it);
}

void FlattenPagesCommand::notify()
{
    markup_changed(_window, QSet<int>(pages_.cbegin(), pages_.cend()));
}

FlattenMarkupCommand::FlattenMarkupCommand(WindowCommandRoles window, const QString& item_id, const QString& label)
    : WindowCommand(window, QStringLiteral("Flatten ") + label), item_id_(item_id)
{
}

// Takes the parent and list as arguments because redo's rollback uses the replies removed so far
// and undo uses the stored ones.
void FlattenMarkupCommand::restore_replies_(const QString& parent_id, const QList<Reply>& replies)
{
    PdfSession& s = session();
    for (const Reply& reply : replies) {
        std::optional<QString> reply_id;
        if (reply.item_id.startsWith(markup::REPLY_PREFIX))
            reply_id = reply.item_id;
        add_reply(s, parent_id, reply.text, reply.author, reply_id);
    }
}

void FlattenMarkupCommand::apply_redo()
{
    PdfSession& s = session();
    // Replies would be left pointing at nothing: they go with the item and come back with it.
    const QList<Reply> replies = find_item(s, item_id_).replies;
    // Holds only replies already removed, so a rollback does not add one that is still there.
    QList<Reply> removed;
    try {
        for (const Reply& reply : replies) {
            remove_reply(s, reply.item_id);
            removed.append(reply);
        }
        flattened_ = flatten_markup(s, item_id_);
    } catch (...) {
        try {
            restore_replies_(item_id_, removed);
        } catch (...) {
            log_recovered(QStringLiteral("Putting back a comment's replies"), std::current_exception(),
                          QStringLiteral("Already failing; the first error is the one reported."));
        }
        throw;
    }
    replies_ = removed;
}

void FlattenMarkupCommand::apply_undo()
{
    // The item comes first, then its id, then the replies that hang on that id.
    unflatten_markup(session(), flattened_->spec, flattened_->contents_before);
    item_id_ = flattened_->spec.mark_id;
    restore_replies_(item_id_, replies_);
}

void FlattenMarkupCommand::notify()
{
    // Empty until a flattening has succeeded; before that there is no page to name.
    if (!flattened_)
        return;
    if (done())
        markup_changed(_window, {flattened_->spec.page});
    else
        markup_changed(_window, {flattened_->spec.page}, flattened_->spec.mark_id);
}

// ---- Other programs' comments ----

EditForeignTextCommand::EditForeignTextCommand(WindowCommandRoles window, const QString& item_id, int page,
                                               const QString& new_text)
    : WindowCommand(window, QStringLiteral("Edit Comment")), item_id_(item_id), page_(page), new_text_(new_text)
{
}

void EditForeignTextCommand::apply_redo()
{
    PdfSession& s = session();
    // Looked up before the text is written, because the write passes the current user's name as
    // author.
    const QString author = find_item(s, item_id_).author;
    old_text_ = set_foreign_text(s, item_id_, new_text_, author_of(_window));
    old_author_ = author;
}

void EditForeignTextCommand::apply_undo() { set_foreign_text(session(), item_id_, old_text_, old_author_); }

void EditForeignTextCommand::notify() { markup_changed(_window, {page_}, item_id_); }

// ---- Erasing ----

EraseInkCommand::EraseInkCommand(WindowCommandRoles window, const QList<Change>& changes)
    : WindowCommand(window, QStringLiteral("Erase Drawing")), changes_(changes)
{
}

void EraseInkCommand::apply_redo()
{
    PdfSession& s = session();
    // A change without a second spec means nothing was left of the drawing, so it is removed. Undo
    // adds it back in that case and swaps the two specs in the other.
    for (const auto& [old_spec, new_spec] : std::as_const(changes_)) {
        if (new_spec)
            replace_markup(s, old_spec, *new_spec);
        else
            remove_markup(s, old_spec.mark_id);
    }
}

void EraseInkCommand::apply_undo()
{
    PdfSession& s = session();
    for (const auto& [old_spec, new_spec] : std::as_const(changes_)) {
        if (new_spec)
            replace_markup(s, *new_spec, old_spec);
        else
            add_markup(s, old_spec);
    }
}

void EraseInkCommand::notify()
{
    // The pages of the old specs, since those exist for removed drawings too.
    QSet<int> pages;
    for (const auto& change : std::as_const(changes_))
        pages.insert(change.first.page);
    markup_changed(_window, pages);
}

}  // namespace vivuruzoriz
