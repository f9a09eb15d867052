#pragma once
// A shown page view over a generated document, for the page view's tests.
#include "core/document/session.h"
#include "pdf_builder.h"
#include "ui/viewer/page_view.h"

#include <QApplication>
#include <QScrollBar>
#include <QTemporaryDir>
#include "qtest_checks.h"
#include <gtest/gtest.h>

#include <memory>

namespace vivuruzoriz::test {

inline QList<PageSpec> letter_pages(int count)
{
    QList<PageSpec> pages;
    for (int i = 0; i < count; ++i) {
        PageSpec p;
        p.items.append(TextItem{72, 720, 24, "Page " + QByteArray::number(i + 1)});
        pages.append(p);
    }
    return pages;
}

inline PageSpec sized_page(double w, double h)
{
    PageSpec p;
    p.width = w;
    p.height = h;
    return p;
}

class PageViewTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::unique_ptr<PdfSession> session;
    std::unique_ptr<PageView> view;

    void SetUp() override
    {
        // Snap to Grid is shared by every view; a test that turns it on must not leak it.
        PageView::set_snap(false);
        view = std::make_unique<PageView>();
        view->resize(800, 600);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    void TearDown() override
    {
        view.reset();
        session.reset();
    }

    std::unique_ptr<PdfSession> open(const QByteArray& pdf, const QString& name = QStringLiteral("doc.pdf"))
    {
        return PdfSession::open(write_file(dir, name, pdf));
    }
    void show(const QList<PageSpec>& pages)
    {
        // The view lets go of the shown document before it is freed.
        auto next = open(text_pdf(pages));
        view->set_session(next.get());
        session = std::move(next);
    }
    double s() const { return view->logicalDpiX() / 72.0; }
    QScrollBar* vbar() const { return view->verticalScrollBar(); }
    QRectF scene_box(int page) const { return view->page_item(page)->sceneBoundingRect(); }
    // Scene y at the window's top edge.
    double top_y() const { return view->mapToScene(QPoint(0, 0)).y(); }
};

}  // namespace vivuruzoriz::test
