#pragma once
// The window's Recognize Text command: the dialog, recognition of a copy of the document
// behind the progress dialog, and the words written back as one undo step.
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

class QDialog;

namespace vivuruzoriz {

class MainWindow;

class RecognizeText : public QObject {
    Q_OBJECT

public:
    explicit RecognizeText(MainWindow& window);

    void ocr_dialog();
    // Returns the number of recognized words added.
    int run_ocr(const QList<int>& pages, const QString& language, int dpi);
    void text_layer_changed(const QSet<int>& pages);

    // How the dialog runs; tests answer it.
    std::function<int(QDialog&)> run_dialog;

private:
    void status_(const QString& text, int ms);

    MainWindow& window_;
};

// The window's one holder, made on first use.
RecognizeText& recognize_text(MainWindow& window);
// Binds the window's Recognize Text action.
void install_recognize_text(MainWindow& window);

}  // namespace vivuruzoriz
