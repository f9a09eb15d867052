#pragma once
// Self-update failures. Neither is a PdfError: nothing is wrong with a document. A
// cancelled download throws the one Canceled type.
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

// A file-system failure the update steps do not name themselves; the text is the system's.
class UpdateFileError : public std::runtime_error {
public:
    explicit UpdateFileError(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const noexcept { return message_; }

private:
    QString message_;
};

}  // namespace vivuruzoriz::update
