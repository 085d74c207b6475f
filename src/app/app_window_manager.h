#pragma once
#include "shared/window_manager.h"

#include <QPointer>
#include <QQuickWindow>
#include <QSize>
#include <QtQml/qqmlregistration.h>
#include <functional>

class QJSEngine;
class QQmlEngine;

// Drives the client's one desktop window: options, title-bar style, close interception.
class AppWindowManager : public WindowManager
{
    Q_OBJECT
    QML_NAMED_ELEMENT(AppWindow)
    QML_SINGLETON
    // True where the window draws its own close and minimise buttons (no native title bar).
    Q_PROPERTY(bool ownWindowButtons READ ownWindowButtons CONSTANT)
public:
    struct Options
    {
        QSize size;
        bool center = true;
        bool skipTaskbar = false;
    };

    static AppWindowManager &instance();
    static AppWindowManager *create(QQmlEngine *, QJSEngine *);
    // Where the primary screen's work area is lower or narrower than size, the screen draws the
    // whole content smaller (the same layout) so that a window of that size fits; returns that
    // scale (1: as it is). Before any window exists.
    static double fitContent(const QSize &size);

    void ensureInitialized();
    void attach(QQuickWindow *window);
    // Prepares the window with the options, then runs the action once it is ready to show.
    void waitUntilReadyToShow(const Options &options, std::function<void()> action);

    void focus();
    void setResizable(bool on);
    void setMaximizable(bool on);
    void setHasShadow(bool on);
    void setTitleBarStyle(bool hidden, bool windowButtonVisible);
    void setTitle(const QString &title);
    void show();
    // Brings the window back to the front, out of the minimised state (another start asked).
    void raise();
    void destroy() override;

    bool ownWindowButtons() const;
    // While a tray icon shows the client, minimising hides the window there.
    void setMinimizeToTray(bool on) { m_minimizeToTray = on; }

    Q_INVOKABLE void minimize();
    // Same as the window's own close button: the screens' close handling decides.
    Q_INVOKABLE void close();
    // Lets the user drag the frameless window; false when the system cannot move it.
    Q_INVOKABLE bool startSystemMove();
    Q_INVOKABLE void moveBy(int dx, int dy);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    AppWindowManager() = default;
    QPointer<QQuickWindow> m_window;
    bool m_destroying = false;
    bool m_minimizeToTray = false;
};

// Per-OS title-bar handling (src/platform/<os>/window_chrome.*).
namespace WindowChrome {
void apply(QWindow *window, bool titleBarHidden, bool windowButtonVisible);
bool drawsOwnWindowButtons();
}
