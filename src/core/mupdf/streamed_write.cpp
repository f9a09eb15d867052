/*
 * Writes a PDF document to a device in one forward pass, encrypted with AES-256, with chosen
 * streams supplied piece by piece through a callback instead of taken from the document. The
 * writer's steps depend on their order: preparing sets the key and the numbering, writing objects
 * records where each starts, and the cross-reference table and trailer are built from those
 * records. Bytes go out through a sink that counts them, which is where the offsets come from.
 * Nothing is sought back to, so a fed stream's length follows it as a separate object.
 */
#include "core/mupdf/streamed_write.h"

#include "core/mupdf/guard.h"

#include <QIODevice>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace vivuruzoriz::mupdf {
namespace {

// Also the size of the initialisation vector, which for CBC is one block.
constexpr int AES_BLOCK = 16;
// The most that is deflated or encrypted in one call: 262144 bytes.
constexpr qint64 PIECE = 256 * 1024;

// Counts positions from the first byte it writes, not from the device's own position, so offsets
// are right for a file that starts where the writing starts.
class Sink {
public:
    Sink(QIODevice& out, const QString& name) : out_(out), name_(name) {}

    void put(const char* data, qint64 size)
    {
        // A device may take less than it is offered, so the rest is offered again. The position
        // moves on after the whole piece is out.
        for (qint64 done = 0; done < size;) {
            const qint64 n = out_.write(data + done, size - done);
            if (n < 0)
                throw PdfError(QStringLiteral("Could not write %1: %2.").arg(name_, out_.errorString()));
            done += n;
        }
        at_ += size;
    }
    void put(const QByteArray& bytes) { put(bytes.constData(), bytes.size()); }
    qint64 at() const { return at_; }

private:
    QIODevice& out_;
    QString name_;
    qint64 at_ = 0;
};

// Holds the crypt object for the writer's lifetime, so it is dropped also when a later step
// throws.
struct CryptOwner {
    pdf_crypt* crypt = nullptr;
    ~CryptOwner()
    {
        if (pdf_crypt* owned = crypt)
            let_go([owned](fz_context* c) { pdf_drop_crypt(c, owned); });
    }
};

// Deflates what it is given and encrypts the result with AES-256 in CBC mode, a random
// initialisation vector first and PKCS#5 padding last: a stream as the AESV3 crypt filter
// stores it.
class SealedStream {
public:
    // The key must have 32 bytes: the cipher reads that many without being told a length. The
    // encrypted buffer has one block more than the deflated one, because an update can also give
    // out bytes held back from the call before.
    SealedStream(Sink& sink, const QByteArray& key) : sink_(sink), zbuf_(PIECE, '\0'), cbuf_(PIECE + AES_BLOCK, '\0')
    {
        if (deflateInit(&z_, Z_DEFAULT_COMPRESSION) != Z_OK)
            throw PdfError(QStringLiteral("Compressing a stream failed."));
        deflating_ = true;
        unsigned char iv[AES_BLOCK];
        if (!cipher_ || RAND_bytes(iv, AES_BLOCK) != 1 ||
            !EVP_EncryptInit_ex(cipher_.get(), EVP_aes_256_cbc(), nullptr,
                                reinterpret_cast<const unsigned char*>(key.constData()), iv))
            throw PdfError(QStringLiteral("Encrypting a stream failed."));
        // The vector goes out unencrypted ahead of the data, as a reader needs it to start
        // decrypting, and it counts towards the stream's length.
        sink_.put(reinterpret_cast<const char*>(iv), AES_BLOCK);
        written_ = AES_BLOCK;
    }
    ~SealedStream()
    {
        if (deflating_)
            deflateEnd(&z_);
    }

    void write(const char* data, qint64 size)
    {
        while (size > 0) {
            // zlib counts its input in a 32-bit type, so larger input is cut up: 600000 bytes go
            // in as 262144, 262144 and 75712.
            const uInt n = uInt(std::min<qint64>(size, PIECE));
            z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
            z_.avail_in = n;
            deflate_all(Z_NO_FLUSH);
            data += n;
            size -= n;
        }
    }

    // The bytes written, the initialisation vector and the padding included.
    qint64 finish()
    {
        // Ends the stream, so it is called once and after the last write. With 100 deflated bytes,
        // 96 leave as full blocks, the last 4 are padded to 16, and with the vector the result is
        // 128.
        z_.next_in = nullptr;
        z_.avail_in = 0;
        deflate_all(Z_FINISH);
        int n = 0;
        if (!EVP_EncryptFinal_ex(cipher_.get(), reinterpret_cast<unsigned char*>(cbuf_.data()), &n))
            throw PdfError(QStringLiteral("Encrypting a stream failed."));
        sink_.put(cbuf_.constData(), n);
        written_ += n;
        return written_;
    }

private:
    void deflate_all(int flush)
    {
        // Goes round until zlib has nothing more to give for this call, emptying the output buffer
        // each time.
        for (;;) {
            z_.next_out = reinterpret_cast<Bytef*>(zbuf_.data());
            z_.avail_out = uInt(zbuf_.size());
            const int r = deflate(&z_, flush);
            // Other codes aren't failures here: when the output was filled exactly, the next round
            // may report that no progress was possible, and it then ends the loop.
            if (r == Z_STREAM_ERROR)
                throw PdfError(QStringLiteral("Compressing a stream failed."));
            encrypt(zbuf_.constData(), zbuf_.size() - qsizetype(z_.avail_out));
            // Without Z_FINISH, space left in the output means the input is used up. With it, only
            // Z_STREAM_END will do, since the end of the stream may still be waiting.
            if (flush == Z_FINISH ? r == Z_STREAM_END : z_.avail_out != 0)
                return;
        }
    }

    void encrypt(const char* data, qsizetype size)
    {
        // Common for small writes, which zlib gathers before giving anything out.
        if (size == 0)
            return;
        int n = 0;
        if (!EVP_EncryptUpdate(cipher_.get(), reinterpret_cast<unsigned char*>(cbuf_.data()), &n,
                               reinterpret_cast<const unsigned char*>(data), int(size)))
            throw PdfError(QStringLiteral("Encrypting a stream failed."));
        // n may be less than size, even 0, as the cipher keeps an incomplete block for the next
        // call.
        sink_.put(cbuf_.constData(), n);
        written_ += n;
    }

    struct FreeCipher {
        void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
    };

    Sink& sink_;
    z_stream z_{};
    bool deflating_ = false;
    std::unique_ptr<EVP_CIPHER_CTX, FreeCipher> cipher_{EVP_CIPHER_CTX_new()};
    QByteArray zbuf_;
    QByteArray cbuf_;
    // The stream's stored size so far, vector included; it becomes /Length.
    qint64 written_ = 0;
};

void append_data(fz_context* c, void* arg, const unsigned char* data, size_t size)
{
    fz_append_data(c, static_cast<fz_buffer*>(arg), data, size);
}

// The object as it stands in the file: its strings encrypted for object num, or plain
// without crypt.
QByteArray printed(pdf_obj* obj, pdf_crypt* crypt, int num)
{
    // The generation is 0 both here and in the object headers and table lines, so the three agree.
    return written_bytes(256, [&](fz_context* c, fz_output* out) {
        if (crypt)
            pdf_print_encrypted_obj(c, out, obj, 1, 0, crypt, num, 0, nullptr);
        else
            pdf_print_obj(c, out, obj, 1, 0);
    });
}

// The password handler's /Encrypt dictionary for AES-256 (revision 6).
Obj password_dictionary(pdf_document* p, pdf_crypt* crypt)
{
    pdf_obj* dict = nullptr;
    guarded(
        [&](fz_context* c) {
            dict = pdf_new_dict(c, p, 12);
            pdf_dict_put_name(c, dict, PDF_NAME(Filter), "Standard");
            pdf_dict_put_int(c, dict, PDF_NAME(R), pdf_crypt_revision(c, crypt));
            pdf_dict_put_int(c, dict, PDF_NAME(V), pdf_crypt_version(c, crypt));
            pdf_dict_put_int(c, dict, PDF_NAME(Length), pdf_crypt_length(c, crypt));
            pdf_dict_put_int(c, dict, PDF_NAME(P), pdf_crypt_permissions(c, crypt));
            pdf_dict_put_bool(c, dict, PDF_NAME(EncryptMetadata), pdf_crypt_encrypt_metadata(c, crypt));
            // Strings and streams share one crypt filter, so a single key and method serve both.
            pdf_dict_put_name(c, dict, PDF_NAME(StmF), "StdCF");
            pdf_dict_put_name(c, dict, PDF_NAME(StrF), "StdCF");
            pdf_obj* cf = pdf_dict_put_dict(c, dict, PDF_NAME(CF), 1);
            // From here cf is the StdCF entry inside the CF dictionary made on the line before.
            cf = pdf_dict_put_dict(c, cf, PDF_NAME(StdCF), 3);
            pdf_dict_put_name(c, cf, PDF_NAME(AuthEvent), "DocOpen");
            pdf_dict_put_name(c, cf, PDF_NAME(CFM), "AESV3");
            pdf_dict_put_int(c, cf, PDF_NAME(Length), 32);
            // These values are binary and may contain zero bytes, so their sizes are given
            // outright: 48 for a hash with its two salts, 32 for the encrypted file key, 16 for
            // the permissions block.
            pdf_dict_put_string(c, dict, PDF_NAME(O), reinterpret_cast<char*>(pdf_crypt_owner_password(c, crypt)), 48);
            pdf_dict_put_string(c, dict, PDF_NAME(U), reinterpret_cast<char*>(pdf_crypt_user_password(c, crypt)), 48);
            pdf_dict_put_string(c, dict, PDF_NAME(OE), reinterpret_cast<char*>(pdf_crypt_owner_encryption(c, crypt)),
                                32);
            pdf_dict_put_string(c, dict, PDF_NAME(UE), reinterpret_cast<char*>(pdf_crypt_user_encryption(c, crypt)),
                                32);
            pdf_dict_put_string(c, dict, PDF_NAME(Perms),
                                reinterpret_cast<char*>(pdf_crypt_permissions_encryption(c, crypt)), 16);
        },
        [&](fz_context*) {});
    return Obj::adopt(dict);
}

// Indexed by object number. A number that is never begun keeps -1 and ends up in the table's free
// chain.
struct Entry {
    qint64 offset = -1;  // -1: free
};

// One write: the file's identity and crypt object first, then the document's objects in
// number order (fed streams with their lengths after them), the /Encrypt dictionary, the
// cross-reference table and the trailer.
class StreamedWriter {
public:
    // The feed, the device and the key name are referred to, not copied, so they must outlive the
    // writer.
    StreamedWriter(pdf_document* p, const char* feed_key, const StreamFeed& feed, QIODevice& out,
                   const QString& shown_name)
        : p_(p), feed_key_(feed_key), feed_(feed), sink_(out, shown_name)
    {
    }

    // Comes first: the other steps use the crypt object, the count and the entries it sets up.
    void prepare(const StreamedEncryption& encryption);
    void write_header();
    void write_objects();
    void write_encrypt_dictionary();
    // Returns where the table starts.
    qint64 write_xref();
    void write_trailer(qint64 xref_at);

private:
    void begin(int num);
    void write_object(int num);
    void write_fed_stream(int num, pdf_obj* dict, int index);

    pdf_document* p_;
    const char* feed_key_;
    const StreamFeed& feed_;
    CryptOwner crypt_;
    Obj ids_;
    Obj dictionary_;
    // The file key for fed streams. The crypt object holds the same 32 bytes for everything else,
    // so one key opens the whole file.
    QByteArray key_;
    int version_ = 0;
    int count_ = 0;  // the document's own object numbers; the /Encrypt dictionary takes the next
    Sink sink_;
    std::vector<Entry> entries_;
};

void StreamedWriter::prepare(const StreamedEncryption& encryption)
{
    // A new identity: two random strings, the first also seeds the password handler.
    unsigned char rnd[16];
    if (RAND_bytes(rnd, sizeof rnd) != 1)
        throw PdfError(QStringLiteral("No random bytes for the file's identity."));
    const QByteArray id(reinterpret_cast<const char*>(rnd), sizeof rnd);

    const auto* password = std::get_if<PasswordEncryption>(&encryption);
    const QByteArray owner = password ? password->owner_password.toUtf8() : QByteArray();
    const QByteArray user = password ? password->user_password.toUtf8() : QByteArray();
    // -1 sets all permission bits. With a given file key this value isn't written, as the caller's
    // dictionary is used.
    const int permissions = password ? password->permissions : -1;
    key_ = password ? QByteArray() : std::get<FileKeyEncryption>(encryption).key;
    // Checked up front because 32 bytes are copied into the crypt object and read by the cipher.
    if (!password && key_.size() != 32)
        throw MupdfError(0, QStringLiteral("A file key must have 32 bytes."));

    pdf_document* p = p_;
    // A reference into the owner, so the crypt object is owned from the moment it is made.
    pdf_crypt*& crypt = crypt_.crypt;
    pdf_obj* id_array = nullptr;
    int version = 0;
    int count = 0;
    guarded(
        [&](fz_context* c) {
            id_array = pdf_new_array(c, p, 2);
            // Both halves are the same, as is usual for a file that has not been changed since it
            // was created.
            pdf_array_push_string(c, id_array, id.constData(), size_t(id.size()));
            pdf_array_push_string(c, id_array, id.constData(), size_t(id.size()));
            crypt = pdf_new_encrypt(c, owner.constData(), user.constData(), pdf_array_get(c, id_array, 0), permissions,
                                    PDF_ENCRYPT_AES_256);
            version = pdf_version(c, p);
            // One more than the highest number, since it counts entry 0.
            count = pdf_xref_len(c, p);
        },
        [&](fz_context* c) {
            if (!crypt) {
                pdf_drop_obj(c, id_array);
                id_array = nullptr;
            }
        });
    ids_ = Obj::adopt(id_array);
    version_ = version;
    count_ = count;
    if (password) {
        // Here the crypt object made the key and it is copied out; with a file key it goes the
        // other way.
        dictionary_ = password_dictionary(p, crypt);
        key_ = QByteArray(reinterpret_cast<const char*>(pdf_crypt_key(ctx(), crypt)), 32);
    } else {
        dictionary_ = std::get<FileKeyEncryption>(encryption).dictionary;
        // The password parts of this crypt object are never written; only its key is used.
        std::copy(key_.cbegin(), key_.cend(), reinterpret_cast<char*>(pdf_crypt_key(ctx(), crypt)));
    }
    // With a count of 10 the document has numbers 1 to 9, the /Encrypt dictionary gets 10, and
    // there are 11 slots.
    entries_.assign(size_t(count_) + 1, Entry{});
}

void StreamedWriter::write_header()
{
    // The version is held as one number: 17 gives 1.7 and 20 gives 2.0.
    sink_.put(QStringLiteral("%PDF-%1.%2\n").arg(version_ / 10).arg(version_ % 10).toLatin1());
    // Four bytes above 127 in a comment mark the file as binary for programs that would otherwise
    // take it for text.
    sink_.put("%\xC2\xB5\xC2\xB6\n\n", 7);
}

void StreamedWriter::begin(int num)
{
    // Length objects lie past the prepared slots, so the table grows as they are begun.
    if (size_t(num) >= entries_.size())
        entries_.resize(size_t(num) + 1);
    // Taken before the header goes out: the table must point at the object's number, not at its
    // body.
    entries_[size_t(num)].offset = sink_.at();
    sink_.put(QByteArray::number(num) + " 0 obj\n");
}

void StreamedWriter::write_objects()
{
    // Starts after entry 0, which heads the free chain. The bound is fixed, so length objects
    // added on the way aren't visited.
    for (int num = 1; num < count_; ++num)
        write_object(num);
}

// Object num as it stands in the document, encrypted; a fed stream is written from the feed.
void StreamedWriter::write_object(int num)
{
    pdf_document* p = p_;
    const char* feed_key = feed_key_;
    pdf_crypt* crypt = crypt_.crypt;
    pdf_obj* obj = nullptr;
    pdf_obj* dict = nullptr;
    fz_buffer* raw = nullptr;
    fz_buffer* data = nullptr;
    bool exists = false;
    bool is_stream = false;
    long long index = -1;
    bool loaded = false;
    guarded(
        [&](fz_context* c) {
            pdf_xref_entry* e = pdf_get_xref_entry_no_null(c, p, num);
            // 'n' is an object stored by itself and 'o' one packed in an object stream; both come
            // out as objects of their own.
            exists = e->type == 'n' || e->type == 'o';
            if (exists) {
                obj = pdf_load_object(c, p, num);
                is_stream = pdf_obj_num_is_stream(c, p, num);
            }
            if (is_stream) {
                // The entries changed below are changed in a copy, so the open document stays as
                // it is.
                dict = pdf_copy_dict(c, obj);
                pdf_obj* mark = pdf_dict_gets(c, dict, feed_key);
                if (pdf_is_int(c, mark))
                    index = pdf_to_int64(c, mark);
            }
            if (is_stream && index >= 0) {
                // The mark is for this writer and stays out of the file. The other two entries
                // describe the data being replaced, while the fed data is plain deflate without
                // parameters.
                pdf_dict_dels(c, dict, feed_key);
                pdf_dict_del(c, dict, PDF_NAME(DecodeParms));
                pdf_dict_del(c, dict, PDF_NAME(DL));
                pdf_dict_put(c, dict, PDF_NAME(Filter), PDF_NAME(FlateDecode));
            } else if (is_stream) {
                // The data is taken still compressed, so the dictionary's own /Filter remains true
                // and just the encryption is added.
                raw = pdf_load_raw_stream_number(c, p, num);
                unsigned char* bytes = nullptr;
                const size_t len = fz_buffer_storage(c, raw, &bytes);
                data = fz_new_buffer(c, pdf_encrypted_len(c, crypt, num, 0, len) + 1);
                pdf_encrypt_data(c, crypt, num, 0, append_data, data, bytes, len);
                // The length in the file is the encrypted one: 100 raw bytes become 128 with
                // vector and padding.
                pdf_dict_put_int(c, dict, PDF_NAME(Length), int64_t(fz_buffer_storage(c, data, nullptr)));
            }
            loaded = true;
        },
        [&](fz_context* c) {
            fz_drop_buffer(c, raw);
            if (!loaded) {
                pdf_drop_obj(c, obj);
                pdf_drop_obj(c, dict);
                fz_drop_buffer(c, data);
            }
        });
    const Obj held = Obj::adopt(obj);
    const Obj copy = Obj::adopt(dict);
    const QByteArray stream = take_buffer(data);
    // A free number writes nothing, so its entry stays at -1.
    if (!exists)
        return;
    if (!is_stream) {
        begin(num);
        sink_.put(printed(obj, crypt, num));
        sink_.put("\nendobj\n\n", 9);
        return;
    }
    if (index < 0) {
        begin(num);
        sink_.put(printed(dict, crypt, num));
        sink_.put("\nstream\n", 8);
        sink_.put(stream);
        sink_.put("\nendstream\nendobj\n\n", 19);
        return;
    }
    write_fed_stream(num, dict, int(index));
}

// The fed stream's length is known only at its end: it follows as an object of its own.
void StreamedWriter::write_fed_stream(int num, pdf_obj* dict, int index)
{
    // The first number past the table, so it can't meet the /Encrypt dictionary's: with 11 slots
    // the first fed stream's length is object 11, and once that is begun the next gets 12.
    const int length_num = int(std::max(entries_.size(), size_t(count_) + 1));
    pdf_document* p = p_;
    pdf_obj* ref = nullptr;
    guarded([&](fz_context* c) {
        // The number exists in the written file alone; the document gets no such object. The
        // reference must be in the dictionary before that is printed.
        ref = pdf_new_indirect(c, p, length_num, 0);
        pdf_dict_put(c, dict, PDF_NAME(Length), ref);
    });
    const Obj length_ref = Obj::adopt(ref);
    begin(num);
    sink_.put(printed(dict, crypt_.crypt, num));
    sink_.put("\nstream\n", 8);
    // Made after the stream keyword is out, because its constructor writes the vector at once.
    SealedStream sealed(sink_, key_);
    feed_(index, [&](const char* bytes, qint64 size) { sealed.write(bytes, size); });
    // Must come before endstream, as it still writes the rest of the deflated data and the
    // padding.
    const qint64 length = sealed.finish();
    sink_.put("\nendstream\nendobj\n\n", 19);
    begin(length_num);
    // A bare number needs no encryption, which covers strings and streams.
    sink_.put(QByteArray::number(length) + "\nendobj\n\n");
}

void StreamedWriter::write_encrypt_dictionary()
{
    // Printed without the crypt object: a reader needs these strings before it has the key.
    begin(count_);
    sink_.put(printed(dictionary_.raw(), nullptr, count_));
    sink_.put("\nendobj\n\n", 9);
}

// The cross-reference table; free entries are chained from entry 0 as the format wants.
qint64 StreamedWriter::write_xref()
{
    const qint64 xref_at = sink_.at();
    const int size = int(entries_.size());
    QByteArray table = "xref\n0 " + QByteArray::number(size) + '\n';
    std::vector<int> free_after(size_t(size), 0);
    int last_free = 0;
    // Going down from the top makes each free entry point to the next higher one. With size 6 and
    // numbers 2 and 4 free, 4 points to 0, 2 to 4, and entry 0 to 2.
    for (int num = size - 1; num > 0; --num) {
        if (entries_[size_t(num)].offset < 0) {
            free_after[size_t(num)] = last_free;
            last_free = num;
        }
    }
    // A line is exactly 20 bytes, the space before the newline included, as readers find an entry
    // by multiplying its number.
    const auto line = [&](qint64 value, int gen, char kind) {
        table += QByteArray::number(value).rightJustified(10, '0') + ' ' +
                 QByteArray::number(gen).rightJustified(5, '0') + ' ' + kind + " \n";
    };
    line(last_free, 65535, 'f');
    for (int num = 1; num < size; ++num) {
        if (entries_[size_t(num)].offset < 0)
            line(free_after[size_t(num)], 1, 'f');
        else
            line(entries_[size_t(num)].offset, 0, 'n');
    }
    sink_.put(table);
    return xref_at;
}

void StreamedWriter::write_trailer(qint64 xref_at)
{
    pdf_document* p = p_;
    pdf_obj* ids = ids_.raw();
    const int size = int(entries_.size());
    const int encrypt_num = count_;
    pdf_obj* trailer = nullptr;
    guarded(
        [&](fz_context* c) {
            // Just the root and the information dictionary are carried over from the old trailer.
            // Their references still hold because objects keep their numbers.
            pdf_obj* old = pdf_trailer(c, p);
            trailer = pdf_new_dict(c, p, 5);
            pdf_dict_put_int(c, trailer, PDF_NAME(Size), size);
            pdf_dict_put(c, trailer, PDF_NAME(Root), pdf_dict_get(c, old, PDF_NAME(Root)));
            if (pdf_dict_get(c, old, PDF_NAME(Info)))
                pdf_dict_put(c, trailer, PDF_NAME(Info), pdf_dict_get(c, old, PDF_NAME(Info)));
            pdf_dict_put(c, trailer, PDF_NAME(ID), ids);
            pdf_dict_put_drop(c, trailer, PDF_NAME(Encrypt), pdf_new_indirect(c, p, encrypt_num, 0));
        },
        [&](fz_context*) {});
    const Obj held_trailer = Obj::adopt(trailer);
    // The file's identity is printed plain, since strings in the trailer aren't encrypted.
    sink_.put("trailer\n" + printed(trailer, nullptr, 0) + "\nstartxref\n" + QByteArray::number(xref_at) +
              "\n%%EOF\n");
}

}  // namespace

void write_streamed(Document& doc, const StreamedEncryption& encryption, const char* feed_key, const StreamFeed& feed,
                    QIODevice& out, const QString& shown_name)
{
    pdf_document* p = doc.pdf();
    if (!p)
        throw MupdfError(0, QStringLiteral("Only a PDF can be written this way."));
    // If a step throws, what was written so far stays in the device, so the caller has to discard
    // it.
    StreamedWriter writer(p, feed_key, feed, out, shown_name);
    writer.prepare(encryption);
    writer.write_header();
    writer.write_objects();
    writer.write_encrypt_dictionary();
    writer.write_trailer(writer.write_xref());
}

}  // namespace vivuruzoriz::mupdf
