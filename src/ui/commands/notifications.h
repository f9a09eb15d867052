#pragma once
// Announcements of label, link and protection steps: each goes out through the window's
// events, and whatever shows labels, links or protection follows.
#include <QSet>

namespace vivuruzoriz {

class WindowServices;

// Status bar: what the next save does about protection (8 seconds).
void protection_changed(WindowServices& window);
// The links of these pages are read again; the other pages' stay as read.
void links_changed(WindowServices& window, const QSet<int>& pages);
// Both page lists show the page labels (or numbers) under their pictures.
void refresh_labels(WindowServices& window);

}  // namespace vivuruzoriz
