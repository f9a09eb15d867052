#pragma once
// Stand-ins for the redaction and security parts of protection: each does nothing until it lands.
#include <QList>
#include <QString>
#include <QWidget>

namespace vivuruzoriz {

class MainWindow;

// Stand-in until redaction lands: an empty panel.
class RedactionPanel : public QWidget {
    Q_OBJECT
public:
    explicit RedactionPanel(MainWindow* window);
    void save_options() {}
    void refresh() {}
signals:
    void areaToolToggled(bool on);
    void applyRequested();
};

// Stand-in until document security lands: does nothing.
class SecurityUi {
public:
    explicit SecurityUi(MainWindow* window) {}
};

}  // namespace vivuruzoriz
