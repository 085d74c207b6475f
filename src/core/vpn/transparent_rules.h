#pragma once
#include "vpn/failure.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include <QProcess>

// The redirect table of the transparent mode, held by the privileged helper: "pkexec
// vorlune-transparent apply <uid> <tcp-port> <dns-port>" installs it, says "applied", and keeps
// it while its standard input stays open. Closing that input removes the table; so does the
// client's death, however it dies. The core runs through "vorlune-core-group" so that the
// table passes its own connections by.
class TransparentRules : public QObject
{
    Q_OBJECT
public:
    static constexpr char kOptionKey[] = "transparentProxy";
    static constexpr char kTable[] = "inet vorlune_transparent";
    static constexpr char kCoreGroup[] = "vorlune-core";
    static constexpr quint16 kTcpPort = 10809;
    static constexpr quint16 kDnsPort = 10853;
    static constexpr char kDefaultDnsServer[] = "8.8.8.8";
    static constexpr char kDnsServerKey[] = "transparentDns";
    static constexpr int kApplyWithinMs = 120000; // a password prompt waits for the user
    static constexpr int kRemoveWithinMs = 3000;
    // Failure::exitCode of a TransparentUnavailable failure, beside the helper's own codes.
    static constexpr int kNoPkexec = -1;
    static constexpr int kNotInstalled = -2;
    static constexpr int kHelperEnded = -3;
    static constexpr int kDismissed = 126;

    explicit TransparentRules(QObject *parent = nullptr);
    ~TransparentRules() override;

    // The user's option, read at each connect.
    static bool wanted();
    static QString dnsServer();
    // The installed helper, launcher and pkexec; tests name their own in the environment.
    static QString helperPath();
    static QString coreGroupLauncher();
    // Why the mode cannot run on this machine, before anything is started.
    static std::optional<Failure> missingParts();

    // Ends in applied() or refused(); never waits.
    void apply(quint16 tcpPort, quint16 dnsPort);
    // The helper runs: the table is there or on its way.
    bool active() const { return m_helper; }
    // Closes the helper's input and waits for it to end (bounded); done() always comes later.
    void remove(std::function<void()> done);
    // The same, blocking: for a run that ends without its event loop.
    void removeNow();
    // At start, for a table an earlier run's record names: "pkexec helper remove".
    void repair(std::function<void(bool removed)> done);

signals:
    void applied();
    void refused(const Failure &why);
    // The helper ended by itself while the table was in force.
    void lost(const Failure &why);

private:
    static Failure unavailable(int code, const QString &detail);

    QPointer<QProcess> m_helper;
    bool m_applied = false;
    bool m_leftBehind = false; // a helper that died without removing its table
};
