#pragma once
#include "desktop/system_proxy.h"

// macOS, through the networksetup command. Plain QProcess code, so it builds everywhere
// and is tested with a fake networksetup.
class NetworkSetupProxy : public SystemProxy
{
    Q_OBJECT
public:
    using SystemProxy::SystemProxy;
    // The SOCKS proxy of the service "Wi-Fi" only.
    void enableSocks(const QString &host, quint16 port) override;
    // Every enabled service, one after another: automatic, web, secure web and SOCKS proxy
    // off, the four at once.
    void clean() override;

private:
    void cleanServices(QStringList services, QStringList failures);
};
