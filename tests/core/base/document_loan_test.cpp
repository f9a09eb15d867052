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
            held.reset();  // returns: handed to the loan rather than dropped beside the worker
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

// What the lending thread lets go of while its documents are lent is never waited for: it
// goes with the loan, and whoever ends the loan lets go of it before the documents are back
// (the worker as it gives back, the lending thread when it withdraws a loan not begun). With
// nothing lent it goes at once.
TEST(DocumentLoan, WhatTheLendingThreadLetsGoOfGoesWithTheLoan)
{
    const std::thread::id here = std::this_thread::get_id();
    std::thread::id dropped_on;
    let_go([&](fz_context* c) {
        EXPECT_TRUE(c);
        dropped_on = std::this_thread::get_id();
    });
    EXPECT_EQ(dropped_on, here);

    Document doc = Document::open_bytes(test::numbered_pdf(3));
    std::optional<Obj> held = doc.page_object(0);
    const int waits = loan_waits();
    {
        DocumentLoan loan;
        HoldingWorker worker(loan.borrower());
        dropped_on = {};
        let_go([&](fz_context*) { dropped_on = std::this_thread::get_id(); });
        held.reset();
        EXPECT_EQ(dropped_on, std::thread::id()) << "let go of beside the worker";
        EXPECT_TRUE(documents_lent());
        worker.release_and_join();
        EXPECT_NE(dropped_on, std::thread::id());
        EXPECT_NE(dropped_on, here) << "the worker ended the loan, so it lets go";
    }
    {
        DocumentLoan unused;
        dropped_on = {};
        let_go([&](fz_context*) { dropped_on = std::this_thread::get_id(); });
        EXPECT_EQ(dropped_on, std::thread::id());
    }
    EXPECT_EQ(dropped_on, here) << "the loan ended unused here, so this thread lets go";
    EXPECT_EQ(loan_waits(), waits);
    EXPECT_EQ(doc.page_bounds(1), LETTER);
}

// A copy of one document holds that document itself (share()). When its owner closes it, a
// loan for it not yet begun is withdrawn, and one in use is no longer waited for: the owner's
// handle and objects go at once, the worker's copy stays whole, and the lending thread's other
// documents are its own again.
TEST(DocumentLoan, ClosingTheDocumentOfACopyGivesItsLoanUp)
{
    const ShortBound bound;  // a wait for the worker would end in DocumentBusy
    const Document other = Document::open_bytes(test::numbered_pdf(2));
    const int waits = loan_waits();
    {
        auto doc = std::make_unique<Document>(Document::open_bytes(test::numbered_pdf(3)));
        const Document copy = doc->share();
        DocumentLoan loan(nullptr, doc->raw());
        DocumentLoan::Borrower borrowed = loan.borrower();
        doc->give_up_loans();
        EXPECT_FALSE(documents_lent());
        doc.reset();
        EXPECT_FALSE(borrowed.begin()) << "a worker began a loan its owner had given up";
        EXPECT_EQ(copy.page_count(), 3);
    }

    auto doc = std::make_unique<Document>(Document::open_bytes(test::numbered_pdf(300)));
    std::optional<Obj> held = doc->page_object(1);
    std::optional<Document> copy = doc->share();
    auto loan = std::make_unique<DocumentLoan>(nullptr, doc->raw());
    std::promise<void> begun;
    std::promise<void> release;
    QByteArray bytes;
    std::thread worker([&, borrowed = loan->borrower(), go = release.get_future()]() mutable {
        EXPECT_TRUE(borrowed.begin());
        begun.set_value();
        go.wait();
        bytes = copy->write({});
        copy.reset();
        borrowed.give_back();
    });
    begun.get_future().wait();
    // As a tab closes: the loan is given up first, then everything of the document goes.
    doc->give_up_loans();
    EXPECT_FALSE(documents_lent());
    held.reset();
    doc.reset();
    loan.reset();
    EXPECT_NO_THROW(EXPECT_EQ(other.page_bounds(1), LETTER)) << "the lending thread waited for the copy";
    EXPECT_EQ(loan_waits(), waits);

    release.set_value();
    worker.join();
    EXPECT_EQ(Document::open_bytes(bytes).page_count(), 300);
    EXPECT_NO_THROW(const DocumentLoan next) << "the given-up loan still held the thread's documents";
}
