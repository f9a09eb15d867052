#pragma once
// Checks a written redacted file from the outside: it opens the file itself, reads it with
// MuPDF and with a second reader, searches the raw bytes, every stream and every object,
// and looks inside every marked area for words and for picture pixels that are not blank.
#include "core/base/progress.h"
#include "core/redaction/printed_ink.h"
#include "core/text/text_search.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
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

// Text the program itself printed on one box (unrotated page coordinates). The check knows
// it is no leftover: that exact text, inside that box, once per box.
struct OverlayPlacement {
    int page = 0;
    RectTuple box;
    QString text;

    bool operator==(const OverlayPlacement&) const = default;
};

using RedactionArea = std::pair<int, RectTuple>;  // page index, unrotated rectangle

// A word of a page's own content (annotations left out), unrotated page coordinates.
struct PlacedWord {
    QString text;
    RectTuple box;
    // Its letters as read, each with its own box: what is compared, so that two readings
    // that split or join words differently near a box still match.
    QStringList letters;
    QList<RectTuple> letter_boxes;

    bool operator==(const PlacedWord&) const = default;
};

// An attachment sanitising took out of a document: what would show it is still there.
struct RemovedAttachment {
    QString name;       // as the report names it
    QStringList texts;  // its file names and description
    QByteArray content;

    bool operator==(const RemovedAttachment&) const = default;
};

struct VerificationInputs {
    QStringList terms;
    QList<RedactionArea> areas;
    QList<OverlayPlacement> overlays;
    // Page by page, the words before anything was removed; the words away from the areas
    // must still be there, where they were. Empty: not compared; none: the page couldn't be read.
    QList<std::optional<QList<PlacedWord>>> words_before;
    // Pages whose text inside patterns and soft masks went as a whole with their redactions:
    // a change of their text is said, not failed.
    QList<int> pattern_text_pages;
    // The printed ink of recognized letters under the areas, read before anything was
    // removed: none of it may show outside the boxes.
    QList<PrintedInk> printed_ink;
    // The attachments taken out with the redaction; none when attachments were not removed.
    std::optional<QList<RemovedAttachment>> attachments;
};

struct VerificationReport {
    QString output;
    QList<Check> checks;
    // Destination names (the names links use to reach a place) that hold a removed term.
    QStringList hidden_names;
    VerificationInputs inputs;  // what was looked for, to check the file again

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

// Raises PdfError (or MuPDF's error) when the file cannot be read or opened at all.
VerificationReport verify_inputs(const QString& output, const VerificationInputs& inputs,
                                    const Progress& progress = {});
VerificationReport verify_redaction(const QString& output, const QStringList& terms,
                                    const QList<RedactionArea>& areas, const QList<OverlayPlacement>& overlays,
                                    const Progress& progress = {});
// The same with `overlay_text` printed on every area.
VerificationReport verify_redaction(const QString& output, const QStringList& terms,
                                    const QList<RedactionArea>& areas, const QString& overlay_text = {},
                                    const Progress& progress = {});

// A page's own words, for VerificationInputs::words_before; none when it can't be read.
std::optional<QList<PlacedWord>> page_words(const mupdf::Document& doc, int page);

// "box 1.0–2.5 in from the left, 0.5–1.0 in from the top", in the page's displayed orientation.
QString describe_area(const mupdf::Document& doc, int page, const RectTuple& rect);

// The checks that attachments are gone from written file bytes: none left embedded or
// named by the document, and no name, description or content of a removed one anywhere
// in the file data. `left` gets the indices of the removed ones still found.
QList<Check> attachment_checks(const QByteArray& bytes, const QList<RemovedAttachment>& removed,
                               QList<int>* left = nullptr);

// The check of a document sanitised in memory, on the bytes it would be saved as.
VerificationReport verify_sanitized(const QString& output, const QByteArray& bytes,
                                    const QList<RemovedAttachment>& removed, bool attachments,
                                    QList<int>* left = nullptr);

}  // namespace vivuruzoriz
