#include "shell_options.h"
#include "autostart.h"
#include "base/log.h"
#include "shared/overlay.h"
#include "connection/connection.h"
#include "desktop/transparent_rules.h"

#include <QCoreApplication>
#include <QSettings>

namespace {
QSettings preferences()
{
    return QSettings(QStringLiteral("Vorlune"), QStringLiteral("VorluneVPN"));
}

bool stored(const char *key)
{
    return preferences().value(QString::fromLatin1(key), false).toBool();
}

void store(const char *key, bool on)
{
    QSettings s = preferences();
    s.setValue(QString::fromLatin1(key), on);
    s.sync();
}
}

ShellOptions &ShellOptions::instance()
{
    static ShellOptions options;
    return options;
}

bool ShellOptions::startAtLogin() const
{
    return stored(kStartAtLoginKey) && Autostart::exists();
}

void ShellOptions::setStartAtLogin(bool on)
{
    QString error;
    if (on ? Autostart::write(QCoreApplication::applicationFilePath(), &error) : Autostart::remove(&error)) {
        store(kStartAtLoginKey, on);
        Log::line(QStringLiteral("Start at login: ") + (on ? QStringLiteral("on, ") : QStringLiteral("off, "))
                  + Autostart::filePath());
    } else {
        Log::line(QStringLiteral("Start at login could not be changed: ") + error);
    }
    emit changed(); // also when it failed: a switch that moved goes back
}

bool ShellOptions::connectAtStart() const
{
    return stored(kConnectAtStartKey);
}

void ShellOptions::setConnectAtStart(bool on)
{
    store(kConnectAtStartKey, on);
    emit changed();
}

bool ShellOptions::transparentProxy() const
{
    return stored(TransparentRules::kOptionKey);
}

void ShellOptions::setTransparentProxy(bool on)
{
    if (Connection::instance().phase() != Connection::Phase::Off) {
        Overlay::instance().showInfo(QStringLiteral("请先关闭加速后切换透明代理"));
    } else if (on != transparentProxy()) {
        store(TransparentRules::kOptionKey, on);
        Log::line(QStringLiteral("Transparent mode: ") + (on ? QStringLiteral("on") : QStringLiteral("off"))
                  + QStringLiteral(" from the next connect"));
    }
    emit changed(); // also when refused: a switch that moved goes back
}
