#pragma once
// The window's digital-signature commands: Certified PDF…, and the Signatures panel's
// buttons. The methods themselves (digitally_sign, finish_digital_sign, check_signatures,
// validation_trust) belong to WindowHost and are defined in signing_commands.cpp.
#include <QString>

namespace vivuruzoriz {

class WindowHost;

inline const QString PICK_SIGNATURE_BOX = QStringLiteral("Drag a box where the signature should appear. Esc cancels.");

// "{stem}_{kind}.pdf" beside the source.
QString signed_copy_name(const QString& source, bool certify);
// A name without ".pdf" (in any case) gets it appended to the whole name.
QString with_pdf_suffix(const QString& target);

// Takes over act_certify.
void install_signing_commands(WindowHost& window);

}  // namespace vivuruzoriz
