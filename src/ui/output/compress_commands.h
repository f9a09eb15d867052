#pragma once
// The window's Compress PDF (in place or as a smaller copy) and Space Usage commands.
#include "core/output/optimize.h"

#include <QObject>
#include <QString>

#include <functional>

class QAction;
class QDialog;

namespace vivuruzoriz {

class WindowServices;

class CompressCommands : public QObject {
    Q_OBJECT
public:
    explicit CompressCommands(WindowServices& window);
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
    WindowServices& window_;
};

CompressCommands& install_compress_commands(WindowServices& window);

}  // namespace vivuruzoriz
