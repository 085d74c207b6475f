#pragma once
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <optional>

class QObject;

// What a connection changed on the machine, kept on disk while it is in force: a client that
// is killed can then undo it when it starts again.
struct ConnectionRecord
{
    bool proxyApplied = false; // the system's proxy settings may hold the client's values
    qint64 corePid = 0;
    QString corePath;
    QVariantMap saved; // the user's own proxy setting, to be put back
    QString transparentTable; // the redirect table in force, if any
    QString bootId;           // of the boot the table or the core was made in: none outlives a reboot
    // What stays readable of the core when its executable is hidden (run in the core group).
    quint64 coreStart = 0; // clock ticks from the boot
    QStringList coreCommand;

    // "<app data dir>/connection.json" (not the temporary directory: it must survive a reboot
    // as long as the proxy setting does).
    static QString path();
    // After every save asked for so far has landed.
    static std::optional<ConnectionRecord> load();
    // Written whole, on disk, then renamed into place: a crash leaves the old record or the new
    // one. Written off the calling thread, in the order asked for; whenSaved() tells when.
    void save() const;
    // then, on context's thread, once every save asked for before has landed (or failed, which
    // the log says); never when context is gone by then.
    static void whenSaved(QObject *context, std::function<void()> then);
    static void remove();
};
