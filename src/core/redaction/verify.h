#pragma once
// Checks a written redacted file from the outside: it opens the file itself, reads it with
// MuPDF and with a second reader, searches the raw bytes, every stream and every object,
// and looks inside every marked area for words and for picture pixels that are not blank.
#include "core/pages/progress.h"
#include "core/text/text_search.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace vivuruzoriz {

namespace mupdf {
class Document;
}

enum class Status { Pass, Warn, Fail };
// "pass", "warning" or "fail": the plain-text report shows it upper-cased.
QString status_value(Status status);

struct Check {
    Status status = Status::Pass;
    QString title;
    QString detail;

    bool operator==(const Check&) const = default;
};

struct VerificationReport {
    QString output;
    QList<Check> checks;

    bool passed() const;
    QList<Check> warnings() const;
    QList<Check> failures() const;
    QString summary() const;
    QString as_text() const;
};

// Terms shorter than this are left to the area checks: too many false hits.
inline constexpr int MIN_TERM_LENGTH = 4;
// Leftover text longer than this is cut in the report.
inline constexpr int MAX_LEFTOVER_CHARS = 80;

using RedactionArea = std::pair<int, RectTuple>;  // page index, unrotated rectangle

// Raises PdfError (or MuPDF's error) when the file cannot be read or opened at all.
VerificationReport verify_redaction(const QString& output, const QStringList& terms,
                                    const QList<RedactionArea>& areas, const QString& overlay_text = {},
                                    const Progress& progress = {});

// "box 1.0–2.5 in from the left, 0.5–1.0 in from the top", in the page's displayed orientation.
QString describe_area(const mupdf::Document& doc, int page, const RectTuple& rect);

}  // namespace vivuruzoriz
