#pragma once
// Found text that lives only in a span's /ActualText. Readers take a span's actual text in
// place of the letters it covers, so a term can be found there while the page draws
// something else ("Signature" standing for a name). The term then leaves the actual text,
// and the different letters drawn beneath stay, uncovered: blacking them out would remove
// what the page shows and still not be where the term was.
#include "core/document/session.h"
#include "core/redaction/marks.h"
#include "core/redaction/verify.h"

#include <QList>
#include <QStringList>

namespace vivuruzoriz {

struct ActualTextsTaken {
    QList<RedactionArea> left_uncovered;  // the marks' rectangles handled here, no longer marks
    QStringList words;                    // the words taken out of actual texts, each once
    QList<int> pages;                     // ascending, each once
};

// Whether a mark was made from found text (a search or a common pattern), not drawn by hand.
bool marks_found_text(const Mark& mark);

// For each rectangle of the found-text marks whose text is read only from actual texts that
// draw other letters: the words holding that text leave those actual texts and the rectangle
// leaves its mark (a mark left without rectangles goes). Every other rectangle is kept.
ActualTextsTaken take_actual_text_only(PdfSession& session, const QList<Mark>& marks);

}  // namespace vivuruzoriz
