// The window's commands over the profile's signature and stamp libraries.
#include "core/storage/settings.h"
#include "ui/shell/main_window.h"

#include "ui/markup/signature_capture.h"
#include "ui/markup/signature_manager.h"
#include "ui/markup/stamp_dialogs.h"

#include <QDialog>

namespace vivuruzoriz {

// Runs modal dialogs over the stored signatures and stamps. A capture reaches the library only
// when its dialog is accepted with an image, while the two managers are handed the markup
// controller and report nothing back.
bool MainWindow::create_signature(const QString& kind)
{
    SignatureCaptureDialog dialog(kind, settings->user_name, this);
    if (dialog.exec() != QDialog::Accepted || !dialog.png())
        return false;
    try {
        signature_library->add(*dialog.png(), kind, dialog.label());
    } catch (...) {
        // The kind "initials" picks the first title; any other kind is reported as a signature.
        report_error(kind == QLatin1String("initials") ? QStringLiteral("New Initials") : QStringLiteral("New Signature"),
                     std::current_exception());
        return false;
    }
    return true;
}

void MainWindow::manage_signatures()
{
    SignatureManagerDialog dialog(this, markup);
    dialog.exec();
}

void MainWindow::manage_stamps()
{
    StampManagerDialog dialog(this, markup);
    dialog.exec();
}

}  // namespace vivuruzoriz
