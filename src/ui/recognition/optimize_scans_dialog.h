#pragma once
// The Optimize Scans dialog: pages, clean-up steps (simple tick boxes, or each step Off,
// Automatic or Manual with its value), the kind of result, and a before-and-after preview
// of one scanned page. It changes nothing; the command reads it after OK.
#include "core/recognition/scan_cleanup.h"
#include "ui/services/roles.h"

#include <QDialog>
#include <QFutureWatcher>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSlider;
class QStackedWidget;
class QTimer;
class QWidget;

namespace vivuruzoriz {

using OptimizeScansDialogRoles = Roles<DocumentSteps, UserMessages, UserLibraries>;

inline const QList<std::pair<QString, QString>> COLOR_MODES{
    {QStringLiteral("auto"), QStringLiteral("Automatic (black and white for text pages)")},
    {QStringLiteral("bw"), QStringLiteral("Black and white")},
    {QStringLiteral("gray"), QStringLiteral("Grayscale")},
    {QStringLiteral("keep"), QStringLiteral("Keep the colors as scanned")},
};
inline const QList<std::pair<std::optional<int>, QString>> RESOLUTIONS{
    {300, QStringLiteral("300 dpi (best for text)")},
    {200, QStringLiteral("200 dpi")},
    {150, QStringLiteral("150 dpi (smallest)")},
    {std::nullopt, QStringLiteral("Keep the scan's resolution")},
};
// The simple view's steps, in its order, with their tick box texts.
inline const QList<std::pair<QString, QString>> SIMPLE_LABELS{
    {QStringLiteral("direction"), QStringLiteral("Turn pages scanned sideways or upside down the right way up")},
    {QStringLiteral("straighten"), QStringLiteral("Straighten crooked pages")},
    {QStringLiteral("borders"), QStringLiteral("Remove dark borders at the edges (from a copier or scanner lid)")},
    {QStringLiteral("clean"), QStringLiteral("Clean up: white paper (no shadows or yellowing), no specks or dust")},
    {QStringLiteral("bleed_through"), QStringLiteral("Remove bleed-through from the back of thin paper")},
};
inline const QMap<QString, QString> STEP_TIPS{
    {QStringLiteral("direction"), QStringLiteral("Pages scanned sideways or upside down turned the right way up")},
    {QStringLiteral("straighten"), QStringLiteral("Crooked pages straightened")},
    {QStringLiteral("borders"), QStringLiteral("Black edges from a copier or scanner lid made white")},
    {QStringLiteral("clean"), QStringLiteral("White paper (no shadows or yellowing), no specks or dust")},
    {QStringLiteral("bleed_through"),
     QStringLiteral("Faint text showing through from the back of thin paper removed")},
    {QStringLiteral("color"),
     QStringLiteral("Black and white (crisp, smallest), grayscale, or the colors as scanned")},
};

// One step's Off / Automatic / Manual choice with its manual value.
class StepPanel : public QWidget {
    Q_OBJECT
public:
    explicit StepPanel(const QString& step, QWidget* parent = nullptr);
    QString mode() const;
    void set_mode(const QString& mode);

    QString step;
    QRadioButton* off = nullptr;
    QRadioButton* automatic = nullptr;
    QRadioButton* manual = nullptr;
    QWidget* manual_area = nullptr;
    QComboBox* turn = nullptr;          // direction
    QDoubleSpinBox* number = nullptr;   // straighten, borders, clean
    QSlider* slider = nullptr;          // bleed-through, color

signals:
    void changed();
};

class OptimizeScansDialog : public QDialog {
    Q_OBJECT
public:
    OptimizeScansDialog(OptimizeScansDialogRoles window, const QList<int>& scanned, int current, bool ocr_available);
    ~OptimizeScansDialog() override;

    scans::CleanupOptions options() const;
    // Throws PageRangeError for a typed range it can't read.
    QList<int> pages() const;
    void set_advanced(bool on);
    int preview_index() const { return previewable_.value(position_, -1); }
    void step_scan(int step);
    // Starts making the preview of the current page and settings; the window stays usable
    // while the steps run, and the pictures change when they are done.
    void update_preview();
    // True while a preview is being made.
    bool preview_busy() const { return busy_; }

    QRadioButton* all_pages = nullptr;
    QRadioButton* some_pages = nullptr;
    QLineEdit* page_box = nullptr;
    QMap<QString, QCheckBox*> simple;
    QMap<QString, StepPanel*> panels;
    QListWidget* step_list = nullptr;
    QComboBox* color = nullptr;
    QComboBox* resolution = nullptr;
    QCheckBox* blanks = nullptr;
    QCheckBox* ocr = nullptr;
    QPushButton* previous = nullptr;
    QPushButton* next = nullptr;
    QLabel* position = nullptr;
    QCheckBox* whole = nullptr;
    QLabel* before_title = nullptr;
    QLabel* after_title = nullptr;
    QLabel* before = nullptr;
    QLabel* after = nullptr;
    QLabel* detail = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* advanced_button = nullptr;
    QTimer* timer = nullptr;
    QMap<int, int> known;  // page -> automatic direction found

signals:
    void previewShown();

private:
    struct Outcome {
        int index = -1;
        std::optional<scans::Preview> preview;
        QString error;
        bool found_turn = false;  // the preview's turn was measured, not set by hand
    };
    // The dialog's parts, made in the order they are laid out.
    QGroupBox* pages_group_(int count);
    QGroupBox* cleanup_group_();
    QGroupBox* result_group_(bool ocr_available);
    QGroupBox* preview_group_();
    QDialogButtonBox* buttons_();
    void connect_controls_();
    void preview_done_();
    void show_outcome_(const Outcome& outcome);
    void sync_();
    void show_();
    void update_position_();

    OptimizeScansDialogRoles window_;
    QList<int> scanned_;
    QList<int> previewable_;
    int position_ = 0;
    bool ocr_available_;
    bool advanced_ = false;
    bool syncing_ = false;
    std::optional<scans::Preview> last_;
    bool have_preview_ = false;
    QFutureWatcher<Outcome>* worker_ = nullptr;
    bool busy_ = false;
    bool again_ = false;  // the settings or the page changed while a preview was being made
    QWidget* simple_view_ = nullptr;
    QWidget* advanced_view_ = nullptr;
    QStackedWidget* stack_ = nullptr;
};

}  // namespace vivuruzoriz
