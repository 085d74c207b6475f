#pragma once
#include "base/failure.h"
#include "core_process/earlier_core.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

class QProcess;

// Starts the V2Ray core: copies the core and geosite.dat from the assets into a directory
// only this user can enter, writes config.json beside them and runs "<dir>/v2ray-core run"
// in that directory. Its output goes to the log.
//
// One core at a time: a launch first stops the core of the launch before it and waits for it,
// then makes sure the SOCKS port is free (the core binds with SO_REUSEPORT, so a second core
// would share it without a word). Only the current launch reports; a core that was stopped
// ends silently but for its "Exit code" line. Every process is a child of the launcher until
// it exits; keep it in a QPointer. Destroying the launcher kills cores that still run.
class CoreLauncher : public QObject
{
    Q_OBJECT
public:
    static constexpr int kKillAfterMs = 2000; // SIGTERM first, SIGKILL when that is ignored

    explicit CoreLauncher(QObject *parent = nullptr);
    ~CoreLauncher() override;

    // Never waits for the core: ends in started() and later exited(), or in launchFailed().
    // socksPort is the port the configuration's listener takes.
    void executeV2RayCore(const QString &config, quint16 socksPort);
    // Ends the current launch: one still being set up starts nothing; a running core gets
    // SIGTERM (SIGKILL later if it lingers). True when a running core was signalled.
    bool stop();
    // stop(), then done once no core of ours runs any more (always later, never inside).
    void stopAll(std::function<void()> done);
    // Ends every core of ours at once, blocking: for a run that ends without its event loop.
    void stopNow();
    // Stops a core of ours left by an earlier run of the client (not a child of this one):
    // SIGTERM, SIGKILL after kKillAfterMs; done(gone) once it has ended or could not be ended.
    // Does nothing to a process that is not our copied core. On Linux the process is held by a
    // pidfd from before its executable is checked, so a pid reused meanwhile is never signalled;
    // elsewhere earlier cores are left alone.
    // mark: what was recorded of it at its launch, when the executable cannot be read.
    void stopEarlierCore(qint64 pid, const EarlierCore::Mark &mark, std::function<void(bool gone)> done);

    QPointer<QProcess> current() const { return m_current; }
    // Whether any core of ours still runs, current or being stopped.
    bool isRunning() const;
    // Whether the process is our copied core (compared by its executable), or the process a
    // launch marked (a core in the transparent mode's group, whose executable is hidden).
    bool isOurCore(qint64 pid, const EarlierCore::Mark &mark = {}) const;
    // The command line the core of the next launch runs with, as /proc will show it.
    QStringList coreCommand() const;

    // The core build this machine runs.
    static QString coreAssetKey();
    static const QString kGeositeKey;

    // Where a launch may put the core, best first (see coreDir()); empty means
    // CoreStaging::defaultDirs(). Tests choose their own.
    void setCoreDirs(const QStringList &dirs);
    // The same with one directory, "<dir>/vorlune".
    void setTempDir(const QString &dir);
    // The directory a launch writes to: the first of the candidates that is, or can be made,
    // private (0700, ours, no symlink) and lets programs run from it (not mounted noexec).
    // Empty when there is none. *error tells why each candidate before it was passed over.
    QString coreDir(QString *error) const;
    QString corePath() const;
    // Starts the core through this program ("<program> <client pid> run", which runs the
    // package's copy of the core in the staged directory), or the copied core directly when
    // empty: the transparent mode runs it in a group of its own.
    void setLaunchThrough(const QString &program) { m_through = program; }

signals:
    void started(QProcess *process);
    void launchFailed(const Failure &why);
    // exitCode is negative (minus the signal) when the core was killed or crashed.
    void exited(int exitCode, const Failure &why);

private:
    void fail(int launch, const Failure &why);
    void checkPort(int launch, const QString &config, quint16 port, bool retried);
    void writeAndStart(int launch, const QString &config);
    void start(int launch, const QString &dir, const QString &corePath);
    void waitForCores(std::function<void()> done);
    // SIGTERM, and SIGKILL when it is still there kKillAfterMs later.
    bool signalToStop(QProcess *process);

    QStringList m_coreDirs;
    QString m_through;
    int m_launch = 0; // the current launch; earlier ones have ended
    QPointer<QProcess> m_current;
    QSet<QProcess *> m_stopping; // signalled to stop, until they have ended
};
