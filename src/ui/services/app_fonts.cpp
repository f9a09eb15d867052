/*
 * Loads the bundled fonts into Qt once and keeps a key-to-family map, guarded by one mutex, that
 * both functions read. family() registers nothing itself, so it finds no names until
 * register_bundled_fonts() has run.
 */
#include "ui/services/app_fonts.h"

#include "core/storage/resources.h"

#include <QFontDatabase>
#include <QMutex>

namespace vivuruzoriz::fonts {
namespace {

QMutex g_mutex;
bool g_registered = false;
QMap<QString, QString> g_families;

}  // namespace

QMap<QString, QString> register_bundled_fonts()
{
    QMutexLocker lock(&g_mutex);
    if (!g_registered) {
        g_registered = true;
        for (const FontResource& f : FONTS) {
            QString name = QLatin1String(f.label);
            const int id = QFontDatabase::addApplicationFont(font_path(QLatin1String(f.key)));
            // A font Qt cannot load (id -1) keeps its label as the name and is not tried again.
            if (id >= 0) {
                const QStringList families = QFontDatabase::applicationFontFamilies(id);
                if (!families.isEmpty())
                    name = families.first();
            }
            g_families.insert(QLatin1String(f.key), name);
        }
    }
    return g_families;
}

QString family(const QString& key)
{
    QMutexLocker lock(&g_mutex);
    return g_families.value(key);
}

}  // namespace vivuruzoriz::fonts
