#include "core/base/errors.h"
#include "core/base/error_log.h"
#include "error_notes.h"
#include "pdf_builder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace vivuruzoriz;

namespace {

std::exception_ptr make_error(const QString& text)
{
    return std::make_exception_ptr(PdfError(text));
}

void write_size(const QString& path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(size, 'x'));
}

}  // namespace

TEST(ErrorLog, RecordHasHeaderCausesAndTypeAtTheEnd)
{
    QTemporaryDir root;
    std::exception_ptr error;
    try {
        try {
            throw std::out_of_range("index 7");
        } catch (...) {
            std::throw_with_nested(PdfError(QStringLiteral("Couldn't move the page.")));
        }
    } catch (...) {
        error = std::current_exception();
    }
    const QString path = log_exception(root.path(), QStringLiteral("Move Pages"), error);
    EXPECT_EQ(path, root.path() + QStringLiteral("/logs/vivuruzoriz.log"));
    const QString text = QString::fromUtf8(test::read_file(path));
    EXPECT_TRUE(text.startsWith(QStringLiteral("\n=== "))) << text.toStdString();
    const QString header = text.section(QLatin1Char('\n'), 1, 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^=== \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d Move Pages$"))
                    .match(header).hasMatch()) << header.toStdString();
    const qsizetype inner = text.indexOf(QStringLiteral("std::out_of_range: index 7"));
    const qsizetype outer = text.indexOf(QStringLiteral("Couldn't move the page."));
    EXPECT_GE(inner, 0);
    EXPECT_GT(outer, inner) << "the error itself comes last, after its cause";
    EXPECT_TRUE(text.trimmed().endsWith(QStringLiteral("Couldn't move the page.")));

    log_exception(root.path(), QStringLiteral("Second"), make_error(QStringLiteral("again")));
    const QString both = QString::fromUtf8(test::read_file(path));
    EXPECT_TRUE(both.startsWith(text)) << "records are appended";
    EXPECT_TRUE(both.contains(QStringLiteral(" Second\n")));
}

TEST(ErrorLog, RotatesOnlyAboveTheLimit)
{
    struct Case {
        qint64 size;
        bool rotated;
    };
    for (const Case c : {Case{1000000, false}, Case{1000001, true}, Case{10, false}}) {
        QTemporaryDir root;
        const QString path = log_path(root.path());
        const QString old = root.path() + QStringLiteral("/logs/vivuruzoriz.old.log");
        write_size(path, c.size);
        write_size(old, 3);  // an older generation is replaced
        log_exception(root.path(), QStringLiteral("Print"), make_error(QStringLiteral("boom")));
        SCOPED_TRACE(c.size);
        if (c.rotated) {
            EXPECT_EQ(QFileInfo(old).size(), c.size);
            EXPECT_TRUE(test::read_file(path).startsWith("\n=== "));
        } else {
            EXPECT_EQ(QFileInfo(old).size(), 3);
            EXPECT_GT(QFileInfo(path).size(), c.size);
        }
    }
}

TEST(ErrorLog, UnwritableFolderStillGivesThePath)
{
    QTemporaryDir root;
    // "logs" exists as a file, so the folder cannot be made.
    QFile blocker(root.path() + QStringLiteral("/logs"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_EQ(log_exception(root.path(), QStringLiteral("Save"), make_error(QStringLiteral("x"))),
              root.path() + QStringLiteral("/logs/vivuruzoriz.log"));
}

TEST(ErrorLog, KindAndTextOfErrors)
{
    EXPECT_EQ(error_kind(make_error(QStringLiteral("a"))), QStringLiteral("PdfError"));
    EXPECT_EQ(error_kind(std::make_exception_ptr(std::runtime_error("b"))), QStringLiteral("runtime_error"));
    EXPECT_EQ(error_text(std::make_exception_ptr(std::runtime_error("b"))), QStringLiteral("b"));
    EXPECT_EQ(error_kind(std::make_exception_ptr(42)), QStringLiteral("int"));
    EXPECT_EQ(error_text(std::make_exception_ptr(42)), QString());
}

TEST(ErrorLog, RecoveredFailureIsLoggedWithCauseAndReasonAndRepeatsCoalesce)
{
    test::NotesInto notes;
    for (int i = 0; i < 25; ++i)
        log_recovered(QStringLiteral("Reading a link"), make_error(QStringLiteral("object %1 is broken").arg(i)),
                      QStringLiteral("The others are still read."));
    const QString log = notes.log();
    // The first one in full, then a count at ten; the other 23 only counted.
    EXPECT_EQ(log.count(QStringLiteral("\n=== ")), 2) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral(" Reading a link\nvivuruzoriz::PdfError: object 0 is broken\n"
                                            "Went on: The others are still read.\n")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral(" Reading a link (10 times)\nvivuruzoriz::PdfError: object 9 is broken")))
        << log.toStdString();
    EXPECT_EQ(note_counts().written, 2);
    EXPECT_EQ(note_counts().coalesced, 23);
}

TEST(ErrorLog, ManyDifferentNotesAreBoundedAndTheRestCounted)
{
    test::NotesInto notes;
    for (int i = 0; i < 500; ++i)
        log_note(QStringLiteral("PDF library warning"), QStringLiteral("cannot load object %1").arg(i));
    const qsizetype records = notes.log().count(QStringLiteral("\n=== "));
    EXPECT_GT(records, 0);
    EXPECT_LE(records, 50);
    EXPECT_EQ(note_counts().written + note_counts().coalesced, 500);
}

TEST(ErrorLog, DetailOfAPdfErrorGoesToTheLog)
{
    QTemporaryDir root;
    const auto error = std::make_exception_ptr(
        PdfError(QStringLiteral("The file is damaged."), QStringLiteral("zlib error: invalid stored block lengths")));
    EXPECT_EQ(error_text(error), QStringLiteral("The file is damaged."));
    EXPECT_EQ(error_detail(error), QStringLiteral("zlib error: invalid stored block lengths"));
    EXPECT_EQ(error_detail(make_error(QStringLiteral("plain"))), QString());
    log_exception(root.path(), QStringLiteral("Open"), error);
    EXPECT_TRUE(QString::fromUtf8(test::read_file(log_path(root.path())))
                    .contains(QStringLiteral("vivuruzoriz::PdfError: The file is damaged.\n"
                                             "  Detail: zlib error: invalid stored block lengths")));
}
