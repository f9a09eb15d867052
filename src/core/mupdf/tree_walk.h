#pragma once
// Walks over the trees a PDF links by /Kids (name and number trees, field trees) without
// recursion: a file decides how deep they nest, and a damaged one may loop.
#include "core/mupdf/object.h"

#include <QList>
#include <QSet>

#include <utility>

namespace vivuruzoriz::mupdf {

// Calls visit(node) for every dictionary reached from start through next(node) (a list of
// objects), each once, each before the ones it leads to and those in order. Stops when
// visit returns false.
template <class Next, class F>
void walk_objects(const Obj& start, Next&& next, F&& visit)
{
    QSet<int> seen;
    QList<Obj> stack{start};
    while (!stack.isEmpty()) {
        const Obj node = stack.takeLast();
        if (!node.is_dict())
            continue;
        if (node.is_indirect()) {
            if (seen.contains(node.num()))
                continue;
            seen.insert(node.num());
        }
        if (!visit(node))
            return;
        const QList<Obj> after = next(node);
        for (auto it = after.rbegin(); it != after.rend(); ++it)
            stack.append(*it);
    }
}

// walk_objects over a tree linked by /Kids; node is the entry as listed (a reference, or
// the dictionary written in place).
template <class F>
void walk_tree(const Obj& top, F&& visit)
{
    const auto kids_of = [](const Obj& node) {
        const Obj kids = node.get("Kids");
        QList<Obj> out;
        for (int i = 0; i < kids.len(); ++i)
            out.append(kids.at(i));
        return out;
    };
    walk_objects(top, kids_of, std::forward<F>(visit));
}

}  // namespace vivuruzoriz::mupdf
