#pragma once
// Font programs cut down for tests.
#include "core/fonts/sfnt.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

namespace vivuruzoriz::test {

// The font with outlines only for the given characters; slots and map stay whole.
inline QByteArray outlines_only(const QByteArray& program, const QString& keep)
{
    sfnt::Font f = sfnt::Font::parse(program);
    const sfnt::CharMap cmap = *f.best_cmap();
    QSet<quint32> gids{0};
    for (const QChar c : keep)
        gids.insert(cmap.value(c.unicode()));
    QList<QByteArray> glyphs = f.glyphs();
    for (int g = 0; g < glyphs.size(); ++g)
        if (!gids.contains(quint32(g)))
            glyphs[g].clear();
    f.set_glyphs(glyphs);
    return f.save();
}

}  // namespace vivuruzoriz::test
