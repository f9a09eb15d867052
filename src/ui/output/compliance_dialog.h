#pragma once
// Check Compliance: the open document's checks against PDF/A, PDF/X or PDF/E, Fix and
// Save through the standard conversion, and the report as a text file.
#include "core/output/compliance.h"

#include <QDialog>
#include <QString>

#include <optional>

class QComboBox;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace vivuruzoriz {

class DocumentTools;
class WindowServices;

class ComplianceDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int PAGE_ROLE = Qt::UserRole;

    // `tools` makes the fixed copy.
    ComplianceDialog(WindowServices& window, DocumentTools& tools, const QString& profile = QStringLiteral("pdfa"));

    QString key() const;
    QString standard_name() const;
    std::optional<compliance::Result> run();
    std::optional<compliance::Result> fix(std::optional<QString> target = std::nullopt);

    void _convert();
    void _open_fixed();
    void _save_report();
    void _go(QTreeWidgetItem* item);
    void _show(const std::optional<compliance::Result>& result, bool of_copy);

    const std::optional<compliance::Result>& result() const { return result_; }
    const std::optional<QString>& fixed_path() const { return fixed_path_; }

    QComboBox* profile_box = nullptr;
    QPushButton* analyze_button = nullptr;
    QLabel* claimed_label = nullptr;
    QLabel* summary_label = nullptr;
    QTreeWidget* tree = nullptr;
    QLabel* fixed_label = nullptr;
    QLabel* note = nullptr;
    QPushButton* convert_button = nullptr;
    QPushButton* open_fixed_button = nullptr;
    QPushButton* save_report_button = nullptr;
    QPushButton* close_button = nullptr;

private:
    void forget_fixed_();

    WindowServices& window_;
    DocumentTools& tools_;
    std::optional<compliance::Result> result_;
    std::optional<QString> fixed_path_;
};

// The icon name and colour of a status.
QString status_icon(compliance::Status status);
QString status_color(compliance::Status status);

}  // namespace vivuruzoriz
