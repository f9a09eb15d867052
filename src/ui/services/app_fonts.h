#pragma once
// The program's own fonts made usable in widgets.
#include <QMap>
#include <QString>

namespace vivuruzoriz::fonts {

// Font key (sans, serif, script, ...) → the family name Qt knows the font by. Registers
// the fonts on the first call; later calls return the same map.
QMap<QString, QString> register_bundled_fonts();
// The family of a key, or "" for a key that is not in the map.
QString family(const QString& key);

}  // namespace vivuruzoriz::fonts
