#pragma once
#include "base/failure.h"

#include <QProcess>

namespace CoreExit {
// Why the core ended, from how it ended and the last of what it said.
Failure failure(QProcess::ExitStatus status, int exitCode, const QString &recentOutput);
}
