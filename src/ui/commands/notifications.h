#pragma once
// What the window shows after a label, link or protection step, until the page lists,
// the text tools and the security tools bring their own.
#include <QSet>

namespace vivuruzoriz {

class WindowHost;

// Status bar: what the next save does about protection (8 seconds).
void protection_changed(WindowHost& window);
// The links of these pages are read again; the other pages' stay as read.
void links_changed(WindowHost& window, const QSet<int>& pages);
// Both page lists show the page labels (or numbers) under their pictures.
void refresh_labels(WindowHost& window);

}  // namespace vivuruzoriz
