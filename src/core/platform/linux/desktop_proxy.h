#pragma once
#include "desktop/system_proxy.h"

#include <memory>

struct CommandResult;

// Linux desktops: GNOME's proxy settings written to dconf as one change set and read back
// through gsettings (written through gsettings where dconf does not take them or is not
// GSettings' store), and KDE's kioslaverc through kwriteconfig6 (or kwriteconfig5) when
// XDG_CURRENT_DESKTOP is "KDE".
class DesktopProxy : public SystemProxy
{
    Q_OBJECT
public:
    using SystemProxy::SystemProxy;
    // Saves the user's whole setting first (mode, automatic configuration, SOCKS proxy, the
    // http, https and ftp hosts, which would otherwise take web traffic from the SOCKS proxy),
    // then writes, then reads every value back: gsettings exits 0 even when nothing was stored
    // (no D-Bus session, for one).
    void enableSocks(const QString &host, quint16 port) override;
    // Reads the user's setting already, for the enable step that follows.
    void prepare() override;
    // Writes the saved setting back and reads it back.
    void clean() override;
    bool cleanNow() override;
    // A record of an earlier version holds only the blanked hosts: those runs switched the
    // proxy off at the end, so that is what is put back for the rest.
    void setSaved(const QVariantMap &values, bool changed) override;

private:
    struct Ahead;
    void saveAndChange(const QList<CommandResult> &results, const QString &host, quint16 port, bool kde);
    void change(const QString &host, quint16 port, bool kde);
    void apply(const QString &host, quint16 port, bool kde);

    std::shared_ptr<Ahead> m_ahead;
};
