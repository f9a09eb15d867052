#pragma once
// Printing through Qt's print support: printer choice after a probe, the system print
// dialog, pages and copies, and drawing each page fitted to the printable area.
#include "core/document/session.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>
#include <variant>

#include <QPrintDialog>

class QPrinter;
class QWidget;

namespace vivuruzoriz::printing {

inline constexpr int MAX_PRINT_DPI = 300;
inline const QStringList SAFE_PRINTERS{QStringLiteral("Microsoft Print to PDF"),
                                       QStringLiteral("Microsoft XPS Document Writer")};

class PrintError : public std::runtime_error {
public:
    explicit PrintError(const QString& text, std::optional<QString> settings_url = std::nullopt)
        : std::runtime_error(text.toStdString()), text_(text), settings_url_(std::move(settings_url)) {}
    const QString& text() const { return text_; }
    const std::optional<QString>& settings_url() const { return settings_url_; }

private:
    QString text_;
    std::optional<QString> settings_url_;
};

enum class Platform { Windows, MacOS, Other };
Platform running_platform();

struct PrinterSettingsPlace {
    QString where;
    std::optional<QString> url;
};
PrinterSettingsPlace printer_settings(Platform platform = running_platform());
PrintError no_printers_error(Platform platform = running_platform());
QString unavailable_text(const QString& name, const QString& reason);
QString stopped_text(const QString& name, int done, int total);
// Why the system says the printer can't print now; an empty name asks about the default.
std::optional<QString> printer_problem(const QString& name);

// The dialog's print range, as pages_to_print reads it.
struct PrintRange {
    enum Kind { All, CurrentPage, Selection, PageRange } kind = All;
    QList<std::pair<int, int>> ranges;  // 1-based, inclusive
    int from = 0;
    int to = 0;
};
PrintRange print_range_of(const QPrinter& printer);
QList<int> pages_to_print(const PrintRange& range, int page_count, int current, const QList<int>& selection);

struct Copies {
    int count = 1;
    bool collate = true;
    bool driver_copies = false;
};
QList<int> print_sequence(const Copies& copies, const QList<int>& pages);

// The system print dialog, reading its "Pages" list itself. Qt 6.4's dialog turns a typed
// list into an empty page range on the printer and then rejects every list, "2-3" too, as
// bad syntax; here the list is checked against the document and Qt sees "All" instead.
class PageListPrintDialog : public QPrintDialog {
public:
    PageListPrintDialog(QPrinter* printer, int page_count, QWidget* parent = nullptr);
    void accept() override;
    // The typed pages, 0-based in typed order, when the "Pages" list was chosen.
    std::optional<QList<int>> typed;

private:
    int page_count_;
};

// Sends the sequence to a printer the dialog has set up; false when cancelled.
bool print_pages(QPrinter& printer, PdfSession& session, const QList<int>& sequence,
                 const std::function<bool(int, int)>& progress);

// What the wait for a probe gave: usable (monostate), cancelled, or a reason.
struct ProbeCanceled {};
using CheckResult = std::variant<std::monostate, ProbeCanceled, QString>;
CheckResult checked_printer(QWidget* parent, const QString& name);

// The whole flow; the printer's name when something was printed.
std::optional<QString> print_with_dialog(QWidget* parent, PdfSession& session, int current,
                                         const QList<int>& selection, const QString& printer_name);

}  // namespace vivuruzoriz::printing
