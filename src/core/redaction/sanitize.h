#pragma once
// Removing what a reader of the pages does not see but the file still holds: metadata,
// bookmarks, attachments, scripts, hidden layers, comments and form values.
#include "core/mupdf/document.h"
#include "core/redaction/verify.h"

#include <QList>
#include <QString>

#include <utility>

namespace vivuruzoriz {

struct SanitizeOptions {
    // In the order of the dialog's boxes.
    bool metadata = true;
    bool xmp_metadata = true;
    bool bookmarks = true;
    bool embedded_files = true;
    bool javascript = true;
    bool hidden_layers = true;
    bool comments = true;
    bool form_values = true;

    bool any() const;
    // (option name, set) in declaration order.
    QList<std::pair<QString, bool>> fields() const;
    bool operator==(const SanitizeOptions&) const = default;
};

struct SanitizeResult {
    // Option name -> items removed, for the options that were set, in the order the steps ran.
    QList<std::pair<QString, int>> removed;
    // Each attachment taken out, for the check of the written file.
    QList<RemovedAttachment> attachments;

    int count(const QString& option) const;
    // The check found these attachments (indices into `attachments`) still in the written
    // file: they are not counted as removed.
    void attachments_left(const QList<int>& left);
    bool operator==(const SanitizeResult&) const = default;
};

struct SanitizeLabel {
    QString option;
    QString title;
    QString description;
};

// Each option's title and description, in declaration order.
const QList<SanitizeLabel>& sanitize_labels();
const SanitizeLabel& sanitize_label(const QString& option);

// Runs the steps of the set options on the document in memory; never saves.
SanitizeResult sanitize(mupdf::Document& doc, const SanitizeOptions& options);

// For each set option but attachments, whether the written file still holds anything of
// its kind: what running the option again would find.
QList<Check> leftover_checks(const QByteArray& bytes, const SanitizeOptions& options);

// Checks the sanitised document on the bytes a save would write (whole, unencrypted) and
// takes out of the result's counts what is still there.
VerificationReport verify_sanitized_document(mupdf::Document& doc, const QString& name, SanitizeResult& result,
                                             const SanitizeOptions& options);

}  // namespace vivuruzoriz
