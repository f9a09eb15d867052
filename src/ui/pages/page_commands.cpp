/*
 * Turns page actions, drags and dialog results into undoable changes of the open document. A
 * method typically fetches the session, checks its input, reports problems as a message and only
 * then pushes a command, so refused input leaves no undo step. Splitting is different: it writes
 * new files and pushes nothing. install_page_commands creates the one PageCommands object and
 * connects the menu actions and both page lists to it. Page indexes are zero-based here and become
 * one-based in messages.
 */
#include "ui/pages/page_commands.h"

#include "core/mupdf/content_objects.h"
#include "core/mupdf/pages_copy.h"
#include "core/mupdf/pages_edit.h"
#include "core/pages/page_coords.h"
#include "core/pages/page_ranges.h"
#include "core/storage/settings.h"
#include "ui/services/background_tasks.h"
#include "ui/commands/document_commands.h"
#include "ui/commands/page_commands.h"
#include "ui/pages/page_crop_dialog.h"
#include "ui/pages/organize_grid.h"
#include "ui/pages/page_labels_dialog.h"
#include "ui/pages/page_replace_dialog.h"
#include "ui/pages/page_rotate_dialog.h"
#include "ui/pages/page_split_dialog.h"
#include "ui/pages/page_range_edit.h"
#include "ui/services/window_dialogs.h"
#include "ui/viewer/thumbnail_list.h"

#include <QMainWindow>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QIODevice>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QSet>
#include <QSpinBox>
#include <QUndoStack>

#include <algorithm>
#include <numeric>

namespace vivuruzoriz {
namespace {

constexpr double MIN_KEPT = 36;  // points of width and height a crop must leave

// std::unique drops only neighbouring duplicates, so the sort has to come first: {3, 1, 3} becomes
// {1, 3}.
QList<int> sorted_unique(QList<int> pages)
{
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    return pages;
}

QString file_name(const QString& path) { return QFileInfo(path).fileName(); }

QString error_message(const std::exception& e)
{
    // A PdfError brings its own message; for other exceptions the text of what() is read as UTF-8.
    if (const auto* pdf = dynamic_cast<const PdfError*>(&e))
        return pdf->message();
    return QString::fromStdString(e.what());
}

// The crop box in the space crops work in: x right and y down from the media box's corner.
QRectF shown_crop_box(PdfSession& session, int index)
{
    const mupdf::PageBoxes boxes = mupdf::page_boxes(session.doc(), index);
    // PDF boxes have y running up, so after normalized() the larger y, which Qt calls bottom, is
    // the upper edge on the page. With a media box of 612 by 792 at the origin and a crop box from
    // (50, 100) to (500, 700), the result runs from (50, 92) to (500, 692).
    const QRectF media = boxes.mediabox.normalized();
    const QRectF crop = boxes.cropbox.normalized();
    return QRectF(QPointF(crop.left() - media.left(), media.bottom() - crop.bottom()),
                  QPointF(crop.right() - media.left(), media.bottom() - crop.top()));
}

// The media box moved to the origin, in the same space as shown_crop_box, so the two can be
// intersected.
QRectF media_size_box(PdfSession& session, int index)
{
    const QRectF media = mupdf::page_boxes(session.doc(), index).mediabox.normalized();
    return QRectF(0, 0, media.width(), media.height());
}

// The other document's pages in the order given, as compact PDF bytes.
QByteArray pages_of(const mupdf::Document& source, const QList<int>& pages)
{
    mupdf::Document copy = mupdf::Document::create();
    // The target document starts empty, so the copies take the places 0 to n - 1 in the order of
    // the given list.
    QList<int> positions(pages.size());
    std::iota(positions.begin(), positions.end(), 0);
    const QList<int> copies = mupdf::copy_pages(copy, source, pages, positions, mupdf::OutsideTargets::Dropped);
    // The copy keeps none of the other document's names, so its links must not use them.
    mupdf::settle_copied_links(copy, source, pages, copies);
    mupdf::WriteOptions options;
    options.garbage = 1;
    options.compress = true;
    return copy.write(options);
}

}  // namespace

// Names the files as base, number and optional label. The numbers are padded to the digits of the
// group count: of 12 groups, the second with the label Intro and the base report gives "report_02
// - Intro.pdf". split_to relies on these names and their order matching what split_document
// writes, so both have to change together.
QStringList split_file_names(const QList<SplitGroup>& groups, const QString& folder, const QString& base_name)
{
    const int width = int(QString::number(groups.size()).size());
    const QString base = safe_file_name(base_name);
    QStringList out;
    for (int i = 0; i < groups.size(); ++i) {
        // An empty group gets no file but still uses up its number, so the numbering can have
        // gaps.
        if (groups[i].pages.isEmpty())
            continue;
        QString name = base + QLatin1Char('_') + QStringLiteral("%1").arg(i + 1, width, 10, QLatin1Char('0'));
        if (!groups[i].label.isEmpty())
            name += QStringLiteral(" - ") + safe_file_name(groups[i].label);
        out.append(QDir(folder).filePath(name + QStringLiteral(".pdf")));
    }
    return out;
}

// The window's frame is the QObject parent and deletes this object along with itself.
PageCommands::PageCommands(PageCommandsRoles window) : QObject(window.messages().frame()), window_(window)
{
    // The dialogs here are run through run_dialog and the split folder is asked for through
    // choose_folder. Both can be assigned anew, which changes how the user is asked without
    // touching the methods that use them.
    run_dialog = [](QDialog& dialog) { return dialog.exec(); };
    choose_folder = [this](const QString& title, const QString& start) {
        return QFileDialog::getExistingDirectory(window_.messages().frame(), title, start);
    };
}

// New pages go behind the last target page, or to the end when there is none. Targets {2, 5} give
// 6, whatever their order in the list.
int PageCommands::_insert_position() const
{
    PdfSession* s = window_.steps().session();
    if (!s)
        return 0;
    const QList<int> targets = window_.pages().target_pages();
    if (targets.isEmpty())
        return s->page_count();
    return *std::max_element(targets.begin(), targets.end()) + 1;
}

void PageCommands::move_pages(const QList<int>& pages, int dest)
{
    PdfSession* s = window_.steps().session();
    if (!s || pages.isEmpty())
        return;
    const int count = s->page_count();
    QList<int> order;
    try {
        // The highest valid destination is the page count itself, the place behind the last page,
        // so the clamp includes it.
        order = plan_move(count, pages, std::clamp(dest, 0, count));
    } catch (const PdfError&) {
        return;  // pages no longer in the document: a stale drag
    }
    // A drop that leaves the pages where they are yields the order 0, 1, 2 and so on; it must not
    // leave an empty step on the undo stack.
    QList<int> identity(count);
    std::iota(identity.begin(), identity.end(), 0);
    if (order == identity)
        return;
    window_.steps().push_command(new MovePagesCommand(window_, order, pages));
}

// Copies within the document take the same way as pages from elsewhere: they are written out as
// PDF bytes and inserted from those. Writing them comes first, so a failure ends in a message
// before any command exists.
void PageCommands::copy_pages(const QList<int>& pages, int dest)
{
    PdfSession* s = window_.steps().session();
    if (!s || pages.isEmpty())
        return;
    QByteArray bytes;
    try {
        bytes = pages_as_pdf(*s, pages);
    } catch (const PdfError& e) {
        window_.messages().show_message(QStringLiteral("Copy Pages"), e.message());
        return;
    }
    auto* command = new InsertPdfPagesCommand(window_, bytes, std::clamp(dest, 0, s->page_count()),
                                              QStringLiteral("copy"));
    const auto n = pages.size();
    // Replaces the command's own text, so the undo step reads as a copy and not as an insertion
    // from a file.
    command->setText((n == 1 ? QStringLiteral("Copy %1 Page") : QStringLiteral("Copy %1 Pages")).arg(n));
    window_.steps().push_command(command);
}

// Inserts pages that arrive as finished PDF bytes. The count serves only the wording of the undo
// step and isn't checked against the bytes. False means that no document is open to take them.
bool PageCommands::receive_pages(const QByteArray& pdf, int dest, const QString& name, int count)
{
    PdfSession* s = window_.steps().session();
    if (!s)
        return false;
    auto* command = new InsertPdfPagesCommand(window_, pdf, std::clamp(dest, 0, s->page_count()), name);
    command->setText(
        (count == 1 ? QStringLiteral("Copy %1 Page from %2") : QStringLiteral("Copy %1 Pages from %2")).arg(count).arg(name));
    window_.steps().push_command(command);
    window_.files().bring_forward();
    return true;
}

void PageCommands::delete_selected_pages()
{
    PdfSession* s = window_.steps().session();
    if (!s)
        return;
    const QList<int> pages = window_.pages().target_pages();
    if (pages.isEmpty())
        return;
    // Duplicates must not count towards the limit: in a three-page document the targets {0, 0, 1}
    // are two pages and may go, while {0, 1, 2} would leave nothing.
    if (sorted_unique(pages).size() >= s->page_count()) {
        window_.messages().show_message(QStringLiteral("Can't Delete"),
                             QStringLiteral("A PDF must keep at least one page. Select fewer pages."));
        return;
    }
    window_.steps().push_command(new DeletePagesCommand(window_, pages));
}

void PageCommands::insert_blank_page()
{
    if (!window_.steps().session())
        return;
    window_.steps().push_command(new InsertBlankPageCommand(window_, _insert_position()));
}

void PageCommands::insert_pages_dialog()
{
    if (!window_.steps().session())
        return;
    const QStringList chosen = window_dialogs().open_files(window_.messages().frame(), QStringLiteral("Insert Pages from File"),
                                                           window_.libraries().user_settings()->last_directory, PDF_FILTER);
    if (chosen.isEmpty())
        return;
    // Only the first of the chosen files is used.
    insert_pages_from_file(chosen.first(), _insert_position());
}

bool PageCommands::insert_pages_from_file(const QString& path, int index)
{
    // The read, the password loop and the push are the save flow's, shared with dropped files.
    return window_.files().insert_file_pages(path, index);
}

// Opens a second PDF next to the session's document. An empty result means the user has already
// seen the error or has cancelled the password prompt, so callers need no message of their own.
std::optional<mupdf::Document> PageCommands::open_other_pdf(const QString& path, const QString& title)
{
    const QString name = file_name(path);
    const auto critical = [&](const QString& text) {
        window_dialogs().box(window_.messages().frame(), QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok);
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        critical(QStringLiteral("%1 could not be read:\n\n%2").arg(name, file.errorString()));
        return std::nullopt;
    }
    // The file is read once, and each new password is tried on the same bytes.
    const QByteArray data = file.readAll();
    std::optional<QString> password;
    // The first round runs without a password. A missing or wrong one leads to the prompt and
    // another round, for as long as the user keeps answering; success, another error or Cancel
    // ends the loop.
    for (;;) {
        QString asked;
        try {
            return open_pdf_bytes(data, name, password);
        } catch (const PasswordRequired& e) {
            // Handlers are tried in order, so both password cases stand ahead of the general
            // PdfError, which gives up with a critical box.
            asked = e.message();
        } catch (const WrongPassword& e) {
            asked = e.message();
        } catch (const PdfError& e) {
            critical(e.message());
            return std::nullopt;
        }
        password = window_dialogs().password(window_.messages().frame(), QStringLiteral("Password Required"),
                                             asked + QStringLiteral("\n\nEnter the password for %1:").arg(name));
        if (!password)
            return std::nullopt;
    }
}

// Accepts quarter turns in either direction, also beyond a full circle: -90 and 450 pass, while 0,
// 360 and 45 are dropped without a message.
void PageCommands::rotate_pages(const QList<int>& pages, int degrees)
{
    if (!window_.steps().session() || pages.isEmpty() || degrees % 360 == 0 || degrees % 90 != 0)
        return;
    window_.steps().push_command(new RotatePagesCommand(window_, pages, degrees));
}

void PageCommands::rotate_dialog()
{
    PdfSession* s = window_.steps().session();
    if (!s)
        return;
    RotateDialog dialog(s->page_count(), window_.pages().selected_pages(), window_.messages().frame());
    if (run_dialog(dialog) != QDialog::Accepted)
        return;
    // The typed pages are parsed only now, after the dialog has closed. A bad range shows a
    // message and nothing is rotated.
    try {
        rotate_pages(dialog.pages(), dialog.degrees());
    } catch (const PageRangeError& e) {
        window_.messages().show_message(QStringLiteral("Rotate Pages"), e.message());
    }
}

// The dialog ends in one of three ways: margins to apply, a wish to draw the box on the page, or
// nothing. Margins are checked and pushed here, while a drawn box comes in later through
// crop_drawn_box.
void PageCommands::crop_dialog()
{
    PdfSession* s = window_.steps().session();
    if (!s)
        return;
    CropDialog dialog(s->page_count(), window_.pages().selected_pages(), window_.messages().frame());
    const int result = run_dialog(dialog);
    // The margins and the page range in the dialog are not read in this case; the crop concerns
    // just the page the box is drawn on.
    if (result == CropDialog::DRAW) {
        pick_box(QStringLiteral("Drag a box around the part of the page to keep. Esc cancels."),
                 [this](int page, const QRectF& box) { crop_drawn_box(page, box); });
        return;
    }
    if (result != QDialog::Accepted)
        return;
    const Margins m = dialog.values();
    QList<int> pages;
    try {
        pages = dialog.pages();
    } catch (const PageRangeError& e) {
        window_.messages().show_message(QStringLiteral("Crop Pages"), e.message());
        return;
    }
    // Zero margins on all sides change nothing, so they end here without an undo step.
    if (m.left == 0 && m.top == 0 && m.right == 0 && m.bottom == 0)
        return;
    // All pages are checked before the command is made, so one page that is too small refuses the
    // whole crop. On a page 612 points wide, margins of 300 and 280 leave 32, less than MIN_KEPT.
    for (int page : pages) {
        const QSizeF shown = s->page_size(page);
        if (shown.width() - m.left - m.right < MIN_KEPT || shown.height() - m.top - m.bottom < MIN_KEPT) {
            window_.messages().show_message(QStringLiteral("Crop Pages"),
                                 QStringLiteral("Those margins leave almost nothing of page %1.").arg(page + 1));
            return;
        }
    }
    CropOptions options;
    options.margins = m;
    window_.steps().push_command(new CropCommand(window_, pages, options, QStringLiteral("Crop Pages")));
}

void PageCommands::crop_by_drawing()
{
    if (!window_.steps().session())
        return;
    pick_box(QStringLiteral("Crop Pages: drag a box around the part of the page to keep. Esc cancels."),
             [this](int page, const QRectF& box) { crop_drawn_box(page, box); });
}

// The box comes relative to the visible crop box, so it is moved by that box's corner and cut to
// the media box before it is measured. With the corner at (50, 92), a box drawn at (10, 20) starts
// at (60, 112).
void PageCommands::crop_drawn_box(int page, const QRectF& box)
{
    PdfSession* s = window_.steps().session();
    // The box arrives through a callback some time after it was asked for, so the session and the
    // page number are checked afresh.
    if (!s || page < 0 || page >= s->page_count())
        return;
    // The box the crop would set, as the core makes it: into crop-box space, inside the media box.
    const QRectF result =
        box.normalized().translated(shown_crop_box(*s, page).topLeft()).intersected(media_size_box(*s, page));
    if (result.isEmpty() || result.width() < MIN_KEPT || result.height() < MIN_KEPT) {
        window_.messages().show_message(QStringLiteral("Crop Pages"), QStringLiteral("The crop area is too small."));
        return;
    }
    CropOptions options;
    // The command gets the box as it was drawn; the converted one above serves only for the size
    // check.
    options.rect = box;
    window_.steps().push_command(new CropCommand(window_, {page}, options, QStringLiteral("Crop Pages")));
}

// Builds the page groups in one of three ways: a fixed number of pages, typed ranges or bookmarks.
// Nothing is written until the groups are valid and a folder is chosen, and split_to does the
// rest.
void PageCommands::split_dialog()
{
    PdfSession* s = window_.steps().session();
    if (!s)
        return;
    const int count = s->page_count();
    // The second argument tells the dialog whether the document has top-level bookmarks to split
    // by.
    SplitDialog dialog(count, !mupdf::top_level_outline(s->doc()).isEmpty(), window_.messages().frame());
    if (run_dialog(dialog) != QDialog::Accepted)
        return;
    QList<SplitGroup> groups;
    try {
        if (dialog.every->isChecked()) {
            groups = split_groups_every(count, dialog.every_n->value());
        } else if (dialog.ranges->isChecked()) {
            // Semicolons separate the files and each piece is a page range of its own: "1-3; 4-10"
            // makes two groups without labels. Blank pieces are skipped, so a trailing semicolon
            // does no harm, but text with no range at all is an error.
            for (const QString& part : dialog.ranges_edit->text().split(QLatin1Char(';'))) {
                if (!part.trimmed().isEmpty())
                    groups.append({QString(), parse_page_ranges(part, count)});
            }
            if (groups.isEmpty())
                throw PdfError(QStringLiteral("Enter the page groups, e.g. 1-3; 4-10."));
        } else {
            groups = split_groups_by_bookmarks(*s);
        }
    } catch (const PdfError& e) {
        window_.messages().show_message(QStringLiteral("Split Document"), e.message());
        return;
    } catch (const PageRangeError& e) {
        window_.messages().show_message(QStringLiteral("Split Document"), e.message());
        return;
    }
    // The folder dialog starts beside the open document; an empty answer means it was cancelled.
    const QString folder = choose_folder(QStringLiteral("Save the Parts In"), QFileInfo(s->path()).absolutePath());
    if (folder.isEmpty())
        return;
    split_to(groups, folder);
}

// Writes one file per group that has pages, and protects the files if the user asks for it. The
// result lists the files written, also after a cancel during the split. It is empty when the user
// backs out beforehand and after an error, even though files may then remain in the folder.
QStringList PageCommands::split_to(const QList<SplitGroup>& groups, const QString& folder)
{
    PdfSession* s = window_.steps().session();
    if (!s)
        return {};
    const auto asked = window_.messages().ask_output_protection(QStringLiteral("new files"));
    // The answer has three forms: a bool stops the split, an AnyProtection is applied to the
    // files, and anything else means they are written without protection.
    if (std::holds_alternative<bool>(asked))
        return {};
    std::optional<AnyProtection> protection;
    if (const auto* chosen = std::get_if<AnyProtection>(&asked))
        protection = *chosen;

    const QString name = file_name(s->path());
    const QString stem = QFileInfo(s->path()).completeBaseName();
    const QString shown_folder = QDir::toNativeSeparators(folder);
    // Made from the same groups, folder and stem that split_document gets below. The question
    // about existing files and the clean-up after an error both depend on that.
    const QStringList planned = split_file_names(groups, folder, stem);

    // Files of those names are the user's: they are replaced only when the user says so.
    QStringList existing;
    for (const QString& path : planned) {
        if (QFileInfo::exists(path))
            existing.append(file_name(path));
    }
    // One question covers all the files in the way, and a refusal ends the split before anything
    // is written.
    if (!existing.isEmpty()) {
        const QString question =
            existing.size() == 1
                ? QStringLiteral("%1 already holds %2.\n\nReplace it?").arg(shown_folder, existing.first())
                : QStringLiteral("%1 already holds %2 of these files, such as %3.\n\nReplace them?")
                      .arg(shown_folder)
                      .arg(existing.size())
                      .arg(existing.first());
        if (!window_.messages().ask(QStringLiteral("Split Document"), question))
            return {};
    }

    QStringList written;
    int started = 0;  // files the split had finished or begun when it stopped
    bool canceled = false;
    QSet<QString> protected_files;
    // Call this only when protection is set. The path is recorded after protect_pdf_file has
    // returned, so a file whose protection failed is not taken for a protected one.
    const auto protect = [&](const QString& path) {
        protect_pdf_file(path, *protection);
        protected_files.insert(path);
    };
    try {
        run_with_progress(window_.messages().frame(), QStringLiteral("Split Document"), QStringLiteral("Splitting %1").arg(name),
                          [&](CommittableProgress& progress) {
                              written = split_document(
                                  *s, groups, folder, stem, [&](int done, int total, const QString& stage) {
                                      // Noted before Cancel is looked at, so the count is up to
                                      // date whichever way the split stops.
                                      started = done;
                                      if (progress(done, total, stage))
                                          return true;
                                      canceled = true;
                                      return false;
                                  });
                              // From here on the count is that of the files really written, which
                              // is what the error handler has to go through if protecting one of
                              // them fails.
                              started = int(written.size());
                              // Protection runs for every written file, also after Cancel, so no
                              // unprotected copy is left.
                              progress.commit();
                              if (!protection)
                                  return;
                              for (int k = 0; k < written.size(); ++k) {
                                  // The result is ignored on purpose: after commit() this call
                                  // only shows how far the protection has come.
                                  progress(k, int(written.size()), QStringLiteral("Protecting file"));
                                  protect(written[k]);
                              }
                          });
    } catch (const Canceled&) {
        canceled = true;
    } catch (const std::exception& e) {
        // The files written before the failure stay, but never unprotected when protection
        // was asked for: protect them now, and remove any that cannot be protected.
        if (protection) {
            // Only the first started names are looked at. With five planned and two started, the
            // other three may be older files of the user that this run hasn't touched, and they
            // must not be protected or removed.
            for (const QString& path : planned.mid(0, started)) {
                // Files that already carry the protection must not go through it a second time,
                // since a failure there would delete a good file.
                if (protected_files.contains(path) || !QFileInfo::exists(path))
                    continue;
                try {
                    protect(path);
                } catch (const std::exception&) {
                    QFile::remove(path);
                }
            }
        }
        window_dialogs().box(window_.messages().frame(), QMessageBox::Critical, QStringLiteral("Split Document"), error_message(e),
                             QMessageBox::Ok, QMessageBox::Ok);
        return {};
    }
    if (canceled) {
        window_.messages().show_status(QStringLiteral("Split canceled after %1 of %2 files, in %3.")
                                             .arg(written.size())
                                             .arg(groups.size())
                                             .arg(shown_folder),
                                         8000);
        return written;
    }
    window_.messages().show_status(
        QStringLiteral("Split into %1 files in %2.").arg(written.size()).arg(shown_folder), 8000);
    return written;
}

void PageCommands::page_labels_dialog()
{
    PdfSession* s = window_.steps().session();
    if (!s)
        return;
    const QList<LabelRule> old_rules = get_rules(*s);
    PageLabelsDialog dialog(s->page_count(), old_rules, window_.messages().frame());
    if (run_dialog(dialog) != QDialog::Accepted)
        return;
    QList<LabelRule> rules = dialog.rules();
    // PDF page labels need a rule for the first page. If the user's rules begin later, plain
    // decimal numbers from 1 fill the gap: with a single rule starting at index 4, the pages
    // before it are labelled 1 to 4. An empty list stays empty and takes the labels away.
    const bool has_first = std::any_of(rules.begin(), rules.end(), [](const LabelRule& r) { return r.start == 0; });
    if (!rules.isEmpty() && !has_first)
        rules.append(LabelRule{0, QStringLiteral("D"), QString(), 1});
    try {
        check_rules(rules, s->page_count());
    } catch (const PdfError& e) {
        window_.messages().show_message(QStringLiteral("Page Labels"), e.message());
        return;
    }
    // Compared after the added first rule, so accepting the dialog without a real change leaves no
    // undo step.
    if (rules == old_rules)
        return;
    // The command takes both the old and the new rules, which gives it what it needs to go back.
    window_.steps().push_command(new PageLabelsCommand(window_, old_rules, rules));
}

void PageCommands::replace_pages_dialog()
{
    PdfSession* s = window_.steps().session();
    if (!s)
        return;
    ReplacePagesDialog dialog(s->page_count(), window_.pages().selected_pages(), window_.libraries().user_settings()->last_directory, window_.messages().frame());
    // Accepting the dialog isn't enough: without a chosen file there is nothing to take pages
    // from.
    if (run_dialog(dialog) != QDialog::Accepted || !dialog.path)
        return;
    QList<int> pages;
    try {
        pages = dialog.original->pages();
    } catch (const PageRangeError& e) {
        window_.messages().show_message(QStringLiteral("Replace Pages"), e.message());
        return;
    }
    replace_pages(pages, *dialog.path, dialog.replacement->text());
}

// Puts pages of another PDF in the place of the given ones, as one undo step. False stands for a
// missing document, a wrong page, or a file or range that can't be used. True is also returned
// when there are no pages to replace or the user declines the signature question, so it doesn't
// prove that the document changed.
bool PageCommands::replace_pages(const QList<int>& pages_in, const QString& path, const QString& their_pages)
{
    PdfSession* s = window_.steps().session();
    if (!s)
        return false;
    const QList<int> pages = sorted_unique(pages_in);
    // The list is sorted, so its two ends are enough for the check. Index 10 in a ten-page
    // document is reported as page 11.
    if (!pages.isEmpty() && (pages.first() < 0 || pages.last() >= s->page_count())) {
        const int wrong = pages.first() < 0 ? pages.first() : pages.last();
        window_.messages().show_message(QStringLiteral("Replace Pages"),
                             QStringLiteral("Page %1 doesn't exist (the document has %2 pages).")
                                 .arg(wrong + 1)
                                 .arg(s->page_count()));
        return false;
    }
    std::optional<mupdf::Document> other = open_other_pdf(path, QStringLiteral("Replace Pages"));
    if (!other)
        return false;
    const QString name = file_name(path);
    QByteArray bytes;
    int inserted = 0;
    try {
        // A blank field means all pages of the other file.
        const QString text = their_pages.trimmed().isEmpty() ? QStringLiteral("all") : their_pages;
        const QList<int> theirs = parse_page_ranges(text, other->page_count());
        // The pages are copied into bytes of their own, so the other document can be closed before
        // anything is inserted. The error paths close it as well.
        bytes = pages_of(*other, theirs);
        inserted = int(theirs.size());
    } catch (const PageRangeError& e) {
        other->close();
        window_.messages().show_message(QStringLiteral("Replace Pages"), name + QStringLiteral(": ") + e.message());
        return false;
    } catch (const PdfError& e) {
        other->close();
        window_.messages().show_message(QStringLiteral("Replace Pages"), name + QStringLiteral(": ") + e.message());
        return false;
    }
    other->close();

    if (pages.isEmpty())
        return true;
    // Asked before the macro begins, so a refusal can't leave the document with the new pages in
    // and the old ones not yet out.
    if (!window_.steps().confirm_signature_change())
        return true;
    // The k-th replaced page hands its links and bookmarks to the k-th new page (the last
    // new page takes those of any replaced pages beyond).
    QList<int> shifted;
    QMap<int, int> successors;
    // The new pages go in front of the first replaced page and push all the replaced ones back by
    // their number. Replacing {2, 5} with three pages puts the new ones at 2 to 4 and the old ones
    // at 5 and 8, with the successors 5 to 2 and 8 to 3. With only one new page, both old ones,
    // now at 3 and 6, lead to 2.
    for (int k = 0; k < pages.size(); ++k) {
        shifted.append(pages[k] + inserted);
        if (inserted > 0)
            successors.insert(pages[k] + inserted, pages.first() + std::min(int(k), inserted - 1));
    }
    QUndoStack* stack = window_.steps().undo_stack();
    const auto n = pages.size();
    // Inserting first lets even every page be replaced.
    stack->beginMacro((n == 1 ? QStringLiteral("Replace %1 Page") : QStringLiteral("Replace %1 Pages")).arg(n));
    auto* insert = new InsertPdfPagesCommand(window_, bytes, pages.first(), name);
    insert->join_label_range();
    window_.steps().push_command(insert);
    // Pushing a command runs it at once, so the insertion has already happened and the deletion
    // must use the shifted indexes.
    window_.steps().push_command(new DeletePagesCommand(window_, shifted, successors));
    // Closes the macro, so a single undo takes back both the insertion and the deletion.
    stack->endMacro();
    return true;
}

// Call once per window, as a second call would connect everything again and run each command
// twice. The returned object belongs to the window's frame, so the reference holds only as long as
// the frame does.
PageCommands& install_page_commands(PageCommandsRoles window, ThumbnailList* thumbnails, OrganizeGrid* organizer)
{
    // The handlers outlive this call, so they capture a copy of the roles and not the parameter
    // itself.
    PageCommandsRoles w = window;
    auto* commands = new PageCommands(window);
    const auto bind = [w](QAction* action, std::function<void()> slot) { w.actions().bind_command(action, std::move(slot)); };
    bind(w.actions().action("act_insert_blank"), [commands] { commands->insert_blank_page(); });
    bind(w.actions().action("act_insert_file"), [commands] { commands->insert_pages_dialog(); });
    bind(w.actions().action("act_delete_pages"), [commands] { commands->delete_selected_pages(); });
    bind(w.actions().action("act_delete_pages_menu"), [commands] { commands->delete_selected_pages(); });
    // The target pages are looked up when the action is triggered, not when it is bound.
    bind(w.actions().action("act_rotate_cw"), [w, commands] { commands->rotate_pages(w.pages().target_pages(), 90); });
    bind(w.actions().action("act_rotate_ccw"), [w, commands] { commands->rotate_pages(w.pages().target_pages(), -90); });
    bind(w.actions().action("act_rotate"), [commands] { commands->rotate_dialog(); });
    bind(w.actions().action("act_crop"), [commands] { commands->crop_dialog(); });
    bind(w.actions().action("act_split"), [commands] { commands->split_dialog(); });
    bind(w.actions().action("act_page_labels"), [commands] { commands->page_labels_dialog(); });
    bind(w.actions().action("act_replace_pages"), [commands] { commands->replace_pages_dialog(); });
    // The cast gives both entries of the braced list the same type, which the loop needs. Drags in
    // either list end in the same two slots.
    for (ThumbnailList* list : {thumbnails, static_cast<ThumbnailList*>(organizer)}) {
        QObject::connect(list, &ThumbnailList::moveRequested, commands, &PageCommands::move_pages);
        QObject::connect(list, &ThumbnailList::copyRequested, commands, &PageCommands::copy_pages);
    }
    // The organizer names the pages to rotate in its signal; for a deletion it only asks, and
    // delete_selected_pages finds the pages through target_pages().
    QObject::connect(organizer, &OrganizeGrid::rotateRequested, commands, &PageCommands::rotate_pages);
    QObject::connect(organizer, &OrganizeGrid::deleteRequested, commands, &PageCommands::delete_selected_pages);
    return *commands;
}

}  // namespace vivuruzoriz
