/*
 * Sorts the end of a core into a Failure: a crash is told by the exit status alone, otherwise the
 * output is searched from the most specific message to the least.
 */
#include "core_exit.h"

#include <QRegularExpression>

Failure CoreExit::failure(QProcess::ExitStatus status, int exitCode, const QString &output)
{
    if (status == QProcess::CrashExit)
        return {Failure::Kind::CoreCrashed, QStringLiteral("the V2Ray core was killed or crashed (signal %1)").arg(exitCode)};

    static const QRegularExpression portInUse(QStringLiteral("listen tcp (\\S+):(\\d+): bind: address already in use"));
    // Multiline, so ^ and $ hold at each line and the match is one line out of the whole output.
    static const QRegularExpression startFailure(QStringLiteral("^Failed to start.*$"),
                                                 QRegularExpression::MultilineOption);
    Failure f{Failure::Kind::CoreStopped, {}};
    f.exitCode = exitCode;
    f.detail = exitCode == 0 ? QStringLiteral("the V2Ray core stopped")
                             : QStringLiteral("the V2Ray core stopped with exit code %1").arg(exitCode);
    if (const auto m = portInUse.match(output); m.hasMatch()) {
        f.kind = Failure::Kind::PortTaken;
        f.port = m.captured(2).toUShort();
        f.detail += QStringLiteral(": %1:%2 is already in use").arg(m.captured(1), m.captured(2));
    } else if (output.contains(QLatin1String("address already in use"))) {
        f.kind = Failure::Kind::PortTaken;
        f.detail += QStringLiteral(": a port it listens on is already in use");
    } else if (const auto m = startFailure.match(output); m.hasMatch()) {
        f.detail += QStringLiteral(": ") + m.captured().trimmed();
        // Only the matched line is searched, so "config" elsewhere in the output does not count.
        f.byConfiguration = m.captured().contains(QLatin1String("config"), Qt::CaseInsensitive);
    }
    return f;
}
