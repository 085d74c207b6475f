#pragma once
#include "vpn/system_proxy.h"

// Linux desktops: GNOME's proxy settings through gsettings, and KDE's kioslaverc through
// kwriteconfig6 (or kwriteconfig5) when XDG_CURRENT_DESKTOP is "KDE".
class DesktopProxy : public SystemProxy
{
    Q_OBJECT
public:
    using SystemProxy::SystemProxy;
    // Blanks the user's http, https and ftp proxy hosts (they would take web traffic from the
    // SOCKS proxy), then writes, then reads every value back: gsettings exits 0 even when
    // nothing was stored (no D-Bus session, for one).
    void enableSocks(const QString &host, quint16 port) override;
    // GNOME mode "none"; KDE ProxyType 0; the blanked hosts back.
    void clean() override;

private:
    void blankAndEnable(const QString &host, quint16 port, bool kde);
};
