#pragma once
#include "auto_connect.h"
#include "notification_center.h"
#include "tray.h"

#include <QObject>

class Connection;
struct ServiceRefusal;

// The client's presence on the desktop beside its window: the tray icon, the notifications, and
// the connect at start. It presents the connection as the window does, for when the window is
// hidden or behind others.
class DesktopShell : public QObject
{
    Q_OBJECT
public:
    // The client's plain icon, 64 px: the notifications' image and the window's icon.
    static constexpr const char *kAppIconKey = "assets/tray/hicolor/64x64/apps/vorlune.png";

    DesktopShell(Connection &connection, ShellWindow window, QObject *parent = nullptr);

    // hidden: the window stays hidden when a tray shows the icon, minimised otherwise.
    void start(bool hidden);
    Tray &tray() { return m_tray; }
    NotificationCenter &notifications() { return m_notifications; }

signals:
    void trayShownChanged(bool shown);
    void quitRequested();

private:
    void onFailed(const QString &notice);
    void onRefused(const ServiceRefusal &refusal);

    Connection &m_connection;
    ShellWindow m_window;
    Tray m_tray;
    NotificationCenter m_notifications;
    AutoConnect m_autoConnect;
};
