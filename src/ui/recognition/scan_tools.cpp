/*
 * Cleans up and turns the scanned pages of the open document, finds and deletes blank pages, and
 * offers a clean-up before text recognition. The commands differ in how they pick pages and fill
 * CleanupOptions; run() then works on a copy in the background, puts the resulting bytes into the
 * session as one undo step, and can follow up with recognition and blank-page removal. Recognition
 * comes in through suggest_cleanup(), which sets recognition_follows_ around run() so that the
 * user isn't asked about recognizing twice. Page numbers are zero-based in the code and shown to
 * the user plus one.
 */
#include "ui/recognition/scan_tools.h"

#include "core/mupdf/render.h"
#include "core/pages/page_ranges.h"
#include "core/recognition/ocr.h"
#include "core/base/error_log.h"
#include "core/storage/settings.h"
#include "ui/commands/content_commands.h"
#include "ui/commands/page_commands.h"
#include "ui/recognition/optimize_scans_dialog.h"
#include "ui/recognition/recognize_text.h"
#include "ui/services/background_tasks.h"
#include "ui/services/window_dialogs.h"
#include "ui/viewer/page_view.h"

#include <QMainWindow>
#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QListWidgetItem>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <numeric>

namespace vivuruzoriz {

namespace {

QString plural_s(int n) { return n == 1 ? QString() : QStringLiteral("s"); }

// Has no closing punctuation because the callers go on with it: one adds ", so there's nothing to
// optimize.", the other a full stop.
const QString NO_SCANS = QStringLiteral("This document has no scanned pages (pages that are one picture of the whole page)");

QString failure_text(const std::exception& e)
{
    // A PdfError brings its text as a QString; other exceptions offer only what(), which is read
    // as UTF-8.
    if (const auto* pdf = dynamic_cast<const PdfError*>(&e))
        return pdf->message();
    return QString::fromUtf8(e.what());
}

}  // namespace

// Shows the pages as thumbnails with check boxes, all ticked at first. The dialog deletes nothing
// itself: the caller reads chosen() after it is accepted.
BlankPagesDialog::BlankPagesDialog(ScanToolsRoles window, const QList<int>& blank) : QDialog(window.messages().frame())
{
    setWindowTitle(QStringLiteral("Remove Blank Pages"));
    setMinimumSize(560, 330);
    auto* layout = new QVBoxLayout(this);
    auto* note = new QLabel(QStringLiteral("These pages look blank (nothing on them but specks or show-through from "
                                           "the back). Untick any you want to keep. Undo brings deleted pages back."),
                            this);
    note->setWordWrap(true);
    layout->addWidget(note);
    list = new QListWidget(this);
    list->setViewMode(QListView::IconMode);
    list->setIconSize(QSize(110, 140));
    list->setResizeMode(QListView::Adjust);
    list->setMovement(QListView::Static);
    const PdfSession* s = window.steps().session();
    for (const int page : blank) {
        auto* item = new QListWidgetItem(QStringLiteral("Page %1").arg(page + 1), list);
        // Without a session the items are still made, with a caption and no picture.
        if (s) {
            try {
                const mupdf::RgbPixels px = mupdf::render_page(s->doc(), page, 18.0 / 72.0);
                // This QImage only borrows the pixel buffer of px, so the stride has to be passed
                // along with the size.
                const QImage image(reinterpret_cast<const uchar*>(px.samples.constData()), px.width, px.height,
                                   px.stride, QImage::Format_RGB888);
                // px goes away at the end of this block; copy() gives the icon pixels of its own.
                item->setIcon(QPixmap::fromImage(image.copy()));
            } catch (const std::exception&) {
                log_recovered(QStringLiteral("Drawing a page's thumbnail for recognition"), std::current_exception(),
                              QStringLiteral("The caption still names the page."));
            }
        }
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
        // The zero-based page number travels with the item, so chosen() needn't read it back from
        // the caption: page 0 is captioned "Page 1".
        item->setData(Qt::UserRole, page);
    }
    layout->addWidget(list, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok = buttons->button(QDialogButtonBox::Ok);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Connected only once the list is filled and ok is set: ticking the items above also emits
    // itemChanged, and update_ok_ uses both members. The call after it sets the first caption.
    connect(list, &QListWidget::itemChanged, this, &BlankPagesDialog::update_ok_);
    update_ok_();
}

// The ticked pages, in the order in which they were passed to the constructor.
QList<int> BlankPagesDialog::chosen() const
{
    QList<int> out;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->checkState() == Qt::Checked)
            out << list->item(i)->data(Qt::UserRole).toInt();
    return out;
}

// Keeps the button in step with the ticks: one tick gives "Delete 1 Page", three give "Delete 3
// Pages". With none ticked the button is disabled, so it can't accept an empty choice.
void BlankPagesDialog::update_ok_()
{
    const int n = int(chosen().size());
    ok->setText(QStringLiteral("Delete %1 Page%2").arg(n).arg(plural_s(n)));
    ok->setEnabled(n > 0);
}

ScanTools::ScanTools(ScanToolsRoles window) : QObject(window.messages().frame()), window_(window)
{
    setObjectName(QStringLiteral("scanTools"));
    // The optimize and blank-page dialogs run through run_dialog, and the clean-up question
    // through run_box, so both can be answered without showing a window by replacing these
    // functions.
    run_dialog = [](QDialog& dialog) { return dialog.exec(); };
    run_box = [](QMessageBox& box) { box.exec(); };
}

// The recognition language from the settings, or "eng" while none is set.
QString ScanTools::language_() const
{
    const QString language = window_.libraries().user_settings()->ocr_language;
    return language.isEmpty() ? QStringLiteral("eng") : language;
}

void ScanTools::status_(const QString& text, int ms) { window_.messages().show_status(text, ms); }

void ScanTools::critical_(const QString& title, const QString& text)
{
    window_dialogs().box(window_.messages().frame(), QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void ScanTools::optimize_dialog()
{
    PdfSession* s = window_.steps().session();
    if (!s)
        return;
    const QString title = QStringLiteral("Optimize Scans");
    const QList<int> scanned = scans::scanned_pages(s->doc());
    if (scanned.isEmpty()) {
        window_.messages().show_message(title, NO_SCANS + QStringLiteral(", so there's nothing to optimize."));
        return;
    }
    // Without a page view, or when it reports a negative current page, the dialog starts from page
    // 0.
    const int current = window_.pages().page_view() ? std::max(0, window_.pages().page_view()->current_page()) : 0;
    OptimizeScansDialog dialog(window_, scanned, current, ocr::find_tessdata().has_value());
    if (run_dialog(dialog) != QDialog::Accepted)
        return;
    QList<int> pages;
    try {
        // Reading the pages parses what was typed, so a bad range shows up here as a
        // PageRangeError, after the dialog has closed; nothing has been changed by then.
        pages = dialog.pages();
    } catch (const PageRangeError& e) {
        window_.messages().show_message(title, e.message());
        return;
    }
    // A tick in a disabled OCR box doesn't count, so isEnabled() is tested as well.
    run(dialog.options(), pages, dialog.blanks->isChecked(), dialog.ocr->isChecked() && dialog.ocr->isEnabled(),
        title);
}

// Runs one fixed set of options over all scanned pages, without a dialog. The options come by
// value because the language is filled in here; the callers leave it unset.
void ScanTools::quick_(const QString& label, scans::CleanupOptions options)
{
    PdfSession* s = window_.steps().session();
    if (!s)
        return;
    const QList<int> scanned = scans::scanned_pages(s->doc());
    if (scanned.isEmpty()) {
        window_.messages().show_message(label, NO_SCANS + '.');
        return;
    }
    options.language = language_();
    run(options, scanned, false, false, label);
}

// Turns the color to black and white and switches the page-moving steps off. The clean option
// isn't named here, so it keeps its default from CleanupOptions.
void ScanTools::black_white()
{
    scans::CleanupOptions o;
    o.color = QStringLiteral("bw");
    o.straighten = o.borders = o.bleed_through = o.direction = QStringLiteral("off");
    o.dpi.reset();
    quick_(QStringLiteral("Black & White"), o);
}

// Straightening, borders, cleaning and bleed-through stay at their CleanupOptions defaults; only
// color, direction and dpi are set so that they don't take part.
void ScanTools::straighten_clean()
{
    scans::CleanupOptions o;
    o.color = QStringLiteral("keep");
    o.direction = QStringLiteral("off");
    o.dpi.reset();
    quick_(QStringLiteral("Straighten & Clean"), o);
}

// Everything but the direction is switched off; direction itself keeps its CleanupOptions default.
void ScanTools::fix_direction()
{
    scans::CleanupOptions o;
    o.color = QStringLiteral("keep");
    o.straighten = o.borders = o.clean = o.bleed_through = QStringLiteral("off");
    o.dpi.reset();
    quick_(QStringLiteral("Fix Page Direction"), o);
}

// Returns nullopt when no clean-up was carried through: no session, no pages, the signature
// question declined, a cancel or an error. A report comes back even when no page needed a change,
// so a caller that tests has_value() learns that the run finished, not that something changed.
std::optional<scans::CleanupReport> ScanTools::run(const scans::CleanupOptions& options, const QList<int>& pages,
                                                   bool remove_blanks, bool ocr, const QString& label)
{
    PdfSession* s = window_.steps().session();
    // The order matters: the signature question comes last, so it isn't asked when there is
    // nothing to work on, and it comes before the long work rather than after it.
    if (!s || pages.isEmpty() || !window_.steps().confirm_signature_change())
        return std::nullopt;
    // Taken before the worker starts, which then reads these bytes and never touches the session.
    const QByteArray snapshot = s->snapshot();
    const QString name = QFileInfo(s->path()).fileName();
    const std::optional<QString> password = s->password();
    std::pair<scans::CleanupReport, QByteArray> result;
    try {
        // The worker opens its own copy, unlocked like the session, and keeps its encryption.
        result = run_in_background(
            window_.messages().frame(), label, label + QStringLiteral(": ") + name,
            [&snapshot, &pages, &options, name, password](TaskProgress& progress) {
                mupdf::Document doc = open_pdf_bytes(snapshot, name, password);
                scans::CleanupReport report = scans::cleanup_pages(doc, pages, options, progress.callback());
                QByteArray bytes;
                // With nothing changed or turned, the bytes stay empty and the costly write is
                // skipped. The same test guards the step below that restores them, so empty bytes
                // never reach the session.
                if (!report.changed.isEmpty() || !report.turned.isEmpty())
                    bytes = doc.write({.garbage = 3, .compress = true, .open_password = password.value_or(QString())});
                return std::make_pair(report, bytes);
            });
    } catch (const Canceled&) {
        status_(QStringLiteral("%1 canceled; nothing was changed.").arg(label), 5000);
        return std::nullopt;
    } catch (const std::exception& e) {
        critical_(label, failure_text(e));
        return std::nullopt;
    }
    const scans::CleanupReport& report = result.first;
    if (!report.changed.isEmpty() || !report.turned.isEmpty()) {
        const QByteArray& bytes = result.second;
        std::unique_ptr<DocumentSnapshotCommand> command;
        try {
            // The clean-up already took the recognized words off straightened pages.
            command = DocumentSnapshotCommand::applied(
                window_,
                [&bytes](PdfSession& session) {
                    session.restore_snapshot(bytes);
                    session.mark_modified();
                },
                label);
        } catch (...) {
            // If the new bytes can't be put in, the run ends here: no summary is shown and neither
            // recognition nor blank-page removal follows.
            window_.messages().report_error(label, std::current_exception());
            return std::nullopt;
        }
        // Until here the unique_ptr owns the command; release() hands it over to the undo side.
        window_.steps().push_command(command.release());
    }
    status_(summary(report), 12000);
    // text_removed maps a page to the number of words taken off it. Iterating a QMap yields the
    // values, so accumulate adds the words: pages 2 and 5 with 120 and 80 words are reported as 2
    // pages (200 words).
    const QList<int> lost = report.text_removed.keys();
    // Asked only when no recognition is coming anyway: `ocr` starts one further down, and
    // recognition_follows_ says the caller will. The session is looked up again because the steps
    // above may have changed what is open.
    if (!lost.isEmpty() && !ocr && !recognition_follows_ && window_.steps().session() &&
        window_.messages().ask(label, QStringLiteral("Straightening moved the pictures under the recognized text, so the text of "
                                           "%1 page%2 (%3 words, corrections included) was removed.\n\nRecognize "
                                           "the text of %4 again?")
                                .arg(lost.size())
                                .arg(plural_s(int(lost.size())))
                                .arg(std::accumulate(report.text_removed.begin(), report.text_removed.end(), 0))
                                .arg(lost.size() == 1 ? QStringLiteral("this page") : QStringLiteral("these pages"))))
        recognize_text_->run_ocr(lost, language_(), window_.libraries().user_settings()->ocr_dpi);
    // Comes after the recognition of `lost`, since deleting pages would shift the page numbers
    // held there.
    if (remove_blanks)
        remove_blank_pages(pages);
    if (ocr) {
        // The list is built now from the whole document, not from `pages`: blank pages may just
        // have been deleted, and the old numbers would then point at other pages.
        if (PdfSession* now = window_.steps().session()) {
            QList<int> todo;
            for (int i = 0; i < now->page_count(); ++i)
                if (ocr::page_needs_ocr(now->doc(), i))
                    todo << i;
            // run_ocr answers an empty list with a message that the pages already have recognized
            // text, which would replace the summary in the status bar.
            if (!todo.isEmpty())
                recognize_text_->run_ocr(todo, language_(), window_.libraries().user_settings()->ocr_dpi);
        }
    }
    return report;
}

// Builds the status text from short parts followed by full sentences. Three pages changed, one
// turned and three in black and white give "Cleaned 3 scanned pages, turned 1 the right way up, 3
// in black and white."
QString ScanTools::summary(const scans::CleanupReport& report)
{
    QStringList parts;
    const int changed = int(report.changed.size());
    if (changed)
        parts << QStringLiteral("cleaned %1 scanned page%2").arg(changed).arg(plural_s(changed));
    if (!report.turned.isEmpty())
        parts << QStringLiteral("turned %1 the right way up").arg(report.turned.size());
    if (!report.straightened.isEmpty())
        parts << QStringLiteral("straightened %1").arg(report.straightened.size());
    const int bw = int(std::count(report.modes.begin(), report.modes.end(), scans::ColorClass::BW));
    if (bw)
        parts << QStringLiteral("%1 in black and white").arg(bw);
    QStringList unknown;
    for (const int page : report.direction_unknown)
        unknown << QString::number(page + 1);
    // A page that couldn't be told or worked on is never passed off as fine.
    QString text = unknown.isEmpty() && report.left_alone.isEmpty() ? QStringLiteral("Nothing needed changing.")
                                                                     : QString();
    // Real work replaces the "Nothing needed changing." text. The first letter can be raised
    // without a length check because parts isn't empty.
    if (!parts.isEmpty()) {
        text = parts.join(QStringLiteral(", "));
        text[0] = text[0].toUpper();
        text += '.';
    }
    if (!unknown.isEmpty())
        text += QStringLiteral(" Couldn't tell the direction of page%1 %2; left as scanned.")
                    .arg(plural_s(int(unknown.size())), unknown.join(QStringLiteral(", ")));
    if (const int pages = int(report.text_removed.size()))
        text += QStringLiteral(" The recognized text of %1 page%2 (%3 words) was removed: it no longer lay over the "
                               "straightened picture%2.")
                    .arg(pages)
                    .arg(plural_s(pages))
                    .arg(std::accumulate(report.text_removed.begin(), report.text_removed.end(), 0));
    const int skipped = int(report.left_alone.size());
    // Only the first entry's reason is quoted, without its last character so that it fits inside
    // the brackets; the count covers all of them.
    if (skipped)
        text += QStringLiteral(" %1 page%2 couldn't be cleaned up (%3) and %4 left unchanged.")
                    .arg(skipped)
                    .arg(plural_s(skipped), report.left_alone.first().chopped(1),
                         skipped == 1 ? QStringLiteral("was") : QStringLiteral("were"));
    const int other = int(report.not_scanned.size());
    if (other)
        text += QStringLiteral(" %1 page%2 aren't scans and were left alone.").arg(other).arg(plural_s(other));
    // The sentences above start with a space. When no part came before them, as with a single page
    // of unknown direction, that space would lead the text.
    text = text.trimmed();
    return text;
}

// Returns the number of pages deleted, 0 when it stops early. No value for `pages` means the whole
// document, while an empty list means no pages at all.
int ScanTools::remove_blank_pages(std::optional<QList<int>> pages)
{
    PdfSession* s = window_.steps().session();
    if (!s)
        return 0;
    const QString title = QStringLiteral("Remove Blank Pages");
    QList<int> todo;
    if (pages)
        todo = *pages;
    else
        for (int i = 0; i < s->page_count(); ++i)
            todo << i;
    QList<int> blank;
    try {
        // Looks at the session's own document, without a copy as in run(): only page numbers come
        // back and nothing is written.
        blank = run_with_progress(window_.messages().frame(), title, QStringLiteral("Looking for blank pages"),
                                  [s, &todo](CommittableProgress& progress) {
                                      return scans::find_blank_pages(s->doc(), todo, progress.callback());
                                  });
    } catch (const Canceled&) {
        return 0;
    } catch (const std::exception& e) {
        critical_(title, failure_text(e));
        return 0;
    }
    if (blank.isEmpty()) {
        status_(QStringLiteral("No blank pages found."), 5000);
        return 0;
    }
    // A document must keep at least one page. With 4 blank pages out of 4 this stops before the
    // dialog; with 3 out of 4, even ticking all of them leaves one.
    if (blank.size() >= s->page_count()) {
        window_.messages().show_message(title, QStringLiteral("Every page looks blank, so none were deleted."));
        return 0;
    }
    // The signature question waits until pages have been picked, so a cancelled dialog doesn't
    // lead to it.
    const QList<int> chosen = choose_blank_pages(blank);
    if (chosen.isEmpty() || !window_.steps().confirm_signature_change())
        return 0;
    window_.steps().push_command(new DeletePagesCommand(window_, chosen));
    const int n = int(chosen.size());
    status_(QStringLiteral("Deleted %1 blank page%2.").arg(n).arg(plural_s(n)), 6000);
    return n;
}

// Cancel gives an empty list, which the caller treats like having nothing ticked.
QList<int> ScanTools::choose_blank_pages(const QList<int>& blank)
{
    BlankPagesDialog dialog(window_, blank);
    if (run_dialog(dialog) != QDialog::Accepted)
        return {};
    return dialog.chosen();
}

// Nullopt tells the caller to drop the recognition; "as_is", "clean" and "turn" all let it go
// ahead, the last two after a clean-up has finished.
std::optional<QString> ScanTools::suggest_cleanup(const QList<int>& pages)
{
    PdfSession* s = window_.steps().session();
    if (!s)
        return std::nullopt;
    const QString title = QStringLiteral("Recognize Text");
    const QString activity = QStringLiteral("Checking the scans");
    scans::ScanCheck check;
    try {
        // Every page's picture is decoded and its letters looked at: off this thread.
        check = run_on_copy(
            window_.messages().frame(), *s, {.encryption = mupdf::WriteOptions::Encryption::None}, title, activity,
            [&pages](const QByteArray& bytes, TaskProgress& progress) {
                // Opens without a password because the copy was written without encryption.
                const mupdf::Document copy = mupdf::Document::open_bytes(bytes);
                return scans::check_scans(copy, pages, progress.callback());
            },
            true, page_progress_text(activity, pages, QStringLiteral("Checking page")));
    } catch (const Canceled&) {
        status_(QStringLiteral("Text recognition canceled; nothing was changed."), 5000);
        return std::nullopt;
    } catch (const std::exception&) {
        // A check that fails leaves the scans to recognition as they are.
        log_recovered(QStringLiteral("Checking scans before recognition"), std::current_exception(),
                      QStringLiteral("The pages are recognized as they are."));
        return QStringLiteral("as_is");
    }
    // Pages that are neither rough nor turned go straight to recognition without a question.
    if (!check.rough() && check.turned.isEmpty())
        return QStringLiteral("as_is");
    const std::optional<QString> answer = ask_cleanup_first(check.tilt, check.specks, check.turned);
    scans::CleanupOptions o;
    QList<int> todo;
    QString label;
    // An empty optional equals none of these strings, so Cancel falls through to the last branch
    // and is returned as it is.
    if (answer == QStringLiteral("clean")) {
        // Fetched again because the question box has been open since the pointer was taken.
        s = window_.steps().session();
        if (!s)
            return std::nullopt;
        // `pages` may include pages that aren't scans; only those with a scan picture are cleaned.
        for (const int page : pages)
            if (scans::scan_picture(s->doc(), page))
                todo << page;
        o.color = QStringLiteral("keep");
        label = QStringLiteral("Straighten & Clean");
    } else if (answer == QStringLiteral("turn")) {
        // Only the pages found turned are worked on, not all that were chosen for recognition.
        todo = check.turned.keys();
        o.color = QStringLiteral("keep");
        o.straighten = o.borders = o.clean = o.bleed_through = QStringLiteral("off");
        label = QStringLiteral("Fix Page Direction");
    } else {
        return answer;
    }
    o.dpi.reset();
    o.language = language_();
    // Straightening can remove recognized text, and run() would then ask whether to recognize it
    // again. The caller is about to do that, so the flag silences the question for this one run.
    recognition_follows_ = true;
    const bool done = run(o, todo, false, false, label).has_value();
    recognition_follows_ = false;
    // A clean-up that was cancelled, declined or failed also ends the recognition, instead of
    // reading the pages in a state the user had asked to change.
    if (!done)
        return std::nullopt;
    return answer;
}

// Asks what to do before recognition and returns "clean", "turn", "as_is" or nullopt for Cancel.
// For a tilt of 1.26, 120 specks and page 4 turned by 180, it names "crooked (up to 1.3° off
// level)" and "Page 5 is upside down", and offers both clean-up buttons.
std::optional<QString> ScanTools::ask_cleanup_first(double tilt, int specks, const QMap<int, int>& turned)
{
    QStringList reasons;
    // These limits choose the wording only; whether to ask at all was settled by the caller.
    if (tilt >= 0.5)
        reasons << QStringLiteral("crooked (up to %1° off level)").arg(QString::number(tilt, 'f', 1));
    if (specks >= 300)
        reasons << QStringLiteral("full of specks");
    QStringList how;
    // Any turn other than 180 is described as sideways, so a quarter turn either way reads the
    // same.
    for (auto it = turned.cbegin(); it != turned.cend(); ++it)
        how << QStringLiteral("page %1 %2").arg(it.key() + 1).arg(it.value() == 180 ? QStringLiteral("is upside down")
                                                                                  : QStringLiteral("lies sideways"));
    QString ways = how.join(QStringLiteral(", "));
    // Joins the last entry with "and": three pages read "Page 1 is upside down, page 3 lies
    // sideways and page 4 lies sideways" once the first letter is raised.
    if (how.size() > 1)
        ways = how.mid(0, how.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + how.last();
    if (!ways.isEmpty())
        ways[0] = ways[0].toUpper();
    const QString them = turned.size() == 1 ? QStringLiteral("it") : QStringLiteral("them");
    QString text;
    QString clean_text;
    // Pages that are only turned leave clean_text empty, and so get no clean button: turning is
    // all they need.
    if (reasons.isEmpty() && !turned.isEmpty()) {
        text = QStringLiteral("%1, so %2 text would be recognized as gibberish.\n\nTurn %3 the right way up first?")
                   .arg(ways, turned.size() == 1 ? QStringLiteral("its") : QStringLiteral("their"), them);
    } else if (turned.isEmpty()) {
        text = QStringLiteral("These scans look %1. Text is recognized better on straight, clean pages.\n\n"
                              "Straighten and clean them first?")
                   .arg(reasons.join(QStringLiteral(" and ")));
        clean_text = QStringLiteral("Straighten and Clean First");
    } else {
        text = QStringLiteral("These scans look %1. %2. Text is recognized better on straight, clean pages the right "
                              "way up.\n\nTurn, straighten and clean them first?")
                   .arg(reasons.join(QStringLiteral(" and ")), ways);
        clean_text = QStringLiteral("Turn, Straighten and Clean First");
    }
    QMessageBox box(QMessageBox::Question, QStringLiteral("Recognize Text"), text, QMessageBox::NoButton,
                    window_.messages().frame());
    QPushButton* clean = clean_text.isEmpty() ? nullptr : box.addButton(clean_text, QMessageBox::AcceptRole);
    QPushButton* turn =
        turned.isEmpty()
            ? nullptr
            : box.addButton(turned.size() == 1 ? QStringLiteral("Turn It First") : QStringLiteral("Turn Them First"),
                            QMessageBox::AcceptRole);
    QPushButton* as_is = box.addButton(QStringLiteral("Recognize As They Are"), QMessageBox::NoRole);
    box.addButton(QMessageBox::Cancel);
    // One of the two exists: clean is missing only when clean_text is empty, which happens only
    // with turned pages, and those bring the turn button.
    box.setDefaultButton(clean ? clean : turn);
    run_box(box);
    // The null tests matter: clickedButton() is null when no button was pressed, and without them
    // it would match a button that was never added.
    if (clean && box.clickedButton() == clean)
        return QStringLiteral("clean");
    if (turn && box.clickedButton() == turn)
        return QStringLiteral("turn");
    if (box.clickedButton() == as_is)
        return QStringLiteral("as_is");
    return std::nullopt;
}

// The action keeps a pointer to `tools`, which therefore has to live as long as the action can be
// triggered.
void install_scan_tools(ScanToolsRoles window, ScanTools& tools)
{
    ScanTools* t = &tools;
    window.actions().bind_command("act_optimize_scans", [t] { t->optimize_dialog(); });
}

}  // namespace vivuruzoriz
