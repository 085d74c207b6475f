#include "app_window_manager.h"

#include <QWindow>
#import <AppKit/AppKit.h>

// macOS keeps its own traffic-light buttons over a transparent, hidden title bar.
void WindowChrome::apply(QWindow *window, bool titleBarHidden, bool windowButtonVisible)
{
    auto view = reinterpret_cast<NSView *>(window->winId());
    NSWindow *ns = view.window;
    if (!ns)
        return;
    if (titleBarHidden) {
        ns.styleMask |= NSWindowStyleMaskFullSizeContentView;
        ns.titlebarAppearsTransparent = YES;
        ns.titleVisibility = NSWindowTitleHidden;
    } else {
        ns.styleMask &= ~NSWindowStyleMaskFullSizeContentView;
        ns.titlebarAppearsTransparent = NO;
        ns.titleVisibility = NSWindowTitleVisible;
    }
    for (NSWindowButton b : {NSWindowCloseButton, NSWindowMiniaturizeButton, NSWindowZoomButton})
        [ns standardWindowButton:b].hidden = !windowButtonVisible;
}

bool WindowChrome::drawsOwnWindowButtons()
{
    return false;
}
