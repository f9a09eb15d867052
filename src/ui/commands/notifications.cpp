#include "ui/commands/notifications.h"

#include "ui/services/window_events.h"
#include "ui/services/window_services.h"

namespace vivuruzoriz {

void protection_changed(WindowServices& window)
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
    window.show_status(text, 8000);
    emit window.events().protectionChanged();
}

void links_changed(WindowServices& window, const QSet<int>& pages) { emit window.events().linksChanged(pages); }

void refresh_labels(WindowServices& window)
{
    if (!window.session())
        return;
    emit window.events().labelsChanged();
}

}  // namespace vivuruzoriz
