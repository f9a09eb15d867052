// A full write recurses along chains of objects, so it runs on a thread with a deep stack.
// Under a memory limit that thread may not fit: a smaller one is taken, and when none fits
// the save says so, never running on the caller's ordinary stack (which a long chain
// overflows).
#include "core/base/errors.h"
#include "core/mupdf/document.h"
#include "long_outline.h"
#include "pdf_builder.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

using namespace vivuruzoriz;

namespace {

constexpr int BOOKMARKS = 300000;

qint64 address_space_bytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').first().toLongLong() * 1024;
    return -1;
}

// In the child process: source is opened, then the process may grow by `room` bytes only,
// then it is saved to target. Exits 0 once saved; 3 with the message when the save refused.
[[noreturn]] void save_with_room(const QString& source, const QString& target, qint64 room)
{
    mupdf::Document doc = mupdf::Document::open_file(source);
    const qint64 now = address_space_bytes();
    if (now < 0)
        _exit(4);
    const struct rlimit limit {rlim_t(now + room), rlim_t(now + room)};
    if (::setrlimit(RLIMIT_AS, &limit) != 0)
        _exit(5);
    try {
        doc.save(target, {.garbage = 1});
    } catch (const PdfError& e) {
        std::fprintf(stderr, "%s\n", e.message().toUtf8().constData());
        _exit(3);
    }
    _exit(0);
}

}  // namespace

TEST(DeepStack, ASaveUnderAMemoryLimitTakesASmallerStackOrSaysMemoryIsShort)
{
    // Forked where it stands, so the child writes where the parent reads.
    GTEST_FLAG_SET(death_test_style, "fast");
    QTemporaryDir dir;
    const QString long_outline = test::write_file(dir, QStringLiteral("long.pdf"), test::flat_outline_pdf(BOOKMARKS, 1));
    const QString small = test::write_file(dir, QStringLiteral("small.pdf"), test::numbered_pdf(1));
    const QString saved = dir.filePath(QStringLiteral("saved.pdf"));

    // No room for a stack of 1 GiB, room for one of 512 MiB.
    EXPECT_EXIT(save_with_room(long_outline, saved, qint64(800) << 20), testing::ExitedWithCode(0), "");
    if (test::tool_available(QStringLiteral("qpdf"))) {
        EXPECT_EQ(test::qpdf_page_count(saved), 1);
    }

    // No room for any deep stack.
    EXPECT_EXIT(save_with_room(small, dir.filePath(QStringLiteral("small-saved.pdf")), qint64(40) << 20),
                testing::ExitedWithCode(3), "There isn't enough memory to do this");
}
