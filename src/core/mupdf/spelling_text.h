#pragma once
// What the spelling check reads of a page: the text of its content with letters, and the
// spans of the whole page with its annotations, both from one run of the content.
#include "core/mupdf/document.h"
#include "core/mupdf/edit_text.h"
#include "core/mupdf/text_spans.h"

#include <QList>

namespace vivuruzoriz::mupdf {

struct SpellingText {
    QList<StextBlock> letters;  // as page_content_text(doc, index, true) gives them
    QList<SpanBlock> spans;     // as extract_spans(doc, index) gives them; none when no letter is invisible
};

// Unlike page_content_text, a run of the content that fails part way raises MupdfError.
SpellingText spelling_text(const Document& doc, int index);

}  // namespace vivuruzoriz::mupdf
