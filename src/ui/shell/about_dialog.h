#pragma once
// Help > About: the program's name and version, the components it is built from with
// their licences, and the licence texts, read from the licenses folder at run time.
#include <QDialog>
#include <QHash>
#include <QList>
#include <QString>

class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace vivuruzoriz {

inline const QString NOTICES_FILE = QStringLiteral("THIRD-PARTY-NOTICES.txt");
inline const QString COMPONENTS_FILE = QStringLiteral("components.json");
// In a namespace of its own: placed text has a RULE too (its line thickness).
namespace notices {
inline const QString RULE = QString(78, QLatin1Char('='));
}  // namespace notices
inline const QString MISSING_NOTICES =
    QStringLiteral("(The third-party notices file is missing from this installation.)");

struct Component {
    QString name;
    QString version;
    QString license;
    QString part_of;
    QString url;
    bool operator==(const Component&) const = default;
};

QString licenses_dir();
// Entries lacking a name, version or licence are skipped.
QList<Component> load_components(const QString& dir = licenses_dir());
QString load_notices(const QString& dir = licenses_dir());
QString heading(const Component& component);
// Each section heading (the line after a rule line) -> its first line number.
QHash<QString, int> heading_index(const QString& notices);

class AboutDialog : public QDialog {
    Q_OBJECT

public:
    explicit AboutDialog(QWidget* parent = nullptr, const QString& dir = licenses_dir());

    void show_component(int row);
    QString section_at_top() const;

    const QList<Component>& components() const { return components_; }
    QTableWidget* table = nullptr;
    QPlainTextEdit* notices = nullptr;
    QPushButton* folder_button = nullptr;
    QPushButton* close_button = nullptr;

private:
    QString dir_;
    QList<Component> components_;
    QHash<QString, int> index_;
};

}  // namespace vivuruzoriz
