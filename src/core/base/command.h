#pragma once
#include <QObject>
#include <QStringList>
#include <functional>

// What a short system command (chmod, networksetup, gsettings, ...) left behind.
struct CommandResult {
    bool started = false;
    bool crashed = false;
    bool timedOut = false;
    int exitCode = -1;
    QString out; // standard output and error, decoded in the system's encoding
    QString err;
    QString failure; // why it could not start, or that it was killed for taking too long
    bool ok() const { return started && !crashed && !timedOut && exitCode == 0; }
};

// Runs program without a shell and without blocking. done gets the result later (never
// before runCommand returns), unless context is gone by then. The command itself is not
// cut short when context goes, so a system setting is never left half-applied; it is killed
// only when it has not ended within timeoutMs, so that a hung one cannot hold up the exit.
void runCommand(QObject *context, const QString &program, const QStringList &arguments,
                std::function<void(const CommandResult &)> done, int timeoutMs = 3000);
// The same, blocking: only for when there is no event loop any more.
CommandResult runCommandNow(const QString &program, const QStringList &arguments, int timeoutMs = 3000);
