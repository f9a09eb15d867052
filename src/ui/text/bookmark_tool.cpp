/*
 * Turns selected text, or the sections found in the document, into bookmarks. Each way starts from
 * the panel's current list, builds a new list and hands it to the panel's push, so the panel alone
 * owns the outline and its tree. The add action, the hooks set on the text tools and the panel,
 * and the key filter on the view lead to add; without a usable selection that falls back to
 * bookmarking the current page. Both ways call the panel's read_pending before using its list.
 */
#include "ui/text/bookmark_tool.h"

#include "core/document/session.h"
#include "core/navigation/bookmarks.h"
#include "core/pages/page_coords.h"
#include "core/text/sections.h"
#include "core/text/words.h"
#include "ui/services/background_tasks.h"
#include "ui/commands/set_bookmarks_command.h"
#include "ui/services/icons.h"
#include "ui/services/window_services.h"
#include "ui/text/bookmarks_panel.h"
#include "ui/text/text_tools.h"
#include "ui/viewer/page_view.h"

#include <QMainWindow>
#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QRadioButton>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QVBoxLayout>

namespace vivuruzoriz {

// ---- Sections dialog ----

SectionsDialog::SectionsDialog(QWidget* parent, const QList<Section>& sections, int existing)
    : QDialog(parent), tree(new QTreeWidget(this)), sections_(sections)
{
    setWindowTitle(QStringLiteral("Add Bookmarks Automatically"));
    resize(520, 520);
    auto* layout = new QVBoxLayout(this);
    // The first section's origin speaks for the whole list in the intro text.
    const bool toc = !sections.isEmpty() && sections.first().found == QStringLiteral("toc");
    auto* intro = new QLabel(QStringLiteral("Found %1 sections in %2. Untick any you don't want.")
                                 .arg(sections.size())
                                 .arg(toc ? QStringLiteral("the table of contents") : QStringLiteral("the headings")),
                             this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    tree->setColumnCount(2);
    tree->setHeaderLabels({QStringLiteral("Bookmark"), QStringLiteral("Page")});
    tree->setColumnWidth(0, 400);
    QList<QTreeWidgetItem*> stack;
    for (const Section& s : sections) {
        auto* item = new QTreeWidgetItem;
        item->setText(0, s.title);
        item->setText(1, QString::number(s.page + 1));
        // Without auto-tristate each tick stands alone: unticking a chapter leaves the sections
        // below it ticked.
        item->setFlags((item->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsAutoTristate);
        item->setCheckState(0, Qt::Checked);
        add_at_level(tree, stack, item, s.level);
        // Kept in the order of sections_, whatever the nesting in the tree, because chosen pairs
        // the two lists by index.
        items_.append(item);
    }
    tree->expandAll();
    layout->addWidget(tree, 1);
    // The two choices exist only when there is something to replace; otherwise both pointers stay
    // null.
    if (existing > 0) {
        replace_button = new QRadioButton(QStringLiteral("Replace the %1 bookmarks already here").arg(existing), this);
        append_button = new QRadioButton(QStringLiteral("Add them to the bookmarks already here"), this);
        replace_button->setChecked(true);
        layout->addWidget(replace_button);
        layout->addWidget(append_button);
    }
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("Add Bookmarks"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QList<Section> SectionsDialog::chosen() const
{
    QList<Section> out;
    for (int i = 0; i < items_.size(); ++i)
        if (items_[i]->checkState(0) == Qt::Checked)
            out.append(sections_[i]);
    return out;
}

// With no bookmarks there before, no buttons were made and the answer is true, as nothing could be
// lost.
bool SectionsDialog::replace() const { return !replace_button || replace_button->isChecked(); }

// ---- Bookmark tool ----

BookmarkTool::BookmarkTool(WindowServices* window, TextTools* text_tools, BookmarksPanel* panel)
    : QObject(window->frame()), act_add(new QAction(fa::icon(QStringLiteral("bookmark")), QStringLiteral("Add Bookmark"), this)),
      act_auto(new QAction(fa::icon(QStringLiteral("list-tree")), QStringLiteral("Add Bookmarks Automatically…"), this)),
      window_(window), text_tools_(text_tools), panel_(panel)
{
    act_add->setToolTip(
        QStringLiteral("Bookmark the selected text at its place (Enter or +), or the current page"));
    act_auto->setToolTip(QStringLiteral("Find the table of contents or the chapter headings and bookmark them"));
    connect(act_add, &QAction::triggered, this, &BookmarkTool::add);
    connect(act_auto, &QAction::triggered, this, &BookmarkTool::add_automatically);
    act_add->setEnabled(window->document != nullptr);
    act_auto->setEnabled(window->document != nullptr);
    window->_doc_actions.append(act_add);
    window->_doc_actions.append(act_auto);
    choose = [this](const QList<Section>& sections, int existing) -> SectionsChoice {
        SectionsDialog dialog(window_->frame(), sections, existing);
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        return std::pair{dialog.chosen(), dialog.replace()};
    };
    if (window->view)
        window->view->installEventFilter(this);
    if (text_tools_)
        text_tools_->add_bookmark = [this] { add(); };
    if (panel_)
        panel_->add_bookmark = [this] { add(); };
}

// Line breaks and runs of spaces become single spaces first, so a selection over several lines
// gives one line. The result has at most MAX_TITLE characters: a text of 130 is cut to 119 and the
// "…" makes 120. Spaces at the cut are dropped so that none stands before the "…".
QString BookmarkTool::title_from(const QString& text)
{
    const QString title = text.simplified();
    if (title.size() <= MAX_TITLE)
        return title;
    QString cut = title.left(MAX_TITLE - 1);
    while (cut.endsWith(QLatin1Char(' ')))
        cut.chop(1);
    return cut + QStringLiteral("…");
}

// Finds the last bookmark at or before the new one's place and inserts behind its whole subtree.
// With (page 0, level 1), (page 2, level 2), (page 5, level 1) and a mark for page 3, position
// ends as 2 and the level becomes 2. A bookmark at the same place stays in front of the new one.
std::pair<QList<Bookmark>, int> BookmarkTool::insert_in_order(const QList<Bookmark>& marks, const Bookmark& mark)
{
    int position = 0;
    for (int i = 0; i < marks.size(); ++i) {
        const Bookmark& m = marks[i];
        // A bookmark without a page has no place to compare, but it is still passed over as part
        // of a subtree.
        if (m.page < 0)
            continue;
        if (std::pair{m.page, m.y} <= std::pair{mark.page, mark.y}) {
            int end = i + 1;
            while (end < marks.size() && marks[end].level > m.level)
                ++end;
            // The loop goes on after a match, so in an outline that isn't in page order the last
            // match decides.
            position = end;
        }
    }
    Bookmark placed = mark;
    // The level of the row just before makes the new bookmark its sibling. The row after the
    // insertion is no deeper than that, so it doesn't turn into a child of the new one.
    placed.level = position > 0 ? marks[position - 1].level : 1;
    QList<Bookmark> out = marks;
    out.insert(position, placed);
    return {out, position};
}

std::optional<std::pair<int, double>> BookmarkTool::selection_target(PdfSession* session, const TextTools* tools)
{
    if (!session || !tools || !tools->selection)
        return std::nullopt;
    const auto& [page, words] = *tools->selection;
    if (words.isEmpty())
        return std::nullopt;
    // The word positions aren't used as a height on a rotated page; only the page counts.
    if (page_geometry(*session, page).rotation != 0)
        return std::pair{page, 0.0};
    // The first selected word need not be the highest, so all are compared. A top of 100 gives 96;
    // a top of 2 would give -2 and is held at 0.
    double top = words.first().rect.top();
    for (const Word& w : words)
        top = std::min(top, w.rect.top());
    return std::pair{page, std::max(0.0, top - 4)};
}

void BookmarkTool::set_on(bool turn_on)
{
    if (turn_on == on)
        return;
    // Set before act_select is toggled, so a call back into set_on with the same value ends at the
    // check above.
    on = turn_on;
    TextTools* tools = text_tools_;
    if (on) {
        if (tools)
            tools->act_select->setChecked(true);
        if (window_->document)
            emit panelWanted();
        window_->show_status(
            QStringLiteral("Select text, then press Enter or + (or right-click) to bookmark it."), 8000);
    } else if (tools && tools->act_select->isChecked()) {
        // Turned off only if still checked: the user may have left text selection already.
        tools->act_select->setChecked(false);
    }
}

void BookmarkTool::add()
{
    if (!window_->session())
        return;
    BookmarksPanel* panel = panel_;
    TextTools* tools = text_tools_;
    const QString title = tools ? title_from(tools->selected_text()) : QString();
    const auto place = selection_target(window_->session(), tools);
    // Both a title and a place are needed. A place implies that tools isn't null, which the code
    // below relies on.
    if (title.isEmpty() || !place) {
        panel->add_current();
        return;
    }
    Bookmark mark;
    mark.title = title;
    mark.page = place->first;
    mark.y = place->second;
    // The outline may not have been read yet. Without this the list would be empty and the push
    // would put the new bookmark in place of all the others.
    panel->read_pending();
    const auto [list, position] = insert_in_order(panel->bookmarks, mark);
    panel->push(list, QStringLiteral("Add Bookmark"));
    tools->clear_selection();
    emit panelWanted();
    // position counts in the new list, so the row can be looked up only after the push has rebuilt
    // the tree.
    panel->select_index(position);
    window_->show_status(QStringLiteral("Added the bookmark “%1”.").arg(title), 4000);
}

void BookmarkTool::add_automatically()
{
    PdfSession* session = window_->session();
    if (!session)
        return;
    const QString title = QStringLiteral("Add Bookmarks Automatically");
    QList<Section> sections;
    try {
        mupdf::WriteOptions options;
        // Written without encryption, the copy opens in the worker without a password.
        options.encryption = mupdf::WriteOptions::Encryption::None;
        // The worker opens its own copy; it sees the open session only while writing it.
        sections = run_on_copy(window_->frame(), *session, options, title, QStringLiteral("Looking for sections"),
                               [](const QByteArray& bytes, TaskProgress& progress) {
                                   const mupdf::Document doc = mupdf::Document::open_bytes(bytes);
                                   return find_sections(doc, progress.callback());
                               });
    } catch (const Canceled&) {
        // Canceling is the user's choice and ends without a message; other failures are reported
        // below.
        return;
    } catch (...) {
        window_->report_error(title, std::current_exception());
        return;
    }
    if (sections.isEmpty()) {
        window_->show_message(title, QStringLiteral("VivuruzoRIZ didn't find a table of contents or chapter "
                                                    "headings in this document.\n\nSelect a heading with the I-beam "
                                                    "and press Enter to bookmark it yourself."));
        return;
    }
    BookmarksPanel* panel = panel_;
    // Must come before the count below: it decides whether the dialog offers to keep the existing
    // bookmarks.
    panel->read_pending();
    const SectionsChoice choice = choose(sections, int(panel->bookmarks.size()));
    // Cancel and a dialog with every section unticked both leave the outline as it is.
    if (!choice || choice->first.isEmpty())
        return;
    QList<Bookmark> added;
    for (const Section& s : choice->first) {
        Bookmark mark;
        // The level is kept even if the section's parent was unticked; the panel then places the
        // row under the nearest lower level still open, or at the top.
        mark.level = s.level;
        mark.title = s.title;
        mark.page = s.page;
        mark.y = s.y;
        added.append(mark);
    }
    const bool replace = choice->second || panel->bookmarks.isEmpty();
    // Added sections follow the existing bookmarks as one block; they aren't sorted in by page as
    // add does.
    const QList<Bookmark> list = replace ? added : panel->bookmarks + added;
    const int n = int(added.size());
    panel->push(list, QStringLiteral("Add %1 Bookmarks").arg(n));
    emit panelWanted();
    window_->show_status(QStringLiteral("Added %1 bookmarks.").arg(n), 4000);
}

bool BookmarkTool::eventFilter(QObject* watched, QEvent* event)
{
    // Keys are taken only while the tool is on and text is selected; otherwise the view gets them
    // as usual.
    if (event->type() != QEvent::KeyPress || !on || !text_tools_ || !text_tools_->selection)
        return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    // Shift is ignored because "+" needs it on many keyboards, and the keypad flag because the
    // keypad has its own Enter and "+". Ctrl, Alt or Meta leave the key to others.
    const Qt::KeyboardModifiers others = key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
    const bool ours = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Plus;
    auto* view = qobject_cast<QGraphicsView*>(watched);
    // An item with the focus inside the scene, such as text being edited, keeps its Enter and "+".
    const bool item_focused = view && view->scene() && view->scene()->focusItem();
    if (ours && others == Qt::NoModifier && !item_focused) {
        add();
        // The key is used up here, so the view doesn't act on it as well.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace vivuruzoriz
