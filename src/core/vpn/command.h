#pragma once
#include <QObject>
#include <QStringList>
#include <functional>

// What a short system command (chmod, networksetup, gsettings, ...) left behind.
struct CommandResult {
    bool started = false;
    bool crashed = false;
    int exitCode = -1;
    QString out; // standard output and error, decoded in the system's encoding
    QString err;
    QString failure; // why it could not start
    bool ok() const { return started && !crashed && exitCode == 0; }
};

// Runs program without a shell and without blocking. done gets the result later (never
// before runCommand returns), unless context is gone by then. The command itself is not
// cut short when context goes, so a system setting is never left half-applied.
void runCommand(QObject *context, const QString &program, const QStringList &arguments,
                std::function<void(const CommandResult &)> done);
