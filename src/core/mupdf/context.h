#pragma once
// The MuPDF layer: the only code that calls fz_/pdf_ functions. Public headers here
// never include MuPDF; they forward-declare its types so the rest of core stays clean.
#include "core/base/errors.h"
#include "core/base/document_loan.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <new>

struct fz_context;

namespace vivuruzoriz {
class LogSubject;
}

namespace vivuruzoriz::mupdf {

// MuPDF's own failure, translated after the catch. code is MuPDF's error code. A failure
// MuPDF reported carries a plain sentence for its kind and MuPDF's words as the detail.
class MupdfError : public PdfError {
public:
    MupdfError(int code, const QString& message, const QString& detail = {})
        : PdfError(message, detail), code_(code) {}
    int code() const noexcept { return code_; }
    // Our words for the failure as a clause to follow a colon ("the file is damaged or ..."),
    // for messages that name what failed; MuPDF's own words stay in detail(), for the log.
    QString reason() const;
    bool is_aborted() const noexcept;
    // The file's fault (damaged, not a PDF, a feature not read), not the machine's.
    bool is_file_fault() const noexcept;

private:
    int code_;
};

// While it lives, the library's warnings and errors on this thread go to the log under the
// document's name. It flushes MuPDF's buffered repeats on both ends, so a repeat is never
// counted under another document.
class DocumentNotes {
public:
    explicit DocumentNotes(const QString& document);
    ~DocumentNotes();
    DocumentNotes(const DocumentNotes&) = delete;
    DocumentNotes& operator=(const DocumentNotes&) = delete;

private:
    std::unique_ptr<LogSubject> subject_;
};

// The sentence users see for a failure MuPDF reported with `code` and its words `detail`.
QString library_error_sentence(int code, const QString& detail = {});

// This thread's context, cloned from the one base context of the process. It is where the
// document-access rule (DocumentLoan) holds every library call: on a thread whose documents
// are lent it first waits for them, within the bound, or throws DocumentBusy.
fz_context* ctx();
// Letting go of what the library made, from destructors: never throws and never waits.
// `drop` gets the context of the thread it runs on: this one, or, while this thread's
// documents are lent, the one that ends the loan (DocumentLoan).
template <class Drop>
void let_go(Drop&& drop) noexcept;

namespace detail {
fz_context* context_for_letting_go() noexcept;
void left_unreleased() noexcept;
}  // namespace detail

template <class Drop>
void let_go(Drop&& drop) noexcept
{
    std::function<void()> later;
    try {
        later = [drop]() mutable {
            if (fz_context* c = detail::context_for_letting_go())
                drop(c);
        };
    } catch (const std::bad_alloc&) {
        if (!documents_lent()) {
            if (fz_context* c = detail::context_for_letting_go())
                drop(c);
            return;
        }
        detail::left_unreleased();
        return;
    }
    if (!detail::leave_with_loan(later))
        later();
}

namespace detail {
// For the layer's tests: runs `inside` as one guarded block and `cleanup` (may be empty) in
// its fz_always.
void run_as_guarded_block(const std::function<void()>& inside, const std::function<void()>& cleanup);
}

// Everything MuPDF allocates counts against one cap (half the machine's memory, 1 to
// 8 GiB): past it an allocation fails with MuPDF's out-of-memory error.
std::size_t memory_cap();
std::size_t memory_in_use();
// For a process that must keep MuPDF smaller than that.
void set_memory_cap(std::size_t bytes);
// Hands the heap's free pages back to the system: after a document is dropped (a save reads
// the file anew) the process would otherwise keep the peak of the save for good.
void return_free_memory();

// MuPDF's version string, for the about box and self-test.
const char* version();

}  // namespace vivuruzoriz::mupdf
