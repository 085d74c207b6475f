#pragma once
#include <QObject>
#include <QPointer>
#include <vector>

// Told when the user asks to close the window while prevent-close is on.
class WindowListener
{
public:
    virtual ~WindowListener() = default;
    virtual void onWindowClose() = 0;
};

// The one desktop window as the screens see it. The app installs the implementation that drives
// the real window; without one (unit tests) this base records what was asked.
class WindowManager : public QObject
{
    Q_OBJECT
public:
    static WindowManager &instance();
    // The app's window manager; it must outlive every screen. nullptr restores the base.
    static void install(WindowManager *manager);

    virtual void setPreventClose(bool on) { m_preventClose = on; }
    virtual bool isPreventClose() const { return m_preventClose; }
    // Ends the client (the base only reports it).
    virtual void destroy() { emit destroyRequested(); }

    void addListener(WindowListener *listener);
    void removeListener(WindowListener *listener);

    // The user pressed the window's close button. Returns whether the window may close now.
    bool requestClose();

signals:
    void destroyRequested();

private:
    bool m_preventClose = false;
    std::vector<WindowListener *> m_listeners;
};
