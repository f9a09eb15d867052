// Pages that expand far past what the program allows (a small file whose streams decode to
// gigabytes) are stopped with a sentence, wherever they are read or drawn, and the rest of
// the document stays usable.
#include "core/document/session.h"
#include "core/mupdf/context.h"
#include "core/base/document_loan.h"
#include "core/mupdf/page_budget.h"
#include "core/mupdf/page_watch.h"
#include "core/pages/page_recorder.h"
#include "core/pages/render.h"
#include "expanding_pdf.h"
#include "pdf_builder.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <thread>

using namespace vivuruzoriz;

namespace {

const QString TOO_LARGE = QStringLiteral("This page can't be shown: it expands to more than this program allows.");

// The cap all MuPDF memory counts against, lowered for one test so that the drawing budget
// (which follows it) is reached in a moment.
class LoweredCap {
public:
    explicit LoweredCap(std::size_t bytes) : was_(mupdf::memory_cap()) { mupdf::set_memory_cap(bytes); }
    ~LoweredCap() { mupdf::set_memory_cap(was_); }

private:
    std::size_t was_;
};

class PageBudgets : public ::testing::Test {
protected:
    std::unique_ptr<PdfSession> open(const QByteArray& pdf)
    {
        return PdfSession::open(test::write_file(dir_, QStringLiteral("p%1.pdf").arg(++files_), pdf));
    }
    QTemporaryDir dir_;
    int files_ = 0;
};

void expect_too_large(const std::function<void()>& work, const char* what)
{
    try {
        work();
        ADD_FAILURE() << what << ": no error";
    } catch (const mupdf::PageTooLarge& e) {
        EXPECT_EQ(e.message(), TOO_LARGE) << what;
    } catch (const std::exception& e) {
        ADD_FAILURE() << what << ": " << e.what();
    }
}

}  // namespace

// Content that expands past the reading budget, whether it is blank space (which MuPDF
// reads in one go), drawing operators, or a path whose memory grows with it: recording the
// page for the view and drawing it whole both stop with the sentence; the page before it
// still draws. The cap is lowered so that the budget, which follows it, is met sooner.
TEST_F(PageBudgets, ExpandingContentsStopWithASentenceAndTheOtherPagesStillDraw)
{
    const LoweredCap cap(std::size_t(256) << 20);
    struct Case {
        const char* name;
        QByteArray head;
        QByteArray unit;
    };
    const QList<Case> cases{
        {"blank space", {}, QByteArray(1, '\0')},
        {"operators", {}, "0 0 1 rg\n"},
        {"one long path", "0 0 m\n", "1 1 l\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = open(test::expanding_contents_pdf(c.head, c.unit, qint64(1) << 30));
        expect_too_large([&] { PageRecording::record(*session, 1); }, "recording");
        expect_too_large([&] { render_page(*session, 1, 0.5); }, "drawing");
        const RenderedPage first = render_page(*session, 0, 0.5);
        EXPECT_GT(first.width, 0);
        EXPECT_FALSE(PageRecording::record(*session, 0).is_null());
    }
}

// Without a lowered cap it is the reading budget, 256 MiB of decoded content, that stops a
// page long before the memory cap: the window waits for this on its own thread.
TEST_F(PageBudgets, TheReadingBudgetStopsAPageAtItsDecodedBytesBeforeTheMemoryCap)
{
    ASSERT_GE(mupdf::memory_cap(), std::size_t(1) << 30);
    auto session = open(test::expanding_contents_pdf({}, QByteArray(1, '\0'), qint64(4) << 30));
    try {
        PageRecording::record(*session, 1);
        ADD_FAILURE() << "no error";
    } catch (const mupdf::PageTooLarge& e) {
        EXPECT_EQ(e.message(), TOO_LARGE);
        EXPECT_TRUE(e.detail().startsWith(QStringLiteral("the page's content expands past 268435456 bytes")))
            << e.detail().toStdString();
    }
}

// A picture that expands past the drawing budget (the memory cap) stops a recorded page's
// drawing on a worker; a drawing asked to stop from another thread ends early.
TEST_F(PageBudgets, APictureExpandingPastTheCapStopsItsDrawing)
{
    const LoweredCap cap(std::size_t(256) << 20);
    const QByteArray picture = test::expanding_picture_pdf(12000, 12000);  // 432 MB of pixels
    double scale = 0.25;
    QRect box;
    QByteArray pixels;
    const auto draw = [&](const PageRecording& page, const std::atomic<bool>* stop) {
        box = page.pixel_box(scale);
        pixels = QByteArray(qsizetype(box.width()) * box.height() * 4, '\0');
        page.render_bgrx(scale, box, reinterpret_cast<unsigned char*>(pixels.data()), box.width() * 4, stop);
    };
    {
        auto session = open(picture);
        const std::atomic<bool> stop{true};
        try {
            draw(PageRecording::record(*session, 1), &stop);
            ADD_FAILURE() << "a stopped drawing went on";
        } catch (const mupdf::MupdfError& e) {
            EXPECT_TRUE(e.is_aborted()) << e.message().toStdString();
        }
    }
    auto session = open(picture);
    expect_too_large([&] { draw(PageRecording::record(*session, 1), nullptr); }, "drawing on a worker");
    // Within the budget a picture draws.
    const std::atomic<bool> go_on{false};
    auto small = open(test::expanding_picture_pdf(2000, 2000));
    draw(PageRecording::record(*small, 1), &go_on);
    EXPECT_EQ(uchar(pixels[0]), 0xff);
}

// Under the screen's own bounds (PageWatch) a page that takes longer to read than it is
// given stops, and the watch says which bound it was; the page before it still reads
// within the same bounds.
TEST_F(PageBudgets, APageReadPastItsTimeStops)
{
    struct Case {
        const char* name;
        QByteArray head;
        QByteArray unit;
        double seconds;
        std::size_t memory;
        QString problem;
    };
    const QList<Case> cases{
        {"time", {}, "0 0 1 rg\n", 0.3, 0,
         QStringLiteral("This page can't be shown: it takes longer to draw than this program allows.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = open(test::expanding_contents_pdf(c.head, c.unit, qint64(1) << 30));
        QString problem;
        {
            const mupdf::PageWatch watch(nullptr, c.seconds, c.memory);
            try {
                PageRecording::record(*session, 1);
            } catch (const std::exception&) {
            }
            EXPECT_TRUE(watch_problem(watch, problem));
            EXPECT_FALSE(watch.stopped());
        }
        EXPECT_EQ(problem, c.problem);
        const mupdf::PageWatch watch(nullptr, c.seconds, std::size_t(64) << 20);
        EXPECT_FALSE(PageRecording::record(*session, 0).is_null());
        EXPECT_FALSE(watch_problem(watch, problem));
    }
}

// The documents lent to a worker that reads a heavy page, under a loan the lender may call
// back: a loan not begun is withdrawn at once; one in use is called back when the lender
// needs its documents, and the reading stops, so the lender waits a moment only.
TEST_F(PageBudgets, ALenderCallsBackTheReadingOfAHeavyPage)
{
    auto session = open(test::expanding_contents_pdf({}, "0 0 1 rg\n", qint64(4) << 30));
    const QRectF letter(0, 0, 612, 792);
    {
        auto recall = std::make_shared<std::atomic<bool>>(false);
        const mupdf::DocumentLoan loan(recall);
        mupdf::DocumentLoan::Borrower borrowed = loan.borrower();
        const int waits = mupdf::loan_waits();
        EXPECT_EQ(session->doc().page_bounds(0), letter);
        EXPECT_EQ(mupdf::loan_waits(), waits);
        EXPECT_TRUE(recall->load());
        EXPECT_FALSE(borrowed.begin()) << "a withdrawn loan was begun";
    }

    auto recall = std::make_shared<std::atomic<bool>>(false);
    auto loan = std::make_unique<mupdf::DocumentLoan>(recall);
    std::promise<void> begun;
    QString outcome;
    std::thread worker([&, borrowed = loan->borrower()]() mutable {
        const bool lent = borrowed.begin();
        begun.set_value();
        if (!lent) {
            outcome = QStringLiteral("not lent");
            return;
        }
        {
            const mupdf::PageWatch watch(recall.get(), 0, 0);
            try {
                PageRecording::record(*session, 1);
                outcome = QStringLiteral("recorded");
            } catch (const std::exception& e) {
                outcome = QString::fromUtf8(e.what());
            }
            if (watch.stopped())
                outcome = QStringLiteral("stopped");
        }
        borrowed.give_back();
    });
    begun.get_future().wait();
    const int waits = mupdf::loan_waits();
    // Within the bound on waiting, so the reading was called back, not given up on.
    EXPECT_EQ(session->doc().page_bounds(0), letter);
    EXPECT_EQ(mupdf::loan_waits(), waits + 1);
    worker.join();
    loan.reset();
    EXPECT_EQ(outcome, QStringLiteral("stopped"));
}

// A picture whose decoder can't be stopped once it runs is judged by the size it declares,
// under the screen's bounds: one that would take a slow machine longer than the drawing
// limit is refused at once, as a page past its time, wherever it is decoded (JBIG2 when the
// page is drawn, JPEG 2000 when it is read); a large scan, A3 at 600 dpi, is not.
TEST_F(PageBudgets, PicturesWhoseDecoderCantStopAreJudgedByTheirSize)
{
    const QString too_slow = QStringLiteral("This page can't be shown: it takes longer to draw than this program allows.");
    constexpr double AN_HOUR = 3600;
    struct Case {
        const char* name;
        QByteArray pdf;
        bool refused;
        bool drawn;  // the decoder ran: its pixels show (a JPEG 2000 header alone decodes to nothing)
    };
    const QList<Case> cases{
        {"JBIG2, 3.6 gigapixels", test::jbig2_picture_pdf(60000, 60000), true, false},
        {"JBIG2, A3 at 600 dpi", test::jbig2_picture_pdf(7016, 9921), false, true},
        {"JPEG 2000, 1.6 gigapixels in colour",
         test::jpx_picture_pdf(test::jpx_header(40000, 40000, 3), 40000, 40000, true), true, false},
        {"JPEG 2000, A3 at 600 dpi in colour",
         test::jpx_picture_pdf(test::jpx_header(7016, 9921, 3), 7016, 9921, true), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = open(c.pdf);
        QString problem;
        PageRecording page;
        bool inked = false;
        {
            // The page's own time is an hour here: a page past its time can only be a
            // picture refused for its size, before its decoder ran.
            const mupdf::PageWatch watch(nullptr, AN_HOUR, PAGE_MEMORY, DRAW_SECONDS);
            try {
                page = PageRecording::record(*session, 0);
            } catch (const std::exception&) {
            }
            watch_problem(watch, problem);
        }
        if (problem.isEmpty()) {
            ASSERT_FALSE(page.is_null());
            const mupdf::PageWatch watch(nullptr, AN_HOUR, PAGE_MEMORY, DRAW_SECONDS);
            double scale = 0.1;
            const QRect box = page.pixel_box(scale);
            QByteArray pixels(qsizetype(box.width()) * box.height() * 4, '\0');
            try {
                page.render_bgrx(scale, box, reinterpret_cast<unsigned char*>(pixels.data()), box.width() * 4);
            } catch (const std::exception&) {
            }
            watch_problem(watch, problem);
            inked = std::any_of(pixels.begin(), pixels.end(), [](char v) { return uchar(v) < 0x80; });
        }
        EXPECT_EQ(problem, c.refused ? too_slow : QString());
        EXPECT_EQ(inked, c.drawn);
    }
}
