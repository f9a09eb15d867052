#pragma once
// The CMS side of PDF signatures: building a CAdES detached signature over the signed
// bytes, and checking one (ours or another program's) offline.
#include "core/signing/providers/base.h"

#include <QDateTime>

#include <optional>

namespace vivuruzoriz::signing {

class Timestamper;

// Detached CMS over `content`: SHA-256, content type, message digest and the ESS
// signing-certificate-v2 attribute, no signing-time attribute (the time sits in the PDF),
// and when a timestamper is given its token over the signature value as an unsigned
// attribute. Throws PdfError.
QByteArray build_cades_signature(const Signer& signer, const QByteArray& content, Timestamper* timestamper);

// An upper bound for the DER size of what build_cades_signature makes for signer.
qsizetype cades_size_bound(const Signer& signer, bool timestamped);

struct CmsCheck {
    bool intact = false;   // the digest matches and the signature value checks
    bool trusted = false;  // the path ends at one of the roots
    QByteArray signer_certificate;  // DER, empty when none was found
    std::optional<QDateTime> signing_time;    // the CMS signing-time attribute, if any
    bool timestamped = false;                 // a token whose signature and imprint check
    std::optional<QDateTime> timestamp_time;  // its time
};

// `signed_bytes` is what the byte range covers. sub_filter picks the form: the encapsulated
// SHA-1 digest of adbe.pkcs7.sha1, or detached content otherwise. Throws PdfError when the
// blob is not a CMS signature at all.
CmsCheck check_cms_signature(const QByteArray& cms_der, const QByteArray& signed_bytes, const QByteArray& sub_filter,
                             const QList<QByteArray>& roots, const QList<QByteArray>& intermediates);

// Throws PdfError when the certificate can't sign now: expired, not yet valid, or made for
// other uses.
void check_signing_certificate(const QByteArray& der);

}  // namespace vivuruzoriz::signing
