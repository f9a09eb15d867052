#pragma once
// The window's redaction commands: the marks as undo steps, the area tool, whole pages,
// clicking and deleting marks, Find and Mark, and Apply Redactions with its verification
// report.
#include "core/redaction/apply.h"
#include "core/redaction/marks.h"
#include "core/redaction/sanitize.h"
#include "ui/services/roles.h"

#include <QList>
#include <QObject>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QDockWidget;

namespace vivuruzoriz {

class Document;
class EditController;
class MarkupController;
class RedactionPanel;
using RedactionCommandsRoles = Roles<DocumentSteps, UserMessages, PageSelection, FileOperations, ToolPanels, UserLibraries, FeatureActions>;

// How many marks the Redaction panel last listed of the document, when that listing is of
// the document as it is now; otherwise none.
std::optional<qsizetype> listed_mark_count(const Document& document);

// "{stem}_redacted.pdf" beside the document.
QString proposed_redacted_name(const QString& document_path);
// A name that does not end in .pdf (any case) gets ".pdf" after the whole name.
QString pdf_target_name(const QString& name);

// One per window, made by the shell with the Redaction panel and its dock; Delete asks
// `edit` and `markup` first, whose modes may hold the selection.
class RedactionCommands : public QObject {
public:
    RedactionCommands(RedactionCommandsRoles window, RedactionPanel* panel, QDockWidget* dock, EditController* edit,
                      MarkupController* markup);

    // Set by the shell: its page lists show the shown session again, after a redacted copy
    // replaced the open file.
    std::function<void()> page_lists_reset;

    // Each change is one undo step; false when the step did not reach the document.
    bool add_marks(const QList<MarkSpec>& specs);
    void remove_marks(const QStringList& mark_ids);
    // Redraws the marks in the view and the panel, selecting `select` when given.
    void refresh_marks(const std::optional<QSet<QString>>& select = std::nullopt);
    // After a change to these pages' content: their marks are read again, the others kept.
    void refresh_marks_on(const QSet<int>& pages);

    void toggle_area_tool(bool checked);
    void on_area_drawn(int page, const QRectF& displayed);
    void redact_pages();
    void on_mark_clicked(const QString& mark_id, bool additive);
    void delete_selected_marks();
    void show_redaction_find();
    void start_redacting();
    void apply_redactions();
    // Writes the redacted copy behind the progress dialog and shows the report. False when
    // nothing was written (cancelled or failed).
    bool redact_to(const QString& target, const std::optional<SanitizeOptions>& sanitize_options,
                   const std::optional<AnyProtection>& protection);

    // Takes over the redaction actions, connects the view and the panel, and follows the
    // mark steps' notifications.
    void install();

private:
    // The mark steps' notification: the pages are drawn again and the marks listed.
    void marks_changed(const QSet<int>& pages, const std::optional<QSet<QString>>& select);
    void show_marks(const QList<Mark>& marks, const std::optional<QSet<QString>>& select);

    RedactionCommandsRoles window_;
    RedactionPanel* panel_;
    QDockWidget* dock_;
    EditController* edit_;
    MarkupController* markup_;
};

}  // namespace vivuruzoriz
