#include "peer_uid.h"

#include <QFile>
#include <QtEndian>

#include <cstring>

namespace {
// "0100007F:1F90": the kernel prints each 32-bit word of the address as a number in host
// order, so copying the number back into memory gives the address's bytes in network order.
bool parseEndpoint(const QByteArray &text, QHostAddress *address, quint16 *port)
{
    const qsizetype colon = text.indexOf(':');
    if (colon != 8 && colon != 32)
        return false;
    quint8 bytes[16];
    for (qsizetype word = 0; word < colon / 8; ++word) {
        bool ok = false;
        const quint32 value = text.mid(word * 8, 8).toUInt(&ok, 16);
        if (!ok)
            return false;
        std::memcpy(bytes + word * 4, &value, 4);
    }
    bool ok = false;
    const uint p = text.mid(colon + 1).toUInt(&ok, 16);
    if (!ok || p > 0xffff)
        return false;
    *port = quint16(p);
    *address = colon == 8 ? QHostAddress(qFromBigEndian<quint32>(bytes)) : QHostAddress(bytes);
    return true;
}

bool sameAddress(const QHostAddress &a, const QHostAddress &b)
{
    // An IPv4 peer of a dual-stack socket shows as ::ffff:a.b.c.d.
    return a.isEqual(b, QHostAddress::TolerantConversion);
}
} // namespace

std::optional<uint> PeerUid::fromTable(const QByteArray &table, const Connection &c)
{
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
    for (const QByteArray &line : table.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 10)
            continue;
        QHostAddress localAddress, remoteAddress;
        quint16 localPort = 0, remotePort = 0;
        if (!parseEndpoint(fields[1], &localAddress, &localPort)
            || !parseEndpoint(fields[2], &remoteAddress, &remotePort))
            continue;
        if (localPort != c.peerPort || remotePort != c.localPort
            || !sameAddress(localAddress, c.peer) || !sameAddress(remoteAddress, c.local))
            continue;
        // A socket no process holds (closed, in TIME_WAIT) shows inode 0 and uid 0: root's,
        // though nobody's.
        if (fields[9] == "0")
            return std::nullopt;
        bool ok = false;
        const uint uid = fields[7].toUInt(&ok);
        return ok ? std::optional<uint>(uid) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<uint> PeerUid::lookup(const Connection &connection)
{
    for (const char *path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        if (const std::optional<uint> uid = fromTable(file.readAll(), connection))
            return uid;
    }
    return std::nullopt;
}
