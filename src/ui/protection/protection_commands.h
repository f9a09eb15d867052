#pragma once
// The window's protection commands: Protect with Password, Remove Password Protection and
// Encrypt with Certificate. Each only sets what the next save does, as one undo step.
#include "ui/services/roles.h"

#include <QString>

#include <memory>

namespace vivuruzoriz {

class PdfSession;
using ProtectionCommandsRoles = Roles<DocumentSteps, UserMessages, PageSelection, UserLibraries, FeatureActions>;

void protect_dialog(ProtectionCommandsRoles window);
void remove_protection(ProtectionCommandsRoles window);
void encrypt_with_certificate(ProtectionCommandsRoles window);
// A certificate-encrypted file opened with one of the user's keys; none when no key fits.
std::unique_ptr<PdfSession> open_certificate_encrypted(ProtectionCommandsRoles window, const QString& path);

// Takes over act_protect, act_unprotect and act_encrypt_certificate.
void install_protection_commands(ProtectionCommandsRoles window);

}  // namespace vivuruzoriz
