#include "app_window_manager.h"

#include <QWindow>

// No native title bar on Linux: the window is frameless and draws its own buttons.
void WindowChrome::apply(QWindow *window, bool titleBarHidden, bool)
{
    window->setFlag(Qt::FramelessWindowHint, titleBarHidden);
}

bool WindowChrome::drawsOwnWindowButtons()
{
    return true;
}
