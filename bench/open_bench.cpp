// Opening a long document in a real main window (offscreen, 1,400 x 1,100, the Pages
// panel open): time from open_file to the first page painted with its render, against
// mutool drawing page 1 of the same file; switching back to its tab, against switching
// back to a 10-page document's tab; peak memory after the open, against mutool's; the heap
// held after opening 2,500 pages over the heap held after opening 10; and the program's
// start to its first page on 100 pages, against the same on 10. The 2,500-page document is
// a manual set by pdflatex (links on every page, dozens of fonts, an outline of thousands
// of entries, page labels); the 10,000-page one is generated, with page labels and an
// outline of 2,000 entries. Widgets need a QApplication, so each run is a child copy of
// this program. Last, the program itself started on a 113-page and the 2,500-page manual
// until the first page is seen on an X screen, and its peak memory, against zathura.
#include "compare.h"
#include "core/document/session.h"
#include "core/mupdf/document.h"
#include "core/navigation/bookmarks.h"
#include "core/pages/page_labels.h"
#include "pdf_builder.h"
#include "producers.h"
#include "ui/pages/side_panel.h"
#include "ui/shell/document_tabs.h"
#include "ui/shell/main_window.h"
#include "ui/shell/window_options.h"
#include "ui/viewer/page_view.h"
#include "ui/viewer/thumbnail_list.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QIODevice>
#include <QModelIndex>
#include <QPaintEvent>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <malloc.h>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace vivuruzoriz;

namespace {

constexpr const char* CHILD_ENV = "VIVURUZORIZ_OPEN_BENCH";

// Letter pages saying "Page n", labelled i, ii, … on the first ten and 1, 2, … after
// them, with an outline of 2,000 entries in chapters of ten.
QString long_file(int pages)
{
    static std::map<int, QString> paths;
    QString& path = paths[pages];
    if (!path.isEmpty())
        return path;
    path = bench::scratch_dir() + QStringLiteral("/open_%1.pdf").arg(pages);
    const QString plain = bench::scratch_dir() + QStringLiteral("/open_%1_plain.pdf").arg(pages);
    QFile out(plain);
    out.open(QIODevice::WriteOnly);
    out.write(test::numbered_pdf(pages));
    out.close();
    auto session = PdfSession::open(plain);
    set_rules(*session, {LabelRule{0, QStringLiteral("r"), {}, 1}, LabelRule{10, QStringLiteral("D"), {}, 1}});
    QList<Bookmark> outline;
    for (int i = 0; i < 2000; ++i) {
        Bookmark b;
        b.level = i % 10 == 0 ? 1 : 2;
        b.title = i % 10 == 0 ? QStringLiteral("Chapter %1").arg(i / 10 + 1) : QStringLiteral("Section %1").arg(i);
        b.page = int(qint64(i) * pages / 2000);
        outline.append(b);
    }
    set_bookmarks(*session, outline);
    session->save_as(path);
    return path;
}

// A manual as pdflatex sets it: a table of contents on roman-numbered pages, then a page per
// topic in chapters of ten, each page in one of eight type families (regular, bold, italic,
// bold italic, small capitals, small) with four links: two to named destinations, a web
// address and a page by number. About `pages` pages, an outline of one entry per topic and
// chapter, page labels i, ii, … then 1, 2, …
QByteArray manual_tex(int pages)
{
    static const QList<QByteArray> families{"ptm", "phv", "pcr", "ppl", "pbk", "pnc", "pag", "cmr"};
    static const QList<QByteArray> words =
        QByteArray("the manual describes each command its options and the values they take when a document is opened "
                   "or saved by the program in a window with panels")
            .split(' ');
    const auto n = [](int v) { return QByteArray::number(v); };
    QByteArray tex = "\\documentclass[10pt]{article}\n\\usepackage[letterpaper,margin=1in]{geometry}\n"
                     "\\usepackage[bookmarksdepth=2]{hyperref}\n\\setcounter{tocdepth}{1}\n\\begin{document}\n"
                     "\\pagenumbering{roman}\n\\tableofcontents\n\\clearpage\n\\pagenumbering{arabic}\n";
    // About 45 chapter lines fit a page of contents.
    const int topics = std::max(1, pages - (pages / 10) / 45 - 1);
    for (int t = 1; t <= topics; ++t) {
        if (t % 10 == 1)
            tex += "\\section{Chapter " + n(t / 10 + 1) + "}\n";
        tex += "\\subsection{Topic " + n(t) + "}\\label{t" + n(t) + "}\n";
        QList<QByteArray> sentences;
        for (int s = 0; s < 12; ++s) {
            QByteArray sentence;
            for (int w = 0; w < 14; ++w)
                sentence += (w ? " " : "") + words[(t * 7 + s * 3 + w) % words.size()];
            sentences << sentence + '.';
        }
        tex += "{\\fontfamily{" + families[t % families.size()] + "}\\selectfont " + sentences.mid(0, 3).join(' ') +
               " \\textbf{" + sentences[3] + "} \\textit{" + sentences[4] + "} \\textbf{\\textit{" + sentences[5] +
               "}} \\textsc{" + sentences[6] + "} {\\small " + sentences[7] + "} " + sentences.mid(8).join(' ') +
               "\\par}\n";
        const int target = (t * 13) % topics + 1;
        tex += "See Topic~\\ref{t" + n((t * 37) % topics + 1) + "}, \\hyperref[t" + n((t * 11 + 5) % topics + 1) +
               "]{the related topic}, \\href{https://example.org/manual/" + n(t) +
               "}{the web page} and \\pdfstartlink attr{/Border[0 0 1]} goto page " + n(target) +
               " {/XYZ 72 720 null}page " + n(target) + "\\pdfendlink.\n\\clearpage\n";
    }
    return tex + "\\end{document}\n";
}

// The manual of about `pages` pages, made once (pdflatex's result is cached by its input);
// empty when pdflatex failed, with the reason on stderr.
QString manual_file(int pages)
{
    static QTemporaryDir dir;
    static std::map<int, QString> paths;
    if (!paths.count(pages)) {
        QString why;
        paths[pages] = test::latex_pdf(dir, QStringLiteral("manual_%1.pdf").arg(pages), manual_tex(pages), &why);
        if (paths[pages].isEmpty())
            std::fprintf(stderr, "the manual could not be made: %s\n", qPrintable(why));
    }
    return paths[pages];
}

// ---- the child: a real main window ----

// What the heap holds now, in MB: the allocator's chunks in use, mapped ones included.
double heap_mb()
{
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
}

qint64 steady_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Notes when the page view's viewport has painted the current page with its render: the
// first event of any object after that paint (one is posted from the paint), so what else
// the same turn of the event loop does later is not counted.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(PageView& view) : view_(view) { qApp->installEventFilter(this); }
    ~FirstPaint() override { qApp->removeEventFilter(this); }
    bool shown = false;
    qint64 at = 0;  // nanoseconds on the clock given to start()
    void start(const QElapsedTimer& clock) { clock_ = &clock; }

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (painting_ && !shown) {
            shown = true;
            at = clock_->nsecsElapsed();
        }
        if (!painting_ && object == view_.viewport() && event->type() == QEvent::Paint && view_.current_page() >= 0 &&
            !view_.pixmap_for(view_.current_page()).isNull()) {
            painting_ = true;
            // An idle window may have no other event for many seconds: post one, so the
            // end of this paint is seen as soon as it returns.
            QCoreApplication::postEvent(this, new QEvent(QEvent::User));
        }
        return false;
    }

private:
    PageView& view_;
    const QElapsedTimer* clock_ = nullptr;
    bool painting_ = false;
};

void wait_for(const std::function<bool()>& done)
{
    for (;;) {
        QCoreApplication::processEvents();
        if (done())
            return;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

// Seconds until the page view shows its current page after `act`.
double until_first_page(MainWindow& window, const std::function<void()>& act)
{
    FirstPaint watch(*window.view);
    QElapsedTimer clock;
    clock.start();
    watch.start(clock);
    act();
    wait_for([&] { return watch.shown; });
    return watch.at / 1e9;
}

// Until the Pages panel has drawn every picture it shows.
void settle_thumbnails(ThumbnailList& list)
{
    wait_for([&] {
        const QRect shown = list.viewport()->rect();
        const QModelIndex top = list.indexAt(QPoint(list.spacing(), list.spacing()));
        for (int r = std::max(0, top.row()); r < list.count(); ++r) {
            const QRect rect = list.row_rect(r);
            if (rect.top() > shown.bottom())
                break;
            if (rect.intersects(shown) && list.is_unrendered(r))
                return false;
        }
        return true;
    });
}

MainWindow* make_window(const QString& profile)
{
    auto* window = new MainWindow(profile, std::nullopt, WindowOptions{.restore_layout = false});
    window->resize(1400, 1100);
    window->show();
    window->side_panel->show_panel(SidePanel::PAGES);
    wait_for([&] { return window->isVisible(); });
    QCoreApplication::processEvents();
    return window;
}

[[noreturn]] void child(const QString& mode, const QStringList& files)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char arg0[] = "open_bench";
    static char* argv[] = {arg0, nullptr};
    QApplication app(argc, argv);
    QTemporaryDir profile;
    MainWindow* window = make_window(profile.path());
    if (mode == QLatin1String("open")) {
        const double first = until_first_page(*window, [&] { window->open_file(files[0]); });
        window->side_panel->show_panel(SidePanel::PAGES);
        settle_thumbnails(*window->thumbnails);
        const double opened = bench::peak_rss_mb();
        const double heap = heap_mb();
        // Through the whole panel in twenty steps, each waiting for its pictures.
        QScrollBar* bar = window->thumbnails->verticalScrollBar();
        for (int step = 1; step <= 20; ++step) {
            bar->setValue(bar->maximum() * step / 20);
            settle_thumbnails(*window->thumbnails);
        }
        std::printf("first %.6f peak_open %.1f peak_scrolled %.1f heap %.1f\n", first, opened, bench::peak_rss_mb(),
                    heap);
    } else if (mode == QLatin1String("start")) {
        // The clock is the system's steady one: the runner reads it just before the start.
        FirstPaint watch(*window->view);
        QElapsedTimer clock;
        clock.start();
        watch.start(clock);
        const qint64 opening = steady_ns();
        window->open_file(files[0]);
        wait_for([&] { return watch.shown; });
        std::printf("painted_at %lld\n", (long long)(opening + watch.at));
    } else {
        window->open_file(files[0]);
        window->open_file(files[1]);
        window->side_panel->show_panel(SidePanel::PAGES);
        const auto switch_to = [&](int tab) {
            return until_first_page(*window, [&] { window->tabs->setCurrentIndex(tab); });
        };
        std::vector<double> to_long, to_short;
        switch_to(0);
        switch_to(1);
        for (int i = 0; i < 5; ++i) {
            to_long.push_back(switch_to(0));
            settle_thumbnails(*window->thumbnails);
            to_short.push_back(switch_to(1));
            settle_thumbnails(*window->thumbnails);
        }
        std::sort(to_long.begin(), to_long.end());
        std::sort(to_short.begin(), to_short.end());
        std::printf("to_long %.6f to_short %.6f\n", to_long[2], to_short[2]);
    }
    std::fflush(stdout);
    std::_Exit(0);
}

// Started from main, not from here: the program's other statics aren't all set yet.
const bool g_child = bench::register_child(CHILD_ENV, [](const QString& spec) {
    QStringList parts = spec.split(QLatin1Char('\n'));
    const QString mode = parts.takeFirst();
    child(mode, parts);
});

// ---- the runner ----

// Figures a child printed as "name value name value …".
std::map<std::string, double> run_child(const QString& mode, const QStringList& files)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(CHILD_ENV), (QStringList{mode} + files).join(QLatin1Char('\n')));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(), {});
    std::map<std::string, double> out;
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        return out;
    const QList<QByteArray> words = p.readAllStandardOutput().simplified().split(' ');
    for (int i = 0; i + 1 < words.size(); i += 2)
        out[words[i].toStdString()] = words[i + 1].toDouble();
    return out;
}

using bench::GNU_TIME;
using bench::Measured;

std::map<int, std::map<std::string, double>> g_open;

// The 2,500-page document is the manual; the 10,000-page one is generated.
QString opened_file(int pages) { return pages == 2500 ? manual_file(pages) : long_file(pages); }

void open_ours(benchmark::State& state, int pages)
{
    const QString path = opened_file(pages);
    if (path.isEmpty()) {
        state.SkipWithError("the document could not be made");
        return;
    }
    for (auto _ : state) {
        g_open[pages] = run_child(QStringLiteral("open"), {path});
        if (!g_open[pages].count("first")) {
            state.SkipWithError("the opening child failed");
            return;
        }
        state.SetIterationTime(g_open[pages]["first"]);
    }
    state.counters["peak_mb"] = g_open[pages]["peak_open"];
    state.counters["scrolled_mb"] = g_open[pages]["peak_scrolled"];
}

void open_reference(benchmark::State& state, int pages)
{
    const QString path = opened_file(pages);
    if (path.isEmpty()) {
        state.SkipWithError("the document could not be made");
        return;
    }
    if (!QFile::exists(QLatin1String(GNU_TIME))) {
        state.SkipWithError("GNU time (package time) is not installed: mutool's own peak cannot be read");
        return;
    }
    Measured m;
    for (auto _ : state) {
        m = bench::run_measured(
            {bench::mutool().toStdString(), "draw", "-q", "-o", "/dev/null", path.toStdString(), "1"});
        if (!m.ok) {
            state.SkipWithError("mutool draw failed");
            return;
        }
        state.SetIterationTime(m.seconds);
    }
    state.counters["peak_mb"] = m.peak_mb;
}

std::map<std::string, double> g_switch;

void switch_ours(benchmark::State& state)
{
    if (manual_file(2500).isEmpty() || manual_file(10).isEmpty()) {
        state.SkipWithError("the manuals could not be made");
        return;
    }
    for (auto _ : state) {
        g_switch = run_child(QStringLiteral("switch"), {manual_file(2500), manual_file(10)});
        if (!g_switch.count("to_long")) {
            state.SkipWithError("the switching child failed");
            return;
        }
        state.SetIterationTime(g_switch["to_long"]);
    }
}

// The same run's switch back to the 10-page tab.
void switch_reference(benchmark::State& state)
{
    for (auto _ : state) {
        if (!g_switch.count("to_short")) {
            state.SkipWithError("the switching child failed");
            return;
        }
        state.SetIterationTime(g_switch["to_short"]);
    }
}

// The heap held after opening the 2,500-page manual over the heap held after opening the
// 10-page one, each in a fresh child.
void heap_growth(benchmark::State& state)
{
    if (manual_file(2500).isEmpty() || manual_file(10).isEmpty()) {
        state.SkipWithError("the manuals could not be made");
        return;
    }
    std::map<std::string, double> long_run, short_run;
    for (auto _ : state) {
        short_run = run_child(QStringLiteral("open"), {manual_file(10)});
        long_run = run_child(QStringLiteral("open"), {manual_file(2500)});
        if (!short_run.count("heap") || !long_run.count("heap")) {
            state.SkipWithError("the opening child failed");
            return;
        }
        state.SetIterationTime(long_run["first"]);
    }
    state.counters["growth_mb"] = long_run["heap"] - short_run["heap"];
}

// Seconds from starting a child until it painted its first page, the median of five.
std::vector<double> g_start[2];

double start_seconds(const QString& path)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(CHILD_ENV), QStringLiteral("start\n") + path);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const qint64 started = steady_ns();
    p.start(QCoreApplication::applicationFilePath(), {});
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        return -1.0;
    const QList<QByteArray> words = p.readAllStandardOutput().simplified().split(' ');
    if (words.size() < 2 || words[0] != "painted_at")
        return -1.0;
    return double(words[1].toLongLong() - started) / 1e9;
}

// Starts on the 100-page and the 10-page manual, taking turns; [0] is 100 pages, [1] is 10.
void start_ours(benchmark::State& state)
{
    const QString pages_100 = manual_file(100), pages_10 = manual_file(10);
    if (pages_100.isEmpty() || pages_10.isEmpty()) {
        state.SkipWithError("the manuals could not be made");
        return;
    }
    for (auto _ : state) {
        g_start[0].clear();
        g_start[1].clear();
        start_seconds(pages_10);  // the program's files come into the page cache
        for (int i = 0; i < 5; ++i) {
            g_start[0].push_back(start_seconds(pages_100));
            g_start[1].push_back(start_seconds(pages_10));
        }
        for (auto& runs : g_start) {
            std::sort(runs.begin(), runs.end());
            if (runs.front() < 0) {
                state.SkipWithError("a starting child failed");
                return;
            }
        }
        state.SetIterationTime(g_start[0][2]);
    }
}

// The same run's starts on the 10-page manual.
void start_reference(benchmark::State& state)
{
    for (auto _ : state) {
        if (g_start[1].size() != 5) {
            state.SkipWithError("the starting child failed");
            return;
        }
        state.SetIterationTime(g_start[1][2]);
    }
}

// ---- start to the first page on a screen, against zathura ----
//
// Both programs are started the way a user starts them, each on an X server of its own
// (Xvfb, 1280 x 1024) that keeps its screen in a file (-fbdir), so the runner reads what is
// on the screen without asking the server and without a round trip that would slow either
// program. The server offers no GLX: on it GTK would load Mesa's software OpenGL (LLVM,
// about 45 MB) that a desktop with a graphics driver never maps into zathura, and neither
// program needs OpenGL to draw a page. The screen is read every millisecond from just before the program is started;
// each change is kept. Once the screen has not changed for two seconds, the last picture is
// what the program shows for this document: the page is its largest white area, and the
// first page was seen at the first picture whose ink there (dark pixels) matched the last
// one's: a blank sheet or a "Loading" note on it doesn't count. The peak memory is the program's own (VmHWM) at that point. zathura gets the window size we
// open at, and empty config and data folders; ours gets a profile of its own, made by an
// unmeasured first start, as a user's would be.

constexpr int SCREEN_W = 1280, SCREEN_H = 1024;

struct Screen {
    int w = 0, h = 0;
    qsizetype bytes_per_line = 0, offset = 0;
    QFile file;
    const uchar* data = nullptr;
};

quint32 be32(const uchar* p) { return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3]; }

// The XWD file Xvfb writes its screen to: a header of big-endian words, a colour map, pixels.
bool map_screen(Screen& s, const QString& path)
{
    s.file.setFileName(path);
    if (!s.file.open(QIODevice::ReadOnly))
        return false;
    s.data = s.file.map(0, s.file.size());
    if (!s.data || s.file.size() < 100)
        return false;
    const quint32 header = be32(s.data), bits = be32(s.data + 44), colours = be32(s.data + 76);
    s.w = int(be32(s.data + 16));
    s.h = int(be32(s.data + 20));
    s.bytes_per_line = be32(s.data + 48);
    s.offset = qsizetype(header) + qsizetype(colours) * 12;
    return bits == 32 && s.offset + s.bytes_per_line * s.h <= s.file.size();
}

struct Frame {
    qint64 at_ns = 0;
    QByteArray luma;  // one byte a pixel
};

QByteArray luma_of(const Screen& s)
{
    QByteArray out(qsizetype(s.w) * s.h, Qt::Uninitialized);
    auto* o = reinterpret_cast<uchar*>(out.data());
    for (int y = 0; y < s.h; ++y) {
        const uchar* row = s.data + s.offset + y * s.bytes_per_line;
        for (int x = 0; x < s.w; ++x, row += 4)
            *o++ = uchar((row[0] * 29 + row[1] * 150 + row[2] * 77) >> 8);
    }
    return out;
}

// The bounding box of the largest 4-connected area of white pixels.
QRect largest_white(const QByteArray& luma, int w, int h)
{
    std::vector<int> label(luma.size(), -1);
    std::vector<int> stack;
    QRect best;
    qint64 best_area = 0;
    for (int start = 0; start < luma.size(); ++start) {
        if (label[start] >= 0 || uchar(luma[start]) < 250)
            continue;
        qint64 area = 0;
        int x0 = w, y0 = h, x1 = -1, y1 = -1;
        stack.push_back(start);
        label[start] = start;
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            ++area;
            const int x = i % w, y = i / w;
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            for (const int n : {x > 0 ? i - 1 : -1, x + 1 < w ? i + 1 : -1, y > 0 ? i - w : -1, y + 1 < h ? i + w : -1})
                if (n >= 0 && label[n] < 0 && uchar(luma[n]) >= 250) {
                    label[n] = start;
                    stack.push_back(n);
                }
        }
        if (area > best_area) {
            best_area = area;
            best = QRect(QPoint(x0, y0), QPoint(x1, y1));
        }
    }
    return best;
}

// How much of the ink within `box` (dark pixels in either picture) `a` and `b` share:
// 1 when every dark pixel of one is dark in the other too. Ink is what tells a drawn page
// from a blank one or one saying it is loading; the white around it would drown that.
double shared_ink(const QByteArray& a, const QByteArray& b, int w, const QRect& box)
{
    qint64 ink = 0, shared = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const bool in_a = uchar(a[y * w + x]) < 128, in_b = uchar(b[y * w + x]) < 128;
            ink += in_a || in_b;
            shared += in_a && in_b;
        }
    return ink ? double(shared) / double(ink) : 1.0;
}

pid_t spawn(const std::vector<std::string>& words, const std::vector<std::string>& env, int keep_fd = -1)
{
    std::vector<char*> argv, envp;
    std::vector<std::string> w = words, e = env;
    for (std::string& s : w)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    for (std::string& s : e)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (keep_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, keep_fd, 3);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void stop(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        usleep(10000);
    }
    ::kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

double vm_hwm_mb(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0.0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0.0;
}

// The environment for a program on display `display`: the runner's, less what would send it
// elsewhere (the offscreen platform, a Wayland session, the bench's child switches).
std::vector<std::string> program_env(int display, const QStringList& extra)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* drop : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", CHILD_ENV})
        env.remove(QLatin1String(drop));
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(display));
    env.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("x11"));
    for (const QString& kv : extra)
        env.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
    std::vector<std::string> out;
    for (const QString& kv : env.toStringList())
        out.push_back(kv.toStdString());
    return out;
}

struct Seen {
    double first_s = -1.0;
    double peak_mb = 0.0;
};

// One start of `program` on a fresh X server, as described above.
Seen first_page_seen(const std::vector<std::string>& program, const QStringList& extra_env)
{
    Seen seen;
    QTemporaryDir fb;
    int fds[2];
    if (::pipe(fds) != 0)
        return seen;
    const std::string size = std::to_string(SCREEN_W) + "x" + std::to_string(SCREEN_H) + "x24";
    const pid_t server = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", size, "-fbdir", fb.path().toStdString(),
                                "-nolisten", "tcp", "-br", "-noreset", "-extension", "GLX"},
                               program_env(0, {}), fds[1]);
    ::close(fds[1]);
    char number[16] = {};
    const ssize_t got = server > 0 ? ::read(fds[0], number, sizeof(number) - 1) : -1;
    ::close(fds[0]);
    Screen screen;
    if (got <= 0 || !map_screen(screen, fb.filePath(QStringLiteral("Xvfb_screen0")))) {
        stop(server);
        return seen;
    }
    const int display = std::atoi(number);
    std::vector<Frame> frames;
    QByteArray last_raw;
    QElapsedTimer clock;
    clock.start();
    const pid_t pid = spawn(program, program_env(display, extra_env));
    qint64 changed_ns = 0;
    const auto raw = [&] {
        return QByteArray::fromRawData(reinterpret_cast<const char*>(screen.data + screen.offset),
                                       screen.bytes_per_line * screen.h);
    };
    last_raw = QByteArray(raw().constData(), raw().size());
    while (pid > 0 && clock.nsecsElapsed() < 30'000'000'000LL) {
        usleep(1000);
        const qint64 now = clock.nsecsElapsed();
        if (std::memcmp(last_raw.constData(), screen.data + screen.offset, size_t(last_raw.size())) != 0) {
            std::memcpy(last_raw.data(), screen.data + screen.offset, size_t(last_raw.size()));
            frames.push_back({now, luma_of(screen)});
            changed_ns = now;
        } else if (!frames.empty() && now - changed_ns > 2'000'000'000LL) {
            break;
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid) {  // ended before settling: no figure
            stop(server);
            return seen;
        }
    }
    seen.peak_mb = vm_hwm_mb(pid);
    stop(pid);
    stop(server);
    if (frames.empty())
        return seen;
    const QByteArray& last = frames.back().luma;
    const QRect page = largest_white(last, screen.w, screen.h);
    for (const Frame& f : frames)
        if (shared_ink(f.luma, last, screen.w, page) >= 0.95) {
            seen.first_s = f.at_ns / 1e9;
            break;
        }
    return seen;
}

bool installed(const QString& program) { return !QStandardPaths::findExecutable(program).isEmpty(); }

// Medians of seven starts of each program, taking turns, per document.
std::map<int, std::pair<Seen, Seen>> g_seen;

Seen median(std::vector<Seen> runs)
{
    std::sort(runs.begin(), runs.end(), [](const Seen& a, const Seen& b) { return a.first_s < b.first_s; });
    Seen m = runs[runs.size() / 2];
    std::vector<double> peaks;
    for (const Seen& r : runs)
        peaks.push_back(r.peak_mb);
    std::sort(peaks.begin(), peaks.end());
    m.peak_mb = peaks[peaks.size() / 2];
    return m;
}

void first_page_ours(benchmark::State& state, int pages)
{
    const QString path = manual_file(pages);
    if (path.isEmpty()) {
        state.SkipWithError("the manual could not be made");
        return;
    }
    if (!installed(QStringLiteral("zathura")) || !installed(QStringLiteral("Xvfb"))) {
        state.SkipWithError("zathura or Xvfb is not installed");
        return;
    }
    QTemporaryDir profile, zathura_home;
    QFile rc(zathura_home.filePath(QStringLiteral("zathurarc")));
    rc.open(QIODevice::WriteOnly);
    rc.write("set window-width 1200\nset window-height 850\n");
    rc.close();
    const std::vector<std::string> ours{
        (QCoreApplication::applicationDirPath() + QStringLiteral("/vivuruzoriz")).toStdString(), "--new-instance",
        path.toStdString()};
    const std::vector<std::string> theirs{"zathura",
                                          "-c",
                                          zathura_home.path().toStdString(),
                                          "-d",
                                          zathura_home.path().toStdString(),
                                          path.toStdString()};
    const QStringList our_env{QStringLiteral("VIVURUZORIZ_PROFILE_DIR=") + profile.path()};
    for (auto _ : state) {
        // Unmeasured starts: each program's files come into the page cache, our profile is made.
        first_page_seen(ours, our_env);
        first_page_seen(theirs, {});
        std::vector<Seen> a, b;
        for (int i = 0; i < 7; ++i) {
            a.push_back(first_page_seen(ours, our_env));
            b.push_back(first_page_seen(theirs, {}));
        }
        if (std::any_of(a.begin(), a.end(), [](const Seen& s) { return s.first_s < 0; }) ||
            std::any_of(b.begin(), b.end(), [](const Seen& s) { return s.first_s < 0; })) {
            state.SkipWithError("a start showed no page");
            return;
        }
        g_seen[pages] = {median(a), median(b)};
        state.SetIterationTime(g_seen[pages].first.first_s);
    }
    state.counters["peak_mb"] = g_seen[pages].first.peak_mb;
}

// The same run's zathura starts.
void first_page_zathura(benchmark::State& state, int pages)
{
    for (auto _ : state) {
        if (!g_seen.count(pages)) {
            state.SkipWithError("the starts were not measured");
            return;
        }
        state.SetIterationTime(g_seen[pages].second.first_s);
    }
    state.counters["peak_mb"] = g_seen[pages].second.peak_mb;
}

const bool g_registered = [] {
    for (int pages : {2500, 10000}) {
        const std::string name = "open_" + std::to_string(pages) + "_first_page";
        benchmark::RegisterBenchmark((name + "/ours").c_str(), [pages](benchmark::State& s) { open_ours(s, pages); })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1);
        benchmark::RegisterBenchmark((name + "/reference").c_str(),
                                     [pages](benchmark::State& s) { open_reference(s, pages); })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(3);
    }
    for (int pages : {113, 2500}) {
        const std::string name = "first_page_manual_" + std::to_string(pages);
        benchmark::RegisterBenchmark((name + "/ours").c_str(), [pages](benchmark::State& s) { first_page_ours(s, pages); })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1);
        benchmark::RegisterBenchmark((name + "/reference").c_str(),
                                     [pages](benchmark::State& s) { first_page_zathura(s, pages); })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1);
    }
    for (const auto& [name, run] : {std::pair{"tab_switch_back_2500/ours", &switch_ours},
                                    std::pair{"tab_switch_back_2500/reference", &switch_reference},
                                    std::pair{"open_2500_heap/over_10", &heap_growth},
                                    std::pair{"start_100_first_page/ours", &start_ours},
                                    std::pair{"start_100_first_page/reference", &start_reference}})
        benchmark::RegisterBenchmark(name, run)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
    return true;
}();

}  // namespace

QString vivuruzoriz::bench::latex_manual(int pages) { return manual_file(pages); }
