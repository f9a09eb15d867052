/*
 * Keeps the displayed size of each page per session in one process-wide store. page_sizes() fills
 * an entry on first use, remap_page_sizes() and reread_page_size() patch it after an edit, and
 * drop_page_sizes() removes it. A kept entry is checked by its page count alone, so a change that
 * leaves the count as it was, such as a reorder, needs one of those three calls. Pages are read
 * outside the lock, which is held just to look up or swap entries.
 */
#include "core/document/page_sizes.h"

#include "core/document/session.h"
#include "core/mupdf/document.h"
#include "core/base/error_log.h"

#include <QFileInfo>
#include <QSet>

#include <mutex>
#include <unordered_map>

namespace vivuruzoriz {
namespace {

// The two maps are filled and erased together under the mutex. The pointers serve as keys and are
// not followed, so an entry must go before its address can belong to another session.
struct SizeStore {
    std::mutex mutex;
    std::unordered_map<const PdfSession*, QList<QSizeF>> sizes;
    // Pages whose size could not be read and stand in as Letter sheets.
    std::unordered_map<const PdfSession*, QSet<int>> unread;
};

// Never destroyed: a session freed during exit must still find it.
SizeStore& store()
{
    static SizeStore* s = new SizeStore;
    return *s;
}

const QSizeF LETTER(612, 792);

// A page whose size can't be read still takes its slot, as a Letter sheet; it is counted
// so that the user hears of it.
std::optional<QSizeF> read_size(const PdfSession& session, int index)
{
    try {
        return session.page_size(index);
    } catch (const PdfError&) {
        const LogSubject subject(QFileInfo(session.path()).fileName());
        log_recovered(QStringLiteral("Reading the size of page %1").arg(index + 1), std::current_exception(),
                      QStringLiteral("The page shows as a Letter sheet."));
        return std::nullopt;
    }
}

}  // namespace

bool page_sizes_provisional(const PdfSession& session) { return session.doc().page_tree_pending(); }

QList<QSizeF> page_sizes(const PdfSession& session)
{
    if (page_sizes_provisional(session)) {
        const int claimed = session.claimed_page_count();
        // A claim of 300 pages gives 300 copies of page 0's size after one read; a claim of none
        // gives an empty list and reads nothing.
        return QList<QSizeF>(claimed, claimed > 0 ? read_size(session, 0).value_or(LETTER) : LETTER);
    }
    const int count = session.page_count();
    SizeStore& s = store();
    {
        const std::lock_guard<std::mutex> lock(s.mutex);
        // A list of 10 sizes for a session that now has 11 pages is not patched here but read anew
        // as a whole.
        if (auto it = s.sizes.find(&session); it != s.sizes.end() && it->second.size() == count)
            return it->second;
    }
    QList<QSizeF> sizes;
    QSet<int> unread;
    sizes.reserve(count);
    const QList<std::optional<QRectF>> bounds = session.doc().all_page_bounds();
    for (int i = 0; i < count; ++i) {
        // Read once more on its own, a page that failed has its reason logged.
        const std::optional<QSizeF> size =
            i < bounds.size() && bounds[i] ? std::optional<QSizeF>(bounds[i]->size()) : read_size(session, i);
        if (!size)
            unread.insert(i);
        sizes.append(size.value_or(LETTER));
    }
    // Two threads that both found nothing kept can both get here; the later one replaces the
    // earlier result whole.
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.sizes[&session] = sizes;
    s.unread[&session] = std::move(unread);
    return sizes;
}

// With old sizes A, B, C and the mapping 2, none, 0 the new list is C, a fresh read of page 1,
// then A.
void remap_page_sizes(const PdfSession& session, const QList<std::optional<int>>& mapping)
{
    SizeStore& s = store();
    QList<QSizeF> old;
    QSet<int> old_unread;
    {
        const std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.sizes.find(&session);
        if (it == s.sizes.end())
            return;  // nothing kept: the next use reads every page anyway
        old = std::move(it->second);
        old_unread = s.unread[&session];
        s.sizes.erase(it);
        s.unread.erase(&session);
    }
    // The old entry is already out of the store, so a mapping that doesn't fit leaves nothing
    // stale behind and the next page_sizes() reads everything.
    if (mapping.size() != session.page_count())
        return;
    QList<QSizeF> sizes;
    QSet<int> unread;
    sizes.reserve(mapping.size());
    for (int i = 0; i < mapping.size(); ++i) {
        const std::optional<int>& from = mapping[i];
        if (from && *from >= 0 && *from < old.size()) {
            sizes.append(old[*from]);
            // The mark moves with its page: if old page 4 was unread and is now page 1, page 1 is
            // marked, without another attempt to read it.
            if (old_unread.contains(*from))
                unread.insert(i);
            continue;
        }
        const std::optional<QSizeF> size = read_size(session, i);
        if (!size)
            unread.insert(i);
        sizes.append(size.value_or(LETTER));
    }
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.sizes[&session] = std::move(sizes);
    s.unread[&session] = std::move(unread);
}

void reread_page_size(const PdfSession& session, int index)
{
    if (index < 0 || index >= session.page_count())
        return;
    const std::optional<QSizeF> size = read_size(session, index);
    SizeStore& s = store();
    const std::lock_guard<std::mutex> lock(s.mutex);
    // With nothing kept the size just read is let go; an entry made from one page would be
    // incomplete.
    if (auto it = s.sizes.find(&session); it != s.sizes.end() && index < it->second.size()) {
        it->second[index] = size.value_or(LETTER);
        if (size)
            s.unread[&session].remove(index);
        else
            s.unread[&session].insert(index);
    }
}

void drop_page_sizes(const PdfSession& session)
{
    SizeStore& s = store();
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.sizes.erase(&session);
    s.unread.erase(&session);
}

int unread_page_sizes(const PdfSession& session)
{
    SizeStore& s = store();
    const std::lock_guard<std::mutex> lock(s.mutex);
    const auto it = s.unread.find(&session);
    // Also 0 while nothing is kept yet, so the count means something only after page_sizes() has
    // run.
    return it == s.unread.end() ? 0 : int(it->second.size());
}

QString unread_page_sizes_note(const PdfSession& session)
{
    const int n = unread_page_sizes(session);
    if (n == 0)
        return {};
    return n == 1 ? QStringLiteral("1 page size could not be read; that page shows as a Letter sheet.")
                  : QStringLiteral("%1 page sizes could not be read; those pages show as Letter sheets.").arg(n);
}

}  // namespace vivuruzoriz
