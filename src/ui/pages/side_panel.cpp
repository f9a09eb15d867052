/*
 * Shows either the page thumbnails or the bookmarks in a stack, under a title and above a page
 * footer. Two values make up its state: current, the key of the chosen view, and whether the panel
 * is hidden. show_panel() and collapse() change that state and then call sync_(), which brings the
 * title and the checkable actions into line. The actions, the collapse button and toggle() all go
 * through those two methods.
 */
#include "ui/pages/side_panel.h"

#include "ui/services/icons.h"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPalette>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace vivuruzoriz {

SidePanel::SidePanel(SidePanelRoles window, QWidget* pages, QWidget* bookmarks)
    : QWidget(window ? window.messages().frame() : nullptr), pages_(pages), bookmarks_(bookmarks)
{
    setObjectName(QStringLiteral("sidePanel"));
    setMinimumWidth(90);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(8, 3, 2, 3);
    title_ = new QLabel(this);
    QFont semi_bold = title_->font();
    semi_bold.setWeight(QFont::DemiBold);
    title_->setFont(semi_bold);
    header->addWidget(title_, 1);
    collapse_button = new QToolButton(this);
    collapse_button->setAutoRaise(true);
    collapse_button->setIcon(fa::icon(QStringLiteral("angles-right")));
    collapse_button->setToolTip(QStringLiteral("Collapse the panel (F4)"));
    connect(collapse_button, &QToolButton::clicked, this, &SidePanel::collapse);
    header->addWidget(collapse_button);
    layout->addLayout(header);

    stack_ = new QStackedWidget(this);
    // The stack becomes the parent of both widgets, so they are destroyed along with the panel.
    stack_->addWidget(pages_);
    stack_->addWidget(bookmarks_);
    layout->addWidget(stack_, 1);

    footer_ = new QLabel(QStringLiteral("No document"), this);
    footer_->setObjectName(QStringLiteral("sidePanelFooter"));
    footer_->setAlignment(Qt::AlignCenter);
    // The colour is read once and written into the style sheet, so a later palette change doesn't
    // reach this line.
    const QColor rule = palette().color(QPalette::Mid);
    footer_->setStyleSheet(QStringLiteral("QLabel#sidePanelFooter { padding: 4px; border-top: 1px solid %1; }")
                               .arg(rule.name()));
    layout->addWidget(footer_);

    // Exclusive, yet clicking the checked action unchecks it.
    auto* group = new QActionGroup(this);
    // The plain exclusive policy would keep one action checked, leaving no way to show a collapsed
    // panel or to collapse it by a second click.
    group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (const QString& key : {PAGES, BOOKMARKS}) {
        const QString title = TITLES.value(key);
        auto* action = new QAction(fa::icon(ICONS.value(key)), title, this);
        action->setCheckable(true);
        action->setToolTip(QStringLiteral("%1: click to open, click again to collapse").arg(title));
        group->addAction(action);
        // triggered fires on user activation but not on setChecked(), so sync_() can set the marks
        // without calling back into here. checked is the state after the click.
        connect(action, &QAction::triggered, this, [this, key](bool checked) {
            if (checked)
                show_panel(key);
            else
                collapse();
        });
        actions.insert(key, action);
    }
    sync_();
}

void SidePanel::show_panel(const QString& key)
{
    // Any key other than BOOKMARKS falls back to the pages view.
    current = key == BOOKMARKS ? BOOKMARKS : PAGES;
    stack_->setCurrentWidget(current == PAGES ? pages_ : bookmarks_);
    show();
    sync_();
}

// current is left alone, so toggle() reopens the view that was last shown.
void SidePanel::collapse()
{
    hide();
    sync_();
}

void SidePanel::toggle()
{
    if (is_open())
        collapse();
    else
        show_panel(current);
}

// current_page is 0-based: 0 with a count of 12 reads "Page 1 of 12". A count of 0 or less shows
// the no-document text and ignores the page.
void SidePanel::update_page(int current_page, int count)
{
    footer_->setText(count <= 0 ? QStringLiteral("No document")
                                : QStringLiteral("Page %1 of %2").arg(current_page + 1).arg(count));
}

// Must run after show() or hide(), because it reads is_open(). When the panel is collapsed, no
// action stays checked, though the title still follows current.
void SidePanel::sync_()
{
    title_->setText(TITLES.value(current));
    for (auto it = actions.begin(); it != actions.end(); ++it)
        it.value()->setChecked(is_open() && it.key() == current);
}

}  // namespace vivuruzoriz
