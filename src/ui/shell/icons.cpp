/*
 * Turns the SVG files of the icon folder into QIcons and keeps them in a cache keyed by name and
 * colour. For a new key, icon() reads the file, swaps its first grey fill for the wanted colour
 * and paints it at each of SIZES. It fills the Off and On states separately, and checked_style()
 * supplies the dark tile on which the white On picture is shown.
 */
#include "ui/shell/icons.h"

#include "core/storage/resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <algorithm>

namespace vivuruzoriz::fa {
namespace {

QString fill_attribute(const QString& color) { return QStringLiteral("fill=\"%1\"").arg(color); }

// The file's text with the first grey fill replaced by another colour.
QByteArray tinted(const QByteArray& svg, const QString& color)
{
    // The match is on exact text, so an SVG that writes this fill in another way comes back
    // unchanged.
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
    pix.fill(Qt::transparent);
    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        return pix;
    const QRectF box = renderer.viewBoxF();
    // The longer side fills the square and the shorter one is centred. A 512 x 640 box at size 16
    // gives scale 0.025, a 12.8 x 16 drawing and a left margin of 1.6. The 1.0 keeps an empty box
    // from dividing by zero.
    const double scale = size / std::max({box.width(), box.height(), 1.0});
    const QSizeF drawn(box.width() * scale, box.height() * scale);
    QPainter painter(&pix);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF((size - drawn.width()) / 2, (size - drawn.height()) / 2), drawn));
    return pix;
}

}  // namespace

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
        const QString path = QDir(icons_dir()).filePath(name + QStringLiteral(".svg"));
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray svg = file.readAll();
            if (color.isEmpty()) {
                // With no colour asked for, the file itself backs the Off state.
                result = QIcon(path);
            } else {
                const QByteArray colored = tinted(svg, color);
                for (int size : SIZES) {
                    const QPixmap pix = draw(colored, size);
                    result.addPixmap(pix, QIcon::Normal, QIcon::Off);
                    result.addPixmap(pix, QIcon::Active, QIcon::Off);
                }
            }
            // A checkable button that is on shows a white icon on its dark tile.
            const QByteArray white = tinted(svg, QLatin1String(ON_COLOR));
            for (int size : SIZES) {
                const QPixmap pix = draw(white, size);
                result.addPixmap(pix, QIcon::Normal, QIcon::On);
                result.addPixmap(pix, QIcon::Active, QIcon::On);
            }
        }
    }
    // A name without a file is stored too, as a null icon, so later calls don't go back to the
    // disk.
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
