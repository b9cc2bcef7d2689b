#include "resident/MonitorsWatcher.h"

CMonitorsWatcher::CMonitorsWatcher(QDBusConnection bus, std::function<void()> changed, QObject* parent)
    : QObject(parent), changed_(std::move(changed))
{
    // Only Mutter's own name is believed: anybody on the bus may emit a signal.
    watching_ = bus.isConnected()
                && bus.connect(QStringLiteral("org.gnome.Mutter.DisplayConfig"),
                               QStringLiteral("/org/gnome/Mutter/DisplayConfig"),
                               QStringLiteral("org.gnome.Mutter.DisplayConfig"), QStringLiteral("MonitorsChanged"),
                               this, SLOT(OnMonitorsChanged()));
}

void CMonitorsWatcher::OnMonitorsChanged()
{
    if (changed_)
        changed_();
}
