#pragma once
// Walks over the trees a PDF links by /Kids (name and number trees, field trees) without
// recursion: a file decides how deep they nest, and a damaged one may loop.
#include "core/mupdf/object.h"

#include <QList>
#include <QSet>

namespace vivuruzoriz::mupdf {

// Calls visit(node) for every dictionary of the tree from top, each once, each before its
// kids and the kids in order; node is the entry as listed (a reference, or the dictionary
// written in place). Stops when visit returns false or after `budget` nodes.
template <class F>
void walk_tree(const Obj& top, F&& visit, int budget = 1000000)
{
    QSet<int> seen;
    QList<Obj> stack{top};
    while (!stack.isEmpty() && --budget >= 0) {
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
        const Obj kids = node.get("Kids");
        for (int i = kids.len() - 1; i >= 0; --i)
            stack.append(kids.at(i));
    }
}

}  // namespace vivuruzoriz::mupdf
