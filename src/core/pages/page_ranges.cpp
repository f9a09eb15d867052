/*
 * Turns typed page lists into 0-based indices and indices back into compact text. Parsing keeps
 * the typed order and throws PageRangeError on the first bad part, so no partial list is returned.
 * Formatting sorts and merges instead, so a round trip loses the order.
 */
#include "core/pages/page_ranges.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <climits>

namespace vivuruzoriz {
namespace {

const QString ENTER_PAGES = QStringLiteral("Enter one or more pages, for example 1,5,8-12.");

// A typed page number checked against the count; the message names it without leading zeros.
int page_number(const QString& digits, int page_count)
{
    QString value = digits;
    // One digit is kept, so "000" is reported as page 0.
    while (value.size() > 1 && value.startsWith(QLatin1Char('0')))
        value.remove(0, 1);
    bool ok = false;
    // Any 18 digits fit in a long long; longer input leaves ok false and gets the same error as a
    // page past the end.
    const long long n = value.size() <= 18 ? value.toLongLong(&ok) : LLONG_MAX;
    if (!ok || n < 1 || n > page_count)
        throw PageRangeError(QStringLiteral("Page %1 doesn't exist (the document has %2 pages).").arg(value).arg(page_count));
    return int(n);
}

}  // namespace

QList<int> parse_page_ranges(const QString& text, int page_count)
{
    if (page_count < 1)
        throw PageRangeError(QStringLiteral("The document has no pages."));
    // Kept as typed: a part that is no page or range is quoted back to the user as it was.
    const QString cleaned = text.trimmed();
    if (cleaned.isEmpty())
        throw PageRangeError(ENTER_PAGES);

    static const QRegularExpression digits_only(QStringLiteral("^[0-9]+$"));
    static const QRegularExpression range(QStringLiteral("^([0-9]*)\\s*-\\s*([0-9]*)$"));

    QList<int> result;
    QSet<int> seen;
    // A repeated page keeps its first position: "3,1-4" gives 2, 0, 1, 3.
    auto add = [&](int page) {
        if (!seen.contains(page)) {
            seen.insert(page);
            result.append(page);
        }
    };
    for (const QString& raw : cleaned.split(QLatin1Char(','))) {
        const QString part = raw.trimmed();
        // Stray commas are tolerated, as in "1,,5".
        if (part.isEmpty())
            continue;
        if (part.compare(QLatin1String("all"), Qt::CaseInsensitive) == 0) {
            for (int i = 0; i < page_count; ++i)
                add(i);
            continue;
        }
        if (digits_only.match(part).hasMatch()) {
            add(page_number(part, page_count) - 1);
            continue;
        }
        const QRegularExpressionMatch m = range.match(part);
        // Either end may be missing, but not both: "5-" runs to the last page, "-3" starts at page
        // 1, and a lone "-" is refused.
        if (!m.hasMatch() || (m.capturedLength(1) == 0 && m.capturedLength(2) == 0))
            throw PageRangeError(QStringLiteral("\"%1\" is not a page or range. Use e.g. 1,5,8-12.").arg(part));
        const int first = m.capturedLength(1) ? page_number(m.captured(1), page_count) : 1;
        const int last = m.capturedLength(2) ? page_number(m.captured(2), page_count) : page_count;
        const int step = last >= first ? 1 : -1;
        // The end test follows the add, so both ends are included in either direction: "8-6" gives
        // 7, 6, 5.
        for (int p = first;; p += step) {
            add(p - 1);
            if (p == last)
                break;
        }
    }
    // Reached when the text held nothing but commas and spaces.
    if (result.isEmpty())
        throw PageRangeError(ENTER_PAGES);
    return result;
}

QString format_page_ranges(const QList<int>& indices)
{
    QList<int> sorted = indices;
    std::sort(sorted.begin(), sorted.end());
    // std::unique drops only neighbouring repeats, so the sort must come first; a repeat left in
    // would also break a run.
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    QStringList parts;
    for (qsizetype i = 0; i < sorted.size();) {
        qsizetype j = i;
        // j stops at the last index of the consecutive run that starts at i.
        while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1)
            ++j;
        parts.append(j == i ? QString::number(sorted[i] + 1)
                            : QStringLiteral("%1-%2").arg(sorted[i] + 1).arg(sorted[j] + 1));
        i = j + 1;
    }
    return parts.join(QLatin1Char(','));
}

}  // namespace vivuruzoriz
