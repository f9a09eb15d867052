// Writing a document: into a file or into memory, with the steps a write with object
// streams needs around MuPDF's writer.
#include "core/mupdf/document_write_internal.h"

#include "core/base/error_log.h"
#include "core/base/files.h"
#include "core/mupdf/object_places.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <unistd.h>

namespace vivuruzoriz::mupdf {

namespace {

void fill_options(pdf_write_options& o, const WriteOptions& w, const QByteArray& owner,
                  const QByteArray& user)
{
    o = pdf_default_write_options;
    // Duplicates are merged beforehand by merge_duplicate_objects.
    o.do_garbage = std::min(w.garbage, 2);
    o.do_compress = w.compress ? 1 : 0;
    o.do_compress_images = w.compress ? 1 : 0;
    o.do_compress_fonts = w.compress ? 1 : 0;
    o.do_incremental = w.incremental ? 1 : 0;
    o.do_pretty = w.pretty ? 1 : 0;
    o.do_decompress = w.decompress ? 1 : 0;
    o.do_clean = w.clean ? 1 : 0;
    o.do_sanitize = w.sanitize ? 1 : 0;
    o.do_use_objstms = w.use_objstms ? 1 : 0;
    // renew_identity does it instead.
    o.dont_regenerate_id = 1;
    switch (w.encryption) {
    case WriteOptions::Encryption::Keep: o.do_encrypt = PDF_ENCRYPT_KEEP; break;
    case WriteOptions::Encryption::None: o.do_encrypt = PDF_ENCRYPT_NONE; break;
    case WriteOptions::Encryption::Aes256: o.do_encrypt = PDF_ENCRYPT_AES_256; break;
    }
    o.permissions = w.permissions;
    std::strncpy(o.opwd_utf8, owner.constData(), sizeof(o.opwd_utf8) - 1);
    std::strncpy(o.upwd_utf8, user.constData(), sizeof(o.upwd_utf8) - 1);
}

// Inside a guarded block, before a write: a new second half for the file's identity, as
// MuPDF's writer would make it, but of letters and digits. MuPDF prints random bytes in 18
// to 34 bytes, so two writes of one document differed in size by chance; these always
// print in 18, and sizes compare exactly.
void renew_identity(fz_context* c, pdf_document* p, const WriteOptions& w)
{
    static const char ALNUM[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    if (w.incremental && !pdf_has_unsaved_changes(c, p))
        return;
    pdf_obj* id = pdf_dict_get(c, pdf_trailer(c, p), PDF_NAME(ID));
    if (pdf_array_len(c, id) < 2)
        return;
    unsigned char rnd[16];
    char text[16];
    fz_memrnd(c, rnd, sizeof rnd);
    for (size_t i = 0; i < sizeof text; ++i)
        text[i] = ALNUM[rnd[i] % (sizeof ALNUM - 1)];
    // Changed in place as part of the save, the way MuPDF's writer changes it: the trailer
    // of a file with a cross-reference stream belongs to that stream's object, which nothing
    // reaches, so an ordinary change would move that object into a section of changes, and
    // with a flat section standing in for the write (which doesn't hold it) would look it up
    // past the end of that section's table. The page maps stay: the page tree is untouched.
    const int saving = p->save_in_progress;
    const int non_structural = p->non_structural_change;
    p->save_in_progress = 1;
    p->non_structural_change = 1;
    fz_try(c) { pdf_array_put_string(c, id, 1, text, sizeof text); }
    fz_always(c)
    {
        p->save_in_progress = saving;
        p->non_structural_change = non_structural;
    }
    fz_catch(c) { fz_rethrow(c); }
}

// Writing straight to a file descriptor we opened: these are called by MuPDF inside its
// own try blocks, so they report errors with fz_throw and nothing else.
void fd_write(fz_context* c, void* state, const void* data, size_t n)
{
    const int fd = *static_cast<int*>(state);
    const char* bytes = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t done = ::write(fd, bytes, n);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            fz_throw(c, FZ_ERROR_SYSTEM, "cannot write: %s", std::strerror(errno));
        }
        bytes += done;
        n -= size_t(done);
    }
}

void fd_seek(fz_context* c, void* state, int64_t offset, int whence)
{
    if (::lseek(*static_cast<int*>(state), off_t(offset), whence) < 0)
        fz_throw(c, FZ_ERROR_SYSTEM, "cannot seek: %s", std::strerror(errno));
}

int64_t fd_tell(fz_context* c, void* state)
{
    const off_t at = ::lseek(*static_cast<int*>(state), 0, SEEK_CUR);
    if (at < 0)
        fz_throw(c, FZ_ERROR_SYSTEM, "cannot tell: %s", std::strerror(errno));
    return int64_t(at);
}

void discard_scratch(const QString& path) noexcept
{
    try {
        storage::remove_quietly(path);
    } catch (...) {
        log_recovered(QStringLiteral("Removing the plain copy of a save"), std::current_exception(),
                      QStringLiteral("The next writer in this folder sweeps the leftover."));
    }
}

QString write_error(const QString& path, int err)
{
    return QStringLiteral("Could not write %1: %2.").arg(path, QString::fromLocal8Bit(std::strerror(err)));
}

bool read_at(int fd, QByteArray& into, qint64 at)
{
    qsizetype done = 0;
    while (done < into.size()) {
        const ssize_t n = ::pread(fd, into.data() + done, size_t(into.size() - done), off_t(at + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// compact_xref_stream on a file just written, in place; throws when the file can't be finished.
void compact_xref_stream_in_file(pdf_document* p, int fd, const QString& path)
{
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size <= 0)
        return;
    QByteArray end(qsizetype(std::min<off_t>(size, 64)), '\0');
    if (!read_at(fd, end, size - end.size()))
        return;
    const qint64 at = last_xref_offset(end);
    if (at <= 0 || at >= size)
        return;
    QByteArray tail(qsizetype(size - at), '\0');
    if (!read_at(fd, tail, at))
        return;
    const std::optional<QByteArray> shorter = compact_xref_stream(p, tail, at);
    if (!shorter)
        return;
    qsizetype done = 0;
    while (done < shorter->size()) {
        const ssize_t n = ::pwrite(fd, shorter->constData() + done, size_t(shorter->size() - done), off_t(at + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw PdfError(write_error(path, errno));
        done += n;
    }
    if (::ftruncate(fd, off_t(at + shorter->size())) != 0)
        throw PdfError(write_error(path, errno));
}

}  // namespace

// MuPDF's own file saving deletes and re-creates the file, which loses the owner-only
// rights of a reserved temporary file and the lock its writer holds on it; so the file is
// opened here and written in place.
// MuPDF would deflate an unfiltered stream, the attached files' encrypted bytes too, and
// a reader decrypts before it inflates: with the attached files encrypted on their own,
// streams are written as they are.
// The attached files' bytes stay encrypted in any write: without the document's own
// encryption beside them (removed or replaced) nobody could read them again, so such a
// write is refused rather than made.
WriteOptions Document::attachment_safe(const WriteOptions& options) const
{
    WriteOptions o = options;
    if (!only_attachments_encrypted())
        return o;
    if (o.encryption != WriteOptions::Encryption::Keep)
        throw PdfError(QStringLiteral(
            "The attached files of this document are encrypted with a password of their own. Removing or "
            "changing its protection, or writing a copy without it, would leave them unreadable, so nothing "
            "was written."));
    o.compress = false;
    return o;
}

void Document::save(const QString& path, const WriteOptions& given) { save_file(path, given, true); }

void Document::save_file(const QString& path, const WriteOptions& given, bool durable)
{
    pdf_document* p = pdf();  // only a PDF is written
    settle_object_places(*this);  // a repair now would throw the changes away
    check_page_tree();  // nothing is written or added to an unchecked tree
    const WriteOptions options = attachment_safe(given);
    const QByteArray name = QFile::encodeName(path);
    const QByteArray owner = options.owner_password.toUtf8();
    const QByteArray user = options.user_password.toUtf8();
    WriteOptions second;
    FlatSections flat(p, options);
    if (!flat.active() && options.use_objstms && !options.incremental && options.garbage != 0) {
        const QString scratch = storage::temp_path_beside(path);
        try {
            std::optional<Document> copy = clean_copy_for_object_streams(options, second, scratch);
            copy->save_file(path, second, durable);
        } catch (...) {
            discard_scratch(scratch);
            throw;
        }
        discard_scratch(scratch);
        return;
    }
    if (options.garbage >= 3 && !options.incremental)
        merge_duplicate_objects(*this);
    pdf_write_options opts;
    fill_options(opts, options, owner, user);
    // Read and write: the end of the file may be written again (compact_xref_stream_in_file).
    int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        throw PdfError(write_error(path, errno));
    fz_output* out = nullptr;
    int* state = &fd;
    try {
        guarded_deep(
            [&](fz_context* c) {
                out = fz_new_output(c, 64 * 1024, state, fd_write, nullptr, nullptr);
                out->seek = fd_seek;
                out->tell = fd_tell;
                renew_identity(c, p, options);
                pdf_write_document(c, p, out, &opts);
                fz_close_output(c, out);
            },
            [&](fz_context* c) { fz_drop_output(c, out); });
        flat.put_back();
        if (options.use_objstms && !options.incremental)
            compact_xref_stream_in_file(p, fd, path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    const bool synced = !durable || ::fsync(fd) == 0;
    const int err = errno;
    if (::close(fd) != 0 || !synced)
        throw PdfError(write_error(path, synced ? errno : err));
}

QByteArray Document::write(const WriteOptions& given)
{
    pdf_document* p = pdf();  // only a PDF is written
    settle_object_places(*this);  // a repair now would throw the changes away
    check_page_tree();  // nothing is written or added to an unchecked tree
    const WriteOptions options = attachment_safe(given);
    const QByteArray owner = options.owner_password.toUtf8();
    const QByteArray user = options.user_password.toUtf8();
    WriteOptions second;
    FlatSections flat(p, options);
    if (!flat.active())
        if (std::optional<Document> copy = clean_copy_for_object_streams(options, second))
            return copy->write(second);
    if (options.garbage >= 3 && !options.incremental)
        merge_duplicate_objects(*this);
    pdf_write_options opts;
    fill_options(opts, options, owner, user);
    QByteArray bytes = written_bytes(
        64 * 1024,
        [&](fz_context* c, fz_output* out) {
            renew_identity(c, p, options);
            pdf_write_document(c, p, out, &opts);
        },
        Stack::Deep);
    flat.put_back();
    if (options.use_objstms && !options.incremental)
        compact_xref_stream(p, bytes);
    return bytes;
}

QByteArray Document::write_unchanged()
{
    pdf_document* p = pdf();  // only a PDF is copied
    settle_object_places(*this);  // a repair now would throw the changes away
    check_page_tree();  // nothing is written or added to an unchecked tree
    // A full write loads every object of an object stream and marks it as an object of its
    // own; they are marked back afterwards (still loaded, so nothing is read again).
    const std::vector<PackedEntry> packed = packed_entries(p);
    const PackedEntry* entries = packed.data();
    const size_t count = packed.size();
    const auto mark_back = [&] {
        guarded([&](fz_context* c) {
            for (size_t k = 0; k < count; ++k) {
                pdf_xref_entry* x = pdf_get_xref_entry_no_null(c, p, entries[k].num);
                if (x->type == 'n' && x->obj) {
                    x->type = 'o';
                    x->ofs = entries[k].stream;
                    x->gen = entries[k].index;
                }
            }
        });
    };
    pdf_write_options opts = pdf_default_write_options;
    opts.do_encrypt = PDF_ENCRYPT_KEEP;
    opts.dont_regenerate_id = 1;
    QByteArray bytes;
    try {
        bytes = written_bytes(
            64 * 1024, [&](fz_context* c, fz_output* out) { pdf_write_document(c, p, out, &opts); }, Stack::Deep);
    } catch (...) {
        mark_back();
        throw;
    }
    mark_back();
    return bytes;
}

}  // namespace vivuruzoriz::mupdf
