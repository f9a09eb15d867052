/*
 * Swaps in a Qt message handler for the object's lifetime and keeps the texts in one static list,
 * which a new catcher clears and which can still be read after the catcher is gone.
 */
#pragma once
// Collects the Qt warnings logged while it lives.
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace vivuruzoriz::test {

class WarningCatcher {
public:
    WarningCatcher()
    {
        messages().clear();
        previous_ = qInstallMessageHandler(&WarningCatcher::handler);
    }
    ~WarningCatcher() { qInstallMessageHandler(previous_); }
    WarningCatcher(const WarningCatcher&) = delete;
    WarningCatcher& operator=(const WarningCatcher&) = delete;

    static QStringList& messages()
    {
        static QStringList list;
        return list;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& msg)
    {
        // Other kinds of message are dropped, not passed to the previous handler.
        if (type == QtWarningMsg)
            messages() << msg;
    }
    QtMessageHandler previous_ = nullptr;
};

}  // namespace vivuruzoriz::test
