#pragma once
// The window's protection commands: Protect with Password, Remove Password Protection and
// Encrypt with Certificate. Each only sets what the next save does, as one undo step.
namespace vivuruzoriz {

class WindowHost;

// Takes over act_protect, act_unprotect and act_encrypt_certificate.
void install_protection_commands(WindowHost& window);

}  // namespace vivuruzoriz
