#pragma once
// The window's stamp commands: the Stamp menu filled from the library each time it opens,
// favourites, the clipboard picture as a stamp, the Custom Stamps menu and the palette.
#include "core/markup/stamps.h"
#include "ui/services/roles.h"

#include <QDateTime>
#include <QDialog>
#include <QHash>
#include <QPixmap>
#include <QPointer>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

class QAction;
class QComboBox;
class QListWidget;
class QMenu;

namespace vivuruzoriz {

class MarkupController;
using StampUiRoles = Roles<DocumentSteps, UserMessages, UserLibraries, FeatureActions>;
class StampUi;

inline constexpr QSize MENU_PICTURE{170, 46};
inline constexpr QSize PALETTE_PICTURE{150, 56};
inline const QString FAVORITES = QStringLiteral("Favorites");
inline const QString CUSTOM_GROUP = QStringLiteral("Custom");
// A clipboard picture is placed at 0.75 points per pixel, up to this many points.
inline constexpr double CLIPBOARD_MAX_POINTS = 216.0;
// Larger clipboard pictures are scaled down to this many pixels on their longer side
// before they are encoded; more would never show at the stamp's size.
inline constexpr int CLIPBOARD_MAX_PIXELS = 1200;

// The tool window with every stamp of a group: click one, then click on the page.
class StampsPalette : public QDialog {
    Q_OBJECT
public:
    explicit StampsPalette(StampUi* stamp_ui);
    void populate();

    StampUi* stamp_ui;
    QComboBox* groups = nullptr;
    QListWidget* stamps = nullptr;
};

class StampUi {
public:
    StampUi(StampUiRoles window, MarkupController* markup);
    ~StampUi();

    // The stamp as it would be placed now, fitted into the box; a null pixmap when it
    // cannot be drawn.
    QPixmap picture(const StampSpec& spec, int width, int height);
    QList<StampSpec> stamps_in(const QString& group) const;
    std::optional<StampSpec> current() const;
    void fill_menu(QMenu* menu);
    void add_favorite();
    void remove_favorite();
    bool paste_clipboard_stamp();
    void create_text_stamp();
    void create_image_stamp();
    void show_palette();
    // How many pictures the cache holds (they are dropped when the minute changes).
    int cached_pictures() const { return int(cache_.size()); }

    StampUiRoles window;
    MarkupController* markup;
    // The time stamps are drawn for.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
    QAction* act_show_names = nullptr;
    QAction* act_paste = nullptr;
    QAction* act_palette = nullptr;
    QAction* act_create_text = nullptr;
    QAction* act_create_image = nullptr;
    QAction* act_manage = nullptr;
    QMenu* custom_menu = nullptr;
    QPointer<StampsPalette> palette;

private:
    QAction* stamp_row_(QMenu* menu, const StampSpec& spec);
    void settings_changed_();

    struct Key {
        StampSpec spec;
        int width;
        int height;
        QString user;
        QString company;
        QString date_format;
        QString time_format;
        bool operator==(const Key&) const = default;
    };
    friend size_t qHash(const Key& key, size_t seed) noexcept;
    QHash<Key, QPixmap> cache_;
    qint64 cache_minute_ = -1;
};

}  // namespace vivuruzoriz
