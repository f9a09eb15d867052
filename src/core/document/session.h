#pragma once
// The open PDF behind a document tab, and its safe saving.
#include "core/base/errors.h"
#include "core/base/file_stamp.h"
#include "core/document/key_providers.h"
#include "core/document/protection.h"
#include "core/fonts/font_report.h"
#include "core/mupdf/page_tree_check.h"

#include <QByteArray>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace vivuruzoriz::mupdf {
class Document;
struct WriteOptions;
}  // namespace vivuruzoriz::mupdf

namespace vivuruzoriz {

// Opens PDF bytes with the open checks; `name` stands in the messages.
mupdf::Document open_pdf_bytes(const QByteArray& data, const QString& name,
                               const std::optional<QString>& password = std::nullopt);

// A signature field of the document holds a signature.
bool document_has_signatures(const mupdf::Document& doc);

// Encrypts an unencrypted PDF file in place.
void protect_pdf_file(const QString& path, const AnyProtection& protection);

// A save over the session's own file, which another program changed, replaced or removed
// since the session read it. Nothing was written.
class FileChangedOnDisk : public PdfError {
public:
    FileChangedOnDisk(const QString& message, const storage::FileStamp& found) : PdfError(message), found_(found) {}
    // What the file's name leads to now (it does not exist when the file is gone).
    const storage::FileStamp& found() const noexcept { return found_; }

private:
    storage::FileStamp found_;
};

// A save over a file whose rights say it is not to be written (read-only), which the user
// has not agreed to replace. Nothing was written.
class FileWriteProtected : public PdfError {
public:
    FileWriteProtected(const QString& message, QString path, const storage::FileStamp& found)
        : PdfError(message), path_(std::move(path)), found_(found) {}
    const QString& path() const noexcept { return path_; }
    const storage::FileStamp& found() const noexcept { return found_; }

private:
    QString path_;
    storage::FileStamp found_;
};

class PdfSession {
public:
    std::optional<FontReport> font_report;

    PdfSession(QString path, mupdf::Document document, std::optional<QString> password);
    PdfSession(const PdfSession&) = delete;
    PdfSession& operator=(const PdfSession&) = delete;
    ~PdfSession();

    // A window showing a long document's first page before reading every page opens it
    // with the page tree checked later (see mupdf::PageTreeCheck).
    static std::unique_ptr<PdfSession> open(const QString& path,
                                            const std::optional<QString>& password = std::nullopt,
                                            mupdf::PageTreeCheck tree = mupdf::PageTreeCheck::Check);
    static std::unique_ptr<PdfSession> open_certificate_encrypted(
        const QString& path, const std::optional<QString>& pfx, const QString& pfx_password = {},
        const std::optional<WindowsKeyProviders>& windows_providers = std::nullopt);

    std::optional<CertificateProtection> certificate_protection() const;
    const QString& path() const { return path_; }
    mupdf::Document& doc() { return *doc_; }
    const mupdf::Document& doc() const { return *doc_; }
    int page_count() const;
    // The pages to lay out now: page_count(), or while the page tree of a long document
    // opened with its check later waits for it, what the tree's root claims.
    int claimed_page_count() const;
    QSizeF page_size(int index) const;
    bool is_encrypted() const;
    bool is_protected() const;
    const PendingProtection& pending_protection() const { return pending_; }
    void set_protection(const PendingProtection& protection);
    std::pair<std::optional<AnyProtection>, bool> known_protection() const;
    bool has_digital_signatures() const { return has_signatures_; }
    // The file was damaged and MuPDF rebuilt its structure (or its page tree was mended, at
    // the open or by a check after it): what shows may be incomplete.
    bool was_repaired() const;
    // The file at path() is still the damaged one repaired at the open: a save over it
    // replaces the original with what the repair could read, which the user must agree to.
    // The window settles it once they did, or once a save of this session wrote the file.
    bool overwrites_repaired_original() const { return was_repaired() && !repair_settled_; }
    void settle_repair() { repair_settled_ = true; }
    bool is_modified() const { return modified_; }
    void mark_modified() { modified_ = true; }
    // For undo, which puts back the flag as its step found it. Clearing it tells the saves
    // that the document equals its file (a signed one is then copied, not rewritten).
    void set_modified(bool on) { modified_ = on; }
    // After removing information from the document: the next save rewrites the whole file,
    // so what was removed cannot stay behind in an earlier revision.
    void require_full_rewrite() { incremental_base_ = false; }
    // Moves on whenever the session starts reading a new file: after every save and when a
    // file is adopted. A flag taken under another value no longer describes this file.
    int file_version() const { return file_version_; }
    const std::optional<QString>& password() const { return password_; }

    // The file at path() is no longer the one the document was read from: what is there now
    // (it does not exist when the file is gone), or none while it is unchanged. The document
    // still reads the bytes it was read from, whatever happened to the file.
    std::optional<storage::FileStamp> change_on_disk() const;
    // Throws the FileChangedOnDisk a save would throw now, for work that reads the file
    // itself and must find the version shown.
    void check_unchanged_on_disk() const;
    // The user chose to write over the version `found` of a FileChangedOnDisk: saves go
    // ahead while the file on disk is still that version.
    void overwrite_changed_file(const storage::FileStamp& found) { overwrite_allowed_ = found; }
    // The user chose to write over the write-protected file of a FileWriteProtected: saves
    // replace it while it is still that version (and it keeps its rights).
    void overwrite_write_protected(const FileWriteProtected& refused)
    {
        protected_allowed_ = std::pair(refused.path(), refused.found());
    }

    void save(bool allow_signature_loss = false);
    void save_as(const QString& target, bool allow_signature_loss = false);
    QByteArray recovery_bytes();
    // recovery_bytes in two halves: what it needs is taken now, on the session's thread; the
    // writer it gives reads the document, so it runs where the document may be read (on a
    // worker only while the session's documents are lent to it), and before the session changes.
    std::function<QByteArray()> recovery_writer();
    void adopt_file(const QString& new_file, const std::optional<QString>& password,
                    const std::optional<CertificateProtection>& cert = std::nullopt,
                    const QByteArray& plain = {});
    QByteArray snapshot();
    mupdf::Document open_snapshot(const QByteArray& data) const;
    void restore_snapshot(const QByteArray& data);
    void close();

    // Object numbers stay the same across this session's own saves and snapshot restores
    // (full saves drop unused objects but never renumber; see core/mupdf/object_slots.h). This
    // value changes only when a file made elsewhere is adopted: anything that names
    // objects by number and was taken under another value must not be applied.
    int object_numbering() const { return numbering_; }
    // Names this session among every session of the process, now and later: what is kept
    // for it elsewhere can never be found by another one made at the same address.
    quint64 id() const { return id_; }

    // Drawing the window still owes the document (a form's stored values, drawn a slice at a
    // time as it opens): finished before a copy of the document is written or it is printed,
    // so neither catches it half done. Runs on the session's thread.
    void set_unfinished_looks(std::function<void()> finish) { unfinished_looks_ = std::move(finish); }
    // Called as the session is about to read its file again after a save or a move; tests
    // change the file there, as another program might.
    void set_before_reopen(std::function<void()> hook) { before_reopen_ = std::move(hook); }
    void finish_looks()
    {
        if (auto finish = std::exchange(unfinished_looks_, {}))
            finish();
    }

private:
    mupdf::WriteOptions encryption_args() const;
    void release();
    void rewrite_to(const QString& target);
    void rewrite_certificate_encrypted(const QString& target, const CertificateProtection& protection);
    void copy_to(const QString& target);
    void save_incremental();
    // `tree`: Trusted when the file was just written from doc_ (see mupdf::PageTreeCheck).
    void reopen(const QString& path, mupdf::PageTreeCheck tree = mupdf::PageTreeCheck::Check);
    void finish_rewrite(const QString& target);
    // Before anything replaces target: throws FileChangedOnDisk when it is the session's own
    // file and not the version read (or the one the user chose to write over), and
    // FileWriteProtected when it is write-protected and the user did not agree.
    void check_may_replace(const QString& target) const;
    // `now` (the stamp of path()) is the version the session read.
    bool is_read_version(const storage::FileStamp& now) const;

    QString path_;
    // Held through a pointer so that this header, included nearly everywhere, needs only the
    // declaration of Document.
    std::unique_ptr<mupdf::Document> doc_;
    std::optional<QString> password_;
    bool modified_ = false;
    bool has_signatures_ = false;
    bool repaired_ = false;
    bool repair_settled_ = false;
    PendingProtection pending_;
    std::optional<CertificateProtection> file_certificate_;
    QByteArray plain_bytes_;
    // The file's bytes as the session last read them (encrypted for a certificate-encrypted
    // file), shared with the document that reads them, and their stamp: what another program
    // writes into the file later never mixes into the document, and a save sees it.
    QByteArray file_bytes_;
    storage::FileStamp stamp_;
    std::optional<storage::FileStamp> overwrite_allowed_;
    std::optional<std::pair<QString, storage::FileStamp>> protected_allowed_;
    // False once doc_ no longer reads the very bytes of the file on disk (after a snapshot
    // restore or a failed incremental save): appending an update then would corrupt it.
    bool incremental_base_ = true;
    int numbering_ = 0;
    int file_version_ = 0;
    quint64 id_;
    std::function<void()> unfinished_looks_;
    std::function<void()> before_reopen_;
};

}  // namespace vivuruzoriz
