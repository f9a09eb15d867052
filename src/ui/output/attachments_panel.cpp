/*
 * Shows the attachments of the current document and lets the user save, add and remove them. The
 * document itself is the only record: refresh() rebuilds the list from it, and each row carries
 * the attachment's name, which the save and remove steps use to find the file again. Adding and
 * removing run inside a snapshot command that is pushed as a step only if the edit succeeded, and
 * the list is then rebuilt either way.
 */
#include "ui/output/attachments_panel.h"

#include "core/base/errors.h"
#include "core/output/attachments.h"
#include "core/output/portfolio.h"
#include "core/storage/settings.h"
#include "ui/commands/content_commands.h"
#include "ui/services/window_dialogs.h"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIODevice>
#include <QLabel>
#include <QListWidget>
#include <QListWidgetItem>
#include <QMainWindow>
#include <QPushButton>
#include <QVBoxLayout>

namespace vivuruzoriz {

AttachmentsPanel::AttachmentsPanel(AttachmentsPanelRoles window) : QWidget(window.messages().frame()), window_(window)
{
    auto* layout = new QVBoxLayout(this);
    heading = new QLabel(this);
    layout->addWidget(heading);
    list = new QListWidget(this);
    layout->addWidget(list, 1);
    auto* row = new QHBoxLayout;
    save_button = new QPushButton(QStringLiteral("Save As\u2026"), this);
    save_button->setToolTip(QStringLiteral("Save a copy of the attached file (VivuruzoRIZ never runs attachments)"));
    add_button = new QPushButton(QStringLiteral("Add\u2026"), this);
    remove_button = new QPushButton(QStringLiteral("Remove"), this);
    for (QPushButton* b : {save_button, add_button, remove_button})
        row->addWidget(b);
    layout->addLayout(row);

    connect(save_button, &QPushButton::clicked, this, [this] { save_selected(); });
    connect(add_button, &QPushButton::clicked, this, [this] { add_files(); });
    connect(remove_button, &QPushButton::clicked, this, [this] { remove_selected(); });
    connect(list, &QListWidget::itemDoubleClicked, this, [this] { save_selected(); });
}

// Without a document the list and heading are left empty and Add is off. Save As and Remove stay
// enabled but return early, as no row is selected.
void AttachmentsPanel::refresh()
{
    list->clear();
    PdfSession* session = window_.steps().session();
    add_button->setEnabled(session != nullptr);
    if (!session) {
        heading->clear();
        return;
    }
    const QList<Attachment> files = attachments(session->doc());
    // Three files in a portfolio read "PDF Portfolio: 3 attached files"; one file in a plain
    // document reads "1 attached file".
    heading->setText((is_portfolio(session->doc()) ? QStringLiteral("PDF Portfolio: ") : QString()) +
                     QStringLiteral("%1 attached %2")
                         .arg(files.size())
                         .arg(files.size() == 1 ? QStringLiteral("file") : QStringLiteral("files")));
    for (const Attachment& file : files) {
        auto* item = new QListWidgetItem(QStringLiteral("%1   (%2)").arg(file.name, kilobytes(file.size, true)), list);
        // The visible text also holds the size, so the bare name is kept apart for looking the
        // attachment up.
        item->setData(Qt::UserRole, file.name);
    }
}

bool AttachmentsPanel::worth_showing() const
{
    const PdfSession* session = window_.steps().session();
    return session && (is_portfolio(session->doc()) || !attachments(session->doc()).isEmpty());
}

void AttachmentsPanel::save_selected()
{
    PdfSession* session = window_.steps().session();
    QListWidgetItem* item = list->currentItem();
    if (!session || !item)
        return;
    const QString name = item->data(Qt::UserRole).toString();
    // Attached files encrypted on their own are unlocked when the first one is opened.
    QString prompt = QStringLiteral("The attached files are password protected.");
    // Asks until the attachments are unlocked or the user cancels. A wrong password only replaces
    // the prompt with the error's message for the next round; other errors leave the method.
    while (attachments_locked(session->doc())) {
        const std::optional<QString> password = window_dialogs().password(
            window_.messages().frame(), QStringLiteral("Password Required"), prompt + QStringLiteral("\n\nEnter the password:"));
        if (!password)
            return;
        try {
            unlock_attachments(session->doc(), *password);
        } catch (const WrongPassword& e) {
            prompt = e.message();
        }
    }
    window_.files().save_attachment(name, attachment_data(session->doc(), name));
}

// With no paths given the user is asked for them; a given list skips the dialog.
void AttachmentsPanel::add_files(std::optional<QStringList> paths)
{
    if (!window_.steps().session())
        return;
    if (!paths)
        paths = window_dialogs().open_files(window_.messages().frame(), QStringLiteral("Attach Files"), window_.libraries().user_settings()->last_directory,
                                            QStringLiteral("All files (*)"));
    // Stops before a command is made, so choosing nothing adds no undo step.
    if (paths->isEmpty())
        return;
    const QStringList files = *paths;
    try {
        auto command = DocumentSnapshotCommand::applied(
            window_,
            [files](PdfSession& session) {
                for (const QString& path : files) {
                    QFile file(path);
                    // The first unreadable file ends the whole batch: the throw skips
                    // push_command, and the handler below reports the file's name and the system's
                    // reason.
                    if (!file.open(QIODevice::ReadOnly))
                        throw PdfError(QStringLiteral("%1 couldn't be read: %2")
                                           .arg(QFileInfo(path).fileName(), file.errorString()));
                    // Only the file name is stored as the attachment's name; the folder it came
                    // from is dropped.
                    attach_file(session.doc(), QFileInfo(path).fileName(), file.readAll());
                }
                session.mark_modified();
            },
            QStringLiteral("Attach Files"));
        // release() gives up ownership, so the pushed command belongs to the undo side from here
        // on.
        window_.steps().push_command(command.release());
    } catch (...) {
        window_.messages().report_error(QStringLiteral("Attach Files"), std::current_exception());
    }
    // Also runs after a failure, so the list shows what the document really holds.
    refresh();
}

void AttachmentsPanel::remove_selected()
{
    QListWidgetItem* item = list->currentItem();
    if (!window_.steps().session() || !item)
        return;
    // Copied out of the row because refresh() deletes the list's items, and because both the edit
    // and the error report need it.
    const QString name = item->data(Qt::UserRole).toString();
    try {
        auto command = DocumentSnapshotCommand::applied(
            window_,
            [name](PdfSession& session) {
                remove_attachment(session.doc(), name);
                session.mark_modified();
            },
            QStringLiteral("Remove %1").arg(name));
        window_.steps().push_command(command.release());
    } catch (...) {
        window_.messages().report_error(QStringLiteral("Remove %1").arg(name), std::current_exception());
    }
    refresh();
}

}  // namespace vivuruzoriz
