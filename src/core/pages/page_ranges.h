#pragma once
// Page-range text as users type it ("1,5,8-12"): 1-based on screen, 0-based here.
#include <QList>
#include <QString>

#include <stdexcept>

namespace vivuruzoriz {

// Malformed page-range text; deliberately not a PdfError, callers catch it on its own.
class PageRangeError : public std::invalid_argument {
public:
    explicit PageRangeError(const QString& message)
        : std::invalid_argument(message.toStdString()), message_(message) {}
    const QString& message() const noexcept { return message_; }

private:
    QString message_;
};

// The pages in the order typed, without repeats.
QList<int> parse_page_ranges(const QString& text, int page_count);
// Sorted runs, e.g. [0, 4, 7, 8, 9] -> "1,5,8-10".
QString format_page_ranges(const QList<int>& indices);

}  // namespace vivuruzoriz
