/*
 * Lets the user manage the speller's word lists and personal words. The speller is the only model:
 * after an import, a removal or a word edit the rows are refilled from it. A row in the upper list
 * carries the whole WordList it stands for, so a handler can act on the row alone. Ticks go to the
 * speller and straight into the saved settings.
 */
#include "ui/spelling/dictionary_dialog.h"

#include "core/storage/settings.h"
#include "ui/services/window_dialogs.h"

#include <QAbstractItemView>
#include <QDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QListWidgetItem>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace vivuruzoriz {

namespace {

// Holds a row's WordList as five strings: key, name, about, path, and "1" or "0" for builtin.
// fill_lists_() writes them in this order and list_of() reads them by index, so the two must
// change together.
constexpr int LIST_ROLE = Qt::UserRole + 1;

// The item must not be null. value() gives an empty string for a missing index, so a row that has
// no data yet comes back with empty fields and builtin false instead of reading out of range.
spelling::WordList list_of(const QListWidgetItem* item)
{
    const QStringList v = item->data(LIST_ROLE).toStringList();
    return {v.value(0), v.value(1), v.value(2), v.value(3), v.value(4) == u"1"};
}

}  // namespace

DictionaryDialog::DictionaryDialog(DictionaryDialogRoles window, spelling::Speller& speller)
    : QDialog(window.messages().frame()), w_(window), speller_(speller)
{
    setWindowTitle(QStringLiteral("Edit Dictionary"));
    setMinimumSize(460, 560);
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(QStringLiteral("Word lists: words in a checked list are never marked as misspelled. Names "
                                            "keep their capitals (\"JavaScript\", \"iPhone\"): written another way "
                                            "they are marked."),
                             this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    lists = new QListWidget(this);
    layout->addWidget(lists, 1);
    auto* list_row = new QHBoxLayout;
    import_button = new QPushButton(QStringLiteral("Import Word List…"), this);
    import_button->setToolTip(QStringLiteral("A text file with one word per line (or a Hunspell .dic file)"));
    remove_list_button = new QPushButton(QStringLiteral("Remove List"), this);
    list_row->addWidget(import_button);
    list_row->addWidget(remove_list_button);
    list_row->addStretch(1);
    layout->addLayout(list_row);
    layout->addWidget(new QLabel(QStringLiteral("Your own words:"), this));
    words = new QListWidget(this);
    words->setSelectionMode(QAbstractItemView::ExtendedSelection);
    layout->addWidget(words, 1);
    auto* word_row = new QHBoxLayout;
    word_box = new QLineEdit(this);
    word_box->setPlaceholderText(QStringLiteral("A word to add"));
    add_button = new QPushButton(QStringLiteral("Add"), this);
    remove_button = new QPushButton(QStringLiteral("Remove"), this);
    word_row->addWidget(word_box, 1);
    word_row->addWidget(add_button);
    word_row->addWidget(remove_button);
    layout->addLayout(word_row);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    close_button = new QPushButton(QStringLiteral("Close"), this);
    bottom->addWidget(close_button);
    layout->addLayout(bottom);

    // itemChanged fires for a changed tooltip, flag or stored data as well as for a tick, which is
    // why lists_toggled_() has to look at filling_.
    connect(lists, &QListWidget::itemChanged, this, [this] { lists_toggled_(); });
    connect(lists, &QListWidget::currentRowChanged, this, [this] {
        const QListWidgetItem* item = lists->currentItem();
        remove_list_button->setEnabled(item && !list_of(item).builtin);
    });
    connect(import_button, &QPushButton::clicked, this, [this] { import_list(); });
    connect(remove_list_button, &QPushButton::clicked, this, [this] { remove_list(); });
    connect(add_button, &QPushButton::clicked, this, [this] { add_own_word(); });
    connect(word_box, &QLineEdit::returnPressed, this, [this] { add_own_word(); });
    connect(remove_button, &QPushButton::clicked, this, [this] { remove_own_words(); });
    connect(close_button, &QPushButton::clicked, this, &QDialog::accept);
    // Return in the word box adds the word; it must not close the dialog.
    close_button->setAutoDefault(false);
    // Buttons in a QDialog are auto-default unless told otherwise, so Return in the word box would
    // also click one of these on top of adding the word.
    for (QPushButton* b : {import_button, remove_list_button, add_button, remove_button})
        b->setAutoDefault(false);

    fill_lists_();
    fill_words_();
}

void DictionaryDialog::fill_lists_()
{
    // Each setter below emits itemChanged. Without the flag lists_toggled_() would run on a
    // half-built list: a new row has no check state yet and counts as unchecked with an empty key,
    // and that would be saved as the user's choice.
    filling_ = true;
    lists->clear();
    for (const spelling::WordList& list : speller_.word_lists()) {
        auto* item = new QListWidgetItem(list.builtin ? list.name : list.name + QStringLiteral(" (imported)"), lists);
        item->setToolTip(list.about);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // Only the lists that are off are recorded, so a newly imported list starts checked.
        item->setCheckState(speller_.off().contains(list.key) ? Qt::Unchecked : Qt::Checked);
        item->setData(LIST_ROLE, QStringList{list.key, list.name, list.about, list.path,
                                             list.builtin ? QStringLiteral("1") : QStringLiteral("0")});
    }
    filling_ = false;
    // clear() dropped the current row, so there is nothing to remove until the user picks a list.
    remove_list_button->setEnabled(false);
}

void DictionaryDialog::fill_words_()
{
    words->clear();
    words->addItems(speller_.user_words());
}

void DictionaryDialog::lists_toggled_()
{
    if (filling_)
        return;
    QStringList off;
    // The whole set is rebuilt from the rows instead of changing one entry: with lists a, b and c
    // and only b unticked, off becomes {b}. A key that has no row drops out of the settings here.
    for (int i = 0; i < lists->count(); ++i)
        if (lists->item(i)->checkState() != Qt::Checked)
            off << list_of(lists->item(i)).key;
    speller_.set_off(off);
    w_.libraries().user_settings()->spelling_off = off;
    w_.libraries().save_settings_now();
}

bool DictionaryDialog::import_list(std::optional<QString> path, std::optional<QString> name)
{
    const QString title = QStringLiteral("Import Word List");
    if (!path) {
        const QStringList chosen = window_dialogs().open_files(
            this, title, w_.libraries().user_settings()->last_directory, QStringLiteral("Word lists (*.txt *.dic);;All files (*)"));
        if (chosen.isEmpty())
            return false;
        path = chosen.first();
    }
    if (!name) {
        // "medical_terms.txt" offers the name "medical terms". The same name is used when the user
        // clears the box or leaves only blanks in it.
        const QString fallback = QFileInfo(*path).completeBaseName().replace(u'_', u' ');
        const std::optional<QString> typed =
            window_dialogs().text(this, title, QStringLiteral("Name of the list:"), fallback);
        if (!typed)
            return false;
        name = typed->trimmed().isEmpty() ? fallback : *typed;
    }
    if (!speller_.user_lists())
        return false;
    try {
        spelling::import_word_list(*path, *speller_.user_lists(), name);
    } catch (const PdfError& e) {
        w_.messages().show_message(title, e.message());
        return false;
    } catch (const std::exception& e) {
        w_.messages().show_message(title, QString::fromUtf8(e.what()));
        return false;
    }
    // The speller reloads first because fill_lists_() reads the lists from it; the other way round
    // the new list would not show.
    speller_.reload_lists();
    fill_lists_();
    return true;
}

void DictionaryDialog::remove_list()
{
    const QListWidgetItem* item = lists->currentItem();
    if (!item)
        return;
    const spelling::WordList list = list_of(item);
    // The button is disabled for built-in lists already; this also covers a direct call.
    if (list.builtin)
        return;
    if (!w_.messages().ask(QStringLiteral("Remove List"), QStringLiteral("Remove the word list \"%1\"?").arg(list.name)))
        return;
    try {
        spelling::remove_word_list(list);
    } catch (const PdfError& e) {
        w_.messages().show_message(QStringLiteral("Remove List"), e.message());
        return;
    }
    speller_.reload_lists();
    fill_lists_();
}

void DictionaryDialog::add_own_word()
{
    const QString word = word_box->text().trimmed();
    // Only a single word is accepted: " iPhone " is trimmed and added, while "ice cream" does
    // nothing and stays in the box to be edited.
    if (word.isEmpty() || word.contains(QRegularExpression(QStringLiteral("\\s"))))
        return;
    try {
        speller_.add_word(word);
    } catch (...) {
        w_.messages().report_error(QStringLiteral("Add"), std::current_exception());
    }
    word_box->clear();
    fill_words_();
}

void DictionaryDialog::remove_own_words()
{
    // These pointers belong to the widget, so words must not be refilled before the loop is done.
    const QList<QListWidgetItem*> selected = words->selectedItems();
    try {
        for (const QListWidgetItem* item : selected)
            speller_.remove_word(item->text());
    } catch (...) {
        w_.messages().report_error(QStringLiteral("Remove"), std::current_exception());
    }
    // Also runs after an error: the words before the failing one are already removed and the later
    // ones were not tried, and the list then shows what the speller holds.
    fill_words_();
}

}  // namespace vivuruzoriz
