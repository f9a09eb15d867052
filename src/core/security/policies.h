#pragma once
// Security policies: protection settings kept under a name in the profile, to use again.
// A password policy never holds a password; a certificate policy holds public certificates.
#include "core/document/session.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace vivuruzoriz::security {

struct PermissionKey {
    const char* key;
    const char* label;
};
// The five permissions, in the order every list of them is shown.
inline constexpr PermissionKey PERMISSIONS[] = {
    {"allow_print", "Printing"},
    {"allow_copy", "Copying text and images"},
    {"allow_edit", "Changing the document"},
    {"allow_comments", "Adding comments"},
    {"allow_forms", "Filling in forms"},
};

inline const QString POLICIES_FILE = QStringLiteral("security-policies.json");

// Permission key and value in the order they were set.
using PermissionMap = QList<std::pair<QString, bool>>;

PermissionMap all_allowed();

struct SecurityPolicy {
    QString name;
    QString kind;  // "password" or "certificate"
    QString description;
    bool open_password = true;
    PermissionMap permissions = all_allowed();
    QStringList recipients;  // DER certificates in base64

    bool operator==(const SecurityPolicy&) const = default;

    bool is_certificate() const { return kind == QLatin1String("certificate"); }
    // A key missing from the map counts as allowed.
    bool allows(const char* key) const;
    // The certificate protection of a certificate policy; throws PdfError for a policy that
    // can't be applied as it stands.
    CertificateProtection certificate_protection() const;
    // The five flags of a password policy (no passwords); throws PdfError like the above.
    Protection password_permissions() const;
    // Throws PdfError naming what makes the policy unusable.
    void check() const;
    QString summary() const;
};

// The policies in the file; an entry of the wrong shape is left out and described in
// `skipped` (one sentence each). A missing or unreadable file gives none.
QList<SecurityPolicy> load_policies(const QString& profile_root, QStringList* skipped = nullptr);
// Writes the whole list in one step; write errors reach the caller.
void save_policies(const QString& profile_root, const QList<SecurityPolicy>& policies);
// Copies the policies file beside itself under a dated name ("security-policies
// 2026-12-15 195601.json"), so entries that couldn't be read survive the next save; returns
// the copy's file name. Throws PdfError when it can't be made.
QString back_up_policies(const QString& profile_root, const QDateTime& when);
// Names are unique without regard to case, by full Unicode case folding ("Straße" = "STRASSE").
bool same_policy_name(const QString& a, const QString& b);
// The file's text for the list (two-blank indent, non-ASCII as \u escapes).
QByteArray policies_json(const QList<SecurityPolicy>& policies);

SecurityPolicy policy_from_protection(const QString& name, const AnyProtection& protection,
                                      const QString& description = {});

}  // namespace vivuruzoriz::security
