#include "ui/text/word_boxes.h"

#include "core/base/error_log.h"
#include "core/base/errors.h"
#include "core/pages/page_coords.h"
#include "core/text/words.h"

namespace vivuruzoriz {

qint64 line_key(int block, int line) { return (qint64(block) << 32) | quint32(line); }

QList<PageView::PageWord> display_words(PdfSession* session, int page)
{
    QList<PageView::PageWord> out;
    if (!session || page < 0 || page >= session->page_count())
        return out;
    try {
        const PageGeometry geometry = page_geometry(*session, page);
        const QList<Word> words = page_words(*session, page);
        out.reserve(words.size());
        for (const Word& word : words)
            out.append({to_display(geometry, word.rect), line_key(word.block, word.line)});
    } catch (const PdfError&) {
        log_recovered(QStringLiteral("Reading the words of page %1").arg(page + 1), std::current_exception(),
                      QStringLiteral("The page offers no words to select."));
        // The view asks while handling a mouse press: a damaged page just has no words.
        out.clear();
    }
    return out;
}

}  // namespace vivuruzoriz
