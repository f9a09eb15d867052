#pragma once
// Visiting every dictionary written inside one object, without following references.
// Nesting inside one object is finite, yet a file decides how deep it goes: the walk keeps
// a list of its own, never the C stack.
#include "core/mupdf/object.h"

#include <vector>

namespace vivuruzoriz {

// Calls visit(dict) for `top` (when a dictionary) and every dictionary written inside it,
// outer ones first. visit may change the dictionary; what it holds afterwards is walked.
template <class F>
void each_direct_dict(const mupdf::Obj& top, F&& visit)
{
    std::vector<mupdf::Obj> stack{top.resolve()};
    while (!stack.empty()) {
        mupdf::Obj o = std::move(stack.back());
        stack.pop_back();
        if (o.is_array()) {
            for (int i = o.len() - 1; i >= 0; --i)
                if (!o.at(i).is_indirect())
                    stack.push_back(o.at(i));
            continue;
        }
        if (!o.is_dict())
            continue;
        visit(o);
        for (int i = o.dict_len() - 1; i >= 0; --i)
            if (!o.value_at(i).is_indirect())
                stack.push_back(o.value_at(i));
    }
}

}  // namespace vivuruzoriz
