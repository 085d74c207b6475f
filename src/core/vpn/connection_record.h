#pragma once
#include <QString>
#include <QVariantMap>
#include <optional>

// What a connection changed on the machine, kept on disk while it is in force: a client that
// is killed can then undo it when it starts again.
struct ConnectionRecord
{
    bool proxyApplied = false; // the system's proxy settings may hold the client's values
    qint64 corePid = 0;
    QString corePath;
    QVariantMap saved; // the user's own proxy setting, to be put back
    QString transparentTable; // the redirect table in force, if any
    QString bootId;           // of the boot the table was made in: none outlives a reboot

    static QString currentBootId();

    // "<app data dir>/connection.json" (not the temporary directory: it must survive a reboot
    // as long as the proxy setting does).
    static QString path();
    static std::optional<ConnectionRecord> load();
    // Written whole and renamed into place: a crash leaves the old record or the new one.
    bool save() const;
    static void remove();
};
