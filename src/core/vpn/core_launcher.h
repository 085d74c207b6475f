#pragma once
#include <QObject>
#include <QString>

class QProcess;

// Starts the V2Ray core: copies the core and geosite.dat from the assets into a directory
// only this user can write, writes config.json beside them and runs "<dir>/v2ray-core run"
// in that directory. Its output goes to the log.
//
// Every launch owns its QProcess (a child of the launcher) until the core exits; the
// process is deleted later after exited(). Keep it in a QPointer. Destroying the launcher
// kills cores that still run.
class CoreLauncher : public QObject
{
    Q_OBJECT
public:
    explicit CoreLauncher(QObject *parent = nullptr);
    ~CoreLauncher() override;

    // Never waits for the core: ends in started() and later exited(), or in launchFailed()
    // (which a missing asset or an unwritable file sends before this returns).
    void executeV2RayCore(const QString &config);

    // The core build this machine runs.
    static QString coreAssetKey();
    static const QString kGeositeKey;

    // Where the per-user directory is made; empty means the system's temporary directory.
    void setTempDir(const QString &dir);
    // The directory a launch writes to: "<temp>/vorlune-<uid>" (0700, ours, no symlink) on
    // Linux, the per-user temporary directory itself on macOS and Windows. Empty with
    // *error set when it cannot be had safely.
    QString coreDir(QString *error) const;

signals:
    void started(QProcess *process);
    void launchFailed(const QString &reason);
    // exitCode is negative (minus the signal) when the core was killed or crashed.
    void exited(int exitCode, const QString &reason);

private:
    void fail(const QString &reason);
    void start(const QString &dir, const QString &corePath);

    QString _tempDir;
};
