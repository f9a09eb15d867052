#pragma once
// Recognize Text: which pages, in which language, at which resolution.
#include <QDialog>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace vivuruzoriz {

class PageRangeEdit;

// Tesseract language codes and the names the dialog shows for them.
const QMap<QString, QString>& language_names();
// "German (deu)"; a code without a name shows as the code itself.
QString language_label(const QString& code);

class OcrDialog : public QDialog {
    Q_OBJECT

public:
    OcrDialog(int page_count, const QList<int>& pages_without_text, const QList<int>& selected,
              const QStringList& languages, const QString& language, int dpi, QWidget* parent = nullptr);

    QRadioButton* without_text_button;
    QRadioButton* these_button;
    PageRangeEdit* range;
    QLabel* duplicate_note;
    QComboBox* language_box;
    QComboBox* dpi_box;
    QPushButton* ok;

    // 0-based; the range's pages in typed order. Throws PageRangeError for a bad range.
    QList<int> pages() const;
    QString language_code() const;
    int dpi_value() const;

private:
    void update_ok_();

    QList<int> without_text_;
};

}  // namespace vivuruzoriz
