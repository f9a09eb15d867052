#pragma once
// The window's Export To, Extract Pages and Print commands.
#include "core/output/export.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

class QDialog;

namespace vivuruzoriz {

class WindowServices;

// The pages the user selected for a whole-document dialog, or none. The page list always
// marks the current page; that page alone is where the user is, not a choice of pages.
QList<int> chosen_pages(WindowServices& window);

class OutputCommands : public QObject {
    Q_OBJECT
public:
    explicit OutputCommands(WindowServices& window);

    // Runs the export dialog; tests replace it with scripted answers.
    std::function<int(QDialog&)> run_dialog;

    // Extract Pages: the dialog preset to PDF.
    void export_pages_dialog();
    void export_dialog(std::optional<output::ExportFormat> fmt = std::nullopt);
    // One export; the files written (none on cancel or failure).
    QStringList export_to(output::ExportFormat fmt, const QList<int>& pages, const QString& target,
                          const output::ExportOptions& options);
    // Plain PDF of the pages; true when written.
    bool export_pages(const QList<int>& pages, const QString& target);
    // Print: the probe, the system print dialog and the pages.
    void print_dialog();

private:
    void show_critical_(const QString& title, const QString& text);

    WindowServices& window_;
};

OutputCommands& install_output_commands(WindowServices& window);

// "name.ext" unless the name already ends in the format's extension (or .jpeg, .tiff).
QString with_format_extension(const QString& path, output::ExportFormat fmt);

}  // namespace vivuruzoriz
