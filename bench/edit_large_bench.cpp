// Edit PDF and Apply Redactions on a long document in a real main window (offscreen,
// 1,400 x 1,100): a generated manual of 2,500 letter pages with a line of text every 20 pt
// and two link annotations on every page, against the same on a 10-page document made the
// same way. Figures: turning Edit PDF on (time, and memory growth over the open document);
// a retype of a line and its undo on page 1,000 (page 5 of the short one); a move of a line by
// the arrow key and its undo, and a delete and its undo, on the same page; and, while the
// redaction of a word with 1,000 hits is applied, the longest lateness of a 10 ms timer on
// the GUI thread; and Save after a line retyped in Edit PDF on a 2,500-page manual set by
// pdflatex (the peak memory, and its growth over what the window held before). Widgets need
// a QApplication, so each run is a child copy of this program.
#include "compare.h"
#include "core/redaction/marks.h"
#include "pdf_builder.h"
#include "ui/editing/edit_controller.h"
#include "ui/editing/edit_ui.h"
#include "ui/markup/inline_editor.h"
#include "ui/protection/redaction_commands.h"
#include "ui/protection/redaction_panel.h"
#include "ui/protection/sanitize_dialog.h"
#include "ui/protection/verify_report_dialog.h"
#include "ui/shell/main_window.h"
#include "ui/services/window_dialogs.h"
#include "ui/shell/window_options.h"
#include "ui/viewer/page_view.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QIODevice>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTimer>
#include <QUndoStack>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace vivuruzoriz;

namespace {

constexpr const char* CHILD_ENV = "VIVURUZORIZ_EDIT_LARGE_BENCH";
constexpr int LONG_PAGES = 2500;
constexpr int SHORT_PAGES = 10;
// Two pages in five carry the word once: 1,000 hits in the long document.
const QByteArray RARE_WORD = "zephyrine";

// Letter pages, a line of body text every 20 pt, a link to the next page and a web link.
QString manual(int pages)
{
    static std::map<int, QString> paths;
    QString& path = paths[pages];
    if (!path.isEmpty())
        return path;
    static const QList<QByteArray> words = QByteArray(
        "the of and to in is that for it as was with be by on not this are or from at which have an they "
        "document page line review draft figure table section margin value option manual chapter")
                                               .split(' ');
    // 1 catalog, 2 pages, 3 font, then per page: the page, its content, two links.
    QList<QByteArray> objects;
    QByteArray kids;
    for (int i = 0; i < pages; ++i)
        kids += QByteArray::number(4 + 4 * i) + " 0 R ";
    objects << "<< /Type /Catalog /Pages 2 0 R >>";
    objects << "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>";
    objects << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    quint32 seed = 2166136261u;
    for (int i = 0; i < pages; ++i) {
        const int first = 4 + 4 * i;
        QByteArray content;
        for (int line = 0; line < 36; ++line) {
            QByteArray text;
            if (line == 3 && i % 5 < 2)
                text = "See " + RARE_WORD + " ";
            while (text.size() < 80) {
                seed = seed * 1664525u + 1013904223u;
                text += words[int((seed >> 8) % quint32(words.size()))] + ' ';
            }
            content += "BT /F1 10 Tf 72 " + QByteArray::number(760 - 20 * line) + " Td (" + text + ") Tj ET\n";
        }
        const int next = (i + 1) % pages;
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                   "/Contents " +
                       QByteArray::number(first + 1) + " 0 R /Annots [" + QByteArray::number(first + 2) + " 0 R " +
                       QByteArray::number(first + 3) + " 0 R] >>";
        objects << "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream";
        objects << "<< /Type /Annot /Subtype /Link /Rect [72 30 200 44] /Border [0 0 0] /Dest [" +
                       QByteArray::number(4 + 4 * next) + " 0 R /Fit] >>";
        objects << "<< /Type /Annot /Subtype /Link /Rect [400 30 540 44] /Border [0 0 0] "
                   "/A << /S /URI /URI (https://example.com/manual) >> >>";
    }
    path = bench::scratch_dir() + QStringLiteral("/manual_%1.pdf").arg(pages);
    QFile out(path);
    out.open(QIODevice::WriteOnly);
    out.write(test::pdf_from_objects(objects));
    return path;
}

// ---- the child: a real main window ----

double status_mb(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0.0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0.0;
}

// Lets what a step posted run (zero-time timers too, and what they post in turn), without
// waiting for more: the renders and thumbnails still on their way are not the step's.
void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Until the window is idle: the document's first screen and thumbnails are done.
void settle_fully()
{
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < 3000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 200);
    }
}

// Answers the boxes the runs meet: Cancel for questions, and the save target asked for.
class BenchDialogs : public WindowDialogs {
public:
    QMessageBox::StandardButton box(QWidget*, QMessageBox::Icon, const QString&, const QString&,
                                    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton) override
    {
        return buttons == QMessageBox::Ok ? QMessageBox::Ok : QMessageBox::Cancel;
    }
};

MainWindow* make_window(const QString& profile)
{
    auto* window = new MainWindow(profile, std::nullopt, WindowOptions{.restore_layout = false});
    window->resize(1400, 1100);
    window->show();
    QCoreApplication::processEvents();
    return window;
}

QString first_line_id(EditController& edit, int page)
{
    const QList<editing::TextLine> lines = edit._page_lines(page);
    return lines.isEmpty() ? QString() : overlay_id_text(OverlayId::line(page, 0));
}

[[noreturn]] void child(const QString& mode, const QString& file)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char arg0[] = "edit_large_bench";
    static char* argv[] = {arg0, nullptr};
    QApplication app(argc, argv);
    QTemporaryDir profile;
    set_window_dialogs(std::make_unique<BenchDialogs>());
    MainWindow* w = make_window(profile.path());
    if (!w->open_file(file))
        std::_Exit(2);
    settle_fully();
    QElapsedTimer clock;
    if (mode == QLatin1String("edit")) {
        const double before = status_mb("VmRSS:");
        clock.start();
        w->edit_ui->act_mode_edit->trigger();
        const double triggered = clock.nsecsElapsed() / 1e9;
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QElapsedTimer pass;
            pass.start();
            QCoreApplication::processEvents();
            if (qEnvironmentVariableIsSet("EDIT_BENCH_PHASES"))
                std::fprintf(stderr, "pass %d: %.3f s\n", i, pass.nsecsElapsed() / 1e9);
        }
        if (qEnvironmentVariableIsSet("EDIT_BENCH_PHASES"))
            std::fprintf(stderr, "trigger %.3f s\n", triggered);
        const double seconds = clock.nsecsElapsed() / 1e9;
        if (!w->view->markup_page_made(w->view->current_page()))
            std::_Exit(3);
        std::printf("seconds %.6f growth %.1f\n", seconds, status_mb("VmHWM:") - before);
    } else if (mode == QLatin1String("save")) {
        // Retype a line in Edit PDF, then Save: the peak over what the window held before.
        w->edit_ui->act_mode_edit->trigger();
        settle();
        const int page = w->session()->page_count() > 1000 ? 999 : 4;
        w->view->go_to_page(page);
        settle_fully();
        EditController& edit = *w->edit;
        edit.edit_line(first_line_id(edit, page));
        if (!edit.editor)
            std::_Exit(3);
        edit.editor->setPlainText(QStringLiteral("A line typed again"));
        edit.editor->finish();
        settle_fully();
        // Restarts the peak count from here.
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
        clear.close();
        const double before = status_mb("VmRSS:");
        clock.start();
        w->act_save->trigger();
        const double seconds = clock.nsecsElapsed() / 1e9;
        settle_fully();
        if (w->is_dirty())
            std::_Exit(4);
        std::printf("seconds %.6f growth %.1f peak %.1f before %.1f after %.1f\n", seconds,
                    status_mb("VmHWM:") - before, status_mb("VmHWM:"), before, status_mb("VmRSS:"));
    } else if (mode == QLatin1String("retype") || mode == QLatin1String("move") || mode == QLatin1String("delete")) {
        w->edit_ui->act_mode_edit->trigger();
        settle();
        const int page = w->session()->page_count() > 1000 ? 999 : 4;
        w->view->go_to_page(page);
        settle_fully();
        EditController& edit = *w->edit;
        const QString id = first_line_id(edit, page);
        const std::optional<std::pair<int, QRectF>> shown = w->view->markup_rect(id);
        if (!shown)
            std::_Exit(3);
        QUndoStack* stack = w->undo_stack();
        const int steps = stack->count();
        const bool phases = qEnvironmentVariableIsSet("EDIT_BENCH_PHASES");
        const auto phase = [&](const char* name) {
            if (phases)
                std::fprintf(stderr, "%s %.3f s\n", name, clock.nsecsElapsed() / 1e9);
        };
        clock.start();
        if (mode == QLatin1String("retype")) {
            edit.edit_line(id);
            if (!edit.editor)
                std::_Exit(3);
            edit.editor->setPlainText(QStringLiteral("A line typed again"));
            phase("opened");
            edit.editor->finish();
        } else if (mode == QLatin1String("move")) {
            edit.nudge(id, shown->second, 0, 10);
        } else {
            edit.delete_object(id);
        }
        phase("finished");
        settle();
        phase("settled");
        if (stack->count() != steps + 1)
            std::_Exit(4);
        stack->undo();
        phase("undone");
        settle();
        phase("settled");
        std::printf("seconds %.6f\n", clock.nsecsElapsed() / 1e9);
    } else {
        RedactionPanel* panel = w->redaction_panel;
        panel->search_edit->setText(QString::fromLatin1(RARE_WORD));
        panel->find_text();
        settle();
        panel->mark_checked_results();
        settle();
        const qsizetype marks = list_marks(*w->session()).size();
        // Late ticks of a 10 ms timer: how long the window could not answer.
        qint64 longest = 0;
        QElapsedTimer since;
        since.start();
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            if (since.elapsed() - 10 > longest && qEnvironmentVariableIsSet("EDIT_BENCH_PHASES"))
                std::fprintf(stderr, "late %lld ms at %.3f s\n", static_cast<long long>(since.elapsed() - 10),
                             clock.nsecsElapsed() / 1e9);
            longest = std::max(longest, since.elapsed() - 10);
            since.restart();
            if (auto* d = qobject_cast<SanitizeDialog*>(QApplication::activeModalWidget()))
                d->accept();
            else if (auto* r = qobject_cast<VerificationReportDialog*>(QApplication::activeModalWidget()))
                r->reject();
        });
        tick.start();
        since.restart();
        clock.start();
        const bool written = w->redaction->redact_to(profile.filePath(QStringLiteral("out.pdf")), std::nullopt, std::nullopt);
        const double seconds = clock.nsecsElapsed() / 1e9;
        tick.stop();
        if (!written)
            std::_Exit(3);
        std::printf("seconds %.6f late_ms %lld marks %lld\n", seconds, static_cast<long long>(longest),
                    static_cast<long long>(marks));
    }
    std::fflush(stdout);
    std::_Exit(0);
}

const bool g_child = bench::register_child(CHILD_ENV, [](const QString& spec) {
    const QStringList parts = spec.split(QLatin1Char('\n'));
    child(parts.value(0), parts.value(1));
});

// ---- the runner ----

// Figures a child printed as "name value name value …".
std::map<std::string, double> run_child(const QString& mode, const QString& file)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(CHILD_ENV), mode + QLatin1Char('\n') + file);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(), {});
    std::map<std::string, double> out;
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        std::fprintf(stderr, "the %s child ended with %d\n", qPrintable(mode), p.exitCode());
        return out;
    }
    const QList<QByteArray> words = p.readAllStandardOutput().simplified().split(' ');
    for (int i = 0; i + 1 < words.size(); i += 2)
        out[words[i].toStdString()] = words[i + 1].toDouble();
    return out;
}

// The median of three children's figures.
std::map<std::string, double> median_run(const QString& mode, const QString& file)
{
    std::vector<std::map<std::string, double>> runs;
    for (int i = 0; i < 3; ++i) {
        runs.push_back(run_child(mode, file));
        if (!runs.back().count("seconds"))
            return {};
    }
    std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.at("seconds") < b.at("seconds"); });
    return runs[1];
}

void timed(benchmark::State& state, const QString& mode, int pages, bool with_growth)
{
    std::map<std::string, double> figures;
    for (auto _ : state) {
        figures = median_run(mode, manual(pages));
        if (!figures.count("seconds")) {
            state.SkipWithError("the child window failed");
            return;
        }
        state.SetIterationTime(figures["seconds"]);
    }
    if (with_growth)
        state.counters["growth_mb"] = figures["growth"];
}

void redaction(benchmark::State& state)
{
    std::map<std::string, double> figures;
    for (auto _ : state) {
        figures = run_child(QStringLiteral("redact"), manual(LONG_PAGES));
        if (!figures.count("late_ms")) {
            state.SkipWithError("the child window failed");
            return;
        }
        state.SetIterationTime(figures["seconds"]);
    }
    state.counters["late_ms"] = figures["late_ms"];
    state.counters["marks"] = figures["marks"];
}

std::map<std::string, double> g_saved;

// Save in Edit PDF after one retyped line, on a manual set by pdflatex (object streams):
// the peak over what the window held before, and that peak.
void save_after_retype(benchmark::State& state)
{
    const QString file = bench::latex_manual(LONG_PAGES);
    if (file.isEmpty()) {
        state.SkipWithError("pdflatex failed");
        return;
    }
    std::map<std::string, double> figures;
    for (auto _ : state) {
        const QString copy = bench::scratch_dir() + QStringLiteral("/saved_in_edit.pdf");
        QFile::remove(copy);
        QFile::copy(file, copy);
        figures = run_child(QStringLiteral("save"), copy);
        if (!figures.count("growth")) {
            state.SkipWithError("the child window failed");
            return;
        }
        state.SetIterationTime(figures["seconds"]);
    }
    state.counters["growth_mb"] = figures["growth"];
    state.counters["peak_mb"] = figures["peak"];
    g_saved = figures;
}

// The same save's memory held once the window has settled after it, over what it held
// before: below zero when the save left the window leaner.
void held_after_save(benchmark::State& state)
{
    for (auto _ : state) {
        if (!g_saved.count("after")) {
            state.SkipWithError("the save was not measured");
            return;
        }
        state.SetIterationTime(g_saved["seconds"]);
    }
    state.counters["growth_mb"] = g_saved["after"] - g_saved["before"];
}

const bool g_registered = [] {
    const auto add = [](const std::string& name, const QString& mode, int pages, bool growth) {
        benchmark::RegisterBenchmark(name.c_str(),
                                     [=](benchmark::State& s) { timed(s, mode, pages, growth); })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1);
    };
    add("edit_pdf_on_2500/ours", QStringLiteral("edit"), LONG_PAGES, true);
    add("edit_pdf_on_2500/reference", QStringLiteral("edit"), SHORT_PAGES, true);
    benchmark::RegisterBenchmark("edit_pdf_save_2500/ours", save_after_retype)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
    benchmark::RegisterBenchmark("edit_pdf_save_2500/held", held_after_save)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
    add("retype_undo_page_1000/ours", QStringLiteral("retype"), LONG_PAGES, false);
    add("retype_undo_page_1000/reference", QStringLiteral("retype"), SHORT_PAGES, false);
    add("move_undo_page_1000/ours", QStringLiteral("move"), LONG_PAGES, false);
    add("move_undo_page_1000/reference", QStringLiteral("move"), SHORT_PAGES, false);
    add("delete_undo_page_1000/ours", QStringLiteral("delete"), LONG_PAGES, false);
    add("delete_undo_page_1000/reference", QStringLiteral("delete"), SHORT_PAGES, false);
    benchmark::RegisterBenchmark("redact_1000_hits_2500", redaction)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
    return true;
}();

}  // namespace
