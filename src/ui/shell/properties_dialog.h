#pragma once
// Document Properties: the four description fields to edit beside read-only facts about
// the file.
#include "core/document/properties.h"

#include <QDialog>
#include <QMap>
#include <QString>

#include <atomic>
#include <memory>

class QLabel;
class QThread;
class QLineEdit;
class QPushButton;

namespace vivuruzoriz {

class WorkerGate;

inline constexpr int FONTS_SHOWN = 12;

// "1.18 MB (1,234,567 bytes)"
QString file_size_text(qint64 bytes);
// The first 12 names joined by ", " (then "…"), or "None".
QString fonts_text(const QStringList& fonts);

class PropertiesDialog : public QDialog {
    Q_OBJECT

public:
    PropertiesDialog(const QMap<QString, QString>& metadata, const Facts& facts, QWidget* parent = nullptr);
    // Stops a reading of the fonts still under way and waits for its worker.
    ~PropertiesDialog() override;

    // Reads the fonts on a worker from a copy of the session's document, showing in the
    // Fonts row how far it got, then the names; the dialog can be used and closed
    // meanwhile (closing stops the reading).
    void read_fonts(PdfSession& session);
    bool reading_fonts() const { return reading_; }

    // The four values with white space at their ends removed.
    QMap<QString, QString> values() const;

    QMap<QString, QLineEdit*> edits;   // by key: "title", "author", "subject", "keywords"
    QMap<QString, QLabel*> fact_labels;  // by row label: "Location", "Size", ...
    QPushButton* ok = nullptr;

signals:
    void fontsRead();

private:
    std::unique_ptr<QThread> worker_;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::shared_ptr<WorkerGate> gate_;
    bool reading_ = false;
};

}  // namespace vivuruzoriz
