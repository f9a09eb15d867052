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

class VerificationReportDialog : public QDialog {
    Q_OBJECT
public:
    VerificationReportDialog(const RedactionResult& result, bool can_open, QWidget* parent = nullptr);

    bool open_requested = false;

    QLabel* headline = nullptr;
    QLabel* facts = nullptr;
    QTreeWidget* checks = nullptr;
    QPushButton* copy_button = nullptr;
    QPushButton* open_button = nullptr;
    QPushButton* rename_button = nullptr;  // when removed words stay in destination names

private:
    void show_report(const VerificationReport& report);

    VerificationReport report_;
    QString text_;
};

}  // namespace vivuruzoriz
