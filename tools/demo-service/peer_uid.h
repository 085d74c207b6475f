#pragma once

#include <QByteArray>
#include <QHostAddress>

#include <optional>

// Which OS user holds the other end of a loopback TCP connection, as the kernel's socket
// tables (/proc/net/tcp, /proc/net/tcp6) tell: no peer can claim it, unlike anything it sends.
namespace PeerUid {

struct Connection
{
    QHostAddress peer;
    quint16 peerPort = 0;
    QHostAddress local; // our end
    quint16 localPort = 0;
};

// The uid of the socket whose local end is the peer's and whose remote end is ours; nothing
// when no process holds such a socket any more.
std::optional<uint> lookup(const Connection &connection);

// The same, in the text of one table.
std::optional<uint> fromTable(const QByteArray &table, const Connection &connection);

} // namespace PeerUid
