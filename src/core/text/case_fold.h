#pragma once
// Full Unicode case folding ("Straße" and "STRASSE" fold alike), which QString's own
// toCaseFolded() doesn't do: it keeps one letter for one letter.
#include <QString>

namespace vivuruzoriz::text {

QString full_case_fold(const QString& text);

}  // namespace vivuruzoriz::text
