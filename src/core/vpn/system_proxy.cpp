/*
 * Logs whether switching the SOCKS proxy on worked, then emits the result.
 */
#include "system_proxy.h"

#include "utils/log.h"

void SystemProxy::reportEnabled(bool ok, const QString &reason)
{
    Log::line(ok ? QStringLiteral("Sock代理已成功开启") : QString(QStringLiteral("开启Sock代理失败：") + reason));
    emit enableFinished(ok, reason);
}
