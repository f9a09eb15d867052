#pragma once
// The Compress PDF dialog and the Space Usage dialog.
#include "core/output/optimize.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QGroupBox;
class QLabel;
class QRadioButton;

namespace vivuruzoriz {

// A size in megabytes of 1,048,576 bytes with two decimals ("3.20 MB").
QString megabytes(qint64 size);
// "3.20 MB" from one megabyte up, else whole kilobytes of 1,024 bytes ("12 KB").
QString size_text(qint64 size);

class ReduceSizeDialog : public QDialog {
    Q_OBJECT
public:
    ReduceSizeDialog(qint64 current_size, QWidget* parent = nullptr, int pages = 0, int scanned = 0,
                     bool in_place = true);
    optimize::ReduceOptions options() const;

    QLabel* size_label;
    QComboBox* quality_box;
    QGroupBox* scans_group;
    QLabel* scans_label;
    QCheckBox* black_white_box;
    QCheckBox* gray_box;
    QRadioButton* in_place;
    QRadioButton* copy;
    QDialogButtonBox* buttons;
};

class SpaceUsageDialog : public QDialog {
    Q_OBJECT
public:
    SpaceUsageDialog(const optimize::SpaceUsage& usage, qint64 file_size, QWidget* parent = nullptr);

    QLabel* note;
};

}  // namespace vivuruzoriz
