/*
 * Joins the connection, the options and the window to the tray item. Changes of the connection run
 * through update, which turns the state into a look and hands it to the item; changes of the
 * options only rebuild the menu. In the other direction, clicks and menu ids come back from the
 * item and become calls on the window, the options or PowerAction. The tray keeps one piece of
 * state of its own, whether the latest attempt failed.
 */
#include "tray.h"
#include "home/failure_text.h"
#include "home/power_action.h"
#include "shell_options.h"
#include "shared/QivCommon.h"
#include "core_process/assets.h"
#include "connection/connection.h"

#include <QImage>

namespace {
// The name of the remembered line as the home screen's cards show it ("hk-香港 01").
QString lineName()
{
    return QivCommon::getStorage(QString::fromLatin1(kDefRegionKey)).value_or(QString());
}

bool hasRememberedLine()
{
    return QivCommon::getStorage().has_value();
}
}

// The connection and the options are held by reference and must outlive the tray. The menu lambda
// reads them each time it is called, so a refresh needs no data passed along; m_item is declared
// after both members that it uses.
Tray::Tray(Connection &connection, ShellOptions &options, ShellWindow window, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
    , m_options(options)
    , m_window(std::move(window))
    , m_item({QStringLiteral(VORLUNE_APP_ID), QStringLiteral("Vorlune加速器"), Assets::path(QStringLiteral("assets/tray"))},
             [this] {
                 return TrayLook::menu(m_connection.state(), lineName(),
                                       {m_options.startAtLogin(), m_options.connectAtStart(), m_options.transparentProxy(),
                                        m_options.killSwitch(), m_connection.blocked()});
             })
{
    m_themePath = m_item.identity().iconThemePath;
    connect(&m_item, &StatusNotifierItem::shownChanged, this, &Tray::shownChanged);
    connect(&m_item, &StatusNotifierItem::settledChanged, this, &Tray::settledChanged);
    connect(&m_item, &StatusNotifierItem::activated, this, &Tray::onActivated);
    connect(&m_item.menu(), &DBusMenu::triggered, this, &Tray::onMenu);
    // The connection's state alone does not keep a failure once it is back at rest, so m_failed
    // remembers it until a new fetch begins.
    connect(&connection, &Connection::changed, this, [this] {
        if (m_connection.phase() == Connection::Phase::Fetching)
            m_failed = false; // a new try
        update();
    });
    connect(&connection, &Connection::failed, this, [this] {
        m_failed = true;
        update();
    });
    // A refused attempt looks the same as a failed one in the tray.
    connect(&connection, &Connection::refused, this, [this] {
        m_failed = true;
        update();
    });
    connect(&options, &ShellOptions::changed, this, [this] { m_item.menu().refresh(); });
}

void Tray::start()
{
    // The look is set before the item is exported, so the first panel to read it does not get an
    // empty icon.
    update();
    m_item.start();
}

void Tray::update()
{
    const TrayLook::Look look = TrayLook::of(m_connection.state(), m_failed, lineName(), m_connection.blocked());
    SniLook sni;
    sni.iconName = TrayLook::iconName(look.icon);
    sni.icon = pixmaps(look.icon);
    sni.toolTipTitle = look.text;
    // The block outranks the last failure, and its hint stays in the tooltip even while the look
    // shows a new attempt in progress.
    if (m_connection.blocked())
        sni.toolTipText = TrayLook::blockedHint();
    else if (look.icon == TrayLook::Icon::Failed && m_connection.lastFailure())
        sni.toolTipText = FailureText::notice(*m_connection.lastFailure());
    sni.status = look.icon == TrayLook::Icon::Failed ? QStringLiteral("NeedsAttention") : QStringLiteral("Active");
    m_item.setLook(sni);
    m_item.menu().refresh();
}

// Loads each icon once per run. Sizes whose file cannot be read are left out, and even an empty
// list is cached, so missing files are not tried again and the icon name alone goes to the panel.
SniPixmaps Tray::pixmaps(TrayLook::Icon icon)
{
    auto cached = m_pixmaps.constFind(int(icon));
    if (cached != m_pixmaps.constEnd())
        return *cached;
    SniPixmaps sizes;
    for (int size : {22, 32, 64}) {
        const QImage image(QStringLiteral("%1/hicolor/%2x%2/status/%3.png").arg(m_themePath).arg(size).arg(TrayLook::iconName(icon)));
        if (!image.isNull())
            sizes.append(SniPixmap::fromImage(image));
    }
    m_pixmaps.insert(int(icon), sizes);
    return sizes;
}

bool Tray::windowInFront() const
{
    // The QPointer becomes null when the window is destroyed, which counts as not in front.
    const QWindow *window = m_window.window;
    return window && window->isVisible() && !(window->windowStates() & Qt::WindowMinimized) && window->isActive();
}

void Tray::onActivated()
{
    // A window that is visible but behind others is raised, not hidden; it takes a second click to
    // hide it.
    if (windowInFront())
        m_window.window->hide();
    else
        m_window.raise();
}

void Tray::raiseWithoutLine()
{
    if (!hasRememberedLine())
        m_window.raise(); // the notice to choose a line shows there
}

void Tray::pressPower()
{
    // While connected or fetching, the press ends something and needs no remembered line, so the
    // window stays as it is.
    if (!m_connection.isConnected() && m_connection.phase() != Connection::Phase::Fetching)
        raiseWithoutLine();
    PowerAction::press(m_connection);
}

void Tray::connectRemembered()
{
    raiseWithoutLine();
    PowerAction::connectRemembered(m_connection);
}

// The switches flip the value read now, not the one the open menu shows. If the autostart entry
// was removed from outside, startAtLogin reads false and a click writes the entry again.
void Tray::onMenu(int id)
{
    switch (id) {
    case TrayLook::ShowWindow:
        m_window.raise();
        break;
    case TrayLook::Power:
        pressPower();
        break;
    case TrayLook::StartAtLogin:
        m_options.setStartAtLogin(!m_options.startAtLogin());
        break;
    case TrayLook::ConnectAtStart:
        m_options.setConnectAtStart(!m_options.connectAtStart());
        break;
    case TrayLook::TransparentProxy:
        // The window comes up first, then the setter below refuses the change and shows its
        // notice.
        if (m_connection.phase() != Connection::Phase::Off)
            m_window.raise(); // the notice to disconnect first shows there
        m_options.setTransparentProxy(!m_options.transparentProxy());
        break;
    case TrayLook::LiftBlock:
        m_options.liftBlock();
        break;
    case TrayLook::KillSwitch:
        m_options.setKillSwitch(!m_options.killSwitch());
        break;
    case TrayLook::Quit:
        emit quitRequested();
        break;
    }
}
