#pragma once
// Taking removed words out of the names that links and bookmarks use to reach a place in a
// redacted file (TeX makes them from headings: "fn.packageDescription").
#include "core/redaction/verify.h"

namespace vivuruzoriz {

// Gives the report's hidden names neutral ones in its file: in the name lists and in every
// link, bookmark and action that uses them, so links still lead where they did. Rewrites the
// file in one piece and checks it again with the report's inputs. Raises PdfError when the
// file cannot be read, is protected, or cannot be written.
VerificationReport rename_hidden_names(const VerificationReport& report, const Progress& progress = {});

}  // namespace vivuruzoriz
