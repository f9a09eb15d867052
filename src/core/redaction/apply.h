#pragma once
// Applying every redaction mark of the open document into a new, verified file. The open
// document is never changed, except that it adopts the result when the user chose its own
// file as the target.
#include "core/base/progress.h"
#include "core/document/session.h"
#include "core/redaction/marks.h"
#include "core/redaction/sanitize.h"
#include "core/redaction/stale_signatures.h"
#include "core/redaction/verify.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <utility>

namespace vivuruzoriz {

using Rgb = std::array<double, 3>;

struct RedactionOptions {
    Rgb fill{0, 0, 0};
    QString overlay_text;  // printed centred on every box; empty for none
    bool remove_touching_graphics = false;
};

// Always the keys "annotations", "links" and "form fields", in that order.
using RemovedCounts = QList<std::pair<QString, int>>;

struct RedactionResult {
    QString output;
    VerificationReport report;
    int pages_redacted = 0;
    int marks_applied = 0;  // rectangles, not marks
    RemovedCounts overlapping_removed;
    std::optional<SanitizeResult> sanitized;
    DroppedSignatures signatures;  // what the copy no longer carries of the original's signing
    QStringList renamed_destinations;  // destination names that held a term, as they were
    QStringList removed_labels;        // page label prefixes that held a term
};

// The user cancelled before the new file was being written; nothing was written.
struct AppliedMarks {
    int pages = 0;
    int rects = 0;
    RemovedCounts removed;
    QList<OverlayPlacement> overlays;  // the boxes that carry the overlay text
    QList<int> pattern_text_pages;     // pages that lost the text inside their patterns and masks
    QStringList tag_texts;             // alternate and actual texts taken from the tags, each once
};

// Applies every /Redact annotation of the document (own and foreign alike).
AppliedMarks apply_marks(mupdf::Document& doc, const RedactionOptions& options, const Progress& progress = {});

// The terms and areas the check of the written file looks for, read before anything goes.
std::pair<QStringList, QList<RedactionArea>> verification_inputs(const PdfSession& session, const QList<Mark>& marks,
                                                                 const Progress& progress = {});

// Black on light fills, white on dark ones.
Rgb overlay_text_color(const Rgb& fill);
double overlay_fontsize(const QRectF& rect, const QString& text);

// The run in three parts, so the long middle one can leave the session's thread:
// 1. the document's bytes as they stand (unsaved changes included, written with
//    redaction_copy_options(), so without encryption), on the session's thread or on a
//    worker it lent the document to (LentCopy);
struct RedactionSource {
    QString path;
    QByteArray bytes;
    int page_count = 0;
};
RedactionSource redaction_source(PdfSession& session);
mupdf::WriteOptions redaction_copy_options();
// 2. on any thread, a working copy of those bytes redacted, sanitised, written to a
//    temporary file beside the target, verified and protected; nothing is placed yet, and
//    a cancel or an error leaves no file behind;
struct RedactedTemp {
    RedactionResult result;  // output: where the file goes; no protection check yet
    QString temp;
    bool adopt = false;      // the session's own file is the target and the check passed
    QByteArray plain_bytes;  // the unencrypted file, for a certificate protection
};
RedactedTemp redact_to_temp(const RedactionSource& source, const QString& target, const RedactionOptions& options,
                            const std::optional<SanitizeOptions>& sanitize_options = std::nullopt,
                            const Progress& progress = {},
                            const std::optional<AnyProtection>& protection = std::nullopt);
// 3. on the session's thread, the file moved into place or adopted by the session.
RedactionResult place_redacted(PdfSession& session, const RedactedTemp& done,
                               const std::optional<AnyProtection>& protection = std::nullopt);
// Removes the temporary file of a run that is not placed after all.
void discard_redacted(const RedactedTemp& done);

// All three in one go.
RedactionResult redact_to_file(PdfSession& session, const QString& target, const RedactionOptions& options,
                               const std::optional<SanitizeOptions>& sanitize_options = std::nullopt,
                               const Progress& progress = {},
                               const std::optional<AnyProtection>& protection = std::nullopt);

}  // namespace vivuruzoriz
