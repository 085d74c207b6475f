#pragma once
#include <QObject>

// The client's two options of the desktop, off by default, kept in the preference store:
// starting at login (an autostart entry that starts the client in the tray) and connecting the
// remembered line at start. The window's settings sheet and the tray menu both change them.
class ShellOptions : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool startAtLogin READ startAtLogin WRITE setStartAtLogin NOTIFY changed)
    Q_PROPERTY(bool connectAtStart READ connectAtStart WRITE setConnectAtStart NOTIFY changed)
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

signals:
    void changed();

private:
    ShellOptions() = default;
};
