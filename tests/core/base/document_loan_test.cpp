// Lending a thread's documents to a worker: the lending thread never uses them meanwhile,
// and no wait for them goes past the bound.
#include "core/mupdf/context.h"
#include "core/mupdf/document.h"
#include "core/base/document_loan.h"
#include "pdf_builder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

using namespace vivuruzoriz;
using namespace vivuruzoriz::mupdf;

namespace {

const QRectF LETTER(0, 0, 612, 792);

// A short bound for one test, the old one back after it.
class ShortBound {
public:
    ShortBound() : was_(set_loan_wait_bound(std::chrono::milliseconds(50))) {}
    ~ShortBound() { set_loan_wait_bound(was_); }

private:
    std::chrono::milliseconds was_;
};

// A worker that begins the loan and keeps the documents until released.
class HoldingWorker {
public:
    explicit HoldingWorker(DocumentLoan::Borrower borrowed)
        : thread_([released = release_.get_future(), b = std::move(borrowed), this]() mutable {
              EXPECT_TRUE(b.begin());
              begun_.set_value();
              released.wait();
              b.give_back();
          })
    {
        begun_.get_future().wait();
    }
    ~HoldingWorker()
    {
        if (thread_.joinable())
            release_and_join();
    }
    void release_and_join()
    {
        release_.set_value();
        thread_.join();
    }

private:
    std::promise<void> begun_;
    std::promise<void> release_;
    std::thread thread_;
};

}  // namespace

// A document lent to a worker: the lending thread's next library call, on whatever it
// holds, waits until the worker gave it back; a loan never begun holds nobody up, nor does
// a worker that went without giving back.
TEST(DocumentLoan, LendingThreadWaitsForTheWorkerToGiveTheDocumentBack)
{
    Document doc = Document::open_bytes(test::numbered_pdf(3));
    const Obj page = doc.page_object(0);
    const int waits = loan_waits();
    {
        DocumentLoan unused;
        EXPECT_TRUE(documents_lent());
    }
    EXPECT_FALSE(documents_lent());
    EXPECT_EQ(doc.page_bounds(1), LETTER);
    EXPECT_EQ(loan_waits(), waits);

    {
        DocumentLoan loan;
        std::promise<void> begun;
        std::atomic<bool> back{false};
        std::thread worker([&, borrowed = loan.borrower()]() mutable {
            const bool lent = borrowed.begin();
            begun.set_value();
            if (lent) {
                const QByteArray bytes = doc.write({});  // the worker's own context, the lender's document
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                back = !bytes.isEmpty();
            }
            borrowed.give_back();
        });
        begun.get_future().wait();
        EXPECT_EQ(page.get("Type").name(), QByteArray("Page"));
        EXPECT_TRUE(back) << "the lender read the document while the worker still had it";
        EXPECT_EQ(loan_waits(), waits + 1);
        EXPECT_FALSE(documents_lent());
        worker.join();
    }

    DocumentLoan loan;
    std::thread([borrowed = loan.borrower()]() mutable { EXPECT_TRUE(borrowed.begin()); }).join();
    EXPECT_FALSE(documents_lent()) << "a worker that went kept the documents";
    EXPECT_EQ(doc.page_bounds(1), LETTER);
}

// Past the bound a call on the lending thread gives up with DocumentBusy instead of
// hanging, and the loan stays: nothing the worker still uses is touched (an object let go
// of meanwhile is left), and once it is back the same calls go on. A recallable loan is
// called back on the way; a worker that doesn't stop is treated the same.
TEST(DocumentLoan, LendingThreadGivesUpWaitingPastTheBoundWithDocumentBusy)
{
    const ShortBound bound;
    for (const bool recallable : {false, true}) {
        SCOPED_TRACE(recallable ? "recallable" : "not recallable");
        Document doc = Document::open_bytes(test::numbered_pdf(3));
        std::optional<Obj> held = doc.page_object(0);
        auto recall = recallable ? std::make_shared<std::atomic<bool>>(false) : nullptr;
        {
            DocumentLoan loan(recall);
            HoldingWorker worker(loan.borrower());
            EXPECT_THROW(doc.page_bounds(1), DocumentBusy);
            EXPECT_TRUE(documents_lent());
            if (recall) {
                EXPECT_TRUE(recall->load()) << "the loan was not called back";
            }
            EXPECT_THROW(doc.page_bounds(1), DocumentBusy) << "a second call went on while the worker still had it";
            held.reset();  // returns: left alone rather than dropped beside the worker
            EXPECT_THROW(DocumentLoan second, DocumentBusy);
            try {
                doc.page_count();
            } catch (const DocumentBusy& e) {
                EXPECT_EQ(e.message(),
                          QStringLiteral("The document is busy with other work just now; try again in a moment."));
            }
            worker.release_and_join();
        }
        EXPECT_FALSE(documents_lent());
        EXPECT_EQ(doc.page_bounds(1), LETTER);
    }
}

// The loan's own end waits for a worker still using the documents only up to the bound: a
// recallable loan is called back first, and a worker that keeps them all the same leaves
// the loan outstanding. The lending thread then still may not touch its documents, until
// the worker gives back.
TEST(DocumentLoan, EndingALoanAWorkerKeepsWaitsOnlyUpToTheBound)
{
    const ShortBound bound;
    for (const bool recallable : {false, true}) {
        SCOPED_TRACE(recallable ? "recallable" : "not recallable");
        Document doc = Document::open_bytes(test::numbered_pdf(3));
        auto recall = recallable ? std::make_shared<std::atomic<bool>>(false) : nullptr;
        auto loan = std::make_unique<DocumentLoan>(recall);
        HoldingWorker worker(loan->borrower());
        loan.reset();
        if (recall) {
            EXPECT_TRUE(recall->load()) << "the loan was not called back";
        }
        EXPECT_TRUE(documents_lent()) << "the loan ended while the worker still had the documents";
        EXPECT_THROW(doc.page_bounds(1), DocumentBusy);
        EXPECT_THROW(DocumentLoan next, DocumentBusy);

        worker.release_and_join();
        EXPECT_FALSE(documents_lent());
        EXPECT_EQ(doc.page_bounds(1), LETTER);
        const DocumentLoan next;
        EXPECT_TRUE(documents_lent());
    }
}
