/*
 * Passes label, link and protection changes on to the window's event signals. Protection is also
 * put into words for the status bar, from the session's pending state.
 */
#include "ui/commands/notifications.h"

#include "ui/services/window_events.h"

namespace vivuruzoriz {

// Reads the pending protection at the time of the call, so it must run after the step has changed
// it. Without a session there is nothing to report and no signal goes out.
void protection_changed(NotificationsRoles window)
{
    PdfSession* s = window.steps().session();
    if (!s)
        return;
    QString text;
    if (std::holds_alternative<std::monostate>(s->pending_protection()))
        text = QStringLiteral("Password protection unchanged.");
    else if (std::holds_alternative<RemoveProtection>(s->pending_protection()))
        text = QStringLiteral("Password protection will be removed when you save.");
    else
        text = QStringLiteral("Password protection will be applied when you save.");
    window.messages().show_status(text, 8000);
    emit window.steps().events().protectionChanged();
}

void links_changed(NotificationsRoles window, const QSet<int>& pages) { emit window.steps().events().linksChanged(pages); }

void refresh_labels(NotificationsRoles window)
{
    if (!window.steps().session())
        return;
    emit window.steps().events().labelsChanged();
}

}  // namespace vivuruzoriz
