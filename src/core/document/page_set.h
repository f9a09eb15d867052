#pragma once
// A set of changed pages as the pages that still exist, in page order.
#include "core/document/session.h"

#include <QList>
#include <QSet>

#include <algorithm>

namespace vivuruzoriz {

inline QList<int> existing_pages(const PdfSession& session, const QSet<int>& pages)
{
    QList<int> out;
    for (const int page : pages)
        if (page >= 0 && page < session.page_count())
            out.append(page);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace vivuruzoriz
