/*
 * Keeps the user's own proxy values in m_saved until they are reported back in place, and tells
 * each outcome by log line and signal.
 */
#include "system_proxy.h"

#include "base/log.h"

void SystemProxy::setSaved(const QVariantMap &values, bool)
{
    m_saved = values;
}

void SystemProxy::announceSaving(std::function<void()> change)
{
    emit saving(m_saved);
    if (m_keep)
        m_keep(std::move(change));
    else
        change();
}

void SystemProxy::reportEnabled(bool ok, const QString &reason)
{
    Log::line(ok ? QStringLiteral("Sock代理已成功开启") : QString(QStringLiteral("开启Sock代理失败：") + reason));
    emit enableFinished(ok, reason);
}

void SystemProxy::reportCleaned(bool ok, const QString &reason)
{
    // After a failure m_saved stays as it is, so a later clean() still has the values.
    if (ok)
        m_saved.clear();
    else
        Log::line(QStringLiteral("The user's proxy setting could not be put back: ") + reason);
    emit cleanFinished(ok, reason);
}
