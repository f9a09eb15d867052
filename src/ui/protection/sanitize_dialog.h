#pragma once
// Which hidden information to remove: asked by Sanitize Document, and by Apply Redactions
// for what goes besides the marked areas.
#include "core/redaction/sanitize.h"

#include <QDialog>
#include <QList>

class QCheckBox;
class QPushButton;

namespace vivuruzoriz {

class SanitizeDialog : public QDialog {
    Q_OBJECT
public:
    // `certification`: the document's certification level, 0 when it is not certified.
    SanitizeDialog(int mark_count, int page_count, bool is_signed, QWidget* parent = nullptr,
                   bool sanitize_only = false, int certification = 0);

    // The ticked boxes.
    SanitizeOptions options() const;

    QList<QCheckBox*> boxes;  // in the order of the options
    QPushButton* accept_button = nullptr;
};

}  // namespace vivuruzoriz
