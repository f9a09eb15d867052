#pragma once
// The window's Compare Files, Save as PDF/A, PDF/X and PDF/E, and Check Compliance commands.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QAction;
class QDialog;

namespace vivuruzoriz {

class CompareDialog;
class PageCommands;
class WindowServices;

// What the last standard conversion of a window changed.
struct Conversion {
    QStringList changes;  // from preparing the copy
    QStringList notes;    // Ghostscript's, progress lines left out
};

class DocumentTools : public QObject {
    Q_OBJECT
public:
    // `pages` opens the other file of a comparison.
    DocumentTools(WindowServices& window, PageCommands& pages);

    // The dialog shown, or null when nothing was compared.
    CompareDialog* compare_documents(std::optional<QString> other_path = std::nullopt, bool current_is_new = true);
    // The target written, or none.
    std::optional<QString> save_as_standard(const QString& standard, std::optional<QString> target = std::nullopt,
                                            bool tell = true);
    void check_compliance_dialog(const QString& profile = QStringLiteral("pdfa"));

    std::optional<Conversion> last_conversion;
    QPointer<CompareDialog> compare_dialog;
    // Runs the modal compliance dialog; tests replace it.
    std::function<int(QDialog&)> run_dialog;
    // Where Ghostscript comes from, named when it is missing.
    QString ghostscript_site = QStringLiteral("https://www.ghostscript.com");

    QAction* act_save_pdfa = nullptr;
    QAction* act_save_pdfx = nullptr;
    QAction* act_save_pdfe = nullptr;
    QAction* act_check_compliance = nullptr;

private:
    WindowServices& window_;
    PageCommands& pages_;
};

DocumentTools& install_document_tools(WindowServices& window, PageCommands& pages);

}  // namespace vivuruzoriz
