#pragma once
// Product constants.
#include <QString>

namespace vivuruzoriz {

inline const QString APP_NAME = QStringLiteral("VivuruzoRIZ");
inline const QString ORG_NAME = QStringLiteral("Daroruze Zozidazi");
inline const QString APP_VERSION = QStringLiteral("0.1.1");

// The update server's host is a build setting; the folder is fixed.
#ifndef VIVURUZORIZ_UPDATE_HOST
#define VIVURUZORIZ_UPDATE_HOST "updates.vivuruzoriz.example"
#endif
inline const QString UPDATE_URL = QStringLiteral("https://" VIVURUZORIZ_UPDATE_HOST "/PDF/");

}  // namespace vivuruzoriz
