#include "ui/services/clear_button.h"

#include <QEvent>
#include <QLineEdit>

namespace vivuruzoriz {
namespace {

class ClearButtonOnShow : public QObject {
public:
    explicit ClearButtonOnShow(QLineEdit* edit) : QObject(edit), edit_(edit) { edit->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Shown comes before the first paint: the text leaves room for the button from the start.
        if (watched == edit_ && event->type() == QEvent::Show) {
            edit_->removeEventFilter(this);
            edit_->setClearButtonEnabled(true);
            deleteLater();
        }
        return false;
    }

private:
    QLineEdit* edit_;
};

}  // namespace

void clear_button_when_shown(QLineEdit* edit)
{
    if (edit->isVisible())
        edit->setClearButtonEnabled(true);
    else
        new ClearButtonOnShow(edit);
}

}  // namespace vivuruzoriz
