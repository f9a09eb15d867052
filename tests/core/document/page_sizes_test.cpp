#include "core/document/session.h"
#include "core/document/page_sizes.h"
#include "core/pages/page_structure.h"
#include "pdf_builder.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;

namespace {

std::unique_ptr<PdfSession> open_sized(const QTemporaryDir& dir, const QString& name, const QList<QSizeF>& sizes)
{
    QList<test::PageSpec> pages;
    for (const QSizeF& size : sizes) {
        test::PageSpec p;
        p.width = size.width();
        p.height = size.height();
        pages.append(p);
    }
    return PdfSession::open(test::write_file(dir, name, test::text_pdf(pages)));
}

}  // namespace

TEST(PageSizes, BelongToTheSessionNotToItsAddress)
{
    QTemporaryDir dir;
    // Each session is freed before the next is made, which often lands at the same address.
    for (int i = 1; i <= 6; ++i) {
        SCOPED_TRACE(i);
        const QList<QSizeF> sizes{{100.0 + 50 * i, 200}, {200, 300}};
        auto session = open_sized(dir, QStringLiteral("doc%1.pdf").arg(i), sizes);
        EXPECT_EQ(page_sizes(*session), sizes);
    }
}

TEST(PageSizes, FollowPageChangesAndARestoredSnapshot)
{
    QTemporaryDir dir;
    auto session = open_sized(dir, QStringLiteral("doc.pdf"), {{600, 800}, {300, 400}, {500, 500}});
    ASSERT_EQ(page_sizes(*session), (QList<QSizeF>{{600, 800}, {300, 400}, {500, 500}}));
    const QByteArray before = session->snapshot();

    remap_page_sizes(*session, rotate_pages(*session, {1}, 90));
    EXPECT_EQ(page_sizes(*session), (QList<QSizeF>{{600, 800}, {400, 300}, {500, 500}}));
    remap_page_sizes(*session, insert_blank_page(*session, 0, QSizeF(100, 150)));
    EXPECT_EQ(page_sizes(*session), (QList<QSizeF>{{100, 150}, {600, 800}, {400, 300}, {500, 500}}));
    remap_page_sizes(*session, delete_pages(*session, {1}).second);
    EXPECT_EQ(page_sizes(*session), (QList<QSizeF>{{100, 150}, {400, 300}, {500, 500}}));

    // A content change that moves one page's boxes: that page alone is read again.
    rotate_pages(*session, {0}, 90);
    reread_page_size(*session, 0);
    reread_page_size(*session, 7);  // no such page: nothing happens
    EXPECT_EQ(page_sizes(*session), (QList<QSizeF>{{150, 100}, {400, 300}, {500, 500}}));

    // Undo by snapshot puts back another document in the same session.
    session->restore_snapshot(before);
    EXPECT_EQ(page_sizes(*session), (QList<QSizeF>{{600, 800}, {300, 400}, {500, 500}}));
}
