#pragma once
// The window's redaction commands: the area tool, whole pages, clicking and deleting marks,
// Find and Mark, and Apply Redactions with its verification report.
#include "core/redaction/apply.h"
#include "core/redaction/sanitize.h"

#include <QRectF>
#include <QSet>
#include <QString>

#include <optional>

namespace vivuruzoriz {

class WindowHost;

void toggle_area_tool(WindowHost& window, bool checked);
void on_area_drawn(WindowHost& window, int page, const QRectF& displayed);
void redact_pages(WindowHost& window);
void on_mark_clicked(WindowHost& window, const QString& mark_id, bool additive);
void delete_selected_marks(WindowHost& window);
void show_redaction_find(WindowHost& window);
void start_redacting(WindowHost& window);
void apply_redactions(WindowHost& window);
// Writes the redacted copy behind the progress dialog and shows the report. False when
// nothing was written (cancelled or failed).
bool redact_to(WindowHost& window, const QString& target, const std::optional<SanitizeOptions>& sanitize_options,
               const std::optional<AnyProtection>& protection);

// "{stem}_redacted.pdf" beside the document.
QString proposed_redacted_name(const QString& document_path);
// A name that does not end in .pdf (any case) gets ".pdf" after the whole name.
QString pdf_target_name(const QString& name);

// After a change to these pages' content: their marks are read again, the others kept.
void refresh_marks_on(WindowHost& window, const QSet<int>& pages);

// Takes over the redaction actions and connects the view and the panel.
void install_redaction_commands(WindowHost& window);

}  // namespace vivuruzoriz
