/*
 * Registers the bundled fonts with Qt on the first call and keeps a map from font key to family
 * name. register_bundled_fonts fills the map and family reads it, both under one mutex. family
 * doesn't trigger the registration, so until that has run it returns an empty string, as it does
 * for an unknown key.
 */
#include "ui/app_fonts.h"

#include "ui/icons.h"

#include <QFontDatabase>
#include <QMutex>

namespace vivuruzoriz::fonts {
namespace {

struct BundledFont {
    const char* key;
    const char* file;
    const char* label;
};

// The program's font keys with their files and labels, in registration order.
constexpr BundledFont FONTS[] = {
    {"sans", "NotoSans.ttf", "Noto Sans"},
    {"serif", "NotoSerif.ttf", "Noto Serif"},
    {"script", "DancingScript.ttf", "Dancing Script"},
    {"script_formal", "GreatVibes-Regular.ttf", "Great Vibes"},
    {"handwriting", "Caveat.ttf", "Caveat"},
    {"stamp", "BarlowCondensed-BoldItalic.ttf", "Barlow Condensed Bold Italic"},
    {"stamp_sub", "BarlowCondensed-SemiBoldItalic.ttf", "Barlow Condensed SemiBold Italic"},
};

QMutex g_mutex;
bool g_registered = false;
QMap<QString, QString> g_families;

}  // namespace

QMap<QString, QString> register_bundled_fonts()
{
    QMutexLocker lock(&g_mutex);
    if (!g_registered) {
        // Set before the loop, so a font that fails to load is not tried again; later calls return
        // the same map.
        g_registered = true;
        const QString dir = fa::resources_dir() + QStringLiteral("/fonts/");
        for (const BundledFont& f : FONTS) {
            // The label stands in when the file can't be loaded or lists no family, so each key
            // still gets a name.
            QString name = QLatin1String(f.label);
            const int id = QFontDatabase::addApplicationFont(dir + QLatin1String(f.file));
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
