#pragma once
// Side-by-side comparisons: register "NAME/ours" and "NAME/reference" benchmarks; the
// runner prints "NAME: speed ratio R (ours X s, reference Y s)" for each pair, and
// "NAME: peak memory N MB" for benchmarks that set the counter "peak_mb", and
// "NAME: size ratio R (ours X bytes, reference Y bytes)" (ours over reference: lower is
// better) for those that set "size_ours" and "size_reference".
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace vivuruzoriz::bench {

// The environment reference programs run in: this one with OpenMP held to one thread
// (OMP_THREAD_LIMIT=1). Tesseract inside them is fastest so on these shared machines: with
// its own thread count, its threads spin against each other. Ours runs as users run it.
QProcessEnvironment reference_environment();
// Runs an outside program to completion (output discarded) in reference_environment();
// false when it failed.
bool run_reference(const QString& program, const QStringList& args);
QString mutool();
// A scratch folder that lives for the whole run.
QString scratch_dir();
// Peak resident memory of this process so far (its own, from VmHWM), in MB.
double peak_rss_mb();
// A child copy of this program started with the environment variable `env` set runs
// entry(its value) from main, once every static of the program is initialised, instead of
// the benchmarks. Call it from a static initialiser.
bool register_child(const char* env, void (*entry)(const QString& value));
// Runs the registered child whose variable is set, if any.
void run_child_if_asked();
// Children started after this keep their temporary folders in scratch_dir().
void keep_children_temporaries();
// A manual of about `pages` pages as pdflatex sets it (links, fonts, an outline), made once;
// empty when pdflatex failed.
QString latex_manual(int pages);

// GNU time, which reads a command's own peak memory.
constexpr const char* GNU_TIME = "/usr/bin/time";
struct Measured {
    bool ok = false;
    double seconds = 0.0;
    double peak_mb = 0.0;
};
// Wall time and peak memory of a command (its output discarded). A started process carries
// the peak of its starter until it exits, and the runner holds the generated documents: GNU
// time, itself small, starts the command and reads the peak of the largest process it
// waited for. Not ok when the command failed or GNU time is missing.
Measured run_measured(const std::vector<std::string>& command,
                      const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

}  // namespace vivuruzoriz::bench
