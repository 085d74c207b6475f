#pragma once
#include "base/failure.h"
#include "connection/connection_machine.h"

#include <QList>
#include <QObject>
#include <QTimer>
#include <optional>

// Watches over the core for the connection, following its states: the listener while the core
// starts (Probing, Reprobing), a SOCKS handshake while connected (On), and the restart budget
// while it reconnects (Waiting). It only reports, as events for the connection's machine.
class ConnectionWatch : public QObject
{
    Q_OBJECT
public:
    static constexpr int kListenerWithinMs = 5000;
    // A core that ends or stops answering while connected is started again after 0.5, 1, 2,
    // 4, 8 s; five tries within a minute and the connection fails.
    static constexpr int kFirstRetryMs = 500;
    static constexpr int kTriesPerMinute = 5;
    static constexpr int kHealthEveryMs = 15000;
    static constexpr int kHandshakeWithinMs = 3000;

    explicit ConnectionWatch(QObject *parent = nullptr);

    void setPort(quint16 port) { m_port = port; }
    // The transparent inbounds' ports, checked with the SOCKS one; 0: none this connection.
    // tproxy: the first port takes UDP too.
    void setTransparentPorts(quint16 tcp, quint16 dns, bool tproxy = false)
    {
        m_tcpPort = tcp;
        m_dnsPort = dns;
        m_tproxy = tproxy;
    }
    void setRetryDelays(int firstMs) { m_firstRetryMs = firstMs; }
    // The restarts of this minute so far.
    int tries() const { return int(m_tries.size()); }

    // The connection went from one state to another; cause: the failure that moved it, if any.
    void follow(ConnectionMachine::State from, ConnectionMachine::State to, const Failure &cause);
    // While connected: whether the core still completes a SOCKS handshake. After a resume or a
    // network change, and every kHealthEveryMs.
    void check();
    // Everything stops at once: the run ends without its event loop.
    void stop();

signals:
    void listening();
    void listenerSilent(const Failure &why);
    // What answered is not all ours: another user holds one of the core's ports.
    void listenerNotOurs(const Failure &why);
    void coreSilent(const Failure &why);
    void retryDue();
    void triesUsedUp(const Failure &why);

private:
    void probe();
    void scheduleRetry(const Failure &why);
    std::optional<Failure> stranger() const;

    quint16 m_port = 0;
    quint16 m_tcpPort = 0;
    quint16 m_dnsPort = 0;
    bool m_tproxy = false;
    QTimer m_probe;
    int m_probesLeft = 0; // before the core counts as not answering
    QTimer m_health;
    QTimer m_restart;
    QList<qint64> m_tries; // when each restart of this minute began (ms since the epoch)
    int m_firstRetryMs = kFirstRetryMs;
};
