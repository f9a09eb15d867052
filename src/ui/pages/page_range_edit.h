#pragma once
// The shared pages box: a line for page-range text and a status line under it that says
// at once how many pages the text names, or what is wrong with it.
#include <QList>
#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;

namespace vivuruzoriz {

inline const QString PAGE_RANGE_ERROR_COLOR = QStringLiteral("#c0392b");

class PageRangeEdit : public QWidget {
    Q_OBJECT

public:
    explicit PageRangeEdit(int page_count, const QString& text = {}, QWidget* parent = nullptr);

    QLineEdit* line;
    QLabel* status;

    // The pages of the present text, 0-based in typed order; throws PageRangeError.
    QList<int> pages() const;
    bool is_valid() const { return valid_; }
    int page_count() const { return count_; }

signals:
    void validityChanged(bool valid);

private:
    void check_();

    int count_;
    bool valid_ = false;
};

}  // namespace vivuruzoriz
