/*
 * Offers the stamp library in a menu and in a tool window, and turns the clipboard picture into a
 * stamp. Both lists get their records from stamps_in and their pictures from picture, which caches
 * what it draws for the current minute; a click in either one ends in the controller's place_stamp
 * with the stamp's id. Favourites and the names switch live in the user settings, and changes to
 * them go through settings_changed_, which saves them and refills the palette if there is one. The
 * menu shows such changes only after the next fill_menu, since its rows are built from the library
 * and settings at that moment.
 */
#include "ui/markup/stamp_ui.h"

#include "core/base/error_log.h"
#include "core/markup/stamps.h"
#include "core/storage/settings.h"
#include "ui/markup/markup_controller.h"
#include "ui/markup/stamp_dialogs.h"
#include "ui/viewer/qimage.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QIODevice>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QListWidgetItem>
#include <QMainWindow>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>

namespace vivuruzoriz {

// Mixes in the fields that the defaulted equality compares, so equal keys get equal hashes. A
// field added to Key joins the comparison by itself; leaving it out here would cost collisions,
// not wrong pictures.
size_t qHash(const StampUi::Key& key, size_t seed) noexcept
{
    return qHashMulti(seed, key.spec, key.width, key.height, key.user, key.company, key.date_format,
                      key.time_format);
}

namespace {

const QString CLIPBOARD_TITLE = QStringLiteral("Paste Clipboard Image as Stamp Tool");
// These texts are both the labels in the box and the group names given to stamps_in, which
// compares them exactly with a stamp's category. Changing one here alone would leave its group
// empty.
const QStringList PALETTE_GROUPS{FAVORITES, QStringLiteral("Dynamic"), QStringLiteral("Sign Here"),
                                 QStringLiteral("Standard Business"), CUSTOM_GROUP};

// A menu row showing a stamp's picture, and its name when names are shown.
class PictureRow : public QWidget {
public:
    PictureRow(QWidgetAction* action, const QPixmap& picture, const QString& text) : action_(action)
    {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(8, 3, 8, 3);
        auto* shown = new QLabel(this);
        // The fixed size keeps the names of all rows in line, also for a stamp whose picture is
        // null.
        shown->setFixedSize(MENU_PICTURE);
        shown->setAlignment(Qt::AlignCenter);
        if (!picture.isNull())
            shown->setPixmap(picture);
        layout->addWidget(shown);
        if (!text.isEmpty())
            layout->addWidget(new QLabel(text, this), 1);
        setMouseTracking(true);
    }

protected:
    void enterEvent(QEnterEvent*) override { set_hot_(true); }
    void leaveEvent(QEvent*) override { set_hot_(false); }
    // The row covers its action in the menu, so a click has to be turned into a trigger by hand.
    // The walk up the parents closes the submenu the row is in and then the menu that submenu
    // hangs from.
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton || !isEnabled())
            return;
        // The menu closes first, so the placement starts on the page.
        for (QWidget* w = parentWidget(); w; w = w->parentWidget())
            if (auto* menu = qobject_cast<QMenu*>(w))
                menu->close();
        action_->trigger();
    }

private:
    void set_hot_(bool hot)
    {
        // Only the hovered row paints its own ground; otherwise the menu's shows.
        setAutoFillBackground(hot && isEnabled());
        // The role may stay set on a row that isn't hovered: it has no effect while the background
        // isn't filled.
        setBackgroundRole(QPalette::Highlight);
        for (QLabel* label : findChildren<QLabel*>())
            label->setForegroundRole(hot && isEnabled() ? QPalette::HighlightedText : QPalette::WindowText);
    }
    QWidgetAction* action_;
};

// Keeps the proportions and never enlarges: 2400 by 600 pixels become 1200 by 300, while 1200 by
// 900 comes back unchanged.
QImage capped(const QImage& image)
{
    if (std::max(image.width(), image.height()) <= CLIPBOARD_MAX_PIXELS)
        return image;
    return image.scaled(CLIPBOARD_MAX_PIXELS, CLIPBOARD_MAX_PIXELS, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

// ---- StampsPalette ----

StampsPalette::StampsPalette(StampUi* stamp_ui) : QDialog(stamp_ui->window.messages().frame(), Qt::Tool), stamp_ui(stamp_ui)
{
    setWindowTitle(QStringLiteral("Stamps"));
    // The page has to stay clickable while the palette is open, because a stamp is chosen here and
    // put down there.
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    groups = new QComboBox(this);
    groups->addItems(PALETTE_GROUPS);
    // The change signal is connected further down, so choosing the first group here doesn't fill
    // the list yet; show_palette does.
    groups->setCurrentText(QStringLiteral("Standard Business"));
    layout->addWidget(groups);
    stamps = new QListWidget(this);
    stamps->setViewMode(QListView::IconMode);
    stamps->setIconSize(PALETTE_PICTURE);
    stamps->setMovement(QListView::Static);
    stamps->setResizeMode(QListView::Adjust);
    stamps->setFlow(QListView::LeftToRight);
    stamps->setWrapping(true);
    stamps->setSpacing(6);
    stamps->setDragEnabled(false);
    layout->addWidget(stamps, 1);
    connect(groups, &QComboBox::currentIndexChanged, this, &StampsPalette::populate);
    // The palette can outlive the document it was opened over, so an open session is checked at
    // each click and not once when the list is filled.
    connect(stamps, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        if (this->stamp_ui->window.steps().session())
            this->stamp_ui->markup->place_stamp(item->data(Qt::UserRole).toString());
    });
    resize(380, 460);
}

// Builds the list anew from the chosen group. The name stands under the picture only when the
// setting asks for it, but the tooltip carries it either way.
void StampsPalette::populate()
{
    stamps->clear();
    const bool names = stamp_ui->window.libraries().user_settings()->show_stamp_names;
    for (const StampSpec& stamp : stamp_ui->stamps_in(groups->currentText())) {
        auto* item = new QListWidgetItem(names ? stamp.name : QString(), stamps);
        const QPixmap shown = stamp_ui->picture(stamp, PALETTE_PICTURE.width(), PALETTE_PICTURE.height());
        // A stamp that couldn't be drawn keeps its place in the list and can still be clicked.
        if (!shown.isNull())
            item->setIcon(QIcon(shown));
        item->setToolTip(stamp.name);
        // The click handler reads the id back from this role, so it doesn't depend on the item's
        // text, which may be empty.
        item->setData(Qt::UserRole, stamp.stamp_id);
    }
}

// ---- StampUi ----

StampUi::StampUi(StampUiRoles window, MarkupController* controller) : window(window), markup(controller)
{
    act_show_names = new QAction(QStringLiteral("Show Stamp Names"), window.messages().frame());
    act_show_names->setObjectName(QStringLiteral("act_show_names"));
    act_show_names->setCheckable(true);
    act_show_names->setChecked(window.libraries().user_settings()->show_stamp_names);
    // The plain name window is the constructor's parameter here, so the lambda goes through this
    // to reach the member. The frame is the context of these connections while the lambdas hold
    // this: the StampUi has to live as long as the actions can fire.
    QObject::connect(act_show_names, &QAction::triggered, window.messages().frame(), [this](bool on) {
        this->window.libraries().user_settings()->show_stamp_names = on;
        settings_changed_();
    });

    act_paste = new QAction(QStringLiteral("Paste Clipboard Image as Stamp Tool"), window.messages().frame());
    act_paste->setObjectName(QStringLiteral("act_paste_stamp"));
    act_paste->setToolTip(QStringLiteral("Place the picture on the clipboard as a stamp"));
    QObject::connect(act_paste, &QAction::triggered, window.messages().frame(), [this] { paste_clipboard_stamp(); });
    // Starts disabled and is then handed to enable_with_document. The method behind it checks for
    // an open document on its own as well.
    act_paste->setEnabled(false);
    window.actions().enable_with_document(act_paste);

    act_palette = new QAction(QStringLiteral("Stamps Palette"), window.messages().frame());
    act_palette->setObjectName(QStringLiteral("act_palette"));
    act_palette->setToolTip(QStringLiteral("A window with every stamp: click one, then click on the page"));
    QObject::connect(act_palette, &QAction::triggered, window.messages().frame(), [this] { show_palette(); });

    act_create_text = new QAction(QStringLiteral("Create Text Stamp…"), window.messages().frame());
    act_create_text->setObjectName(QStringLiteral("act_create_text_stamp"));
    QObject::connect(act_create_text, &QAction::triggered, window.messages().frame(), [this] { create_text_stamp(); });
    act_create_image = new QAction(QStringLiteral("Create from Image…"), window.messages().frame());
    act_create_image->setObjectName(QStringLiteral("act_create_image_stamp"));
    QObject::connect(act_create_image, &QAction::triggered, window.messages().frame(), [this] { create_image_stamp(); });
    act_manage = new QAction(QStringLiteral("Manage…"), window.messages().frame());
    act_manage->setObjectName(QStringLiteral("act_manage_stamps"));
    QObject::connect(act_manage, &QAction::triggered, window.messages().frame(), [this] {
        StampManagerDialog dialog(this->window, markup);
        dialog.exec();
    });

    // The frame owns this menu, not the menu that fill_menu fills. It therefore isn't among the
    // children which that method deletes and can be added again at each fill.
    custom_menu = new QMenu(QStringLiteral("Custom Stamps"), window.messages().frame());
    custom_menu->addAction(act_create_text);
    custom_menu->addAction(act_create_image);
    custom_menu->addAction(act_manage);
}

StampUi::~StampUi() = default;

// Looks the stamp up in the cache and draws it through the library only when it isn't there. The
// key holds what goes into the drawing apart from the time, so a new user name or date format
// leads to a new picture at once.
QPixmap StampUi::picture(const StampSpec& spec, int width, int height)
{
    // The clock is read once, so the minute that's checked and the time that's drawn belong
    // together.
    const QDateTime time = now();
    // Counts whole minutes: second 119 gives 1 and second 120 gives 2. The stored minute starts at
    // -1, so the first call counts as a new minute.
    const qint64 minute = time.toSecsSinceEpoch() / 60;
    // Pictures of past minutes are never asked for again.
    if (minute != cache_minute_) {
        cache_.clear();
        cache_minute_ = minute;
    }
    const auto& settings = *window.libraries().user_settings();
    const Key key{spec, width, height, settings.user_name, settings.company_name, settings.date_format,
                  settings.time_format};
    const auto found = cache_.constFind(key);
    if (found != cache_.constEnd())
        return *found;
    QPixmap shown;
    try {
        shown = pdf_preview(window.libraries().saved_stamps()->render(spec, key.user, key.company, time, key.date_format,
                                                          key.time_format),
                            width, height);
    } catch (...) {
        log_recovered(QStringLiteral("Drawing the preview of a stamp"), std::current_exception(),
                      QStringLiteral("The stamp is listed without a picture."));
        shown = QPixmap();
    }
    // A failed drawing is stored as a null pixmap too. A stamp that can't be drawn is thus tried
    // and logged once per minute and key, not at each fill.
    cache_.insert(key, shown);
    return shown;
}

// Favourites come in their stored order, custom stamps from the library and the other groups from
// the built-in stamps by category. A name that fits none of these gives an empty list.
QList<StampSpec> StampUi::stamps_in(const QString& group) const
{
    const StampLibrary& library = *window.libraries().saved_stamps();
    QList<StampSpec> out;
    if (group == FAVORITES) {
        for (const QString& stamp_id : window.libraries().user_settings()->stamp_favorites) {
            try {
                // The stored id goes through renamed_id for the lookup only; the setting keeps the
                // id it has.
                out.append(library.get(renamed_id(stamp_id)));
            } catch (const PdfError&) {
                // Only a PdfError counts as a stamp that's gone, and its id stays in the settings.
                // Other exceptions go on to the caller.
                log_recovered(QStringLiteral("Reading a favourite stamp"), std::current_exception(),
                              QStringLiteral("A favourite that was deleted is skipped."));
            }
        }
    } else if (group == CUSTOM_GROUP) {
        out = library.custom;
    } else {
        for (const StampSpec& stamp : BUILTIN_STAMPS)
            if (stamp.category == group)
                out.append(stamp);
    }
    return out;
}

// Looks up the id kept in last_stamp. The menu's first row and both favourite commands work on
// this stamp, and each has to cope with there being none.
std::optional<StampSpec> StampUi::current() const
{
    try {
        return window.libraries().saved_stamps()->get(window.libraries().user_settings()->last_stamp);
    } catch (const PdfError&) {
        log_recovered(QStringLiteral("Reading the stamp used last"), std::current_exception(),
                      QStringLiteral("A stamp that was deleted is no longer offered first."));
        return std::nullopt;
    }
}

QAction* StampUi::stamp_row_(QMenu* menu, const StampSpec& spec)
{
    const bool names = window.libraries().user_settings()->show_stamp_names;
    auto* action = new QWidgetAction(menu);
    action->setText(spec.name);
    action->setToolTip(spec.name);
    action->setData(spec.stamp_id);
    auto* row = new PictureRow(action, picture(spec, MENU_PICTURE.width(), MENU_PICTURE.height()),
                               names ? spec.name : QString());
    row->setToolTip(spec.name);
    // The action takes ownership of the row here, so deleting the action in a later fill_menu
    // takes the row along.
    action->setDefaultWidget(row);
    const bool open = window.steps().session() != nullptr;
    action->setEnabled(open);
    // PictureRow checks its own enabled state before it triggers the action, so the row needs the
    // state as well.
    row->setEnabled(open);
    // The lambda runs long after spec, a reference to the caller's record, may be gone, so it gets
    // its own copy of the id.
    const QString stamp_id = spec.stamp_id;
    QObject::connect(action, &QAction::triggered, window.messages().frame(), [this, stamp_id] {
        if (window.steps().session())
            markup->place_stamp(stamp_id);
    });
    menu->addAction(action);
    return action;
}

void StampUi::fill_menu(QMenu* menu)
{
    // The window's own actions are only borrowed: only what an earlier fill made goes.
    for (QAction* action : menu->actions())
        menu->removeAction(action);
    // Rows, separators and submenus made by an earlier fill are children of the menu. They go with
    // deleteLater, so one whose signal is still being handled isn't destroyed in the middle of it.
    for (QObject* child : menu->children()) {
        // The action that stands for this menu in its parent is one of its children too; deleting
        // it would take the menu's own entry away.
        if (child == menu->menuAction())
            continue;
        if (qobject_cast<QAction*>(child) || qobject_cast<QMenu*>(child))
            child->deleteLater();
    }
    menu->setToolTipsVisible(true);
    const std::optional<StampSpec> now = current();
    if (now) {
        stamp_row_(menu, *now);
        menu->addSeparator();
    }
    const QList<StampSpec> favorites = stamps_in(FAVORITES);
    for (const StampSpec& stamp : favorites)
        stamp_row_(menu, stamp);
    if (!favorites.isEmpty())
        menu->addSeparator();
    // Favourites are missing here since they already stand as rows above. A group without stamps
    // gets no submenu, as with Custom before the first own stamp is made.
    for (const QString& group : {QStringLiteral("Dynamic"), QStringLiteral("Sign Here"),
                                 QStringLiteral("Standard Business"), CUSTOM_GROUP}) {
        const QList<StampSpec> stamps = stamps_in(group);
        if (stamps.isEmpty())
            continue;
        QMenu* sub = new QMenu(group, menu);
        sub->setToolTipsVisible(true);
        for (const StampSpec& stamp : stamps)
            stamp_row_(sub, stamp);
        menu->addMenu(sub);
    }
    menu->addSeparator();
    const QStringList& stored = window.libraries().user_settings()->stamp_favorites;
    // Stored ids are compared as they are: an old id doesn't stand for its replacement.
    const bool listed = now && stored.contains(now->stamp_id);
    QAction* add = menu->addAction(QStringLiteral("Add Current Stamp to Favorites"));
    add->setEnabled(now && !listed);
    QObject::connect(add, &QAction::triggered, window.messages().frame(), [this] { add_favorite(); });
    QAction* remove = menu->addAction(QStringLiteral("Remove Current Stamp from Favorites"));
    remove->setEnabled(listed);
    QObject::connect(remove, &QAction::triggered, window.messages().frame(), [this] { remove_favorite(); });
    menu->addAction(act_show_names);
    menu->addSeparator();
    menu->addAction(act_paste);
    menu->addMenu(custom_menu);
    menu->addAction(act_palette);
}

// Looks the current stamp up again, since it may have been deleted after the menu was filled. An
// id already in the list isn't added twice.
void StampUi::add_favorite()
{
    const std::optional<StampSpec> now = current();
    if (!now)
        return;
    QStringList& stored = window.libraries().user_settings()->stamp_favorites;
    if (!stored.contains(now->stamp_id))
        stored.append(now->stamp_id);
    settings_changed_();
}

void StampUi::remove_favorite()
{
    const std::optional<StampSpec> now = current();
    if (!now)
        return;
    // Removing one entry is enough, because add_favorite stores an id once.
    window.libraries().user_settings()->stamp_favorites.removeOne(now->stamp_id);
    settings_changed_();
}

void StampUi::settings_changed_()
{
    window.libraries().save_settings_now();
    // The pointer is null until show_palette first makes the palette. A hidden palette is refilled
    // too.
    if (palette)
        palette->populate();
}

// Checks for a document, reads the picture, scales it down if needed, encodes it as PNG and has a
// seal made from that. The result is true only when the controller holds a source waiting to be
// placed afterwards.
bool StampUi::paste_clipboard_stamp()
{
    if (!window.steps().session())
        return false;
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    const QImage image = mime && mime->hasImage() ? qvariant_cast<QImage>(mime->imageData()) : QImage();
    if (image.isNull()) {
        window.messages().show_message(CLIPBOARD_TITLE, QStringLiteral("There's no picture on the clipboard. Copy an image first."));
        return false;
    }
    // The size on the page comes from the picture as copied, before any scaling down.
    const double longer = std::max(image.width(), image.height());
    // A picture 200 pixels long gets 150 points; one of 400 pixels would get 300 and is held at
    // 216.
    const double max_side = std::min(CLIPBOARD_MAX_POINTS, longer * 0.75);
    QByteArray source;
    try {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!capped(image).save(&buffer, "PNG"))
            throw PdfError(QStringLiteral("The picture on the clipboard couldn't be read."));
        source = render_image_seal(png, 1.0, 0.0, max_side);
    } catch (...) {
        window.messages().show_message(CLIPBOARD_TITLE, message_of(std::current_exception()));
        return false;
    }
    // The seal goes to the controller as it is and isn't added to the library here.
    markup->place_source(Kind::SEAL, source, QStringLiteral("Clipboard image"));
    return markup->has_pending_source();
}

void StampUi::create_text_stamp()
{
    // A cancelled or failed creation gives no record, and then nothing is saved or refilled.
    if (new_text_stamp(window, window.messages().frame()))
        settings_changed_();
}

void StampUi::create_image_stamp()
{
    if (import_seal(window, window.messages().frame()))
        settings_changed_();
}

void StampUi::show_palette()
{
    if (!palette)
        palette = new StampsPalette(this);
    // Needed at each opening: the pictures may show an earlier minute, and a palette just made has
    // an empty list.
    palette->populate();
    palette->show();
    palette->raise();
}

}  // namespace vivuruzoriz
