#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// Who holds a local TCP port. The core binds its listener with SO_REUSEPORT, so a second core
// would share the port silently; asking the kernel with a plain bind is the honest test.
namespace PortOwner {

// Whether 127.0.0.1:port can be bound right now without SO_REUSEPORT.
bool canBind(quint16 port);
// Whether some process listens on the TCP port, on any local address (/proc/net/tcp*).
bool hasListener(quint16 port);

struct Holder
{
    qint64 pid = 0;
    QString name; // the program's short name, as ps shows it
    QString exe;  // its executable, as executableOf() gives it
};
// The process listening on the TCP port on any local address, where /proc tells (Linux, and
// only for processes this user may look into).
std::optional<Holder> listenerOf(quint16 port);

// A socket of /proc/net/tcp, tcp6, udp or udp6.
struct Socket
{
    QByteArray address; // the local address as the table writes it (hex, kernel byte order)
    quint16 port = 0;
    int state = 0;      // TCP's state; 0x0A: listening
    uint uid = 0;
    QByteArray inode;
};
// The sockets of one such table's text; lines that do not parse are left out.
QList<Socket> parseTable(const QByteArray &text);

// Another user's socket that takes what is sent to 127.0.0.1 or ::1 on one of the ports (a TCP
// listener, or any UDP socket bound there), by the uid column, which no other user can fake;
// the tables read once. The first port found taken, and by whom; never when /proc cannot tell.
struct Stranger
{
    quint16 port = 0;
    uint uid = 0;
};
std::optional<Stranger> strangerOn(const QList<quint16> &ports, bool udp);

// A TCP socket on 127.0.0.1:port bound with SO_REUSEPORT, as the core binds its own (only the
// same user can share the port with it), listening or not; its descriptor, -1 (errno) when the
// port cannot be had.
int sharedSocket(quint16 port, bool listening);

// Keeps a local TCP port for this user while the core may be away: a socket on 127.0.0.1 bound
// with SO_REUSEPORT, never listening, so it takes no connection. The core (the same user) binds
// and listens beside it; the kernel lets no other user bind the port meanwhile, so nobody else
// gets the traffic the system proxy sends there.
class Hold
{
public:
    Hold() = default;
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;
    ~Hold() { release(); }
    // False (and said in the log) when the port cannot be held, e.g. another user has it.
    bool hold(quint16 port);
    void release();
    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// The executable a running process was started from; empty when it is gone or not ours to
// read. A file replaced since it started still counts as the same path.
QString executableOf(qint64 pid);

}
