/*
 * Reads and writes the desktop switches straight through QSettings, with no cached copy, so a
 * getter sees what the store holds at that moment. Setters apply the outside effect first where
 * there is one, then store, then emit the single changed signal that the notifying properties
 * share, so a listener has to re-read the values it shows. The blocked state is not stored here:
 * it is asked of Connection, and follow passes its changes on.
 */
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
    // Writes the value out now instead of at a later pass of the event loop, so it outlasts an
    // early end of the process.
    s.sync();
}
}

ShellOptions &ShellOptions::instance()
{
    static ShellOptions options;
    return options;
}

void ShellOptions::follow(Connection &connection)
{
    // Connection::changed covers more than the block, so the lambda keeps the last value and
    // passes on only its flips: false, true, true, false emits twice. The copy starts as false, so
    // a block already in place is reported at the first change.
    connect(&connection, &Connection::changed, this, [this, &connection, blocked = false]() mutable {
        if (std::exchange(blocked, connection.blocked()) != connection.blocked())
            emit changed();
    });
}

bool ShellOptions::startAtLogin() const
{
    return stored(kStartAtLoginKey) && Autostart::exists();
}

void ShellOptions::setStartAtLogin(bool on)
{
    QString error;
    // The entry goes first and the flag follows only on success, so the stored flag does not claim
    // an entry that could not be written.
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

bool ShellOptions::transparentCarriesUdp() const
{
    return TransparentRules::tproxyAvailable();
}

bool ShellOptions::killSwitch() const
{
    return stored(TransparentRules::kHoldKey);
}

void ShellOptions::setKillSwitch(bool on)
{
    if (on != killSwitch()) {
        store(TransparentRules::kHoldKey, on);
        Log::line(QStringLiteral("\"断线保护\": %1 from the next connect").arg(on ? QStringLiteral("on") : QStringLiteral("off")));
    }
    // Outside the comparison above, so turning it off opens a blocked network even when the stored
    // value was off already.
    if (!on && networkBlocked())
        liftBlock();
    emit changed();
}

bool ShellOptions::networkBlocked() const
{
    return Connection::instance().blocked();
}

void ShellOptions::liftBlock()
{
    // closeVpn is the ordinary disconnect, so without this check a stray call would end a working
    // connection.
    if (!networkBlocked())
        return;
    Log::line(QStringLiteral("The user opens the network that \"断线保护\" held closed"));
    Connection::instance().closeVpn();
}
