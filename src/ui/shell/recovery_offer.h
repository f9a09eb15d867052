#pragma once
// The "Recover Unsaved Work" dialog shown on the first turn after a crash.
#include "core/storage/recovery_store.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <optional>

class QListWidget;
class QPushButton;

namespace vivuruzoriz {

class AutoSaver;
class WindowHost;

inline const QString RECOVERY_TITLE = QStringLiteral("Recover Unsaved Work");

class RecoveryDialog : public QDialog {
    Q_OBJECT

public:
    RecoveryDialog(WindowHost* window, AutoSaver* saver, QList<storage::RecoveryEntry> entries);

    // "{file name}   —   auto-saved {yyyy-MM-dd HH:mm}" over the original's folder.
    static QString item_text(const storage::RecoveryEntry& entry);

    void restore_selected();
    void discard_selected();

    // The path restored last.
    std::optional<QString> restored;

    QListWidget* list;
    QPushButton* discard_button;
    QPushButton* later_button;
    QPushButton* restore_button;

private:
    // The selected entry's position, or -1.
    int selected_() const;
    void remove_(int row);

    AutoSaver* saver_;
    QList<storage::RecoveryEntry> entries_;
};

}  // namespace vivuruzoriz
