#pragma once
// Stand-ins for the protection and signing subsystem: each does nothing until it lands.
#include <QList>
#include <QString>
#include <QWidget>

namespace vivuruzoriz {

class MainWindow;

// Stand-in until signature validation lands: one signature's result.
struct SignatureStatus {
    QString summary;
};

// Stand-in until the trust store lands: keeps its folder only.
class FileTrustStore {
public:
    explicit FileTrustStore(QString directory) : directory(std::move(directory)) {}
    QString directory;
};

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

// Stand-in until signing lands: an empty panel.
class SignaturesPanel : public QWidget {
    Q_OBJECT
public:
    explicit SignaturesPanel(MainWindow* window);
    void show_statuses(const QList<SignatureStatus>& statuses, const QString& error = {}) {}
};

// Stand-in until document security lands: does nothing.
class SecurityUi {
public:
    explicit SecurityUi(MainWindow* window) {}
};

}  // namespace vivuruzoriz
