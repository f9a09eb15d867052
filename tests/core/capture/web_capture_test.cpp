#include "core/capture/web_capture.h"

#include "pdf_builder.h"
#include "env_var.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::test;
using namespace vivuruzoriz::web_capture;

namespace {

QString error_of(const std::function<void()>& f)
{
    try {
        f();
    } catch (const PdfError& e) {
        return e.message();
    }
    return QStringLiteral("(no error)");
}

TEST(WebCapture, NormalizesAddresses)
{
    QTemporaryDir dir;
    const QString page = write_file(dir, QStringLiteral("my page.html"), "<p>hi</p>");
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("  \"https://example.org/a?b=1\"  "), QStringLiteral("https://example.org/a?b=1")},
        {QStringLiteral("HTTP://Example.org"), QStringLiteral("HTTP://Example.org")},
        {QStringLiteral("file:///tmp/x.html"), QStringLiteral("file:///tmp/x.html")},
        {QStringLiteral("example.org/page"), QStringLiteral("https://example.org/page")},
        {QStringLiteral("c:\\missing\\page.html"), QStringLiteral("https://c:\\missing\\page.html")},
        {page, QUrl::fromLocalFile(QFileInfo(page).canonicalFilePath()).toString(QUrl::FullyEncoded)},
    };
    for (const auto& [typed, url] : cases)
        EXPECT_EQ(normalize_address(typed), url) << typed.toStdString();

    EXPECT_EQ(error_of([] { normalize_address(QStringLiteral("  \"\" ")); }),
              QStringLiteral("Enter the address of the web page."));
    EXPECT_EQ(error_of([] { normalize_address(QStringLiteral("FTP://files.example.org/x")); }),
              QStringLiteral("VivuruzoRIZ can only capture web pages (http, https) and files, not “ftp:” addresses."));
    EXPECT_EQ(error_of([] { normalize_address(QStringLiteral("javascript:alert(1)")); }),
              QStringLiteral("VivuruzoRIZ can only capture web pages (http, https) and files, not “javascript:” "
                             "addresses."));
}

TEST(WebCapture, CommandLineAndNames)
{
    EXPECT_EQ(browser_args(QStringLiteral("/usr/bin/chromium"), QStringLiteral("/w/profile"),
                           QStringLiteral("/w/page.pdf"), QStringLiteral("https://x.org")),
              (QStringList{"/usr/bin/chromium",
                           "--headless",
                           "--disable-gpu",
                           "--no-first-run",
                           "--no-default-browser-check",
                           "--user-data-dir=/w/profile",
                           "--disable-extensions",
                           "--disable-component-extensions-with-background-pages",
                           "--disable-background-networking",
                           "--disable-sync",
                           "--disable-component-update",
                           "--disable-default-apps",
                           "--no-service-autorun",
                           "--disable-breakpad",
                           "--mute-audio",
                           "--no-pdf-header-footer",
                           "--run-all-compositor-stages-before-draw",
                           "--virtual-time-budget=8000",
                           "--print-to-pdf=/w/page.pdf",
                           "https://x.org"}));
    const std::pair<QString, QString> names[] = {
        {QStringLiteral("C:/Program Files/Microsoft/Edge/Application/MSEDGE.EXE"), QStringLiteral("Microsoft Edge")},
        {QStringLiteral("/usr/bin/chromium"), QStringLiteral("Google Chrome")},
        {QStringLiteral("/opt/google/chrome/Chrome"), QStringLiteral("Google Chrome")},
        {QStringLiteral("/usr/local/bin/fakebrowser"), QStringLiteral("the browser")},
    };
    for (const auto& [path, name] : names)
        EXPECT_EQ(browser_name(path), name) << path.toStdString();

    QTemporaryDir dir;
    const QString mine = write_file(dir, QStringLiteral("mybrowser"), "#!/bin/sh\n");
    EnvVar browser("VIVURUZORIZ_BROWSER", mine.toUtf8());
    EXPECT_EQ(find_browser(), mine);
    EnvVar missing("VIVURUZORIZ_BROWSER", dir.filePath(QStringLiteral("nothing")).toUtf8());
    EnvVar path("PATH", dir.path().toUtf8());
    EXPECT_EQ(find_browser(), std::nullopt);
    EXPECT_EQ(error_of([] { web_page_to_pdf(QStringLiteral("https://x.org"), QStringLiteral("/tmp/never.pdf")); }),
              QStringLiteral("This needs Microsoft Edge or Google Chrome, which wasn't found on this computer."));
}

TEST(WebCapture, RemembersAddressesWithoutCredentials)
{
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("https://ann:secret@intranet.example/p?q=1"), QStringLiteral("https://intranet.example/p?q=1")},
        {QStringLiteral("http://token@example.org/"), QStringLiteral("http://example.org/")},
        {QStringLiteral("https://example.org/a@b"), QStringLiteral("https://example.org/a@b")},
        {QStringLiteral("example.org"), QStringLiteral("example.org")},
    };
    for (const auto& [typed, kept] : cases)
        EXPECT_EQ(without_credentials(typed), kept) << typed.toStdString();
}

// A stand-in browser: a shell script run with the real command line. It finds the output
// file in --print-to-pdf= and does what `body` says with $OUT, $PDF (a real PDF to copy)
// and $MARK (a folder for its own notes).
class FakeBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp_.isValid());
        tmp_env_ = std::make_unique<EnvVar>("TMPDIR", temp_.path().toUtf8());
        pdf_ = write_file(tools_, QStringLiteral("real.pdf"), numbered_pdf(1));
        mark_ = tools_.filePath(QStringLiteral("mark"));
        QDir().mkpath(mark_);
    }
    void TearDown() override { tmp_env_.reset(); }

    void script(const QByteArray& body)
    {
        const QString path = write_file(tools_, QStringLiteral("fakebrowser"),
                                        "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in --print-to-pdf=*) OUT=\"${a#--print-to-pdf=}\";; esac; done\n"
                                        "PDF='" + pdf_.toUtf8() + "'\nMARK='" + mark_.toUtf8() + "'\n" + body);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        browser_.reset();  // restores the old value before the new one is set
        browser_ = std::make_unique<EnvVar>("VIVURUZORIZ_BROWSER", path.toUtf8());
    }
    QStringList work_folders() const
    {
        return QDir(temp_.path()).entryList({QStringLiteral("vivuruzoriz-web-*")}, QDir::Dirs);
    }
    QString target() const { return tools_.filePath(QStringLiteral("out.pdf")); }
    // The process ids the script noted in $MARK/pids are all gone.
    bool all_ended() const
    {
        // A killed process takes a moment to go, longer on a busy machine.
        QDeadlineTimer deadline(20000);
        while (!ended_now() && !deadline.hasExpired())
            QThread::msleep(20);
        return ended_now();
    }
    bool ended_now() const
    {
        QFile f(QDir(mark_).filePath(QStringLiteral("pids")));
        if (!f.open(QIODevice::ReadOnly))
            return true;
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (line.trimmed().isEmpty())
                continue;
            const pid_t pid = line.trimmed().toInt();
            // A zombie has ended but still answers kill(0): look at its state.
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (stat.open(QIODevice::ReadOnly) && !stat.readAll().contains(") Z "))
                return false;
        }
        return true;
    }

    QTemporaryDir temp_;
    QTemporaryDir tools_;
    std::unique_ptr<EnvVar> tmp_env_;
    std::unique_ptr<EnvVar> browser_;
    QString pdf_;
    QString mark_;
};

TEST_F(FakeBrowser, SucceedsOnceTheLogReportsThePdfAndEndsTheWholeGroup)
{
    // Writes the PDF, reports it, and lingers with a helper of its own, like a real browser.
    script("cp \"$PDF\" \"$OUT\"\n"
           "echo \"$(stat -c %s \"$OUT\") bytes written to file $OUT\"\n"
           "sleep 60 & echo $! >> \"$MARK/pids\"\n"
           "echo $$ >> \"$MARK/pids\"\n"
           "sleep 60\n"
           "touch \"$MARK/lingered\"\n");
    QStringList stages;
    const QString got = web_page_to_pdf(QStringLiteral("https://example.org"), target(), TIMEOUT_S,
                                        [&](int, int, const QString& stage) {
                                            stages << stage;
                                            return true;
                                        });
    EXPECT_EQ(got, target());
    // Ended after the grace, not waited for: it never lived to note its own end.
    EXPECT_FALSE(QFile::exists(QDir(mark_).filePath(QStringLiteral("lingered"))));
    EXPECT_EQ(read_file(target()), read_file(pdf_));
    EXPECT_TRUE(all_ended());
    EXPECT_TRUE(work_folders().isEmpty());
    ASSERT_FALSE(stages.isEmpty());
    EXPECT_EQ(stages.first(), QStringLiteral("Loading the page in the browser: 0 of at most 120 seconds…"));
}

TEST_F(FakeBrowser, WaitsUntilTheFileHasTheReportedSize)
{
    // Reports the size first and finishes the file a second later.
    script("SIZE=$(stat -c %s \"$PDF\")\n"
           "head -c 50 \"$PDF\" > \"$OUT\"\n"
           "echo \"$SIZE bytes written to file $OUT\"\n"
           "sleep 1\ncp \"$PDF\" \"$OUT\"\nsleep 60\n");
    web_page_to_pdf(QStringLiteral("https://example.org"), target());
    EXPECT_EQ(read_file(target()), read_file(pdf_));
}

TEST_F(FakeBrowser, ExitWithoutALogLine)
{
    struct Case {
        QByteArray body;
        QString error;  // empty: success
    };
    const Case cases[] = {
        {"cp \"$PDF\" \"$OUT\"\nexit 0\n", {}},
        {"exit 0\n",
         QStringLiteral("The web page couldn't be captured. Check the address and the network connection.")},
        {"echo tiny > \"$OUT\"\nexit 3\n",
         QStringLiteral("The web page couldn't be captured. Check the address and the network connection. "
                        "(the browser stopped with code 3.)")},
        // What Chromium prints when it can't use its sandbox (here, run as root).
        {"echo '[1:1:ERROR:zygote_host_impl_linux.cc(103)] Running as root without --no-sandbox is not "
         "supported. See https://crbug.com/638180.'\nexit 1\n",
         QStringLiteral("The web page couldn't be captured: the browser can't start its sandbox on this system (it "
                        "refuses to, for one, when run as root). Make a small wrapper script that starts the browser "
                        "with --no-sandbox and name it in the environment variable VIVURUZORIZ_BROWSER, as the "
                        "README describes.")},
        {"echo 'No usable sandbox! See the sandbox documentation.'\nexit 1\n",
         QStringLiteral("The web page couldn't be captured: the browser can't start its sandbox on this system (it "
                        "refuses to, for one, when run as root). Make a small wrapper script that starts the browser "
                        "with --no-sandbox and name it in the environment variable VIVURUZORIZ_BROWSER, as the "
                        "README describes.")},
    };
    for (const Case& c : cases) {
        script(c.body);
        QFile::remove(target());
        const QString error =
            c.error.isEmpty() ? (web_page_to_pdf(QStringLiteral("example.org"), target()), QString())
                              : error_of([&] { web_page_to_pdf(QStringLiteral("example.org"), target()); });
        EXPECT_EQ(error.toStdString(), c.error.toStdString()) << c.body.toStdString();
        EXPECT_EQ(QFileInfo::exists(target()), c.error.isEmpty());
        EXPECT_TRUE(work_folders().isEmpty());
    }
}

TEST_F(FakeBrowser, TimeOutAndCancelStopTheBrowser)
{
    script("echo $$ >> \"$MARK/pids\"\nsleep 60 & echo $! >> \"$MARK/pids\"\nsleep 60\n");
    QStringList stages;
    EXPECT_EQ(error_of([&] {
                  web_page_to_pdf(QStringLiteral("example.org"), target(), 2, [&](int, int, const QString& stage) {
                      stages << stage;
                      return true;
                  });
              }),
              QStringLiteral("The web page took longer than 2 seconds to load."));
    EXPECT_EQ(stages, (QStringList{"Loading the page in the browser: 0 of at most 2 seconds…",
                                   "Loading the page in the browser: 1 of at most 2 seconds…"}));
    EXPECT_TRUE(all_ended());
    EXPECT_TRUE(work_folders().isEmpty());

    QFile::remove(QDir(mark_).filePath(QStringLiteral("pids")));
    int calls = 0;
    try {
        web_page_to_pdf(QStringLiteral("example.org"), target(), TIMEOUT_S, [&](int, int, const QString&) {
            return ++calls < 2;
        });
        ADD_FAILURE() << "no cancel";
    } catch (const Canceled& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Canceled."));
    }
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(all_ended());
    EXPECT_TRUE(work_folders().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(target()));
}

// The real browser, when installed. Its sandbox stays on: where the tests run as root,
// where Chromium refuses to start sandboxed, the test gives it a wrapper that turns it off
// for this run only.
TEST(WebCaptureBrowser, CapturesALocalPageIntoPdfText)
{
    std::optional<QString> browser;
    for (const char* name : {"chromium", "google-chrome", "chrome", "msedge"})
        if (tool_available(QLatin1String(name))) {
            browser = QLatin1String(name);
            break;
        }
    if (!browser)
        GTEST_SKIP() << "no Chromium-family browser is installed";
    if (!tool_available(QStringLiteral("pdftotext")))
        GTEST_SKIP() << "pdftotext (poppler-utils) isn't installed";
    QTemporaryDir site;
    const QString page = write_file(site, QStringLiteral("page.html"),
                                    "<html><head><title>t</title></head><body><h1>Quarterly figures</h1>"
                                    "<p>Captured by the headless browser.</p></body></html>");
    std::unique_ptr<EnvVar> wrapper;
    if (::geteuid() == 0) {
        // The real browser as root, without the wrapper: the message says what to do.
        const EnvVar plain("VIVURUZORIZ_BROWSER", QStandardPaths::findExecutable(*browser).toUtf8());
        const QString error =
            error_of([&] { web_page_to_pdf(page, site.filePath(QStringLiteral("refused.pdf")), 90); });
        EXPECT_TRUE(error.contains(QStringLiteral("can't start its sandbox on this system"))) << error.toStdString();
        EXPECT_TRUE(error.contains(QStringLiteral("VIVURUZORIZ_BROWSER"))) << error.toStdString();
    }
    if (::geteuid() == 0) {
        const QString path = write_file(site, QStringLiteral("browser-as-root"),
                                        "#!/bin/sh\nexec " + browser->toUtf8() + " --no-sandbox \"$@\"\n");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        wrapper = std::make_unique<EnvVar>("VIVURUZORIZ_BROWSER", path.toUtf8());
    }
    const QString target = site.filePath(QStringLiteral("out.pdf"));
    web_page_to_pdf(page, target, 90);
    QByteArray text;
    ASSERT_EQ(run_tool(QStringLiteral("pdftotext"), {target, QStringLiteral("-")}, &text), 0);
    EXPECT_TRUE(text.contains("Quarterly figures")) << text.toStdString();
    EXPECT_TRUE(text.contains("Captured by the headless browser.")) << text.toStdString();
}

}  // namespace
