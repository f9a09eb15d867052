// Scrolling a 2,000-page document from top to bottom at 100 % in the page view, against
// mutool draw of the same pages at the same resolution. Widgets need a QApplication,
// and the bench runner already made a QCoreApplication, so the scroll runs in a child
// copy of this program that starts before main and reports its figures on stdout.
#include "compare.h"
#include "document.h"
#include "mupdf/document.h"
#include "pdf_builder.h"
#include "ui/viewer/page_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScrollBar>
#include <QSet>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

using namespace vivuruzoriz;

namespace {

constexpr int PAGES = 2000;
constexpr const char* CHILD_ENV = "VIVURUZORIZ_PAGE_VIEW_SCROLL";

struct ScrollResult {
    int rendered = 0;
    double seconds = 0.0;
    double peak_mb = 0.0;
    int dpi = 96;
};
ScrollResult g_last;

QString scroll_file()
{
    static const QString path = [] {
        const QString p = bench::scratch_dir() + QStringLiteral("/scroll.pdf");
        mupdf::Document doc = mupdf::Document::open_bytes(test::numbered_pdf(PAGES));
        doc.save(p, {.garbage = 3, .compress = true});
        return p;
    }();
    return path;
}

// Turns the event loop until every page on screen has its render. Each arriving render
// changes the scene; only then is it worth asking again (asking schedules renders).
void wait_for_renders(PageView& view)
{
    bool changed = true;
    const QMetaObject::Connection watch =
        QObject::connect(view.scene(), &QGraphicsScene::changed, [&changed] { changed = true; });
    for (;;) {
        QCoreApplication::processEvents();
        if (changed) {
            changed = false;
            const QRectF shown = view.mapToScene(view.viewport()->rect()).boundingRect();
            bool done = true;
            for (PageItem* item : view.page_items())
                if (item->sceneBoundingRect().intersects(shown) && view.pixmap_for(item->index).isNull())
                    done = false;
            if (done)
                break;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    QObject::disconnect(watch);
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
    QElapsedTimer clock;
    clock.start();
    QScrollBar* bar = view.verticalScrollBar();
    for (;;) {
        view.viewport()->repaint();
        wait_for_renders(view);
        const QRectF shown = view.mapToScene(view.viewport()->rect()).boundingRect();
        for (PageItem* item : view.page_items())
            if (item->sceneBoundingRect().intersects(shown) && !view.pixmap_for(item->index).isNull())
                rendered.insert(item->index);
        if (bar->value() >= bar->maximum())
            break;
        bar->setValue(bar->value() + view.viewport()->height());
    }
    const double seconds = clock.elapsed() / 1000.0;
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    std::printf("rendered %d seconds %.6f peak_mb %.1f dpi %d\n", int(rendered.size()), seconds,
                double(u.ru_maxrss) / 1024.0, view.logicalDpiX());
    std::fflush(stdout);
    std::_Exit(0);
}

// The child mode starts before the runner's main makes its QCoreApplication.
const bool g_child = [] {
    const QByteArray path = qgetenv(CHILD_ENV);
    if (!path.isEmpty())
        scroll_child(QString::fromLocal8Bit(path));
    return false;
}();

void page_view_scroll_ours(benchmark::State& state)
{
    const QString path = scroll_file();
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
        if (words.size() < 8) {
            state.SkipWithError("the scrolling child reported nothing");
            return;
        }
        g_last = {words[1].toInt(), words[3].toDouble(), words[5].toDouble(), words[7].toInt()};
        state.SetIterationTime(g_last.seconds);
    }
    state.counters["pages"] = g_last.rendered;
    state.counters["pages_per_s"] = g_last.rendered / g_last.seconds;
    state.counters["peak_mb"] = g_last.peak_mb;
}

void page_view_scroll_reference(benchmark::State& state)
{
    const QString path = scroll_file();
    const QString dpi = QString::number(g_last.dpi);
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
    state.counters["pages"] = PAGES;
    state.counters["pages_per_s"] = PAGES / seconds;
}

}  // namespace

BENCHMARK(page_view_scroll_ours)
    ->Name("page_view_scroll_2000/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(page_view_scroll_reference)
    ->Name("page_view_scroll_2000/reference")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
