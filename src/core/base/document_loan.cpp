#include "core/base/document_loan.h"

#include <condition_variable>
#include <mutex>

namespace vivuruzoriz::mupdf {

namespace detail {
struct LoanState {
    enum class Stage { Lent, InUse, Back };
    std::mutex mutex;
    std::condition_variable changed;
    Stage stage = Stage::Lent;
    std::shared_ptr<std::atomic<bool>> recall;  // none: never called back
    bool overdue = false;                        // a wait for it ran out of time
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

bool lent_documents_back(bool again)
{
    if (!t_loan) [[likely]]
        return true;
    const std::shared_ptr<LoanState> loan = t_loan;
    std::unique_lock lock(loan->mutex);
    const auto back = [&] { return loan->stage == Stage::Back; };
    if (!back()) {
        if (loan->overdue && !again)
            return false;
        if (loan->recall && loan->stage == Stage::Lent) {
            // Not begun: the worker finds it ended and leaves the documents alone.
            loan->stage = Stage::Back;
            loan->recall->store(true);
            lock.unlock();
            loan->changed.notify_all();
            t_loan.reset();
            return true;
        }
        ++t_loan_waits;
        const auto until = deadline();
        if (loan->recall && !loan->changed.wait_for(lock, std::min(loan_recall_after(), loan_wait_bound()), back))
            loan->recall->store(true);
        if (!loan->changed.wait_until(lock, until, back)) {
            loan->overdue = true;
            return false;
        }
    }
    lock.unlock();
    // The loan stays this thread's until its end was seen, so no later call skips the wait.
    t_loan.reset();
    return true;
}

}  // namespace detail

DocumentLoan::DocumentLoan(std::shared_ptr<std::atomic<bool>> recall) : state_(std::make_shared<LoanState>())
{
    state_->recall = std::move(recall);
    if (!detail::lent_documents_back(true))
        throw DocumentBusy();
    t_loan = state_;
}

DocumentLoan::~DocumentLoan()
{
    bool outstanding = false;
    {
        std::unique_lock lock(state_->mutex);
        if (state_->stage == Stage::InUse) {
            if (state_->recall)
                state_->recall->store(true);
            const auto done = [this] { return state_->stage != Stage::InUse; };
            outstanding = !state_->changed.wait_until(lock, deadline(), done);
        }
        if (outstanding)
            state_->overdue = true;
        else
            state_->stage = Stage::Back;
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
    if (state_->stage == Stage::Back)
        return false;
    state_->stage = Stage::InUse;
    return true;
}

void DocumentLoan::Borrower::give_back()
{
    if (!state_)
        return;
    {
        const std::lock_guard lock(state_->mutex);
        state_->stage = Stage::Back;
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
