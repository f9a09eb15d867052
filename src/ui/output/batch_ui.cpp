/*
 * Runs work on many files at once: creating PDFs, recognizing text and building a portfolio. Each
 * command takes its files and folder as arguments or asks for them in a FileListDialog, does the
 * work through run_in_background, and handles cancel and PdfError itself. Creating and recognizing
 * return one result per file, which the summary functions turn into a short message and, for long
 * lists, a full text behind Show Details. install_batch_commands ties the menu actions to these
 * methods.
 */
#include "ui/output/batch_ui.h"

#include "core/output/batch.h"
#include "core/output/portfolio.h"
#include "core/output/windows_office.h"
#include "core/recognition/ocr.h"
#include "core/storage/settings.h"
#include "ui/services/background_tasks.h"
#include "ui/services/list_rows.h"
#include "ui/services/window_dialogs.h"

#include <QMainWindow>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QListWidgetItem>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace vivuruzoriz {
namespace {

// Limit for each group of the summary, failures and notes apart. shortened() and
// batch_summary_details() must use the same limit, or the message could point to details that
// aren't there.
constexpr int SUMMARY_LINES = 12;

// For display only; stored paths keep Qt's forward slashes.
QString native(const QString& path) { return QDir::toNativeSeparators(path); }

}  // namespace

// ---- The file list ----

FileListDialog::FileListDialog(BatchUiRoles window, const QString& title, const QString& intro,
                               const QString& file_filter, bool folder_row, const QString& ok_text)
    : QDialog(window.messages().frame()), window_(window), filter_(file_filter), folder_row_(folder_row)
{
    setWindowTitle(title);
    setMinimumSize(560, 420);
    // Both Add Folder and Browse go through this member, so replacing it changes how the dialog
    // asks for a folder in both places.
    choose_folder = [this](const QString& caption, const QString& start) {
        return QFileDialog::getExistingDirectory(this, caption, start);
    };
    auto* layout = new QVBoxLayout(this);
    auto* intro_label = new QLabel(intro, this);
    intro_label->setWordWrap(true);
    layout->addWidget(intro_label);

    list = new QListWidget(this);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    layout->addWidget(list, 1);

    auto* buttons = new QHBoxLayout;
    add_files_button = new QPushButton(QStringLiteral("Add Files\u2026"), this);
    add_folder_button = new QPushButton(QStringLiteral("Add Folder\u2026"), this);
    remove_button = new QPushButton(QStringLiteral("Remove"), this);
    up_button = new QPushButton(QStringLiteral("Up"), this);
    down_button = new QPushButton(QStringLiteral("Down"), this);
    for (QPushButton* b : {add_files_button, add_folder_button, remove_button, up_button, down_button}) {
        // Otherwise Enter in the folder box could press one of these buttons instead of the OK
        // button.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    buttons->addStretch();
    layout->addLayout(buttons);

    form = new QFormLayout;
    // The folder box and Browse exist even when the dialog has no folder row, so code may use both
    // pointers without a check.
    folder = new QLineEdit(window.libraries().user_settings()->last_directory, this);
    browse_button = new QPushButton(QStringLiteral("Browse\u2026"), this);
    browse_button->setAutoDefault(false);
    if (folder_row_) {
        auto* row = new QHBoxLayout;
        row->addWidget(folder, 1);
        row->addWidget(browse_button);
        form->addRow(QStringLiteral("Save in:"), row);
    } else {
        // They are children of the dialog but in no layout, so without hiding they would be drawn
        // over its corner.
        folder->hide();
        browse_button->hide();
    }
    // The form is added even when it has no rows, so that callers can put their own options
    // between the list and the error text, as ocr_multiple does.
    layout->addLayout(form);

    error = new QLabel(this);
    error->setStyleSheet(QStringLiteral("color: #c0392b"));
    error->setWordWrap(true);
    layout->addWidget(error);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok = box->button(QDialogButtonBox::Ok);
    ok->setText(ok_text);
    // Goes to this class's accept(), which may refuse and leave the dialog open with a message.
    connect(box, &QDialogButtonBox::accepted, this, &FileListDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &FileListDialog::reject);
    layout->addWidget(box);

    connect(add_files_button, &QPushButton::clicked, this, [this] {
        add_paths(window_dialogs().open_files(this, QStringLiteral("Add Files"), window_.libraries().user_settings()->last_directory,
                                              filter_));
    });
    connect(add_folder_button, &QPushButton::clicked, this, [this] {
        const QString chosen = choose_folder(QStringLiteral("Add Folder"), window_.libraries().user_settings()->last_directory);
        if (chosen.isEmpty())
            return;
        QStringList found;
        // Takes the files directly in the folder, hidden ones included, and doesn't enter
        // subfolders. Sorting is left to the next step.
        for (const QFileInfo& info : QDir(chosen).entryInfoList(QDir::Files | QDir::Hidden, QDir::NoSort))
            found << info.absoluteFilePath();
        // Plain string order is case-sensitive, so "B.pdf" comes before "a.pdf".
        found.sort();
        add_paths(found);
    });
    // Deleting an item also takes it out of the list; selectedItems() returns a separate list, so
    // the deletions don't disturb the loop.
    connect(remove_button, &QPushButton::clicked, this, [this] { qDeleteAll(list->selectedItems()); });
    connect(up_button, &QPushButton::clicked, this, [this] { move_current_row(list, -1); });
    connect(down_button, &QPushButton::clicked, this, [this] { move_current_row(list, +1); });
    connect(browse_button, &QPushButton::clicked, this, [this] {
        const QString chosen = choose_folder(QStringLiteral("Save In"), folder->text());
        // An empty answer means the user canceled, and the folder typed so far stays.
        if (!chosen.isEmpty())
            folder->setText(native(chosen));
    });
}

// Returns absolute paths in the order shown, so moving rows up or down changes the order in which
// files are handed to the work.
QStringList FileListDialog::files() const
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->data(Qt::UserRole).toString();
    return out;
}

// Skips anything that isn't an existing file and any path already listed. The rows show bare
// names, so the full path goes in the tooltip and in the item's data.
void FileListDialog::add_paths(const QStringList& paths)
{
    // Grows along with the list, so a path given twice in one call is also added once. Paths are
    // compared as absolute text: a symbolic link to a listed file counts as another file.
    QStringList listed = files();
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (!info.isFile() || listed.contains(info.absoluteFilePath()))
            continue;
        listed << info.absoluteFilePath();
        auto* item = new QListWidgetItem(info.fileName(), list);
        item->setData(Qt::UserRole, info.absoluteFilePath());
        item->setToolTip(native(info.absoluteFilePath()));
    }
}

// Closes the dialog only when there is something to work on and somewhere to put it. The folder is
// checked only while its box is enabled: ocr_multiple disables it when the originals are to be
// replaced, and an empty box is then fine.
void FileListDialog::accept()
{
    if (list->count() == 0) {
        error->setText(QStringLiteral("Add the files first."));
        return;
    }
    // An empty box would quietly mean the program's working folder.
    if (folder_row_ && folder->isEnabled() && folder->text().trimmed().isEmpty()) {
        error->setText(QStringLiteral("Choose a folder to save the files in."));
        return;
    }
    QDialog::accept();
}

// ---- The commands ----

BatchUi::BatchUi(BatchUiRoles window) : window_(window)
{
    // The commands start their dialogs through this member, so it can be replaced to fill in and
    // answer a dialog without showing it; it must return the dialog's result code.
    run_dialog = [](QDialog& dialog) { return dialog.exec(); };
}

// Given files skip the dialog. An empty result means that the user canceled or the whole batch
// failed with a PdfError; the failure of a single file comes back inside its own result.
QList<BatchResult> BatchUi::create_multiple(std::optional<QStringList> files, std::optional<QString> folder)
{
    const QString title = QStringLiteral("Create Multiple PDF Files");
    if (!files) {
        QString intro = QStringLiteral("Each file becomes a PDF of its own: pictures, text, XPS and EPUB files");
        QStringList office;
        const std::pair<const char*, const char*> apps[] = {
            {"word", "Word"}, {"excel", "Excel"}, {"powerpoint", "PowerPoint"}};
        // Only the Office programs found on this computer are promised. With Word and Excel
        // present the intro ends in ", and Word, Excel files (through Microsoft Office)."
        for (const auto& [key, name] : apps)
            if (output::office::available(QString::fromLatin1(key)))
                office << QString::fromLatin1(name);
        if (!office.isEmpty())
            intro += QStringLiteral(", and ") + office.join(QStringLiteral(", ")) +
                     QStringLiteral(" files (through Microsoft Office)");
        intro += QLatin1Char('.');
        FileListDialog dialog(window_, title, intro, QStringLiteral("All files (*)"), true,
                              QStringLiteral("Create PDFs"));
        if (run_dialog(dialog) != QDialog::Accepted)
            return {};
        files = dialog.files();
        folder = dialog.folder->text().trimmed();
    }
    // Reached only when files were passed in without a folder, since the dialog fills in both.
    if (!folder)
        folder = window_.libraries().user_settings()->last_directory;
    QList<BatchResult> results;
    try {
        // The work borrows files, folder and progress by reference. That holds because
        // run_in_background returns the work's result, so these locals are still alive while it
        // runs.
        results = run_in_background(window_.messages().frame(), title, QStringLiteral("Creating PDFs"), [&](TaskProgress& progress) {
            // The namespace is spelled out because the method's own name hides the free function
            // of the same name.
            return vivuruzoriz::create_multiple(*files, *folder, progress.callback(), QStringLiteral("image"));
        });
    } catch (const Canceled&) {
        window_.messages().show_status(QStringLiteral("Canceled."), 4000);
        return {};
    } catch (const PdfError& e) {
        window_dialogs().box(window_.messages().frame(), QMessageBox::Information, title, e.message(), QMessageBox::Ok, QMessageBox::Ok);
        return {};
    }
    _summary(title, results, folder);
    return results;
}

// Works as create_multiple does, except that a missing folder has a meaning of its own here: it is
// passed on as none and stands for replacing the original files.
QList<BatchResult> BatchUi::ocr_multiple(std::optional<QStringList> files, std::optional<QString> folder,
                                         std::optional<QString> language)
{
    const QString title = QStringLiteral("Recognize Text");
    const QStringList languages = ocr::available_languages();
    // Checked before the dialog and also for files passed in, as nothing can be recognized without
    // a language.
    if (languages.isEmpty()) {
        window_dialogs().box(window_.messages().frame(), QMessageBox::Information, title,
                             QStringLiteral("Text recognition needs Tesseract OCR, which wasn't found on this computer."),
                             QMessageBox::Ok, QMessageBox::Ok);
        return {};
    }
    if (!files) {
        FileListDialog dialog(window_, QStringLiteral("Recognize Text in Multiple Files"),
                              QStringLiteral("Every scanned page in these PDFs gets invisible, searchable text. Pages "
                                             "that already have text are left alone."),
                              QStringLiteral("PDF files (*.pdf)"), true, QStringLiteral("Recognize Text"));
        auto* language_box = new QComboBox(&dialog);
        language_box->setObjectName(QStringLiteral("languageBox"));
        language_box->addItems(languages);
        const int preset = languages.indexOf(window_.libraries().user_settings()->ocr_language);
        // indexOf gives -1 when the saved language isn't installed; max turns that into 0, the
        // first language in the list.
        language_box->setCurrentIndex(std::max(preset, 0));
        dialog.form->addRow(QStringLiteral("Language:"), language_box);
        auto* replace = new QCheckBox(QStringLiteral("Replace the original files (otherwise new copies go in the folder)"),
                                      &dialog);
        replace->setObjectName(QStringLiteral("replaceBox"));
        dialog.form->addRow(replace);
        // Disabling the folder box also switches off its check in accept(), so Replace works with
        // the box empty.
        QObject::connect(replace, &QCheckBox::toggled, &dialog, [&dialog](bool on) {
            dialog.folder->setEnabled(!on);
            dialog.browse_button->setEnabled(!on);
        });
        if (run_dialog(dialog) != QDialog::Accepted)
            return {};
        files = dialog.files();
        language = language_box->currentText();
        // With Replace ticked the folder is none whatever the box says, and the summary then names
        // no folder.
        folder = replace->isChecked() ? std::nullopt : std::optional<QString>(dialog.folder->text().trimmed());
    }
    // The fallback matters only to callers that pass files without a language; the dialog sets
    // one.
    const QString code = language.value_or(QStringLiteral("eng"));
    const int dpi = window_.libraries().user_settings()->ocr_dpi;
    QList<BatchResult> results;
    try {
        results = run_in_background(window_.messages().frame(), title, QStringLiteral("Recognizing text in multiple files"),
                                    [&](TaskProgress& progress) {
                                        return ocr_files(*files, folder, code, dpi, progress.callback());
                                    });
    } catch (const Canceled&) {
        // Unlike a canceled creation, this tells the user that the finished files stay, which
        // matters when originals are being replaced.
        window_.messages().show_status(QStringLiteral("Canceled. Files finished before that are done."), 6000);
        return {};
    } catch (const PdfError& e) {
        window_dialogs().box(window_.messages().frame(), QMessageBox::Information, title, e.message(), QMessageBox::Ok, QMessageBox::Ok);
        return {};
    }
    _summary(title, results, folder);
    return results;
}

// Asks in up to two steps, first for the files and then for the file to write; canceling either
// returns none before anything is created. On success it opens the portfolio and returns its path.
std::optional<QString> BatchUi::portfolio(std::optional<QStringList> files, std::optional<QString> target)
{
    const QString title = QStringLiteral("PDF Portfolio");
    if (!files) {
        FileListDialog dialog(window_, title,
                              QStringLiteral("The files are kept together, unchanged, inside one PDF (any kind of "
                                             "file). A cover page lists them; open them from the Attachments panel."),
                              QStringLiteral("All files (*)"), false, QStringLiteral("Create Portfolio\u2026"));
        if (run_dialog(dialog) != QDialog::Accepted)
            return std::nullopt;
        files = dialog.files();
    }
    if (!target) {
        const QString start = QDir(window_.libraries().user_settings()->last_directory).filePath(QStringLiteral("Portfolio.pdf"));
        const QString chosen = window_dialogs().save_file(window_.messages().frame(), QStringLiteral("Save Portfolio As"), start,
                                                          QStringLiteral("PDF files (*.pdf)"));
        if (chosen.isEmpty())
            return std::nullopt;
        target = chosen;
    }
    // Made absolute once, so the file that is written, the one opened afterwards and the path
    // returned are the same.
    const QString path = QFileInfo(*target).absoluteFilePath();
    try {
        run_in_background(window_.messages().frame(), title, QStringLiteral("Creating %1").arg(QFileInfo(path).fileName()),
                          [&](TaskProgress& progress) {
                              // The last argument is the target's name without its last extension:
                              // "Trip.2.pdf" gives "Trip.2".
                              return make_portfolio(*files, path, progress.callback(),
                                                    QFileInfo(path).completeBaseName());
                          });
    } catch (const Canceled&) {
        return std::nullopt;
    } catch (const PdfError& e) {
        window_dialogs().box(window_.messages().frame(), QMessageBox::Information, title, e.message(), QMessageBox::Ok, QMessageBox::Ok);
        return std::nullopt;
    }
    window_.files().open_documents({path});
    return path;
}

namespace {

// How a file is named in the summary: its name, with its folder where another file of the
// batch has the same name (two scan.pdf from different folders).
struct SummaryNames {
    // How many results share each bare file name; a count above 1 is what makes line() add the
    // folder.
    QHash<QString, int> uses;

    explicit SummaryNames(const QList<BatchResult>& results)
    {
        for (const BatchResult& r : results)
            ++uses[QFileInfo(r.source).fileName()];
    }

    // "• {name}: {error}"; most errors already begin with the file's name, and naming it
    // twice reads as a stutter.
    QString line(const BatchResult& r) const
    {
        // With two files named scan.pdf, the one in /a with the error "scan.pdf: damaged" becomes
        // "• scan.pdf (in /a): damaged". If the error were just "damaged", the last return would
        // give "• scan.pdf (in /a): damaged" too.
        const QFileInfo info(r.source);
        const QString name = info.fileName();
        const QString shown =
            uses.value(name) > 1 ? QStringLiteral("%1 (in %2)").arg(name, native(info.absolutePath())) : name;
        // The name must be followed by a colon or a space, so for a file named "scan" the error
        // "scanner failed" isn't taken as naming it. The size check comes first so that the index
        // stays inside the error text.
        const bool named = r.error.startsWith(name) && r.error.size() > name.size() &&
                           (r.error[name.size()] == QLatin1Char(':') || r.error[name.size()] == QLatin1Char(' '));
        if (named)
            return QStringLiteral("\u2022 ") + shown + r.error.mid(name.size());
        return QStringLiteral("\u2022 %1: %2").arg(shown, r.error);
    }
};

// The first SUMMARY_LINES lines, then one line saying how many more Show Details lists.
QString shortened(const QStringList& lines)
{
    // Twelve lines are shown in full; thirteen become the first twelve and "…and 1 more".
    if (lines.size() <= SUMMARY_LINES)
        return lines.join(QLatin1Char('\n'));
    return (lines.mid(0, SUMMARY_LINES) +
            QStringList{QStringLiteral("\u2022 \u2026and %1 more (Show Details lists every file)")
                            .arg(lines.size() - SUMMARY_LINES)})
        .join(QLatin1Char('\n'));
}

// failed holds files that have no output; notes holds files that were written but came with a
// message.
struct SummaryLines {
    QStringList failed;
    QStringList notes;
};

SummaryLines summary_lines(const QList<BatchResult>& results)
{
    // Built from the whole batch, not just the failures: a failed scan.pdf gets its folder even
    // when the other scan.pdf succeeded.
    const SummaryNames names(results);
    SummaryLines out;
    // A result with output and no message adds no line; it counts only in the total. Lines keep
    // the order of the batch.
    for (const BatchResult& r : results) {
        if (!r.output)
            out.failed << names.line(r);
        else if (!r.error.isEmpty())
            out.notes << names.line(r);
    }
    return out;
}

}  // namespace

// Two outputs among three results with the folder /out give "2 of 3 files done, in /out." before
// the lists, with separators in the system's style. A file written with a message counts as done.
QString batch_summary(const QList<BatchResult>& results, const std::optional<QString>& folder)
{
    const auto done = std::count_if(results.begin(), results.end(), [](const BatchResult& r) { return r.output.has_value(); });
    QString text = QStringLiteral("%1 of %2 %3 done")
                       .arg(done)
                       .arg(results.size())
                       .arg(results.size() == 1 ? QStringLiteral("file") : QStringLiteral("files"));
    text += folder ? QStringLiteral(", in %1.").arg(native(*folder)) : QStringLiteral(".");
    const SummaryLines lines = summary_lines(results);
    if (!lines.failed.isEmpty())
        text += QStringLiteral("\n\nNot done:\n") + shortened(lines.failed);
    // Notes get no heading, as their files were written.
    if (!lines.notes.isEmpty())
        text += QStringLiteral("\n\n") + shortened(lines.notes);
    return text;
}

QString batch_summary_details(const QList<BatchResult>& results)
{
    const SummaryLines lines = summary_lines(results);
    // Details are needed as soon as either group was cut by shortened(). With 12 failures and 12
    // notes both are shown in full, so the result is empty and _summary leaves out Show Details.
    if (lines.failed.size() <= SUMMARY_LINES && lines.notes.size() <= SUMMARY_LINES)
        return QString();
    // Every file with its whole path: what was not done, then what was written where.
    QStringList failed;
    QStringList done;
    // Uses whole paths, so files with the same name need no help from SummaryNames, and errors
    // appear as they came. Files without trouble are listed here too, with where they were
    // written.
    for (const BatchResult& r : results) {
        if (!r.output)
            failed << QStringLiteral("\u2022 %1: %2").arg(native(r.source), r.error);
        else if (r.error.isEmpty())
            done << QStringLiteral("\u2022 %1 \u2192 %2").arg(native(r.source), native(*r.output));
        else
            done << QStringLiteral("\u2022 %1 \u2192 %2 (%3)").arg(native(r.source), native(*r.output), r.error);
    }
    // Joining only the groups that have lines avoids an empty heading or stray blank lines.
    QStringList parts;
    if (!failed.isEmpty())
        parts << QStringLiteral("Not done:\n") + failed.join(QLatin1Char('\n'));
    if (!done.isEmpty())
        parts << QStringLiteral("Done:\n") + done.join(QLatin1Char('\n'));
    return parts.join(QStringLiteral("\n\n"));
}

// Empty details mean that the message already says everything, and a plain box is enough;
// otherwise a box with Show Details is built here.
void BatchUi::_summary(const QString& title, const QList<BatchResult>& results, const std::optional<QString>& folder)
{
    const QString text = batch_summary(results, folder);
    const QString details = batch_summary_details(results);
    if (details.isEmpty()) {
        window_dialogs().box(window_.messages().frame(), QMessageBox::Information, title, text, QMessageBox::Ok,
                             QMessageBox::Ok);
        return;
    }
    // A list longer than a screen goes behind Show Details, which scrolls.
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, window_.messages().frame());
    // File names and errors go into this text; as plain text, characters such as "<" or "&" in
    // them aren't read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setDetailedText(details);
    box.exec();
}

// The actions keep a bare pointer to batch, so it must live as long as they can be triggered. Each
// name must belong to an existing action, because its pointer is used without a check.
void install_batch_commands(BatchUiRoles window, BatchUi& batch)
{
    BatchUiRoles w = window;
    BatchUi* b = &batch;
    const std::pair<QAction*, std::function<void()>> bindings[] = {
        {window.actions().action("act_create_multiple"), [b] { b->create_multiple(); }},
        {window.actions().action("act_ocr_multiple"), [b] { b->ocr_multiple(); }},
        {window.actions().action("act_portfolio"), [b] { b->portfolio(); }},
        {window.actions().action("act_enhance_scan"), [b] { b->enhance(QStringLiteral("scan")); }},
        {window.actions().action("act_enhance_camera"), [b] { b->enhance(QStringLiteral("camera")); }},
    };
    for (const auto& [action, slot] : bindings) {
        // Drops every earlier connection of triggered, including those made elsewhere, so
        // installing again doesn't run a command twice for one click. Anything else that should
        // listen to these actions has to connect after this.
        QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
        // The window frame is the context object, so the connection ends when the frame is
        // destroyed.
        QObject::connect(action, &QAction::triggered, w.messages().frame(), slot);
    }
}

}  // namespace vivuruzoriz
