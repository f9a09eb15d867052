#include "core/base/document_loan.h"

#include "core/base/error_log.h"

#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

namespace vivuruzoriz::mupdf {

namespace detail {
struct LoanState {
    // Ending: whoever ends the loan lets go of what was left with it, still holding the documents.
    enum class Stage { Lent, InUse, Ending, Back };
    std::mutex mutex;
    std::condition_variable changed;
    Stage stage = Stage::Lent;
    std::shared_ptr<std::atomic<bool>> recall;  // none: never called back
    const void* subject = nullptr;              // the one document the worker touches, if one
    bool given_up = false;                      // its owner no longer waits for it
    std::vector<std::function<void()>> left;    // let go of on the lending thread meanwhile
};
}  // namespace detail

namespace {

using detail::LoanState;
using Stage = LoanState::Stage;

// The loan this thread's library calls wait for, until they have seen it end.
thread_local std::shared_ptr<LoanState> t_loan;
thread_local int t_loan_waits = 0;

// Longer than a recalled page takes to stop (a decoder that can't stop is refused past 20 s
// of work) and than writing a long document on a slow machine.
std::atomic<std::chrono::milliseconds::rep> g_wait_bound{30000};
std::atomic<std::chrono::milliseconds::rep> g_recall_after{30};

std::chrono::steady_clock::time_point deadline()
{
    return std::chrono::steady_clock::now() + loan_wait_bound();
}

// Ends the loan, the lock held: what was left with it goes first, with the lock let go of
// meanwhile, so the lending thread may still leave more; then the documents are back.
void end_loan(std::unique_lock<std::mutex>& lock, LoanState& loan)
{
    loan.stage = Stage::Ending;
    while (!loan.left.empty()) {
        std::vector<std::function<void()>> left;
        left.swap(loan.left);
        lock.unlock();
        for (std::function<void()>& drop : left)
            drop();
        left.clear();
        lock.lock();
    }
    loan.stage = Stage::Back;
}

}  // namespace

DocumentBusy::DocumentBusy()
    : PdfError(QStringLiteral("The document is busy with other work just now; try again in a moment."))
{
}

std::chrono::milliseconds loan_wait_bound()
{
    return std::chrono::milliseconds(g_wait_bound.load(std::memory_order_relaxed));
}

std::chrono::milliseconds set_loan_wait_bound(std::chrono::milliseconds bound)
{
    return std::chrono::milliseconds(g_wait_bound.exchange(bound.count(), std::memory_order_relaxed));
}

std::chrono::milliseconds loan_recall_after()
{
    return std::chrono::milliseconds(g_recall_after.load(std::memory_order_relaxed));
}

std::chrono::milliseconds set_loan_recall_after(std::chrono::milliseconds after)
{
    return std::chrono::milliseconds(g_recall_after.exchange(after.count(), std::memory_order_relaxed));
}

namespace detail {

bool lent_documents_back()
{
    if (!t_loan) [[likely]]
        return true;
    const std::shared_ptr<LoanState> loan = t_loan;
    std::unique_lock lock(loan->mutex);
    const auto back = [&] { return loan->stage == Stage::Back; };
    if (!back()) {
        if (loan->recall && loan->stage == Stage::Lent) {
            // Not begun: the worker finds it ended and leaves the documents alone.
            loan->recall->store(true);
            end_loan(lock, *loan);
            lock.unlock();
            loan->changed.notify_all();
            t_loan.reset();
            return true;
        }
        ++t_loan_waits;
        const auto until = deadline();
        if (loan->recall && !loan->changed.wait_for(lock, std::min(loan_recall_after(), loan_wait_bound()), back))
            loan->recall->store(true);
        if (!loan->changed.wait_until(lock, until, back))
            return false;
    }
    lock.unlock();
    // The loan stays this thread's until its end was seen, so no later call skips the wait.
    t_loan.reset();
    return true;
}

bool leave_with_loan(std::function<void()>& drop)
{
    if (!t_loan)
        return false;
    const std::lock_guard lock(t_loan->mutex);
    if (t_loan->stage == Stage::Back)
        return false;
    try {
        t_loan->left.push_back(std::move(drop));
    } catch (const std::bad_alloc&) {
        // A small leak rather than two threads in one document.
        log_recovered(QStringLiteral("Letting go of a library object"), std::current_exception(),
                      QStringLiteral("The object was left while its document was lent."));
    }
    return true;
}

void give_up_loan_for(const void* subject)
{
    if (!t_loan || !subject || t_loan->subject != subject)
        return;
    const std::shared_ptr<LoanState> loan = t_loan;
    t_loan.reset();
    std::unique_lock lock(loan->mutex);
    if (loan->stage == Stage::Lent) {
        end_loan(lock, *loan);
        lock.unlock();
        loan->changed.notify_all();
        return;
    }
    if (loan->stage == Stage::Back)
        return;
    // In use: the worker holds the document itself and gives back to nobody.
    loan->given_up = true;
    if (loan->recall)
        loan->recall->store(true);
}

}  // namespace detail

DocumentLoan::DocumentLoan(std::shared_ptr<std::atomic<bool>> recall, const void* subject)
    : state_(std::make_shared<LoanState>())
{
    state_->recall = std::move(recall);
    state_->subject = subject;
    if (!detail::lent_documents_back())
        throw DocumentBusy();
    t_loan = state_;
}

DocumentLoan::~DocumentLoan()
{
    bool outstanding = false;
    {
        std::unique_lock lock(state_->mutex);
        if (state_->stage == Stage::Lent) {
            end_loan(lock, *state_);
        } else if (state_->stage != Stage::Back && !state_->given_up) {
            if (state_->recall)
                state_->recall->store(true);
            const auto done = [this] { return state_->stage == Stage::Back; };
            outstanding = !state_->changed.wait_until(lock, deadline(), done);
        } else {
            outstanding = state_->stage != Stage::Back;
        }
    }
    if (outstanding)
        return;  // the worker's Borrower ends it; until then the lending thread's calls wait for it
    state_->changed.notify_all();
    if (t_loan == state_)
        t_loan.reset();
}

DocumentLoan::Borrower DocumentLoan::borrower() const { return Borrower(state_); }

DocumentLoan::Borrower::~Borrower()
{
    if (state_)
        give_back();
}

DocumentLoan::Borrower& DocumentLoan::Borrower::operator=(Borrower&& other) noexcept
{
    if (this != &other) {
        if (state_)
            give_back();
        state_ = std::move(other.state_);
    }
    return *this;
}

bool DocumentLoan::Borrower::begin()
{
    if (!state_)
        return false;
    const std::lock_guard lock(state_->mutex);
    // Ended, or ending: withdrawn, or given up by its owner before it began.
    if (state_->stage != Stage::Lent && state_->stage != Stage::InUse)
        return false;
    state_->stage = Stage::InUse;
    return true;
}

void DocumentLoan::Borrower::give_back()
{
    if (!state_)
        return;
    {
        std::unique_lock lock(state_->mutex);
        if (state_->stage == Stage::Back || state_->stage == Stage::Ending)
            return;
        end_loan(lock, *state_);
    }
    state_->changed.notify_all();
}

bool documents_lent()
{
    if (!t_loan)
        return false;
    const std::lock_guard lock(t_loan->mutex);
    return t_loan->stage != Stage::Back;
}

int loan_waits() { return t_loan_waits; }

}  // namespace vivuruzoriz::mupdf
