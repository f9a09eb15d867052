#pragma once
// Split Document: every N pages, typed groups, or at each top-level bookmark. The window
// reads the controls after OK.
#include <QDialog>

class QLineEdit;
class QRadioButton;
class QSpinBox;

namespace vivuruzoriz {

class SplitDialog : public QDialog {
    Q_OBJECT

public:
    SplitDialog(int page_count, bool has_top_bookmark, QWidget* parent = nullptr);

    QRadioButton* every;
    QSpinBox* every_n;
    QRadioButton* ranges;
    QLineEdit* ranges_edit;
    QRadioButton* bookmarks;
};

}  // namespace vivuruzoriz
