#pragma once
#include <QObject>
#include <QString>

// Why a step of the connection path did not happen: what kind of failure, the facts a notice
// names, and the detail for the log (English). One type from the configuration check to the
// core's exit; the screens, the tray and the notifications turn it into what the user reads.
struct Failure
{
    Q_GADGET
public:
    enum class Kind {
        NoConfiguration,  // the service sent none
        ConfigMalformed,
        ConfigNoInbound,
        NoCoreDirectory,  // no private directory the core may run from
        CoreMissing,
        CoreDataMissing,  // geosite.dat
        CoreNotWritten,
        PortTaken,        // port 0: the core's output named no port; holder known or not
        CoreCannotStart,
        CoreCrashed,      // killed or crashed
        CoreStopped,      // exitCode 0: by itself
        CoreNotAnswering, // on port
        ProxyNotSet,
        ProxyNotRestored,
        // The transparent mode could not be set up (exitCode: the helper's, or one of
        // TransparentRules' own); the connection goes on without it.
        TransparentUnavailable,
    };
    Q_ENUM(Kind)

    Failure() = default;
    Failure(Kind kind, const QString &detail) : kind(kind), detail(detail) {}

    Kind kind = Kind::CoreStopped;
    QString detail;
    quint16 port = 0;
    QString holder; // the program that holds port, when known
    qint64 holderPid = 0;
    int exitCode = 0;
    bool byConfiguration = false; // the core's output names its configuration: restarting won't help
    // TransparentUnavailable: why, as far as the client can tell (exitCode says more for Other).
    enum class Unavailable { Other, NoPkexec, NotInstalled, NotAuthorised, WrongUser, RulesFailed, NoCoreGroup, HelperEnded };
    Q_ENUM(Unavailable)
    Unavailable unavailable = Unavailable::Other;

    bool operator==(const Failure &) const = default;
};
