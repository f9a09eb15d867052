#pragma once
// Replace Pages: which pages go, and which pages of another PDF take their place.
#include <QDialog>
#include <QList>
#include <QString>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace vivuruzoriz {

class PageRangeEdit;

class ReplacePagesDialog : public QDialog {
    Q_OBJECT

public:
    ReplacePagesDialog(int page_count, const QList<int>& selected, const QString& start_folder = {},
                       QWidget* parent = nullptr);

    std::optional<QString> path;
    PageRangeEdit* original;
    // Pages of the chosen file; checked by the window once that file's page count is known.
    QLineEdit* replacement;
    QLabel* file_label;
    QPushButton* choose_button;
    QPushButton* replace_button;

    void use_file(const QString& file);

private:
    void choose_();
    QString start_folder_;
};

}  // namespace vivuruzoriz
