#pragma once
#include <QObject>

class Connection;

// The client's options of the desktop, off by default, kept in the preference store: starting
// at login (an autostart entry that starts the client in the tray), connecting the remembered
// line at start, and the transparent mode (every program through the line, from the next
// connect) with its "断线保护" (a failed connection leaves the network closed). The window's
// settings sheet and the tray menu both change them, and both say when the network is closed.
class ShellOptions : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool startAtLogin READ startAtLogin WRITE setStartAtLogin NOTIFY changed)
    Q_PROPERTY(bool connectAtStart READ connectAtStart WRITE setConnectAtStart NOTIFY changed)
    Q_PROPERTY(bool transparentProxy READ transparentProxy WRITE setTransparentProxy NOTIFY changed)
    Q_PROPERTY(bool killSwitch READ killSwitch WRITE setKillSwitch NOTIFY changed)
    Q_PROPERTY(bool networkBlocked READ networkBlocked NOTIFY changed)
    Q_PROPERTY(bool transparentCarriesUdp READ transparentCarriesUdp CONSTANT)
public:
    static constexpr char kStartAtLoginKey[] = "startAtLogin";
    static constexpr char kConnectAtStartKey[] = "connectAtStart";

    static ShellOptions &instance();

    // On only while the autostart entry is there too: a desktop's own tool may have removed it.
    bool startAtLogin() const;
    // Writes or removes the autostart entry; the option keeps its value when that fails.
    void setStartAtLogin(bool on);
    bool connectAtStart() const;
    void setConnectAtStart(bool on);
    bool transparentProxy() const;
    // Only while not connected, as with the proxy mode: otherwise the notice to disconnect first.
    void setTransparentProxy(bool on);
    // Whether the mode takes UDP and IPv6 through the line too (TPROXY), or refuses or passes
    // them as its hint says.
    bool transparentCarriesUdp() const;
    bool killSwitch() const;
    // From the next connect; turned off, it also opens a network it holds closed now.
    void setKillSwitch(bool on);
    // A failed connection left the network closed.
    bool networkBlocked() const;
    // Opens it: the disconnect of a connection that is already off.
    Q_INVOKABLE void liftBlock();
    // Says when the connection's network closes and opens (networkBlocked).
    void follow(Connection &connection);

signals:
    void changed();

private:
    ShellOptions() = default;
};
