#include "quit_signals.h"

#ifdef Q_OS_UNIX

#include <QPointer>
#include <QSocketNotifier>
#include <QtDebug>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::array<int, 4> kSignals = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// Read by the handler, so a plain integer set before any handler is installed.
volatile sig_atomic_t s_writeFd = -1;
int s_readFd = -1;
bool s_handlersInstalled = false;
std::array<struct sigaction, kSignals.size()> s_previous;
QPointer<QSocketNotifier> s_notifier;
QMetaObject::Connection s_restoreOnDestroy;
std::function<void(int)> s_callback;

extern "C" void onQuitSignal(int signal)
{
    // Only async-signal-safe calls here: one write(), errno kept for the interrupted code.
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(s_writeFd, &number, 1);
    errno = savedErrno;
}

void restorePreviousHandlers()
{
    if (!s_handlersInstalled)
        return;
    for (size_t i = 0; i < kSignals.size(); ++i)
        ::sigaction(kSignals[i], &s_previous[i], nullptr);
    s_handlersInstalled = false;
    s_callback = {};
}

void deliverPending()
{
    unsigned char buffer[64];
    for (;;) {
        const ssize_t n = ::read(s_readFd, buffer, sizeof buffer);
        if (n <= 0)
            break; // non-blocking: drained (EAGAIN) or interrupted; the notifier fires again
        for (ssize_t i = 0; i < n; ++i) {
            // A copy, so the callback may replace itself through install().
            const std::function<void(int)> callback = s_callback;
            if (callback)
                callback(buffer[i]);
        }
    }
}

}

namespace QuitSignals {

void install(QObject *context, std::function<void(int signal)> onSignal)
{
    if (s_readFd < 0) {
        // Non-blocking on both ends: a burst of signals must never stall the handler.
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) {
            qWarning("QuitSignals: socketpair failed: %s", std::strerror(errno));
            return;
        }
        s_writeFd = fds[0];
        s_readFd = fds[1];
    }

    if (s_notifier) {
        QObject::disconnect(s_restoreOnDestroy);
        delete s_notifier;
    }
    s_callback = std::move(onSignal);
    s_notifier = new QSocketNotifier(s_readFd, QSocketNotifier::Read, context);
    QObject::connect(s_notifier, &QSocketNotifier::activated, s_notifier, [] { deliverPending(); });
    s_restoreOnDestroy = QObject::connect(s_notifier, &QObject::destroyed, [] { restorePreviousHandlers(); });

    if (s_handlersInstalled)
        return;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART; // interrupted system calls resume instead of failing with EINTR
    for (size_t i = 0; i < kSignals.size(); ++i)
        ::sigaction(kSignals[i], &action, &s_previous[i]);
    s_handlersInstalled = true;
}

}

#else

namespace QuitSignals {
void install(QObject *, std::function<void(int)>) {}
}

#endif
