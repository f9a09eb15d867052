#pragma once
// The window's Add, Update and Remove commands of headers and footers, Bates numbers,
// watermarks and backgrounds; each change is one undo step over the pages it touches.
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>

class QDialog;

namespace vivuruzoriz {

class WindowServices;

// The kinds in sentences and in titles.
inline const QMap<QString, QString> MARK_NAMES{{QStringLiteral("header"), QStringLiteral("header and footer")},
                                               {QStringLiteral("bates"), QStringLiteral("Bates numbers")},
                                               {QStringLiteral("watermark"), QStringLiteral("watermark")},
                                               {QStringLiteral("background"), QStringLiteral("background")}};
inline const QMap<QString, QString> MARK_TITLES{{QStringLiteral("header"), QStringLiteral("Header & Footer")},
                                                {QStringLiteral("bates"), QStringLiteral("Bates Numbers")},
                                                {QStringLiteral("watermark"), QStringLiteral("Watermark")},
                                                {QStringLiteral("background"), QStringLiteral("Background")}};

class PageMarkCommands : public QObject {
    Q_OBJECT
public:
    explicit PageMarkCommands(WindowServices& window);
    // Runs a dialog; tests replace it with scripted answers.
    std::function<int(QDialog&)> run_dialog;

    // preset: "header", "page_numbers" or "bates".
    void header_footer_dialog(const QString& preset);
    void watermark_dialog();
    void background_dialog();
    void remove_page_marks(const QString& kind);
    void update_page_marks(const QString& kind);
    void _no_marks_found(const QString& kind);

private:
    WindowServices& window_;
};

PageMarkCommands& install_page_mark_commands(WindowServices& window);

}  // namespace vivuruzoriz
