#pragma once
#include "status_notifier_item.h"
#include "tray_look.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QWindow>
#include <functional>

class Connection;
class ShellOptions;

// The client's window as the desktop shell drives it.
struct ShellWindow
{
    QPointer<QWindow> window;
    std::function<void()> raise;    // shown, out of the minimised state, in front
    std::function<void()> minimize; // to the taskbar, where no tray shows the client
};

// The client's tray icon: the connection's state as icon and tooltip, activating shows or hides
// the window, and a menu with the power button's action, the desktop options and the way out.
class Tray : public QObject
{
    Q_OBJECT
public:
    Tray(Connection &connection, ShellOptions &options, ShellWindow window, QObject *parent = nullptr);

    void start();
    bool shown() const { return m_item.shown(); }
    bool settled() const { return m_item.settled(); }
    // The power button's action from outside the window: without a line to connect the window
    // shows, with the notice to choose one.
    void pressPower();
    void connectRemembered();
    // The window is in front of the user: visible, not minimised and active.
    bool windowInFront() const;

signals:
    void shownChanged(bool shown);
    void settledChanged();
    void quitRequested();

private:
    void update();
    void onActivated();
    void onMenu(int id);
    void raiseWithoutLine();
    SniPixmaps pixmaps(TrayLook::Icon icon);

    Connection &m_connection;
    ShellOptions &m_options;
    ShellWindow m_window;
    StatusNotifierItem m_item;
    QString m_themePath;
    QHash<int, SniPixmaps> m_pixmaps;
    bool m_failed = false;
};
