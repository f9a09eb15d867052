#include "ui/commands/notifications.h"

#include "ui/pages/organize_grid.h"
#include "ui/shell/window_host.h"
#include "ui/text/text_tools.h"
#include "ui/viewer/thumbnail_list.h"

#include <QMainWindow>
#include <QStatusBar>

namespace vivuruzoriz {

void protection_changed(WindowHost& window)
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
    window.frame()->statusBar()->showMessage(text, 8000);
}

void links_changed(WindowHost& window, const QSet<int>& pages) { window.text_tools->refresh_links(pages); }

void refresh_labels(WindowHost& window)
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
