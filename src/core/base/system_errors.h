#pragma once
// Our words for what the operating system refused, so a message never quotes its text.
#include <QString>

namespace vivuruzoriz::storage {

// A clause for errno `err` that fits after "Could not write x: " ("the disk is full").
QString system_error_clause(int err);
// The errno whose standard text stands in a library's message ("... : No space left on
// device"), or 0 when none does.
int errno_in_text(const QString& text);
// A whole sentence for errno `err` ("The disk is full.").
QString system_error_sentence(int err);

}  // namespace vivuruzoriz::storage
