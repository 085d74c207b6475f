#pragma once
#include "connection/connection_record.h"
#include "base/failure.h"
#include "connection/connection_machine.h"
#include "core_process/earlier_core.h"
#include "core_process/port_owner.h"
#include "service/service_refusal.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <optional>

class ConnectionWatch;
class CoreLauncher;
class ProxySession;
class QProcess;
class SystemProxy;
class TransparentRules;

// The VPN connection of the whole run: the V2Ray core, the system proxy and the state they are
// in. Home screens come and go (logout, expired session); this stays, so every home screen
// shows the truth and can end what an earlier one started, and every way out of the client
// cleans the system proxy and stops the core.
//
// Where it is and what each event does there is ConnectionMachine's (a pure function, drawn
// there); this runs the parts: it turns their answers into events, runs the effects the machine
// asks for, and reports each transition and each failure. ConnectionWatch watches the core.
//
// With the transparent mode on, starting also runs the core in its own group with the redirect
// inbounds and, once it answers, has the privileged helper put the redirect table in force
// before the system proxy is set; every ending removes the table. When that cannot be done the
// connection goes on without it and says so (degraded).
//
// It reports and never presents: the state, the line, and each failure as it happens; the
// screens, and whatever else shows the connection, turn them into what the user sees.
class Connection : public QObject
{
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY changed)
    Q_PROPERTY(QString lineId READ lineId NOTIFY changed)
    Q_PROPERTY(qint64 mode READ mode NOTIFY changed)
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY changed)
    Q_PROPERTY(bool working READ working NOTIFY changed)
    // The configuration is being fetched: the power button cancels it.
    Q_PROPERTY(bool fetching READ fetching NOTIFY changed)
    // The core is being started again after it was lost; the power button still disconnects.
    Q_PROPERTY(bool reconnecting READ reconnecting NOTIFY changed)
    // "断线保护" keeps the network closed after a failed connection: until a connect or a
    // disconnect.
    Q_PROPERTY(bool blocked READ blocked NOTIFY changed)
public:
    using State = ConnectionMachine::State;
    using Phase = ConnectionMachine::Phase;
    using Event = ConnectionMachine::Event;
    struct Transition
    {
        State from = State::Off;
        State to = State::Off;
        Event cause = Event::Connect;
    };

    static constexpr quint16 kSocksPort = 10808;
    static constexpr int kDisconnectDelayMs = 1000;
    static constexpr int kCleanWithinMs = 5000;

    // proxy: the OS's system-proxy manager when null; the connection owns it.
    explicit Connection(SystemProxy *proxy = nullptr, QObject *parent = nullptr);
    ~Connection() override;
    // The connection made with the application (made on first use where there is none; the
    // latest made where there are several, as in tests).
    static Connection &instance();

    State state() const { return m_state; }
    Phase phase() const { return ConnectionMachine::phase(m_state); }
    // The latest change of state, and what caused it.
    Transition lastTransition() const { return m_last; }
    // The line of the connection being made, made, or last made.
    QString lineId() const { return m_lineId; }
    // The latest failure of this run, if any.
    std::optional<Failure> lastFailure() const { return m_lastFailure; }
    // Whether the connection was made (On) since the latest connect began.
    bool wasOn() const { return m_wasOn; }
    // The connected look: from the configuration's arrival until a disconnect completes.
    bool isConnected() const { return ConnectionMachine::connectedLook(m_state); }
    // Fetching, stopping, failing, recovering or ending: the power button waits.
    bool working() const { return ConnectionMachine::busy(m_state); }
    bool fetching() const { return m_state == State::Fetching; }
    bool reconnecting() const { return ConnectionMachine::reconnecting(m_state); }
    bool blocked() const;
    QProcess *core() const;
    SystemProxy *systemProxy() const;
    ProxySession &proxySession() const { return *m_session; }
    TransparentRules &transparentRules() const { return *m_rules; }
    // Whether this connection redirects every program (decided at each connect).
    bool transparent() const { return m_transparent; }
    CoreLauncher &launcher() const { return *m_launcher; }
    quint16 socksPort() const { return m_socksPort; }
    void setSocksPort(quint16 port); // tests run beside a real client
    // The proxy mode of the connection being made or running; otherwise the one the next
    // connect asks for. It stays for the run, whichever home screen shows it.
    qint64 mode() const { return m_mode; }
    // Off only: a running connection keeps the mode it was made with.
    bool setMode(qint64 mode);

    // Off → Fetching: asks the service for the line's configuration, then starts it: the core
    // first, the system proxy once the core answers on its port, so it never points at a port
    // nobody (or a stranger) listens on.
    void connectLine(const QString &lineId, qint64 mode);
    // Fetching → Off: the configuration request is dropped.
    void cancelFetch();
    // → Stopping → Off: the proxy clean-up starts, the core is stopped a second later, then
    // done(true). done(false) when there is no connection to stop right now. A clean-up that
    // cannot put the user's setting back says so and keeps the record.
    void closeVpn(std::function<void(bool ok)> done = {});

    // While connected: whether the core still completes a SOCKS handshake; a core that does
    // not is started again. After a resume or a network change, and every 15 s.
    void checkCore();
    // Where tests need shorter waits.
    void setRetryDelays(int firstMs);

    // The run ends: cleans the system proxy and waits for that (bounded), then stops the core
    // (SIGKILL when SIGTERM is not enough), then done. Also right after start-up.
    void shutdown(std::function<void()> done);
    // At start: undoes what a run that did not end cleanly left on the machine, per its record.
    void recover();
    // The run ends without its event loop (the toolkit exits at once when the display goes
    // away): the same ending, blocking and bounded. Nothing to do when shutdown() finished.
    void endNow();

signals:
    void changed();
    // Each change of state, with its cause (after changed()).
    void transitioned(ConnectionMachine::State from, ConnectionMachine::State to, ConnectionMachine::Event cause);
    // A connect failed, the connection broke, or the user's proxy setting could not be put
    // back; the state moves on by itself.
    void failed(const Failure &failure);
    // The service did not hand out the line's configuration.
    void refused(const ServiceRefusal &why);
    // Reconnecting → On: a restarted core answers again.
    void restored();
    // A part of the connection could not be had (the transparent mode); it goes on without it.
    void degraded(const Failure &why);
    // A failed connection left the network closed ("断线保护"); a disconnect opens it.
    void heldClosed();
    // The table is in force, but programs resolve names through systemd-resolved, whose queries
    // go out around it. Once a run.
    void namesOutsideTheLine();

private:
    using Effect = ConnectionMachine::Effect;
    struct Pending
    {
        ConnectionMachine::Input input;
        Failure why;
        std::function<void(bool)> disconnected; // a Disconnect's caller
    };
    // Feeds an event to the machine; one raised while another is handled waits its turn.
    void post(ConnectionMachine::Input input, const Failure &why = {}, std::function<void(bool)> disconnected = {});
    void run(Effect effect, const Pending &event);

    // The effects.
    void requestConfig();
    void startCore();
    void executeV2RayCore(const std::optional<QString> &config);
    void enableSockProxy();
    void beginDisconnect();
    void killCore();
    void reportFailure(const Failure &why);
    void recoverRecord();

    void onCleaned(bool ok, const QString &reason);
    // Cleans the proxy (waiting at most kCleanWithinMs), then stops every core, then done.
    // The table goes, or after a failure with "断线保护" stays closed.
    void settle(bool failed, std::function<void()> done);
    // The table again, after it was held closed while the core was away.
    void reopenTable();
    // The record on disk: what the connection has changed, as it is now.
    void saveRecord();
    void maybeForget();
    // After a part was taken down: forgets the record, or keeps what still stands in it.
    void recordWhatRemains();
    void degrade(const Failure &why);
    // The reviewed configuration with the transparent inbounds, when this connect has them.
    QString withTransparentInbounds(const QString &config);

    State m_state = State::Off;
    Transition m_last;
    QList<Pending> m_queue;
    bool m_handling = false; // an event is being handled: the next ones queue behind it

    ProxySession *m_session = nullptr;
    CoreLauncher *m_launcher = nullptr;
    TransparentRules *m_rules = nullptr;
    ConnectionWatch *m_watch = nullptr;

    // Facts of the current connection, set by the events that bring them.
    QString m_lineId;
    qint64 m_mode = 1;
    quint16 m_socksPort = kSocksPort;
    bool m_transparent = false;
    bool m_hold = false; // "断线保护" for this connection
    bool m_tproxy = false; // the core takes TCP and UDP, IPv4 and IPv6, through TPROXY
    bool m_saidNamesOutside = false;
    bool m_wasOn = false;
    QObject *m_fetch = nullptr; // the running configuration request's context
    std::optional<QString> m_arrived; // the configuration the service sent
    ServiceRefusal m_refusal;
    QString m_config; // what the core runs, to start it again
    qint64 m_corePid = 0;
    EarlierCore::Mark m_coreMark; // what names the core when its executable is hidden
    PortOwner::Hold m_portHold;   // the SOCKS port, ours from the launch until the connection is down
    std::optional<Failure> m_lastFailure;
    std::optional<ConnectionRecord> m_earlier; // what a run that did not end cleanly left, to undo

    QTimer m_disconnectDelay;
    std::function<void(bool)> m_disconnectDone;
    QList<std::function<void()>> m_endWaiters;
    QList<std::function<void(bool cleaned)>> m_cleanWaiters; // for the next clean-up's end
};
