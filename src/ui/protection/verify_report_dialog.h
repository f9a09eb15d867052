#pragma once
// What Apply Redactions did and what the independent check of the new file found.
#include "core/redaction/apply.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QTreeWidget;

namespace vivuruzoriz {

// The facts lines under the headline: where, how many areas, what else went.
QStringList report_facts(const RedactionResult& result);
// The same after Sanitize Document: what was checked and what is gone.
QStringList sanitize_report_facts(const SanitizeResult& result, const QString& checked);

class VerificationReportDialog : public QDialog {
    Q_OBJECT
public:
    VerificationReportDialog(const RedactionResult& result, bool can_open, QWidget* parent = nullptr);
    // The check of a document sanitised in memory, before it is saved.
    VerificationReportDialog(const SanitizeResult& result, const VerificationReport& report, QWidget* parent = nullptr);

    bool open_requested = false;

    QLabel* headline = nullptr;
    QLabel* facts = nullptr;
    QTreeWidget* checks = nullptr;
    QPushButton* copy_button = nullptr;
    QPushButton* open_button = nullptr;
    QPushButton* rename_button = nullptr;  // when removed words stay in destination names

private:
    void build(const QStringList& fact_lines);
    void show_report(const VerificationReport& report);

    VerificationReport report_;
    QString text_;
    bool sanitized_ = false;
};

}  // namespace vivuruzoriz
