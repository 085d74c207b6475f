/*
 * Runs one program in the background and reports its outcome through done. The process ends in one
 * of two ways, finished() or a failed start, and both go through finish, which also schedules its
 * deletion. The time limit only kills; the result still comes from finished().
 */
#include "command.h"

#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <memory>

void runCommand(QObject *context, const QString &program, const QStringList &arguments,
                std::function<void(const CommandResult &)> done, int timeoutMs)
{
    // Without a parent, because destroying context would otherwise kill the command halfway.
    auto *process = new QProcess;
    process->setProgram(program);
    process->setArguments(arguments);
    // A command that asks for input reads end of file instead of waiting for it.
    process->setStandardInputFile(QProcess::nullDevice());

    // Owned by the process: it goes when the process does.
    auto *bound = new QTimer(process);
    bound->setSingleShot(true);
    // A killed process looks like a crashed one; this flag tells the two apart.
    auto timedOut = std::make_shared<bool>(false);
    QObject::connect(bound, &QTimer::timeout, process, [process, timedOut] {
        *timedOut = true;
        process->kill(); // finished() follows
    });

    auto finish = [process, context = QPointer<QObject>(context), done](CommandResult result) {
        process->deleteLater();
        // A null context passed in counts as gone too: done is then not called.
        if (context)
            done(result);
    };
    QObject::connect(process, &QProcess::finished, process,
                     [process, finish, timedOut, timeoutMs](int exitCode, QProcess::ExitStatus status) {
                         CommandResult r;
                         r.started = true;
                         r.crashed = status == QProcess::CrashExit;
                         r.exitCode = exitCode;
                         r.out = QString::fromLocal8Bit(process->readAllStandardOutput());
                         r.err = QString::fromLocal8Bit(process->readAllStandardError());
                         if (*timedOut) {
                             r.timedOut = true;
                             r.failure = QStringLiteral("timed out after %1 ms").arg(timeoutMs);
                         }
                         finish(r);
                     });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, finish](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return; // finished() follows
        CommandResult r;
        r.failure = process->errorString();
        // start() reports this before it returns; answer later, as for every other outcome.
        QMetaObject::invokeMethod(process, [finish, r] { finish(r); }, Qt::QueuedConnection);
    });
    process->start();
    // After a start that failed at once the answer is already queued and no limit is needed.
    if (process->state() != QProcess::NotRunning)
        bound->start(timeoutMs);
}
