#pragma once
// How word_lists.cpp reads a list's name, also reached by its tests.
#include <QString>

#include <utility>

namespace vivuruzoriz::spelling {

// (name, about) from the file's header, defaults from the file name.
std::pair<QString, QString> _header(const QString& path);
// "legal_terms" -> "Legal Terms".
QString _default_name(const QString& stem);

}  // namespace vivuruzoriz::spelling
