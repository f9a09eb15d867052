#pragma once
// The two spellings of English the check accepts: American (the general vocabulary's
// Hunspell dictionary) and British (Hunspell's en_GB, when installed). Both count unless the
// user switches one off, which shows as two lists beside the word lists.
#include <QString>
#include <QStringList>

namespace vivuruzoriz::spelling {

inline const QString AMERICAN_ENGLISH = QStringLiteral("english:en_US");
inline const QString BRITISH_ENGLISH = QStringLiteral("english:en_GB");

inline const QString BRITISH_AFF = QStringLiteral("/usr/share/hunspell/en_GB.aff");
inline const QString BRITISH_DIC = QStringLiteral("/usr/share/hunspell/en_GB.dic");

// Whether Hunspell's British English files are installed.
bool british_available();
// Without regard to case, as the American dictionary answers; false when not installed.
// Loaded on first use and kept for the process; safe from any thread.
bool british_knows(const QString& word);
// Known British words close to the word, in Hunspell's order; empty when not installed.
QStringList british_candidates(const QString& word);

}  // namespace vivuruzoriz::spelling
