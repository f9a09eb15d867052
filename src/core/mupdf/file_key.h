#pragma once
// Encrypting and decrypting a PDF's strings and streams with a file key that another
// security handler (the public-key one) has worked out. MuPDF only knows the password
// handler; its AES object encryption is the same for both, so the document is given a
// crypt object carrying our key.
#include "core/mupdf/document.h"

#include <QByteArray>

namespace vivuruzoriz::mupdf {

// Writes doc with every string and stream encrypted under key (32 bytes: AES-256, AESV3;
// 16 bytes: AES-128, AESV2). encrypt_dict becomes the trailer's /Encrypt as it is; doc
// must be unencrypted. Gives the file's bytes.
QByteArray write_with_file_key(Document& doc, const Obj& encrypt_dict, const QByteArray& key);

// Makes doc, opened from bytes whose /Encrypt entry was hidden, decrypt every string and
// stream with key from now on (cached objects are read again).
void use_file_key(Document& doc, const QByteArray& key);

}  // namespace vivuruzoriz::mupdf
