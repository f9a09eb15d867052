/*
 * Turns SVG files into icons whose pictures are drawn on demand. icon() reads a file, prepares an
 * off and an on version of its text and hands both to an engine that Qt asks for pictures. The
 * engine renders through draw() and keeps each pixmap by size and state, deriving Disabled and
 * Selected ones from its own Normal picture. checked_style() gives the style sheet for switched-on
 * tool buttons and shares no state with the icons.
 */
#include "ui/services/icons.h"

#include "core/storage/resources.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>

#include <algorithm>
#include <utility>

namespace vivuruzoriz::fa {
namespace {

QString fill_attribute(const QString& color) { return QStringLiteral("fill=\"%1\"").arg(color); }

// The file's text with the first grey fill replaced by another colour.
QByteArray tinted(const QByteArray& svg, const QString& color)
{
    // The match is exact to the byte: a file that writes the grey in capitals or single quotes
    // comes back unchanged.
    const QByteArray from = fill_attribute(QLatin1String(GRAY)).toUtf8();
    QByteArray out = svg;
    const qsizetype at = out.indexOf(from);
    if (at >= 0)
        out.replace(at, from.size(), fill_attribute(color).toUtf8());
    return out;
}

QPixmap draw(const QByteArray& svg, int size)
{
    QPixmap pix(size, size);
    // A new pixmap's contents are undefined, so this must come before the early return, which
    // hands back a fully transparent picture for an unreadable SVG.
    pix.fill(Qt::transparent);
    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        return pix;
    const QRectF box = renderer.viewBoxF();
    // The longer side fills the square and the other is centred: a 512 by 640 box at size 32
    // scales by 0.05 to 25.6 by 32, leaving 3.2 on the left and right. The 1.0 prevents a division
    // by zero for an empty box.
    const double scale = size / std::max({box.width(), box.height(), 1.0});
    const QSizeF drawn(box.width() * scale, box.height() * scale);
    QPainter painter(&pix);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF((size - drawn.width()) / 2, (size - drawn.height()) / 2), drawn));
    return pix;
}


// Draws an icon's pictures when one is first asked for, at the size asked, and keeps
// them: a window holds a hundred icons, most never shown at most sizes or states.
class SvgIconEngine : public QIconEngine {
public:
    SvgIconEngine(QByteArray off, QByteArray on) : off_(std::move(off)), on_(std::move(on)) {}

    QIconEngine* clone() const override { return new SvgIconEngine(*this); }
    QString key() const override { return QStringLiteral("vivuruzoriz-svg"); }
    bool isNull() override { return off_.isEmpty(); }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        const int side = std::min(size.width(), size.height());
        return {side, side};
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (int size : SIZES)
            sizes.append(QSize(size, size));
        return sizes;
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        // Asks in device pixels: a 16 by 16 rect at ratio 2 gets a 32 pixel picture, shown at 16
        // again once the ratio is set. That ratio goes on a copy, so the kept pixmap is
        // unaffected.
        QPixmap pix = pixmap(rect.size() * ratio, mode, state);
        pix.setDevicePixelRatio(ratio);
        const QSize shown = pix.deviceIndependentSize().toSize();
        painter->drawPixmap(QRect(rect.center() - QPoint(shown.width() / 2, shown.height() / 2), shown), pix);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        // At least 1, because a pixmap of size zero is null and can't be painted on.
        const int side = std::max(1, std::min(size.width(), size.height()));
        const bool on = state == QIcon::On;
        // Normal and Active look the same; Disabled and Selected are made from Normal by
        // the style, as for any icon.
        const bool generated = mode == QIcon::Disabled || mode == QIcon::Selected;
        // The side sits above the low eight bits, which hold on (1) and Disabled (2) or Selected
        // (4): side 24, on and Disabled gives 6144 + 1 + 2 = 6147. Active sets no bit and so
        // shares Normal's entry.
        const quint64 key = (quint64(side) << 8) | (on ? 1 : 0) | (generated ? (mode == QIcon::Disabled ? 2 : 4) : 0);
        if (auto it = drawn_.constFind(key); it != drawn_.constEnd())
            return *it;
        QPixmap pix;
        if (generated) {
            // The recursion ends after one step, since Normal is not a generated mode, and it
            // leaves the Normal picture kept as well.
            const QPixmap normal = pixmap(QSize(side, side), QIcon::Normal, state);
            QStyleOption option;
            option.palette = QGuiApplication::palette();
            pix = QApplication::style() ? QApplication::style()->generatedIconPixmap(mode, normal, &option) : normal;
        } else {
            pix = draw(on ? on_ : off_, side);
        }
        drawn_.insert(key, pix);
        return pix;
    }

private:
    QByteArray off_;
    QByteArray on_;
    QHash<quint64, QPixmap> drawn_;
};

}  // namespace

// Built from literals alone, so it relies on no other global being initialised first.
const QString CHECKED_STYLE = checked_style(false);

QString icons_dir() { return vivuruzoriz::resources_dir() + QStringLiteral("/icons/fa"); }

bool has(const QString& name)
{
    return !name.isEmpty() && QFileInfo(QDir(icons_dir()).filePath(name + QStringLiteral(".svg"))).isFile();
}

QIcon icon(const QString& name, const QString& color)
{
    static QHash<QPair<QString, QString>, QIcon> cache;
    const auto key = qMakePair(name, color);
    if (auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    QIcon result;
    if (has(name)) {
        QFile file(QDir(icons_dir()).filePath(name + QStringLiteral(".svg")));
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray svg = file.readAll();
            // A checkable button that is on shows a white icon on its dark tile.
            result = QIcon(new SvgIconEngine(color.isEmpty() ? svg : tinted(svg, color),
                                             tinted(svg, QLatin1String(ON_COLOR))));
        }
    }
    // Empty results are kept too, so a missing file is looked for once per name and colour.
    cache.insert(key, result);
    return result;
}

QString checked_style(bool dark)
{
    const char* tile = dark ? "#2f7fd1" : "#3a3f47";
    const char* edge = dark ? "#1d5fa3" : "#22262c";
    const char* hover = dark ? "#3d8fe3" : "#4a505a";
    return QStringLiteral("QToolButton:checked { background-color: %1; border: 1px solid %2; border-radius: 4px; "
                          "color: white; }QToolButton:checked:hover { background-color: %3; }")
        .arg(QLatin1String(tile), QLatin1String(edge), QLatin1String(hover));
}

}  // namespace vivuruzoriz::fa
