/*
 * Tells whether a local port is taken and by whom, and reserves one for the core. On Linux the
 * lookups parse the tables under /proc/net, and listenerOf() then matches socket inodes with the
 * descriptor links of each process it can read. Each lookup is a snapshot, so its answer may be
 * outdated by the time the caller acts on it. A hold is a bound socket that does not listen.
 * Outside Linux the owner lookups find nothing and hasListener() falls back on a trial bind.
 */
#include "port_owner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>

#include <algorithm>
#include <array>

#include "base/log.h"

#include <utility>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

bool PortOwner::canBind(quint16 port)
{
    QTcpServer probe;
    // The probe closes on return, so the port is free again but not reserved.
    return probe.listen(QHostAddress::LocalHost, port);
}

#ifdef Q_OS_UNIX
int PortOwner::sharedSocket(quint16 port, bool listening)
{
    // The caller owns the descriptor returned; on -1, errno tells which step failed.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // SO_REUSEPORT has to be set before bind(), or the port could not be shared with the core.
    if (fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0
        && ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0
        && (!listening || ::listen(fd, 64) == 0))
        return fd;
    // close() may overwrite errno, which hold() logs.
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    errno = error;
    return -1;
}

bool PortOwner::Hold::hold(quint16 port)
{
    release();
    // Bound but not listening, the socket gets no connections, while a core using SO_REUSEPORT can
    // still bind beside it.
    m_fd = sharedSocket(port, false);
    if (m_fd < 0)
        Log::line(QStringLiteral("Port %1 cannot be held for the core: %2").arg(port).arg(qt_error_string(errno)));
    return m_fd >= 0;
}

void PortOwner::Hold::release()
{
    // Resetting to -1 makes a second release harmless: the old number may by then belong to
    // another descriptor.
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
}
#else
int PortOwner::sharedSocket(quint16, bool)
{
    return -1;
}

bool PortOwner::Hold::hold(quint16)
{
    return false;
}

void PortOwner::Hold::release() {}
#endif

QList<PortOwner::Socket> PortOwner::parseTable(const QByteArray &text)
{
    QList<Socket> sockets;
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) { // the first line is the header
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
        const QList<QByteArray> f = lines[i].simplified().split(' ');
        // Also drops the empty piece after the last newline; f[9] below needs ten fields.
        if (f.size() < 10)
            continue;
        const qsizetype colon = f[1].indexOf(':');
        bool portOk = false, stateOk = false, uidOk = false;
        // Address and port are hex: "0100007F:1F90" gives address 0100007F and port 8080.
        Socket socket{f[1].left(colon), quint16(f[1].mid(colon + 1).toUInt(&portOk, 16)), f[3].toInt(&stateOk, 16),
                      f[7].toUInt(&uidOk), f[9]};
        // Exactly four digits must follow the colon, so the cast to quint16 cannot cut the port.
        if (colon > 0 && portOk && stateOk && uidOk && f[1].size() - colon == 5)
            sockets.append(socket);
    }
    return sockets;
}

#ifdef Q_OS_LINUX
namespace {

constexpr int kListening = 0x0A;

QList<PortOwner::Socket> read(const char *table)
{
    QFile file(QString::fromLatin1(table));
    // /proc files report no size: read until the end.
    return file.open(QIODevice::ReadOnly) ? PortOwner::parseTable(file.readAll()) : QList<PortOwner::Socket>();
}

// Socket inodes of listeners on the port, from /proc/net/tcp and tcp6.
QStringList listeningInodes(quint16 port)
{
    // Built in the form the links in /proc/<pid>/fd have, such as "socket:[12345]", so
    // listenerOf() can compare them directly.
    QStringList inodes;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"})
        for (const PortOwner::Socket &s : read(table))
            if (s.state == kListening && s.port == port)
                inodes << QStringLiteral("socket:[%1]").arg(QString::fromLatin1(s.inode));
    return inodes;
}

// Local addresses that take what is sent to 127.0.0.1 or ::1: those two, the IPv4-mapped
// 127.0.0.1 and the wildcards, as /proc writes them.
bool takesLoopback(const QByteArray &address)
{
    static const QByteArray forms[] = {"0100007F", "00000000", "00000000000000000000000001000000",
                                       "00000000000000000000000000000000", "0000000000000000FFFF00000100007F"};
    return std::find(std::begin(forms), std::end(forms), address.toUpper()) != std::end(forms);
}

}

std::optional<PortOwner::Stranger> PortOwner::strangerOn(const QList<quint16> &ports, bool udp)
{
    if (ports.isEmpty())
        return std::nullopt;
    const uint me = ::getuid();
    const std::array<const char *, 2> tables = udp ? std::array{"/proc/net/udp", "/proc/net/udp6"}
                                                   : std::array{"/proc/net/tcp", "/proc/net/tcp6"};
    // UDP has no listening state, so there any socket of another user on a loopback or wildcard
    // address counts.
    for (const char *table : tables)
        for (const Socket &s : read(table))
            if (ports.contains(s.port) && s.uid != me && (udp || s.state == kListening) && takesLoopback(s.address))
                return Stranger{s.port, s.uid};
    return std::nullopt;
}

bool PortOwner::hasListener(quint16 port)
{
    return !listeningInodes(port).isEmpty();
}

std::optional<PortOwner::Holder> PortOwner::listenerOf(quint16 port)
{
    // Nullopt does not prove the port free: the listener's process may have descriptors this user
    // cannot read.
    const QStringList inodes = listeningInodes(port);
    if (inodes.isEmpty())
        return std::nullopt;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pidText : pids) {
        bool numeric = false;
        const qint64 pid = pidText.toLongLong(&numeric);
        if (!numeric)
            continue;
        const QString fdDir = QStringLiteral("/proc/") + pidText + QStringLiteral("/fd");
        // Socket links point to no real file, and QDir lists such broken links only with the
        // System filter.
        const QStringList fds = QDir(fdDir).entryList(QDir::System | QDir::NoDotAndDotDot);
        for (const QString &fd : fds) {
            // Qt makes the relative target absolute, "/proc/42/fd/socket:[12345]", hence the last
            // section.
            if (!inodes.contains(QFile::symLinkTarget(fdDir + u'/' + fd).section(u'/', -1)))
                continue;
            QFile comm(QStringLiteral("/proc/") + pidText + QStringLiteral("/comm"));
            QString name;
            if (comm.open(QIODevice::ReadOnly))
                name = QString::fromUtf8(comm.readAll()).trimmed();
            const QString exe = executableOf(pid);
            // The kernel cuts the name to 15 bytes; the executable's name is whole.
            const QString exeName = exe.section(u'/', -1);
            // "chromium-browse" becomes "chromium-browser"; with an unreadable executable the
            // short name stays.
            if (name.size() == 15 && exeName.startsWith(name))
                name = exeName;
            return Holder{pid, name, exe};
        }
    }
    return std::nullopt;
}

QString PortOwner::executableOf(qint64 pid)
{
    if (pid <= 0)
        return {};
    QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    // The core copy is renamed over on every launch: a core from before shows the old inode.
    static const QString deleted = QStringLiteral(" (deleted)");
    // Without the suffix the path still equals that of the present copy.
    if (exe.endsWith(deleted))
        exe.chop(deleted.size());
    return exe;
}
#else
bool PortOwner::hasListener(quint16 port)
{
    // Here a port that cannot be bound for any other reason also counts as having a listener.
    return !canBind(port);
}

std::optional<PortOwner::Holder> PortOwner::listenerOf(quint16)
{
    return std::nullopt;
}

std::optional<PortOwner::Stranger> PortOwner::strangerOn(const QList<quint16> &, bool)
{
    return std::nullopt;
}

QString PortOwner::executableOf(qint64)
{
    return {};
}
#endif
