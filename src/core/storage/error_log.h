#pragma once
// The error log: unexpected failures with their causes, kept in the profile's "logs" folder.
#include <QString>

#include <exception>

namespace vivuruzoriz {

inline const QString ERROR_LOG_NAME = QStringLiteral("vivuruzoriz.log");
// Above this size the log moves aside to "vivuruzoriz.old.log" before the next record.
inline constexpr qint64 ERROR_LOG_MAX_BYTES = 1000000;

// root/"logs"/"vivuruzoriz.log".
QString log_path(const QString& profile_root);

// Appends "=== {date time} {what}" and the error's report. Never fails: the path is
// returned even when the log could not be written, so a message can still name it.
QString log_exception(const QString& profile_root, const QString& what, std::exception_ptr error);

// The error's type name without its namespace ("PdfError"), for messages.
QString error_kind(std::exception_ptr error);
// The error's text (what() of a std::exception; empty for anything else).
QString error_text(std::exception_ptr error);

// The report written under a record's header: each cause, outermost first, then the place
// the error was logged from.
QString error_report(std::exception_ptr error);

}  // namespace vivuruzoriz
