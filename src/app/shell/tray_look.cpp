#include "tray_look.h"

namespace {
bool connectedLook(Connection::State state)
{
    return state == Connection::State::Starting || state == Connection::State::On || state == Connection::State::Reconnecting
           || state == Connection::State::Stopping;
}
}

TrayLook::Look TrayLook::of(Connection::State state, bool failed, const QString &line)
{
    Look look{Icon::Off, QStringLiteral("未连接")};
    switch (state) {
    case Connection::State::Off:
    case Connection::State::Recovering:
        if (failed)
            look = {Icon::Failed, QStringLiteral("连接失败")};
        break;
    case Connection::State::Fetching:
    case Connection::State::Starting:
        look = {Icon::Connecting, QStringLiteral("正在连接")};
        break;
    case Connection::State::On:
        look = {Icon::Connected, QStringLiteral("已连接")};
        break;
    case Connection::State::Reconnecting:
        look = {Icon::Reconnecting, QStringLiteral("正在重新连接")};
        break;
    case Connection::State::Stopping:
        look = {Icon::Connecting, QStringLiteral("正在断开")};
        break;
    case Connection::State::Failing:
        look = {Icon::Failed, QStringLiteral("连接失败")};
        break;
    case Connection::State::Ending:
        look = {Icon::Off, QStringLiteral("正在退出")};
        break;
    }
    if (look.icon != Icon::Off && !line.isEmpty())
        look.text += QStringLiteral(" · ") + line;
    return look;
}

QString TrayLook::iconName(Icon icon)
{
    switch (icon) {
    case Icon::Off:
        return QStringLiteral("vorlune-off");
    case Icon::Connecting:
        return QStringLiteral("vorlune-connecting");
    case Icon::Connected:
        return QStringLiteral("vorlune-connected");
    case Icon::Reconnecting:
        return QStringLiteral("vorlune-reconnecting");
    case Icon::Failed:
        return QStringLiteral("vorlune-failed");
    }
    return {};
}

QList<MenuEntry> TrayLook::menu(Connection::State state, const QString &line, const Options &options)
{
    // The power button's action: a fetch is cancelled, a connection ended; it waits while a
    // disconnect, a failure or the run's ending is cleaned up.
    const bool ends = connectedLook(state) || state == Connection::State::Fetching;
    const bool waits = state == Connection::State::Stopping || state == Connection::State::Failing
                       || state == Connection::State::Recovering || state == Connection::State::Ending;
    QString power = QStringLiteral("断开");
    if (!ends)
        power = line.isEmpty() ? QStringLiteral("连接") : QStringLiteral("连接「%1」").arg(line);
    return {
        {ShowWindow, QStringLiteral("显示主窗口")},
        {Power, power, !waits},
        {Power + 1, {}},
        {StartAtLogin, QStringLiteral("登录系统时启动"), true, true, options.startAtLogin},
        {ConnectAtStart, QStringLiteral("启动后自动连接"), true, true, options.connectAtStart},
        {TransparentProxy, QStringLiteral("透明代理（全部应用）"), true, true, options.transparentProxy},
        {ConnectAtStart + 1, {}},
        {Quit, QStringLiteral("退出")},
    };
}
