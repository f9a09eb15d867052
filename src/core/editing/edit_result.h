#pragma once
// What a content edit changed, so its undo step knows what to keep and whether to exist.
#include <QList>

namespace vivuruzoriz::editing {

struct EditResult {
    QList<int> pages;             // pages whose content changed, in the order first touched
    bool whole_document = false;  // links, several pages or annotations changed with it

    bool changed() const { return !pages.isEmpty(); }
    void touch(int page)
    {
        if (!pages.contains(page))
            pages.append(page);
    }
    void merge(const EditResult& other)
    {
        for (const int p : other.pages)
            touch(p);
        whole_document = whole_document || other.whole_document;
    }
    bool operator==(const EditResult&) const = default;
};

}  // namespace vivuruzoriz::editing
