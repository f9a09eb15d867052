#pragma once
// Sanitize Document: removes hidden information from the open document as one undo step.
#include "core/redaction/sanitize.h"
#include "ui/services/roles.h"

#include <optional>

namespace vivuruzoriz {

using SanitizeCommandRoles = Roles<DocumentSteps, UserMessages, PageSelection, UserLibraries, FeatureActions>;

// Asks with the dialog unless options are given. True when the document was changed.
bool sanitize_document(SanitizeCommandRoles window, const std::optional<SanitizeOptions>& options = std::nullopt);

// "Sanitized. Document information: 3; Bookmarks: 2. Undo puts it back."
QString sanitized_message(const SanitizeResult& result);

// Makes the window's act_sanitize.
void install_sanitize_command(SanitizeCommandRoles window);

}  // namespace vivuruzoriz
