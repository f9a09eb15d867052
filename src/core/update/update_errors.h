#pragma once
// Self-update failures. Neither is a PdfError: nothing is wrong with a document. A
// cancelled download throws the one Canceled type.
#include "core/base/system_errors.h"

#include <QString>

#include <exception>
#include <stdexcept>

namespace vivuruzoriz::update {

// A failure whose text is one complete sentence, shown to the user unchanged.
class UpdateError : public std::runtime_error {
public:
    explicit UpdateError(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const noexcept { return message_; }

private:
    QString message_;
};

// The package itself can't be installed (it climbs out of its folder, lacks the program,
// isn't a readable archive): trying it again would fail the same way.
class PackageRefused : public UpdateError {
public:
    explicit PackageRefused(const QString& message, const QString& version = QString())
        : UpdateError(message), version_(version) {}
    const QString& version() const noexcept { return version_; }

private:
    QString version_;
};

// A file-system failure: a whole sentence naming the file or folder and why, in our words.
class UpdateFileError : public std::runtime_error {
public:
    explicit UpdateFileError(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const noexcept { return message_; }

private:
    QString message_;
};

// Our words for the reason in a file-system failure's text ("No space left on device" gives
// "the disk is full"), as a clause.
inline QString file_reason(const QString& system_text)
{
    if (const int err = storage::errno_in_text(system_text))
        return storage::system_error_clause(err);
    // Qt's text for a write that stopped short without the system naming a reason.
    if (system_text.isEmpty() || system_text == QLatin1String("Unknown error"))
        return QStringLiteral("the system stopped the writing without saying why");
    return system_text.toLower();
}

}  // namespace vivuruzoriz::update
