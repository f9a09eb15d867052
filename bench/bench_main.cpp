/*
 * Runs the registered benchmarks and, after the usual console table, prints how ours compares with
 * the reference. main first lets a process started as a child run its registered entry; otherwise
 * it sets up the scratch folder for later children and starts the benchmarks. While they run, the
 * reporter files each successful result under its case name, and at the end it joins the two sides
 * of a pair by that name, so the names must match up to "/ours" and "/reference". The remaining
 * functions are helpers that benchmarks call to run outside programs and to measure time and peak
 * memory.
 */
#include "compare.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vivuruzoriz::bench {

QProcessEnvironment reference_environment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    return env;
}

// Blocks with no time limit. A program that cannot be started, crashes or exits with anything but
// 0 gives false; its error output still reaches the runner's own stderr.
bool run_reference(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessEnvironment(reference_environment());
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString mutool() { return QStringLiteral(VIVURUZORIZ_BENCH_MUTOOL); }

QString scratch_dir()
{
    // Made on the first call and removed with its contents when statics are destroyed at a normal
    // exit.
    static QTemporaryDir dir;
    return dir.path();
}

Measured run_measured(const std::vector<std::string>& command, const QProcessEnvironment& env)
{
    QTemporaryDir scratch;
    const QString report = scratch.filePath(QStringLiteral("peak"));
    // GNU time writes %M, the peak in kilobytes, to its own report file, so it cannot mix with
    // what the command prints.
    std::vector<std::string> words{GNU_TIME, "-f", "%M", "-o", report.toStdString()};
    words.insert(words.end(), command.begin(), command.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of words, so words must not grow or change from here
    // until the spawn. The closing null ends the list, as posix_spawn requires; the environment
    // below works the same way.
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> vars;
    for (const QString& v : env.toStringList())
        vars.push_back(v.toStdString());
    std::vector<char*> envp;
    for (std::string& v : vars)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is discarded; error messages still show.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    Measured m;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        // GNU time passes on the exit status of the command, so this one check covers both. The
        // clock is read before the report file is opened, which keeps that work out of the
        // measured time.
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            const double seconds = double(clock.elapsed()) / 1000.0;
            QFile peak(report);
            bool read = false;
            const double kb = peak.open(QIODevice::ReadOnly) ? peak.readAll().trimmed().toDouble(&read) : 0.0;
            // A report that is missing or not a plain number leaves m at its default, not ok.
            if (read)
                m = {true, seconds, kb / 1024.0};
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return m;
}

namespace {
constexpr const char* CHILD_TMP_ENV = "VIVURUZORIZ_BENCH_CHILD_TMP";

std::vector<std::pair<const char*, void (*)(const QString&)>>& children()
{
    // A static inside the function exists from the first call on, so other files can register from
    // their static initialisers in whatever order these run.
    static std::vector<std::pair<const char*, void (*)(const QString&)>> registered;
    return registered;
}
}  // namespace

bool register_child(const char* env, void (*entry)(const QString& value))
{
    // The constant result lets a caller register by initialising a variable.
    children().emplace_back(env, entry);
    return true;
}

void run_child_if_asked()
{
    // Children end with _Exit, so their temporary folders go inside the runner's, which it
    // removes when it ends.
    if (qEnvironmentVariableIsSet(CHILD_TMP_ENV))
        qputenv("TMPDIR", qgetenv(CHILD_TMP_ENV));
    // An entry that returned would let the loop, and then main, carry on into the benchmarks.
    for (const auto& [env, entry] : children())
        if (qEnvironmentVariableIsSet(env))
            entry(qEnvironmentVariable(env));
}

// The variable is set in the runner's own environment, which children inherit; run_child_if_asked
// copies it to TMPDIR there. The runner's own TMPDIR stays as it was.
void keep_children_temporaries() { qputenv(CHILD_TMP_ENV, scratch_dir().toLocal8Bit()); }

double peak_rss_mb()
{
    // Not getrusage: a started process carries its starter's peak until it exits.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0.0;
    // For example "VmHWM:   204800 kB" loses its six-character label, is trimmed to "204800 kB",
    // and its first word gives 200 MB. A result of 0 means the figure could not be read.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0.0;
}

namespace {

// ReportRuns may be called many times and only collects; the comparisons wait for Finalize, when
// both sides of a pair have run.
class CompareReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            // Leaves out aggregates such as means, and runs that called SkipWithError, so a failed
            // side yields no ratio.
            if (r.run_type != Run::RT_Iteration || r.error_occurred)
                continue;
            // "NAME/ours" or "NAME/reference", whatever run settings follow.
            std::string name = r.benchmark_name();
            // Cuts at the second slash: "compare_500_pages/ours/iterations:3" becomes
            // "compare_500_pages/ours". Without a second slash the name stays whole.
            if (const auto first = name.find('/'); first != std::string::npos)
                name = name.substr(0, name.find('/', first + 1));
            // The adjusted time is per iteration in the benchmark's own unit. The factor turns it
            // into nanoseconds first: 250 ms is 250 * 1e6 / 1e9 = 0.25 s.
            const double seconds = r.GetAdjustedRealTime() / 1e9 *
                                   (r.time_unit == benchmark::kMillisecond ? 1e6
                                    : r.time_unit == benchmark::kMicrosecond ? 1e3
                                    : r.time_unit == benchmark::kSecond ? 1e9 : 1.0);
            times_[name] = seconds;
            auto it = r.counters.find("peak_mb");
            if (it != r.counters.end())
                memory_[name] = it->second.value;
            it = r.counters.find("growth_mb");
            if (it != r.counters.end())
                growth_[name] = it->second.value;
            it = r.counters.find("late_ms");
            if (it != r.counters.end())
                late_[name] = {it->second.value, r.counters.count("marks") ? r.counters.at("marks").value : 0.0};
            it = r.counters.find("scrolled_mb");
            if (it != r.counters.end())
                scrolled_[name.substr(0, name.find('/'))] = it->second.value;
            // One run carries both sizes, so they are stored under the name before the slash and
            // need no partner run.
            auto ours = r.counters.find("size_ours");
            auto ref = r.counters.find("size_reference");
            if (ours != r.counters.end() && ref != r.counters.end())
                sizes_[name.substr(0, name.find('/'))] = {ours->second.value, ref->second.value};
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const auto& [name, ours] : times_) {
            const auto slash = name.rfind("/ours");
            if (slash == std::string::npos)
                continue;
            const std::string base = name.substr(0, slash);
            std::string ref_name = name;
            ref_name.replace(slash, 5, "/reference");
            auto ref = times_.find(ref_name);
            if (ref == times_.end())
                continue;
            // Reference over ours, so above 1 means ours is faster: 2 s against 0.5 s prints 4.00.
            std::printf("%s: speed ratio %.2f (ours %.3f s, reference %.3f s)\n", base.c_str(),
                        ref->second / ours, ours, ref->second);
        }
        for (const auto& [name, mb] : memory_) {
            const auto slash = name.find('/');
            const std::string base = name.substr(0, slash);
            // A reference has no line of its own here; its figure appears in the line of the case
            // it belongs to.
            if (slash != std::string::npos && name.compare(slash, std::string::npos, "/reference") == 0)
                continue;
            auto ref = memory_.find(base + "/reference");
            if (ref != memory_.end() && ref->second > 0)
                std::printf("%s: peak memory %.0f MB (reference %.0f MB, %.2f x the reference)\n", base.c_str(), mb,
                            ref->second, mb / ref->second);
            else
                std::printf("%s: peak memory %.0f MB\n", base.c_str(), mb);
        }
        for (const auto& [name, mb] : growth_)
            std::printf("%s: memory growth %.0f MB\n", name.c_str(), mb);
        for (const auto& [name, late] : late_)
            std::printf("%s: longest GUI-thread timer lateness %.0f ms (%.0f marks applied)\n", name.c_str(),
                        late.first, late.second);
        for (const auto& [name, mb] : scrolled_)
            std::printf("%s: peak memory %.0f MB after scrolling through the Pages panel\n", name.c_str(), mb);
        for (const auto& [name, size] : sizes_)
            std::printf("%s: size ratio %.2f (ours %.0f bytes, reference %.0f bytes)\n", name.c_str(),
                        size.first / size.second, size.first, size.second);
        std::fflush(stdout);
    }

private:
    std::map<std::string, double> times_;
    std::map<std::string, double> memory_;
    std::map<std::string, double> scrolled_;
    std::map<std::string, double> growth_;
    std::map<std::string, std::pair<double, double>> late_;
    std::map<std::string, std::pair<double, double>> sizes_;
};

}  // namespace
}  // namespace vivuruzoriz::bench

int main(int argc, char** argv)
{
    // Must come first, so that a child never reaches the application object or the benchmark
    // flags.
    vivuruzoriz::bench::run_child_if_asked();
    QCoreApplication app(argc, argv);
    vivuruzoriz::bench::keep_children_temporaries();
    benchmark::Initialize(&argc, argv);
    vivuruzoriz::bench::CompareReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
