#pragma once
// Export To: the format, the pages and the options of one export.
#include "core/output/export.h"

#include <QDialog>
#include <QList>

class QAction;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QFormLayout;
class QLabel;
class QSpinBox;

namespace vivuruzoriz {

class PageRangeEdit;

struct FormatEntry {
    output::ExportFormat fmt;
    QString label;
    QString filter;
};
// The format list, in the order shown.
const QList<FormatEntry>& format_entries();
const FormatEntry& format_entry(output::ExportFormat fmt);
// Whether this version has a writer for the format.
bool format_available(output::ExportFormat fmt);
// Why an unavailable format can't be written here.
QString format_unavailable_reason(output::ExportFormat fmt);
// Turns a command for an unavailable format off for good, with the reason as its tip.
void disable_unavailable_format(QAction* action, output::ExportFormat fmt);

class ExportDialog : public QDialog {
    Q_OBJECT
public:
    ExportDialog(int page_count, const QList<int>& selected, bool encrypted, bool ocr_available,
                 const output::ExportOptions& options, output::ExportFormat fmt = output::ExportFormat::PDF,
                 QWidget* parent = nullptr);

    output::ExportFormat fmt() const;
    // 0-based, in typed order, without repeats.
    QList<int> pages() const;
    output::ExportOptions options() const;

    QComboBox* format_box;
    PageRangeEdit* pages_edit;
    QSpinBox* dpi_box;
    QSpinBox* quality_box;
    QCheckBox* compress_box;
    QCheckBox* ocr_box;
    QLabel* note_label;
    QDialogButtonBox* buttons;

private:
    void update_();

    QFormLayout* form_;
    bool encrypted_;
};

}  // namespace vivuruzoriz
