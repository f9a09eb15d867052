#pragma once
// Files: opening them into this window's tabs, saving the shown document, inserting pages
// of files, new PDFs, combining, the properties dialog and attachments' file dialogs.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace vivuruzoriz {

class Document;
struct CombineOptions;

inline const QString PDF_FILTER = QStringLiteral("PDF files (*.pdf);;All files (*)");

class FileOperations {
public:
    virtual ~FileOperations() = default;

    virtual void open_dialog() = 0;
    virtual bool open_file(const QString& path, std::optional<int> index = std::nullopt) = 0;
    // Opens files as the window's Open does: a file open in another window is shown there.
    virtual void open_documents(const QStringList& paths) = 0;
    virtual void bring_forward() = 0;
    // Whether a file is open in any window of the process.
    virtual bool is_open_anywhere(const QString& path) const = 0;
    // Closes a document's tab without asking (its file is about to be replaced).
    virtual void release_document(Document* doc) = 0;
    virtual bool save() = 0;
    // Before the shown document's file is read for what the window shows (signed, checked):
    // when another program changed it since it was opened or saved, the changed-file
    // question; Overwrite writes the window's version over it, Save As saves it under a new
    // name. False when the user cancelled or the save failed: nothing may be read then.
    virtual bool settle_disk_change() = 0;

    // Pages of PDF files into the shown document, the way the save flow inserts them: one
    // file (false when nothing was inserted), or files dropped on a page list.
    virtual bool insert_file_pages(const QString& path, int index) = 0;
    virtual void insert_dropped_files(const QStringList& paths, int index) = 0;
    // Writes a new PDF under a name the user picks and opens it; false when not saved.
    virtual bool save_new_pdf(const QByteArray& data, const QString& suggested) = 0;
    // A new PDF saved where the user says and opened here (from a file: chosen when none is
    // given), and pages from the clipboard inserted into the shown one; false when nothing
    // was made.
    virtual bool make_pdf_from_file(const std::optional<QString>& path = std::nullopt) = 0;
    virtual bool make_pdf_from_clipboard() = 0;
    virtual bool make_blank_pdf() = 0;
    virtual bool insert_clipboard_pages() = 0;

    // Combining files into a new PDF, the properties dialog, and the file dialogs of
    // attachments (a saved attachment is never opened).
    virtual void combine_dialog(bool images_only = false) = 0;
    virtual bool combine_files(const QStringList& files, const QString& target, const CombineOptions& options) = 0;
    virtual void properties_dialog() = 0;
    virtual QString choose_attachment() = 0;
    virtual std::optional<QString> save_attachment(const QString& name, const QByteArray& data) = 0;
};

}  // namespace vivuruzoriz
