#pragma once
// Rotate Pages: which pages, which way and how far.
#include <QDialog>
#include <QList>

class QComboBox;
class QPushButton;
class QRadioButton;

namespace vivuruzoriz {

class PageRangeEdit;

class RotateDialog : public QDialog {
    Q_OBJECT

public:
    RotateDialog(int page_count, const QList<int>& selected, QWidget* parent = nullptr);

    QRadioButton* selected_button;
    QRadioButton* all_button;
    QRadioButton* these_button;
    PageRangeEdit* range;
    QComboBox* direction;
    QComboBox* angle;
    QPushButton* ok;

    // Throws PageRangeError for an invalid typed range.
    QList<int> pages() const;
    // 90, 180 or 270; negative for counterclockwise.
    int degrees() const;

private:
    void update_ok_();
    int page_count_;
    QList<int> selected_;
};

}  // namespace vivuruzoriz
