#pragma once
#include "vpn/connection_record.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <optional>

class CoreLauncher;
class QProcess;
class SystemProxy;

// The VPN connection of the whole run: the V2Ray core, the system proxy and the state they are
// in. Home screens come and go (logout, expired session); this stays, so every home screen
// shows the truth and can end what an earlier one started, and every way out of the client
// cleans the system proxy and stops the core.
//
//   Off ──fetch──▶ Fetching ──configuration──▶ Starting ──listening, proxy set──▶ On
//    ▲                │                           │  └───────────────┐            │
//    │◀──refused──────┘          core ends, proxy fails, no listener │            │
//    │◀──────────── Failing ◀─────────────────────────────────────────┴────────────┤
//    │◀──────────── Stopping ◀──────────────── closeVpn ──────────────────────────┘
//  Recovering (at start, after a run that did not end cleanly) ──▶ Off
//  any ──shutdown──▶ Ending
class Connection : public QObject
{
    Q_OBJECT
public:
    enum class State { Off, Fetching, Starting, On, Stopping, Failing, Recovering, Ending };
    Q_ENUM(State)

    static constexpr quint16 kSocksPort = 10808;
    static constexpr int kDisconnectDelayMs = 1000;
    static constexpr int kListenerWithinMs = 5000;
    static constexpr int kCleanWithinMs = 5000;

    // proxy: the OS's system-proxy manager when null; the connection owns it.
    explicit Connection(SystemProxy *proxy = nullptr, QObject *parent = nullptr);
    ~Connection() override;
    // The connection made with the application (made on first use where there is none; the
    // latest made where there are several, as in tests).
    static Connection &instance();

    State state() const { return m_state; }
    // The connected look: from the configuration's arrival until a disconnect completes.
    bool isConnected() const;
    // Fetching, stopping, failing, recovering or ending: the power button waits.
    bool working() const;
    QProcess *core() const;
    SystemProxy *systemProxy() const { return m_proxy; }
    CoreLauncher &launcher() const { return *m_launcher; }
    quint16 socksPort() const { return m_socksPort; }
    void setSocksPort(quint16 port) { m_socksPort = port; } // tests run beside a real client

    // Off → Fetching: asks the service for the line's configuration, then starts it.
    void connectLine(const QString &lineId, qint64 mode);
    // The two steps a configuration starts, each without waiting for the other.
    void executeV2RayCore(const std::optional<QString> &config);
    void enableSockProxy();
    // Starting/On → Stopping → Off: the proxy clean-up starts, the core is stopped a second
    // later, then done(true). done(false) when there is no connection to stop right now.
    void closeVpn(std::function<void(bool ok)> done = {});

    // The run ends: cleans the system proxy and waits for that (bounded), then stops the core
    // (SIGKILL when SIGTERM is not enough), then done. Also right after start-up.
    void shutdown(std::function<void()> done);
    // At start: undoes what a run that did not end cleanly left on the machine, per its record.
    void recover();

signals:
    void changed();

private:
    enum class ProxyPhase { Clean, Enabling, Applied, Cleaning };

    void setState(State state);
    void begin(const std::optional<QString> &config);
    void fail(const QString &notice, const QString &detail);
    void onCoreStarted(QProcess *process);
    void probeListener();
    void maybeOn();
    // The system proxy, one operation at a time: a clean-up asked for while the enable step
    // runs follows it, never races it.
    void cleanProxy(std::function<void()> cleaned = {});
    void onEnableFinished(bool ok, const QString &reason);
    void onCleanFinished();
    // Cleans the proxy (waiting at most kCleanWithinMs), then stops every core, then done.
    void settle(std::function<void()> done);
    void saveRecord();
    void maybeForget();

    State m_state = State::Off;
    ProxyPhase m_proxyPhase = ProxyPhase::Clean;
    bool m_enableQueued = false; // an enable step waits for a clean-up to finish
    bool m_cleanQueued = false;  // a clean-up waits for the enable step to finish
    bool m_proxyOk = false;      // this connection's enable step succeeded
    bool m_listening = false;    // the core answers on the SOCKS port
    QList<std::function<void()>> m_cleanWaiters;
    QList<std::function<void()>> m_endWaiters;

    SystemProxy *m_proxy = nullptr;
    CoreLauncher *m_launcher = nullptr;
    quint16 m_socksPort = kSocksPort;
    ConnectionRecord m_record;
    QTimer m_probe;
    int m_probesLeft = 0; // before the core counts as not answering
    QTimer m_disconnectDelay;
    std::function<void(bool)> m_disconnectDone;
};
