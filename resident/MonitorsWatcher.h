#pragma once

// Display changes that Qt's screen signals may miss: GNOME's Mutter announces
// every new monitor configuration (a monitor plugged, a scale or the layout
// changed) with MonitorsChanged on the session bus. A scale change leaves
// the logical geometry Qt reports alone when the mode changes with it, yet
// changes the pixels the wallpaper is drawn at. Elsewhere there is no such
// service and nothing is heard.

#include <QDBusConnection>
#include <QObject>

#include <functional>

class CMonitorsWatcher : public QObject {
    Q_OBJECT
public:
    // `changed` runs on the thread of this object's event loop.
    CMonitorsWatcher(QDBusConnection bus, std::function<void()> changed, QObject* parent = nullptr);

    // True when the bus is connected and the signal subscribed.
    bool Watching() const { return watching_; }

private slots:
    void OnMonitorsChanged();

private:
    std::function<void()> changed_;
    bool watching_ = false;
};
