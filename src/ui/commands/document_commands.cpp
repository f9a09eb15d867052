#include "ui/commands/document_commands.h"

#include "core/document/properties.h"
#include "core/editing/drawings.h"
#include "core/navigation/links.h"
#include "ui/commands/notifications.h"

namespace vivuruzoriz {

PageLabelsCommand::PageLabelsCommand(WindowCommandRoles window, const QList<LabelRule>& old_rules,
                                     const QList<LabelRule>& new_rules)
    : WindowCommand(window, new_rules.isEmpty() ? QStringLiteral("Remove Page Labels")
                                                : QStringLiteral("Set Page Labels")),
      old_(old_rules),
      new_(new_rules)
{
}

void PageLabelsCommand::apply_redo()
{
    PdfSession& s = session();
    auto saved = save_page_labels(s);
    set_rules(s, new_);
    saved_ = std::move(saved);
}

void PageLabelsCommand::apply_undo()
{
    if (saved_)
        restore_page_labels(session(), saved_);
    else
        set_rules(session(), old_);
}

void PageLabelsCommand::notify() { refresh_labels(_window); }

LinksCommand::LinksCommand(WindowCommandRoles window, const QList<PageLink>& removed, const QList<PageLink>& added,
                           const QString& label)
    : WindowCommand(window, label), removed_(removed), added_(added)
{
}

void LinksCommand::swap_(const QList<PageLink>& off, const QList<PageLink>& on)
{
    if (!off.isEmpty())
        delete_links_at(session(), off);
    if (!on.isEmpty())
        insert_links(session(), on);
}

void LinksCommand::apply_redo() { swap_(removed_, added_); }

void LinksCommand::apply_undo() { swap_(added_, removed_); }

void LinksCommand::notify()
{
    QSet<int> pages;
    for (const PageLink& link : removed_ + added_)
        pages.insert(link.first);
    links_changed(_window, pages);
}

SetMetadataCommand::SetMetadataCommand(WindowCommandRoles window, const QMap<QString, QString>& old_values,
                                       const QMap<QString, QString>& new_values)
    : WindowCommand(window, QStringLiteral("Change Document Properties")), old_(old_values), new_(new_values)
{
}

void SetMetadataCommand::apply_redo() { set_metadata(session(), new_); }

void SetMetadataCommand::apply_undo() { set_metadata(session(), old_); }

SetProtectionCommand::SetProtectionCommand(WindowCommandRoles window, const PendingProtection& protection,
                                           const QString& label)
    : WindowCommand(window, label), new_(protection)
{
    if (PdfSession* s = window ? window.steps().session() : nullptr)
        previous_ = s->pending_protection();
}

void SetProtectionCommand::apply_redo()
{
    PdfSession& s = session();
    const bool was_modified = s.is_modified();
    s.set_protection(new_);
    was_modified_ = was_modified;
    file_version_ = s.file_version();
}

void SetProtectionCommand::apply_undo()
{
    // The previous value was accepted when it was set; putting it back checks it again
    // only through the same rules, which it passed.
    PdfSession& s = session();
    s.set_protection(previous_);
    // Setting a protection marks the session changed. Left so, a document this step found
    // unchanged would stay "changed", and Save As of a signed file would rewrite it and
    // break its signatures instead of copying it. After a save in between, the file holds
    // what is being undone, so the document differs from it.
    s.set_modified(was_modified_ || s.file_version() != file_version_);
}

void SetProtectionCommand::notify() { protection_changed(_window); }

}  // namespace vivuruzoriz
