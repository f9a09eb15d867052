#pragma once
// A page's text read two ways from one run of its content: the text of its content with
// letters, and the spans of the whole page with its annotations.
#include "core/mupdf/content_text.h"
#include "core/mupdf/document.h"
#include "core/mupdf/text_spans.h"

#include <QList>

namespace vivuruzoriz::mupdf {

struct PageTexts {
    QList<StextBlock> letters;  // as page_content_text(doc, index, true) gives them
    QList<SpanBlock> spans;     // as extract_spans(doc, index) gives them; none when no letter is invisible
};

// Unlike page_content_text, a run of the content that fails part way raises MupdfError.
PageTexts page_texts(const Document& doc, int index);

}  // namespace vivuruzoriz::mupdf
