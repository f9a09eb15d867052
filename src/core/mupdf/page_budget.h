#pragma once
// Bounds on the work of one page: a small file can expand to gigabytes.
#include "core/mupdf/context.h"

#include <atomic>
#include <cstddef>
#include <memory>

namespace vivuruzoriz::mupdf {

// While it lives, the library's work for one page on this thread is bounded: the bytes its
// streams expand to (contents, fonts, pictures) and the memory it takes. A small file can
// expand to gigabytes; past either bound the work stops with MuPDF's limit error, and
// exceeded() tells that apart from other failures. `stop`, when given, ends the work early
// from another thread. Nested budgets each count what happens inside them.
class PageBudget {
public:
    struct Limits {
        std::size_t decoded = 0;
        std::size_t memory = 0;
    };
    // Reading a page from its document (recording, drawing it whole): work the window may
    // wait for, so the bound on expanded bytes is far below the memory cap.
    static Limits reading();
    // Drawing a page already recorded, off the document's thread: pictures may expand up to
    // the memory cap.
    static Limits drawing();

    explicit PageBudget(Limits limits, const std::atomic<bool>* stop = nullptr);
    ~PageBudget();
    PageBudget(const PageBudget&) = delete;
    PageBudget& operator=(const PageBudget&) = delete;

    bool exceeded() const;
    // Which bound it was and where it lies, for the log ("content expands past N bytes");
    // empty while none was passed.
    QString reason() const;
    // Whether `stop` ended the work (MuPDF may have gone on without what it could not read).
    bool stopped() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// A page that expands past its budget (PageBudget), in our words.
class PageTooLarge : public MupdfError {
public:
    explicit PageTooLarge(const QString& detail = {});
};

}  // namespace vivuruzoriz::mupdf
