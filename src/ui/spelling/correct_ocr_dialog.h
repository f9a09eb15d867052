#pragma once
// Correct Recognized Text: the words of the program's own OCR layer that may be misread,
// each beside a picture of the scan under it, to retype, remove, keep or ignore.
//
// The pages are read on a worker thread from a copy of the document; the list grows page by
// page and can be worked on while the rest is read. Closing the dialog stops the reading.
//
// The list belongs to the document that was shown when it was made: Correct is disabled
// while another document is shown or after it was closed, and a word that is no longer
// where the list says (after an undo or another edit) is not rewritten; the list is made
// again instead.
#include "core/spelling/ocr_correct.h"
#include "ui/services/roles.h"

#include <QDialog>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QThread;

namespace vivuruzoriz {

class WorkerGate;

class Document;
using CorrectOcrDialogRoles = Roles<DocumentSteps, UserMessages, PageSelection, UserLibraries>;

namespace spelling {
class Speller;
}

// Runs change on the window's session as the one undo step "Correct Recognized Text" over
// that page; true when a step was pushed (false when it changed nothing, was declined or
// failed, which is reported).
bool correct_recognized_text(CorrectOcrDialogRoles window, int page, const std::function<int(PdfSession&)>& change);

class CorrectOcrDialog : public QDialog {
    Q_OBJECT

public:
    CorrectOcrDialog(CorrectOcrDialogRoles window, spelling::Speller& speller);
    ~CorrectOcrDialog() override;

    void start(int row = 0);
    // True while pages are still being read.
    bool scanning() const;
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
    struct Scan;
    // Reads the pages (every page when none are given) on the worker; each page's words
    // come back as it is done and replace that page's suspects.
    void read_pages_(const std::optional<QList<int>>& pages);
    void stop_reading_();
    void take_page_(const std::shared_ptr<Scan>& scan, int page, const QList<ocr::LayerWord>& words);
    void rescan_page_(int page, int row, bool removed);
    void fill_(int row);
    void show_suspect_();
    void update_status_();
    bool document_shown_() const;
    void update_buttons_();

    CorrectOcrDialogRoles w_;
    spelling::Speller& speller_;
    std::weak_ptr<Document> document_;
    QSet<QPair<int, QString>> skipped_;
    QSet<QString> ignored_;
    std::shared_ptr<Scan> scan_;
    std::shared_ptr<WorkerGate> gate_;
    std::unique_ptr<QThread> worker_;
    // Stopped workers still finishing their page.
    std::vector<std::unique_ptr<QThread>> retired_;
    // The row to make current when the first suspects arrive.
    int first_row_ = 0;
};

}  // namespace vivuruzoriz
