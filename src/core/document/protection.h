#pragma once
// The protection a save applies: passwords, certificates, or none.
#include "core/document/certificate_protection.h"

#include <QString>

#include <variant>

namespace vivuruzoriz {

namespace mupdf {
struct WriteOptions;
}

// Password protection applied by the next save (AES-256).
struct Protection {
    QString open_password;
    QString permissions_password;
    bool allow_print = true;
    bool allow_copy = true;
    bool allow_edit = true;
    bool allow_comments = true;
    bool allow_forms = true;

    bool operator==(const Protection&) const = default;
    int permissions() const;
    void validate() const;
    mupdf::WriteOptions save_args() const;
    static Protection from_permission_flags(int flags, const QString& open_password = {},
                                            const QString& permissions_password = {});
};

// The pending value that removes a file's encryption.
struct RemoveProtection {
    bool operator==(const RemoveProtection&) const = default;
};
inline constexpr RemoveProtection REMOVE_PROTECTION{};

// What the next save does about protection: nothing pending (monostate), a password
// protection, a certificate protection, or removal.
using PendingProtection = std::variant<std::monostate, Protection, CertificateProtection, RemoveProtection>;
// Protection for new files made from a document.
using AnyProtection = std::variant<Protection, CertificateProtection>;

}  // namespace vivuruzoriz
