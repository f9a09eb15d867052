/*
 * Moves and resizes the form fields selected on the page, and lists the document's fields in a
 * tree. The free functions at the top only compute new boxes from old ones; arrange() collects the
 * selected boxes, runs one of these functions and hands the result to the FormDesign object in a
 * single call. Selection runs both ways: a click in the tree selects on the page, and a change of
 * selection on the page marks the matching rows. Only after connect_window() does the panel follow
 * the page, the mode and the undo steps, so it must be called once the edit controller is there.
 */
#include "ui/forms/prepare_form_panel.h"

#include "core/text/sections.h"
#include "ui/editing/edit_controller.h"
#include "ui/editing/field_design.h"
#include "ui/forms/form_design.h"
#include "ui/viewer/page_view.h"

#include "core/forms/fields.h"
#include "core/pages/page_coords.h"
#include "ui/services/overlay_id.h"
#include "ui/services/icons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QSignalBlocker>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QUndoGroup>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>

namespace vivuruzoriz {

namespace {

// Steps taken while the panel was hidden (the form start makes its fields before the
// dock shows) refresh nothing, so showing the panel lists the fields again.
class RefreshOnShow : public QObject {
public:
    // The panel is also the QObject parent, so the filter is destroyed with it and needs no other
    // owner.
    explicit RefreshOnShow(FormPanel* panel) : QObject(panel), panel_(panel) { panel->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == panel_ && event->type() == QEvent::Show)
            panel_->refresh();
        // False lets the event go on to the panel, which still has to be shown.
        return false;
    }

private:
    FormPanel* panel_;
};

}  // namespace

// Needs at least one box, since first() on an empty list is invalid; arrange() asks for two. A
// `how` that matches no branch leaves the boxes where they are.
QList<QRectF> align(const QList<QRectF>& rects, const QString& how)
{
    const QRectF anchor = rects.first();
    QList<QRectF> out;
    for (QRectF r : rects) {
        // The move calls shift a box and keep its size, where setLeft() and its kin would stretch
        // it. For "center", an anchor from 100 to 150 has its centre at 125, so a box 30 wide gets
        // its left edge at 125 - 15 = 110.
        if (how == QLatin1String("left"))
            r.moveLeft(anchor.left());
        else if (how == QLatin1String("right"))
            r.moveRight(anchor.right());
        else if (how == QLatin1String("center"))
            r.moveLeft(anchor.center().x() - r.width() / 2);
        else if (how == QLatin1String("top"))
            r.moveTop(anchor.top());
        else if (how == QLatin1String("bottom"))
            r.moveBottom(anchor.bottom());
        else if (how == QLatin1String("middle"))
            r.moveTop(anchor.center().y() - r.height() / 2);
        out.append(r);
    }
    return out;
}

QList<QRectF> center_on_page(const QList<QRectF>& rects, const QRectF& page, const QString& how)
{
    // The union of all boxes is what gets centred, so it is complete before any shift is worked
    // out.
    QRectF u = rects.first();
    for (const QRectF& r : rects)
        u = u.united(r);
    const bool across = how == QLatin1String("across") || how == QLatin1String("both");
    const bool down = how == QLatin1String("down") || how == QLatin1String("both");
    // One shift serves all boxes, which keeps their distances to each other. On a page 600 wide
    // the centre is 300; a union from 100 to 200 has its centre at 150, so each box moves 150 to
    // the right.
    const double dx = across ? page.center().x() - u.center().x() : 0;
    const double dy = down ? page.center().y() - u.center().y() : 0;
    QList<QRectF> out;
    for (const QRectF& r : rects)
        out.append(r.translated(dx, dy));
    return out;
}

QList<QRectF> match_size(const QList<QRectF>& rects, const QString& how)
{
    const QRectF first = rects.first();
    QList<QRectF> out;
    for (QRectF r : rects) {
        // Two separate tests rather than an else, so that "both" passes through each. setWidth()
        // and setHeight() move the right and bottom edges only.
        if (how == QLatin1String("width") || how == QLatin1String("both"))
            r.setWidth(first.width());
        if (how == QLatin1String("height") || how == QLatin1String("both"))
            r.setHeight(first.height());
        out.append(r);
    }
    return out;
}

QList<QRectF> distribute(const QList<QRectF>& rects, const QString& how)
{
    if (rects.size() < 3)
        return rects;
    const bool across = how == QLatin1String("across");
    // Sorts indexes instead of boxes, because the result must come back in the order of the input:
    // the caller pairs it with the field ids by position.
    QList<int> order(rects.size());
    std::iota(order.begin(), order.end(), 0);
    // Stable, so boxes with the same starting edge keep their order of selection.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return across ? rects[a].left() < rects[b].left() : rects[a].top() < rects[b].top();
    });
    double total = 0;
    for (const QRectF& r : rects)
        total += across ? r.width() : r.height();
    const QRectF& first = rects[order.first()];
    const QRectF& last = rects[order.last()];
    // The sort is by left or top edge, so `last` is the box that starts furthest along, even if
    // another one reaches further.
    const double span = across ? last.right() - first.left() : last.bottom() - first.top();
    // Example across: boxes starting at 0, 25 and 90 with widths 20, 30 and 10 span 100 and fill
    // 60, so the gap is (100 - 60) / 2 = 20 and they start at 0, 40 and 90. When the boxes need
    // more room than the span, the gap is negative and they overlap evenly.
    const double gap = (span - total) / double(rects.size() - 1);
    // Starts as a copy, so the coordinate of the other direction stays as it was.
    QList<QRectF> out = rects;
    double edge = across ? first.left() : first.top();
    for (int i : order) {
        if (across) {
            out[i].moveLeft(edge);
            edge += rects[i].width() + gap;
        } else {
            out[i].moveTop(edge);
            edge += rects[i].height() + gap;
        }
    }
    return out;
}

namespace {

QLabel* heading(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("padding-top: 10px; color: palette(mid);"));
    return label;
}

QString kind_word(forms::FieldKind kind)
{
    QString value = forms::kind_value(kind);
    // An empty string has no first character to change.
    if (!value.isEmpty())
        value[0] = value[0].toUpper();
    return value;
}

}  // namespace

FormPanel::FormPanel(PrepareFormPanelRoles window, EditController* edit)
    : QWidget(window.messages().frame()), w_(window), edit_(edit), design_(std::make_unique<FormDesign>(window, edit))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 4, 10, 10);
    struct Section {
        QString title;
        QString group;
        int minimum;
        const QList<LayoutButton>* buttons;
    };
    // The third value is how many fields the operation needs. arrange() tests the same numbers
    // itself, so a change here has to be made there too.
    const QList<Section> sections{{QStringLiteral("ALIGN"), QStringLiteral("align"), 2, &ALIGN},
                                  {QStringLiteral("CENTER"), QStringLiteral("center"), 1, &CENTER},
                                  {QStringLiteral("MATCH SIZE"), QStringLiteral("match"), 2, &MATCH},
                                  {QStringLiteral("DISTRIBUTE"), QStringLiteral("distribute"), 3, &DISTRIBUTE}};
    for (const Section& section : sections) {
        layout->addWidget(heading(section.title, this));
        auto* row = new QHBoxLayout;
        row->setSpacing(2);
        for (const LayoutButton& b : *section.buttons) {
            auto* button = new QToolButton(this);
            button->setAutoRaise(true);
            button->setText(b.text);
            // Without its drawing the button shows its words.
            if (fa::has(b.icon)) {
                button->setIcon(fa::icon(b.icon));
                button->setToolButtonStyle(Qt::ToolButtonIconOnly);
            } else {
                button->setToolButtonStyle(Qt::ToolButtonTextOnly);
            }
            button->setToolTip(section.minimum > 1
                                   ? QStringLiteral("%1 (select %2 or more fields)").arg(b.text).arg(section.minimum)
                                   : b.text);
            // The group is part of the key because keys repeat between groups: "across" is in both
            // CENTER and DISTRIBUTE. `buttons` and `minimum_` share these keys, which is how
            // update_buttons() finds the minimum of a button.
            const QString key = section.group + QLatin1Char(':') + b.key;
            buttons.insert(key, button);
            minimum_.insert(key, section.minimum);
            // The strings are captured by value, since `section` is gone by the time a button is
            // clicked.
            connect(button, &QToolButton::clicked, this,
                    [this, group = section.group, how = b.key, text = b.text] { arrange(group, how, text); });
            row->addWidget(button);
        }
        row->addStretch(1);
        layout->addLayout(row);
    }
    auto* hint = new QLabel(QStringLiteral("Select fields with a box around them, or Shift+click to add one."), this);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: palette(mid);"));
    layout->addWidget(hint);
    layout->addWidget(heading(QStringLiteral("FIELDS"), this));
    fields = new QTreeWidget(this);
    fields->setHeaderHidden(true);
    layout->addWidget(fields, 1);
    connect(fields, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { _select(item); });
    connect(fields, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { _properties(item); });
    // Has to come after `fields` is made, because it ends in _mark_selected(), which walks the
    // tree. It also asks for the page view, which must therefore exist already.
    update_buttons();
}

FormPanel::~FormPanel()
{
    // Runs before design_ is destroyed, so the controller isn't left pointing at a deleted object.
    // The QPointer is null if the controller went first, and a design set by someone else is left
    // in place.
    if (edit_ && edit_->field_design() == design_.get())
        edit_->set_field_design(nullptr);
}

void FormPanel::connect_window()
{
    // A second call would make every connection twice and install another filter.
    if (connected_)
        return;
    connected_ = true;
    edit_->set_field_design(design_.get());
    new RefreshOnShow(this);
    // Done even while hidden, as it reads only the selection and the rows already listed.
    connect(w_.pages().page_view(), &PageView::selectionChanged, this, [this] { update_buttons(); });
    // A hidden panel lists the fields when it is shown: listing them walks every page.
    connect(edit_, &EditController::modeChanged, this, [this] {
        if (isVisible())
            refresh();
    });
    connect(w_.steps().undo_stacks(), &QUndoGroup::indexChanged, this, [this] {
        if (isVisible())
            refresh();
    });
}

// The parts of the panel that change or select fields ask this first; it also ensures that there
// is a session for page_rect() to use.
bool FormPanel::designing_() const { return w_.steps().session() && edit_->mode() == Mode::DESIGN; }

QList<SelectedField> FormPanel::selected() const
{
    QList<SelectedField> out;
    // Ids for which the design gives no place are left out, so the button counts cover only what
    // can be moved. The order is kept because the first field is the model for align() and
    // match_size().
    for (const QString& id : w_.pages().page_view()->selected_group()) {
        if (const auto place = design_->field_place(id))
            out.append({id, place->first, place->second});
    }
    return out;
}

QRectF FormPanel::page_rect(int index) const
{
    // Uses the displayed size, to match the displayed boxes in SelectedField. The session is
    // dereferenced, so a document must be open.
    const QSizeF size = page_geometry(*w_.steps().session(), index).displayed_size();
    return QRectF(0, 0, size.width(), size.height());
}

bool FormPanel::arrange(const QString& group, const QString& how, const QString& text)
{
    if (!designing_())
        return false;
    const QList<SelectedField> chosen = selected();
    if (chosen.isEmpty())
        return false;
    QList<QRectF> rects;
    for (const SelectedField& f : chosen)
        rects.append(f.rect);
    // Runs parallel to `chosen`: placed[i] is the new box of chosen[i].
    QList<QRectF> placed;
    if (group == QLatin1String("align") && chosen.size() >= 2) {
        placed = align(rects, how);
    } else if (group == QLatin1String("match") && chosen.size() >= 2) {
        placed = match_size(rects, how);
    } else if (group == QLatin1String("distribute") && chosen.size() >= 3) {
        placed = distribute(rects, how);
    } else if (group == QLatin1String("center")) {
        // Each page's fields are centred together on their own page.
        placed = rects;
        QList<int> pages;
        for (const SelectedField& f : chosen)
            if (!pages.contains(f.page))
                pages.append(f.page);
        for (int page : pages) {
            // `at` remembers where each box of this page stands in `chosen`. With fields on pages
            // 0, 1 and 0, page 0 gives at = {0, 2}, so centred[1] goes back to placed[2].
            QList<int> at;
            QList<QRectF> on_page;
            for (qsizetype i = 0; i < chosen.size(); ++i)
                if (chosen[i].page == page) {
                    at.append(int(i));
                    on_page.append(rects[i]);
                }
            const QList<QRectF> centred = center_on_page(on_page, page_rect(page), how);
            for (qsizetype k = 0; k < at.size(); ++k)
                placed[at[k]] = centred[k];
        }
    } else {
        // Too few fields for the group, or a group that isn't known.
        return false;
    }
    // Each field keeps its own page; only the box changes.
    QList<FieldPlacement> placements;
    for (qsizetype i = 0; i < chosen.size(); ++i)
        placements.append({chosen[i].id, chosen[i].page, placed[i]});
    return design_->place_fields(placements, text);
}

void FormPanel::update_buttons()
{
    // Outside design mode the count is 0, and as each minimum is at least 1, this disables all
    // buttons. Two selected fields enable aligning, centring and matching, but not distributing,
    // which needs three.
    const int count = designing_() ? int(selected().size()) : 0;
    for (auto it = buttons.begin(); it != buttons.end(); ++it)
        it.value()->setEnabled(count >= minimum_.value(it.key()));
    _mark_selected();
}

void FormPanel::refresh()
{
    fields->clear();
    PdfSession* s = w_.steps().session();
    if (s) {
        // A QMap keeps its keys sorted, so the pages are listed in order whatever order the fields
        // come in.
        QMap<int, QTreeWidgetItem*> pages;
        for (const forms::FormField& f : forms::list_fields(*s)) {
            // A field is listed once, under the page of its first widget. One without widgets goes
            // under page 1.
            const int page = f.widgets.isEmpty() ? 0 : f.widgets.first().page;
            QTreeWidgetItem* parent = pages.value(page);
            if (!parent) {
                parent = new QTreeWidgetItem(QStringList{QStringLiteral("Page %1").arg(page + 1)});
                pages.insert(page, parent);
            }
            auto* item = new QTreeWidgetItem(parent, QStringList{f.name});
            // Page rows get no such data, so _select() and _properties() read an empty name from
            // them and do nothing.
            item->setData(0, Qt::UserRole, f.name);
            item->setToolTip(0, QStringLiteral("%1 field: %2 (double-click for its properties)")
                                    .arg(kind_word(f.kind), f.name));
        }
        for (QTreeWidgetItem* page : pages) {
            fields->addTopLevelItem(page);
            // Only after the row is in the tree: expanding an item that has no view has no effect.
            page->setExpanded(true);
        }
    }
    // Clearing the tree dropped the marks on its rows; this sets them again.
    update_buttons();
}

void FormPanel::_select(QTreeWidgetItem* item)
{
    if (!item || !designing_())
        return;
    const QString name = item->data(0, Qt::UserRole).toString();
    if (name.isEmpty())
        return;
    std::optional<QString> id = design_->_overlay_id(name);
    std::optional<int> first_page;
    // A name may have several entries here, and the one with the lowest number replaces the id
    // found above. With numbers 4, 2 and 2, the first entry met with 2 wins, because only a
    // smaller number displaces it.
    for (auto it = edit_->_radio_groups.cbegin(); it != edit_->_radio_groups.cend(); ++it) {
        if (it.value().first == name && (!first_page || it.value().second < *first_page)) {
            first_page = it.value().second;
            id = it.key();
        }
    }
    if (!id)
        return;
    const auto place = w_.pages().page_view()->markup_rect(*id);
    if (!place)
        return;
    w_.pages().page_view()->go_to_page(place->first);
    w_.pages().page_view()->set_selected_markup(*id);
    // Emitted on the controller's behalf, so that its listeners also learn of a selection made
    // from the tree.
    emit edit_->selectionChanged(*id);
}

void FormPanel::_properties(QTreeWidgetItem* item)
{
    if (!item || !designing_())
        return;
    const QString name = item->data(0, Qt::UserRole).toString();
    if (!name.isEmpty())
        design_->edit_properties(name);
}

void FormPanel::_mark_selected()
{
    QSet<QString> names;
    // Overlays of other kinds are skipped. Several overlays can share one field name, and the set
    // folds them into one.
    for (const QString& id : w_.pages().page_view()->selected_group())
        if (const std::optional<OverlayId> o = parse_overlay_id(id); of_kind(o, OverlayKind::FIELD))
            names.insert(split_key(o->key).first);
    // Keeps the tree from sending its own signals while rows are marked by code; they are let
    // through again when this goes out of scope.
    const QSignalBlocker block(fields);
    for (int i = 0; i < fields->topLevelItemCount(); ++i) {
        QTreeWidgetItem* page = fields->topLevelItem(i);
        for (int k = 0; k < page->childCount(); ++k)
            page->child(k)->setSelected(names.contains(page->child(k)->data(0, Qt::UserRole).toString()));
    }
}

}  // namespace vivuruzoriz
