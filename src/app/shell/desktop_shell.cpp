/*
 * Routes the connection's signals to the tray, the notifications and the window, and sets off the
 * connect at start. Failures go through onFailed(), which picks the notification from the last
 * transition; refusals go through onRefused(), which offers them to m_autoConnect first. The
 * window pointer is tested before its state is read, and a missing window counts as not active.
 * m_autoConnect calls into m_tray, so m_tray is declared before it and outlives it.
 */
#include "desktop_shell.h"
#include "home/failure_text.h"
#include "shell_options.h"
#include "service/http/base_res.h"
#include "shared/overlay.h"
#include "shared/refusal_text.h"
#include "service/session.h"
#include "core_process/assets.h"
#include "connection/connection.h"

DesktopShell::DesktopShell(Connection &connection, ShellWindow window, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
    , m_window(window)
    , m_tray(connection, ShellOptions::instance(), window)
    , m_notifications({[this] { return m_window.window && m_window.window->isActive(); },
                       Assets::path(QString::fromLatin1(kAppIconKey)),
                       QStringLiteral(VORLUNE_APP_ID),
                       {}})
    , m_autoConnect(connection, [this] { m_tray.connectRemembered(); })
{
    connect(&m_tray, &Tray::shownChanged, this, [this](bool shown) {
        // A panel that goes away must not take the only way back to a hidden window with it.
        if (!shown && m_window.window && !m_window.window->isVisible())
            m_window.minimize();
        emit trayShownChanged(shown);
    });
    connect(&m_tray, &Tray::quitRequested, this, &DesktopShell::quitRequested);
    ShellOptions::instance().follow(connection);
    connect(&connection, &Connection::restored, &m_notifications, &NotificationCenter::restored);
    connect(&connection, &Connection::heldClosed, &m_notifications, &NotificationCenter::blocked);
    // Said once: in the window when it is in front, else as a notification.
    connect(&connection, &Connection::namesOutsideTheLine, this, [this] {
        if (m_window.window && m_window.window->isActive())
            Overlay::instance().showInfo(NotificationCenter::namesOutsideText());
        else
            m_notifications.namesOutside();
    });
    connect(&connection, &Connection::failed, this, [this](const Failure &failure) { onFailed(FailureText::notice(failure)); });
    connect(&connection, &Connection::refused, this, &DesktopShell::onRefused);
    connect(&connection, &Connection::degraded, this,
            [this](const Failure &why) { m_notifications.degraded(FailureText::notice(why)); });
    // Whichever call found the session expired, the login screen needs the user.
    connect(&Session::instance(), &Session::expired, this, [this] { m_window.raise(); });
    connect(&m_autoConnect, &AutoConnect::gaveUp, &m_notifications, &NotificationCenter::autoConnectFailed);
}

void DesktopShell::start(bool hidden)
{
    // Connected before m_tray.start(), so a signal sent within that call is not missed. It fires
    // once, for the first settling; a tray icon that goes away later is handled by the
    // shownChanged connection made in the constructor.
    if (hidden) {
        connect(&m_tray, &Tray::settledChanged, this, [this] {
            if (!m_tray.shown())
                m_window.minimize();
        }, Qt::SingleShotConnection);
    }
    m_tray.start();
    if (ShellOptions::instance().connectAtStart())
        m_autoConnect.start();
}

void DesktopShell::onFailed(const QString &notice)
{
    if (m_connection.phase() == Connection::Phase::Ending)
        return; // the run is going
    // A failure out of reconnecting (and its clean-up's) is the restart giving up.
    const Connection::Transition last = m_connection.lastTransition();
    // Reconnecting to Failing counts as giving up, and so does a last transition that ends in a
    // reconnecting state. Failing reached from another state does not, and wasOn() then chooses
    // between a lost connection and a failed one.
    if (ConnectionMachine::reconnecting(last.to)
        || (last.to == Connection::State::Failing && ConnectionMachine::reconnecting(last.from)))
        m_notifications.gaveUp(notice);
    else
        m_notifications.connectionEnded(m_connection.wasOn() ? QStringLiteral("连接已断开") : QStringLiteral("连接失败"), notice);
}

void DesktopShell::onRefused(const ServiceRefusal &refusal)
{
    // takeRefusal() also acts on the refusal, so it is called once and before anything is shown. A
    // claimed refusal is silent here: a retry needs no word, and giving up is told through
    // gaveUp(). An expired session is left out too, because the connection to Session::expired
    // raises the window for it.
    const bool atStart = m_autoConnect.takeRefusal(refusal);
    if (!atStart && refusal.kind != ServiceRefusal::Kind::SessionExpired)
        m_notifications.connectionEnded(QStringLiteral("连接失败"), refusalText(refusal));
}
