/*
 * Sends desktop notifications over D-Bus. The methods named for events choose a Kind and the texts
 * and pass them to notify(), which asks admit() before it builds the call. admit() looks at the
 * window first and then at the per-kind limit, so asking has an effect: a yes uses up the kind's
 * turn. The call is asynchronous, and only the first failure is logged.
 */
#include "notification_center.h"
#include "base/log.h"
#include "tray_look.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QVariantMap>

bool PerKindLimit::take(int kind, qint64 nowMs)
{
    // With a window of 60000 ms, one taken at 5000 blocks its kind through 64999, and 65000 is let
    // through. Refused ones are not stored, so repeated attempts do not lengthen the wait.
    const auto last = m_last.constFind(kind);
    if (last != m_last.constEnd() && nowMs - *last < m_windowMs)
        return false;
    m_last.insert(kind, nowMs);
    return true;
}

NotificationCenter::NotificationCenter(Options options, QDBusConnection bus, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_bus(bus)
{
    m_clock.start();
    if (!m_options.nowMs)
        m_options.nowMs = [this] { return m_clock.elapsed(); };
}

void NotificationCenter::connectionEnded(const QString &summary, const QString &notice)
{
    // Different summaries share one kind, so a second ending within a minute is dropped even when
    // its text differs.
    notify(Kind::Ended, summary, notice);
}

void NotificationCenter::restored()
{
    notify(Kind::Restored, QStringLiteral("已恢复连接"), {});
}

void NotificationCenter::degraded(const QString &notice)
{
    notify(Kind::Degraded, QStringLiteral("透明代理未开启"), notice);
}

void NotificationCenter::blocked()
{
    notify(Kind::Blocked, QStringLiteral("网络已阻断"), TrayLook::blockedHint());
}

QString NotificationCenter::namesOutsideText()
{
    return QStringLiteral("系统经 systemd-resolved 解析域名，域名查询不经透明代理");
}

void NotificationCenter::namesOutside()
{
    notify(Kind::NamesOutside, QStringLiteral("域名解析不经线路"), namesOutsideText());
}

void NotificationCenter::gaveUp(const QString &notice)
{
    notify(Kind::GaveUp, QStringLiteral("无法恢复连接"), notice);
}

void NotificationCenter::autoConnectFailed(const QString &notice)
{
    notify(Kind::AutoConnectFailed, QStringLiteral("自动连接失败"), notice);
}

QString NotificationCenter::bodyText(const QString &plain)
{
    // The ampersand goes first, or it would escape the entities written after it: a<b has to
    // become a&lt;b, not a&amp;lt;b.
    QString out = plain;
    return out.replace(u'&', QStringLiteral("&amp;")).replace(u'<', QStringLiteral("&lt;")).replace(u'>', QStringLiteral("&gt;"));
}

bool NotificationCenter::admit(Kind kind)
{
    if (m_options.windowActive && m_options.windowActive())
        return false; // the window says it; such a moment counts for nothing
    return m_limit.take(int(kind), m_options.nowMs());
}

void NotificationCenter::notify(Kind kind, const QString &summary, const QString &body)
{
    // The bus is tested first, so that a missing one does not use up the kind's turn.
    if (!m_bus.isConnected() || !admit(kind))
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    if (!m_options.desktopEntry.isEmpty())
        hints.insert(QStringLiteral("desktop-entry"), m_options.desktopEntry);
    // Id 0 makes a new notification instead of replacing one, and -1 leaves the time on screen to
    // the server.
    call << QString::fromUtf8(kAppName) << uint(0) << m_options.iconPath << summary << bodyText(body) << QStringList() << hints
         << int(-1);
    auto *pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *answer) {
        answer->deleteLater();
        if (answer->isError() && !std::exchange(m_saidUnavailable, true))
            Log::line(QStringLiteral("Desktop notifications are not available: ") + answer->error().message());
    });
}
