#pragma once
// A PDF whose only encryption is on its attached file, written by hand: the standard
// security handler, revision 4, with an RC4 crypt filter named by /EFF alone.
#include <QByteArray>

namespace vivuruzoriz::test {

// One page with the text "Delta plain" and one attached file, notes.txt, holding attached;
// the document opens without a password, the attached file only with user_password.
QByteArray attachment_only_encrypted_pdf(const QByteArray& user_password, const QByteArray& attached);

}  // namespace vivuruzoriz::test
