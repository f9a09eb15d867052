// Markup on turned pages and near page edges, driven through the window: pictures keep their
// look when moved, flattened and undone after Edit > Rotate Clockwise, note icons are clicked
// where they are drawn, callouts stay on the page, the eraser cuts lines between points.
#include "core/markup/appearance.h"
#include "core/markup/markup.h"
#include "core/mupdf/render.h"
#include "core/pages/page_coords.h"
#include "key_typing.h"
#include "main_window_fixture.h"
#include "ppm.h"
#include "ui/markup/inline_editor.h"
#include "ui/markup/markup_controller.h"
#include "ui/viewer/page_view.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QUndoStack>
#include "qtest_checks.h"

namespace vivuruzoriz::test {
namespace {

// A 90 x 30 picture: its left third red, the rest blue.
QByteArray striped_source()
{
    mupdf::Document doc = mupdf::Document::create();
    doc.insert_page(-1, QRectF(0, 0, 90, 30), 0, doc.new_dict(), "1 0 0 rg 0 0 30 30 re f 0 0 1 rg 30 0 60 30 re f");
    return finish_pdf(doc);
}

bool reddish(const mupdf::RgbPixels& px, QPointF at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(px.samples.constData()) + int(at.y()) * px.stride +
                    int(at.x()) * 3;
    return p[0] > 180 && p[1] < 90 && p[2] < 90;
}

bool bluish(const mupdf::RgbPixels& px, QPointF at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(px.samples.constData()) + int(at.y()) * px.stride +
                    int(at.x()) * 3;
    return p[0] < 90 && p[1] < 90 && p[2] > 180;
}

// Bounding box of the pixels that are not white inside `within`.
QRectF ink_box(const mupdf::RgbPixels& px, const QRect& within)
{
    int x0 = INT_MAX, y0 = INT_MAX, x1 = -1, y1 = -1;
    const QRect r = within.intersected(QRect(0, 0, px.width, px.height));
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const auto* p = reinterpret_cast<const unsigned char*>(px.samples.constData()) + y * px.stride + x * 3;
            if (p[0] < 230 || p[1] < 230 || p[2] < 230) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
        }
    return x1 < 0 ? QRectF() : QRectF(QPointF(x0, y0), QPointF(x1 + 1, y1 + 1));
}

class TurnedPagesTest : public MainWindowTest {
protected:
    MainWindow* w = nullptr;
    MarkupController* mk = nullptr;

    // A letter page (612 x 792 unrotated) in a window of its own.
    void open(int rotate = 0)
    {
        PageSpec page;
        page.rotate = rotate;
        w = make_window();
        const QString name = QStringLiteral("doc%1.pdf").arg(++opened_);
        ASSERT_TRUE(w->open_file(write_file(dir, name, text_pdf({page}))));
        w->view->fit_page();
        mk = w->markup;
        flush();
    }
    // One empty page of the given box and /UserUnit, in a window of its own.
    void open_page(double width, double height, double unit)
    {
        QByteArray page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + QByteArray::number(width) + " " +
                          QByteArray::number(height) + "]";
        if (unit != 1)
            page += " /UserUnit " + QByteArray::number(unit);
        page += " >>";
        w = make_window();
        const QString name = QStringLiteral("page%1.pdf").arg(++opened_);
        ASSERT_TRUE(w->open_file(write_file(
            dir, name, pdf_from_objects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", page}))));
        w->view->fit_page();
        mk = w->markup;
        flush();
    }
    QPoint at(QPointF shown) const { return w->view->mapFromScene(w->view->page_item(0)->mapToScene(shown)); }
    void drag(QPointF from, QPointF to)
    {
        QWidget* port = w->view->viewport();
        QTest::mousePress(port, Qt::LeftButton, {}, at(from));
        QTest::mouseMove(port, at((from + to) / 2));
        QTest::mouseMove(port, at(to));
        QTest::mouseRelease(port, Qt::LeftButton, {}, at(to));
        flush();
    }
    void click(QPointF shown) { drag(shown, shown); }
    QList<MarkupItem> listed() { return list_markup(*w->session()); }
    PageGeometry geometry() const { return page_geometry(*w->session(), 0); }
    // A command of the menu bar by its path ("Edit", "Rotate Clockwise").
    void choose(const QStringList& path)
    {
        const auto plain = [](QString text) { return text.remove(QLatin1Char('&')).remove(QChar(0x2026)); };
        QList<QAction*> actions = w->menuBar()->actions();
        QAction* found = nullptr;
        for (const QString& step : path) {
            found = nullptr;
            // "Undo" stands for "Undo Move Stamp" and the like (the first such entry).
            for (QAction* a : std::as_const(actions))
                if (plain(a->text()) == step || plain(a->text()).startsWith(step + QLatin1Char(' '))) {
                    found = a;
                    break;
                }
            ASSERT_TRUE(found) << step.toStdString();
            if (found->menu()) {
                emit found->menu()->aboutToShow();
                actions = found->menu()->actions();
            }
        }
        ASSERT_TRUE(found->isEnabled()) << path.join(QStringLiteral(" > ")).toStdString();
        found->trigger();
        flush();
    }
    // The entry of an item's context menu.
    void context_entry(const QString& id, const QString& entry)
    {
        QTimer::singleShot(0, [entry] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction* action : menu->actions())
                if (action->text() == entry) {
                    menu->close();
                    action->trigger();
                    return;
                }
            menu->close();
        });
        mk->_context_menu(id, w->mapToGlobal(QPoint(100, 100)));
        flush();
    }
    QString saved(const QString& name)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(w->session()->doc().write({.garbage = 1}));
        return path;
    }
    // The page as poppler draws it at 72 dpi.
    mupdf::RgbPixels poppler(const QString& name)
    {
        const QString path = saved(name + QStringLiteral(".pdf"));
        if (run_tool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-singlefile"),
                                                  path, dir.filePath(name)}) != 0)
            return {};
        return read_ppm(read_file(dir.filePath(name + QStringLiteral(".ppm"))));
    }
    // One annotation's /Rect, and its normal appearance's /BBox and /Matrix, as qpdf reads them.
    QJsonObject qpdf_object(const QString& path, int num)
    {
        QByteArray json;
        if (run_tool(QStringLiteral("qpdf"), {QStringLiteral("--json"), path}, &json) != 0)
            return {};
        for (const QJsonValue& part : QJsonDocument::fromJson(json).object().value(QStringLiteral("qpdf")).toArray()) {
            const QJsonObject objects = part.toObject();
            const auto it = objects.find(QStringLiteral("obj:%1 0 R").arg(num));
            if (it != objects.end()) {
                const QJsonObject value = it->toObject();
                return value.contains(QStringLiteral("stream"))
                           ? value.value(QStringLiteral("stream")).toObject().value(QStringLiteral("dict")).toObject()
                           : value.value(QStringLiteral("value")).toObject();
            }
        }
        return {};
    }
    int opened_ = 0;
    static int ref_num(const QJsonValue& ref) { return ref.toString().section(QLatin1Char(' '), 0, 0).toInt(); }
    static QSizeF size_of(const QJsonValue& array)
    {
        const QJsonArray a = array.toArray();
        return QSizeF(std::abs(a[2].toDouble() - a[0].toDouble()), std::abs(a[3].toDouble() - a[1].toDouble()));
    }
};

TEST_F(TurnedPagesTest, AStampPlacedBeforeThePageIsTurnedKeepsItsLookThroughMoveFlattenAndUndo)
{
    if (!tool_available(QStringLiteral("pdftoppm")) || !tool_available(QStringLiteral("qpdf")))
        GTEST_SKIP() << "pdftoppm and qpdf are needed to read the file independently";
    open();
    mk->set_markup_mode(true);
    mk->place_source(Kind::STAMP, striped_source(), QStringLiteral("Striped"), QSizeF(90, 30));
    click({200, 200});
    ASSERT_EQ(listed().size(), 1);
    const MarkupItem placed = listed().at(0);
    const QString id = placed.item_id;

    choose({QStringLiteral("Edit"), QStringLiteral("Rotate Clockwise")});
    ASSERT_EQ(geometry().rotation, 90);
    const MarkupItem turned = listed().at(0);
    EXPECT_EQ(turned.spec->turn, 0);
    // Turned with its page: 30 wide and 90 high as shown, its red end at the top.
    const QRectF shown = to_display(geometry(), placed.spec->rect.to_qrect());
    EXPECT_NEAR(shown.width(), 30, 0.5);
    EXPECT_NEAR(shown.height(), 90, 0.5);

    drag(shown.center(), shown.center() + QPointF(100, 150));
    ASSERT_EQ(w->undo_stack()->text(w->undo_stack()->index() - 1), QStringLiteral("Move Stamp"));
    const MarkupItem moved = listed().at(0);
    const QRectF moved_shown = to_display(geometry(), moved.spec->rect.to_qrect());
    EXPECT_NEAR(moved_shown.left(), shown.left() + 100, 1.5);
    EXPECT_NEAR(moved_shown.top(), shown.top() + 150, 1.5);
    EXPECT_NEAR(moved_shown.width(), 30, 0.5);
    EXPECT_NEAR(moved_shown.height(), 90, 0.5);

    // Read independently: the appearance box turned by its matrix has the shape of /Rect.
    const QString file = saved(QStringLiteral("moved.pdf"));
    const QJsonObject annot = qpdf_object(file, moved.xref);
    ASSERT_FALSE(annot.isEmpty());
    const QSizeF rect = size_of(annot.value(QStringLiteral("/Rect")));
    const QJsonObject form = qpdf_object(file, ref_num(annot.value(QStringLiteral("/AP")).toObject().value(QStringLiteral("/N"))));
    const QSizeF box = size_of(form.value(QStringLiteral("/BBox")));
    const QJsonArray matrix = form.value(QStringLiteral("/Matrix")).toArray();
    const bool sideways = matrix.size() == 6 && std::abs(matrix[0].toDouble()) < 0.01;
    const QSizeF drawn = sideways ? box.transposed() : box;
    EXPECT_NEAR(drawn.width() / drawn.height(), rect.width() / rect.height(), 0.01);

    // In poppler's drawing the picture is where the frame is, unstretched, red end at the top.
    auto expect_look = [&](const QRectF& where, const char* what) {
        const mupdf::RgbPixels px = poppler(QString::fromLatin1(what));
        ASSERT_GT(px.width, 0) << what;
        const QRectF ink = ink_box(px, where.toAlignedRect().adjusted(-20, -20, 20, 20));
        EXPECT_NEAR(ink.left(), where.left(), 1.5) << what;
        EXPECT_NEAR(ink.top(), where.top(), 1.5) << what;
        EXPECT_NEAR(ink.right(), where.right(), 1.5) << what;
        EXPECT_NEAR(ink.bottom(), where.bottom(), 1.5) << what;
        EXPECT_TRUE(reddish(px, {where.center().x(), where.top() + where.height() / 6})) << what;
        EXPECT_TRUE(bluish(px, {where.center().x(), where.top() + where.height() * 2 / 3})) << what;
    };
    expect_look(moved_shown, "moved");

    // Undo puts back exactly what was there.
    choose({QStringLiteral("Edit"), QStringLiteral("Undo")});
    ASSERT_EQ(listed().size(), 1);
    EXPECT_EQ(listed().at(0).spec, turned.spec);
    EXPECT_EQ(listed().at(0).rect, turned.rect);
    expect_look(shown, "undone");

    context_entry(id, QStringLiteral("Flatten (can't be moved afterwards)"));
    ASSERT_TRUE(listed().isEmpty());
    expect_look(shown, "flattened");
    choose({QStringLiteral("Edit"), QStringLiteral("Undo")});
    ASSERT_EQ(listed().size(), 1);
    EXPECT_EQ(listed().at(0).spec, turned.spec);
    expect_look(shown, "unflattened");
}

TEST_F(TurnedPagesTest, ANoteIsClickedWhereItsIconIsDrawnOnEveryTurn)
{
    for (const auto& turn : {std::pair{0, 0}, std::pair{90, 0}, std::pair{180, 0}, std::pair{270, 0},
                             std::pair{0, 1}, std::pair{90, 2}}) {
        SCOPED_TRACE(QStringLiteral("page at %1, turned %2 times").arg(turn.first).arg(turn.second).toStdString());
        open(turn.first);
        mk->set_markup_mode(true);
        mk->set_tool(Kind::NOTE);
        click({150, 150});
        ASSERT_TRUE(mk->editor);
        type_keys(mk->editor, QStringLiteral("Look here"));
        QTest::keyClick(mk->editor, Qt::Key_Return, Qt::ControlModifier);
        flush();
        ASSERT_EQ(listed().size(), 1);
        const QString id = listed().at(0).item_id;
        mk->open_popup(id, false);  // its box would take the clicks beside the icon
        for (int i = 0; i < turn.second; ++i)
            choose({QStringLiteral("Edit"), QStringLiteral("Rotate Clockwise")});
        mk->set_tool(nullptr);
        mk->select({});
        flush();

        // Where the window's renderer draws the icon.
        const mupdf::RgbPixels px = mupdf::render_page(w->session()->doc(), 0, 1.0);
        const QRectF icon = ink_box(px, QRect(0, 0, px.width, px.height));
        ASSERT_FALSE(icon.isEmpty());
        EXPECT_LT(icon.width(), 24);
        EXPECT_LT(icon.height(), 24);
        if (turn.second == 0) {
            EXPECT_NEAR(icon.left(), 150, 3);
            EXPECT_NEAR(icon.top(), 150, 3);
        }
        // A click beside the icon hits nothing; one on it selects the note.
        for (const QPointF beside : {icon.center() - QPointF(icon.width() / 2 + 6, 0),
                                     icon.center() + QPointF(icon.width() / 2 + 6, 0),
                                     icon.center() - QPointF(0, icon.height() / 2 + 6),
                                     icon.center() + QPointF(0, icon.height() / 2 + 6)}) {
            click(beside);
            EXPECT_EQ(w->view->selected_markup(), std::nullopt) << beside.x() << "," << beside.y();
        }
        click(icon.center());
        EXPECT_EQ(w->view->selected_markup(), std::optional<QString>(id));
    }
}

// A page's /UserUnit makes its space larger than its boxes say; a page smaller than the
// icon's reach from the click must still hold the icon.
TEST_F(TurnedPagesTest, ANoteLandsWhereClickedInThePagesOwnUnitsAndInsideSmallPages)
{
    if (!tool_available(QStringLiteral("qpdf")))
        GTEST_SKIP() << "qpdf is needed to read the written note independently";
    const struct {
        double width, height, unit;
        QPointF click;  // as the page shows, in points
        QRectF rect;    // the /Rect written, in the page's own units
    } cases[] = {
        {612, 792, 2, {300, 400}, QRectF(QPointF(150, 582), QPointF(160, 592))},
        {612, 792, 1.5, {300, 400}, QRectF(QPointF(200, 792 - 400 / 1.5 - 20 / 1.5), QSizeF(20 / 1.5, 20 / 1.5))},
        {200, 50, 1, {195, 45}, QRectF(180, 0, 20, 20)},
        {612, 792, 1, {300, 400}, QRectF(300, 372, 20, 20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 x %2, unit %3").arg(c.width).arg(c.height).arg(c.unit).toStdString());
        open_page(c.width, c.height, c.unit);
        const QSizeF shown = geometry().displayed_size();
        EXPECT_NEAR(shown.width(), c.width * c.unit, 0.01);
        mk->set_markup_mode(true);
        mk->set_tool(Kind::NOTE);
        click(c.click);
        ASSERT_TRUE(mk->editor);
        type_keys(mk->editor, QStringLiteral("Here"));
        QTest::keyClick(mk->editor, Qt::Key_Return, Qt::ControlModifier);
        flush();
        ASSERT_EQ(listed().size(), 1);
        const MarkupItem note = listed().at(0);
        // A click lands within a screen pixel of the point aimed at: about 2.5 points here.
        const double pixel = 1.5 / (w->view->zoom() * w->view->logicalDpiX() / 72.0);
        // Read back, the icon is inside the page, at the click unless that was too near an edge.
        const QRectF icon = to_display(geometry(), note.spec->rect.to_qrect());
        EXPECT_TRUE(QRectF(QPointF(0, 0), shown).adjusted(-0.01, -0.01, 0.01, 0.01).contains(icon));
        EXPECT_NEAR(icon.left(), c.rect.left() * c.unit, pixel);
        EXPECT_NEAR(icon.top(), (c.height - c.rect.bottom()) * c.unit, pixel);

        // The library draws a note's icon in a box of its own size about the centre of ours.
        const QJsonArray rect = qpdf_object(saved(QStringLiteral("note.pdf")), note.xref).value("/Rect").toArray();
        ASSERT_EQ(rect.size(), 4);
        const QRectF written = QRectF(QPointF(rect[0].toDouble(), rect[1].toDouble()),
                                      QPointF(rect[2].toDouble(), rect[3].toDouble())).normalized();
        EXPECT_NEAR(written.center().x(), c.rect.center().x(), pixel / c.unit);
        EXPECT_NEAR(written.center().y(), c.rect.center().y(), pixel / c.unit);
        EXPECT_TRUE(QRectF(0, 0, c.width, c.height).contains(written))
            << written.left() << " " << written.top() << " " << written.right() << " " << written.bottom();
    }
}

TEST_F(TurnedPagesTest, ACalloutDraggedTowardThePageEdgeKeepsItsBoxOnThePage)
{
    const struct {
        int rotate;
        QPointF tip, end;
    } cases[] = {
        {0, {500, 300}, {600, 300}},   // right edge of 612
        {0, {100, 300}, {5, 300}},     // the box left of its tip
        {0, {300, 700}, {400, 785}},   // bottom edge of 792
        {90, {600, 400}, {780, 400}},  // right edge of the turned page, 792 wide
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1,%2 to %3,%4").arg(c.tip.x()).arg(c.tip.y()).arg(c.end.x()).arg(c.end.y()).toStdString());
        open(c.rotate);
        mk->set_markup_mode(true);
        mk->set_tool(Kind::CALLOUT);
        drag(c.tip, c.end);
        ASSERT_TRUE(mk->editor);
        type_keys(mk->editor, QStringLiteral("Edge"));
        QTest::keyClick(mk->editor, Qt::Key_Return, Qt::ControlModifier);
        flush();
        ASSERT_EQ(listed().size(), 1);
        const MarkupSpec callout = *listed().at(0).spec;
        const QRectF box = to_display(geometry(), QRectF(callout.points[0], callout.points[1]).normalized());
        const QSizeF page = geometry().displayed_size();
        EXPECT_GE(box.left(), -0.01);
        EXPECT_GE(box.top(), -0.01);
        EXPECT_LE(box.right(), page.width() + 0.01);
        EXPECT_LE(box.bottom(), page.height() + 0.01);
        EXPECT_GT(box.width(), 100);
        // The tip stays where the drag began.
        const QPointF tip = to_display(geometry(), QRectF(callout.points[2], QSizeF(0, 0))).topLeft();
        EXPECT_NEAR(tip.x(), c.tip.x(), 1.5);
        EXPECT_NEAR(tip.y(), c.tip.y(), 1.5);
    }
}

TEST_F(TurnedPagesTest, TheEraserCutsASparseStrokeBetweenItsPoints)
{
    open();
    mk->set_markup_mode(true);
    // Two points 300 apart: a line another program or a quick hand may leave.
    MarkupSpec ink;
    ink.mark_id = new_id();
    ink.kind = Kind::INK;
    ink.points = {QPointF(100, 300), QPointF(400, 300)};
    ink.rect = bounds(ink.points);
    ink.style = mk->style_for(Kind::INK);
    mk->add(ink);
    flush();
    const int before = w->undo_stack()->count();

    mk->set_tool(Kind::INK_ERASER);
    const double radius = mk->eraser_size() / 2;
    drag({250, 250}, {250, 350});
    ASSERT_EQ(w->undo_stack()->count(), before + 1);
    const MarkupSpec cut = *listed().at(0).spec;
    ASSERT_EQ(cut.strokes, (QList<int>{2, 2}));
    const QList<QPointF> want{{100, 300}, {250 - radius, 300}, {250 + radius, 300}, {400, 300}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(cut.points[i].x(), want[i].x(), 0.5) << i;
        EXPECT_NEAR(cut.points[i].y(), want[i].y(), 0.5) << i;
    }
    // Passing beside it changes nothing.
    drag({250, 320}, {300, 340});
    EXPECT_EQ(w->undo_stack()->count(), before + 1);

    choose({QStringLiteral("Edit"), QStringLiteral("Undo")});
    EXPECT_EQ(listed().at(0).spec->points, ink.points);
}

}  // namespace
}  // namespace vivuruzoriz::test
