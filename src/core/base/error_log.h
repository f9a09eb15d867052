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
// A PdfError's technical detail, for the log (empty for anything else).
QString error_detail(std::exception_ptr error);

// The report written under a record's header: each cause, outermost first, then the place
// the error was logged from.
QString error_report(std::exception_ptr error);

// Failures the program goes on after, and the PDF library's warnings, go to one log for the
// whole process: the program names its profile once it is known. Until then they are dropped.
void set_error_log_root(const QString& profile_root);

// Logs a failure that was handled by going on: "=== {date time} {what}", the error's causes
// and `why` it is safe to go on. Repeats of one `what` are coalesced ("(N times)") and the log
// takes at most a bounded number of such records a minute, so a damaged file cannot flood it.
// Thread-safe; never throws.
void log_recovered(const QString& what, std::exception_ptr error, const QString& why) noexcept;
// The same for a line of text from a library (one of MuPDF's warnings).
void log_note(const QString& what, const QString& text) noexcept;
// Names the document that the notes made on this thread come from while it lives; an
// inner one stands in for the outer one until it ends. Records then name the document and
// repeats are coalesced per document, so a second damaged file's notes are written too.
class LogSubject {
public:
    explicit LogSubject(const QString& document);
    ~LogSubject();
    LogSubject(const LogSubject&) = delete;
    LogSubject& operator=(const LogSubject&) = delete;
    // The innermost document named on this thread, or empty.
    static QString current();

private:
    QString document_;
    const LogSubject* outer_;
};

// Counts of the above since start: records written and repeats or records left out.
struct NoteCounts {
    int written = 0;
    int coalesced = 0;
};
NoteCounts note_counts();

}  // namespace vivuruzoriz
