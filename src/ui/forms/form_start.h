#pragma once
// Starting Prepare Form on the shown document, and detecting its fields as one undo step.
#include "ui/services/roles.h"

#include <QList>

#include <optional>

namespace vivuruzoriz {

class Document;
class FormController;
using FormStartRoles = Roles<DocumentSteps, UserMessages, PageSelection, UserLibraries>;

// Finds blanks to fill on these pages (none: every page) and makes fields of them as one
// step; gives the number of fields made.
int detect_form_fields(FormStartRoles window, FormController& forms, bool signatures = false,
                       const std::optional<QList<int>>& pages = std::nullopt);

// Whether the document's form was started (below); it stays started while the document is open.
bool form_started(const Document& document);

// The shown document's form is started: from now on the Prepare Form tool shows its pages.
// Detects fields first when asked and it has none. Gives the number of fields made, or none
// without a document; the window then opens the Prepare Form tool.
std::optional<int> begin_form(FormStartRoles window, FormController& forms, bool detect, bool signatures);

}  // namespace vivuruzoriz
