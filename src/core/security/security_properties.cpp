/*
 * Builds the label and value rows that show what protects an open document. describe() settles
 * three questions in turn: whether a removal is pending, whether any protection is known, and
 * whether that is the certificate or the password kind. permission_rows then adds the same
 * permission rows to either kind.
 */
#include "core/security/security_properties.h"

#include "core/security/policies.h"
#include "core/mupdf/document.h"

namespace vivuruzoriz::security {
namespace {

const QString METHOD = QStringLiteral("Security method");

template <class P>
void permission_rows(QList<PropertyRow>& rows, const P& p)
{
    // Label and flag are paired by index alone, so flags[] has to keep the order of PERMISSIONS:
    // index 1 is allow_copy, "Copying text and images". A new permission means changing both lists
    // and the count of 5.
    const bool flags[] = {p.allow_print, p.allow_copy, p.allow_edit, p.allow_comments, p.allow_forms};
    for (int i = 0; i < 5; ++i)
        rows.append({QString::fromUtf8(PERMISSIONS[i].label),
                     flags[i] ? QStringLiteral("Allowed") : QStringLiteral("Not allowed")});
}

}  // namespace

QList<PropertyRow> describe(const PdfSession& session)
{
    const PendingProtection& pending = session.pending_protection();
    // Tested first, since a pending removal outweighs whatever protects the file now.
    if (std::holds_alternative<RemoveProtection>(pending))
        return {{METHOD, QStringLiteral("No security (protection is removed when you save)")}};
    const auto [known, complete] = session.known_protection();
    if (!known)
        return {{METHOD, QStringLiteral("No security")}};

    const bool is_pending = !std::holds_alternative<std::monostate>(pending);
    QList<PropertyRow> rows;
    const auto note = [&] {
        if (is_pending)
            rows.append({QStringLiteral("Note"), QStringLiteral("These settings are applied when you save.")});
    };
    if (const auto* cert = std::get_if<CertificateProtection>(&*known)) {
        const QStringList names = cert->names();
        rows.append({METHOD, QStringLiteral("Certificate security")});
        rows.append({QStringLiteral("Can be opened by"), names.isEmpty() ? QStringLiteral("the people it was encrypted for")
                                                                         : names.join(QStringLiteral(", "))});
        rows.append({QStringLiteral("Encryption"), QStringLiteral("AES 256-bit")});
        note();
        permission_rows(rows, *cert);
        return rows;
    }
    const auto& password = std::get<Protection>(*known);
    // A document without encryption reports "None". Clearing that lets the row below fall back to
    // AES 256-bit, so protection that is still waiting for a save doesn't read as none.
    QString encryption = session.doc().metadata("encryption");
    if (encryption == QLatin1String("None"))
        encryption.clear();
    rows.append({METHOD, QStringLiteral("Password security")});
    rows.append({QStringLiteral("Password to open"),
                 !password.open_password.isEmpty() || session.is_encrypted() ? QStringLiteral("Yes") : QStringLiteral("No")});
    rows.append({QStringLiteral("Encryption"), encryption.isEmpty() ? QStringLiteral("AES 256-bit") : encryption});
    note();
    permission_rows(rows, password);
    return rows;
}

}  // namespace vivuruzoriz::security
