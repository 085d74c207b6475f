/*
 * Gives the system's machine ID as a text, reading its bytes as Latin-1.
 */
#include "device_id.h"

#include <QSysInfo>

QString deviceIdentifier()
{
    return QString::fromLatin1(QSysInfo::machineUniqueId());
}
