#pragma once
// Files changed under open documents by other programs: the window tells the user once per
// change, and a save over such a file asks first.

namespace vivuruzoriz {

class FileChangedOnDisk;
class FileWriteProtected;
class MainWindow;

enum class ChangedFileAnswer { SaveAs, Overwrite, Cancel };

// The question before a save over a file another program changed: "Save As…" is the default.
ChangedFileAnswer ask_about_changed_file(MainWindow& window, const FileChangedOnDisk& change);
// The same choice before a save over a write-protected (read-only) file.
ChangedFileAnswer ask_about_write_protected_file(MainWindow& window, const FileWriteProtected& refused);

// Watches the files of the window's documents, and looks at them again whenever the window
// becomes active: a file another program replaced, rewrote, touched or removed is told about.
void install_disk_changes(MainWindow& window);

}  // namespace vivuruzoriz
