#pragma once
// Stand-ins for the redaction part of protection: each does nothing until it lands.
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

}  // namespace vivuruzoriz
