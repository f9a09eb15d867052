#pragma once
// A page the view can't draw carries the sentence that says why in its item's data; the
// sheet shows it in place of the page.
#include "ui/viewer/page_view.h"

#include <QString>

#include <optional>

namespace vivuruzoriz {

inline constexpr int PAGE_PROBLEM_KEY = 0x7070;

inline std::optional<QString> page_problem(const PageItem* item)
{
    if (!item)
        return std::nullopt;
    const QVariant problem = item->data(PAGE_PROBLEM_KEY);
    if (!problem.isValid())
        return std::nullopt;
    return problem.toString();
}

// Why page `index` of `view` shows no render (a page too large to draw); none while it
// renders or rendered.
inline std::optional<QString> page_problem(const PageView& view, int index)
{
    return page_problem(view.page_item(index));
}

}  // namespace vivuruzoriz
