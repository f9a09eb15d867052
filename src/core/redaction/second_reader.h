#pragma once
// A second PDF text reader that shares no code with MuPDF (poppler), so the redaction check
// does not rely on the library that made the file to prove it.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace vivuruzoriz {

// The short name that stands for the reader in messages.
inline const QString SECOND_PARSER_NAME = QStringLiteral("poppler");

struct SecondReading {
    std::optional<QStringList> pages;  // one plain text per page; none when unreadable
    QString error;                     // why the file could not be read
};

// Reads every page's text from the bytes. Never throws; the reader's own messages are kept
// off the terminal.
SecondReading read_with_second_parser(const QByteArray& pdf);

// The reader's version, or empty when it is not usable (for the self-test).
QString second_parser_version();

}  // namespace vivuruzoriz
