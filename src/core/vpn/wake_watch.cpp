/*
 * Turns two system events, the end of a suspend and the return of reachability, into the one
 * signal checkDue(), which does not tell them apart.
 */
#include "wake_watch.h"
#include "base/log.h"

#include <QDBusConnection>
#include <QNetworkInformation>

WakeWatch::WakeWatch(QObject *parent)
    : QObject(parent)
{
    QDBusConnection::systemBus().connect(QStringLiteral("org.freedesktop.login1"),
                                         QStringLiteral("/org/freedesktop/login1"),
                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                         QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
    // instance() is null until a backend has been loaded, so the connection is made inside this
    // branch.
    if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, this,
                [this](QNetworkInformation::Reachability reachability) {
                    if (reachability == QNetworkInformation::Reachability::Online)
                        emit checkDue();
                });
    }
}

void WakeWatch::onPrepareForSleep(bool sleeping)
{
    // logind sends true before the suspend and false after it; the core is checked after it.
    if (sleeping)
        return;
    Log::line(QStringLiteral("Resumed from suspend: checking the core"));
    emit checkDue();
}
