/*
 * Lists the differences between the open document and another PDF in a modeless dialog and marks
 * them in the page view. The comparison result and the flag telling which document is the new one
 * drive everything: filling the list, choosing which side's places to highlight, and naming the
 * sides in the report. Swapping flips the flag, compares again and refills, so the two must change
 * together. Both documents are owned here and stay open until one shared teardown step, reached
 * from closing or destruction, clears the highlights and closes them.
 */
#include "ui/output/compare_dialog.h"

#include "core/document/session.h"
#include "ui/services/background_tasks.h"
#include "ui/services/document.h"
#include "ui/services/window_dialogs.h"
#include "ui/viewer/overlay_items.h"
#include "ui/viewer/page_view.h"

#include <QMainWindow>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QListWidgetItem>
#include <QMessageBox>
#include <QPushButton>
#include <QUndoGroup>
#include <QUndoStack>
#include <QUrl>
#include <QVBoxLayout>

namespace vivuruzoriz {
namespace {

// One colour for the whole layer: the page view draws a layer in a single colour.
const QColor LAYER_COLOR(255, 170, 0, 90);

QString resolved(const QString& path)
{
    // Links and relative parts are resolved so that two spellings of one file compare equal. Qt
    // returns an empty canonical path for a file that doesn't exist, which is usual for a new
    // report, so the cleaned absolute path stands in.
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

bool dark_palette(const QWidget* w)
{
    // Lightness runs from 0 to 255, so the split is at the middle.
    return w->palette().color(QPalette::Base).lightness() < 128;
}

}  // namespace

QColor change_text_color(compare::Kind kind, bool dark)
{
    // Each channel stays within 0 to 1 if it starts there. A channel of 0.2 becomes 0.2 + 0.8 *
    // 0.35 = 0.48 on a dark background and 0.2 * 0.75 = 0.15 on a light one.
    const auto c = compare::color(kind);
    // Darkened on light backgrounds; on dark ones lifted toward white so red and green stay legible.
    const auto channel = [dark](double v) { return dark ? v + (1.0 - v) * 0.35 : v * 0.75; };
    return QColor::fromRgbF(float(channel(c[0])), float(channel(c[1])), float(channel(c[2])));
}

CompareDialog::CompareDialog(CompareDialogRoles window, mupdf::Document other, const QString& other_path,
                             compare::Comparison result, bool current_is_new, mupdf::Document current)
    : QDialog(window.messages().frame()),
      window_(window),
      view_(window.pages().page_view()),
      stack_(window.steps().shown_document() ? window.steps().shown_document()->undo_stack : nullptr),
      other_(std::move(other)),
      other_path_(other_path),
      current_(std::move(current)),
      result_(std::move(result)),
      current_is_new_(current_is_new)
{
    setObjectName(QStringLiteral("compareDialog"));
    // Closing deletes the dialog, so it must be created with new, and callers must not use their
    // pointer after it closes.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setWindowTitle(QStringLiteral("Compare with %1").arg(QFileInfo(other_path).fileName()));
    resize(560, 520);
    open_externally = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };

    auto* layout = new QVBoxLayout(this);
    heading = new QLabel(this);
    heading->setTextFormat(Qt::RichText);
    heading->setWordWrap(true);
    layout->addWidget(heading);
    list = new QListWidget(this);
    layout->addWidget(list, 1);
    legend = new QLabel(this);
    legend->setWordWrap(true);
    layout->addWidget(legend);
    auto* row = new QHBoxLayout;
    swap_button = new QPushButton(QStringLiteral("Swap Old and New"), this);
    report_button = new QPushButton(QStringLiteral("Save Comparison Report\u2026"), this);
    close_button = new QPushButton(QStringLiteral("Close"), this);
    row->addWidget(swap_button);
    row->addStretch(1);
    row->addWidget(report_button);
    row->addWidget(close_button);
    layout->addLayout(row);

    connect(swap_button, &QPushButton::clicked, this, [this] { swap_roles(); });
    connect(report_button, &QPushButton::clicked, this, [this] { save_report(); });
    connect(close_button, &QPushButton::clicked, this, &QDialog::reject);
    // The row is used directly as an index into the changes, which works because fill_ adds one
    // item per change in the same order. Qt reports row -1 when nothing is current.
    connect(list, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0 && row < result_.changes.size())
            show_change(result_.changes[row]);
    });
    // The changes belong to one document: when the window shows another (or closes it), go.
    if (window.steps().undo_stacks())
        connect(window.steps().undo_stacks(), &QUndoGroup::activeStackChanged, this, [this](QUndoStack* stack) {
            // The stack is only compared by address, not used. A null stack, when no document is
            // active, also differs from a remembered one and closes the dialog.
            if (stack != stack_)
                reject();
        });
    fill_();
}

CompareDialog::~CompareDialog()
{
    finish_();
}

void CompareDialog::finish_()
{
    // Closing runs this from done and then again from the destructor; the flag makes the second
    // call do nothing. After it both documents are closed, so no comparison or report may be
    // started.
    if (finished_)
        return;
    finished_ = true;
    if (view_)
        view_->clear_highlights(HIGHLIGHT);
    other_.close();
    current_.close();
}

void CompareDialog::done(int r)
{
    // QDialog's accept and reject both end in done, so the Close button, Escape and a change of
    // document all clean up here. The destructor covers a dialog destroyed without being closed.
    finish_();
    QDialog::done(r);
}

QList<compare::Place> CompareDialog::places_here_(const compare::Change& c) const
{
    // Empty when the text exists only in the other file, for example an addition while this
    // document is the old version.
    return current_is_new_ ? c.new_places : c.old_places;
}

void CompareDialog::fill_()
{
    const QString here = window_.steps().session() ? QFileInfo(window_.steps().session()->path()).fileName() : QString();
    const QString there = QFileInfo(other_path_).fileName();
    const QString old_name = current_is_new_ ? there : here;
    const QString new_name = current_is_new_ ? here : there;
    // The label is rich text, so file names and summary are escaped. One arg call with three
    // values fills them in a single pass, so a file name containing "%2" isn't taken for a
    // placeholder.
    heading->setText(QStringLiteral("<b>Old:</b> %1<br><b>New:</b> %2<br><br>%3")
                         .arg(old_name.toHtmlEscaped(), new_name.toHtmlEscaped(), result_.summary().toHtmlEscaped()));
    // The highlights sit on this document's side of each change, so what they mean follows the roles.
    legend->setText(current_is_new_
                        ? QStringLiteral("Amber marks text added or changed in this document, the new version. In the "
                                         "list: green is added, amber changed, red removed (only in the other file).")
                        : QStringLiteral("Amber marks text removed or changed in this document, the old version. In "
                                         "the list: red is removed, amber changed, green added (only in the other file)."));
    // Without this, clearing and refilling could change the current row and call show_change while
    // the list is half built.
    const QSignalBlocker block(list);
    list->clear();
    const bool dark = dark_palette(this);
    for (const compare::Change& c : result_.changes) {
        const QList<compare::Place> places = places_here_(c);
        QString where;
        if (!places.isEmpty()) {
            where = QStringLiteral("p.%1").arg(places.front().page + 1);
        } else {
            // With no place in this document, the entry gives the other file's page. Pages count
            // from 0, so page 4 is shown as p.5.
            const QList<compare::Place> theirs = current_is_new_ ? c.old_places : c.new_places;
            where = QStringLiteral("other file p.%1").arg(theirs.isEmpty() ? 1 : theirs.front().page + 1);
        }
        auto* item = new QListWidgetItem(
            QStringLiteral("%1  (%2)  %3").arg(compare::label(c.kind), where, c.describe(70)), list);
        item->setForeground(change_text_color(c.kind, dark));
        const auto or_dash = [](const QString& t) { return t.isEmpty() ? QStringLiteral("\u2014") : t; };
        item->setToolTip(QStringLiteral("Old: %1\nNew: %2").arg(or_dash(c.old_text), or_dash(c.new_text)));
    }
    highlight_();
}

void CompareDialog::highlight_(std::optional<std::pair<int, int>> current)
{
    if (!view_)
        return;
    // Rectangles are appended in the order of the changes, then of their places. show_change
    // counts in the same order to find its index, so the two loops must stay alike.
    PageRects rects;
    for (const compare::Change& c : result_.changes)
        for (const compare::Place& p : places_here_(c))
            rects[p.page].append(p.rect);
    view_->set_highlights(HIGHLIGHT, rects, LAYER_COLOR, current);
}

void CompareDialog::show_change(const compare::Change& change)
{
    const QList<compare::Place> places = places_here_(change);
    if (places.isEmpty()) {
        window_.messages().show_status(QStringLiteral("That text is only in the other file."), 4000);
        return;
    }
    const compare::Place first = places.front();
    // Counts the rectangles on the target page that come before this change, giving its index in
    // that page's list. If two earlier changes have three places on page 2 and one on page 5, a
    // change starting on page 2 gets index 3.
    int before = 0;
    for (const compare::Change& c : result_.changes) {
        // Equality as well as address, so that a caller may pass a copy of a change from the
        // result.
        if (&c == &change || c == change)
            break;
        for (const compare::Place& p : places_here_(c))
            before += p.page == first.page ? 1 : 0;
    }
    highlight_(std::make_pair(first.page, before));
    if (view_)
        view_->show_rect(first.page, first.rect);
}

void CompareDialog::swap_roles()
{
    // Flipped first, because the choice of old and new below depends on it. The documents stay
    // where they are; the comparison is run again in the other direction instead of turning the
    // old result round.
    current_is_new_ = !current_is_new_;
    const mupdf::Document& old_doc = current_is_new_ ? other_ : current_;
    const mupdf::Document& new_doc = current_is_new_ ? current_ : other_;
    result_ = compare::compare(old_doc, new_doc);
    fill_();
}

std::optional<QString> CompareDialog::save_report(std::optional<QString> path, bool open_it)
{
    const QString here_path = window_.steps().session() ? window_.steps().session()->path() : QString();
    if (!path) {
        const QFileInfo doc(here_path);
        // A document "Plan.v2.pdf" gives "Plan.v2 - comparison.pdf" in the same folder, since only
        // the last suffix is dropped.
        const QString suggested = doc.dir().filePath(doc.completeBaseName() + QStringLiteral(" - comparison.pdf"));
        const QString picked = window_dialogs().save_file(this, QStringLiteral("Save Comparison Report"), suggested,
                                                          QStringLiteral("PDF files (*.pdf)"));
        if (picked.isEmpty())
            return std::nullopt;
        path = picked;
    }
    const QString target = resolved(*path);
    // Writing to either path would replace a document being compared. Without a session there is
    // no path of this document to test.
    if ((!here_path.isEmpty() && target == resolved(here_path)) || target == resolved(other_path_)) {
        window_dialogs().box(this, QMessageBox::Warning, QStringLiteral("Comparison Report"),
                             QStringLiteral("Choose a different file name; that's one of the documents being compared."),
                             QMessageBox::Ok, QMessageBox::Ok);
        return std::nullopt;
    }
    const QString here = QFileInfo(here_path).fileName();
    const QString there = QFileInfo(other_path_).fileName();
    const mupdf::Document& old_doc = current_is_new_ ? other_ : current_;
    const mupdf::Document& new_doc = current_is_new_ ? current_ : other_;
    try {
        run_with_progress(
            this, QStringLiteral("Comparison Report"), QStringLiteral("Writing %1").arg(QFileInfo(*path).fileName()),
            [&](CommittableProgress& progress) {
                compare::comparison_report(old_doc, new_doc, result_, *path, current_is_new_ ? there : here,
                                           current_is_new_ ? here : there,
                                           progress.callback());
            });
    } catch (const Canceled&) {
        // Canceling is not an error, so it ends without a message box.
        return std::nullopt;
    } catch (const std::exception& e) {
        // PdfError carries its own message text; other exceptions offer only what().
        const auto* pdf = dynamic_cast<const PdfError*>(&e);
        window_dialogs().box(this, QMessageBox::Critical, QStringLiteral("Comparison Report"),
                             QStringLiteral("The report couldn't be saved:\n\n") +
                                 (pdf ? pdf->message() : QString::fromUtf8(e.what())),
                             QMessageBox::Ok, QMessageBox::Ok);
        return std::nullopt;
    }
    if (open_it && open_externally)
        open_externally(*path);
    return path;
}

}  // namespace vivuruzoriz
