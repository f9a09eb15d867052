/*
 * Runs named tests one after another and collects a line of text for each, timing those that pass
 * and turning whatever the others throw into a line of their own. Required tests that throw are
 * also counted, and the closing result is worked out from that count, so finish() belongs after
 * the last check() and before write().
 */
#include "core/diagnostics/self_test_report.h"

#include "core/base/error_log.h"
#include "core/base/files.h"

#include <QElapsedTimer>

namespace vivuruzoriz {

void SelfTestReport::check(const QString& name, const Test& test, bool optional)
{
    QElapsedTimer clock;
    clock.start();
    try {
        const QString note = test();
        const QString seconds = QString::number(double(clock.elapsed()) / 1000.0, 'f', 1);
        lines_ << (note.isEmpty() ? QStringLiteral("OK    %1 (%2 s)").arg(name, seconds)
                                  : QStringLiteral("OK    %1: %2 (%3 s)").arg(name, note, seconds));
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        const QString message = error_text(error);
        // This returns before the counter is reached, so a report with skipped checks can still
        // end in "all passed".
        if (optional) {
            lines_ << QStringLiteral("SKIP  %1: %2").arg(name, message);
            return;
        }
        const QString kind = error_kind(error);
        lines_ << (message.isEmpty() ? QStringLiteral("FAIL  %1: %2").arg(name, kind)
                                     : QStringLiteral("FAIL  %1: %2: %3").arg(name, kind, message));
        ++failures_;
    }
}

void SelfTestReport::finish()
{
    lines_ << (failures_ == 0 ? QStringLiteral("RESULT: all passed") : QStringLiteral("RESULT: %1 failed").arg(failures_));
}

void SelfTestReport::write(const QString& path) const
{
    QByteArray bytes;
    for (const QString& line : lines_)
        bytes += line.toUtf8() + '\n';
    storage::write_bytes_atomic(path, bytes);
}

}  // namespace vivuruzoriz
