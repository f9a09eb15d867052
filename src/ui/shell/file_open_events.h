#pragma once
// Files the desktop hands to the running program as events (macOS's Finder does so; the
// filter is installed everywhere). They wait until the start-up has a window for them.
#include <QObject>
#include <QStringList>

#include <functional>

namespace vivuruzoriz {

class FileOpenEvents : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<void(const QStringList& paths)>;

    explicit FileOpenEvents(QObject* parent = nullptr);

    // Consumes every FileOpen event; other events pass on.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // From now on files go to the handler; those that waited go first, in one call.
    void set_handler(Handler handler);

    const QStringList& waiting() const { return waiting_; }

private:
    QStringList waiting_;
    Handler handler_;
};

}  // namespace vivuruzoriz
