#pragma once
// The Attachments pane: the files attached to the shown document, saved out as copies,
// attached and removed as undo steps. Attached files are never opened or run.
#include "ui/services/roles.h"

#include <QStringList>
#include <QWidget>

#include <optional>

class QLabel;
class QListWidget;
class QPushButton;

namespace vivuruzoriz {

using AttachmentsPanelRoles = Roles<DocumentSteps, UserMessages, PageSelection, FileOperations, UserLibraries>;

class AttachmentsPanel : public QWidget {
    Q_OBJECT

public:
    explicit AttachmentsPanel(AttachmentsPanelRoles window);

    void refresh();
    void save_selected();
    void add_files(std::optional<QStringList> paths = std::nullopt);
    void remove_selected();
    // The shown document is a portfolio or has attached files.
    bool worth_showing() const;

    QLabel* heading = nullptr;
    QListWidget* list = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* add_button = nullptr;
    QPushButton* remove_button = nullptr;

private:
    AttachmentsPanelRoles window_;
};

}  // namespace vivuruzoriz
