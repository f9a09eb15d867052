#pragma once
// Announcements of label, link and protection steps: each goes out through the window's
// events, and whatever shows labels, links or protection follows.
#include "ui/services/roles.h"

#include <QSet>

namespace vivuruzoriz {

using NotificationsRoles = Roles<DocumentSteps, UserMessages>;

// Status bar: what the next save does about protection (8 seconds).
void protection_changed(NotificationsRoles window);
// The links of these pages are read again; the other pages' stay as read.
void links_changed(NotificationsRoles window, const QSet<int>& pages);
// Both page lists show the page labels (or numbers) under their pictures.
void refresh_labels(NotificationsRoles window);

}  // namespace vivuruzoriz
