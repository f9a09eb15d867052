#pragma once
// Undo steps over what the document says about itself: page labels, links, properties
// and the protection the next save applies.
#include "core/document/session.h"
#include "core/navigation/links.h"
#include "core/pages/page_labels.h"
#include "ui/commands/window_command.h"

#include <QList>
#include <QMap>
#include <QString>

#include <memory>

namespace vivuruzoriz {


class PageLabelsCommand : public WindowCommand {
public:
    PageLabelsCommand(WindowCommandRoles window, const QList<LabelRule>& old_rules, const QList<LabelRule>& new_rules);

protected:
    void apply_redo() override;
    void apply_undo() override;
    void notify() override;

private:
    QList<LabelRule> old_;
    QList<LabelRule> new_;
    // The labels exactly as the file had them: rules cannot express every file's labels.
    std::shared_ptr<const SavedPageLabels> saved_;
};

class LinksCommand : public WindowCommand {
public:
    LinksCommand(WindowCommandRoles window, const QList<PageLink>& removed, const QList<PageLink>& added,
                 const QString& label);

protected:
    void apply_redo() override;
    void apply_undo() override;
    void notify() override;

private:
    void swap_(const QList<PageLink>& off, const QList<PageLink>& on);

    QList<PageLink> removed_;
    QList<PageLink> added_;
};

class SetMetadataCommand : public WindowCommand {
public:
    SetMetadataCommand(WindowCommandRoles window, const QMap<QString, QString>& old_values,
                       const QMap<QString, QString>& new_values);

protected:
    void apply_redo() override;
    void apply_undo() override;

private:
    QMap<QString, QString> old_;
    QMap<QString, QString> new_;
};

class SetProtectionCommand : public WindowCommand {
public:
    // Reads the pending protection of the shown document: build it right before pushing.
    SetProtectionCommand(WindowCommandRoles window, const PendingProtection& protection, const QString& label);

protected:
    void apply_redo() override;
    void apply_undo() override;
    void notify() override;

private:
    PendingProtection new_;
    PendingProtection previous_;
    bool was_modified_ = false;
    int file_version_ = 0;
};

}  // namespace vivuruzoriz
