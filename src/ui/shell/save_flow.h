#pragma once
// The user-facing flow around saving: the recent-files entries of the File menu, Revert,
// new PDFs from a file, the clipboard or nothing, inserting pages from the clipboard or
// from dropped files, and the Save As target check.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

class QAction;
class QDialog;
class QMenu;

namespace vivuruzoriz {

class MainWindow;

// The path shortened in its middle to about limit characters, keeping its drive and name.
QString short_path(const QString& path, int limit = 48);

// Rebuilds the numbered recent-file entries before marker (each time the menu shows).
void fill_recent_files(MainWindow& window, QMenu* menu, QAction* marker);
// The "Recent Files" list; accepted with a row, that file opens.
QDialog* recent_files_dialog(MainWindow& window);
void show_all_recent(MainWindow& window);

bool revert(MainWindow& window);

// "name (2).pdf" beside path, or the first higher number whose file does not exist yet; a
// name that already ends in " (n)" counts on from n.
QString free_name_beside(const QString& path);

// A chosen name whose extension is not PDF (in any case) gets ".pdf" after it.
QString with_pdf_extension(const QString& name);
// False (after a message) when the target is the file of another open document: writing it
// would pull the file from under that document.
bool save_as_target_allowed(MainWindow& window, const QString& target);

bool save_new_pdf(MainWindow& window, const QByteArray& data, const QString& suggested);
bool create_pdf_from_file(MainWindow& window, const std::optional<QString>& path = std::nullopt);
std::optional<QByteArray> clipboard_pdf(MainWindow& window);
bool create_pdf_from_clipboard(MainWindow& window);
bool create_blank_pdf(MainWindow& window);
bool insert_pages_from_clipboard(MainWindow& window);
// Checks a PDF file (asking for its password when it needs one) and pushes the insert step.
bool insert_pdf_file(MainWindow& window, const QString& path, int index);
void on_files_dropped_on_thumbnails(MainWindow& window, const QStringList& paths, int index);

// Binds the window's recent-file, revert and drop actions to the flow above.
void install_save_flow(MainWindow& window);

}  // namespace vivuruzoriz
