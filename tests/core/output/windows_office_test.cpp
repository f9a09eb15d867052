/*
 * Tests how a file is matched to an Office application, which sentences the refusals use, and how
 * with_office starts, uses and quits an application. A fake backend stands in for the real one, so
 * the scope tests start no program. The backend's fields are set first, create passes them to a
 * fake application, and with_office hands that to the callback. Calls to quit and to turn alerts
 * off are written back into the backend, where the test reads them afterwards.
 */
#include "core/output/windows_office.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace vivuruzoriz;
using namespace vivuruzoriz::output::office;

namespace {

// The flags are pointers because with_office receives ownership of this object, which may be gone
// when the test looks. They point into the backend, which must therefore outlive it.
struct FakeOffice : Automation {
    int open = 0;
    bool unreadable = false;
    bool* quit_called;
    bool* alerts_off;
    FakeOffice(bool* q, bool* a) : quit_called(q), alerts_off(a) {}
    int open_documents() override
    {
        // Plays an application that can't say how many documents are open, which is different from
        // answering 0.
        if (unreadable)
            throw std::runtime_error("no count");
        return open;
    }
    void set_display_alerts_off() override { *alerts_off = true; }
    void quit() override { *quit_called = true; }
};

struct FakeBackend : AutomationBackend {
    bool installed = true;
    bool create_fails = false;
    int open = 0;
    bool unreadable = false;
    bool quit = false;
    bool alerts_off = false;
    bool registered(const QString&) override { return installed; }
    std::unique_ptr<Automation> create(const QString&) override
    {
        if (create_fails)
            throw std::runtime_error("class not registered");
        auto o = std::make_unique<FakeOffice>(&quit, &alerts_off);
        // The settings are copied at creation, so a change to the backend afterwards doesn't reach
        // an application already handed out.
        o->open = open;
        o->unreadable = unreadable;
        return o;
    }
};

}  // namespace

TEST(Office, UnavailableHereAndPathsRefusedWithTheirSentences)
{
    for (const char* app : {"word", "excel", "powerpoint"})
        EXPECT_FALSE(available(app));
    EXPECT_FALSE(word_97_blocked_by_policy());
    try {
        // The test creates no Report.docx; the missing application is what gets reported. For
        // notes.txt below, the suffix alone decides the refusal.
        to_pdf("/tmp/Report.docx", "/tmp/Report.pdf");
        FAIL();
    } catch (const PdfError& e) {
        EXPECT_EQ(e.message(), "This needs Microsoft Word on this computer.");
    }
    try {
        to_pdf("/tmp/notes.txt", "/tmp/notes.pdf");
        FAIL();
    } catch (const PdfError& e) {
        EXPECT_EQ(e.message(), "notes.txt isn't a Word, Excel or PowerPoint file.");
    }
}

// The suffix is compared without regard to case. An unknown suffix and a missing one both give
// nullopt.
TEST(Office, ApplicationBySuffix)
{
    EXPECT_EQ(app_for("Report.DOCX"), "word");
    EXPECT_EQ(app_for("data.csv"), "excel");
    EXPECT_EQ(app_for("deck.pptm"), "powerpoint");
    EXPECT_EQ(app_for("notes.txt"), std::nullopt);
    EXPECT_EQ(app_for("noext"), std::nullopt);
}

TEST(Office, ScopeQuitsOnlyAnApplicationThatWasNotInUse)
{
    struct Case {
        QString app;
        int open;
        bool unreadable;
        bool quits;
        bool alerts_off;
    };
    // PowerPoint is quit with 0 documents open and left running with 1. When Word's count can't be
    // read it counts as in use and isn't quit, though open is 0. Alerts are turned off for Word
    // and Excel but not for PowerPoint.
    for (const Case& c : QList<Case>{{"powerpoint", 0, false, true, false},
                                     {"powerpoint", 1, false, false, false},
                                     {"word", 0, true, false, true},
                                     {"excel", 0, false, true, true}}) {
        FakeBackend backend;
        backend.open = c.open;
        backend.unreadable = c.unreadable;
        bool ran = false;
        with_office(c.app, [&](Automation&) { ran = true; }, backend);
        // The work must run in every case, even when reading the count threw.
        EXPECT_TRUE(ran);
        EXPECT_EQ(backend.quit, c.quits) << c.app.toStdString() << c.open;
        EXPECT_EQ(backend.alerts_off, c.alerts_off) << c.app.toStdString();
    }
}

TEST(Office, ScopeErrors)
{
    FakeBackend backend;
    try {
        with_office("excel", [](Automation&) { throw std::runtime_error("disk full"); }, backend);
        FAIL();
    } catch (const PdfError& e) {
        EXPECT_EQ(e.message(), "Microsoft Excel couldn't convert the file: disk full");
    }
    // The application is quit even though the work inside the scope failed.
    EXPECT_TRUE(backend.quit);
    try {
        // OfficeBlocked passes through with its own message, without the "couldn't convert the
        // file" wording that other errors get.
        with_office("word", [](Automation&) { throw OfficeBlocked("blocked"); }, backend);
        FAIL();
    } catch (const OfficeBlocked& e) {
        EXPECT_EQ(e.message(), "blocked");
    }
    backend.create_fails = true;
    try {
        with_office("powerpoint", [](Automation&) {}, backend);
        FAIL();
    } catch (const PdfError& e) {
        EXPECT_EQ(e.message(), "Microsoft PowerPoint couldn't convert the file: class not registered");
    }
    // create_fails is still true, so this message also shows that registration is checked before
    // an application is created.
    backend.installed = false;
    try {
        with_office("powerpoint", [](Automation&) {}, backend);
        FAIL();
    } catch (const PdfError& e) {
        EXPECT_EQ(e.message(), "This needs Microsoft PowerPoint on this computer.");
    }
}
