#include "command.h"

#include <QCoreApplication>
#include <QPointer>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <memory>

namespace {

// Commands start from a thread of their own: forking the client, a large process, costs a few
// milliseconds each, and a proxy change runs several commands at once. On the UI thread that
// would be a stall the user sees.
QObject *commandHome()
{
    static QObject *home = [] {
        auto *thread = new QThread;
        thread->setObjectName(QStringLiteral("commands"));
        auto *object = new QObject;
        object->moveToThread(thread);
        thread->start();
        // A command still running then is left to end by itself (its time-out is gone with the
        // thread); the run waits for the ones that matter before it quits.
        qAddPostRoutine([] {
            QThread *t = commandHome()->thread();
            t->quit();
            t->wait();
        });
        return object;
    }();
    return home;
}

void start(const QString &program, const QStringList &arguments, int timeoutMs,
           std::function<void(const CommandResult &)> finish)
{
    auto *process = new QProcess;
    process->setProgram(program);
    process->setArguments(arguments);
    process->setStandardInputFile(QProcess::nullDevice());

    // Owned by the process: it goes when the process does.
    auto *bound = new QTimer(process);
    bound->setSingleShot(true);
    auto timedOut = std::make_shared<bool>(false);
    QObject::connect(bound, &QTimer::timeout, process, [process, timedOut] {
        *timedOut = true;
        process->kill(); // finished() follows
    });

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
                         process->deleteLater();
                         finish(r);
                     });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, finish](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return; // finished() follows
        CommandResult r;
        r.failure = process->errorString();
        process->deleteLater();
        finish(r);
    });
    process->start();
    if (process->state() != QProcess::NotRunning)
        bound->start(timeoutMs);
}

} // namespace

CommandResult runCommandNow(const QString &program, const QStringList &arguments, int timeoutMs)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    CommandResult r;
    if (!process.waitForStarted(timeoutMs)) {
        r.failure = process.errorString();
        return r;
    }
    r.started = true;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(timeoutMs);
        r.timedOut = true;
        r.failure = QStringLiteral("timed out after %1 ms").arg(timeoutMs);
    }
    r.crashed = process.exitStatus() == QProcess::CrashExit;
    r.exitCode = process.exitCode();
    r.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(process.readAllStandardError());
    return r;
}

void runCommand(QObject *context, const QString &program, const QStringList &arguments,
                std::function<void(const CommandResult &)> done, int timeoutMs)
{
    // The answer comes back to the caller's thread through a relay only this code deletes, so
    // the command thread never touches context, which its own thread may delete at any time.
    auto *relay = new QObject;
    relay->moveToThread(context ? context->thread() : QThread::currentThread());
    auto deliver = [relay, context = QPointer<QObject>(context), done](const CommandResult &result) {
        QMetaObject::invokeMethod(relay, [relay, context, done, result] {
            relay->deleteLater();
            if (context)
                done(result);
        }, Qt::QueuedConnection);
    };
    QMetaObject::invokeMethod(commandHome(), [program, arguments, timeoutMs, deliver] {
        start(program, arguments, timeoutMs, deliver);
    }, Qt::QueuedConnection);
}
