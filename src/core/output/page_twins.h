#pragma once
// Pages of two documents drawn from equal objects. Files written apart number their objects
// differently, so objects are compared by value: a page whose content, resources, boxes,
// rotation and annotations equal another's shows the same text, and one reading serves both.
#include "core/mupdf/document.h"

#include <memory>
#include <optional>

namespace vivuruzoriz::compare {

class PageTwins {
public:
    PageTwins(const mupdf::Document& a, const mupdf::Document& b);
    PageTwins(const PageTwins&) = delete;
    PageTwins& operator=(const PageTwins&) = delete;
    ~PageTwins();

    // A page of a that draws what page `page_b` of b draws, from objects of equal value;
    // none when there is none or it can't be told. The page of the same number is tried
    // first. Remembers what it found equal, so shared fonts are compared once.
    std::optional<int> twin_of(int page_b);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vivuruzoriz::compare
