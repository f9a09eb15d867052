#pragma once
// What embedding a document's fonts did, kept by a session for its messages.
#include <QMap>
#include <QString>
#include <QStringList>

namespace vivuruzoriz {

struct FontReport {
    QMap<QString, QString> embedded;  // base font name as found -> installed family
    QStringList missing;              // base names left unembedded, in order met

    QString message() const;
};

}  // namespace vivuruzoriz
