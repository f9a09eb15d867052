/*
 * Builds a PDF by hand in which the page is plain and the attached file is encrypted. The
 * passwords lead to the /O entry, that to the file key, and the key to both the /U entry and the
 * attachment's own key; pdf_from_objects() then joins the objects. The cipher and the key steps
 * are written out here, with only MD5 taken from Qt.
 */
#include "attachment_crypt.h"

#include "pdf_builder.h"

#include <QCryptographicHash>

#include <utility>

namespace vivuruzoriz::test {
namespace {

const QByteArray FONT = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

QByteArray content(const QByteArray& text)
{
    const QByteArray ops = "BT /F1 24 Tf 40 100 Td (" + text + ") Tj ET";
    return "<< /Length " + QByteArray::number(ops.size()) + " >>\nstream\n" + ops + "\nendstream";
}

QByteArray md5(const QByteArray& data) { return QCryptographicHash::hash(data, QCryptographicHash::Md5); }

// Works on its own copy of data and keeps the length; the same call encrypts and decrypts. The key
// must not be empty, since its size is a divisor.
QByteArray rc4(const QByteArray& key, QByteArray data)
{
    unsigned char s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = static_cast<unsigned char>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + static_cast<unsigned char>(key[i % key.size()])) & 255;
        std::swap(s[i], s[j]);
    }
    for (int n = 0, i = 0, j = 0; n < data.size(); ++n) {
        i = (i + 1) & 255;
        j = (j + s[i]) & 255;
        std::swap(s[i], s[j]);
        data[n] = char(static_cast<unsigned char>(data[n]) ^ s[(s[i] + s[j]) & 255]);
    }
    return data;
}

// Each round XORs all key bytes with the round number, so round 0 uses the key unchanged and round
// 19 comes last.
QByteArray rc4_twenty_rounds(const QByteArray& key, QByteArray data)
{
    for (int round = 0; round < 20; ++round) {
        QByteArray k = key;
        for (char& b : k)
            b = char(b ^ round);
        data = rc4(k, data);
    }
    return data;
}

const QByteArray PAD = QByteArray::fromHex("28BF4E5E4E758A4164004E56FFFA01082E2E00B6D0683E802F0CA9FE6453697A");

// Gives exactly 32 bytes: the 12 of "owner-secret" are followed by the first 20 of PAD, and a
// longer password is cut.
QByteArray padded(const QByteArray& password) { return (password + PAD).left(32); }

QByteArray fifty_md5(QByteArray h)
{
    for (int i = 0; i < 50; ++i)
        h = md5(h.left(16));
    return h.left(16);
}

}  // namespace

QByteArray attachment_only_encrypted_pdf(const QByteArray& user_password, const QByteArray& attached)
{
    const QByteArray id = QByteArray::fromHex("0123456789abcdef0123456789abcdef");
    const int permissions = -4;
    const QByteArray owner = rc4_twenty_rounds(fifty_md5(md5(padded("owner-secret"))), padded(user_password));
    QByteArray p_bytes(4, '\0');
    // Lowest byte first: -4 is 0xFFFFFFFC, stored as FC FF FF FF. The number goes into the key and
    // into /P, and the two must agree.
    for (int i = 0; i < 4; ++i)
        p_bytes[i] = char((quint32(permissions) >> (8 * i)) & 0xff);
    // Depends on owner, and user depends on this key, so the three must be computed in that order.
    // The id must be the one written in the trailer.
    const QByteArray key = fifty_md5(md5(padded(user_password) + owner + p_bytes + id));
    const QByteArray user = rc4_twenty_rounds(key, md5(PAD + id)) + QByteArray(16, '\0');
    // Must match the place of the attached file in the object list below, counted from 1, because
    // the number is part of its key.
    constexpr int stream_num = 6;
    QByteArray num_gen(5, '\0');
    num_gen[0] = char(stream_num);
    const QByteArray secret = rc4(md5(key + num_gen).left(16), attached);
    // The references inside the bodies go by position in this list, so a new object belongs at the
    // end, with /Encrypt adjusted if the last one moves.
    return pdf_from_objects(
        {
            "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(notes.txt) 5 0 R] >> >> >>",
            "<< /Type /Pages /Count 1 /Kids [4 0 R] >>",
            FONT,
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 3 0 R >> >> /Contents 7 0 R >>",
            "<< /Type /Filespec /F (notes.txt) /EF << /F 6 0 R >> >>",
            "<< /Type /EmbeddedFile /Length " + QByteArray::number(secret.size()) + " /Params << /Size " +
                QByteArray::number(attached.size()) + " >> >>\nstream\n" + secret + "\nendstream",
            content("Delta plain"),
            "<< /Filter /Standard /V 4 /R 4 /Length 128 /P " + QByteArray::number(permissions) +
                " /CF << /StdCF << /CFM /V2 /AuthEvent /EFOpen /Length 16 >> >> /StmF /Identity /StrF /Identity"
                " /EFF /StdCF /O <" + owner.toHex() + "> /U <" + user.toHex() + "> >>",
        },
        "/Encrypt 8 0 R /ID [<" + id.toHex() + "> <" + id.toHex() + ">]");
}

}  // namespace vivuruzoriz::test
