/*
 * Declares commands whose constructors only store what to do; the protected apply methods touch
 * the document and notify reports the result. Optional members are filled by redo with what undo
 * will need. All but the two flattening steps declare their change as one at the annotation level,
 * for the signing code. Steps refer to items by id, and some update that id after an undo.
 */
#pragma once
// Undo steps over markup items, their replies, note boxes and flattening. Each tells the
// window which pages' comments changed afterwards.
#include "core/markup/markup.h"
#include "ui/commands/window_command.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <utility>

namespace vivuruzoriz {


// Holds the complete spec, so a redo adds the same item under the same mark id that undo removes.
class AddMarkupCommand : public WindowCommand {
public:
    AddMarkupCommand(WindowCommandRoles window, const MarkupSpec& spec);
    signing::ChangeLevel change_level() const override { return signing::ChangeLevel::Annotations; }

protected:
    void apply_redo() override;
    void apply_undo() override;
    void notify() override;

private:
    MarkupSpec spec_;
};

// Takes an item off together with its thread of replies, and brings both back on undo.
class RemoveMarkupCommand : public WindowCommand {
public:
    RemoveMarkupCommand(WindowCommandRoles window, const QString& item_id, const QString& label);
    signing::ChangeLevel change_level() const override { return signing::ChangeLevel::Annotations; }

    // Another program's annotation comes back under a new id, which the step follows.
    QString item_id() const { return item_id_; }

protected:
    void apply_redo() override;
    void apply_undo() override;
    void notify() override;

private:
    // Attaches replies_ to the item now named by item_id_.
    void add_replies_();

    // Replaced by undo with the id the restored item received, so a later redo finds it.
    QString item_id_;
    // Known only after the first successful redo; 0 until then.
    int page_ = 0;
    // What remove_markup returned; undo needs it to rebuild the item.
    std::optional<Removed> removed_;
    QList<Reply> replies_;
};

class ReplyCommand : public WindowCommand {
public:
    // No new text: delete the reply. No reply id: add one to the parent. Else: reword it.
    ReplyCommand(WindowCommandRoles window, const QString& label, const QString& parent_id = {},
                 const QString& reply_id = {}, const std::optional<QString>& new_text = std::nullopt,
                 const QString& author = {});
    signing::ChangeLevel change_level() const override { return signing::ChangeLevel::Annotations; }

    // For an addition built without an id this is empty until the first redo.
    QString reply_id() const { return reply_id_; }

protected:
    void apply_redo() override;
    void apply_undo() override;
    void notify() override;

private:
    // For a deletion, overwritten by redo with the parent found in the document.
    QString parent_id_;
    QString reply_id_;
    // None means delete; an empty string is still a text.
    std::optional<QString> new_text_;
    QString author_;
    // Set only while a rewording is in effect. Undo clears it, and its presence is how undo knows
    // there is a text to put back.
    std::optional<QString> old_text_;
    QString old_author_;
    // The deleted reply with its text and author, filled by redo.
    std::optional<Reply> removed_;
    // True between the undo of an addition and its redo, which then adds the reply again under the
    // known id.
    bool undo_removed_ = false;
};

// Moves or gives an item's note box. When there was none before, undo changes nothing and the box
// stays.
class PopupCommand : public WindowCommand {
public:
    // Boxes unrotated; old none when the item had no note box.
    PopupCommand(WindowCommandRoles window, const QString& item_id, const std::optional<Rect>& old_box, const Rect& new_box,
                 const QString& label);
    signing::ChangeLevel change_level() const override { return signing::ChangeLevel::Annotations; }

protected:
    void apply_redo() override;
    void apply_undo() override;
    void notify() override;

private:
    QString item_id_;
    std::optional<Rect> old_;
    Rect new_;
};

// Swaps one version of an item for another; undo makes the same call with the two specs exchanged.
class ReplaceMarkupCommand : public WindowCommand {
public:
    // Shared by nudge steps, since Qt offers a command for merging only to one with the same id.
    static constexpr int NUDGE_ID = 7301;

    ReplaceMarkupCommand(WindowCommandRoles window, const MarkupSpec& old_spec, const MarkupSpec& new_spec,
                         const QString& label);
    signing::ChangeLevel change_level() const override { return signing::ChangeLevel::Annotations; }

    int id() const override;
    bool mergeWith(const QUndoCommand* other) override;

    // Stays the starting point when later nudges are merged in; only new_spec moves on.
    const MarkupSpec& old_spec() const { return old_; }
    const MarkupSpec& new_spec() const { return new_; }

protected:
    void apply_redo() override;
    void apply_undo() override;
    void notify() override;

private:
    MarkupSpec old_;
    MarkupSpec new_;
};

// Flattens several pages as one step: either all of them are flattened or the finished ones are
// rolled back.
class FlattenPagesCommand : public WindowCommand {
public:
    FlattenPagesCommand(WindowCommandRoles window, const QList<int>& pages);

protected:
    void apply_redo() override;
    void apply_undo() override;
    void notify() override;

private:
    QList<int> pages_;
    // One list per flattened page, in the order of pages_; undo reads it backwards.
    QList<QList<Flattened>> done_pages_;
};

// Rewords a comment and records the current user as its author; undo restores both the text and
// the earlier author.
class EditForeignTextCommand : public WindowCommand {
public:
    EditForeignTextCommand(WindowCommandRoles window, const QString& item_id, int page, const QString& new_text);
    signing::ChangeLevel change_level() const override { return signing::ChangeLevel::Annotations; }

protected:
    void apply_redo() override;
    void apply_undo() override;
    void notify() override;

private:
    QString item_id_;
    int page_ = 0;
    QString new_text_;
    // Text and author as they were before the latest redo.
    QString old_text_;
    QString old_author_;
};

// One eraser stroke over freehand drawings: each cut drawing is replaced by what is left
// of it, or removed when nothing is.
class EraseInkCommand : public WindowCommand {
public:
    using Change = std::pair<MarkupSpec, std::optional<MarkupSpec>>;

    EraseInkCommand(WindowCommandRoles window, const QList<Change>& changes);
    signing::ChangeLevel change_level() const override { return signing::ChangeLevel::Annotations; }

    const QList<Change>& changes() const { return changes_; }

protected:
    void apply_redo() override;
    void apply_undo() override;
    void notify() override;

private:
    // The second spec of a pair is none when the whole drawing was erased.
    QList<Change> changes_;
};

// Flattens one item. Its replies cannot outlive it, so they are removed first and kept for undo.
class FlattenMarkupCommand : public WindowCommand {
public:
    FlattenMarkupCommand(WindowCommandRoles window, const QString& item_id, const QString& label);

protected:
    void apply_redo() override;
    void apply_undo() override;
    void notify() override;

private:
    void restore_replies_(const QString& parent_id, const QList<Reply>& replies);

    // Follows the id of the restored item after an undo.
    QString item_id_;
    // Holds the item's spec and the earlier contents, both needed by undo. It stays filled after
    // an undo, so notify can still name the page.
    std::optional<Flattened> flattened_;
    QList<Reply> replies_;
};

}  // namespace vivuruzoriz
