/*
 * Maps a Failure to one Chinese sentence by its kind. The other fields are read only where the
 * kind gives them meaning: the port and its holder, the exit code, or the reason the transparent
 * mode is unavailable, which has its own switch. It keeps no state, so the same failure always
 * gives the same text.
 */
#include "failure_text.h"

namespace {
// Why the transparent mode is not on.
QString transparentReason(const Failure &f)
{
    using U = Failure::Unavailable;
    // Each reason is listed without a default, so a compiler that checks enum switches can point
    // out a new one left out here.
    switch (f.unavailable) {
    case U::NoPkexec:
        return QStringLiteral("系统中没有 pkexec");
    case U::NotInstalled:
        return QStringLiteral("透明代理组件未安装，请重新安装软件包");
    case U::NotAuthorised:
        return QStringLiteral("未获得授权");
    case U::WrongUser:
        return QStringLiteral("授权的用户与当前用户不符");
    case U::RulesFailed:
        return QStringLiteral("防火墙规则无法生效");
    case U::NoCoreGroup:
        return QStringLiteral("缺少 vorlune-core 用户组，请重新安装软件包");
    case U::HelperEnded:
        return QStringLiteral("透明代理组件意外退出");
    // Has no sentence of its own and falls through to the general text, where the exit code is the
    // only clue.
    case U::Other:
        break;
    }
    return QStringLiteral("透明代理组件出错（退出码 %1）").arg(f.exitCode);
}
}

QString FailureText::notice(const Failure &f)
{
    using Kind = Failure::Kind;
    switch (f.kind) {
    case Kind::NoConfiguration:
        return QStringLiteral("服务器未返回线路配置");
    case Kind::ConfigMalformed:
        return QStringLiteral("线路配置格式错误");
    case Kind::ConfigNoInbound:
        return QStringLiteral("线路配置中没有代理入口");
    case Kind::NoCoreDirectory:
        return QStringLiteral("无法准备加速器核心的运行目录");
    case Kind::CoreMissing:
        return QStringLiteral("找不到加速器核心");
    case Kind::CoreDataMissing:
        return QStringLiteral("找不到加速器核心的数据文件");
    case Kind::CoreNotWritten:
        return QStringLiteral("无法写入加速器核心文件");
    case Kind::PortTaken:
        // Goes by how much is known. Port 0 means no number to show, and the holder is then left
        // out too. With port 1080 and a holder the text names port, program and PID; without a
        // holder, only the port.
        if (f.port == 0)
            return QStringLiteral("加速器核心的端口已被其他程序占用");
        if (!f.holder.isEmpty())
            return QStringLiteral("端口 %1 已被 %2（PID %3）占用").arg(f.port).arg(f.holder).arg(f.holderPid);
        return QStringLiteral("端口 %1 已被其他程序占用").arg(f.port);
    case Kind::CoreCannotStart:
        return QStringLiteral("加速器核心无法启动");
    case Kind::CoreCrashed:
        return QStringLiteral("加速器核心意外终止");
    case Kind::CoreStopped:
        // Code 0 tells the user nothing about a cause, so it is left out; a stop with code 2 shows
        // it.
        return f.exitCode == 0 ? QStringLiteral("加速器核心已停止运行")
                               : QStringLiteral("加速器核心已停止运行（退出码 %1）").arg(f.exitCode);
    case Kind::CoreNotAnswering:
        return QStringLiteral("加速器核心未在端口 %1 上响应").arg(f.port);
    case Kind::ProxyNotSet:
        return QStringLiteral("无法设置系统代理");
    case Kind::ProxyNotRestored:
        return QStringLiteral("无法恢复原有的系统代理设置，下次启动时将重试");
    case Kind::TransparentUnavailable:
        return QStringLiteral("无法开启透明代理：") + transparentReason(f);
    }
    // Reached only by a value outside the cases above; the caller then gets an empty text.
    return {};
}
