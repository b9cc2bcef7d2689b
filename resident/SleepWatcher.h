#pragma once

// Resume from sleep: logind's PrepareForSleep(false) on the system bus. A
// session without a system bus (a container, a test) simply gets no resume
// events.

#include <QDBusConnection>
#include <QObject>

#include <functional>

class CSleepWatcher : public QObject {
    Q_OBJECT
public:
    // `resumed` runs on the thread of this object's event loop. `service`
    // names the only sender believed (logind's "org.freedesktop.login1" on
    // the system bus: anybody may emit a signal there); empty accepts any
    // sender, for a private bus.
    CSleepWatcher(QDBusConnection bus, const QString& service, std::function<void()> resumed,
                  QObject* parent = nullptr);

    // True when the bus is connected and the signal subscribed.
    bool Watching() const { return watching_; }

private slots:
    void OnPrepareForSleep(bool goingToSleep);

private:
    std::function<void()> resumed_;
    bool watching_ = false;
};
