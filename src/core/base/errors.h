#pragma once
// Failures meant for the user: each carries one complete sentence, shown unchanged, and
// may carry technical detail (a library's own words) that goes to the error log only.
#include <QString>
#include <stdexcept>

namespace vivuruzoriz {

class PdfError : public std::runtime_error {
public:
    explicit PdfError(const QString& message, const QString& detail = {})
        : std::runtime_error(message.toStdString()), message_(message), detail_(detail) {}
    const QString& message() const noexcept { return message_; }
    // For the log; empty when the sentence says it all.
    const QString& detail() const noexcept { return detail_; }

private:
    QString message_;
    QString detail_;
};

// The user stopped the work: not a failure. Every cancellation in the core throws this one
// type, so one catch handles them all; the text is what a status line may show.
class Canceled : public PdfError {
public:
    explicit Canceled(const QString& message = QStringLiteral("Canceled.")) : PdfError(message) {}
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
