#include "port_owner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>

bool PortOwner::canBind(quint16 port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, port);
}

#ifdef Q_OS_LINUX
namespace {

// Socket inodes of listeners on the port, from /proc/net/tcp and tcp6.
QStringList listeningInodes(quint16 port)
{
    QStringList inodes;
    const QString portHex = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine(); // header
        while (!file.atEnd()) {
            // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
            const QList<QByteArray> f = file.readLine().simplified().split(' ');
            if (f.size() > 9 && f[3] == "0A" && QString::fromLatin1(f[1]).endsWith(portHex))
                inodes << QStringLiteral("socket:[%1]").arg(QString::fromLatin1(f[9]));
        }
    }
    return inodes;
}

}

std::optional<PortOwner::Holder> PortOwner::listenerOf(quint16 port)
{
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
        const QStringList fds = QDir(fdDir).entryList(QDir::System | QDir::NoDotAndDotDot);
        for (const QString &fd : fds) {
            if (!inodes.contains(QFile::symLinkTarget(fdDir + u'/' + fd).section(u'/', -1)))
                continue;
            QFile comm(QStringLiteral("/proc/") + pidText + QStringLiteral("/comm"));
            QString name;
            if (comm.open(QIODevice::ReadOnly))
                name = QString::fromUtf8(comm.readAll()).trimmed();
            const QString exe = executableOf(pid);
            // The kernel cuts the name to 15 bytes; the executable's name is whole.
            const QString exeName = exe.section(u'/', -1);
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
    if (exe.endsWith(deleted))
        exe.chop(deleted.size());
    return exe;
}
#else
std::optional<PortOwner::Holder> PortOwner::listenerOf(quint16)
{
    return std::nullopt;
}

QString PortOwner::executableOf(qint64)
{
    return {};
}
#endif
