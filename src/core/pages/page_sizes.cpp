/*
 * Caches the page sizes of each open session so that pages aren't read again on every use.
 * page_sizes fills a session's list on first use, remap_page_sizes and reread_page_size bring it
 * in line after pages have changed, and drop_page_sizes forgets it. One mutex guards the map, but
 * page reads run outside it, so a slow document doesn't hold up the others. The key is the
 * session's address, so an entry has to be dropped before that address is used again.
 */
#include "core/pages/page_sizes.h"

#include "core/document/session.h"

#include <mutex>
#include <unordered_map>

namespace vivuruzoriz {
namespace {

struct SizeStore {
    std::mutex mutex;
    std::unordered_map<const PdfSession*, QList<QSizeF>> sizes;
};

// Never destroyed: a session freed during exit must still find it.
SizeStore& store()
{
    static SizeStore* s = new SizeStore;
    return *s;
}

QSizeF read_size(const PdfSession& session, int index)
{
    try {
        return session.page_size(index);
    } catch (const PdfError&) {
        return QSizeF(612, 792);
    }
}

}  // namespace

QList<QSizeF> page_sizes(const PdfSession& session)
{
    const int count = session.page_count();
    SizeStore& s = store();
    {
        const std::lock_guard<std::mutex> lock(s.mutex);
        // A list of another length than the page count is out of date and is read afresh below.
        if (auto it = s.sizes.find(&session); it != s.sizes.end() && it->second.size() == count)
            return it->second;
    }
    QList<QSizeF> sizes;
    sizes.reserve(count);
    for (int i = 0; i < count; ++i)
        sizes.append(read_size(session, i));
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.sizes[&session] = sizes;
    return sizes;
}

void remap_page_sizes(const PdfSession& session, const QList<std::optional<int>>& mapping)
{
    SizeStore& s = store();
    QList<QSizeF> old;
    {
        const std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.sizes.find(&session);
        if (it == s.sizes.end())
            return;  // nothing kept: the next use reads every page anyway
        // Taken out before the mapping is checked: if its length is wrong, nothing stale stays
        // behind.
        old = std::move(it->second);
        s.sizes.erase(it);
    }
    if (mapping.size() != session.page_count())
        return;
    QList<QSizeF> sizes;
    sizes.reserve(mapping.size());
    for (int i = 0; i < mapping.size(); ++i) {
        const std::optional<int>& from = mapping[i];
        // With two old sizes, the mapping 0, none, 1 reuses the first, reads page 1 and reuses the
        // second.
        sizes.append(from && *from >= 0 && *from < old.size() ? old[*from] : read_size(session, i));
    }
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.sizes[&session] = std::move(sizes);
}

void reread_page_size(const PdfSession& session, int index)
{
    if (index < 0 || index >= session.page_count())
        return;
    const QSizeF size = read_size(session, index);
    SizeStore& s = store();
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (auto it = s.sizes.find(&session); it != s.sizes.end() && index < it->second.size())
        it->second[index] = size;
}

void drop_page_sizes(const PdfSession& session)
{
    SizeStore& s = store();
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.sizes.erase(&session);
}

}  // namespace vivuruzoriz
