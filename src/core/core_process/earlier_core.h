#pragma once
#include <QObject>
#include <QStringList>
#include <functional>
#include <optional>

// A core of ours that an earlier run of the client left behind: not our child, known only by
// its pid, which may since belong to any other program.
namespace EarlierCore {

// What stays readable of a process this user may not look into (a core run in another group,
// whose executable is then hidden): when it started, in clock ticks from the boot, and its
// command line. Together with the pid they name one process of one boot.
struct Mark
{
    quint64 startTicks = 0;
    QStringList command;

    bool isValid() const { return startTicks != 0 && !command.isEmpty(); }
    bool operator==(const Mark &) const = default;
};
// The process's mark now; nullopt when it is gone or /proc cannot tell.
std::optional<Mark> markOf(qint64 pid);
// The start time in the text of /proc/<pid>/stat: the 22nd field, counted after the name in
// parentheses, which may hold spaces and parentheses of its own.
std::optional<quint64> startTicks(const QByteArray &stat);

// Stops pid when isOurs(pid) says it is our core: the process is held first (Linux: a pidfd),
// so the check and the signals concern one process; SIGTERM, SIGKILL killAfterMs later, given
// up after twice that. done(gone) later, never inside; never for another program.
void stop(QObject *context, qint64 pid, const std::function<bool(qint64)> &isOurs, int killAfterMs,
          std::function<void(bool gone)> done);

}
