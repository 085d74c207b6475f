#include "command.h"

#include <QPointer>
#include <QProcess>

void runCommand(QObject *context, const QString &program, const QStringList &arguments,
                std::function<void(const CommandResult &)> done)
{
    auto *process = new QProcess;
    process->setProgram(program);
    process->setArguments(arguments);
    process->setStandardInputFile(QProcess::nullDevice());

    auto finish = [process, context = QPointer<QObject>(context), done](CommandResult result) {
        process->deleteLater();
        if (context)
            done(result);
    };
    QObject::connect(process, &QProcess::finished, process,
                     [process, finish](int exitCode, QProcess::ExitStatus status) {
                         CommandResult r;
                         r.started = true;
                         r.crashed = status == QProcess::CrashExit;
                         r.exitCode = exitCode;
                         r.out = QString::fromLocal8Bit(process->readAllStandardOutput());
                         r.err = QString::fromLocal8Bit(process->readAllStandardError());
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
}
