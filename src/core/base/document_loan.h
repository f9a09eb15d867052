#pragma once
// Who may touch a document, and when: the one rule, written at DocumentLoan below.
#include "core/base/errors.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace vivuruzoriz::mupdf {

// The thread's documents were still lent when the bound on waiting for them passed. The
// call did not reach the library; the same call succeeds once the worker gave them back.
class DocumentBusy : public PdfError {
public:
    DocumentBusy();
};

namespace detail {
struct LoanState;
}

// Document access.
//
// Holding: a document, and everything made from it (pages, objects, display lists), belongs
// to the thread that opened it (the session's, the window's) and is used by that thread
// alone. Every library call reaches MuPDF through ctx(), and every letting go through
// let_go() (core/mupdf/context.cpp); those two enforce the rest of this rule, with the
// waits in document_loan.cpp.
//
// Borrowing: a worker borrows all of a thread's documents for one job through a DocumentLoan
// made on that thread, one loan at a time. The lending thread hands the loan's Borrower to
// the worker, which calls begin() before it touches anything lent (false: the loan already
// ended, leave them alone) and give_back() once it no longer does (a Borrower that goes
// without giving back gives back as it goes). From the loan's making until its end is seen,
// a library call on the lending thread waits for the documents. The window is meant to put
// off reading a lent document instead (documents_lent()) and to go on once LoanNotices
// says they are back.
//
// Calling back: a loan made with a recall flag may be called back. When the lending thread
// needs its documents (any library call, or the loan's end), a loan not yet begun is
// withdrawn at once (the worker's begin() answers false); one in use gets its flag set,
// after loan_recall_after() when a call waits for it and at once when the loan ends. The
// worker's PageWatch watches the flag, so its work stops at its next step and it gives back.
// A loan without a flag is never called back: its work (writing a copy) can't stop.
//
// Letting go: what the lending thread lets go of while its documents are lent is handed to
// the loan, never waited for. Whoever ends the loan (the worker giving back, or the lending
// thread withdrawing it) lets go of it first, while it still holds the documents.
//
// Giving up: a loan may be made for one document (`subject`). When its owner is done with
// that document (closing it), a loan not yet begun is withdrawn, recallable or not, and one
// in use is called back and no longer waited for: the worker holds the document itself
// (Document::share) and finishes or stops on its own, and the lending thread goes on with
// its other documents at once. What it let go of before stays with the loan.
//
// Bounds: no wait is without one, and past it no two threads use one document.
// - A library call on the lending thread, and a new loan made there while an earlier one is
//   out, wait at most loan_wait_bound() (30 s unless set). Past it the call throws
//   DocumentBusy without reaching the library, and the loan stays as it was: the caller
//   reports "busy" or tries again, and the same call succeeds once the worker gave back.
// - The loan's end (its destructor) calls a recallable loan back and waits at most the bound
//   for a worker still using the documents. Past it the loan is left outstanding: the
//   worker gives back through its Borrower when done, and until then the lending thread's
//   calls go on as above. A loan given up is not waited for at its end.
// Nothing waits inside a MuPDF try level (ctx() is asked before a guarded block begins), and
// no lock is held while a signal goes out.
class DocumentLoan {
public:
    class Borrower;

    // On the lending thread. With `recall` the loan can be called back, and the flag is set
    // when it is. `subject`: the document the loan is made for, if one (see giving up).
    explicit DocumentLoan(std::shared_ptr<std::atomic<bool>> recall = nullptr, const void* subject = nullptr);
    ~DocumentLoan();
    DocumentLoan(const DocumentLoan&) = delete;
    DocumentLoan& operator=(const DocumentLoan&) = delete;

    // The worker's end of the loan, taken on the lending thread and handed to the one worker.
    Borrower borrower() const;

private:
    std::shared_ptr<detail::LoanState> state_;
};

class DocumentLoan::Borrower {
public:
    Borrower() = default;  // of no loan: begin() answers false
    ~Borrower();
    Borrower(Borrower&&) noexcept = default;
    Borrower& operator=(Borrower&&) noexcept;
    Borrower(const Borrower&) = delete;
    Borrower& operator=(const Borrower&) = delete;

    // On the worker, before it touches anything lent: false when the loan already ended.
    bool begin();
    // On the worker, once it no longer uses anything lent.
    void give_back();

private:
    friend class DocumentLoan;
    explicit Borrower(std::shared_ptr<detail::LoanState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::LoanState> state_;
};

// The bound on every wait for lent documents (DocumentLoan); returns the bound it replaces.
std::chrono::milliseconds loan_wait_bound();
std::chrono::milliseconds set_loan_wait_bound(std::chrono::milliseconds bound);
// How long a call waits for a recallable loan in use before calling it back (30 ms unless
// set): short work, a page of the usual kind, ends by itself. Returns the one it replaces.
std::chrono::milliseconds loan_recall_after();
std::chrono::milliseconds set_loan_recall_after(std::chrono::milliseconds after);

// Whether this thread's documents are lent just now (its next library call would wait).
bool documents_lent();
// How many of this thread's library calls have waited for lent documents (tests hold the
// window to putting its reading off instead).
int loan_waits();

namespace detail {
// For ctx() only: waits, within the bound, for this thread's loan to end; false when it still
// goes on.
bool lent_documents_back();
// For let_go() only: while this thread's documents are lent, hands `drop` to the loan (it runs
// once, on the thread that ends the loan, before the documents are back) and answers true;
// false when nothing is lent, and `drop` is left to the caller.
bool leave_with_loan(std::function<void()>& drop);
// The owner of `subject` is done with it: this thread's loan made for it is withdrawn when not
// begun, else called back and no longer waited for (see giving up above).
void give_up_loan_for(const void* subject);
}  // namespace detail

}  // namespace vivuruzoriz::mupdf
