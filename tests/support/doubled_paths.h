#pragma once
// A small PDF whose forms, name trees, number tree and field tree name the same node
// four times on each of 24 levels: 4^24 paths through each, for walks that must look at each
// object once.
#include <QByteArray>

namespace vivuruzoriz::test {

// Two pages. Page 1 shows "Secret plans" in Helvetica and draws form 0; form i names form
// i+1 four times in its resources (and draws it once); form 8 draws "Deep" in Courier.
// The attachments (one, "notes.txt"), the named destinations and the page labels are
// trees whose node i has node i+1 four times as its kids; so is the form field tree, whose
// last field is a text widget on page 2. The two bookmarks loop.
QByteArray doubled_paths_pdf();

}  // namespace vivuruzoriz::test
