#pragma once
#include "vpn/system_proxy.h"

// Linux desktops: GNOME's proxy settings through gsettings, and KDE's kioslaverc through
// kwriteconfig5 when XDG_CURRENT_DESKTOP is "KDE".
class DesktopProxy : public SystemProxy
{
    Q_OBJECT
public:
    using SystemProxy::SystemProxy;
    // Writes, then reads every value back: gsettings exits 0 even when nothing was stored
    // (no D-Bus session, for one).
    void enableSocks(const QString &host, quint16 port) override;
    // GNOME mode "none"; KDE ProxyType 0.
    void clean() override;
};
