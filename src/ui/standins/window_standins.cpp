// Window methods whose features land later; each is a stand-in.
#include "ui/shell/main_window.h"

#include <QFileInfo>

namespace vivuruzoriz {

// Stand-in until the Digital ID dialog lands: says why the file cannot be opened yet.
std::unique_ptr<PdfSession> MainWindow::open_certificate_encrypted(const QString& path)
{
    window_dialogs().box(this, QMessageBox::Critical, QStringLiteral("Can't Open File"),
                         QStringLiteral("%1 is encrypted for certain people; opening it needs a Digital ID.")
                             .arg(QFileInfo(path).fileName()),
                         QMessageBox::Ok, QMessageBox::Ok);
    return nullptr;
}

}  // namespace vivuruzoriz
