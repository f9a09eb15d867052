/*
 * Builds the panel for finding, reviewing and applying redaction marks. A search runs over the
 * shown document pattern by pattern and page by page, and its hits become checkable rows. Marking
 * the checked rows turns them into mark specs that RedactionCommands adds to the document, and
 * refresh rebuilds the review list from the marks it is given. The result rows, hits_ and
 * hit_labels_ share one index, and results_document_ ties them to the document they came from.
 * While syncing_ is set, selection changes made by code are not sent on to the page view. Advice
 * on hidden layers and scanned pages is worked out when the panel is visible, otherwise at its
 * next showing.
 */
#include "ui/protection/redaction_panel.h"

#include "core/pages/page_coords.h"
#include "core/redaction/apply.h"
#include "core/redaction/marks.h"
#include "core/redaction/ocg.h"
#include "core/redaction/patterns.h"
#include "core/redaction/printed_ink.h"
#include "core/base/error_log.h"
#include "core/signing/visual.h"
#include "core/storage/settings.h"
#include "core/text/text_search.h"
#include "ui/protection/redaction_commands.h"
#include "ui/services/background_tasks.h"
#include "ui/services/clear_button.h"
#include "ui/services/document.h"
#include "ui/services/window_dialogs.h"
#include "ui/viewer/page_view.h"

#include <QAbstractItemView>
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QRegularExpression>
#include <QShowEvent>
#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vivuruzoriz {
namespace {

// Holds a mark's id in the first column of its row, so selection, activation and removal go by id
// and not by row number.
constexpr int ID_ROLE = Qt::UserRole + 1;
// Longest text shown in the Will remove column, counted after runs of white space are reduced to
// single spaces.
constexpr int MAX_MARK_TEXT = 200;
// How many page numbers the scanned-pages note names before it ends in an ellipsis.
constexpr int MAX_SCANNED_LISTED = 8;

// The panel's advice, kept with each document for a tab switch: hidden layers, pages that
// look scanned.
struct RedactionNotes {
    bool hidden_layers = false;
    // Counts every page that looks scanned, while first_scanned holds at most MAX_SCANNED_LISTED
    // one-based numbers. With 11 such pages scanned is 11 and first_scanned has 8 entries, which
    // is how update_notes knows to add the ellipsis.
    int scanned = 0;
    QStringList first_scanned;
};
struct KeptRedactionNotes {
    // Starts empty; update_notes hands it to Document::listing together with the function that
    // reads the pages.
    std::optional<Document::Kept<RedactionNotes>> listing;
};

// Stored annotation rectangles lose precision; one decimal is what makes two areas equal.
QList<double> area_key(int page, const QList<RectTuple>& rects)
{
    // The page comes first, so equal rectangles on two pages give different keys. Edges at 71.96
    // and 72.04 both round to 72.0 and match. Rectangles are compared in the order given, so the
    // same ones in another order make another key.
    QList<double> key{double(page)};
    for (const RectTuple& r : rects)
        for (double v : {r.left(), r.top(), r.right(), r.bottom()})
            key.append(std::round(v * 10.0) / 10.0);
    return key;
}

// Puts a number before the right word form: 1 gives "1 match", while 0 and 5 give "0 matches" and
// "5 matches".
QString counted(qsizetype n, const QString& one, const QString& many)
{
    return QStringLiteral("%1 %2").arg(n).arg(n == 1 ? one : many);
}

// Shared by the results and the marks, which are both flat three-column lists; with no child rows
// the root needs no expand arrows.
QTreeWidget* make_list(const QStringList& headers, QWidget* parent)
{
    auto* list = new QTreeWidget(parent);
    list->setHeaderLabels(headers);
    list->setRootIsDecorated(false);
    // Lets the view take one row's height for all instead of measuring each, which counts in long
    // lists.
    list->setUniformRowHeights(true);
    list->setMinimumHeight(120);
    list->header()->setStretchLastSection(true);
    list->header()->setMinimumSectionSize(30);
    return list;
}

// Call this after the rows are filled, because the widths are measured from the contents. The
// third column takes what is left through the stretched last section.
void fit_first_columns(QTreeWidget* list)
{
    list->resizeColumnToContents(0);
    list->resizeColumnToContents(1);
}

// Stops a search: the user cancelled, the document went away, or the time ran out.
struct SearchStopped {
    // Shown to the user as it stands in results_label when run_searches catches the exception.
    QString message;
};

}  // namespace

// Writes the "#rrggbb" form used by the settings, the button text and the style sheet. Components
// run from 0 to 1, so {1, 0, 0} gives "#ff0000"; each keeps only 8 bits.
QString color_to_hex(const Rgb& color)
{
    return QColor::fromRgbF(float(color[0]), float(color[1]), float(color[2])).name(QColor::HexRgb).toLower();
}

// Reads whatever QColor::fromString understands; anything else becomes black, so an empty or
// damaged setting still gives a usable fill.
Rgb hex_to_color(const QString& name)
{
    const QColor c = QColor::fromString(name);
    if (!c.isValid())
        return {0, 0, 0};
    return {c.redF(), c.greenF(), c.blueF()};
}

// The order of the calls matters: make_apply_buttons_ attaches the Delete action to the marks list
// from make_review_group_, and load_options_ fills widgets that make_options_group_ creates.
RedactionPanel::RedactionPanel(RedactionPanelRoles window) : QWidget(window.messages().frame()), window_(window)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The body is resized with the panel, so only vertical scrolling is offered; the minimum width
    // below keeps the controls from being squeezed out of reach.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);
    auto* body = new QWidget(scroll);
    scroll->setWidget(body);
    setMinimumWidth(320);
    auto* layout = new QVBoxLayout(body);

    area_button = new QPushButton(QStringLiteral("Mark Area"), body);
    area_button->setCheckable(true);
    area_button->setToolTip(QStringLiteral("Drag a box on the page to mark it for redaction (Esc to stop)."));
    // Unlike clicked, toggled is also emitted when code changes the button's state, so setting it
    // from elsewhere emits areaToolToggled too.
    connect(area_button, &QPushButton::toggled, this, &RedactionPanel::areaToolToggled);
    layout->addWidget(area_button);

    // Spare height is shared three parts to this group and two to the review group; the options
    // and buttons below get no stretch.
    layout->addWidget(make_find_group_(body), 3);
    layout->addWidget(make_review_group_(body), 2);
    layout->addWidget(make_options_group_(body));
    make_apply_buttons_(body, layout);
    load_options_();
}

// Find and mark: text or patterns, the results to check, and marking them.
QGroupBox* RedactionPanel::make_find_group_(QWidget* body)
{
    auto* find_group = new QGroupBox(QStringLiteral("Find and mark"), body);
    auto* find = new QVBoxLayout(find_group);
    auto* row = new QHBoxLayout;
    search_edit = new QLineEdit(find_group);
    search_edit->setPlaceholderText(QStringLiteral("Text or pattern to find"));
    clear_button_when_shown(search_edit);
    connect(search_edit, &QLineEdit::returnPressed, this, &RedactionPanel::find_text);
    find_button = new QPushButton(QStringLiteral("Find"), find_group);
    connect(find_button, &QPushButton::clicked, this, &RedactionPanel::find_text);
    row->addWidget(search_edit, 1);
    row->addWidget(find_button);
    find->addLayout(row);
    auto* kinds = new QHBoxLayout;
    exact_radio = new QRadioButton(QStringLiteral("Exact text"), find_group);
    regex_radio = new QRadioButton(QStringLiteral("Regular expression"), find_group);
    exact_radio->setChecked(true);
    auto* kind_group = new QButtonGroup(find_group);
    kind_group->addButton(exact_radio);
    kind_group->addButton(regex_radio);
    kinds->addWidget(exact_radio);
    kinds->addWidget(regex_radio);
    kinds->addStretch(1);
    find->addLayout(kinds);
    auto* boxes = new QHBoxLayout;
    case_box = new QCheckBox(QStringLiteral("Match case"), find_group);
    words_box = new QCheckBox(QStringLiteral("Whole words"), find_group);
    boxes->addWidget(case_box);
    boxes->addWidget(words_box);
    boxes->addStretch(1);
    find->addLayout(boxes);
    find->addWidget(new QLabel(QStringLiteral("Common patterns (US formats):"), find_group));
    auto* grid = new QGridLayout;
    // Boxes are made in the order of presets(), and find_presets pairs box and preset by index, so
    // the two must stay in step. Two boxes go in a row: index 5 lands in row 2, column 1.
    const QList<Preset>& all = presets();
    for (int i = 0; i < all.size(); ++i) {
        auto* box = new QCheckBox(all[i].label, find_group);
        box->setToolTip(QStringLiteral("e.g. ") + all[i].example);
        grid->addWidget(box, i / 2, i % 2);
        preset_boxes.append(box);
    }
    find->addLayout(grid);
    presets_button = new QPushButton(QStringLiteral("Find Patterns"), find_group);
    connect(presets_button, &QPushButton::clicked, this, &RedactionPanel::find_presets);
    find->addWidget(presets_button);
    results = make_list({QStringLiteral("Page"), QStringLiteral("Found"), QStringLiteral("Context")}, find_group);
    // hits_ is looked up by row number, so the list must keep the order show_results gave it. The
    // page is opened only while the searched document is the shown one, since the page number
    // means nothing in another.
    connect(results, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        const int index = results->indexOfTopLevelItem(item);
        if (index >= 0 && index < hits_.size() && shown_document() == results_document_.lock())
            window_.pages().page_view()->go_to_page(hits_[index].page);
    });
    find->addWidget(results, 1);
    results_label = new QLabel(find_group);
    results_label->setWordWrap(true);
    find->addWidget(results_label);
    mark_button = new QPushButton(QStringLiteral("Mark Checked Results"), find_group);
    // Stays off until show_results has listed at least one row.
    mark_button->setEnabled(false);
    connect(mark_button, &QPushButton::clicked, this, &RedactionPanel::mark_checked_results);
    find->addWidget(mark_button);
    return find_group;

}

// Review marks: the list and its Remove buttons.
QGroupBox* RedactionPanel::make_review_group_(QWidget* body)
{
    auto* review_group = new QGroupBox(QStringLiteral("Review marks"), body);
    auto* review = new QVBoxLayout(review_group);
    marks = make_list({QStringLiteral("Page"), QStringLiteral("Type"), QStringLiteral("Will remove")}, review_group);
    marks->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // This signal also fires when code clears the list or selects rows, which is why refresh and
    // select_marks set syncing_ around such changes.
    connect(marks, &QTreeWidget::itemSelectionChanged, this, &RedactionPanel::on_marks_selection);
    // on_marks_selection moves the view only when the selection changes; activating a row that is
    // already selected brings its mark into view again.
    connect(marks, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item) { window_.pages().page_view()->show_mark(item->data(0, ID_ROLE).toString()); });
    review->addWidget(marks, 1);
    marks_label = new QLabel(QStringLiteral("No marks yet."), review_group);
    review->addWidget(marks_label);
    auto* buttons = new QHBoxLayout;
    remove_button = new QPushButton(QStringLiteral("Remove"), review_group);
    // Both Remove buttons start disabled: this one follows the selection, Remove All follows
    // whether refresh listed any marks.
    remove_button->setEnabled(false);
    connect(remove_button, &QPushButton::clicked, this, &RedactionPanel::remove_selected);
    remove_all_button = new QPushButton(QStringLiteral("Remove All"), review_group);
    remove_all_button->setEnabled(false);
    connect(remove_all_button, &QPushButton::clicked, this, &RedactionPanel::remove_all);
    buttons->addWidget(remove_button);
    buttons->addWidget(remove_all_button);
    buttons->addStretch(1);
    review->addLayout(buttons);
    return review_group;

}

// Options: the fill, the overlay text, shapes touching a box.
QGroupBox* RedactionPanel::make_options_group_(QWidget* body)
{
    auto* options_group = new QGroupBox(QStringLiteral("Options"), body);
    auto* opts = new QGridLayout(options_group);
    opts->addWidget(new QLabel(QStringLiteral("Fill color:"), options_group), 0, 0);
    fill_button = new QPushButton(options_group);
    fill_button->setToolTip(QStringLiteral("Color of the redaction boxes"));
    connect(fill_button, &QPushButton::clicked, this, [this] {
        const std::optional<QColor> chosen = window_dialogs().color(
            this, QStringLiteral("Redaction Fill Color"),
            QColor::fromRgbF(float(fill_[0]), float(fill_[1]), float(fill_[2])));
        // Without a valid choice the fill stays as it was. A new color goes into fill_ and the
        // button only; the settings are left alone here.
        if (chosen && chosen->isValid())
            set_fill({chosen->redF(), chosen->greenF(), chosen->blueF()});
    });
    opts->addWidget(fill_button, 0, 1);
    overlay_box = new QCheckBox(QStringLiteral("Overlay text:"), options_group);
    overlay_edit = new QLineEdit(options_group);
    connect(overlay_box, &QCheckBox::toggled, overlay_edit, &QLineEdit::setEnabled);
    opts->addWidget(overlay_box, 1, 0);
    opts->addWidget(overlay_edit, 1, 1);
    touching_box = new QCheckBox(QStringLiteral("Also remove shapes that touch the box"), options_group);
    touching_box->setToolTip(QStringLiteral("By default only lines and shapes lying entirely inside a box are removed.\n"
                                            "A shape that is only partly covered keeps its full outline in the file,\n"
                                            "so the hidden part could be recovered. Tick this to remove such shapes\n"
                                            "completely (they then disappear outside the box as well)."));
    opts->addWidget(touching_box, 2, 0, 1, 2);
    return options_group;

}

// The advice, Recognize Text and Apply Redactions, and the Delete key on the marks.
void RedactionPanel::make_apply_buttons_(QWidget* body, QVBoxLayout* layout)
{
    notes_label = new QLabel(body);
    notes_label->setWordWrap(true);
    notes_label->setStyleSheet(QStringLiteral("color: #b35900;"));
    // The note and the recognition button take no room until update_notes has something to say.
    notes_label->hide();
    layout->addWidget(notes_label);
    ocr_button = new QPushButton(QStringLiteral("Recognize Text (OCR)…"), body);
    ocr_button->setToolTip(QStringLiteral("Make scanned pages searchable so Find can mark their text."));
    connect(ocr_button, &QPushButton::clicked, this, &RedactionPanel::recognizeTextRequested);
    ocr_button->hide();
    layout->addWidget(ocr_button);
    apply_button = new QPushButton(QStringLiteral("Apply Redactions…"), body);
    QFont bold = apply_button->font();
    bold.setBold(true);
    apply_button->setFont(bold);
    apply_button->setToolTip(
        QStringLiteral("Permanently remove everything under the marks into a new file, then verify it."));
    // Enabled by refresh once there is at least one mark to apply.
    apply_button->setEnabled(false);
    connect(apply_button, &QPushButton::clicked, this, &RedactionPanel::applyRequested);
    layout->addWidget(apply_button);

    auto* remove_action = new QAction(QStringLiteral("Remove Selected Marks"), marks);
    remove_action->setShortcut(QKeySequence::Delete);
    // The shortcut works only while the marks list or a child of it has the focus, so Delete in
    // the search or overlay field still edits text.
    remove_action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(remove_action, &QAction::triggered, this, &RedactionPanel::remove_selected);
    marks->addAction(remove_action);
}

void RedactionPanel::load_options_()
{
    // Options start from the settings and go back only through save_options.
    const storage::Settings& s = *window_.libraries().user_settings();
    fill_ = hex_to_color(s.redact_fill);
    overlay_box->setChecked(s.redact_overlay_enabled);
    // An empty stored text is shown as REDACTED, and a later save_options then stores that word.
    overlay_edit->setText(s.redact_overlay_text.isEmpty() ? QStringLiteral("REDACTED") : s.redact_overlay_text);
    // The box starts unchecked, and unchecking it again emits no toggled signal, so without this
    // line the field would stay editable while the overlay is off.
    overlay_edit->setEnabled(s.redact_overlay_enabled);
    touching_box->setChecked(s.redact_remove_touching);
    // fill_ was set directly above, so the button has to be brought in line here.
    update_fill_button();
}

RedactionOptions RedactionPanel::options() const
{
    RedactionOptions o;
    o.fill = fill_;
    // An unchecked box and a text of only spaces both come out as an empty overlay_text. Spaces at
    // the ends are dropped here but kept in the field and by save_options.
    o.overlay_text = overlay_box->isChecked() ? overlay_edit->text().trimmed() : QString();
    o.remove_touching_graphics = touching_box->isChecked();
    return o;
}

void RedactionPanel::save_options()
{
    storage::Settings& s = *window_.libraries().user_settings();
    s.redact_fill = color_to_hex(fill_);
    s.redact_overlay_enabled = overlay_box->isChecked();
    // Stored even when the overlay is off, so the wording is there again when it is switched back
    // on.
    s.redact_overlay_text = overlay_edit->text();
    s.redact_remove_touching = touching_box->isChecked();
}

// Changes the fill and its button together; assigning fill_ alone would leave the button showing
// the old color.
void RedactionPanel::set_fill(const Rgb& color)
{
    fill_ = color;
    update_fill_button();
}

void RedactionPanel::update_fill_button()
{
    const QColor c = QColor::fromRgbF(float(fill_[0]), float(fill_[1]), float(fill_[2]));
    // Keeps the color code readable on its own background. Lightness is the mean of the largest
    // and smallest component: {0, 0, 0.5} has 0.25 and gets white text, pure white has 1 and gets
    // black.
    const QString text_color = c.lightnessF() < 0.5 ? QStringLiteral("white") : QStringLiteral("black");
    fill_button->setText(color_to_hex(fill_).toUpper());
    fill_button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; }").arg(color_to_hex(fill_), text_color));
}

// The window hands out the shown document as a plain pointer, so its shared owner is looked up
// among the open documents. Callers can then keep the object alive or remember it weakly. Null
// when none is shown.
std::shared_ptr<Document> RedactionPanel::shown_document() const
{
    for (const auto& doc : window_.steps().window_documents())
        if (doc.get() == window_.steps().shown_document())
            return doc;
    return nullptr;
}

void RedactionPanel::find_text()
{
    if (!window_.steps().session())
        return;
    PatternOptions o;
    o.regex = regex_radio->isChecked();
    o.case_sensitive = case_box->isChecked();
    o.whole_word = words_box->isChecked();
    const QString term = search_edit->text();
    QRegularExpression pattern;
    try {
        pattern = build_pattern(term, o);
    } catch (const PdfError& e) {
        // build_pattern rejects a pattern by throwing; its message replaces the summary line while
        // the earlier rows stay listed.
        results_label->setText(e.message());
        return;
    }
    // The label travels with each hit into make_found_spec. Terms of up to 30 characters are
    // quoted in it; longer ones are left out and the label is just "Search".
    const QString label = term.size() <= 30 ? QStringLiteral("Search: \"%1\"").arg(term) : QStringLiteral("Search");
    run_searches({{pattern, label}});
}

// Runs each ticked preset as its own search, so a hit carries the label of the preset that found
// it.
void RedactionPanel::find_presets()
{
    if (!window_.steps().session())
        return;
    QList<Search> searches;
    const QList<Preset>& all = presets();
    for (int i = 0; i < preset_boxes.size() && i < all.size(); ++i)
        if (preset_boxes[i]->isChecked())
            searches.append({all[i].pattern, all[i].label});
    // Returns before run_searches, so earlier results are kept.
    if (searches.isEmpty()) {
        results_label->setText(QStringLiteral("Tick one or more patterns first."));
        return;
    }
    run_searches(searches);
}

// Searches the shown document with each pattern in turn and lists the hits only if every page was
// reached. A cancel, a timeout or a change of document ends with a message instead.
void RedactionPanel::run_searches(const QList<Search>& searches)
{
    // Holding the shared pointer keeps the Document object alive while the progress dialog handles
    // events; its session can still go away, so that is checked in the loop.
    const std::shared_ptr<Document> doc = shown_document();
    if (!doc || !doc->session)
        return;
    const int pages = doc->session->page_count();
    // One step is one page for one pattern. With 40 pages and 3 patterns there are 120 steps, and
    // the fifth page of the second pattern is step 44, counted from 0.
    const int total = pages * int(searches.size());
    // Gathered apart from hits_, so a stopped search returns with the earlier rows, their checks
    // and their document untouched.
    QList<std::pair<SearchHit, QString>> found;
    QElapsedTimer clock;
    clock.start();
    try {
        run_with_progress(
            window_.messages().frame(), QStringLiteral("Find and Mark"), QStringLiteral("Searching the document"),
            [&](CommittableProgress& progress) {
                int done = 0;
                for (const Search& search : searches) {
                    for (int page = 0; page < pages; ++page, ++done) {
                        // A false return means the user canceled. Throwing leaves both loops and
                        // the progress call at once.
                        if (!progress(done, total))
                            throw SearchStopped{QStringLiteral("Search canceled; the results were not changed.")};
                        // The progress dialog lets events through; the document may have gone.
                        if (window_.steps().shown_document() != doc.get() || !doc->session)
                            throw SearchStopped{QStringLiteral(
                                "The document was closed or switched during the search; nothing was listed.")};
                        // Read before each page's search begins, so a page already under way is
                        // finished first.
                        if (clock.elapsed() > SEARCH_TIME_LIMIT_MS)
                            throw SearchStopped{QStringLiteral(
                                "The search took longer than %1 seconds and was stopped; the results were not "
                                "changed. Try a simpler pattern.")
                                                    .arg(SEARCH_TIME_LIMIT_MS / 1000)};
                        // Letters off the visible page are still in the file for any reader to take.
                        QList<SearchHit> hits =
                            search_pages(*doc->session, search.pattern, QList<int>{page}, SearchReach::Everything);
                        // On a scan the marks cover the printed word, not only its recognized text.
                        cover_printed_ink(doc->session->doc(), hits);
                        // Added only after cover_printed_ink, which gets the list by reference, so
                        // the rows and any marks made from them use the rectangles it leaves.
                        for (const SearchHit& hit : std::as_const(hits))
                            found.append({hit, search.label});
                    }
                }
                progress(total, total);
            },
            true, page_progress_text(QStringLiteral("Searching the document"), std::nullopt,
                                     QStringLiteral("Searching page")));
    } catch (const SearchStopped& stopped) {
        results_label->setText(stopped.message);
        return;
    } catch (const Canceled&) {
        // A cancel can also arrive as Canceled instead of a false return from progress; both end
        // with the same message.
        results_label->setText(QStringLiteral("Search canceled; the results were not changed."));
        return;
    }
    // The loop looks at the shown document only before each page, so a switch during the last page
    // or while the dialog closes is caught here.
    if (window_.steps().shown_document() != doc.get()) {
        results_label->setText(
            QStringLiteral("The document was closed or switched during the search; nothing was listed."));
        return;
    }
    // A weak reference: listed results don't keep a closed document in memory, and lock() gives
    // null once it is gone.
    results_document_ = doc;
    show_results(std::move(found));
}

// Sorts the hits, compares them with the marks already in the document and fills the rows, hits_
// and hit_labels_ together.
void RedactionPanel::show_results(QList<std::pair<SearchHit, QString>> found)
{
    // Orders by page, then by the top and left edge of the first rectangle. The sort is stable, so
    // hits at one place keep the order of their searches; text found by two patterns stays as two
    // rows. A hit without rectangles sorts as if at 0, 0.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        const QRectF ra = a.first.rects.value(0);
        const QRectF rb = b.first.rects.value(0);
        return std::tuple(a.first.page, ra.top(), ra.left()) < std::tuple(b.first.page, rb.top(), rb.left());
    });
    // Pages and total are counted over everything found, not only the rows that fit under
    // MAX_RESULTS, so the summary gives the full figures.
    QSet<int> pages;
    for (const auto& [hit, label] : found)
        pages.insert(hit.page);
    const qsizetype total = found.size();

    // Keys of the marks already present; list_marks gives stored rectangles, which is why they are
    // compared by rounded key and not exactly.
    QList<QList<double>> existing;
    if (PdfSession* s = window_.steps().session())
        for (const Mark& mark : list_marks(*s))
            existing.append(area_key(mark.page, mark.rects));

    results->clear();
    hits_.clear();
    hit_labels_.clear();
    for (qsizetype i = 0; i < total && i < MAX_RESULTS; ++i) {
        const auto& [hit, label] = found[i];
        const QString context = hit.outside ? QStringLiteral("Outside the visible page: ") + hit.context : hit.context;
        auto* item = new QTreeWidgetItem(results, {QString::number(hit.page + 1), hit.text, context});
        if (hit.outside)
            item->setToolTip(2, QStringLiteral("This text lies outside the page's visible area: the page doesn't show "
                                               "it, but it is in the file and text readers still find it."));
        // Rows whose area is already marked start unchecked, so marking the rest doesn't put a
        // second mark on the same place. The user can still tick them.
        const bool marked = existing.contains(area_key(hit.page, hit.rects));
        item->setCheckState(0, marked ? Qt::Unchecked : Qt::Checked);
        if (marked) {
            item->setForeground(1, QColor(Qt::gray));
            item->setToolTip(1, QStringLiteral("Already marked"));
        }
        // Added in step with the row above; every lookup from a row to its hit depends on it.
        hits_.append(hit);
        hit_labels_.append(label);
    }
    if (total == 0) {
        results_line_ = QStringLiteral("No matches.");
    } else {
        results_line_ = counted(total, QStringLiteral("match"), QStringLiteral("matches")) + QStringLiteral(" on ") +
                        counted(pages.size(), QStringLiteral("page"), QStringLiteral("pages"));
        if (total > MAX_RESULTS)
            results_line_ += QStringLiteral(" (showing first %1)").arg(MAX_RESULTS);
    }
    // results_line_ keeps this summary so that mark_checked_results can show it again after
    // marking.
    results_label->setText(results_line_);
    mark_button->setEnabled(!hits_.isEmpty());
    fit_first_columns(results);
}

// The rows, hits, labels and document reference are dropped together, since any one left behind
// would no longer match the others.
void RedactionPanel::clear_results(const QString& line)
{
    results->clear();
    hits_.clear();
    hit_labels_.clear();
    results_document_.reset();
    results_line_ = line;
    results_label->setText(line);
    mark_button->setEnabled(false);
}

void RedactionPanel::mark_checked_results()
{
    const std::shared_ptr<Document> doc = results_document_.lock();
    // The hits' page numbers and rectangles belong to the searched document; if it is closed or
    // not shown, the results are dropped rather than marked in another one.
    if (!doc || doc.get() != window_.steps().shown_document()) {
        clear_results();
        return;
    }
    QList<MarkSpec> specs;
    // Holds only the rows that gave a spec, so skipped ones keep their check and are not shown as
    // marked.
    QList<QTreeWidgetItem*> rows;
    QStringList skipped;  // rows too small to mark, as the list shows them
    for (int i = 0; i < results->topLevelItemCount() && i < hits_.size(); ++i) {
        QTreeWidgetItem* item = results->topLevelItem(i);
        if (item->checkState(0) != Qt::Checked)
            continue;
        try {
            specs.append(make_found_spec(hits_[i].page, hits_[i].rects, hit_labels_[i]));
        } catch (const PdfError&) {
            // A hit without a place on the page can't be marked; the other rows still can.
            skipped.append(QStringLiteral("page %1, \u201c%2\u201d").arg(hits_[i].page + 1).arg(item->text(1).simplified()));
            item->setToolTip(1, QStringLiteral("Too small to redact"));
            continue;
        }
        rows.append(item);
    }
    // With three checked rows, one of them too small, the line reads "2 results marked. Not
    // marked, too small to redact: page 4, “x”." With nothing skipped it is the search summary
    // again.
    QString line = results_line_;
    if (!skipped.isEmpty()) {
        line = QStringLiteral("Not marked, too small to redact: %1.").arg(skipped.join(QStringLiteral("; ")));
        if (!rows.isEmpty())
            line = counted(rows.size(), QStringLiteral("result marked"), QStringLiteral("results marked")) +
                   QStringLiteral(". ") + line;
    }
    // All specs go in one call, so they are one undo step. If it fails, no row has been unchecked
    // yet and the user can try again. The row pointers are used afterwards, so this call must not
    // clear the results; refresh does that only when another document is shown. When every row was
    // skipped, only the message below is shown.
    if (!specs.isEmpty() && (!commands_ || !commands_->add_marks(specs)))
        return;
    results_label->setText(line);
    for (QTreeWidgetItem* item : std::as_const(rows)) {
        item->setCheckState(0, Qt::Unchecked);
        item->setForeground(1, QColor(Qt::gray));
        item->setToolTip(1, QStringLiteral("Already marked"));
    }
}

void RedactionPanel::refresh(const QList<Mark>& listed, const std::optional<QSet<QString>>& select)
{
    // Results belong to the document they were found in.
    if (!results_document_.expired() && results_document_.lock() != shown_document())
        clear_results();

    // Clearing the list and selecting rows both emit selection signals; without the flag the view
    // would be given a half-built selection at each step.
    syncing_ = true;
    marks->clear();
    PdfSession* s = window_.steps().session();
    QSet<int> pages;
    for (const Mark& mark : std::as_const(listed)) {
        QString text;
        try {
            // Reduced to one line and cut to MAX_MARK_TEXT, as a mark over a whole page may cover
            // a great deal of text.
            text = mark_text(*s, mark).simplified().left(MAX_MARK_TEXT);
        } catch (const PdfError&) {
            log_recovered(QStringLiteral("Reading a redaction mark's text"), std::current_exception(),
                          QStringLiteral("The mark is listed as an area without text."));
        }
        if (text.isEmpty())
            text = QStringLiteral("(no text: area)");
        auto* item = new QTreeWidgetItem(marks, {QString::number(mark.page + 1), mark.label, text});
        item->setData(0, ID_ROLE, mark.mark_id);
        // The old selection went with the old rows, so without `select` the rebuilt list has
        // nothing selected.
        if (select && select->contains(mark.mark_id))
            item->setSelected(true);
        pages.insert(mark.page);
    }
    syncing_ = false;
    marks_label->setText(listed.isEmpty() ? QStringLiteral("No marks yet.")
                                          : counted(listed.size(), QStringLiteral("mark"), QStringLiteral("marks")) +
                                                QStringLiteral(" on ") +
                                                counted(pages.size(), QStringLiteral("page"), QStringLiteral("pages")));
    remove_all_button->setEnabled(!listed.isEmpty());
    apply_button->setEnabled(!listed.isEmpty());
    fit_first_columns(marks);
    // Called with the flag off again, so the view gets the final selection once, and a single
    // selected mark is brought into view.
    on_marks_selection();
    // The advice may need a look at every page, so a hidden panel only notes that it is due and
    // showEvent does the work.
    if (isVisible())
        update_notes();
    else
        notes_stale_ = true;
}

void RedactionPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (notes_stale_)
        update_notes();
}

void RedactionPanel::on_marks_selection()
{
    const QStringList ids = selected_mark_ids();
    // Set before the syncing_ check, so the button follows the list even during changes made by
    // code.
    remove_button->setEnabled(!ids.isEmpty());
    if (syncing_)
        return;
    window_.pages().page_view()->set_selected_marks(QSet<QString>(ids.begin(), ids.end()));
    // With several marks selected there is no single place to go to, so the view stays where it
    // is.
    if (ids.size() == 1)
        window_.pages().page_view()->show_mark(ids.first());
}

// Carries a selection made elsewhere into the list. syncing_ keeps it from being sent back to the
// view, and ids without a row are passed over.
void RedactionPanel::select_marks(const QSet<QString>& mark_ids)
{
    syncing_ = true;
    marks->clearSelection();
    for (int i = 0; i < marks->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = marks->topLevelItem(i);
        if (mark_ids.contains(item->data(0, ID_ROLE).toString())) {
            item->setSelected(true);
            marks->scrollToItem(item);
        }
    }
    syncing_ = false;
    remove_button->setEnabled(!mark_ids.isEmpty());
}

// Walks the rows from top to bottom, so the ids come out in list order whatever order they were
// selected in.
QStringList RedactionPanel::selected_mark_ids() const
{
    QStringList ids;
    for (int i = 0; i < marks->topLevelItemCount(); ++i)
        if (marks->topLevelItem(i)->isSelected())
            ids.append(marks->topLevelItem(i)->data(0, ID_ROLE).toString());
    return ids;
}

void RedactionPanel::remove_selected()
{
    QStringList ids = selected_mark_ids();
    if (ids.isEmpty()) {
        // With nothing selected in the list, the marks selected on the page are removed instead. A
        // QSet has no fixed order, so the ids are sorted to pass the same selection in the same
        // order each time.
        const QSet<QString> in_view = window_.pages().page_view()->selected_marks();
        ids = QStringList(in_view.begin(), in_view.end());
        ids.sort();
    }
    if (!ids.isEmpty() && commands_)
        commands_->remove_marks(ids);
}

void RedactionPanel::remove_all()
{
    PdfSession* s = window_.steps().session();
    if (!s)
        return;
    QStringList ids;
    // Read from the session rather than from the rows. An id that occurs more than once is passed
    // once, and all go in one call, so one undo brings every mark back.
    for (const Mark& mark : list_marks(*s))
        if (!ids.contains(mark.mark_id))
            ids.append(mark.mark_id);
    if (!ids.isEmpty() && commands_)
        commands_->remove_marks(ids);
}

// Works out the advice for the shown document and shows or hides its label and the recognition
// button. Without a session both end up hidden.
void RedactionPanel::update_notes()
{
    // Cleared before reading, so a failed read is not tried again at each showing, only after the
    // next refresh.
    notes_stale_ = false;
    QStringList notes;
    bool scanned_note = false;
    if (PdfSession* s = window_.steps().session()) {
        try {
            const auto read = [s] {
                RedactionNotes found;
                found.hidden_layers = !hidden_ocgs(s->doc()).isEmpty();
                const int n = s->page_count();
                for (int i = 0; i < n; ++i) {
                    if (!page_has_images_but_no_text(*s, i))
                        continue;
                    // The count goes up before the comparison, so the eighth page is still listed
                    // and the ninth is only counted.
                    if (++found.scanned <= MAX_SCANNED_LISTED)
                        found.first_scanned.append(QString::number(i + 1));
                }
                return found;
            };
            Document* doc = window_.steps().shown_document();
            // The listing is kept with the document so that the pages need not all be read at each
            // tab switch; without a document they are read directly.
            const RedactionNotes found = doc ? doc->listing(doc->slot<KeptRedactionNotes>().listing, read) : read();
            if (found.hidden_layers)
                notes.append(QStringLiteral("This document has hidden layers. Their text can't be found by search; "
                                            "keep “Hidden layers” ticked when applying to remove them."));
            if (found.scanned > 0) {
                QString listed = found.first_scanned.join(QStringLiteral(", "));
                if (found.scanned > MAX_SCANNED_LISTED)
                    listed += QStringLiteral("…");
                notes.append(QStringLiteral("Page(s) %1 look scanned (images, no text). Search can't find text in "
                                            "them until you run text recognition (OCR), or mark areas by hand.")
                                 .arg(listed));
                // Only scanned pages bring up the recognition button; hidden layers get a note
                // alone.
                scanned_note = true;
            }
        } catch (const PdfError&) {
            log_recovered(QStringLiteral("Checking pages for scanned text"), std::current_exception(),
                          QStringLiteral("Notes are advice; the panel is shown without this one."));
        }
    }
    notes_label->setText(notes.join(QStringLiteral("\n\n")));
    notes_label->setVisible(!notes.isEmpty());
    ocr_button->setVisible(scanned_note);
}

}  // namespace vivuruzoriz
