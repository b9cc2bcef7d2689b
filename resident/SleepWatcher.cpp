/*
 * Turns logind's PrepareForSleep signal into a resume callback; a missing or failed bus connection
 * only leaves watching_ false, and no callback comes.
 */
#include "resident/SleepWatcher.h"

CSleepWatcher::CSleepWatcher(QDBusConnection bus, const QString& service, std::function<void()> resumed,
                             QObject* parent)
    : QObject(parent), resumed_(std::move(resumed))
{
    watching_ = bus.isConnected()
                && bus.connect(service, QStringLiteral("/org/freedesktop/login1"),
                               QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                               this, SLOT(OnPrepareForSleep(bool)));
}

void CSleepWatcher::OnPrepareForSleep(bool goingToSleep)
{
    // True announces the sleep itself, so only false calls back.
    if (!goingToSleep && resumed_)
        resumed_();
}
