#pragma once
// Writing an encrypted PDF whose largest streams come from elsewhere (files on disk) piece
// by piece, so that no stream of any size is ever held whole in memory.
#include "core/mupdf/document.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <functional>
#include <variant>

namespace vivuruzoriz::mupdf {

// The standard (password) security handler, AES-256.
struct PasswordEncryption {
    QString owner_password;
    QString user_password;
    int permissions = -1;
};

// A file key another security handler worked out (32 bytes, AESV3), with that handler's
// /Encrypt dictionary, made in the document being written.
struct FileKeyEncryption {
    Obj dictionary;
    QByteArray key;
};

using StreamedEncryption = std::variant<PasswordEncryption, FileKeyEncryption>;

// Gives the plain bytes of a fed stream through `write`, in pieces of any size.
using StreamFeed = std::function<void(int index, const std::function<void(const char*, qint64)>& write)>;

// Writes doc as one encrypted revision with a classic cross-reference table to out. A stream
// whose dictionary has the integer entry feed_key is written from feed(that integer),
// deflated and encrypted as the pieces come (its length follows it as an object of its
// own, the entry itself is left out); every other object is written as it stands in doc.
// Errors of out, named as `shown_name`, and whatever feed throws, pass to the caller.
void write_streamed(Document& doc, const StreamedEncryption& encryption, const char* feed_key,
                    const StreamFeed& feed, QIODevice& out, const QString& shown_name);

}  // namespace vivuruzoriz::mupdf
