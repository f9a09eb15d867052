#include "ui/commands/notifications.h"

#include "ui/pages/organize_grid.h"
#include "ui/shell/main_window.h"
#include "ui/text/text_tools.h"
#include "ui/viewer/thumbnail_list.h"

#include <QStatusBar>

namespace vivuruzoriz {

void protection_changed(MainWindow& window)
{
    PdfSession* s = window.session();
    if (!s)
        return;
    QString text;
    if (std::holds_alternative<std::monostate>(s->pending_protection()))
        text = QStringLiteral("Password protection unchanged.");
    else if (std::holds_alternative<RemoveProtection>(s->pending_protection()))
        text = QStringLiteral("Password protection will be removed when you save.");
    else
        text = QStringLiteral("Password protection will be applied when you save.");
    window.statusBar()->showMessage(text, 8000);
}

void links_changed(MainWindow& window) { window.text_tools->refresh_links(); }

void refresh_labels(MainWindow& window)
{
    if (!window.session())
        return;
    // The page lists read the labels from the document themselves.
    if (window.thumbnails)
        window.thumbnails->refresh_labels();
    if (window.organizer)
        window.organizer->refresh_labels();
}

}  // namespace vivuruzoriz
