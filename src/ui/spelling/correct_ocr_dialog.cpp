/*
 * Finds recognized words that look wrong and lets the user correct or dismiss them one by one. A
 * worker thread reads the words from a private copy of the document and posts them page by page;
 * take_page_ judges them with the speller and merges them into suspects, which the list widget
 * mirrors row for row. Each correction goes through an undoable command, after which only that
 * page is read again, followed by pages still outstanding. A reading is identified by its Scan
 * object: whatever arrives from any but the current one is dropped.
 */
#include "ui/spelling/correct_ocr_dialog.h"

#include "core/document/lent_copy.h"
#include "core/pages/page_coords.h"
#include "core/recognition/ocr.h"
#include "core/spelling/speller.h"
#include "core/base/error_log.h"
#include "ui/commands/content_commands.h"
#include "ui/services/background_tasks.h"
#include "ui/services/document.h"
#include "ui/viewer/page_view.h"

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QThread>
#include <QUndoGroup>
#include <QVBoxLayout>

#include <atomic>

namespace vivuruzoriz {

namespace {

const QString LAYER = QStringLiteral("ocr-correct");
const QString TITLE = QStringLiteral("Correct Recognized Text");

// Leaves out the index and the suggestions on purpose: the index moves when an earlier word of the
// page is removed, while the rectangle still tells two equal words apart.
bool same_word(const ocr::Suspect& a, const ocr::Suspect& b)
{
    return a.page == b.page && a.text == b.text && a.rect == b.rect;
}

}  // namespace

// One reading of pages. The worker sees only the stop flag; the counts belong to the GUI thread.
struct CorrectOcrDialog::Scan {
    // Set by the GUI thread and read by the worker between pages, hence atomic. The plain members
    // below need no lock, because the worker changes them only through calls posted to the dialog.
    std::atomic<bool> stop{false};
    QList<int> order;  // the pages to read, in order
    int done = 0;      // pages of order received
    int earlier = 0;   // pages received by the reading this one took over from
    bool finished = false;
};

// Applies a change to one page as an undoable command and tells whether anything changed. The
// change returns the number of words it altered; an exception is reported to the user and counts
// as no change.
bool correct_recognized_text(CorrectOcrDialogRoles window, int page, const std::function<int(PdfSession&)>& change)
{
    const QString title = QStringLiteral("Correct Recognized Text");
    if (!window.steps().session() || !window.steps().confirm_signature_change())
        return false;
    // Shared so that the lambda writes the very number read below, and so that it stays valid for
    // as long as the lambda is kept.
    auto count = std::make_shared<int>(0);
    std::unique_ptr<PageContentCommand> command;
    try {
        command = PageContentCommand::applied(window, {page}, [count, change](PdfSession& s) { *count = change(s); },
                                              title);
    } catch (...) {
        window.messages().report_error(title, std::current_exception());
        return false;
    }
    if (*count == 0)
        return false;  // nothing changed; the page is as it was
    // The undo stack takes ownership here. On the earlier returns the unique pointer deletes the
    // command instead, leaving no empty undo step.
    window.steps().push_command(command.release());
    window.steps().text_layer_changed({page});
    return true;
}

// The speller is held by reference and must outlive the dialog. It is used only from the dialog's
// own methods, never by the worker.
CorrectOcrDialog::CorrectOcrDialog(CorrectOcrDialogRoles window, spelling::Speller& speller)
    : QDialog(window.messages().frame()), w_(window), speller_(speller), gate_(std::make_shared<WorkerGate>(this))
{
    setWindowTitle(QStringLiteral("Correct Recognized Text"));
    setMinimumSize(480, 480);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Words that may be misread:"), this));
    list = new QListWidget(this);
    layout->addWidget(list, 1);
    layout->addWidget(new QLabel(QStringLiteral("On the page:"), this));
    picture = new QLabel(this);
    picture->setAlignment(Qt::AlignCenter);
    picture->setMinimumHeight(90);
    picture->setStyleSheet(QStringLiteral("background: white; border: 1px solid #c8c8c8;"));
    layout->addWidget(picture);
    layout->addWidget(
        new QLabel(QStringLiteral("Recognized as (type the right word, or leave it empty to remove it):"), this));
    box = new QComboBox(this);
    box->setEditable(true);
    // Typed text must not become an entry of the box, whose items are the recognized word and its
    // suggestions.
    box->setInsertPolicy(QComboBox::NoInsert);
    // A shortened correction must stay as typed, not be completed back to the recognized word.
    box->setCompleter(nullptr);
    layout->addWidget(box);
    auto* buttons = new QHBoxLayout;
    correct_button = new QPushButton(QStringLiteral("Correct"), this);
    correct_button->setDefault(true);
    skip_button = new QPushButton(QStringLiteral("Not a Mistake"), this);
    ignore_button = new QPushButton(QStringLiteral("Ignore All"), this);
    buttons->addWidget(correct_button);
    buttons->addWidget(skip_button);
    buttons->addWidget(ignore_button);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    status = new QLabel(this);
    layout->addWidget(status);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    close_button = new QPushButton(QStringLiteral("Close"), this);
    // Otherwise this button would become the default one on receiving focus, and Return would
    // close the dialog instead of correcting.
    close_button->setAutoDefault(false);
    bottom->addWidget(close_button);
    layout->addLayout(bottom);

    connect(list, &QListWidget::currentRowChanged, this, [this] { show_suspect_(); });
    // Return in the box reaches Correct through the default button: connecting returnPressed as
    // well would run the correction twice, the second time with the next word's suggestion.
    connect(correct_button, &QPushButton::clicked, this, [this] { correct(); });
    connect(skip_button, &QPushButton::clicked, this, [this] { not_a_mistake(); });
    connect(ignore_button, &QPushButton::clicked, this, [this] { ignore_all_words(); });
    connect(close_button, &QPushButton::clicked, this, &QDialog::close);
    connect(this, &QDialog::finished, this, [this] { w_.pages().page_view()->clear_highlights(LAYER); });
    // Another active undo stack means another document may be on show, and Correct works only on
    // the document the words came from.
    connect(w_.steps().undo_stacks(), &QUndoGroup::activeStackChanged, this, [this] { update_buttons_(); });
    connect(this, &QDialog::finished, this, [this] { stop_reading_(); });

    // Comes last, as it fills the widgets and relies on the connections made above.
    start();
}

CorrectOcrDialog::~CorrectOcrDialog()
{
    // Never waited for: each ends after the page it is reading, and what they still send
    // goes nowhere.
    gate_->close();
    // Moves the current worker to the retired ones, so the loop below catches it too. Each is
    // handed over because destroying a QThread that is still running aborts the program.
    stop_reading_();
    for (auto& worker : retired_)
        keep_until_finished(std::move(worker));
}

bool CorrectOcrDialog::scanning() const { return scan_ && !scan_->finished; }

// Holds only while the document the words came from still exists, is the one shown and has a
// session. The weak reference keeps a closed document from being kept alive by this dialog.
bool CorrectOcrDialog::document_shown_() const
{
    const std::shared_ptr<Document> doc = document_.lock();
    return doc && w_.steps().shown_document() == doc.get() && doc->session;
}

// Begins again with the shown document. The skipped and ignored words are kept, so earlier
// decisions hold after a restart. The row is remembered because the list is still empty here:
// take_page_ uses it to choose the current word once results arrive.
void CorrectOcrDialog::start(int row)
{
    stop_reading_();
    suspects.clear();
    document_.reset();
    first_row_ = row;
    if (w_.steps().shown_document()) {
        // The shown document comes as a plain pointer; the matching shared pointer is looked up to
        // get a weak reference from it.
        for (const auto& doc : w_.steps().window_documents())
            if (doc.get() == w_.steps().shown_document())
                document_ = doc;
        read_pages_(std::nullopt);
    }
    fill_(row);
}

// Ends the current reading without blocking. The Scan is marked finished at once, so scanning()
// turns false even though the thread may still be busy with a page. Finished threads are deleted
// here, and the current one joins the retired ones until a later call or the destructor.
void CorrectOcrDialog::stop_reading_()
{
    if (scan_) {
        scan_->stop = true;
        scan_->finished = true;
    }
    // Not waited for here: a stopped worker ends after its page, and what it sends is dropped.
    std::erase_if(retired_, [](const std::unique_ptr<QThread>& worker) { return worker->isFinished(); });
    if (worker_)
        retired_.push_back(std::move(worker_));
}

// Without a list all pages are read. With one, those pages come first and then whatever the
// interrupted reading still owed. Say 10 pages are being read, 4 have arrived and page 1 is
// corrected: the new order is 1, 4, 5, 6, 7, 8, 9 with earlier = 4, so the status counts on from
// page 5 of 11.
void CorrectOcrDialog::read_pages_(const std::optional<QList<int>>& pages)
{
    // Pages a reading still in progress has not sent yet are read by this one after its own.
    QList<int> order = pages.value_or(QList<int>{});
    int earlier = 0;
    if (pages && scanning()) {
        earlier = scan_->earlier + scan_->done;
        for (qsizetype i = scan_->done; i < scan_->order.size(); ++i)
            if (!order.contains(scan_->order[i]))
                order << scan_->order[i];
    }
    // Must follow the block above, which needs scanning() to be true still.
    stop_reading_();
    PdfSession* session = w_.steps().session();
    if (!session)
        return;
    if (!pages) {
        for (int p = 0; p < session->page_count(); ++p)
            order << p;
    }
    auto scan = std::make_shared<Scan>();
    scan->order = order;
    scan->earlier = earlier;
    // From here on, calls posted by an older worker fail their comparison with scan_ and do
    // nothing.
    scan_ = scan;
    // The worker writes its copy of the document first: the window goes on meanwhile, and
    // waits for it only where it would read the document itself.
    auto lent = std::make_shared<LentCopy>(*session,
                                           mupdf::WriteOptions{.encryption = mupdf::WriteOptions::Encryption::None});
    // What it sends reaches the dialog only while the dialog is there.
    worker_.reset(QThread::create([this, gate = gate_, scan, lent, order] {
        try {
            // The copy belongs to this thread alone, so reading it can't collide with the window's
            // use of the session. It was written without encryption and therefore opens without a
            // password.
            const mupdf::Document copy = mupdf::Document::open_bytes(lent->take());
            for (const int page : order) {
                // Tested before each page only; a page already begun is read to its end.
                if (scan->stop)
                    break;
                const QList<ocr::LayerWord> words = ocr::ocr_words(copy, page);
                // The worker itself never touches the dialog: this is used only inside the posted
                // calls, which the gate drops once it is closed.
                gate->post([this, scan, page, words] { take_page_(scan, page, words); });
            }
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            gate->post([this, scan, error] {
                if (scan == scan_)
                    w_.messages().report_error(TITLE, error);
            });
        }
        // Posted after a failure as well, so the status line doesn't go on announcing pages that
        // won't come.
        gate->post([this, scan] {
            scan->finished = true;
            if (scan == scan_)
                update_status_();
        });
    }));
    worker_->setObjectName(QStringLiteral("vivuruzoriz-correct-ocr"));
    worker_->start();
    update_status_();
}

// Merges the words of one page into the list, replacing what was listed for that page. It keeps
// the word on show, and what is typed for it, if that word is still among the suspects.
void CorrectOcrDialog::take_page_(const std::shared_ptr<Scan>& scan, int page, const QList<ocr::LayerWord>& words)
{
    if (scan != scan_ || scan->stop)
        return;
    // Pages arrive in the order they were read, so done is also the index of the first outstanding
    // page in order, which read_pages_ relies on.
    ++scan->done;
    QList<ocr::Suspect> found;
    for (int k = 0; k < words.size(); ++k) {
        const QString& text = words[k].text;
        // A skipped word is excused on its own page and in its exact spelling; an ignored one
        // everywhere and in any case. The stored k is the word's position on the page, by which
        // correct() finds it again.
        if (!skipped_.contains({page, text}) && !ignored_.contains(text.toLower()) && ocr::looks_wrong(text, &speller_))
            found << ocr::Suspect{page, k, words[k].rect, text, {}};
    }
    // The current word stays current, wherever the page's words land in the list.
    const int row = list->currentRow();
    // A copy, because the entry may be removed or moved below.
    const std::optional<ocr::Suspect> current =
        row >= 0 && row < suspects.size() ? std::optional<ocr::Suspect>(suspects[row]) : std::nullopt;
    const bool had_page = std::any_of(suspects.cbegin(), suspects.cend(), [page](const ocr::Suspect& s) {
        return s.page == page;
    });
    // Nothing to add and nothing to take away, so the rows stay untouched and only the page count
    // moves on.
    if (found.isEmpty() && !had_page) {
        update_status_();
        return;
    }
    // Keeps the list sorted by page even though a corrected page is read out of turn: with words
    // on pages 0, 0 and 3, those of page 2 go in at position 2.
    suspects.removeIf([page](const ocr::Suspect& s) { return s.page == page; });
    qsizetype at = 0;
    while (at < suspects.size() && suspects[at].page < page)
        ++at;
    for (qsizetype i = 0; i < found.size(); ++i)
        suspects.insert(at + i, found[i]);
    // With no current word the row given to start() applies. If there was one and it has gone, the
    // same row number is kept, limited to the new length.
    int now = std::clamp(first_row_, 0, std::max(0, int(suspects.size()) - 1));
    if (current) {
        now = std::clamp(row, 0, std::max(0, int(suspects.size()) - 1));
        for (qsizetype i = 0; i < suspects.size(); ++i) {
            if (!same_word(suspects[i], *current))
                continue;
            // The word on show is still there: only the rows change, so what is typed stays.
            suspects[i].suggestions = current->suggestions;
            // Unblocked, clearing the list and setting the row would call show_suspect_, which
            // empties the box.
            const QSignalBlocker block(list);
            list->clear();
            for (const ocr::Suspect& s : std::as_const(suspects))
                list->addItem(QStringLiteral("%1  —  page %2").arg(s.text).arg(s.page + 1));
            list->setCurrentRow(int(i));
            update_status_();
            return;
        }
    }
    fill_(now);
}

// Takes the corrected word off the list at once and moves on to the next, then has the page read
// again. When a word was removed, later ones move down by one: after removing index 4, the words
// at 2 and 7 are at 2 and 6. Until the new reading arrives, correct() still checks each position
// against the page.
void CorrectOcrDialog::rescan_page_(int page, int row, bool removed)
{
    // Until the page is read again its other words stay listed; a removed word moved the
    // positions of those after it.
    const ocr::Suspect done = suspects.value(row);
    suspects.removeAt(row);
    if (removed)
        for (ocr::Suspect& s : suspects)
            if (s.page == page && s.index > done.index)
                --s.index;
    fill_(row);
    read_pages_(QList<int>{page});
}

// Rebuilds the rows and selects the given one, limited to the list: after the last of three words
// goes, row 2 becomes row 1. Signals are blocked so that the explicit call at the end shows the
// word exactly once, even if the row number hasn't changed.
void CorrectOcrDialog::fill_(int row)
{
    {
        const QSignalBlocker block(list);
        list->clear();
        for (const ocr::Suspect& s : suspects)
            list->addItem(QStringLiteral("%1  —  page %2").arg(s.text).arg(s.page + 1));
        list->setCurrentRow(suspects.isEmpty() ? -1 : std::clamp(row, 0, int(suspects.size()) - 1));
    }
    update_status_();
    show_suspect_();
}

void CorrectOcrDialog::update_status_()
{
    const qsizetype n = suspects.size();
    QString text = n == 0 ? QStringLiteral("No more words to check.")
                          : QStringLiteral("%1 %2 to check.").arg(n).arg(n == 1 ? QStringLiteral("word")
                                                                             : QStringLiteral("words"));
    // A reading of a single page after a correction is quick and needs no mention.
    const int total = scanning() ? scan_->earlier + int(scan_->order.size()) : 0;
    // With no suspects so far, the line that says there are no more words would be premature while
    // pages are outstanding, so it gives way to the progress text.
    if (total > 1) {
        if (n == 0)
            text.clear();
        else
            text += QLatin1Char(' ');
        // The page being read is the one after those received. The limit matters between the last
        // page and the finishing call: with 10 of 10 received it shows 10 and not 11.
        text += QStringLiteral("Checking page %1 of %2…").arg(std::min(scan_->earlier + scan_->done + 1, total)).arg(total);
    }
    status->setText(text);
}

void CorrectOcrDialog::update_buttons_()
{
    const bool any = list->currentRow() >= 0 && list->currentRow() < suspects.size();
    // These two only change the list and the word sets, so they work even when another document is
    // shown.
    skip_button->setEnabled(any);
    ignore_button->setEnabled(any);
    correct_button->setEnabled(any && document_shown_());
    correct_button->setToolTip(any && !document_shown_()
                                   ? QStringLiteral("These words were found in another document; show it again to "
                                                    "correct them.")
                                   : QString());
}

void CorrectOcrDialog::show_suspect_()
{
    box->clear();
    picture->clear();
    update_buttons_();
    const int row = list->currentRow();
    if (row < 0 || row >= suspects.size()) {
        w_.pages().page_view()->clear_highlights(LAYER);
        return;
    }
    // Suggestions are looked up when a word is first shown and then kept with it, which spares the
    // speller all words never reached.
    if (suspects[row].suggestions.isEmpty())
        suspects[row].suggestions = speller_.suggestions(ocr::word_core(suspects[row].text), 5);
    const ocr::Suspect& s = suspects[row];
    // With another document on show the picture and the highlight would come from the wrong pages,
    // so the box and the picture stay empty.
    if (!document_shown_())
        return;
    PdfSession& session = *w_.steps().session();
    try {
        QImage image = QImage::fromData(ocr::word_picture(session, s.page, s.rect), "PNG");
        // Only wide pictures are scaled down; small ones keep their size.
        if (image.width() > 440)
            image = image.scaledToWidth(440, Qt::SmoothTransformation);
        picture->setPixmap(QPixmap::fromImage(image));
    } catch (const std::exception&) {
        log_recovered(QStringLiteral("Drawing a recognised word's picture"), std::current_exception(),
                      QStringLiteral("The word can still be corrected without it."));
    }
    box->addItem(s.text);
    for (const QString& suggestion : s.suggestions)
        if (suggestion != s.text)
            box->addItem(suggestion);
    // Item 0 is the recognized word, so item 1 is the first differing suggestion. For "tbe" with
    // the suggestion "the", Return applies "the" directly; without a suggestion the recognized
    // word stays selected for editing.
    box->setCurrentIndex(box->count() >= 2 ? 1 : 0);
    box->lineEdit()->selectAll();
    box->setFocus();
    w_.pages().page_view()->go_to_page(s.page);
    w_.pages().page_view()->set_highlights(LAYER, {{s.page, {to_display(page_geometry(session, s.page), s.rect)}}},
                             QColor(230, 40, 40));
}

// Applies the text in the box to the current word. Unchanged text counts as a dismissal, and empty
// text removes the word. If the change fails or is declined, the list stays as it was.
void CorrectOcrDialog::correct()
{
    const int row = list->currentRow();
    if (row < 0 || row >= suspects.size() || !document_shown_())
        return;
    const ocr::Suspect s = suspects[row];
    const QString text = box->currentText().trimmed();
    if (text == s.text) {
        not_a_mistake();
        return;
    }
    // The list is a snapshot: the word must still be the one the user saw.
    const QList<ocr::LayerWord> words = ocr::ocr_words(w_.steps().session()->doc(), s.page);
    // The index alone isn't enough, as an undo or another edit can put a different word in that
    // position.
    if (s.index >= words.size() || words[s.index].text != s.text || words[s.index].rect != s.rect) {
        start(row);
        // Added after start(), which rewrites the status line.
        status->setText(QStringLiteral("The recognized text changed, so the list was made again. ") + status->text());
        return;
    }
    const int page = s.page;
    const int index = s.index;
    // The lambda holds copies of page, index and text, so it doesn't depend on the suspect entry
    // that is removed afterwards.
    if (correct_recognized_text(w_, page, [=](PdfSession& session) {
            return ocr::correct_words(session, page, {{index, text}});
        })) {
        // What the user typed is what the page says: it isn't offered again.
        for (const QString& part : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
            skipped_.insert({page, part});
        // The typed words have to be in skipped_ before this call, as the page's new reading is
        // filtered through that set.
        rescan_page_(page, row, text.isEmpty());
    }
}

void CorrectOcrDialog::not_a_mistake()
{
    const int row = list->currentRow();
    if (row < 0 || row >= suspects.size())
        return;
    // Recorded before removeAt, which destroys the entry. Being tied to the page, the dismissal
    // doesn't cover the same word on other pages.
    skipped_.insert({suspects[row].page, suspects[row].text});
    suspects.removeAt(row);
    fill_(row);
}

// Dismisses the word for the whole document in any case: ignoring "Tbe" also drops "tbe" and
// "TBE". The speller is given only the core of the word, while ignored_ holds the full lower-case
// text that take_page_ looks up for pages still to come.
void CorrectOcrDialog::ignore_all_words()
{
    const int row = list->currentRow();
    if (row < 0 || row >= suspects.size())
        return;
    const QString text = suspects[row].text.toLower();
    speller_.ignore_all(ocr::word_core(suspects[row].text));
    ignored_.insert(text);
    suspects.removeIf([&](const ocr::Suspect& s) { return s.text.toLower() == text; });
    fill_(row);
}

}  // namespace vivuruzoriz
