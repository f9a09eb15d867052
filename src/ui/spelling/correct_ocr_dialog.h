#pragma once
// Correct Recognized Text: the words of the program's own OCR layer that may be misread,
// each beside a picture of the scan under it, to retype, remove, keep or ignore.
//
// The list belongs to the document that was shown when it was made: Correct is disabled
// while another document is shown or after it was closed, and a word that is no longer
// where the list says (after an undo or another edit) is not rewritten; the list is made
// again instead.
#include "core/recognition/ocr_correct.h"

#include <QDialog>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace vivuruzoriz {

class Document;
class WindowHost;

namespace spelling {
class Speller;
}

// Runs change on the window's session as the one undo step "Correct Recognized Text" over
// that page; true when a step was pushed (false when it changed nothing, was declined or
// failed, which is reported).
bool correct_recognized_text(WindowHost& window, int page, const std::function<int(PdfSession&)>& change);

class CorrectOcrDialog : public QDialog {
    Q_OBJECT

public:
    CorrectOcrDialog(WindowHost* window, spelling::Speller& speller);

    void start(int row = 0);
    void correct();
    void not_a_mistake();
    void ignore_all_words();

    QListWidget* list;
    QLabel* picture;
    QComboBox* box;
    QPushButton *correct_button, *skip_button, *ignore_button, *close_button;
    QLabel* status;
    QList<ocr::Suspect> suspects;

private:
    QList<ocr::Suspect> scan_(const QList<int>& pages);
    void rescan_page_(int page, int row);
    void fill_(int row);
    void show_suspect_();
    void update_status_();
    bool document_shown_() const;
    void update_buttons_();

    WindowHost* w_;
    spelling::Speller& speller_;
    std::weak_ptr<Document> document_;
    QSet<QPair<int, QString>> skipped_;
    QSet<QString> ignored_;
};

}  // namespace vivuruzoriz
