#pragma once
// The start pages that fill the window's centre while the Create PDF, Export PDF or
// Prepare Form tool is open: the ways of doing the tool's job, one big button that runs
// the chosen one. The pages do no document work themselves; every choice calls a window
// or feature service.
#include "core/output/export.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace vivuruzoriz {

class WindowHost;
class StartPage;

inline const QString START_BLUE = QStringLiteral("#1473e6");
extern const QString SUPPORTED;

struct Choice {
    QString key;
    QString label;
    QString description;
    // What the big button runs; true when it made something.
    std::function<bool()> action;
    QString button;
    // The choice's option widget; none when it has no options.
    std::function<QWidget*(StartPage*)> build;
    // Why the choice can't run in this version; empty when it can.
    QString unavailable;
};

class StartPage : public QWidget {
    Q_OBJECT
public:
    StartPage(WindowHost* window, const QString& title, QList<Choice> choices, bool document = false,
              const QString& help_text = {});

    const Choice& current() const;
    bool run();
    void show_help();
    void show_document();
    virtual void refresh();

    WindowHost* w;
    QList<Choice> choices;
    QString help_text;
    QWidget* document_box = nullptr;
    QLabel* thumb = nullptr;
    QLabel* file_label = nullptr;
    QLabel* change_file = nullptr;
    QListWidget* list = nullptr;
    QStackedWidget* stack = nullptr;
    QPushButton* go = nullptr;
    QVBoxLayout* below = nullptr;
    QLabel* help = nullptr;

protected:
    virtual void _changed(int row);
    // The common part of a choice change: options page, button text and state.
    void apply_choice_(int row);
};

class CreatePage : public StartPage {
    Q_OBJECT
public:
    explicit CreatePage(WindowHost* window);

    void set_chosen_file(const std::optional<QString>& path);
    // Asks for a file; false when none was chosen.
    bool pick_file();

    std::optional<QString> chosen_file;
    QToolButton* tile = nullptr;
    QLabel* select_link = nullptr;
    QLabel* supported_link = nullptr;
    QCheckBox* ocr_after = nullptr;
    QButtonGroup* multiple_group = nullptr;

private:
    bool single_file_();
    bool multiple_files_();
};

class ExportPage : public StartPage {
    Q_OBJECT
public:
    struct Group {
        QString key;
        QString label;
        QList<std::pair<QString, output::ExportFormat>> formats;
        QString description;
    };
    static const QList<Group> GROUPS;

    explicit ExportPage(WindowHost* window);

    output::ExportFormat format(const QString& key) const;
    void choose(const QString& category, const QString& option);

    QMap<QString, QButtonGroup*> groups;

protected:
    void _changed(int row) override;
};

class PrepareFormPage : public StartPage {
    Q_OBJECT
public:
    explicit PrepareFormPage(WindowHost* window);
    void refresh() override;

    QCheckBox* signatures = nullptr;
    QLabel* detect_line = nullptr;

protected:
    void _changed(int row) override;

private:
    void show_detect_line_();
    // Prepare Form on the shown document, detecting fields as the page's line says.
    bool start_form_();
    bool had_document_ = false;
    bool refreshed_ = false;
};

StartPage* create_pdf_page(WindowHost* window);
StartPage* prepare_form_page(WindowHost* window);
// Makes the three pages into the window's centre stack, once.
void make_start_pages(WindowHost& window);

}  // namespace vivuruzoriz
