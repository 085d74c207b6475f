#pragma once
#include "base/failure.h"
#include "transparent_protocol.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>

#include <QProcess>

// The redirect table of the transparent mode, held by the privileged helper: "pkexec
// vorlune-transparent apply <uid> <tcp-port> <dns-port>" installs it, says "applied", and keeps
// it while its standard input stays open. The helper then stays for the client's run, table or
// no table: "remove" and "apply <tcp-port> <dns-port>" on that input take the table away and
// put it back, so the user is asked for a password once a run, not at every connect. The end
// of that input removes the table; so does the client's death, however it dies. The core runs
// through "vorlune-core-group" so that the table passes its own connections by.
//
//   None ──apply──▶ Asking (pkexec) ──"applied"──▶ Applied ──remove──▶ Removing ──"removed"──▶ Held
//                                                   ▲  │  ▲                                      │
//                                    "applied"──────┘ close └──"applied"── Applying ◀──apply───────┘
//                                                      ▼                      ▲
//                                   Closing ──"closed"──▶ Closed ──apply──────┘ (remove: Removing)
//   the helper ends (refused, lost, input closed) ──▶ None
//
// Closed: the table refuses what it would redirect while there is no core to go to. With
// "hold" (the option kHoldKey) a client that dies leaves the table closed, not open.
class TransparentRules : public QObject
{
    Q_OBJECT
public:
    static constexpr char kOptionKey[] = "transparentProxy";
    static constexpr std::string_view kCoreGroup = vorlune::transparent::kCoreGroup;
    // This user's table, as the log and the connection record write it.
    static QString tableName();
    static constexpr quint16 kTcpPort = 10809;
    static constexpr quint16 kDnsPort = 10853;
    static constexpr char kDefaultDnsServer[] = "8.8.8.8";
    static constexpr char kDnsServerKey[] = "transparentDns";
    // "断线保护": a failed connection, or a client that died, leaves the table closed until the
    // user disconnects or the client starts again.
    static constexpr char kHoldKey[] = "killSwitch";
    static constexpr int kApplyWithinMs = 120000; // a password prompt waits for the user
    static constexpr int kRemoveWithinMs = 3000;
    // Failure::exitCode of a TransparentUnavailable failure, beside the helper's and pkexec's.
    static constexpr int kNoPkexec = -1;
    static constexpr int kNotInstalled = -2;
    static constexpr int kHelperEnded = -3;
    // What such a code means.
    static Failure::Unavailable meaning(int code);

    explicit TransparentRules(QObject *parent = nullptr);
    ~TransparentRules() override;

    // The user's options, read at each connect.
    static bool wanted();
    static bool holdWanted();
    static QString dnsServer();
    // The installed helper, launcher and pkexec; tests name their own in the environment.
    static QString helperPath();
    static QString coreGroupLauncher();
    // Whether programs resolve names through systemd-resolved's "resolve" module (the hosts line
    // of nsswitch.conf): such lookups reach the resolver by D-Bus or varlink, not by UDP, and its
    // own queries go out as another user, outside the table.
    static bool resolvesOutside(const QByteArray &nsswitch);
    static QString nsswitchPath();
    // Whether the core can take the user's TCP and UDP, IPv4 and IPv6, through TPROXY: the
    // launcher holds CAP_NET_ADMIN to give it (the file capability the package sets), and the
    // user has a mark. Without it, only IPv4 TCP is redirected and the rest refused or direct.
    static bool tproxyAvailable();
    // Why the mode cannot run on this machine, before anything is started.
    static std::optional<Failure> missingParts();

    // Ends in applied() or refused(); never waits. hold: left closed if the client dies;
    // tproxy: everything to the core's TPROXY inbounds on tcpPort.
    void apply(quint16 tcpPort, quint16 dnsPort, bool hold = false, bool tproxy = false);
    enum class Step { None, Asking, Applying, Applied, Closing, Closed, Removing, Held };
    Step step() const { return m_step; }
    // Holds the table in force closed (nothing to redirect to), once applied when an apply is
    // under way; nothing to do without one.
    void close();
    // The table is there, held closed or on its way to it.
    bool closed() const { return m_step == Step::Closing || m_step == Step::Closed; }
    // The table is there, on its way, or going.
    bool active() const { return m_step != Step::None && m_step != Step::Held; }
    // Takes the table away, keeping the helper for the next connect (bounded: past
    // kRemoveWithinMs the helper's input is closed, which removes it too); done() always later.
    void remove(std::function<void()> done);
    // Ends the helper, blocking (bounded): the table goes with it. For the end of the run.
    void removeNow();
    // At start, for a table an earlier run's record names: "pkexec helper remove".
    void repair(std::function<void(bool removed)> done);

signals:
    void stepChanged();
    void applied();
    void refused(const Failure &why);
    // The helper ended by itself while the table was in force.
    void lost(const Failure &why);

private:
    static Failure unavailable(int code, const QString &detail);
    void onLine(const QByteArray &line);
    void onEnded(int code, QProcess::ExitStatus status);
    void send(const QByteArray &line);
    void removed();
    void setStep(Step step);

    QPointer<QProcess> m_helper;
    Step m_step = Step::None;
    QTimer m_deadline; // for the answer the current step waits for
    QList<std::function<void()>> m_removeWaiters;
    bool m_leftBehind = false; // a helper that died without removing its table
    bool m_closedBefore = false; // the apply under way was asked of a closed table
    bool m_hold = false;         // the helper leaves the table closed when it goes unasked
    bool m_closeWhenApplied = false;
};
