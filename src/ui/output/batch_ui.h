#pragma once
// Batch work from the window: many files turned into PDFs, many PDFs given recognized
// text, and files collected into a portfolio. FileListDialog is the shared file list.
#include "core/output/batch.h"
#include "ui/services/roles.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QFormLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace vivuruzoriz {

using BatchUiRoles = Roles<DocumentSteps, UserMessages, PageSelection, FileOperations, UserLibraries, FeatureActions>;

class FileListDialog : public QDialog {
    Q_OBJECT

public:
    FileListDialog(BatchUiRoles window, const QString& title, const QString& intro,
                   const QString& file_filter = QStringLiteral("All files (*)"), bool folder = true,
                   const QString& ok_text = QStringLiteral("Start"));

    QStringList files() const;
    void add_paths(const QStringList& paths);

    QFormLayout* form = nullptr;
    QLineEdit* folder = nullptr;  // present also when its row is not shown
    QListWidget* list = nullptr;
    QLabel* error = nullptr;
    QPushButton* ok = nullptr;
    QPushButton *add_files_button = nullptr, *add_folder_button = nullptr, *remove_button = nullptr;
    QPushButton *up_button = nullptr, *down_button = nullptr, *browse_button = nullptr;
    // The folder question of "Add Folder…" and "Browse…" (title, start); tests answer it.
    std::function<QString(const QString&, const QString&)> choose_folder;

    void accept() override;

private:

    BatchUiRoles window_;
    QString filter_;
    bool folder_row_;
};

class BatchUi {
public:
    explicit BatchUi(BatchUiRoles window);

    QList<BatchResult> create_multiple(std::optional<QStringList> files = std::nullopt,
                                       std::optional<QString> folder = std::nullopt);
    // folder none with given files: each file is replaced by its new version.
    QList<BatchResult> ocr_multiple(std::optional<QStringList> files = std::nullopt,
                                    std::optional<QString> folder = std::nullopt,
                                    std::optional<QString> language = std::nullopt);
    std::optional<QString> portfolio(std::optional<QStringList> files = std::nullopt,
                                     std::optional<QString> target = std::nullopt);
    // Enhance (mode "scan" or "camera") as one undo step; pages none asks in a dialog.
    // True when the run completed and its step was pushed.
    bool enhance(const QString& mode, std::optional<QList<int>> pages = std::nullopt,
                 std::optional<bool> color = std::nullopt);
    void _summary(const QString& title, const QList<BatchResult>& results, const std::optional<QString>& folder);

    // How the file-list dialog runs; tests answer it.
    std::function<int(QDialog&)> run_dialog;

private:
    BatchUiRoles window_;
};

// The summary box's text: the count, then the files not done and the notes, the first
// dozen of each; a file's folder is named where another file has the same name.
QString batch_summary(const QList<BatchResult>& results, const std::optional<QString>& folder);
// Every file and what became of it, by whole path, for the box's details; empty when the
// text already lists every failure and note.
QString batch_summary_details(const QList<BatchResult>& results);

// Binds the window's batch and portfolio actions.
void install_batch_commands(BatchUiRoles window, BatchUi& batch);

}  // namespace vivuruzoriz
