#pragma once
// Bounds of the program's own on one page's work for the screen, beyond PageBudget's: a
// time, a memory bound, and a stop flag (also the flag a recallable DocumentLoan sets).
#include "core/mupdf/context.h"

#include <atomic>
#include <cstddef>
#include <memory>

namespace vivuruzoriz::mupdf {

// While it lives, the library's work on this thread is also bounded by `memory` bytes (none
// when 0) and, while streams expand, by `seconds` (none when 0) and `stop`. Past a bound
// the work fails as it does past a PageBudget; the flags tell which bound it was. Watches
// nest like budgets.
// A timed watch also refuses a picture whose decoder can't be stopped once it runs (JBIG2,
// JPEG 2000) when its declared size would take a slow machine longer than `picture_seconds`
// (the watch's own seconds when 0): it fails at once as if its time were up.
class PageWatch {
public:
    PageWatch(const std::atomic<bool>* stop, double seconds, std::size_t memory, double picture_seconds = 0);
    ~PageWatch();
    PageWatch(const PageWatch&) = delete;
    PageWatch& operator=(const PageWatch&) = delete;

    bool stopped() const;
    bool timed_out() const;
    bool exceeded() const;  // the memory bound

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Forgets every picture the library keeps decoded between draws. A decoder cut short (a stop,
// a time or memory bound) leaves what it read padded out as if whole, and the next draw of
// that picture would use it: after work that was cut short, call this. Any thread.
void forget_decoded_pictures();

// A page that takes longer than its watch allows, in our words.
class PageTooSlow : public MupdfError {
public:
    explicit PageTooSlow(const QString& detail = {});
};

}  // namespace vivuruzoriz::mupdf
