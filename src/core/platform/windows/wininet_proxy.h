#pragma once
#include "desktop/system_proxy.h"

// Windows: the per-user Internet Options proxy, set through WinINet (what browsers and the
// system's HTTP stack follow). Covers the LAN settings, not dial-up or VPN entries.
class WinInetProxy : public SystemProxy
{
    Q_OBJECT
public:
    using SystemProxy::SystemProxy;
    // Saves the user's setting (flags, server, bypass list, automatic configuration) first.
    void enableSocks(const QString &host, quint16 port) override;
    // Puts it back.
    void clean() override;
    void setSaved(const QVariantMap &values, bool changed) override;
};
