#pragma once
// The Enhance dialog: which pages, and whether to keep the colours. Its Enhance button is
// on only while the page range can be read.
#include <QDialog>
#include <QString>

class QCheckBox;
class QPushButton;

namespace vivuruzoriz {

class PageRangeEdit;

class EnhanceDialog : public QDialog {
    Q_OBJECT
public:
    // mode "scan" or "camera"; preset is the page box's first text.
    EnhanceDialog(QWidget* parent, const QString& mode, int page_count, const QString& preset);

    PageRangeEdit* pages = nullptr;
    QCheckBox* keep_colors = nullptr;
    QPushButton* ok = nullptr;
};

// "Enhance Scanned Document" or "Enhance Camera Image".
QString enhance_title(const QString& mode);

}  // namespace vivuruzoriz
