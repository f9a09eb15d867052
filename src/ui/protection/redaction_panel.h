#pragma once
// The Redact tool's side panel: the area tool's button, finding text and patterns to mark,
// the list of marks, the redaction options and Apply. It never changes the document
// itself: marks go through the redaction commands' add_marks and remove_marks (undo steps).
#include "core/redaction/marks.h"
#include "core/text/text_search.h"
#include "ui/services/roles.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QVBoxLayout;

namespace vivuruzoriz {

class Document;
class RedactionCommands;
using RedactionPanelRoles = Roles<DocumentSteps, UserMessages, PageSelection, UserLibraries>;
struct RedactionOptions;
using Rgb = std::array<double, 3>;

// "#" and six lower-case hexadecimal digits.
QString color_to_hex(const Rgb& color);
// Any colour name Qt reads; black for anything else.
Rgb hex_to_color(const QString& name);

class RedactionPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int MAX_RESULTS = 5000;
    // A search that runs longer stops with a message: a pattern that backtracks badly on
    // every line must not hold the window for minutes.
    static constexpr int SEARCH_TIME_LIMIT_MS = 20000;

    explicit RedactionPanel(RedactionPanelRoles window);
    // The commands that mark and remove; they hand themselves in when made.
    void set_commands(RedactionCommands* commands) { commands_ = commands; }

    RedactionOptions options() const;
    void save_options();

    void find_text();
    void find_presets();
    void mark_checked_results();

    // Lists the shown document's marks, as the window read them.
    void refresh(const QList<Mark>& listed, const std::optional<QSet<QString>>& select = std::nullopt);
    void select_marks(const QSet<QString>& mark_ids);
    QStringList selected_mark_ids() const;
    void remove_selected();
    void remove_all();

    Rgb fill() const { return fill_; }
    void set_fill(const Rgb& color);

    QPushButton* area_button = nullptr;
    QLineEdit* search_edit = nullptr;
    QPushButton* find_button = nullptr;
    QRadioButton* exact_radio = nullptr;
    QRadioButton* regex_radio = nullptr;
    QCheckBox* case_box = nullptr;
    QCheckBox* words_box = nullptr;
    QList<QCheckBox*> preset_boxes;
    QPushButton* presets_button = nullptr;
    QTreeWidget* results = nullptr;
    QLabel* results_label = nullptr;
    QPushButton* mark_button = nullptr;
    QTreeWidget* marks = nullptr;
    QLabel* marks_label = nullptr;
    QPushButton* remove_button = nullptr;
    QPushButton* remove_all_button = nullptr;
    QPushButton* fill_button = nullptr;
    QCheckBox* overlay_box = nullptr;
    QLineEdit* overlay_edit = nullptr;
    QCheckBox* touching_box = nullptr;
    QLabel* notes_label = nullptr;
    QPushButton* ocr_button = nullptr;
    QPushButton* apply_button = nullptr;

    // The listed hits and the labels their marks will carry, in the order shown.
    const QList<SearchHit>& hits() const { return hits_; }

signals:
    void areaToolToggled(bool on);
    void applyRequested();
    // The Recognize Text button.
    void recognizeTextRequested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QGroupBox* make_find_group_(QWidget* body);
    QGroupBox* make_review_group_(QWidget* body);
    QGroupBox* make_options_group_(QWidget* body);
    void make_apply_buttons_(QWidget* body, QVBoxLayout* layout);
    void load_options_();
    struct Search {
        QRegularExpression pattern;
        QString label;
    };
    void run_searches(const QList<Search>& searches);
    void show_results(QList<std::pair<SearchHit, QString>> found);
    void clear_results(const QString& line = {});
    void on_marks_selection();
    void update_notes();
    void update_fill_button();
    std::shared_ptr<Document> shown_document() const;

    RedactionPanelRoles window_;
    RedactionCommands* commands_ = nullptr;
    Rgb fill_{0, 0, 0};
    bool syncing_ = false;
    // The notes look at every page (a scanned one's text is extracted): read only while
    // the panel shows them, and when it is shown again after a change.
    bool notes_stale_ = true;
    QList<SearchHit> hits_;
    QStringList hit_labels_;
    QString results_line_;  // what the results line says of the listed results
    // Results hold pages and rectangles of the document they were found in.
    std::weak_ptr<Document> results_document_;
};

}  // namespace vivuruzoriz
