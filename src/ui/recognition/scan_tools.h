#pragma once
// The Optimize Scans commands of a window: Optimize…, Black & White, Straighten & Clean,
// Fix Page Direction and Remove Blank Pages…, and the clean-up offer Recognize Text makes
// first. A clean-up runs on a copy of the document on a worker thread and comes back as one
// undo step; the blank pages the user picks are deleted as a second one.
#include "core/recognition/scan_cleanup.h"
#include "ui/services/roles.h"

#include <QDialog>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QListWidget;
class QMessageBox;
class QPushButton;

namespace vivuruzoriz {

class RecognizeText;
using ScanToolsRoles = Roles<DocumentSteps, UserMessages, PageSelection, UserLibraries, FeatureActions>;

class BlankPagesDialog : public QDialog {
    Q_OBJECT
public:
    BlankPagesDialog(ScanToolsRoles window, const QList<int>& blank);
    // Ticked pages, 0-based, in list order.
    QList<int> chosen() const;

    QListWidget* list = nullptr;
    QPushButton* ok = nullptr;

private:
    void update_ok_();
};

class ScanTools : public QObject {
    Q_OBJECT
public:
    explicit ScanTools(ScanToolsRoles window);

    void optimize_dialog();
    void black_white();
    void straighten_clean();
    void fix_direction();
    // The report, or none when it did not run to its end.
    std::optional<scans::CleanupReport> run(const scans::CleanupOptions& options, const QList<int>& pages,
                                            bool remove_blanks = false, bool ocr = false,
                                            const QString& label = QStringLiteral("Optimize Scans"));
    static QString summary(const scans::CleanupReport& report);
    // Pages deleted.
    int remove_blank_pages(std::optional<QList<int>> pages = std::nullopt);
    QList<int> choose_blank_pages(const QList<int>& blank);
    // Looks at the pages' scans first, on a worker. "clean" (straightened, cleaned and turned
    // first), "turn" (only the turned pages turned first), "as_is", or none (no recognition).
    std::optional<QString> suggest_cleanup(const QList<int>& pages);
    // turned: pages shown the wrong way up, with the degrees that set them upright.
    std::optional<QString> ask_cleanup_first(double tilt, int specks, const QMap<int, int>& turned = {});

    // How dialogs and question boxes run; tests answer them.
    std::function<int(QDialog&)> run_dialog;
    std::function<void(QMessageBox&)> run_box;

private:
    void quick_(const QString& label, scans::CleanupOptions options);
    QString language_() const;
    void status_(const QString& text, int ms);
    void critical_(const QString& title, const QString& text);

    ScanToolsRoles window_;
    // Recognizes pages after a clean-up; install_recognize_text hands it over.
    RecognizeText* recognize_text_ = nullptr;
    bool recognition_follows_ = false;  // the clean-up before Recognize Text

    friend RecognizeText& install_recognize_text(ScanToolsRoles window, ScanTools& scan_tools);
};

// Binds the window's Optimize Scans action and the Scans tool bar's buttons.
void install_scan_tools(ScanToolsRoles window, ScanTools& tools);

}  // namespace vivuruzoriz
