/*
 * Presents the outcome of a redaction or of sanitizing as a headline, a block of facts and a table
 * of checks with the worst results first. Each constructor calls build to create the widgets and
 * then show_report to fill them; the order matters because show_report writes to them without
 * testing for null. show_report also keeps the report and its plain text, which the copy button
 * and the rename job read later. Renaming hidden names yields a new report that goes through
 * show_report again, while the facts stay as first built.
 */
#include "ui/protection/verify_report_dialog.h"

#include "core/base/errors.h"
#include "core/redaction/hidden_names.h"
#include "core/redaction/sanitize.h"
#include "ui/services/background_tasks.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace vivuruzoriz {
namespace {

// Orders the results from worst to best. The number is also the index into words and colors in
// show_report, so the three must keep the same order.
int rank(Status status)
{
    switch (status) {
    case Status::Fail:
        return 0;
    case Status::Warn:
        return 1;
    case Status::Pass:
        break;
    }
    return 2;
}

}  // namespace

QStringList report_facts(const RedactionResult& result)
{
    QStringList lines;
    lines.append(QStringLiteral("Saved to: ") + result.output);
    lines.append(QStringLiteral("%1 area(s) redacted on %2 page(s).").arg(result.marks_applied).arg(result.pages_redacted));
    QStringList overlapping;
    // Kinds with a count of zero are left out, so counts of 2 and 0 give a single entry, and no
    // line is added when every count is zero.
    for (const auto& [kind, count] : result.overlapping_removed)
        if (count != 0)
            overlapping.append(QStringLiteral("%1 %2").arg(count).arg(kind));
    if (!overlapping.isEmpty())
        lines.append(QStringLiteral("Also removed because they overlapped a mark: ") +
                     overlapping.join(QStringLiteral(", ")) + QLatin1Char('.'));
    if (!result.renamed_destinations.isEmpty())
        lines.append(QStringLiteral("Renamed %1 destination name(s) that held a redacted term; links still lead where they did.")
                         .arg(result.renamed_destinations.size()));
    if (!result.removed_labels.isEmpty())
        lines.append(QStringLiteral("Removed the redacted term from %1 page label(s); the pages keep their numbers.")
                         .arg(result.removed_labels.size()));
    // sanitized is optional: it is tested before it is dereferenced, and without it the hidden
    // information line is left out.
    if (result.sanitized) {
        QStringList kinds;
        for (const auto& [option, count] : result.sanitized->removed)
            if (count != 0)
                kinds.append(sanitize_label(option).title.toLower());
        if (!kinds.isEmpty())
            lines.append(QStringLiteral("Removed hidden information: ") + kinds.join(QStringLiteral(", ")) +
                         QLatin1Char('.'));
    }
    return lines;
}

// Differs from report_facts in that an empty result is stated outright, so the reader can tell
// that the search ran and found nothing.
QStringList sanitize_report_facts(const SanitizeResult& result, const QString& checked)
{
    QStringList lines{QStringLiteral("Checked: %1, as saving will write it.").arg(checked)};
    QStringList kinds;
    for (const auto& [option, count] : result.removed)
        if (count != 0)
            kinds.append(sanitize_label(option).title.toLower());
    lines.append(kinds.isEmpty() ? QStringLiteral("Nothing hidden was found.")
                                 : QStringLiteral("Removed hidden information: ") + kinds.join(QStringLiteral(", ")) +
                                       QLatin1Char('.'));
    return lines;
}

// Creates the shared part of both dialogs and installs the layout to which the constructors add
// their button row afterwards. Only the facts get their text here; the headline and the table stay
// empty until show_report.
void VerificationReportDialog::build(const QStringList& fact_lines)
{
    resize(640, 480);
    auto* layout = new QVBoxLayout(this);

    headline = new QLabel(this);
    headline->setWordWrap(true);
    layout->addWidget(headline);

    facts = new QLabel(fact_lines.join(QLatin1Char('\n')), this);
    // The facts hold paths and names from outside, so plain text keeps characters such as < from
    // being read as markup.
    facts->setTextFormat(Qt::PlainText);
    facts->setTextInteractionFlags(Qt::TextSelectableByMouse);
    facts->setWordWrap(true);
    layout->addWidget(facts);

    checks = new QTreeWidget(this);
    checks->setHeaderLabels({QStringLiteral("Result"), QStringLiteral("Check"), QStringLiteral("Details")});
    checks->setRootIsDecorated(false);
    checks->header()->setStretchLastSection(true);
    layout->addWidget(checks, 1);
}

// sanitized_ is set in the initializer list because show_report, called from the body, already
// chooses its wording by it.
VerificationReportDialog::VerificationReportDialog(const SanitizeResult& result, const VerificationReport& report,
                                                   QWidget* parent)
    : QDialog(parent), sanitized_(true)
{
    setWindowTitle(QStringLiteral("Sanitize Verification"));
    build(sanitize_report_facts(result, report.output));
    show_report(report);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    copy_button = buttons->addButton(QStringLiteral("Copy Report"), QDialogButtonBox::ActionRole);
    connect(copy_button, &QPushButton::clicked, this, [this] { QApplication::clipboard()->setText(text_); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout()->addWidget(buttons);
}

VerificationReportDialog::VerificationReportDialog(const RedactionResult& result, bool can_open, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Redaction Verification"));
    build(report_facts(result));
    show_report(result.report);
    // The cast relies on build having installed a QVBoxLayout.
    QVBoxLayout* layout = static_cast<QVBoxLayout*>(this->layout());

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    copy_button = buttons->addButton(QStringLiteral("Copy Report"), QDialogButtonBox::ActionRole);
    // Reads text_ at the moment of the click, so after a rename the new report is copied.
    connect(copy_button, &QPushButton::clicked, this, [this] { QApplication::clipboard()->setText(text_); });
    if (can_open) {
        open_button = buttons->addButton(QStringLiteral("Open Redacted File"), QDialogButtonBox::AcceptRole);
        connect(open_button, &QPushButton::clicked, this, [this] {
            // The dialog opens nothing itself; it records the wish and closes, and the caller
            // reads the flag.
            open_requested = true;
            accept();
        });
    }
    // Offered only for a new file: the open document's own file is not rewritten under it.
    if (can_open && !result.report.hidden_names.isEmpty()) {
        rename_button = buttons->addButton(QStringLiteral("Rename Hidden Names"), QDialogButtonBox::ActionRole);
        rename_button->setToolTip(QStringLiteral("Give the names that links use inside the file neutral ones, "
                                                 "then check the file again."));
        connect(rename_button, &QPushButton::clicked, this, [this] {
            try {
                // The job works on a copy, so it doesn't touch report_ from the background, and
                // show_report can replace report_ with the result.
                const VerificationReport before = report_;
                show_report(run_in_background(
                    this, QStringLiteral("Rename Hidden Names"), QStringLiteral("Renaming and checking the file again"),
                    [before](TaskProgress& progress) { return rename_hidden_names(before, progress.callback()); },
                    false));
                // Reached only when the rename succeeded. After a PdfError the button and the old
                // report stay, so the user can try again.
                rename_button->hide();
            } catch (const Canceled&) {
                // Only when the application quits meanwhile: the report stays as it was.
                return;
            } catch (const PdfError& e) {
                QMessageBox::warning(this, QStringLiteral("Rename Hidden Names"), e.message());
            }
        });
    }
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// Replaces everything shown about the checks and can be called repeatedly: the headline is
// overwritten and the table cleared before it is filled.
void VerificationReportDialog::show_report(const VerificationReport& report)
{
    report_ = report;
    text_ = report.as_text();
    QString summary = report.summary();
    if (sanitized_) {
        // Nothing was redacted, and nothing written yet.
        if (report.passed() && report.warnings().isEmpty())
            summary = QStringLiteral("Passed: nothing removed could be found in the document as it will be saved.");
        // Puts a new heading and summary in place of the first two lines of as_text. section with
        // start 2 keeps the third line onwards, so lines A, B, C, D leave C and D; as_text must
        // therefore keep exactly two lines ahead of the details.
        text_ = QStringList{QStringLiteral("Sanitize verification: ") + report.output, summary,
                            text_.section(QLatin1Char('\n'), 2)}
                    .join(QLatin1Char('\n'));
    }
    // The worst result decides: a single failure gives red however many warnings there are, and
    // green needs both lists empty.
    const QString color = !report.failures().isEmpty() ? QStringLiteral("#c0392b")
                          : !report.warnings().isEmpty() ? QStringLiteral("#b35900")
                                                         : QStringLiteral("#1e8449");
    // The summary is escaped because the label gets HTML. Passing both values in one arg call also
    // keeps a "%1" inside the summary from being replaced.
    headline->setText(QStringLiteral("<h3 style=\"color: %1\">%2</h3>").arg(color, summary.toHtmlEscaped()));
    checks->clear();
    QList<Check> sorted = report.checks;
    // A stable sort keeps the report's own order among equal results: Pass, Fail, Warn, Fail
    // becomes the second, fourth, third and first check.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Check& a, const Check& b) { return rank(a.status) < rank(b.status); });
    for (const Check& check : std::as_const(sorted)) {
        static const QStringList words{QStringLiteral("FAIL"), QStringLiteral("WARNING"), QStringLiteral("PASS")};
        static const QList<QColor> colors{QColor(192, 57, 43), QColor(179, 89, 0), QColor(30, 132, 73)};
        const int r = rank(check.status);
        auto* item = new QTreeWidgetItem(checks, {words[r], check.title, check.detail});
        item->setForeground(0, colors[r]);
        // The details column can be cut off at the window's edge, so the full text is repeated as
        // a tooltip.
        item->setToolTip(2, check.detail);
    }
    // Done after the rows are in, since the widths come from their contents.
    checks->resizeColumnToContents(0);
    checks->resizeColumnToContents(1);
}

}  // namespace vivuruzoriz
