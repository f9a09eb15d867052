#pragma once
// Taking removed words out of the names that links and bookmarks use to reach a place in a
// redacted file (TeX makes them from headings: "fn.packageDescription").
#include "core/redaction/verify.h"

namespace vivuruzoriz {

// What of a document's names held a term being redacted.
struct TermNames {
    QStringList destinations;  // destination names given neutral ones, as they were
    QStringList labels;        // page label prefixes removed
};

// Gives the destination names holding any of `terms` (white space and case aside; terms of
// four or more letters) neutral ones wherever they are used, and takes such prefixes out of
// the page labels, keeping their numbering.
TermNames take_term_names(mupdf::Document& doc, const QStringList& terms);

// Gives the report's hidden names neutral ones in its file: in the name lists and in every
// link, bookmark and action that uses them, so links still lead where they did. Rewrites the
// file in one piece and checks it again with the report's inputs. Raises PdfError when the
// file cannot be read, is protected, or cannot be written.
VerificationReport rename_hidden_names(const VerificationReport& report, const Progress& progress = {});

}  // namespace vivuruzoriz
