// Walks over a document's objects look at each object once: a file whose forms, name
// trees, number trees and field trees name the same node four times on every level
// have 4^24 paths through each, and every command that walks them still ends at once.
#include "core/document/properties.h"
#include "core/document/session.h"
#include "core/mupdf/document.h"
#include "core/mupdf/fonts_pages.h"
#include "core/output/compliance.h"
#include "core/output/optimize.h"
#include "core/pages/page_structure.h"
#include "core/redaction/sanitize.h"
#include "core/redaction/verify.h"
#include "doubled_paths.h"
#include "pdf_builder.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

using namespace vivuruzoriz;

namespace {

// Runs work, ending the whole run with a message when it has not ended within a minute: a
// walk that never ends fails the test instead of hanging it.
void within_a_minute(const std::string& name, const std::function<void()>& work)
{
    // The watchdog captures these three by reference, so they must outlive it; both ways out of
    // this function, the normal end and the catch block, join the thread first.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    // Only the waiting happens on the second thread. The work stays on the calling one, where
    // gtest's SCOPED_TRACE, which is kept per thread, still applies to its failures.
    std::thread watchdog([&] {
        std::unique_lock lock(m);
        // The predicate is checked under the lock before the wait begins, so work that ends before
        // this thread gets here isn't missed, and a spurious wake-up doesn't count as the end. The
        // result is false only when the minute passes with done still false.
        if (!cv.wait_for(lock, std::chrono::minutes(1), [&] { return done; })) {
            std::fprintf(stderr, "%s: still walking after a minute\n", name.c_str());
            // A thread stuck in a walk can't be stopped from outside, so the whole process ends
            // and the cases after this one don't run.
            std::abort();
        }
    });
    // Destroying a thread that hasn't been joined calls std::terminate, so an exception from the
    // work has to stop the watchdog before it travels on to gtest.
    try {
        work();
    } catch (...) {
        {
            // The lock is released before the join: the watchdog must take the mutex again to
            // leave its wait, and holding it here would block both threads for good.
            std::lock_guard lock(m);
            done = true;
        }
        cv.notify_all();
        watchdog.join();
        throw;
    }
    {
        std::lock_guard lock(m);
        done = true;
    }
    cv.notify_all();
    watchdog.join();
}

}  // namespace

// Ending is itself the main check, since a walk that followed each path instead of each object
// wouldn't finish in the minute. The exact counts and lists add that shared nodes aren't reported
// once per path.
TEST(ObjectWalks, EveryWalkEndsOnFormsAndTreesThatNameTheirNodesManyTimes)
{
    QTemporaryDir dir;
    const QString path = test::write_file(dir, "doubled.pdf", test::doubled_paths_pdf());
    struct Case {
        std::string name;
        std::function<void()> run;
    };
    // Each case opens the file for itself and none saves over it, so changes made in one don't
    // reach the next.
    const QList<Case> cases = {
        {"document facts",
         [&] {
             auto session = PdfSession::open(path);
             const Facts f = facts(*session);
             EXPECT_EQ(f.fonts, (QStringList{"Courier", "Helvetica"}));
             EXPECT_EQ(f.pages, 2);
             EXPECT_TRUE(f.has_forms);
             int reported = 0;
             // The callback returns true at its first call (1 < 2) and false at its second (2 <
             // 2), which stops the walk and gives no list at all instead of a partial one.
             EXPECT_EQ(font_names(session->doc(), [&](int, int, const QString&) { return ++reported < 2; }),
                       std::nullopt)
                 << "cancelled at the second page";
         }},
        {"fonts of a page",
         [&] {
             mupdf::Document doc = mupdf::Document::open_file(path);
             QStringList names;
             for (const mupdf::PageFont& f : mupdf::page_fonts(doc, 0))
                 names << f.base_font;
             EXPECT_TRUE(names.contains("Courier")) << names.join(", ").toStdString();
         }},
        {"space usage",
         [&] {
             mupdf::Document doc = mupdf::Document::open_file(path);
             const optimize::SpaceUsage usage = optimize::space_usage(doc);
             EXPECT_GT(usage.total, 0);
             EXPECT_GT(usage.parts.value("Fonts"), 0);
         }},
        {"compressing",
         [&] {
             mupdf::Document doc = mupdf::Document::open_file(path);
             const auto [bytes, done] = optimize::compressed_bytes(doc, optimize::ReduceOptions{});
             EXPECT_TRUE(bytes.startsWith("%PDF-"));
         }},
        {"sanitizing",
         [&] {
             mupdf::Document doc = mupdf::Document::open_file(path);
             const SanitizeResult r = sanitize(doc, SanitizeOptions{});
             // Exact numbers matter here: a walk that counted along every path would report far
             // more than one file and two bookmarks.
             EXPECT_EQ(r.count("embedded_files"), 1);
             EXPECT_EQ(r.count("bookmarks"), 2);
         }},
        {"compliance fixing",
         [&] {
             mupdf::Document doc = mupdf::Document::open_file(path);
             const QStringList changes = compliance::fix_copy(doc, "pdfa");
             EXPECT_TRUE(changes.contains("Removed 1 attached file(s) (PDF/A doesn't allow them)."))
                 << changes.join("\n").toStdString();
         }},
        {"redaction verification",
         [&] {
             const VerificationReport r = verify_redaction(path, {"Secret"}, {});
             QStringList titles;
             for (const Check& c : r.checks)
                 titles << c.title;
             // Both readers read the page: the term is found where nothing was marked.
             EXPECT_TRUE(titles.contains("Term \"Se**et\" still appears where it wasn't marked"))
                 << titles.join("\n").toStdString();
             // A reader that gave up on the file would show up as a title of this kind, so its
             // absence is checked as well as the finding.
             EXPECT_FALSE(titles.join("\n").contains("couldn't read")) << titles.join("\n").toStdString();
         }},
        {"inserting a page (labels)",
         [&] {
             auto session = PdfSession::open(path);
             insert_blank_page(*session, 0);
             EXPECT_EQ(session->page_count(), 3);
         }},
        {"deleting and restoring a page (fields, bookmarks, destinations)",
         [&] {
             auto session = PdfSession::open(path);
             // What the deletion hands back is what the restore needs, so the two calls belong
             // together: two pages, then one, then two again.
             const auto [removed, map] = delete_pages(*session, {1});
             EXPECT_EQ(session->page_count(), 1);
             restore_pages(*session, removed);
             EXPECT_EQ(session->page_count(), 2);
         }},
    };
    for (const Case& c : cases) {
        // The trace names the case in a failed expectation; the watchdog gets the name separately
        // because an abort skips gtest's own report.
        SCOPED_TRACE(c.name);
        within_a_minute(c.name, c.run);
    }
}
