#include "core/storage/resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace vivuruzoriz {

namespace {

QString program_dir()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // Without an application object (tests, tools) ask the system where we run from.
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    if (self.exists())
        return QFileInfo(self.canonicalFilePath()).absolutePath();
    return QDir::currentPath();
}

const FontResource& lookup(const QString& key)
{
    for (const FontResource& f : FONTS)
        if (key == QLatin1String(f.key))
            return f;
    throw UnknownFont(("Unknown font '" + key + "'").toStdString());
}

}  // namespace

QString resources_dir()
{
    const QString dir = program_dir();
    // An installed package unpacks its data into <prefix>/share beside bin.
    const QString packaged = QDir::cleanPath(dir + "/../share/vivuruzoriz/resources");
    if (QFileInfo(packaged).isDir())
        return packaged;
    const QString beside = QDir::cleanPath(dir + "/resources");
#ifdef VIVURUZORIZ_SOURCE_RESOURCES
    // Test programs run from the build tree, where only the main program gets the link.
    if (!QFileInfo(beside).isDir() && QFileInfo(QStringLiteral(VIVURUZORIZ_SOURCE_RESOURCES)).isDir())
        return QStringLiteral(VIVURUZORIZ_SOURCE_RESOURCES);
#endif
    return beside;
}

QString font_path(const QString& key)
{
    return resources_dir() + "/fonts/" + QString::fromLatin1(lookup(key).file);
}

QString font_label(const QString& key) { return QString::fromLatin1(lookup(key).label); }

QString app_icon_path() { return resources_dir() + "/icons/vivuruzoriz.ico"; }

}  // namespace vivuruzoriz
