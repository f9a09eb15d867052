#pragma once
// The MuPDF layer: the only code that calls fz_/pdf_ functions. Public headers here
// never include MuPDF; they forward-declare its types so the rest of core stays clean.
#include "core/base/errors.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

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

// This thread's context, cloned from the one base context of the process. On a thread whose
// documents are lent (DocumentLoan), it first waits for the loan to end, and throws
// DocumentBusy when the loan outlasts the bound.
fz_context* ctx();
// The same for letting go of what the library made, from destructors: never throws. Null when
// a loan outlasted the bound: the object is then left alone, a small leak rather than two
// threads in one document.
fz_context* drop_ctx() noexcept;

// The thread's documents were still lent when the bound on waiting for them passed. The
// call did not reach the library; the same call succeeds once the worker gave them back.
class DocumentBusy : public PdfError {
public:
    DocumentBusy();
};

namespace detail {
struct LoanState;
// For the layer's tests: runs `inside` as one guarded block and `cleanup` (may be empty) in
// its fz_always.
void run_as_guarded_block(const std::function<void()>& inside, const std::function<void()>& cleanup);
}

// Who may use a document, and how it is lent:
// - A document, and everything made from it (pages, objects, lists), belongs to the thread
//   that opened it (the session's, the window's) and is used by that thread alone.
// - A worker borrows the thread's documents for one job through a DocumentLoan made on the
//   owning thread: the worker calls begin() before it touches anything lent (false: the loan
//   already ended, leave them alone) and give_back() once it no longer does.
// - While lent, every library call of the owning thread (ctx()) waits for the loan to end:
//   the two threads never use a document at once. The window is meant to put off reading a
//   lent document instead (documents_lent()); a RecallableLoan it calls back: withdrawn if not
//   begun, and asked to stop (its stop flag) when in use past a moment.
// - No wait is without a bound (loan_wait_bound(), 30 s unless changed): past it the waiting
//   call throws DocumentBusy and the loan stays as it was, so the caller can report "busy"
//   or try again later. Only the loan's own end waits for a worker still using it, which
//   holds the loan itself: end a loan once given back (or never begun), as its owners do.
class DocumentLoan {
public:
    DocumentLoan();  // on the lending thread; waits for an earlier loan of its own first
    // Waits for a worker still using the documents; a loan never begun ends unused.
    ~DocumentLoan();
    DocumentLoan(const DocumentLoan&) = delete;
    DocumentLoan& operator=(const DocumentLoan&) = delete;

    // On the worker, before it touches anything lent: false when the loan already ended.
    bool begin();
    // On the worker, once it no longer uses anything lent.
    void give_back();

private:
    std::shared_ptr<detail::LoanState> state_;
};

// How long a call on the lending thread waits for lent documents before DocumentBusy.
std::chrono::milliseconds loan_wait_bound();
// Returns the bound it replaces (tests make it short).
std::chrono::milliseconds set_loan_wait_bound(std::chrono::milliseconds bound);

// Whether this thread's documents are lent just now (its next library call would wait).
bool documents_lent();
// How many of this thread's library calls have waited for a lent document. Work the
// window does on its own is meant to put off reading a document while it is lent, not
// stall there: tests hold it to that.
int loan_waits();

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
