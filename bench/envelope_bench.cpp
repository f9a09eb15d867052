// Building a 300 MB security envelope (40 files of random bytes, the largest 100 MB) with
// a password and for a certificate: peak memory of a child process that does only that,
// and how far it rose over what the process held before.
#include "compare.h"
#include "core/security/envelope.h"
#include "test_pki.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>

namespace vivuruzoriz::bench {
namespace {

// envelope() sets this variable on the copy of the program it starts. Its value is the whole job:
// kind, target path and input paths, one per line.
constexpr const char* CHILD_ENV = "VIVURUZORIZ_ENVELOPE_BENCH";
constexpr qint64 MB = 1024 * 1024;
constexpr int FILES = 40;

// The envelope's files, made once per run: incompressible, so nothing shrinks them.
QStringList input_files()
{
    // The initialiser runs on the first call and its result is kept, so both benchmarks read the
    // same files. An empty list after a failed open is kept too and not tried again.
    static QStringList files = [] {
        QDir dir(scratch_dir());
        dir.mkpath(QStringLiteral("envelope-in"));
        QStringList out;
        QByteArray chunk(int(MB), '\0');
        // The 39 smaller files share 200 MB: 209,715,200 / 39 gives 5,377,312 bytes each. The
        // division drops 32 bytes, so the set is that much short of 300 MB.
        const qint64 rest = (300 * MB - 100 * MB) / (FILES - 1);
        for (int i = 0; i < FILES; ++i) {
            const QString path = dir.filePath(QStringLiteral("envelope-in/part-%1.bin").arg(i));
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly))
                return QStringList();
            // Part 0 gets the 100 MB. A smaller part takes five full chunks and a last one cut by
            // the min to 134,432 bytes; left then falls below zero, which ends the loop.
            for (qint64 left = i == 0 ? 100 * MB : rest; left > 0; left -= chunk.size()) {
                // fillRange counts 32-bit words, hence the division by 4. Filling again for each
                // chunk keeps a compressor from finding repeated megabytes.
                QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(chunk.data()), chunk.size() / 4);
                f.write(chunk.constData(), std::min<qint64>(left, chunk.size()));
            }
            out << path;
        }
        return out;
    }();
    return files;
}

void child(const QString& spec)
{
    const QStringList parts = spec.split(QLatin1Char('\n'));
    const QString target = parts.value(1);
    AnyProtection protection;
    if (parts.value(0) == QLatin1String("certificate")) {
        protection = CertificateProtection{{test::TestPki::shared().alice().cert}};
    } else {
        Protection p;
        p.open_password = QStringLiteral("open sesame");
        protection = p;
    }
    const QStringList files = parts.mid(2);
    // The peak so far (VmHWM) is what start-up left; the envelope's growth is measured from it.
    const double before = peak_rss_mb();
    try {
        security::make_envelope(target, files, protection);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "the envelope failed: %s\n", e.what());
        std::_Exit(2);
    }
    // The peak never falls, so growth is zero or more. The words must alternate name and value,
    // since envelope() reads them back in pairs.
    std::printf("peak %.1f growth %.1f\n", peak_rss_mb(), peak_rss_mb() - before);
    std::fflush(stdout);
    // _Exit runs no destructors and flushes no stdio buffers, so the figures would be lost without
    // the fflush before it.
    std::_Exit(0);
}

const bool g_child = register_child(CHILD_ENV, child);

void envelope(benchmark::State& state, const char* kind)
{
    // Made here in the parent and before the timed loop, so writing the inputs counts neither in
    // the child's peak nor in the time.
    const QStringList files = input_files();
    if (files.size() != FILES) {
        state.SkipWithError("the input files could not be made");
        return;
    }
    const QString target = QDir(scratch_dir()).filePath(QStringLiteral("envelope-%1.pdf").arg(kind));
    std::map<std::string, double> figures;
    for (auto _ : state) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QLatin1String(CHILD_ENV), (QStringList{QLatin1String(kind), target} + files).join(QLatin1Char('\n')));
        p.setProcessEnvironment(env);
        // Only stderr is passed through; stdout stays captured, as the figures are parsed from it.
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QCoreApplication::applicationFilePath(), {});
        if (!p.waitForFinished(-1) || p.exitCode() != 0) {
            state.SkipWithError("the child failed");
            return;
        }
        const QList<QByteArray> words = p.readAllStandardOutput().simplified().split(' ');
        // "peak 410.0 growth 95.5" becomes two entries, peak and growth. The i + 1 bound leaves
        // out a last word that has no value.
        for (int i = 0; i + 1 < words.size(); i += 2)
            figures[words[i].toStdString()] = words[i + 1].toDouble();
    }
    QFile::remove(target);
    state.counters["peak_mb"] = figures["peak"];
    state.counters["growth_mb"] = figures["growth"];
}

void envelope_password(benchmark::State& state) { envelope(state, "password"); }
void envelope_certificate(benchmark::State& state) { envelope(state, "certificate"); }

BENCHMARK(envelope_password)->Name("envelope_300mb_password")->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(envelope_certificate)->Name("envelope_300mb_certificate")->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace vivuruzoriz::bench
