/*
 * Builds and splits the key naming one widget: full name, NUL, object number, with 0 when no
 * number follows.
 */
#include "ui/editing/field_design.h"

namespace vivuruzoriz {

QString field_key(const QString& name, int xref) { return name + QChar(0) + QString::number(xref); }

std::pair<QString, int> split_key(const QString& key)
{
    const qsizetype at = key.lastIndexOf(QChar(0));
    if (at < 0)
        return {key, 0};
    return {key.left(at), key.mid(at + 1).toInt()};
}

}  // namespace vivuruzoriz
