#include "app_window_manager.h"
#include "base/log.h"
#include "shared/window_fit.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QJSEngine>
#include <QScreen>
#include <QWindow>
#include <QtGui/private/qhighdpiscaling_p.h>

AppWindowManager &AppWindowManager::instance()
{
    static AppWindowManager manager;
    return manager;
}

AppWindowManager *AppWindowManager::create(QQmlEngine *, QJSEngine *)
{
    QJSEngine::setObjectOwnership(&instance(), QJSEngine::CppOwnership);
    return &instance();
}

double AppWindowManager::fitContent(const QSize &size)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 1.0;
    const QSize workArea = screen->availableGeometry().size();
    const double scale = WindowFit::scale(size, workArea);
    if (scale >= 1.0)
        return scale;
    // Qt's own scaling (as QT_SCALE_FACTOR gives it), so the popups, the dimmed layer, input and
    // the window's size all follow; a user's QT_SCALE_FACTOR stays a factor of it.
    bool set = false;
    const double userFactor = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&set);
    QHighDpiScaling::setGlobalFactor((set && userFactor > 0 ? userFactor : 1.0) * scale);
    Log::line(QStringLiteral("The work area is %1 x %2: the window is drawn at %3 of its size")
                  .arg(workArea.width()).arg(workArea.height()).arg(scale));
    return scale;
}

void AppWindowManager::ensureInitialized()
{
    WindowManager::install(this);
}

void AppWindowManager::attach(QQuickWindow *window)
{
    m_window = window;
    window->installEventFilter(this);
}

void AppWindowManager::waitUntilReadyToShow(const Options &options, std::function<void()> action)
{
    if (!m_window)
        return;
    m_window->setWindowStates(Qt::WindowNoState); // out of full screen, maximised or minimised
    m_window->resize(options.size);
    if (options.center) {
        if (QScreen *screen = QGuiApplication::primaryScreen()) {
            QRect frame(QPoint(), options.size);
            frame.moveCenter(screen->availableGeometry().center());
            m_window->setPosition(frame.topLeft());
        }
    }
    m_window->setFlag(Qt::Tool, options.skipTaskbar);
    setTitleBarStyle(false, true);
    // The window exists, so it is ready. Run now, the action maps it at once: a turn of the event
    // loop first cost 6-17 ms at start-up, before any event was even delivered.
    action();
}

void AppWindowManager::focus()
{
    if (m_window)
        m_window->requestActivate();
}

void AppWindowManager::setResizable(bool on)
{
    if (!m_window)
        return;
    if (on) {
        m_window->setMinimumSize(QSize(0, 0));
        m_window->setMaximumSize(QSize((1 << 24) - 1, (1 << 24) - 1));
    } else {
        m_window->setMinimumSize(m_window->size());
        m_window->setMaximumSize(m_window->size());
    }
}

void AppWindowManager::setMaximizable(bool on)
{
    if (!m_window)
        return;
    m_window->setFlag(Qt::CustomizeWindowHint, true);
    m_window->setFlag(Qt::WindowMaximizeButtonHint, on);
}

void AppWindowManager::setHasShadow(bool on)
{
    // Drawn by the window system where it draws shadows at all.
    if (m_window)
        m_window->setFlag(Qt::NoDropShadowWindowHint, !on);
}

void AppWindowManager::setTitleBarStyle(bool hidden, bool windowButtonVisible)
{
    if (m_window)
        WindowChrome::apply(m_window, hidden, windowButtonVisible);
}

void AppWindowManager::setTitle(const QString &title)
{
    if (m_window)
        m_window->setTitle(title);
}

void AppWindowManager::show()
{
    if (!m_window)
        return;
    m_window->show();
    m_window->requestActivate();
}

void AppWindowManager::raise()
{
    if (!m_window)
        return;
    m_window->setWindowStates(m_window->windowStates() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

void AppWindowManager::destroy()
{
    m_destroying = true;
    if (m_window)
        m_window->close();
    WindowManager::destroy(); // the run ends once the connection is down
}

bool AppWindowManager::ownWindowButtons() const
{
    return WindowChrome::drawsOwnWindowButtons();
}

void AppWindowManager::minimize()
{
    if (m_window && m_minimizeToTray)
        m_window->hide();
    else if (m_window)
        m_window->showMinimized();
}

void AppWindowManager::close()
{
    if (m_window)
        m_window->close();
}

bool AppWindowManager::startSystemMove()
{
    return m_window && m_window->startSystemMove();
}

void AppWindowManager::moveBy(int dx, int dy)
{
    if (m_window)
        m_window->setPosition(m_window->position() + QPoint(dx, dy));
}

bool AppWindowManager::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Close && !m_destroying) {
        if (!requestClose()) {
            event->ignore();
            return true;
        }
    }
    // Minimised by the window system (its title bar, a shortcut): to the tray as well.
    if (watched == m_window && event->type() == QEvent::WindowStateChange && m_minimizeToTray
        && (m_window->windowStates() & Qt::WindowMinimized))
        QMetaObject::invokeMethod(m_window.data(), &QWindow::hide, Qt::QueuedConnection);
    return WindowManager::eventFilter(watched, event);
}
