// A copy written for a worker leaves the open document as it was: its objects, its
// encryption and what Space Usage measures of its file.
#include "core/document/lent_copy.h"
#include "core/document/session.h"
#include "core/output/optimize.h"
#include "pdf_builder.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <exception>
#include <thread>

using namespace vivuruzoriz;

namespace {

// The copy as a command's worker takes it, on its own thread.
QByteArray take_on_worker(PdfSession& session, const mupdf::WriteOptions& options)
{
    LentCopy lent(session, options);
    QByteArray bytes;
    std::exception_ptr error;
    std::thread worker([&] {
        try {
            bytes = lent.take();
        } catch (...) {
            error = std::current_exception();
        }
    });
    worker.join();
    if (error)
        std::rethrow_exception(error);
    return bytes;
}

qint64 sum_of_parts(const optimize::SpaceUsage& usage)
{
    qint64 sum = 0;
    for (const qint64 v : usage.parts)
        sum += v;
    return sum;
}

}  // namespace

TEST(LentCopy, LeavesTheOpenDocumentAsItWas)
{
    if (!test::tool_available("qpdf"))
        GTEST_SKIP() << "qpdf isn't installed";
    QTemporaryDir dir;
    QList<test::PageSpec> pages;
    for (int i = 0; i < 30; ++i)
        pages << test::PageSpec{.items = {{72, 700, 12, "Page text that repeats on every page " + QByteArray::number(i)}}};
    const QString plain = test::write_file(dir, "plain.pdf", test::text_pdf(pages));
    const QString packed = dir.filePath("packed.pdf");
    const QString locked = dir.filePath("locked.pdf");
    ASSERT_EQ(test::run_tool("qpdf", {"--object-streams=generate", plain, packed}), 0);
    ASSERT_EQ(test::run_tool("qpdf", {"--object-streams=generate", "--encrypt", "user", "owner", "256", "--", plain,
                                      locked}),
              0);

    // What the copy-writing commands ask for: Save a smaller copy, export, compare, PDF/A.
    const mupdf::WriteOptions plain_copy{.garbage = 1, .encryption = mupdf::WriteOptions::Encryption::None};
    struct Case {
        QString path;
        std::optional<QString> password;
    };
    for (const Case& c : {Case{packed, std::nullopt}, Case{locked, QStringLiteral("user")}}) {
        SCOPED_TRACE(c.path.toStdString());
        const std::unique_ptr<PdfSession> session = PdfSession::open(c.path, c.password);
        const optimize::SpaceUsage before = optimize::space_usage(session->doc());
        const qint64 file = QFileInfo(c.path).size();
        ASSERT_EQ(sum_of_parts(before), file);

        for (int round = 0; round < 2; ++round) {
            const QByteArray copy = take_on_worker(*session, plain_copy);
            const mupdf::Document read = mupdf::Document::open_bytes(copy);
            EXPECT_FALSE(read.needs_password());
            EXPECT_EQ(read.page_count(), 30);
        }
        const optimize::SpaceUsage after = optimize::space_usage(session->doc());
        EXPECT_EQ(after.parts, before.parts);
        EXPECT_NEAR(double(sum_of_parts(after)), double(file), 0.01 * double(file));

        // The open document keeps its encryption: a save after the copies is still locked.
        const QString saved = dir.filePath("saved.pdf");
        session->doc().save(saved, {.encryption = mupdf::WriteOptions::Encryption::Keep});
        EXPECT_EQ(test::run_tool("qpdf", {"--check", "--password=user", saved}), 0);
        QByteArray listing;
        test::run_tool("qpdf", {"--show-encryption", "--password=user", saved}, &listing);
        EXPECT_EQ(listing.contains("not encrypted"), !c.password.has_value()) << listing.toStdString();
    }
}
