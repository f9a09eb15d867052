#pragma once
// The signatures' statuses as checked when a document was opened, kept with the document for
// a tab switch and for deciding whether filling in fields keeps them valid.
#include "core/signing/digital.h"
#include "ui/services/document.h"

#include <QList>

#include <utility>

namespace vivuruzoriz {

struct CheckedSignatures {
    QList<signing::SignatureStatus> statuses;
};

// None when the document's signatures were never checked.
inline const QList<signing::SignatureStatus>* checked_signatures(const Document& document)
{
    const CheckedSignatures* checked = document.find_slot<CheckedSignatures>();
    return checked ? &checked->statuses : nullptr;
}

inline void keep_checked_signatures(Document& document, QList<signing::SignatureStatus> statuses)
{
    document.slot<CheckedSignatures>().statuses = std::move(statuses);
}

}  // namespace vivuruzoriz
