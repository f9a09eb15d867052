#pragma once
// Signatures cannot survive a redaction: the signed bytes change. The redacted copy keeps
// the signature fields, emptied, and drops what would claim the old signatures still hold.
#include "core/mupdf/document.h"

#include <QString>

namespace vivuruzoriz {

struct DroppedSignatures {
    int signatures = 0;     // signature values taken out of their fields
    int certification = 0;  // the certification level the document had (1 to 3), 0 for none

    bool operator==(const DroppedSignatures&) const = default;
};

// The document's certification level (1: no changes, 2: forms and signing, 3: also
// comments), 0 when it is not certified.
int certification_level(const mupdf::Document& doc);
// "no changes allowed", "form filling and signing allowed" or "form filling, signing and
// comments allowed".
QString certification_text(int level);

// Empties every signature field and removes the certification and usage-rights entries.
DroppedSignatures drop_signatures(mupdf::Document& doc);

}  // namespace vivuruzoriz
