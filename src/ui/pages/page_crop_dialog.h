#pragma once
// Crop Pages: margins in inches and the pages to crop, or a box drawn on the page instead.
#include "core/pages/page_structure.h"

#include <QDialog>
#include <QList>

class QDoubleSpinBox;
class QPushButton;

namespace vivuruzoriz {

class PageRangeEdit;

class CropDialog : public QDialog {
    Q_OBJECT

public:
    // The result code of the "draw a box instead" button, beside Accepted and Rejected.
    static constexpr int DRAW = 2;

    CropDialog(int page_count, const QList<int>& selected, QWidget* parent = nullptr);

    // Left, top, right, bottom.
    QList<QDoubleSpinBox*> trims;
    PageRangeEdit* range;
    QPushButton* draw_button;

    // The margins in points.
    Margins values() const;
    // Throws PageRangeError.
    QList<int> pages() const;
};

}  // namespace vivuruzoriz
