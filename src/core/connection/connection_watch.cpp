#include "connection_watch.h"

#include "base/log.h"
#include "core_process/port_owner.h"

#include <QDateTime>
#include <QNetworkProxy>
#include <QTcpSocket>

namespace {
// The core listens some 20 ms after its start: a coarser probe would keep the user waiting.
constexpr int kProbeEveryMs = 10;
}

ConnectionWatch::ConnectionWatch(QObject *parent) : QObject(parent)
{
    m_probe.setInterval(kProbeEveryMs);
    m_probe.callOnTimeout(this, &ConnectionWatch::probe);
    m_health.setInterval(kHealthEveryMs);
    m_health.callOnTimeout(this, &ConnectionWatch::check);
    m_restart.setSingleShot(true);
    m_restart.callOnTimeout(this, &ConnectionWatch::retryDue);
}

void ConnectionWatch::follow(ConnectionMachine::State from, ConnectionMachine::State to, const Failure &cause)
{
    using S = ConnectionMachine::State;
    using ConnectionMachine::probing;
    if (probing(from) && !probing(to))
        m_probe.stop();
    if (from == S::On)
        m_health.stop();
    if (from == S::Waiting)
        m_restart.stop();

    if (probing(to) && !probing(from)) {
        m_probesLeft = kListenerWithinMs / kProbeEveryMs;
        m_probe.start();
        probe();
    }
    if (to == S::On) {
        if (from == S::EnablingProxy)
            m_tries.clear(); // a new connection: a full budget
        m_health.start();
    }
    if (to == S::Waiting)
        scheduleRetry(cause);
}

void ConnectionWatch::stop()
{
    m_probe.stop();
    m_health.stop();
    m_restart.stop();
}

// The core's own word that it started says nothing about the listener the configuration
// asked for: only a connection to it does.
void ConnectionWatch::probe()
{
    if (m_probesLeft <= 0) {
        m_probe.stop();
        Failure silent{Failure::Kind::CoreNotAnswering,
                       QStringLiteral("nothing answers on 127.0.0.1:%1 %2 ms after the core started").arg(m_port).arg(kListenerWithinMs)};
        silent.port = m_port;
        emit listenerSilent(silent);
        return;
    }
    --m_probesLeft;
    auto *socket = new QTcpSocket(this);
    socket->setProxy(QNetworkProxy::NoProxy); // not through the system proxy we are setting
    connect(socket, &QTcpSocket::connected, this, [this, socket] {
        socket->abort();
        socket->deleteLater();
        if (!m_probe.isActive())
            return; // answered already, or no longer asked
        m_probe.stop();
        // Another user may bind a port while our core is not there; the kernel never lets
        // them share it with ours, so whoever holds it now is who would get the traffic.
        if (const auto notOurs = stranger())
            emit listenerNotOurs(*notOurs);
        else
            emit listening();
    });
    connect(socket, &QTcpSocket::errorOccurred, socket, &QObject::deleteLater);
    socket->connectToHost(QHostAddress::LocalHost, m_port);
}

std::optional<Failure> ConnectionWatch::stranger() const
{
    // TCP: the SOCKS port, and with the mode its TCP and DNS ports; UDP: the DNS port, and with
    // TPROXY the first port too.
    const QList<quint16> tcp = m_tcpPort != 0 ? QList<quint16>{m_port, m_tcpPort, m_dnsPort} : QList<quint16>{m_port};
    QList<quint16> udp = m_tcpPort != 0 ? QList<quint16>{m_dnsPort} : QList<quint16>{};
    if (m_tproxy)
        udp << m_tcpPort;
    for (const bool isUdp : {false, true}) {
        const auto found = PortOwner::strangerOn(isUdp ? udp : tcp, isUdp);
        if (!found)
            continue;
        Failure why{Failure::Kind::PortTaken, QStringLiteral("%1 port %2 on loopback is held by another user (uid %3)")
                                                  .arg(isUdp ? u"UDP"_qs : u"TCP"_qs).arg(found->port).arg(found->uid)};
        why.port = found->port;
        return why;
    }
    return std::nullopt;
}

void ConnectionWatch::scheduleRetry(const Failure &why)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    m_tries.removeIf([now](qint64 at) { return now - at >= 60000; });
    if (m_tries.size() >= kTriesPerMinute) {
        Log::line(QStringLiteral("The core did not come back after %1 tries").arg(m_tries.size()));
        emit triesUsedUp(why);
        return;
    }
    const int delay = m_firstRetryMs << m_tries.size();
    m_tries.append(now);
    m_restart.start(delay);
}

void ConnectionWatch::check()
{
    if (!m_health.isActive())
        return; // only while connected
    // A SOCKS5 greeting without authentication: a core that answers it carries traffic.
    auto *socket = new QTcpSocket(this);
    socket->setProxy(QNetworkProxy::NoProxy);
    auto *deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    auto decided = std::make_shared<bool>(false);
    auto verdict = [this, socket, deadline, decided](bool answers) {
        if (std::exchange(*decided, true))
            return;
        deadline->stop();
        socket->abort();
        socket->deleteLater();
        if (answers || !m_health.isActive())
            return;
        Failure silent{Failure::Kind::CoreNotAnswering,
                       QStringLiteral("the core no longer completes a SOCKS handshake on 127.0.0.1:%1").arg(m_port)};
        silent.port = m_port;
        emit coreSilent(silent);
    };
    connect(deadline, &QTimer::timeout, this, [verdict] { verdict(false); });
    connect(socket, &QTcpSocket::connected, this, [socket] { socket->write(QByteArray("\x05\x01\x00", 3)); });
    connect(socket, &QTcpSocket::readyRead, this, [socket, verdict] {
        if (socket->bytesAvailable() >= 2)
            verdict(socket->read(2) == QByteArray("\x05\x00", 2));
    });
    connect(socket, &QTcpSocket::errorOccurred, this, [verdict] { verdict(false); });
    deadline->start(kHandshakeWithinMs);
    socket->connectToHost(QHostAddress::LocalHost, m_port);
}
