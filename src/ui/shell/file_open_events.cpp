/*
 * Catches FileOpen events as an event filter and passes each path to the handler, or keeps it in a
 * list until set_handler supplies one.
 */
#include "ui/shell/file_open_events.h"

#include <QFileOpenEvent>

namespace vivuruzoriz {

FileOpenEvents::FileOpenEvents(QObject* parent) : QObject(parent) {}

bool FileOpenEvents::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::FileOpen)
        return QObject::eventFilter(watched, event);
    const QString file = static_cast<QFileOpenEvent*>(event)->file();
    if (!file.isEmpty()) {
        if (handler_)
            handler_({file});
        else
            waiting_.append(file);
    }
    return true;
}

void FileOpenEvents::set_handler(Handler handler)
{
    handler_ = std::move(handler);
    // Emptied before the call, so a handler that comes back here gets nothing twice.
    const QStringList paths = std::exchange(waiting_, {});
    if (!paths.isEmpty() && handler_)
        handler_(paths);
}

}  // namespace vivuruzoriz
