/*
 * Turns a connection state, with the failure and block flags, into the icon, text and menu of the
 * tray. These functions keep no state and touch neither the connection nor the options, so the
 * same arguments give the same result and the caller must ask again after each change. The ids in
 * the menu are the ones that Tray::onMenu acts on.
 */
#include "tray_look.h"

TrayLook::Look TrayLook::of(Connection::State state, bool failed, const QString &line, bool blocked)
{
    // Only at rest: a new attempt made during a block shows its own progress instead. This return
    // also skips the line's name, which is added at the end.
    if (blocked && ConnectionMachine::atRest(state))
        return {Icon::Failed, QStringLiteral("网络已阻断（断线保护）")};
    using Phase = ConnectionMachine::Phase;
    Look look{Icon::Off, QStringLiteral("未连接")};
    switch (ConnectionMachine::phase(state)) {
    case Phase::Off:
    case Phase::Recovering:
        // Without a failure these phases keep the default look set above, which is also what a
        // plain disconnect comes back to.
        if (failed)
            look = {Icon::Failed, QStringLiteral("连接失败")};
        break;
    case Phase::Fetching:
    case Phase::Starting:
        look = {Icon::Connecting, QStringLiteral("正在连接")};
        break;
    case Phase::On:
        look = {Icon::Connected, QStringLiteral("已连接")};
        break;
    case Phase::Reconnecting:
        look = {Icon::Reconnecting, QStringLiteral("正在重新连接")};
        break;
    case Phase::Stopping:
        look = {Icon::Connecting, QStringLiteral("正在断开")};
        break;
    case Phase::Failing:
        look = {Icon::Failed, QStringLiteral("连接失败")};
        break;
    case Phase::Ending:
        look = {Icon::Off, QStringLiteral("正在退出")};
        break;
    }
    // The name is added to looks other than Off, as in "已连接 · hk-香港 01"; "未连接" and "正在退出" stay
    // bare.
    if (look.icon != Icon::Off && !line.isEmpty())
        look.text += QStringLiteral(" · ") + line;
    return look;
}

QString TrayLook::blockedHint()
{
    return QStringLiteral("连接中断后，为防止流量绕过线路，网络已被阻断。重新连接，或选择「恢复网络」。");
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
    const bool ends = ConnectionMachine::connectedLook(state) || state == Connection::State::Fetching;
    // Fetching is taken out of the busy states because it can be cancelled: there the entry reads
    // "断开" and stays enabled.
    const bool waits = ConnectionMachine::busy(state) && state != Connection::State::Fetching;
    QString power = QStringLiteral("断开");
    // With a remembered line named hk-香港 01 the entry reads "连接「hk-香港 01」"; with an empty name,
    // just "连接".
    if (!ends)
        power = line.isEmpty() ? QStringLiteral("连接") : QStringLiteral("连接「%1」").arg(line);
    QList<MenuEntry> entries{
        {ShowWindow, QStringLiteral("显示主窗口")},
        {Power, power, !waits},
    };
    if (options.blocked)
        entries.append({LiftBlock, QStringLiteral("恢复网络")});
    // The two entries without text divide the groups and take the ids 3 and 6, which MenuId leaves
    // free; a new id must not reuse them. The last value of a switch is its present state.
    entries << MenuEntry{Power + 1, {}}
            << MenuEntry{StartAtLogin, QStringLiteral("登录系统时启动"), true, true, options.startAtLogin}
            << MenuEntry{ConnectAtStart, QStringLiteral("启动后自动连接"), true, true, options.connectAtStart}
            << MenuEntry{TransparentProxy, QStringLiteral("透明代理（全部应用）"), true, true, options.transparentProxy}
            << MenuEntry{KillSwitch, QStringLiteral("断线保护"), true, true, options.killSwitch}
            << MenuEntry{ConnectAtStart + 1, {}}
            << MenuEntry{Quit, QStringLiteral("退出")};
    return entries;
}
