// Checking the two signatures of a signed 500-page document, against pdfsig on the same file.
#include "compare.h"
#include "core/mupdf/document.h"
#include "core/signing/digital.h"
#include "core/signing/providers/pkcs12.h"
#include "pdf_builder.h"
#include "test_pki.h"

#include <QFile>
#include <QStandardPaths>
#include <benchmark/benchmark.h>

using namespace vivuruzoriz;

namespace {

// Builds the input once: the lambda runs on the first call, and later calls return the stored
// path.
QString signed_file()
{
    static const QString path = [] {
        const QString dir = bench::scratch_dir();
        const QString plain = dir + QStringLiteral("/signatures_500.pdf");
        mupdf::Document::open_bytes(test::numbered_pdf(500)).save(plain, {.garbage = 3, .compress = true});
        test::TestPki& pki = test::TestPki::shared();
        const QString p12 = dir + QStringLiteral("/signatures_bench.p12");
        QFile f(p12);
        f.open(QIODevice::WriteOnly);
        f.write(test::TestPki::pkcs12(pki.alice(), QStringLiteral("pw"), {pki.root().cert}));
        // Closing flushes the PKCS#12 bytes to disk before the provider is given their path.
        f.close();
        const signing::Pkcs12Provider provider(p12, QStringLiteral("pw"));
        const QString once = dir + QStringLiteral("/signatures_500_once.pdf");
        const QString twice = dir + QStringLiteral("/signatures_500_signed.pdf");
        signing::sign_pdf(plain, once, provider, 0, QRectF(72, 72, 200, 60));
        // Signs the output of the first signing, not the plain file, so the result carries both
        // signatures. Page indexes count from zero: 0 is the first page and 499 the last of 500.
        signing::sign_pdf(once, twice, provider, 499, QRectF(72, 72, 200, 60));
        return twice;
    }();
    return path;
}

void validate_ours(benchmark::State& state)
{
    // Fetched ahead of the loop, so building and signing the document stay out of the timing.
    const QString path = signed_file();
    for (auto _ : state) {
        const auto statuses = signing::validate_signatures(path);
        // The size test comes first, so both indexes are reached only when there are exactly two
        // results.
        if (statuses.size() != 2 || !statuses[0].intact || !statuses[1].intact)
            state.SkipWithError("the signatures did not check");
    }
}

void validate_reference(benchmark::State& state)
{
    const QString path = signed_file();
    // Looked up beforehand because the loop ignores the exit code: a missing tool would otherwise
    // be timed as if it had done the work.
    if (QStandardPaths::findExecutable(QStringLiteral("pdfsig")).isEmpty()) {
        state.SkipWithError("pdfsig is not installed");
        return;
    }
    for (auto _ : state) {
        // pdfsig exits non-zero for an untrusted signer, so its exit code is not a failure.
        bench::run_reference(QStringLiteral("pdfsig"), {path});
    }
}

}  // namespace

BENCHMARK(validate_ours)->Name("validate_signatures_500_pages/ours")->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(validate_reference)->Name("validate_signatures_500_pages/reference")->Unit(benchmark::kMillisecond)->Iterations(10);
