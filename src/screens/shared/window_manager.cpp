/*
 * Hands out the current window manager and turns a press on the close button into either
 * permission to close or a call to each registered listener.
 */
#include "window_manager.h"

#include <algorithm>

namespace {
QPointer<WindowManager> &installed()
{
    static QPointer<WindowManager> manager;
    return manager;
}
}

WindowManager &WindowManager::instance()
{
    static WindowManager fallback;
    return installed() ? *installed() : fallback;
}

void WindowManager::install(WindowManager *manager)
{
    installed() = manager;
}

void WindowManager::addListener(WindowListener *listener)
{
    // Adding the same listener twice keeps one entry, so it is told once.
    if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
        m_listeners.push_back(listener);
}

void WindowManager::removeListener(WindowListener *listener)
{
    std::erase(m_listeners, listener);
}

bool WindowManager::requestClose()
{
    if (!isPreventClose())
        return true;
    const auto listeners = m_listeners; // a listener may remove itself
    // Membership is checked again because an earlier callback may have removed this listener, and
    // its pointer may then dangle.
    for (WindowListener *l : listeners)
        if (std::find(m_listeners.begin(), m_listeners.end(), l) != m_listeners.end())
            l->onWindowClose();
    return false;
}
