#pragma once
// JSON written by hand where the field order and the bytes matter (files that people diff
// or that other programs read line by line).
#include <QByteArray>
#include <QString>

namespace vivuruzoriz::storage {

// A JSON string literal in plain ASCII: quotes, backslashes and control characters escaped,
// everything above 0x7F as \uXXXX (UTF-16 units, so pairs stay pairs).
QByteArray ascii_json_string(const QString& text);

}  // namespace vivuruzoriz::storage
