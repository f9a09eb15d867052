/*
 * Checks the open document against a chosen PDF standard, shows the findings as a tree, and can
 * save a corrected copy and check that too. A check runs on an unencrypted copy of the session's
 * bytes, and its result goes through one display method that also keeps it for the saved report.
 * After a fix, the same tree describes the copy instead of the open document. The stored path of
 * the fixed copy marks that state: while it is set, page jumps are off and the report is named
 * after the copy. A new completed check clears it.
 */
#include "ui/output/compliance_dialog.h"

#include "core/document/session.h"
#include "core/base/files.h"
#include "ui/output/document_tools.h"
#include "ui/services/background_tasks.h"
#include "ui/services/icons.h"
#include "ui/services/window_dialogs.h"
#include "ui/viewer/page_view.h"

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QVBoxLayout>

#include <algorithm>

namespace vivuruzoriz {

using compliance::Result;
using compliance::Status;

namespace {

const QString FIXED_GREEN = QStringLiteral("#2e7d32");
const QString PAGES_BLUE = QStringLiteral("#1a5fb4");

}  // namespace

QString status_icon(Status status)
{
    // There is no default case, so compilers that warn about unhandled enumerators can point out a
    // new Status here. Fail leaves the switch and takes the return at the end, as would a value
    // outside the enumeration.
    switch (status) {
    case Status::Pass:
        return QStringLiteral("circle-check");
    case Status::NotUsed:
        return QStringLiteral("circle-minus");
    case Status::Added:
        return QStringLiteral("circle-plus");
    case Status::Warn:
        return QStringLiteral("triangle-exclamation");
    case Status::Fail:
        break;
    }
    return QStringLiteral("circle-xmark");
}

QString status_color(Status status)
{
    // The strings serve as icon tint, text colour and style sheet value, so they must stay in a
    // form that all three accept.
    switch (status) {
    case Status::Pass:
        return QStringLiteral("#2e7d32");
    case Status::NotUsed:
        return QStringLiteral("#8a8a8a");
    case Status::Added:
        return QStringLiteral("#1a5fb4");
    case Status::Warn:
        return QStringLiteral("#b26a00");
    case Status::Fail:
        break;
    }
    return QStringLiteral("#c62828");
}

ComplianceDialog::ComplianceDialog(ComplianceDialogRoles window, DocumentTools& tools, const QString& profile)
    : QDialog(window.messages().frame()), window_(window), tools_(tools)
{
    setObjectName(QStringLiteral("complianceDialog"));
    setWindowTitle(QStringLiteral("Check Compliance"));
    resize(640, 520);
    auto* layout = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Check against:"), this));
    profile_box = new QComboBox(this);
    // The long name is shown while the key travels as item data; key() reads it back, so the texts
    // can change without affecting the checks.
    for (const QString& k : compliance::profile_keys())
        profile_box->addItem(compliance::long_name(k), k);
    // findData gives -1 for an unknown profile, which becomes 0, the first entry.
    profile_box->setCurrentIndex(std::max(0, profile_box->findData(profile)));
    top->addWidget(profile_box, 1);
    analyze_button = new QPushButton(fa::icon(QStringLiteral("magnifying-glass")), QStringLiteral("Analyze"), this);
    top->addWidget(analyze_button);
    layout->addLayout(top);

    claimed_label = new QLabel(this);
    layout->addWidget(claimed_label);
    summary_label = new QLabel(this);
    summary_label->setWordWrap(true);
    layout->addWidget(summary_label);

    tree = new QTreeWidget(this);
    tree->setHeaderLabels({QStringLiteral("Check"), QStringLiteral("Result")});
    tree->setColumnWidth(0, 440);
    tree->setToolTip(QStringLiteral("Double-click a page to go to it"));
    layout->addWidget(tree, 1);

    fixed_label = new QLabel(this);
    fixed_label->setWordWrap(true);
    fixed_label->setTextFormat(Qt::RichText);
    fixed_label->hide();
    layout->addWidget(fixed_label);

    note = new QLabel(
        QStringLiteral("Only real problems fail. <b>N/A</b>: the file doesn't use it. <b>Added when saved</b>: what "
                       "every file of the standard carries, added when you save in that format. <b>To fix problems</b>, "
                       "click <b>Fix and Save</b>: VivuruzoRIZ makes a corrected copy (the open document doesn't "
                       "change) and checks it again. This covers the rules that most often fail; it isn't a certified "
                       "validator."),
        this);
    note->setTextFormat(Qt::RichText);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: #8a8a8a;"));
    layout->addWidget(note);

    auto* buttons = new QHBoxLayout;
    convert_button = new QPushButton(fa::icon(QStringLiteral("wand-magic-sparkles")), QString(), this);
    open_fixed_button = new QPushButton(fa::icon(QStringLiteral("folder-open")), QStringLiteral("Open Fixed Copy"), this);
    open_fixed_button->hide();
    save_report_button = new QPushButton(QStringLiteral("Save Report\u2026"), this);
    close_button = new QPushButton(QStringLiteral("Close"), this);
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter could then press one
    // that merely has the focus. _show makes the convert button the default when there are
    // problems to fix.
    for (QPushButton* b : {convert_button, open_fixed_button, save_report_button})
        b->setAutoDefault(false);
    buttons->addWidget(convert_button);
    buttons->addWidget(open_fixed_button);
    buttons->addWidget(save_report_button);
    buttons->addStretch(1);
    buttons->addWidget(close_button);
    layout->addLayout(buttons);

    connect(analyze_button, &QPushButton::clicked, this, [this] { run(); });
    // Connected after the starting profile was selected, so opening the dialog doesn't start a
    // check; later choices do.
    connect(profile_box, &QComboBox::currentIndexChanged, this, [this] { run(); });
    connect(convert_button, &QPushButton::clicked, this, [this] { _convert(); });
    connect(open_fixed_button, &QPushButton::clicked, this, [this] { _open_fixed(); });
    connect(save_report_button, &QPushButton::clicked, this, [this] { _save_report(); });
    connect(close_button, &QPushButton::clicked, this, &QDialog::reject);
    connect(tree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { _go(item); });
    // Shows the state before any check. It must come last, since it writes to the labels, buttons
    // and tree created above.
    _show(std::nullopt, false);
}

QString ComplianceDialog::key() const
{
    return profile_box->currentData().toString();
}

QString ComplianceDialog::standard_name() const
{
    return compliance::short_name(key());
}

void ComplianceDialog::forget_fixed_()
{
    // Removes everything that says a fixed copy exists. With the path gone, double-clicking a page
    // row works again and the report takes the open document's name.
    fixed_path_.reset();
    fixed_label->hide();
    open_fixed_button->hide();
}

std::optional<Result> ComplianceDialog::run()
{
    PdfSession* s = window_.steps().session();
    if (!s)
        return std::nullopt;
    // Read from the open document, because the copy checked below is written without encryption
    // and can't show that the original had a password.
    const QString method = s->doc().metadata("encryption");
    const bool encrypted = !method.isEmpty() && method != QLatin1String("None");
    const QString profile = key();
    std::optional<Result> result;
    try {
        result = run_on_copy(
            window_.messages().frame(), *s, {.garbage = 1, .encryption = mupdf::WriteOptions::Encryption::None},
            QStringLiteral("Check Compliance"), QStringLiteral("Checking against %1").arg(compliance::long_name(profile)),
            [&](const QByteArray& bytes, TaskProgress& progress) {
                // The check opens its own document from the saved bytes, so it doesn't work on the
                // session's document.
                mupdf::Document copy = mupdf::Document::open_bytes(bytes);
                return compliance::check(copy, profile, progress.callback());
            },
            true,
            [profile](int done, int total) {
                // Turns the count of finished pages into the page being worked on, held at the
                // total: 0 of 10 done reads "page 1 of 10", and 10 of 10 done still reads "page 10
                // of 10".
                return QStringLiteral("Checking against %1\nChecking page %2 of %3")
                    .arg(compliance::long_name(profile))
                    .arg(std::min(done + 1, std::max(total, 1)))
                    .arg(total);
            });
    } catch (const Canceled&) {
        // Leaves before anything is changed, so the earlier result and any fixed copy stay on
        // show.
        return std::nullopt;
    }
    if (encrypted) {
        // Puts back what the unencrypted copy hid. The check is looked up by its exact title, so
        // renaming it elsewhere would silently skip this. It is edited inside the result, before
        // that is shown and returned.
        compliance::Check* c = result->find(QStringLiteral("Not password protected"));
        if (c && c->status == Status::Pass)
            c->fail(QStringLiteral("The file is password protected."));
    }
    // The new result is about the open document, so the fixed copy has to be forgotten before it
    // is shown.
    forget_fixed_();
    _show(result, false);
    return result;
}

void ComplianceDialog::_show(const std::optional<Result>& result, bool of_copy)
{
    // Kept for _save_report, so the report matches what the tree shows, be it the document or the
    // fixed copy. No result means not checked yet.
    result_ = result;
    tree->clear();
    const bool failing = result && !result->passed();
    const QString brief = standard_name();
    const QString name = compliance::long_name(key());
    // Before a check it isn't known whether anything needs fixing, so the button offers the fix
    // then too.
    convert_button->setText(failing || !result ? QStringLiteral("Fix and Save as %1\u2026").arg(brief)
                                               : QStringLiteral("Save as %1\u2026").arg(brief));
    convert_button->setToolTip(QStringLiteral("Save a copy that meets %1: the problems listed are fixed in the copy, "
                                              "and the copy is checked again")
                                   .arg(name));
    convert_button->setDefault(failing);
    save_report_button->setEnabled(result.has_value());
    if (!result) {
        claimed_label->clear();
        summary_label->setText(QStringLiteral("Click Analyze to check this document."));
        summary_label->setStyleSheet(QString());
        return;
    }
    claimed_label->setText((of_copy ? QStringLiteral("The fixed copy says it meets: ")
                                    : QStringLiteral("The file says it meets: ")) +
                           (result->claimed.isEmpty() ? QStringLiteral("no standard") : result->claimed));
    QString summary = result->summary();
    // For a fixed copy the hint is left out, since the problems still listed are those the fix did
    // not remove.
    if (failing && !of_copy)
        summary += QStringLiteral(" Click Fix and Save as %1\u2026 to make a copy that meets it.").arg(brief);
    summary_label->setText(summary);
    summary_label->setStyleSheet(QStringLiteral("font-weight: 600; color: %1;")
                                     .arg(status_color(result->passed() ? Status::Pass : Status::Fail)));

    for (const compliance::Check& c : result->checks) {
        auto* top = new QTreeWidgetItem(tree, {c.title, compliance::status_label(c.status)});
        const QColor color(status_color(c.status));
        top->setIcon(0, fa::icon(status_icon(c.status), status_color(c.status)));
        top->setForeground(1, color);
        for (const QString& d : c.details)
            new QTreeWidgetItem(top, {d});
        // Advice is added to failures and warnings that have one. For the copy its text is
        // replaced, because the automatic fix has already been tried.
        if ((c.status == Status::Fail || c.status == Status::Warn) && !c.fix.isEmpty()) {
            auto* advice = new QTreeWidgetItem(
                top, {of_copy ? QStringLiteral("Not fixed automatically: change this in the document, then try again.")
                              : QStringLiteral("How to fix: ") + c.fix});
            advice->setIcon(0, fa::icon(QStringLiteral("wand-magic-sparkles"), FIXED_GREEN));
            advice->setForeground(0, QColor(FIXED_GREEN));
        }
        if (!c.pages.isEmpty()) {
            // Sorted in a copy, as the result is const. Pages 4, 0 and 2 are listed as "1, 3, 5";
            // after 30 numbers an ellipsis stands for the rest.
            QList<int> pages = c.pages;
            std::sort(pages.begin(), pages.end());
            QStringList numbers;
            for (int i = 0; i < std::min<qsizetype>(30, pages.size()); ++i)
                numbers << QString::number(pages[i] + 1);
            QString text = QStringLiteral("Pages: ") + numbers.join(QStringLiteral(", "));
            if (pages.size() > 30)
                text += QStringLiteral("\u2026");
            auto* row = new QTreeWidgetItem(top, {text});
            row->setForeground(0, QColor(PAGES_BLUE));
            // Holds the lowest page, counted from 0 as go_to_page receives it. The other rows have
            // no such data, which is how _go tells them apart.
            row->setData(0, PAGE_ROLE, pages.front());
        }
        top->setExpanded(c.status == Status::Fail || c.status == Status::Warn);
    }
}

void ComplianceDialog::_go(QTreeWidgetItem* item)
{
    // While a fixed copy is on show, the page numbers belong to that copy and not to the document
    // in the view, so no jump is made.
    if (!item || fixed_path_ || !window_.pages().page_view())
        return;
    const QVariant page = item->data(0, PAGE_ROLE);
    if (page.isValid())
        window_.pages().page_view()->go_to_page(page.toInt());
}

std::optional<Result> ComplianceDialog::fix(std::optional<QString> target)
{
    // Read once, so that the copy is written for and checked against the same standard.
    const QString profile = key();
    const std::optional<QString> written = tools_.save_as_standard(profile, target, false);
    // Without a written file the dialog stays as it was, with the earlier result still on show.
    if (!written)
        return std::nullopt;
    // Reads the file back from disk, so the verdict is about what was really saved and not about
    // what the conversion reported.
    mupdf::Document copy = mupdf::Document::open_file(*written);
    const Result checked = compliance::check(copy, profile);
    copy.close();
    fixed_path_ = *written;
    // What the conversion did is left by the tool in last_conversion, so this must be read after
    // save_as_standard. Without one the list of changes is simply empty.
    const Conversion conversion = tools_.last_conversion.value_or(Conversion{});
    const QStringList changes = conversion.changes + conversion.notes;
    QStringList lines;
    lines << QStringLiteral("<b>Saved the fixed copy %1</b>").arg(QFileInfo(*written).fileName().toHtmlEscaped()) +
                 (checked.passed() ? QStringLiteral(": it meets the standard.")
                                   : QStringLiteral(": some problems are left (below)."));
    if (!changes.isEmpty()) {
        // Shows the first eight entries, so eleven changes give eight and an ellipsis. The label
        // is rich text, hence the escaping.
        QString line = QStringLiteral("Changed in the copy: ") + changes.mid(0, 8).join(QStringLiteral("; ")).toHtmlEscaped();
        if (changes.size() > 8)
            line += QStringLiteral("\u2026");
        lines << line;
    }
    fixed_label->setText(lines.join(QStringLiteral("<br>")));
    fixed_label->setStyleSheet(
        QStringLiteral("color: %1;").arg(status_color(checked.passed() ? Status::Pass : Status::Warn)));
    fixed_label->show();
    open_fixed_button->show();
    // Replaces the document's result with the copy's, so a report saved from now on describes the
    // copy.
    _show(checked, true);
    return checked;
}

void ComplianceDialog::_convert()
{
    fix();
}

void ComplianceDialog::_open_fixed()
{
    if (!fixed_path_)
        return;
    // Copied before the dialog is closed, so that opening doesn't depend on the dialog's state
    // afterwards.
    const QString path = *fixed_path_;
    accept();
    window_.files().open_file(path);
}

void ComplianceDialog::_save_report()
{
    if (!result_)
        return;
    const QString here = window_.steps().session() ? window_.steps().session()->path() : QString();
    // The name follows the fixed copy if there is one, but the folder is the open document's. With
    // "/docs/Plan.pdf" open and a copy "/out/Plan-A.pdf", the suggestion is "/docs/Plan-A
    // compliance.txt".
    const QString name = QFileInfo(fixed_path_ ? *fixed_path_ : here).fileName();
    const QString suggested =
        QFileInfo(here).dir().filePath(QFileInfo(name).completeBaseName() + QStringLiteral(" compliance.txt"));
    const QString path = window_dialogs().save_file(this, QStringLiteral("Save Compliance Report"), suggested,
                                                    QStringLiteral("Text files (*.txt)"));
    if (path.isEmpty())
        return;
    storage::write_bytes_atomic(path, result_->as_text(name).toUtf8(), storage::NewFileRights::Usual);
}

}  // namespace vivuruzoriz
