#pragma once
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>

// Keys of the user's dconf database written as one change set through the dconf service, the
// store GSettings writes to on Linux desktops: every key lands at once in one durable write, and
// no process is started for it. Callers read the keys back through gsettings: only that shows
// what applications are given.
namespace DconfChange {

struct Write {
    QString path;   // "/system/proxy/mode"
    QVariant value; // a string, or an int stored as GVariant "i"
};

// Whether GSettings is left to pick its store (dconf where the dconf service is installed) and
// the writable database is the default "user" one. An explicit backend or profile is left to
// gsettings.
bool usable();

// done gets why the service did not take the change set, or nothing once it is stored.
void write(QObject *context, const QList<Write> &writes, std::function<void(const QString &failure)> done,
           int timeoutMs = 3000);

} // namespace DconfChange
