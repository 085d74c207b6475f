#pragma once
#include <QObject>
#include <functional>

// A core of ours that an earlier run of the client left behind: not our child, known only by
// its pid, which may since belong to any other program.
namespace EarlierCore {

// Stops pid when isOurs(pid) says it is our core: the process is held first (Linux: a pidfd),
// so the check and the signals concern one process; SIGTERM, SIGKILL killAfterMs later, given
// up after twice that. done(gone) later, never inside; never for another program.
void stop(QObject *context, qint64 pid, const std::function<bool(qint64)> &isOurs, int killAfterMs,
          std::function<void(bool gone)> done);

}
