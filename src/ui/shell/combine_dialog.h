#pragma once
// Combine Files and New PDF from Images: the files in order, the page size for pictures
// and whether to recognize text afterwards.
#include "core/document/combine.h"

#include <QDialog>
#include <QString>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QListWidget;
class QPushButton;

namespace vivuruzoriz {

// "PDFs and images (*.pdf *.bmp …);;All files (*)" and "Images (*.bmp …)".
QString combine_filter_all();
QString combine_filter_images();

class CombineDialog : public QDialog {
    Q_OBJECT

public:
    CombineDialog(QWidget* parent = nullptr, bool images_only = false, bool ocr_available = false,
                  const QString& start_dir = {});

    QStringList files() const;
    CombineOptions options() const;
    void add_paths(const QStringList& paths);

    QListWidget* list = nullptr;
    QComboBox* page_size = nullptr;
    QCheckBox* ocr = nullptr;
    QPushButton* create = nullptr;
    QPushButton *add_button = nullptr, *remove_button = nullptr, *up_button = nullptr, *down_button = nullptr;

private:

    bool images_only_;
    QString start_dir_;
};

}  // namespace vivuruzoriz
