#pragma once
// Which certificates a file is encrypted for, and what their holders may do.
#include <QByteArray>
#include <QList>
#include <QStringList>

namespace vivuruzoriz {

struct CertificateProtection {
    QList<QByteArray> recipients;  // DER certificates, in order
    bool allow_print = true;
    bool allow_copy = true;
    bool allow_edit = true;
    bool allow_comments = true;
    bool allow_forms = true;
    bool recipients_known = true;

    bool operator==(const CertificateProtection&) const = default;
    void validate() const;
    QStringList names() const;
    int permissions() const;
};

}  // namespace vivuruzoriz
