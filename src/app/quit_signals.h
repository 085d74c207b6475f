#pragma once
#include <QObject>
#include <functional>

// Turns the termination signals (SIGTERM, SIGINT, SIGHUP, SIGQUIT) into calls on the event loop, so the
// client can shut down the same way as from its own close button. No-op where there are none.
namespace QuitSignals {
// Call from the thread that owns context, after the application object exists. A second call
// replaces the callback. Once context is destroyed the signals act as before the first call.
void install(QObject *context, std::function<void(int signal)> onSignal);
}
