#pragma once
// Undo steps over the page structure: move, delete, insert, rotate and crop.
#include "core/pages/page_structure.h"
#include "ui/commands/window_command.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace vivuruzoriz {


// A step whose operation returns a page map: the window remaps its page view and lists,
// moves to the focus page and selects the given pages (or the focus alone).
class PageStructureCommand : public WindowCommand {
public:
    using WindowCommand::WindowCommand;

protected:
    void changed(const PageMap& map, int focus, const std::optional<QList<int>>& select = std::nullopt);
    void notify() override;

private:
    PageMap map_;
    int focus_ = 0;
    std::optional<QList<int>> select_;
};

class MovePagesCommand : public PageStructureCommand {
public:
    // order[new] = old index; moved: the pages the user moved (old indices).
    MovePagesCommand(WindowCommandRoles window, const QList<int>& order, const QList<int>& moved);

protected:
    void apply_redo() override;
    void apply_undo() override;

private:
    QList<int> order_;
    QList<int> moved_;
};

class DeletePagesCommand : public PageStructureCommand {
public:
    // successors: deleted page -> the page their links and bookmarks go to instead.
    DeletePagesCommand(WindowCommandRoles window, const QList<int>& pages, const QMap<int, int>& successors = {});

protected:
    void apply_redo() override;
    void apply_undo() override;

private:
    QList<int> pages_;
    QMap<int, int> successors_;
    RemovedPages removed_;
};

class InsertBlankPageCommand : public PageStructureCommand {
public:
    InsertBlankPageCommand(WindowCommandRoles window, int index);

protected:
    void apply_redo() override;
    void apply_undo() override;

private:
    int index_;
};

class InsertPdfPagesCommand : public PageStructureCommand {
public:
    // The bytes are read before the step is made, so a redo never needs the source file.
    InsertPdfPagesCommand(WindowCommandRoles window, const QByteArray& data, int index, const QString& name,
                          const std::optional<QString>& password = std::nullopt);
    // The pages take the page labels of the pages they replace.
    void join_label_range() { join_label_range_ = true; }

protected:
    void apply_redo() override;
    void apply_undo() override;

private:
    QByteArray data_;
    int index_;
    QString name_;
    std::optional<QString> password_;  // only here, in memory
    int count_ = 0;
    bool join_label_range_ = false;
    QStringList attached_;  // names the file's attached files got here

    void carry_attachments_();
};

class RotatePagesCommand : public PageStructureCommand {
public:
    // degrees: a multiple of 90, positive clockwise.
    RotatePagesCommand(WindowCommandRoles window, const QList<int>& pages, int degrees);

protected:
    void apply_redo() override;
    void apply_undo() override;

private:
    void rotate_(int degrees);

    QList<int> pages_;
    int degrees_;
};

class CropCommand : public PageStructureCommand {
public:
    // options: margins on the page as shown, or a rectangle in unrotated page coordinates.
    CropCommand(WindowCommandRoles window, const QList<int>& pages, const CropOptions& options,
                const QString& label = QStringLiteral("Crop Pages"));

protected:
    void apply_redo() override;
    void apply_undo() override;

private:
    void changed_();

    QList<int> pages_;
    CropOptions options_;
    std::optional<CropRecord> old_boxes_;
    CropRecord new_boxes_;
};

}  // namespace vivuruzoriz
