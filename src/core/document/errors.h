#pragma once
// Failures meant for the user: each carries one complete sentence, shown unchanged.
#include <QString>
#include <stdexcept>

namespace vivuruzoriz {

class PdfError : public std::runtime_error {
public:
    explicit PdfError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const noexcept { return message_; }

private:
    QString message_;
};

class NotAPdf : public PdfError {
public:
    using PdfError::PdfError;
};

class PasswordRequired : public PdfError {
public:
    using PdfError::PdfError;
};

class WrongPassword : public PdfError {
public:
    using PdfError::PdfError;
};

class SignaturesWouldBreak : public PdfError {
public:
    using PdfError::PdfError;
};

// A font problem for the user; deliberately not a PdfError.
class FontError : public std::runtime_error {
public:
    explicit FontError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const noexcept { return message_; }

private:
    QString message_;
};

}  // namespace vivuruzoriz
