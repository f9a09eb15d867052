/*
 * Handles the ways files come into a window besides a plain open: recent files, reverting, making
 * new PDFs and inserting pages from elsewhere. The creating functions each produce PDF bytes and
 * pass them to save_new_pdf(), which asks for a name, writes the file and opens it. The inserting
 * functions hand bytes and a position to an InsertPdfPagesCommand pushed on the window instead.
 * Clipboard content takes the same conversion on both routes. install_save_flow() connects the
 * commands and the thumbnail list to these functions.
 */
#include "ui/shell/save_flow.h"

#include "core/document/new_pdfs.h"
#include "core/editing/page_images.h"
#include "core/mupdf/signatures_write.h"
#include "core/base/files.h"
#include "core/storage/settings.h"
#include "ui/commands/page_commands.h"
#include "ui/editing/clipboard_tools.h"
#include "ui/services/document.h"
#include "ui/shell/document_tabs.h"
#include "ui/shell/main_window.h"
#include "ui/services/window_dialogs.h"
#include "ui/viewer/thumbnail_list.h"

#include <QAction>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIODevice>
#include <QImage>
#include <QListWidget>
#include <QListWidgetItem>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>

namespace vivuruzoriz {
namespace {

// Dynamic property set on the menu entries made here, so that a refill removes those and leaves
// the menu's other actions alone.
constexpr const char* RECENT_ENTRY = "vivuruzoriz_recent_entry";

// The drive part of a path: "C:" for a drive path, "\\server\share" for a network path,
// nothing for a path beginning with a slash or a relative one.
QString drive_of(const QString& path)
{
    static const QRegularExpression letter(QStringLiteral("^[A-Za-z]:"));
    if (letter.match(path).hasMatch())
        return path.left(2);
    // Accepts either slash and needs both a server and a share: "\\server\share\a.pdf" gives
    // "\\server\share", while "\\server" alone gives nothing.
    static const QRegularExpression share(QStringLiteral(R"(^([\\/]{2}[^\\/]+[\\/][^\\/]+))"));
    const auto match = share.match(path);
    if (match.hasMatch())
        return match.captured(1);
    return {};
}

// An empty folder would make QDir mean the current directory, so the home folder stands in for it.
QString folder_or_home(const QString& folder) { return folder.isEmpty() ? QDir::homePath() : folder; }

}  // namespace

// Shortens a path for display by replacing its folders with dots. With a limit of 30,
// "C:\Work\Projects\Contracts\lease.pdf" has 36 characters and becomes "C:...\lease.pdf". The
// result is not a usable path, so keep the full one beside it.
QString short_path(const QString& path, int limit)
{
    if (path.size() <= limit)
        return path;
    const QChar sep = path.contains(QLatin1Char('\\')) ? QLatin1Char('\\') : QLatin1Char('/');
    const QString drive = drive_of(path);
    // The 4 covers the three dots and the separator. The name keeps room for at least 12
    // characters, so a long network share can push the result past the limit: limit 20 with a
    // 15-character share leaves 1, which is raised to 12.
    const int room = std::max(limit - int(drive.size()) - 4, 12);
    // Takes the later of the two kinds of slash, so mixed paths work. With no slash at all both
    // searches give -1 and the whole path counts as the name.
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    QString name = path.mid(cut + 1);
    if (name.size() > room) {
        // Cuts the middle so that the beginning and the extension stay visible. With room for 24,
        // half is 10 and the name comes to 10 + 3 + 10 = 23 characters.
        const int half = (room - 3) / 2;
        name = name.left(half) + QStringLiteral("...") + name.right(half);
    }
    return drive + QStringLiteral("...") + sep + name;
}

void fill_recent_files(MainWindow& window, QMenu* menu, QAction* marker)
{
    // actions() returns a list of its own, so entries can be removed from the menu and deleted
    // during the loop.
    for (QAction* action : menu->actions()) {
        if (action->property(RECENT_ENTRY).toBool()) {
            menu->removeAction(action);
            delete action;
        }
    }
    const QStringList recent = window.settings->recent_files;
    for (int n = 1; n <= std::min<int>(MainWindow::RECENT_IN_MENU, int(recent.size())); ++n) {
        const QString path = recent[n - 1];
        QString shown = short_path(path);
        // A single ampersand in a menu text marks an access key and isn't drawn, so "R&D.pdf" has
        // to be passed as "R&&D.pdf". Only the shown text is changed; the tooltip and the click
        // use the real path.
        shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
        // The number is filled in before the path, so a percent sign in a file name can't be taken
        // for a placeholder. The leading ampersand makes the digit the access key.
        auto* action = new QAction(QStringLiteral("&%1 %2").arg(n).arg(shown), menu);
        action->setToolTip(path);
        action->setProperty(RECENT_ENTRY, true);
        QObject::connect(action, &QAction::triggered, &window, [w = &window, path] { w->open_paths({path}); });
        // Each entry goes directly before the marker, which keeps them in the order of the recent
        // list.
        menu->insertAction(marker, action);
    }
    window.act_all_recent->setEnabled(!recent.isEmpty());
    const QStringList last = *window.previous_session;
    // Reopening the session is offered as soon as one of its files still exists; the others may be
    // gone.
    window.act_reopen_session->setEnabled(
        std::any_of(last.begin(), last.end(), [](const QString& p) { return QFileInfo(p).isFile(); }));
}

// Builds the dialog without showing it; the caller runs it and decides when it is deleted. Both
// the Open button and a double click end in accept(), so opening the file is handled in one place.
QDialog* recent_files_dialog(MainWindow& window)
{
    auto* dialog = new QDialog(&window);
    dialog->setWindowTitle(QStringLiteral("Recent Files"));
    dialog->resize(640, 360);
    auto* layout = new QVBoxLayout(dialog);
    auto* list = new QListWidget(dialog);
    list->setObjectName(QStringLiteral("recentList"));
    list->addItems(window.settings->recent_files);
    if (list->count() > 0)
        list->setCurrentRow(0);
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Close, dialog);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QObject::connect(list, &QListWidget::itemDoubleClicked, dialog, &QDialog::accept);
    QObject::connect(dialog, &QDialog::accepted, &window, [w = &window, list] {
        // There is no current item when the list is empty, and Open then just closes the dialog.
        if (QListWidgetItem* item = list->currentItem())
            w->open_paths({item->text()});
    });
    return dialog;
}

void show_all_recent(MainWindow& window)
{
    QDialog* dialog = recent_files_dialog(window);
    // The window is the dialog's parent and would otherwise keep each one until it closes itself.
    // exec() deletes the dialog before returning, so the pointer must not be used afterwards.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->exec();
}

// Drops the document and opens its file again from disk. The question comes up only when there are
// unsaved changes. False means no document, a refusal, or whatever made open_file() fail.
bool revert(MainWindow& window)
{
    Document* doc = window.document;
    if (!doc)
        return false;
    if (window.is_dirty() &&
        !window.ask(QStringLiteral("Revert"),
                    QStringLiteral("Discard all changes to %1 since it was last saved?").arg(doc->name())))
        return false;
    // Path and tab position are read before the removal, because doc is not to be used after it. A
    // document from tab position 2 is reopened at position 2.
    const QString path = doc->session->path();
    const int position = window.tabs->index_of(doc);
    window._remove_document(doc);
    return window.open_file(path, position >= 0 ? std::optional<int>(position) : std::nullopt);
}

// Finds a numbered name in the same folder that no file has yet: "Report.pdf" leads to "Report
// (2).pdf", or to "Report (3).pdf" if that exists. It creates nothing, so the name is free only at
// the moment of the check.
QString free_name_beside(const QString& path)
{
    const QFileInfo info(path);
    QString base = info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QStringLiteral("pdf") : info.suffix();
    int number = 2;
    // An existing number is counted on rather than added to: "Report (3)" continues at 4. At most
    // six digits count as a number, which keeps toInt() in range; "Scan (1234567)" is taken as a
    // plain name and becomes "Scan (1234567) (2)".
    static const QRegularExpression numbered(QStringLiteral("^(.*) \\((\\d{1,6})\\)$"));
    if (const auto m = numbered.match(base); m.hasMatch()) {
        base = m.captured(1);
        number = m.captured(2).toInt() + 1;
    }
    const QDir folder = info.absoluteDir();
    for (;; ++number) {
        const QString candidate = folder.filePath(QStringLiteral("%1 (%2).%3").arg(base).arg(number).arg(suffix));
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

// Adds the extension instead of replacing another one: "notes.PDF" stays, "notes.txt" becomes
// "notes.txt.pdf", and "v1.2" becomes "v1.2.pdf".
QString with_pdf_extension(const QString& name)
{
    if (QFileInfo(name).suffix().compare(QStringLiteral("pdf"), Qt::CaseInsensitive) == 0)
        return name;
    return name + QStringLiteral(".pdf");
}

bool save_as_target_allowed(MainWindow& window, const QString& target)
{
    const auto found = MainWindow::find_document(target);
    // A target that isn't open, or that is this window's current document, may be written. One
    // belonging to another open document is refused with a message.
    if (!found || found->second == window.document)
        return true;
    window.show_message(QStringLiteral("Save As"),
                        QStringLiteral("%1 is open in another tab. Close it there first, or choose another name.")
                            .arg(QFileInfo(target).fileName()));
    return false;
}

bool save_new_pdf(MainWindow& window, const QByteArray& data, const QString& suggested)
{
    const QString start = QDir(folder_or_home(window.settings->last_directory)).filePath(suggested);
    QString target = window_dialogs().save_file(&window, QStringLiteral("Save New PDF As"), start, PDF_FILTER);
    if (target.isEmpty())
        return false;
    // The extension is settled before the check for open documents, so the check sees the very
    // name that will be written.
    target = with_pdf_extension(target);
    if (!save_as_target_allowed(window, target))
        return false;
    try {
        storage::write_bytes_atomic(target, data, storage::NewFileRights::Usual);
    } catch (const std::exception& e) {
        // PdfError carries its own text for the user; other exceptions have only what(), which is
        // read as UTF-8.
        const QString error = dynamic_cast<const PdfError*>(&e) ? static_cast<const PdfError&>(e).message()
                                                                 : QString::fromStdString(e.what());
        window_dialogs().box(&window, QMessageBox::Critical, QStringLiteral("Create PDF"),
                             QStringLiteral("The new PDF couldn't be saved:\n\n%1").arg(error), QMessageBox::Ok,
                             QMessageBox::Ok);
        return false;
    }
    // The folder is remembered only after a successful write. The return value is open_file()'s,
    // so the new file stays on disk even if opening it fails.
    window.settings->last_directory = QFileInfo(target).absolutePath();
    return window.open_file(target);
}

bool create_pdf_from_file(MainWindow& window, const std::optional<QString>& path)
{
    QString source = path.value_or(QString());
    // A missing path and an empty one both bring up the file dialog. It can return several files,
    // of which the first is used.
    if (source.isEmpty()) {
        const QStringList chosen = window_dialogs().open_files(&window, QStringLiteral("Create PDF from File"),
                                                               window.settings->last_directory, FILE_FILTER);
        if (chosen.isEmpty())
            return false;
        source = chosen.first();
    }
    QByteArray data;
    try {
        data = pdf_from_file(source);
    } catch (const PdfError& e) {
        window_dialogs().box(&window, QMessageBox::Warning, QStringLiteral("Create PDF"), e.message(),
                             QMessageBox::Ok, QMessageBox::Ok);
        return false;
    }
    return save_new_pdf(window, data, QFileInfo(source).completeBaseName() + QStringLiteral(".pdf"));
}

// A picture wins over text when the clipboard holds both. Each empty result comes after a message
// to the user, so callers can simply stop without reporting again.
std::optional<QByteArray> clipboard_pdf(MainWindow& window)
{
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QString text = clipboard->text();
    try {
        // Capped before decoding: a huge picture is refused, not allocated.
        const QImage image = clipboard_picture(clipboard->mimeData());
        if (!image.isNull())
            return pdf_from_image(image_png(image));
        // Text of white space alone counts as nothing to convert, but other text is passed on
        // untrimmed, with its leading spaces and line breaks.
        if (!text.trimmed().isEmpty())
            return pdf_from_text(text);
    } catch (const PdfError& e) {
        window.show_message(QStringLiteral("Clipboard"), e.message());
        return std::nullopt;
    }
    window.show_message(QStringLiteral("Clipboard"),
                        QStringLiteral("The clipboard has no picture or text to make a PDF from."));
    return std::nullopt;
}

bool create_pdf_from_clipboard(MainWindow& window)
{
    const auto data = clipboard_pdf(window);
    return data && save_new_pdf(window, *data, QStringLiteral("Clipboard.pdf"));
}

bool create_blank_pdf(MainWindow& window) { return save_new_pdf(window, blank_pdf(), QStringLiteral("Untitled.pdf")); }

bool insert_pages_from_clipboard(MainWindow& window)
{
    PdfSession* s = window.session();
    if (!s)
        return false;
    const auto data = clipboard_pdf(window);
    if (!data)
        return false;
    const QList<int> targets = window.target_pages();
    // Pages go in after the highest target page: targets 1 and 4, counted from zero, give index 5.
    // Without targets the index is the page count, which appends them at the end.
    const int index = targets.isEmpty() ? s->page_count() : *std::max_element(targets.begin(), targets.end()) + 1;
    window.push_command(new InsertPdfPagesCommand(&window, *data, index, QStringLiteral("Clipboard")));
    return true;
}

// Reads the file once, opens those bytes as a trial to settle the password and spot damage, then
// pushes the insert command with the same bytes. False means no pages were inserted, because of an
// error or because the user declined.
bool insert_pdf_file(MainWindow& window, const QString& path, int index)
{
    if (!window.session())
        return false;
    const QString name = QFileInfo(path).fileName();
    // Returns false so that an error can be shown and the function left in a single statement.
    const auto cannot = [&](const QString& text) {
        window_dialogs().box(&window, QMessageBox::Critical, QStringLiteral("Can't Insert Pages"), text,
                             QMessageBox::Ok, QMessageBox::Ok);
        return false;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return cannot(QStringLiteral("%1 could not be read:\n\n%2").arg(name, file.errorString()));
    const QByteArray data = file.readAll();
    std::optional<QString> password;
    bool repaired = false;
    // The first try has no password. Each refusal asks again and goes round once more, so one
    // wrong entry followed by the right one means three tries in all.
    for (;;) {
        try {
            mupdf::Document doc = open_pdf_bytes(data, name, password);
            repaired = mupdf::was_repaired(doc) || doc.page_tree_mended();
            doc.close();
            break;
        } catch (const PasswordRequired& e) {
            password = window_dialogs().password(
                &window, QStringLiteral("Password Required"),
                e.message() + QStringLiteral("\n\nEnter the password for %1:").arg(name));
        } catch (const WrongPassword& e) {
            password = window_dialogs().password(
                &window, QStringLiteral("Password Required"),
                e.message() + QStringLiteral("\n\nEnter the password for %1:").arg(name));
        } catch (const PdfError& e) {
            return cannot(e.message());
        }
        // Reached only after a password prompt, since success breaks out and other PDF errors
        // return. No password here means the prompt was cancelled.
        if (!password)
            return false;
    }
    // As an opened file's repair is told: the user decides before the pages come in.
    if (repaired &&
        window_dialogs().box(&window, QMessageBox::Warning, QStringLiteral("Insert Pages"),
                             QStringLiteral("%1 was damaged and has been repaired; some of its content may be "
                                            "missing.\n\nInsert its pages anyway?")
                                 .arg(name),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return false;
    // The command gets the file's bytes as they were read, not the trial document, so it needs the
    // accepted password too.
    window.push_command(new InsertPdfPagesCommand(&window, data, index, name, password));
    return true;
}

// Inserts the files one after another in the order they were dropped. The first one that fails or
// is declined ends the run, and files inserted before it stay in.
void on_files_dropped_on_thumbnails(MainWindow& window, const QStringList& paths, int index)
{
    for (const QString& path : paths) {
        PdfSession* s = window.session();
        if (!s)
            return;
        const int before = s->page_count();
        if (!insert_pdf_file(window, path, index))
            return;
        // Moves on by the number of pages just added: if a file dropped at 3 brings 5 pages, the
        // next goes in at 8. With a fixed index the files would end up in reverse order.
        index += window.session()->page_count() - before;
    }
}

void install_save_flow(MainWindow& window)
{
    MainWindow* w = &window;
    w->bind_command(w->act_revert, [w] { revert(*w); });
    w->bind_command(w->act_all_recent, [w] { show_all_recent(*w); });
    // The row reported by the thumbnail list is used directly as the page index for the insertion.
    // The window is the connection's context object, so the connection ends with it.
    QObject::connect(w->thumbnails, &ThumbnailList::filesDropped, w,
                     [w](const QStringList& paths, int row) { on_files_dropped_on_thumbnails(*w, paths, row); });
}

}  // namespace vivuruzoriz
