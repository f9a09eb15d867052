#pragma once
// The self-test's report: one line per check and a closing result, for a program that
// has no console to print to.
#include <QString>
#include <QStringList>

#include <functional>

namespace vivuruzoriz {

class SelfTestReport {
public:
    // A test returns a note (possibly empty) or throws.
    using Test = std::function<QString()>;

    void add(const QString& line) { lines_ << line; }
    // "OK    {name}[: note] ({s} s)"; a failed optional check is "SKIP  {name}: {message}"
    // and does not count; a failed required one "FAIL  {name}: {kind}: {message}".
    void check(const QString& name, const Test& test, bool optional = false);
    // Adds "RESULT: all passed" or "RESULT: {n} failed".
    void finish();

    int failures() const { return failures_; }
    const QStringList& lines() const { return lines_; }
    // Each line followed by "\n", UTF-8, through a temporary file moved into place.
    void write(const QString& path) const;

private:
    QStringList lines_;
    int failures_ = 0;
};

}  // namespace vivuruzoriz
