// Recognizing 20 scanned pages at 300 dpi and writing the word layer, against mutool's
// own OCR output; and how many of the printed words pdftotext finds afterwards. One dense
// two-column page against the tesseract program, stored at its resolution and at none. Ours runs without OMP_THREAD_LIMIT, as
// users run it; the references with it (compare.h).
#include "compare.h"
#include "core/diagnostics/component_checks.h"
#include "core/mupdf/document.h"
#include "core/recognition/ocr.h"
#include "pdf_builder.h"
#include "producers.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcessEnvironment>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

using namespace vivuruzoriz;

namespace {

// Shared by the sample file, both 20-page runs and the recall count, so they stay in step when it
// changes. The benchmark names further down spell out 20 on their own.
constexpr int PAGES = 20;

// Plain English prose in lines of a dozen words, different on every page.
QList<QByteArray> page_lines(int page)
{
    // Entries hold no blanks or punctuation: ocr_word_recall splits the lines at blanks and
    // compares whole words exactly, so an entry such as "year," would need its comma read too.
    static const QList<QByteArray> words{
        "the", "quarterly", "report", "shows", "revenue", "growth", "across", "every", "region", "while",
        "operating", "costs", "remained", "stable", "customers", "received", "their", "orders", "within",
        "three", "business", "days", "management", "expects", "similar", "results", "next", "year",
        "because", "demand", "continues", "strong", "in", "markets", "where", "we", "invested", "early",
        "service", "contract", "payment", "invoice", "number", "signed", "copy", "attached", "below"};
    QList<QByteArray> lines;
    // The seed depends on the page number alone. That lets ocr_word_recall call page_lines again
    // and get the printed text back without it being stored. Page 0 starts from 7919, page 1 from
    // 15838.
    quint32 seed = 7919u * quint32(page + 1);
    // 28 lines of 11 words make 308 words a page, 6,160 over the 20 pages. The line count is tied
    // to the spacing in sample_file.
    for (int l = 0; l < 28; ++l) {
        QByteArray line;
        for (int w = 0; w < 11; ++w) {
            // A linear congruential step that wraps at 32 bits. The upper half picks the word,
            // because the low bits of such a generator repeat after a short cycle. On page 0 the
            // first step gives 2773757436; shifted by 16 that is 42324, and 42324 % 47 = 24, the
            // word "similar".
            seed = seed * 1103515245u + 12345u;
            line += (w ? " " : "") + words[int((seed >> 16) % quint32(words.size()))];
        }
        lines << line;
    }
    return lines;
}

// Builds the scans on the first call and hands back the same path afterwards. Both 20-page runs
// call it ahead of their timed loop, so making the file is not measured.
QString sample_file()
{
    static const QString path = [] {
        QList<test::PageSpec> specs;
        for (int p = 0; p < PAGES; ++p) {
            test::PageSpec spec;
            // Lines start at y = 740 and go down by 24, so the 28th stands at 740 - 27 * 24 = 92.
            // A 32nd line would land at -4.
            double y = 740;
            for (const QByteArray& line : page_lines(p)) {
                spec.items.append({60, y, 12, line, p % 2 ? "F2" : "F1"});
                y -= 24;
            }
            specs << spec;
        }
        // The typeset document stays in memory. What goes to disk is made from it by picture_pdf,
        // and that is the file both programs are given.
        const mupdf::Document text = mupdf::Document::open_bytes(test::text_pdf(specs));
        QList<int> all;
        for (int i = 0; i < PAGES; ++i)
            all << i;
        const QString p = bench::scratch_dir() + QStringLiteral("/scans.pdf");
        QFile f(p);
        if (f.open(QIODevice::WriteOnly))
            f.write(checks::picture_pdf(text, all, 200));
        return p;
    }();
    return path;
}

// The hand-over between two benchmarks: ocr_pages_ours writes this file and ocr_word_recall reads
// it, so the first must have run before the second.
QString ours_output() { return bench::scratch_dir() + QStringLiteral("/scans-ocr.pdf"); }

// The timed part covers the whole job, as it does for mutool: reading the file, recognizing,
// inserting the words and saving. Looking up the language data and making the sample stay outside.
void ocr_pages_ours(benchmark::State& state)
{
    const auto tessdata = ocr::find_tessdata();
    if (!tessdata) {
        state.SkipWithError("no Tesseract language data");
        return;
    }
    const QString path = sample_file();
    for (auto _ : state) {
        QFile in(path);
        in.open(QIODevice::ReadOnly);
        const QByteArray bytes = in.readAll();
        QList<int> all;
        for (int i = 0; i < PAGES; ++i)
            all << i;
        const ocr::PageWords words = ocr::recognize_pages(bytes, all, QStringLiteral("eng"), 300, tessdata);
        // Recognition takes the raw bytes and returns just words by page, so the same bytes are
        // opened here as a document to receive them.
        mupdf::Document doc = mupdf::Document::open_bytes(bytes);
        // The map's key is the page index. A page without an entry gets no word layer and is saved
        // as it was.
        for (auto it = words.cbegin(); it != words.cend(); ++it)
            ocr::insert_ocr_text_doc(doc, it.key(), it.value());
        doc.save(ours_output(), {.garbage = 1, .compress = true});
    }
}

void ocr_pages_reference(benchmark::State& state)
{
    const auto tessdata = ocr::find_tessdata();
    const QString path = sample_file();
    for (auto _ : state) {
        // Resolution, language and data folder match what ocr_pages_ours passes, and the ocr.pdf
        // format makes mutool write a PDF with recognized text as well. Its process start is part
        // of the time.
        if (!bench::run_reference(bench::mutool(),
                                  {"draw", "-q", "-r", "300", "-t", "eng", "-d", tessdata.value_or(QString()), "-o",
                                   bench::scratch_dir() + QStringLiteral("/mutool-ocr.pdf"), "-F", "ocr.pdf", path}))
            state.SkipWithError("mutool draw failed");
    }
}

// Share of the printed words (counted with repeats) that pdftotext reads from our output.
void ocr_word_recall(benchmark::State& state)
{
    for (auto _ : state) {
        QProcess p;
        p.start(QStringLiteral("pdftotext"), {ours_output(), QStringLiteral("-")});
        // waitForFinished also returns false when the program could not be started, so this one
        // test covers a missing pdftotext. The -1 means no time limit.
        if (!p.waitForFinished(-1) || p.exitCode() != 0) {
            state.SkipWithError("pdftotext is missing or failed (it reads what ocr_20_pages/ours wrote)");
            return;
        }
        // How many times each word was read, over the whole document. Page and position play no
        // part, so a word read on the wrong page still counts.
        std::map<QString, int> found;
        for (const QString& w : QString::fromUtf8(p.readAllStandardOutput())
                                    .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
            ++found[w];
        int printed = 0;
        int matched = 0;
        for (int page = 0; page < PAGES; ++page)
            for (const QByteArray& line : page_lines(page))
                for (const QByteArray& w : line.split(' ')) {
                    ++printed;
                    // A word that was not read is inserted here with 0 and so does not match. Each
                    // match uses up one reading: "report" printed three times and read twice gives
                    // 2 of 3.
                    int& left = found[QString::fromLatin1(w)];
                    if (left > 0) {
                        --left;
                        ++matched;
                    }
                }
        // The divisor cannot be zero, as page_lines yields a fixed 6,160 words. 6,006 matches
        // would give 97.5.
        const double recall = 100.0 * matched / printed;
        state.counters["word_recall_percent"] = recall;
        std::printf("ocr_accuracy: word recall %.1f %% (%d of %d printed words)\n", recall, matched, printed);
    }
}

// An empty page scanned at 200 dpi with strong noise: the picture, and the same wrapped by
// img2pdf. Empty paths when ImageMagick or img2pdf is missing.
struct NoisyPage {
    QString picture;
    QString pdf;
    // Handed to both makers below for the reason of a failure; noisy_blank_ours shows it as its
    // skip message.
    QString why;
};

const NoisyPage& noisy_page()
{
    // Static so that the folder outlives this call: QTemporaryDir deletes its files when
    // destroyed, and the paths in the page below must hold for both benchmarks.
    static QTemporaryDir dir;
    static const NoisyPage page = [] {
        NoisyPage p;
        p.picture = test::noisy_paper_png(dir, QStringLiteral("noisy-blank.png"), 200, &p.why);
        if (!p.picture.isEmpty())
            p.pdf = test::img2pdf_pdf(dir, QStringLiteral("noisy-blank.pdf"), {p.picture}, &p.why);
        return p;
    }();
    return page;
}

void noisy_blank_ours(benchmark::State& state)
{
    const auto tessdata = ocr::find_tessdata();
    const NoisyPage& page = noisy_page();
    if (!tessdata || page.pdf.isEmpty()) {
        // qPrintable points into a temporary that lives until the end of this statement, so it has
        // to stay inside the call and not move to a variable.
        state.SkipWithError(tessdata ? qPrintable(page.why) : "no Tesseract language data");
        return;
    }
    // The file is read ahead of the loop, so unlike ocr_pages_ours the time here is recognition
    // alone.
    QFile in(page.pdf);
    in.open(QIODevice::ReadOnly);
    const QByteArray bytes = in.readAll();
    qsizetype words = 0;
    // value(0) gives an empty list when page 0 has no entry, which counts as 0 words. The sheet
    // carries no text, so a word found here is noise taken for print.
    for (auto _ : state)
        words = ocr::recognize_pages(bytes, {0}, QStringLiteral("eng"), ocr::DEFAULT_DPI, tessdata).value(0).size();
    std::printf("ocr_noisy_blank_page: %lld words found (ours)\n", static_cast<long long>(words));
}

void noisy_blank_reference(benchmark::State& state)
{
    const NoisyPage& page = noisy_page();
    if (page.picture.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("tesseract")).isEmpty()) {
        state.SkipWithError("the tesseract command or ImageMagick is missing");
        return;
    }
    QByteArray text;
    for (auto _ : state) {
        QProcess p;
        p.setProcessEnvironment(bench::reference_environment());
        p.start(QStringLiteral("tesseract"), {page.picture, QStringLiteral("-")});
        p.waitForFinished(-1);
        text = p.readAllStandardOutput();
    }
    std::printf("ocr_noisy_blank_page: %lld words found (tesseract)\n",
                static_cast<long long>(QString::fromUtf8(text).split(QRegularExpression(QStringLiteral("\\s+")),
                                                                      Qt::SkipEmptyParts)
                                           .size()));
}

// ---- One dense 300 dpi page: our recognition against the tesseract program ----
//
// The same picture, a two-column page of prose set by pdflatex and rendered gray at 300 dpi
// (about 1,100 words): tesseract reads the PNG, ours the PDF img2pdf wraps it in. Each runs
// as its own process under GNU time. Ours also tells how much of what recognition took it
// still holds once it gave memory back, as the window does.

constexpr const char* ONE_PAGE_CHILD_ENV = "VIVURUZORIZ_BENCH_OCR_ONE_PAGE";

struct OnePage {
    QString picture;
    QString pdf;
    QString why;
};

const OnePage& one_page()
{
    static QTemporaryDir dir;
    static const OnePage page = [] {
        OnePage p;
        p.picture = test::two_column_prose_png(dir, QStringLiteral("columns-300.png"), 300, &p.why);
        if (!p.picture.isEmpty())
            p.pdf = test::img2pdf_pdf(dir, QStringLiteral("columns-300.pdf"), {p.picture}, &p.why);
        return p;
    }();
    return page;
}

// Resident memory of this process in MB. A line "VmRSS: 204800 kB" is cut after its name, trimmed
// and split to "204800", which gives 200. Without a readable status file the result is 0.
double rss_mb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0.0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0.0;
}

// The child: the PDF recognized as the Recognize Text command does it; what it still holds
// afterwards goes to the report file.
const bool g_one_page_child = bench::register_child(ONE_PAGE_CHILD_ENV, [](const QString& value) {
    // The value holds paths separated by line breaks: the PDF, the report file and, if wanted, a
    // file for the words. ocr_one_page_ours sends two of them, ocr_wide_page_ours three.
    const QStringList files = value.split(QLatin1Char('\n'));
    // Failure is the starting assumption: an exception, too few words or an unwritten report
    // leaves it at 1.
    int status = 1;
    try {
        QFile in(files.value(0));
        const QByteArray bytes = in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
        // Taken after the PDF is in memory, so its bytes do not count as growth. The word list is
        // still alive at the second reading and does count.
        const double before = rss_mb();
        const QList<ocr::OcrWord> found = ocr::recognize_pages(bytes, {0}, QStringLiteral("eng"), 300).value(0);
        const qsizetype words = found.size();
        ocr::release_recognition_memory();
        if (files.size() > 2) {
            QStringList texts;
            for (const ocr::OcrWord& w : found)
                texts << w.text;
            QFile list(files.value(2));
            if (list.open(QIODevice::WriteOnly))
                list.write(texts.join(QLatin1Char(' ')).toUtf8());
        }
        QFile report(files.value(1));
        // The page has about 1,100 words. With 100 or fewer the recognition did not really work,
        // and its memory figure would look better than it is.
        if (words > 100 && report.open(QIODevice::WriteOnly))
            status = report.write(QByteArray::number(rss_mb() - before)) > 0 ? 0 : 1;
        std::fprintf(stderr, "ocr two-column page: %lld words\n", static_cast<long long>(words));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ocr two-column page failed: %s\n", e.what());
    }
    std::fflush(stderr);
    // _Exit skips static destructors and does not flush stdio, hence the fflush before it. The
    // report and word files were already closed when their QFile objects went out of scope.
    std::_Exit(status);
});

// Starts this same program again with the child variable set, so peak memory belongs to one
// recognition and not to the benchmarks that ran before. The time includes the start of the
// process, as it does for tesseract.
void ocr_one_page_ours(benchmark::State& state)
{
    const OnePage& page = one_page();
    if (page.pdf.isEmpty() || !ocr::find_tessdata() || !QFile::exists(QLatin1String(bench::GNU_TIME))) {
        state.SkipWithError(page.pdf.isEmpty() ? qPrintable(page.why) : "no Tesseract language data or GNU time");
        return;
    }
    const QString report = bench::scratch_dir() + QStringLiteral("/ocr-one-page-kept");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A limit set in the runner's own environment would otherwise be inherited and hold our
    // recognition to fewer threads than users get.
    env.remove(QStringLiteral("OMP_THREAD_LIMIT"));
    env.insert(QLatin1String(ONE_PAGE_CHILD_ENV), page.pdf + '\n' + report);
    bench::Measured m;
    for (auto _ : state) {
        m = bench::run_measured({QCoreApplication::applicationFilePath().toStdString()}, env);
        if (!m.ok) {
            state.SkipWithError("recognition failed");
            return;
        }
        state.SetIterationTime(m.seconds);
    }
    state.counters["peak_mb"] = m.peak_mb;
    QFile kept(report);
    // The child's report is a plain number in MB: its memory after giving back, less that before
    // recognition.
    if (kept.open(QIODevice::ReadOnly))
        state.counters["growth_mb"] = kept.readAll().toDouble();
}

void ocr_one_page_reference(benchmark::State& state)
{
    const OnePage& page = one_page();
    const QString tesseract = QStandardPaths::findExecutable(QStringLiteral("tesseract"));
    if (page.picture.isEmpty() || tesseract.isEmpty() || !QFile::exists(QLatin1String(bench::GNU_TIME))) {
        state.SkipWithError("the tesseract command, GNU time or the page's picture is missing");
        return;
    }
    bench::Measured m;
    for (auto _ : state) {
        m = bench::run_measured({tesseract.toStdString(), page.picture.toStdString(), "-"},
                                bench::reference_environment());
        if (!m.ok) {
            state.SkipWithError("tesseract failed");
            return;
        }
        state.SetIterationTime(m.seconds);
    }
    state.counters["peak_mb"] = m.peak_mb;
}

// ---- The same picture stored without a resolution ----
//
// img2pdf takes a picture that declares no resolution at 96 pixels an inch, as phone pictures
// usually come: the page is then 26 inches wide. Ours must read the picture's own pixels, not
// the page at 300 dpi; the words are compared with what the tesseract program reads from the
// picture itself.

const QString& wide_page_pdf()
{
    // Worked out once, and a failure is remembered too: an empty path stays empty for the rest of
    // the run.
    static const QString path = [] {
        const OnePage& page = one_page();
        if (page.picture.isEmpty())
            return QString();
        const QString out = bench::scratch_dir() + QStringLiteral("/columns-96ppi.pdf");
        QProcess p;
        // The forced 96 dpi changes the page size, not the pixels. A picture 2,550 pixels wide
        // becomes a page of 26.6 inches, which drawn at 300 dpi would be some 7,970 pixels across.
        p.start(QStringLiteral("img2pdf"), {QStringLiteral("--imgsize"), QStringLiteral("96dpix96dpi"), page.picture,
                                            QStringLiteral("-o"), out});
        return p.waitForFinished(-1) && p.exitCode() == 0 ? out : QString();
    }();
    return path;
}

QStringList words_of(const QByteArray& text)
{
    return QString::fromUtf8(text).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

// Words of `ours` also in `theirs`, counted with repeats.
int shared_words(const QStringList& ours, const QStringList& theirs)
{
    // Works like the count in ocr_word_recall and ignores order. Ours "a a b" against theirs "a b
    // c" shares 2: the second "a" finds nothing left.
    std::map<QString, int> left;
    for (const QString& w : theirs)
        ++left[w];
    int shared = 0;
    for (const QString& w : ours) {
        int& n = left[w];
        if (n > 0) {
            --n;
            ++shared;
        }
    }
    return shared;
}

QString wide_reference_words() { return bench::scratch_dir() + QStringLiteral("/columns-96ppi-tesseract.txt"); }

void ocr_wide_page_ours(benchmark::State& state)
{
    const QString pdf = wide_page_pdf();
    if (pdf.isEmpty() || !ocr::find_tessdata() || !QFile::exists(QLatin1String(bench::GNU_TIME))) {
        state.SkipWithError(pdf.isEmpty() ? "img2pdf or the page's picture is missing"
                                          : "no Tesseract language data or GNU time");
        return;
    }
    const QString report = bench::scratch_dir() + QStringLiteral("/ocr-wide-page-kept");
    const QString list = bench::scratch_dir() + QStringLiteral("/ocr-wide-page-words");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("OMP_THREAD_LIMIT"));
    // The third path makes the child write its words as well, which the comparison after the loop
    // reads.
    env.insert(QLatin1String(ONE_PAGE_CHILD_ENV), pdf + '\n' + report + '\n' + list);
    bench::Measured m;
    for (auto _ : state) {
        m = bench::run_measured({QCoreApplication::applicationFilePath().toStdString()}, env);
        if (!m.ok) {
            state.SkipWithError("recognition failed");
            return;
        }
        state.SetIterationTime(m.seconds);
    }
    state.counters["peak_mb"] = m.peak_mb;
    QFile ours_file(list);
    QFile theirs_file(wide_reference_words());
    // Without the reference's word file the comparison line is left out; time and peak memory are
    // still reported.
    if (ours_file.open(QIODevice::ReadOnly) && theirs_file.open(QIODevice::ReadOnly)) {
        const QStringList ours = words_of(ours_file.readAll());
        const QStringList theirs = words_of(theirs_file.readAll());
        std::printf("ocr_scan_96ppi: %lld words (ours), %lld (tesseract), %d of ours also in tesseract's\n",
                    static_cast<long long>(ours.size()), static_cast<long long>(theirs.size()),
                    shared_words(ours, theirs));
    }
}

void ocr_wide_page_reference(benchmark::State& state)
{
    const OnePage& page = one_page();
    const QString tesseract = QStandardPaths::findExecutable(QStringLiteral("tesseract"));
    if (page.picture.isEmpty() || tesseract.isEmpty() || !QFile::exists(QLatin1String(bench::GNU_TIME))) {
        state.SkipWithError("the tesseract command, GNU time or the page's picture is missing");
        return;
    }
    bench::Measured m;
    for (auto _ : state) {
        m = bench::run_measured({tesseract.toStdString(), page.picture.toStdString(), "-"},
                                bench::reference_environment());
        if (!m.ok) {
            state.SkipWithError("tesseract failed");
            return;
        }
        state.SetIterationTime(m.seconds);
    }
    state.counters["peak_mb"] = m.peak_mb;
    // Its words, for ours to be compared with (read outside the measured run).
    QProcess p;
    // A second, untimed start whose output is kept for ocr_wide_page_ours.
    p.setProcessEnvironment(bench::reference_environment());
    p.start(tesseract, {page.picture, QStringLiteral("-")});
    p.waitForFinished(-1);
    QFile out(wide_reference_words());
    if (out.open(QIODevice::WriteOnly))
        out.write(p.readAllStandardOutput());
}

}  // namespace

// Registered ahead of ours because benchmarks run in the order of registration by default, and
// ours reads the word file this one leaves.
BENCHMARK(ocr_wide_page_reference)
    ->Name("ocr_scan_96ppi/reference")
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK(ocr_wide_page_ours)
    ->Name("ocr_scan_96ppi/ours")
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK(ocr_one_page_reference)
    ->Name("ocr_two_column_page_300dpi/reference")
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK(ocr_one_page_ours)
    ->Name("ocr_two_column_page_300dpi/ours")
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
// No manual time from here on: the work, or the wait for the other program, happens inside the
// loop, where the library's own clock sees it.
BENCHMARK(noisy_blank_ours)->Name("ocr_noisy_blank_page/ours")->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(noisy_blank_reference)->Name("ocr_noisy_blank_page/reference")->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(ocr_pages_ours)->Name("ocr_20_pages/ours")->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(ocr_pages_reference)->Name("ocr_20_pages/reference")->Unit(benchmark::kSecond)->Iterations(1);
// Has to come after ocr_20_pages/ours, whose output it reads. Filtered to run alone, it depends on
// that file being there already.
BENCHMARK(ocr_word_recall)->Name("ocr_20_pages/accuracy")->Iterations(1);
