#include "earlier_core.h"

#include "base/log.h"

#include <QFile>
#include <QTimer>

#ifdef Q_OS_LINUX
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <unistd.h>
#if __has_include(<sys/pidfd.h>)
extern "C" { // glibc 2.36 declares these without C linkage
#include <sys/pidfd.h>
}
#define VORLUNE_PIDFD_WRAPPERS 1
#else
#include <sys/syscall.h>
#endif
#endif

namespace {

#ifdef Q_OS_LINUX
int openPidfd(qint64 pid)
{
#ifdef VORLUNE_PIDFD_WRAPPERS
    return ::pidfd_open(pid_t(pid), 0);
#else
    return int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
#endif
}

bool signalPidfd(int fd, int signal)
{
#ifdef VORLUNE_PIDFD_WRAPPERS
    return ::pidfd_send_signal(fd, signal, nullptr, 0) == 0;
#else
    return ::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0) == 0;
#endif
}

// A process that is not our child, held by its pidfd until it has ended (the fd turns readable
// then): SIGKILL when it is still there kKillAfterMs after the SIGTERM, given up after twice that.
class HeldProcess : public QObject
{
public:
    HeldProcess(int pidfd, int killAfterMs, std::function<void(bool gone)> done, QObject *parent)
        : QObject(parent), m_fd(pidfd), m_ended(pidfd, QSocketNotifier::Read), m_done(std::move(done))
    {
        connect(&m_ended, &QSocketNotifier::activated, this, [this] { finish(true); });
        QTimer::singleShot(killAfterMs, this, [this] { signalPidfd(m_fd, SIGKILL); });
        QTimer::singleShot(2 * killAfterMs, this, [this] { finish(false); });
    }
    ~HeldProcess() override
    {
        m_ended.setEnabled(false);
        ::close(m_fd);
    }

private:
    void finish(bool gone)
    {
        m_ended.setEnabled(false);
        deleteLater();
        if (auto done = std::exchange(m_done, {}))
            done(gone);
    }

    int m_fd;
    QSocketNotifier m_ended;
    std::function<void(bool)> m_done;
};
#endif

}

std::optional<quint64> EarlierCore::startTicks(const QByteArray &stat)
{
    const qsizetype nameEnd = stat.lastIndexOf(')');
    if (nameEnd < 0)
        return std::nullopt;
    // After the name: state (3rd field) ... starttime (22nd).
    const QList<QByteArray> fields = stat.mid(nameEnd + 1).simplified().split(' ');
    constexpr qsizetype kStartTime = 22 - 3;
    if (fields.size() <= kStartTime)
        return std::nullopt;
    bool ok = false;
    const quint64 ticks = fields[kStartTime].toULongLong(&ok);
    return ok && ticks != 0 ? std::optional(ticks) : std::nullopt;
}

std::optional<EarlierCore::Mark> EarlierCore::markOf(qint64 pid)
{
    if (pid <= 0)
        return std::nullopt;
    const QString dir = QStringLiteral("/proc/%1/").arg(pid);
    QFile stat(dir + u"stat"), cmdline(dir + u"cmdline");
    if (!stat.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto ticks = startTicks(stat.readAll());
    QByteArray args = cmdline.read(64 * 1024);
    if (!ticks || !args.endsWith('\0'))
        return std::nullopt;
    args.chop(1);
    Mark mark{*ticks, {}};
    for (const QByteArray &arg : args.split('\0'))
        mark.command << QString::fromLocal8Bit(arg);
    return mark;
}

void EarlierCore::stop(QObject *context, qint64 pid, const std::function<bool(qint64)> &isOurs, int killAfterMs,
                       std::function<void(bool)> done)
{
#ifdef Q_OS_LINUX
    // Held before it is looked at: the executable checked below and the signals sent later then
    // concern one process, even when it ends meanwhile and its pid goes to another program.
    const int fd = pid > 0 ? openPidfd(pid) : -1;
    if (const int error = errno; fd < 0 && pid > 0 && error != ESRCH)
        Log::line(QStringLiteral("Cannot hold PID %1 to stop it: %2").arg(pid).arg(qt_error_string(error)));
    if (fd < 0 || !isOurs(pid)) {
        if (fd >= 0)
            ::close(fd);
        QTimer::singleShot(0, context, [done] { done(false); });
        return;
    }
    if (!signalPidfd(fd, SIGTERM)) {
        const bool gone = errno == ESRCH; // it ended before the signal came
        ::close(fd);
        QTimer::singleShot(0, context, [done, gone] { done(gone); });
        return;
    }
    new HeldProcess(fd, killAfterMs, std::move(done), context);
#else
    Q_UNUSED(pid);
    Q_UNUSED(isOurs);
    Q_UNUSED(killAfterMs);
    QTimer::singleShot(0, context, [done] { done(false); });
#endif
}

