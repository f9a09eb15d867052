#pragma once
// Page Labels: one table row per label range. The dialog checks nothing; the window does.
#include "core/pages/page_labels.h"

#include <QDialog>
#include <QList>

class QPushButton;
class QTableWidget;

namespace vivuruzoriz {

class PageLabelsDialog : public QDialog {
    Q_OBJECT

public:
    PageLabelsDialog(int page_count, const QList<LabelRule>& rules, QWidget* parent = nullptr);

    QTableWidget* table;
    QPushButton* add_button;
    QPushButton* remove_button;
    QPushButton* clear_button;

    // One rule per row, in table order.
    QList<LabelRule> rules() const;

    void add_range();
    void remove_range();
    void remove_all();

private:
    void add_row_(const LabelRule& rule);
    int page_count_;
};

}  // namespace vivuruzoriz
