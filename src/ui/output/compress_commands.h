#pragma once
// The window's Compress PDF (in place or as a smaller copy) and Space Usage commands.
#include "core/output/optimize.h"
#include "ui/services/roles.h"

#include <QObject>
#include <QString>

#include <functional>

class QAction;
class QDialog;

namespace vivuruzoriz {

using CompressCommandsRoles = Roles<DocumentSteps, UserMessages, PageSelection, UserLibraries, FeatureActions>;

class CompressCommands : public QObject {
    Q_OBJECT
public:
    explicit CompressCommands(CompressCommandsRoles window);
    // Runs a dialog; tests replace it with scripted answers.
    std::function<int(QDialog&)> run_dialog;
    QAction* act_space_usage = nullptr;

    void reduce_size_dialog();
    // True when the document was replaced by its compressed form.
    bool compress_document(const optimize::ReduceOptions& options, qint64 before = 0);
    // True when the copy was written.
    bool reduce_size_to(const QString& target, const optimize::ReduceOptions& options);
    void space_usage_dialog();

private:
    void critical_(const QString& title, const QString& text);
    CompressCommandsRoles window_;
};

CompressCommands& install_compress_commands(CompressCommandsRoles window);

}  // namespace vivuruzoriz
