#pragma once
#include "dbus_menu.h"
#include "connection/connection.h"

#include <QList>
#include <QString>

// What the tray shows of the connection: an icon and a text per state, and the menu.
namespace TrayLook {
enum class Icon { Off, Connecting, Connected, Reconnecting, Failed };

struct Look
{
    Icon icon;
    QString text; // "已连接 · <line>"

    bool operator==(const Look &) const = default;
};

// failed: the latest connect or connection failed, and nothing was asked of it since.
// blocked: "断线保护" holds the network closed.
Look of(Connection::State state, bool failed, const QString &line, bool blocked = false);
// Why the network is held closed and how to open it: the tooltip under the look, and the
// notification that it closed.
QString blockedHint();
// "vorlune-connected" and so on: the icon's name in the client's icon theme.
QString iconName(Icon icon);

enum MenuId { ShowWindow = 1, Power, StartAtLogin = 4, ConnectAtStart, Quit = 7, TransparentProxy, LiftBlock, KillSwitch };
struct Options
{
    bool startAtLogin = false;
    bool connectAtStart = false;
    bool transparentProxy = false;
    bool killSwitch = false;
    bool blocked = false; // the network is held closed
};
QList<MenuEntry> menu(Connection::State state, const QString &line, const Options &options);
}
