#include "boot_id.h"

#include <QFile>

QString BootId::current()
{
    // Read once: it stays for the run, and each record the table is in asks for it.
    static const QString id = [] {
        QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
        return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().trimmed()) : QString();
    }();
    return id;
}
