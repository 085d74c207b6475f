#pragma once
#include <QString>
#include <optional>

// Who holds a local TCP port. The core binds its listener with SO_REUSEPORT, so a second core
// would share the port silently; asking the kernel with a plain bind is the honest test.
namespace PortOwner {

// Whether 127.0.0.1:port can be bound right now without SO_REUSEPORT.
bool canBind(quint16 port);

struct Holder
{
    qint64 pid = 0;
    QString name; // the program's short name, as ps shows it
    QString exe;  // its executable, as executableOf() gives it
};
// The process listening on the TCP port on any local address, where /proc tells (Linux, and
// only for processes this user may look into).
std::optional<Holder> listenerOf(quint16 port);

// The executable a running process was started from; empty when it is gone or not ours to
// read. A file replaced since it started still counts as the same path.
QString executableOf(qint64 pid);

}
