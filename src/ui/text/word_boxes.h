#pragma once
// A page's words as the page view hit-tests and previews them: shown boxes and line keys,
// in the order of page_words, so a view's word index is an index into that list.
#include "ui/viewer/page_view.h"

#include <QList>

#include <functional>

namespace vivuruzoriz {

class PdfSession;

// The words of a page as shown; empty without a session, for a page outside the document,
// or when the page's text cannot be read.
QList<PageView::PageWord> display_words(PdfSession* session, int page);

// The line key of a word: its MuPDF block and line together.
qint64 line_key(int block, int line);

}  // namespace vivuruzoriz
