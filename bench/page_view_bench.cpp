// Scrolling a 2,000-page document from top to bottom at 100 % in the page view, against
// mutool draw of the same pages at the same resolution: once with pages that hold one
// line (the view's own cost per screen dominates) and once with pages full of text (the
// page's content dominates). Widgets need a QApplication,
// and the bench runner already made a QCoreApplication, so the scroll runs in a child
// copy of this program that starts before main and reports its figures on stdout.
#include "compare.h"
#include "core/document/session.h"
#include "core/mupdf/document.h"
#include "pdf_builder.h"
#include "ui/viewer/page_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QPaintEvent>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScrollBar>
#include <QSet>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <sys/resource.h>

using namespace vivuruzoriz;

namespace {

constexpr const char* CHILD_ENV = "VIVURUZORIZ_PAGE_VIEW_SCROLL";

// VIVURUZORIZ_SCROLL_PAGES scrolls a shorter or longer document (memory against page count).
int page_total()
{
    bool ok = false;
    const int pages = qEnvironmentVariableIntValue("VIVURUZORIZ_SCROLL_PAGES", &ok);
    return ok && pages > 0 ? pages : 2000;
}

enum class Pages { NUMBERED, TEXT };

struct ScrollResult {
    int rendered = 0;
    double seconds = 0.0;
    double peak_mb = 0.0;
    int dpi = 96;
    double cpu_seconds = 0.0;      // every thread of the child
    double gui_cpu_seconds = 0.0;  // the GUI thread alone
    long switches = 0;             // context switches: thread hand-offs and waits
};
std::map<Pages, ScrollResult> g_last;

double cpu_seconds(const rusage& u)
{
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Fifty lines of body text, different on every page.
QList<test::TextItem> text_lines(int page)
{
    static const QList<QByteArray> words = QByteArray(
        "the of and to in is that for it as was with be by on not he this are or his from at which but have an they "
        "you were her she there one all we their document page line review draft figure table section margin")
                                               .split(' ');
    QList<test::TextItem> lines;
    quint32 seed = 2166136261u ^ quint32(page);
    for (int line = 0; line < 50; ++line) {
        QByteArray text;
        while (text.size() < 95) {
            seed = seed * 1664525u + 1013904223u;
            text += words[int((seed >> 8) % quint32(words.size()))] + ' ';
        }
        lines.append(test::TextItem{72, 740.0 - 13 * line, 11, text, "F2"});
    }
    return lines;
}

QString scroll_file(Pages kind)
{
    static std::map<Pages, QString> paths;
    QString& path = paths[kind];
    if (path.isEmpty()) {
        QByteArray bytes;
        if (kind == Pages::NUMBERED) {
            bytes = test::numbered_pdf(page_total());
        } else {
            QList<test::PageSpec> pages(page_total());
            for (int i = 0; i < pages.size(); ++i)
                pages[i].items = text_lines(i);
            bytes = test::text_pdf(pages);
        }
        path = bench::scratch_dir() + (kind == Pages::NUMBERED ? QStringLiteral("/scroll.pdf")
                                                               : QStringLiteral("/scroll_text.pdf"));
        mupdf::Document doc = mupdf::Document::open_bytes(bytes);
        doc.save(path, {.garbage = 3, .compress = true});
    }
    return path;
}

// Notes the pages that the viewport painted with their render: a page counts once its
// whole visible part was painted while its render was in the cache.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(PageView& view) : view_(view) { view_.viewport()->installEventFilter(this); }
    ~PaintWatch() override { view_.viewport()->removeEventFilter(this); }

    // The pages on screen now; clears what was shown of the screen before.
    void start_screen()
    {
        screen_.clear();
        shown_.clear();
        const QRectF visible = view_.mapToScene(view_.viewport()->rect()).boundingRect();
        for (QGraphicsItem* item : view_.scene()->items(visible))
            if (auto* page = dynamic_cast<PageItem*>(item); page && page->sceneBoundingRect().intersects(visible))
                screen_.append(page);
    }
    bool screen_shown() const { return shown_.size() == screen_.size(); }
    const QSet<int>& shown() const { return shown_; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::Paint)
            return false;
        const QRegion painted = static_cast<QPaintEvent*>(event)->region();
        const QRect viewport = view_.viewport()->rect();
        for (PageItem* page : std::as_const(screen_)) {
            if (shown_.contains(page->index))
                continue;
            const QRect part = view_.mapFromScene(page->sceneBoundingRect()).boundingRect() & viewport;
            // Painting asks for the page's picture the same way.
            if ((QRegion(part) - painted).isEmpty() && !view_.pixmap_for(page->index).isNull())
                shown_.insert(page->index);
        }
        return false;
    }

private:
    PageView& view_;
    QList<PageItem*> screen_;
    QSet<int> shown_;
};

// Turns the event loop until every page on screen was painted with its render.
void wait_until_shown(const PaintWatch& watch)
{
    for (;;) {
        QCoreApplication::processEvents();
        if (watch.screen_shown())
            break;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

[[noreturn]] void scroll_child(const QString& path)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char arg0[] = "page_view_scroll";
    static char* argv[] = {arg0, nullptr};
    QApplication app(argc, argv);
    std::unique_ptr<PdfSession> session = PdfSession::open(path);
    PageView view;
    view.resize(1000, 1100);
    view.show();
    view.set_session(session.get());
    view.set_zoom(1.0);

    QSet<int> rendered;
    PaintWatch watch(view);
    QElapsedTimer clock;
    clock.start();
    QScrollBar* bar = view.verticalScrollBar();
    for (;;) {
        watch.start_screen();
        view.viewport()->repaint();
        wait_until_shown(watch);
        rendered.unite(watch.shown());
        if (bar->value() >= bar->maximum())
            break;
        bar->setValue(bar->value() + view.viewport()->height());
    }
    const double seconds = clock.elapsed() / 1000.0;
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    rusage gui{};
    getrusage(RUSAGE_THREAD, &gui);
    std::printf("rendered %d seconds %.6f peak_mb %.1f dpi %d cpu %.6f gui_cpu %.6f switches %ld\n",
                int(rendered.size()), seconds, bench::peak_rss_mb(), view.logicalDpiX(), cpu_seconds(u),
                cpu_seconds(gui), u.ru_nvcsw + u.ru_nivcsw);
    std::fflush(stdout);
    std::_Exit(0);
}

// The child mode starts before the runner's main makes its QCoreApplication.
const bool g_child = bench::register_child(CHILD_ENV, [](const QString& path) { scroll_child(path); });

void page_view_scroll_ours(benchmark::State& state, Pages kind)
{
    const QString path = scroll_file(kind);
    ScrollResult& last = g_last[kind];
    for (auto _ : state) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QLatin1String(CHILD_ENV), path);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        if (!child.waitForFinished(-1) || child.exitCode() != 0) {
            state.SkipWithError("the scrolling child failed");
            return;
        }
        const QList<QByteArray> words = child.readAllStandardOutput().simplified().split(' ');
        if (words.size() < 14) {
            state.SkipWithError("the scrolling child reported nothing");
            return;
        }
        last = {words[1].toInt(),    words[3].toDouble(),  words[5].toDouble(), words[7].toInt(),
                  words[9].toDouble(), words[11].toDouble(), words[13].toLong()};
        state.SetIterationTime(last.seconds);
    }
    state.counters["pages"] = last.rendered;
    state.counters["pages_per_s"] = last.rendered / last.seconds;
    state.counters["peak_mb"] = last.peak_mb;
    // Per page: on a busy machine these move less than the wall clock.
    state.counters["cpu_ms_pp"] = last.cpu_seconds * 1000 / last.rendered;
    state.counters["gui_ms_pp"] = last.gui_cpu_seconds * 1000 / last.rendered;
    state.counters["switches_pp"] = double(last.switches) / last.rendered;
}

void page_view_scroll_reference(benchmark::State& state, Pages kind)
{
    const QString path = scroll_file(kind);
    const QString dpi = QString::number(g_last[kind].dpi);
    double seconds = 0.0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        if (!bench::run_reference(bench::mutool(),
                                  {"draw", "-q", "-r", dpi, "-c", "rgb", "-o", "/dev/null", "-F", "pnm", path})) {
            state.SkipWithError("mutool draw failed");
            return;
        }
        seconds = clock.elapsed() / 1000.0;
        state.SetIterationTime(seconds);
    }
    state.counters["pages"] = page_total();
    state.counters["pages_per_s"] = page_total() / seconds;
}

}  // namespace

// Ours before the reference for each document: the reference renders at the dpi ours saw.
const bool g_registered = [] {
    for (const auto& [kind, name] : {std::pair{Pages::NUMBERED, "page_view_scroll_2000"},
                                     std::pair{Pages::TEXT, "page_view_scroll_2000_text"}}) {
        for (const auto& [side, run] : {std::pair{"/ours", &page_view_scroll_ours},
                                        std::pair{"/reference", &page_view_scroll_reference}}) {
            benchmark::RegisterBenchmark((std::string(name) + side).c_str(),
                                         [run = run, kind = kind](benchmark::State& state) { run(state, kind); })
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(1);
        }
    }
    return true;
}();
