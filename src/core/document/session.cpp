#include "core/document/session.h"

#include "core/document/cert_encryption.h"
#include "core/document/permission_bits.h"
#include "core/document/write_failure.h"
#include "core/fonts/font_embedding.h"

#include "core/document/page_sizes.h"
#include "core/mupdf/document.h"
#include "core/mupdf/object.h"
#include "core/mupdf/object_places.h"
#include "core/mupdf/signatures_write.h"
#include "core/base/error_log.h"
#include "core/base/file_stamp.h"
#include "core/base/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>


namespace vivuruzoriz {
namespace {

quint64 next_session_id()
{
    static std::atomic<quint64> last{0};
    return ++last;
}

QString resolved(const QString& path)
{
    const QFileInfo info(QDir::current().absoluteFilePath(path));
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

QString file_name(const QString& path) { return QFileInfo(path).fileName(); }

QByteArray read_whole_file(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw PdfError(QStringLiteral("Could not read %1: %2.").arg(path, f.errorString()));
    QByteArray data = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw PdfError(QStringLiteral("Could not read %1: %2.").arg(path, f.errorString()));
    return data;
}

// Clean-up after a failure must not hide the failure itself.
void discard(const QString& tmp) noexcept
{
    try {
        storage::remove_quietly(tmp);
    } catch (...) {
        log_recovered(QStringLiteral("Removing a temporary file"), std::current_exception(),
                      QStringLiteral("A leftover temporary file is harmless."));
    }
}

// The library's words go to the log with the file's name; the user reads ours.
NotAPdf not_openable(const QString& name, const mupdf::MupdfError& e)
{
    const QString detail = e.detail().isEmpty() ? e.message() : e.detail();
    if (!e.is_file_fault())
        return NotAPdf(QStringLiteral("%1 could not be opened: %2.").arg(name, e.reason()), detail);
    return NotAPdf(QStringLiteral("%1 could not be opened: it isn't a PDF, or it is too damaged to read.").arg(name),
                   detail);
}

// Cross-references that lead away from the pages hide a file's pages from MuPDF while other
// readers, rebuilding the table from the objects themselves, show them: MuPDF's repair does
// the same. True when it found pages.
bool pages_found_by_repair(mupdf::Document& doc, const QString& name)
{
    try {
        return doc.repair() && doc.page_count() > 0;
    } catch (const mupdf::MupdfError&) {
        log_recovered(QStringLiteral("Repairing %1, which showed no pages").arg(name), std::current_exception(),
                      QStringLiteral("The file is refused as having no pages."));
        return false;
    }
}

// `may_repair`: false for a file this program has just written, which must read as written.
void check_opened(mupdf::Document& doc, const QString& name, const std::optional<QString>& password,
                  bool may_repair = true)
{
    if (!doc.is_pdf()) {
        doc.close();
        throw NotAPdf(QStringLiteral("%1 is not a PDF file.").arg(name));
    }
    // Attached files encrypted on their own are asked for when one is opened.
    if (doc.needs_password() && !(doc.only_attachments_encrypted() && !password)) {
        if (!password) {
            doc.close();
            throw PasswordRequired(QStringLiteral("%1 is password protected.").arg(name));
        }
        if (!doc.authenticate(*password)) {
            doc.close();
            throw WrongPassword(QStringLiteral("The password is incorrect."));
        }
    }
    // A tree checked later is checked now only when it claims no page at all.
    if (doc.claimed_page_count() == 0 && doc.page_count() == 0 && !(may_repair && pages_found_by_repair(doc, name))) {
        doc.close();
        throw NotAPdf(QStringLiteral("%1 has no pages.").arg(name));
    }
}

mupdf::Document open_file_checked(const QString& full, const std::optional<QString>& password,
                                   mupdf::Document::PageTree tree = mupdf::Document::PageTree::Check)
{
    const QString name = file_name(full);
    if (!QFileInfo::exists(full))
        throw PdfError(QStringLiteral("%1 does not exist.").arg(full));
    const mupdf::DocumentNotes notes(name);
    mupdf::Document doc;
    try {
        doc = mupdf::Document::open_file(full, tree);
    } catch (const mupdf::MupdfError& e) {
        throw not_openable(name, e);
    }
    check_opened(doc, name, password, tree != mupdf::Document::PageTree::Trusted);
    return doc;
}

// The file's bytes for a session, read once with the stamp of exactly those bytes.
QByteArray read_for_session(const QString& full, storage::FileStamp& stamp)
{
    if (!QFileInfo::exists(full))
        throw PdfError(QStringLiteral("%1 does not exist.").arg(full));
    return storage::read_stamped(full, stamp);
}

// open_file_checked for the bytes of the file at `full`, read before.
mupdf::Document open_read_checked(const QString& full, const QByteArray& bytes, const std::optional<QString>& password,
                                  mupdf::Document::PageTree tree = mupdf::Document::PageTree::Check)
{
    const QString name = file_name(full);
    const mupdf::DocumentNotes notes(name);
    mupdf::Document doc;
    try {
        doc = mupdf::Document::open_held(bytes, name, tree);
    } catch (const mupdf::MupdfError& e) {
        throw not_openable(name, e);
    }
    check_opened(doc, name, password, tree != mupdf::Document::PageTree::Trusted);
    return doc;
}

// Signed: an interactive form, and a signature widget on a page whose own dictionary holds
// a value. Empty signature fields do not count.
bool compute_has_signatures(const mupdf::Document& doc)
{
    if (!doc.is_pdf() || !doc.catalog().get("AcroForm").is_dict())
        return false;
    const int pages = doc.page_count();
    for (int i = 0; i < pages; ++i) {
        const mupdf::Obj annots = doc.page_object(i).get("Annots");
        const int n = annots.is_array() ? annots.len() : 0;
        for (int j = 0; j < n; ++j) {
            const mupdf::Obj annot = annots.at(j);
            if (!annot.get("Subtype").is_name("Widget") || !annot.get_inheritable("FT").is_name("Sig"))
                continue;
            if (!annot.get("V").is_null())
                return true;
        }
    }
    return false;
}

// A failed write may leave MuPDF's trailer pointing at an encryption dictionary it made
// (or without the one it removed); the document in memory must stay as it was.
class TrailerEncryption {
public:
    explicit TrailerEncryption(const mupdf::Document& doc) : doc_(doc), saved_(doc.trailer().get("Encrypt")) {}
    void restore() const noexcept
    {
        try {
            if (saved_.raw())
                doc_.trailer().put("Encrypt", saved_);
            else
                doc_.trailer().del("Encrypt");
        } catch (...) {
            log_recovered(QStringLiteral("Restoring the document's encryption after a failed write"), std::current_exception(),
                          QStringLiteral("Already failing; the first error is the one reported."));
        }
    }

private:
    const mupdf::Document& doc_;
    mupdf::Obj saved_;
};

// The copy written must open as the session will reopen it, with every page: a fault of the
// writer found here leaves the target as it was.
void check_written(const QString& tmp, const QString& name, const std::optional<QString>& password, int pages)
{
    QString why;
    try {
        const mupdf::Document copy = open_file_checked(tmp, password, mupdf::Document::PageTree::Trusted);
        const int got = copy.page_count();
        if (got == pages)
            return;
        why = QStringLiteral("the copy written holds %1 of its %2 pages").arg(got).arg(pages);
    } catch (const PdfError&) {
        log_recovered(QStringLiteral("Reading back a saved copy of %1").arg(name), std::current_exception(),
                      QStringLiteral("The save is refused."));
        why = QStringLiteral("the copy written couldn't be read back");
    }
    throw PdfError(QStringLiteral("%1 was not saved: %2. No file was changed, and your changes are still open.")
                       .arg(name, why));
}

// The password that opens a full save: a pending protection change is part of it.
std::optional<QString> password_after_save(const PendingProtection& pending, const std::optional<QString>& password)
{
    if (std::holds_alternative<RemoveProtection>(pending))
        return std::nullopt;
    if (const auto* p = std::get_if<Protection>(&pending))
        return p->open_password.isEmpty() ? std::nullopt : std::optional<QString>(p->open_password);
    return password;
}

mupdf::WriteOptions full_write(mupdf::WriteOptions o)
{
    // Level 1 drops objects nothing uses but keeps every number, so anything that names
    // objects by number (undo steps) stays right after the save and reopen. Higher levels
    // renumber and merge objects, even in the document in memory.
    o.garbage = 1;
    o.compress = true;
    // Without object streams a file that had them comes out about twice its size.
    o.use_objstms = true;
    return o;
}

// The cross-reference sections the document in memory was read from, read again: those of
// the file's bytes as read, of the decrypted bytes of a certificate-encrypted one, or the one
// section of a snapshot written here. 0 where they can't be read: every section then counts
// as changes.
int sections_read_from(const QString& path, const QByteArray& file, const QByteArray& plain, bool reads_file)
{
    try {
        if (!plain.isEmpty())
            return std::max(0, mupdf::repair_baseline(mupdf::Document::open_bytes(plain)));
        if (reads_file && !file.isEmpty())
            return std::max(0, mupdf::repair_baseline(mupdf::Document::open_bytes(file)));
        if (reads_file)
            return std::max(0, mupdf::repair_baseline(mupdf::Document::open_file(path)));
    } catch (const mupdf::MupdfError&) {
        log_recovered(QStringLiteral("Reading a damaged file again to see what its repair kept"),
                      std::current_exception(), QStringLiteral("Every change counts as lost."));
        return 0;
    }
    return 1;
}

// MuPDF repaired the damaged file after it had changed, which threw the changes away: the
// document in memory is the file as the repair read it, and written out it would pass for
// the user's work. Nothing is written from it; undoing to a step kept whole brings back a
// document that can be. A file repaired at opening is never repaired again.
void check_kept(const mupdf::Document& doc, bool repaired_at_open, const QString& path, const QByteArray& file,
                const QByteArray& plain, bool reads_file)
{
    if (repaired_at_open || !doc.is_pdf() || !mupdf::was_repaired(doc))
        return;
    if (!mupdf::changes_lost_to_repair(doc, sections_read_from(path, file, plain, reads_file)))
        return;
    throw PdfError(QStringLiteral("%1 is damaged, and reading it again lost the changes that were not saved yet. "
                                  "Nothing was written.")
                       .arg(file_name(path)));
}

// Every object the embedding looks at is made readable first: a repair started there would
// throw away the changes about to be saved.
std::optional<FontReport> embed_fonts_unrepaired(mupdf::Document& doc)
{
    mupdf::settle_object_places(doc);
    const mupdf::RepairBlocked blocked(doc.pdf());
    return embed_quietly(doc);
}

}  // namespace

bool document_has_signatures(const mupdf::Document& doc) { return compute_has_signatures(doc); }

// --- Protection ---

int Protection::permissions() const
{
    return permission_bits::allowed(allow_print, allow_copy, allow_edit, allow_comments, allow_forms);
}

void Protection::validate() const
{
    if (open_password.isEmpty() && permissions_password.isEmpty())
        throw PdfError(QStringLiteral("Enter an open password, a permissions password, or both."));
}

mupdf::WriteOptions Protection::save_args() const
{
    mupdf::WriteOptions o;
    o.encryption = mupdf::WriteOptions::Encryption::Aes256;
    o.owner_password = permissions_password.isEmpty() ? open_password : permissions_password;
    o.user_password = open_password;
    o.permissions = permissions();
    return o;
}

Protection Protection::from_permission_flags(int flags, const QString& open_password,
                                             const QString& permissions_password)
{
    Protection p;
    p.open_password = open_password;
    p.permissions_password = permissions_password;
    p.allow_print = (flags & permission_bits::PRINT) != 0;
    p.allow_copy = (flags & permission_bits::COPY) != 0;
    p.allow_edit = (flags & permission_bits::MODIFY) != 0;
    p.allow_comments = (flags & permission_bits::ANNOTATE) != 0;
    p.allow_forms = (flags & permission_bits::FORMS) != 0;
    return p;
}

// --- Opening ---

mupdf::Document open_pdf_bytes(const QByteArray& data, const QString& name, const std::optional<QString>& password)
{
    const mupdf::DocumentNotes notes(name);
    mupdf::Document doc;
    try {
        doc = mupdf::Document::open_bytes(data);
    } catch (const mupdf::MupdfError& e) {
        throw not_openable(name, e);
    }
    check_opened(doc, name, password);
    return doc;
}

void protect_pdf_file(const QString& path, const AnyProtection& protection)
{
    std::visit([](const auto& p) { p.validate(); }, protection);
    const QString name = file_name(path);
    const QString tmp = storage::temp_path_beside(path);
    try {
        mupdf::Document doc = mupdf::Document::open_file(path);
        if (!doc.is_pdf())
            throw NotAPdf(QStringLiteral("%1 is not a PDF file.").arg(name));
        if (doc.needs_password())
            throw PdfError(QStringLiteral("%1 is already password protected.").arg(name));
        if (const auto* cert = std::get_if<CertificateProtection>(&protection)) {
            // A file with only a permissions password is decrypted first, never wrapped twice.
            const bool encrypted = doc.metadata("encryption") != QLatin1String("None");
            const QByteArray plain = encrypted ? doc.write({.encryption = mupdf::WriteOptions::Encryption::None})
                                               : read_whole_file(path);
            doc.close();
            storage::write_into_reserved(tmp, encrypt_bytes(plain, *cert));
        } else {
            mupdf::WriteOptions o = std::get<Protection>(protection).save_args();
            o.garbage = 3;  // a new file: no undo step names its objects
            o.compress = true;
            doc.save(tmp, o);
            doc.close();
            storage::sync_file(tmp);
        }
        storage::replace_with_retry(tmp, path);
    } catch (...) {
        discard(tmp);
        throw;
    }
}

// --- PdfSession ---

PdfSession::PdfSession(QString path, mupdf::Document document, std::optional<QString> password)
    : path_(std::move(path)), doc_(std::make_unique<mupdf::Document>(std::move(document))),
      password_(std::move(password)), id_(next_session_id())
{
    // A session made from a document opened elsewhere knows its file only from here on.
    stamp_ = storage::file_stamp(path_);
    has_signatures_ = compute_has_signatures(*doc_);
    repaired_ = doc_->is_pdf() && mupdf::was_repaired(*doc_);
}

PdfSession::~PdfSession()
{
    // Kept sizes are this object's: a session made later at this address must not find them.
    drop_page_sizes(*this);
}

std::unique_ptr<PdfSession> PdfSession::open(const QString& path, const std::optional<QString>& password,
                                             mupdf::Document::PageTree tree)
{
    const QString full = resolved(path);
    storage::FileStamp stamp;
    const QByteArray bytes = read_for_session(full, stamp);
    mupdf::Document doc = open_read_checked(full, bytes, password, tree);
    auto session = std::make_unique<PdfSession>(full, std::move(doc), password);
    session->file_bytes_ = bytes;
    session->stamp_ = stamp;
    return session;
}

std::unique_ptr<PdfSession> PdfSession::open_certificate_encrypted(
    const QString& path, const std::optional<QString>& pfx, const QString& pfx_password,
    const std::optional<WindowsKeyProviders>& windows_providers)
{
    const QString full = resolved(path);
    storage::FileStamp stamp;
    const QByteArray encrypted = read_for_session(full, stamp);
    DecryptedPdf plain = pfx ? decrypt_with_pfx(encrypted, *pfx, pfx_password) : decrypt_with_windows(encrypted, windows_providers);
    mupdf::Document doc = open_pdf_bytes(plain.plain, file_name(full));
    auto session = std::make_unique<PdfSession>(full, std::move(doc), std::nullopt);
    session->file_certificate_ = plain.protection;
    session->plain_bytes_ = plain.plain;
    session->file_bytes_ = encrypted;
    session->stamp_ = stamp;
    session->incremental_base_ = false;
    return session;
}

std::optional<CertificateProtection> PdfSession::certificate_protection() const
{
    if (const auto* c = std::get_if<CertificateProtection>(&pending_))
        return *c;
    if (!std::holds_alternative<std::monostate>(pending_))
        return std::nullopt;
    return file_certificate_;
}

int PdfSession::page_count() const { return doc_->page_count(); }

int PdfSession::claimed_page_count() const { return doc_->claimed_page_count(); }

bool PdfSession::was_repaired() const { return repaired_ || doc_->page_tree_mended(); }

QSizeF PdfSession::page_size(int index) const { return doc_->page_bounds(index).size(); }

bool PdfSession::is_encrypted() const
{
    return (password_ && !password_->isEmpty()) || file_certificate_.has_value();
}

bool PdfSession::is_protected() const
{
    if (is_encrypted())
        return true;
    const QString method = doc_->metadata("encryption");
    return !method.isEmpty() && method != QLatin1String("None");
}

void PdfSession::set_protection(const PendingProtection& protection)
{
    if (const auto* p = std::get_if<Protection>(&protection))
        p->validate();
    else if (const auto* c = std::get_if<CertificateProtection>(&protection))
        c->validate();
    pending_ = protection;
    modified_ = true;
}

mupdf::WriteOptions PdfSession::encryption_args() const
{
    if (const auto* p = std::get_if<Protection>(&pending_))
        return p->save_args();
    mupdf::WriteOptions o;
    if (std::holds_alternative<std::monostate>(pending_))
        o.encryption = mupdf::WriteOptions::Encryption::Keep;
    else
        o.encryption = mupdf::WriteOptions::Encryption::None;
    return o;
}

std::pair<std::optional<AnyProtection>, bool> PdfSession::known_protection() const
{
    if (const auto* p = std::get_if<Protection>(&pending_))
        return {AnyProtection(*p), true};
    if (auto c = certificate_protection())
        return {AnyProtection(*c), true};
    if (std::holds_alternative<RemoveProtection>(pending_) || !is_protected())
        return {std::nullopt, true};
    // The permissions password of the file is never known.
    return {AnyProtection(Protection::from_permission_flags(doc_->permissions(), password_.value_or(QString()))),
            false};
}

bool PdfSession::is_read_version(const storage::FileStamp& now) const
{
    // Making the file read-only moves its change time: that is told as write protection alone.
    return now == stamp_ || (storage::differs_only_in_change_time(now, stamp_) && storage::write_protected(path_));
}

std::optional<storage::FileStamp> PdfSession::change_on_disk() const
{
    const storage::FileStamp now = storage::file_stamp(path_);
    if (is_read_version(now))
        return std::nullopt;
    return now;
}

void PdfSession::check_unchanged_on_disk() const
{
    const storage::FileStamp now = storage::file_stamp(path_);
    if (is_read_version(now) || overwrite_allowed_ == now)
        return;
    const QString name = file_name(path_);
    if (!now.exists)
        throw FileChangedOnDisk(QStringLiteral("%1 was moved or deleted by another program after it was opened here. "
                                               "Saving now puts this window's version in its place.")
                                    .arg(name),
                                now);
    throw FileChangedOnDisk(QStringLiteral("%1 was changed by another program after it was opened here. Saving now "
                                           "replaces those changes with this window's version.")
                                .arg(name),
                            now);
}

void PdfSession::check_may_replace(const QString& target) const
{
    if (target == path_)
        check_unchanged_on_disk();
    const storage::FileStamp now = storage::file_stamp(target);
    if (storage::write_protected(target) && protected_allowed_ != std::pair(target, now))
        throw FileWriteProtected(QStringLiteral("%1 is write-protected (read-only). Saving over it replaces it with "
                                                "this window's version; it stays read-only.")
                                     .arg(file_name(target)),
                                 target, now);
}

void PdfSession::save(bool allow_signature_loss)
{
    const mupdf::DocumentNotes notes(file_name(path_));
    check_may_replace(path_);
    check_kept(*doc_, repaired_, path_, file_bytes_, plain_bytes_, incremental_base_);
    if (file_certificate_ || std::holds_alternative<CertificateProtection>(pending_)) {
        rewrite_to(path_);
        return;
    }
    if (has_signatures_) {
        const bool pending = !std::holds_alternative<std::monostate>(pending_);
        if (pending && !allow_signature_loss)
            throw SignaturesWouldBreak(QStringLiteral(
                "Changing the password protection rewrites the file, which invalidates its digital signatures."));
        if (!pending && incremental_base_ && doc_->can_save_incrementally()) {
            save_incremental();
            return;
        }
        if (!allow_signature_loss)
            throw SignaturesWouldBreak(QStringLiteral(
                "This file can't be saved incrementally, so saving would invalidate its digital signatures."));
    }
    rewrite_to(path_);
}

void PdfSession::save_as(const QString& target, bool allow_signature_loss)
{
    const QString full = resolved(target);
    if (full == path_) {
        save(allow_signature_loss);
        return;
    }
    check_may_replace(full);
    check_kept(*doc_, repaired_, path_, file_bytes_, plain_bytes_, incremental_base_);
    if (has_signatures_ && !allow_signature_loss) {
        if (modified_)
            throw SignaturesWouldBreak(QStringLiteral("Saving a changed copy rewrites the file and invalidates its "
                                                      "digital signatures. Use Save to keep them."));
        copy_to(full);
        return;
    }
    rewrite_to(full);
}

// The update is appended to a copy beside the file, never to the file itself, so a crash
// or a full disk cannot damage it; MuPDF starts the copy with the exact bytes it opened.
void PdfSession::save_incremental()
{
    const QString tmp = storage::temp_path_beside(path_);
    try {
        mupdf::WriteOptions o;
        o.incremental = true;
        doc_->save(tmp, o);
        check_kept(*doc_, repaired_, path_, file_bytes_, plain_bytes_, incremental_base_);
        storage::sync_file(tmp);
        const storage::FileStamp written = storage::file_stamp(tmp);
        check_may_replace(path_);
        storage::replace_with_retry(tmp, path_);
        stamp_ = storage::stamp_after_move(written, path_);
    } catch (...) {
        discard(tmp);
        // MuPDF has already recorded the update as written; another one appended to the
        // unchanged file would point at the wrong places. The changes stay in memory.
        incremental_base_ = false;
        throw;
    }
    // The document reads the old file; the next update must build on the new one. Should
    // reading it fail, reopen leaves the base cleared: MuPDF counts this update as written, so
    // another appended to the old bytes would lack it, and only a full save keeps it.
    reopen(path_, mupdf::Document::PageTree::Trusted);
}

// A copy without the changes would stand in for them: the recovery copy made before the
// loss stays instead.
QByteArray PdfSession::recovery_bytes() { return recovery_writer()(); }

std::function<QByteArray()> PdfSession::recovery_writer()
{
    std::optional<CertificateProtection> cert = certificate_protection();
    if (!cert)
        cert = file_certificate_;
    // Its own handle on the document: a worker writing the copy outlives a closed session.
    return [held = std::make_shared<mupdf::Document>(doc_->share()), repaired = repaired_, path = path_,
            file = file_bytes_, plain = plain_bytes_, base = incremental_base_, cert = std::move(cert)] {
        mupdf::Document& doc = *held;
        check_kept(doc, repaired, path, file, plain, base);
        if (cert) {
            const QByteArray written = doc.write({.garbage = 1, .encryption = mupdf::WriteOptions::Encryption::None});
            check_kept(doc, repaired, path, file, plain, base);
            return encrypt_bytes(written, *cert);
        }
        QByteArray bytes = doc.write({.encryption = mupdf::WriteOptions::Encryption::Keep});
        check_kept(doc, repaired, path, file, plain, base);
        return bytes;
    };
}

void PdfSession::release() { doc_->close(); }

void PdfSession::rewrite_to(const QString& target)
{
    if (auto cert = certificate_protection()) {
        rewrite_certificate_encrypted(target, *cert);
        return;
    }
    const QString tmp = storage::temp_path_beside(target);
    const TrailerEncryption encryption(*doc_);
    try {
        font_report = embed_fonts_unrepaired(*doc_);
        check_kept(*doc_, repaired_, path_, file_bytes_, plain_bytes_, incremental_base_);
        mupdf::WriteOptions o = full_write(encryption_args());
        o.open_password = password_.value_or(QString());
        // Flushed to the disk before it returns.
        try {
            doc_->save(tmp, o);
        } catch (const mupdf::MupdfError& e) {
            // The machine's faults (a full disk, no memory) already say what happened.
            if (!e.is_file_fault())
                throw;
            throw not_saved(*doc_, file_name(target), e);
        }
        check_kept(*doc_, repaired_, path_, file_bytes_, plain_bytes_, incremental_base_);
        check_written(tmp, file_name(target), password_after_save(pending_, password_), doc_->page_count());
        const storage::FileStamp written = storage::file_stamp(tmp);
        check_may_replace(target);
        // The document stays open until the move has succeeded: a failed move leaves the
        // session exactly as it was, unsaved changes included.
        storage::replace_with_retry(tmp, target);
        if (target == path_)
            stamp_ = storage::stamp_after_move(written, target);
    } catch (...) {
        encryption.restore();
        discard(tmp);
        throw;
    }
    finish_rewrite(target);
}

void PdfSession::finish_rewrite(const QString& target)
{
    if (std::holds_alternative<RemoveProtection>(pending_)) {
        password_.reset();
    } else if (const auto* p = std::get_if<Protection>(&pending_)) {
        password_ = p->open_password.isEmpty() ? std::nullopt : std::optional<QString>(p->open_password);
    }
    pending_ = std::monostate{};
    file_certificate_.reset();
    plain_bytes_.clear();
    reopen(target, mupdf::Document::PageTree::Trusted);
}

void PdfSession::rewrite_certificate_encrypted(const QString& target, const CertificateProtection& protection)
{
    font_report = embed_fonts_unrepaired(*doc_);
    check_kept(*doc_, repaired_, path_, file_bytes_, plain_bytes_, incremental_base_);
    const QByteArray plain = doc_->write({.garbage = 1, .compress = true,
                                         .encryption = mupdf::WriteOptions::Encryption::None});
    check_kept(*doc_, repaired_, path_, file_bytes_, plain_bytes_, incremental_base_);
    const QString tmp = storage::temp_path_beside(target);
    try {
        storage::write_into_reserved(tmp, encrypt_bytes(plain, protection));
        const storage::FileStamp written = storage::file_stamp(tmp);
        check_may_replace(target);
        storage::replace_with_retry(tmp, target);
        if (target == path_)
            stamp_ = storage::stamp_after_move(written, target);
    } catch (...) {
        discard(tmp);
        throw;
    }
    pending_ = std::monostate{};
    password_.reset();
    file_certificate_ = protection;
    plain_bytes_ = plain;
    reopen(target);
}

void PdfSession::copy_to(const QString& target)
{
    // The bytes the session read: the file may hold another program's version by now.
    const QByteArray bytes = file_bytes_.isEmpty() ? read_whole_file(path_) : file_bytes_;
    const QString tmp = storage::temp_path_beside(target);
    try {
        storage::write_into_reserved(tmp, bytes);
        check_may_replace(target);
        storage::replace_with_retry(tmp, target);
    } catch (...) {
        discard(tmp);
        throw;
    }
    reopen(target);
}

void PdfSession::adopt_file(const QString& new_file, const std::optional<QString>& password,
                            const std::optional<CertificateProtection>& cert, const QByteArray& plain)
{
    // Moved first: if that fails, the session keeps its document untouched.
    check_may_replace(path_);
    storage::replace_with_retry(new_file, path_);
    password_ = (password && !password->isEmpty()) ? password : std::nullopt;
    pending_ = std::monostate{};
    file_certificate_ = cert;
    plain_bytes_ = cert ? plain : QByteArray();
    repair_settled_ = true;  // the damaged original is gone
    ++numbering_;
    reopen(path_);
}

QByteArray PdfSession::snapshot()
{
    check_kept(*doc_, repaired_, path_, file_bytes_, plain_bytes_, incremental_base_);
    QByteArray bytes = doc_->write({.encryption = mupdf::WriteOptions::Encryption::Keep});
    check_kept(*doc_, repaired_, path_, file_bytes_, plain_bytes_, incremental_base_);
    return bytes;
}

mupdf::Document PdfSession::open_snapshot(const QByteArray& data) const
{
    return open_pdf_bytes(data, file_name(path_), password_);
}

void PdfSession::restore_snapshot(const QByteArray& data)
{
    mupdf::Document doc = open_snapshot(data);
    repaired_ = was_repaired();
    *doc_ = std::move(doc);
    drop_page_sizes(*this);
    // The document no longer reads the file's own bytes: an update appended to the file
    // would not fit it.
    incremental_base_ = false;
    modified_ = true;
}

void PdfSession::reopen(const QString& path, mupdf::Document::PageTree tree)
{
    // Set again only once the file is read anew: until then the document in memory does not
    // match the file's bytes (see save_incremental).
    incremental_base_ = false;
    if (before_reopen_)
        before_reopen_();
    storage::FileStamp stamp;
    QByteArray bytes = read_for_session(path, stamp);
    mupdf::Document doc;
    if (file_certificate_ && !plain_bytes_.isEmpty())
        doc = open_pdf_bytes(plain_bytes_, file_name(path));
    else
        doc = open_read_checked(path, bytes, password_, tree);
    repaired_ = was_repaired();
    *doc_ = std::move(doc);
    file_bytes_ = std::move(bytes);
    stamp_ = stamp;
    overwrite_allowed_.reset();
    protected_allowed_.reset();
    mupdf::return_free_memory();
    drop_page_sizes(*this);
    path_ = path;
    modified_ = false;
    ++file_version_;
    has_signatures_ = compute_has_signatures(*doc_);
    incremental_base_ = !file_certificate_;
}

void PdfSession::close() { release(); }

}  // namespace vivuruzoriz
