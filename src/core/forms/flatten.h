#pragma once
// Flattening: every widget's current look drawn into its page, and the form removed.
#include "core/document/session.h"

namespace vivuruzoriz::forms {

// Gives the number of widgets flattened; with none, nothing changes and 0 is given.
int flatten_forms(PdfSession& session);

}  // namespace vivuruzoriz::forms
