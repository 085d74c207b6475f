#pragma once
#include <QList>
#include <QObject>

// Where the connection is, and what each event does there: a pure function from (state, event)
// to (next state, effects). No timers, no processes: Connection runs the effects and feeds the
// parts' answers back in as events; ConnectionWatch follows the states it watches over.
//
//   Off ─Connect─▶ Fetching ─ConfigArrived─▶ Launching ─CoreStarted─▶ Probing ─Listening─▶
//     [ApplyingTable ─TableSettled─▶] EnablingProxy ─ProxyReady─▶ On
//   On ─core lost─▶ Waiting ─RetryDue─▶ Relaunching ─CoreStarted─▶ Reprobing ─Listening─▶ On
//   a failure while starting, a final loss, tries used up ─▶ Failing ─FailureSettled─▶ Off
//   Off, starting, On, reconnecting ─Disconnect─▶ Stopping ─DelayElapsed─▶ Off
//   Off ─Recover─▶ Recovering ─Recovered─▶ Off;   any ─Shutdown─▶ Ending
namespace ConnectionMachine {
Q_NAMESPACE

// From the least to the most active; each phase is one run of neighbours.
enum class State : quint8 {
    Off,
    Recovering,    // undoing what a run that did not end cleanly left
    Fetching,      // the line's configuration is asked for
    Launching,     // starting: the core is staged and started
    Probing,       // starting: the core runs, its listener is awaited
    ApplyingTable, // starting: the helper puts the redirect table in force
    EnablingProxy, // starting: the system proxy is pointed at the core
    On,
    Waiting,       // reconnecting: the pause before the next try
    Relaunching,   // reconnecting: the core is started again
    Reprobing,     // reconnecting: the restarted core's listener is awaited
    Stopping,      // a disconnect: the clean-up runs, the core goes a second later
    Failing,       // a failure is cleaned up
    Ending,        // the run ends
};
Q_ENUM_NS(State)

// The states as the user sees them.
enum class Phase : quint8 { Off, Recovering, Fetching, Starting, On, Reconnecting, Stopping, Failing, Ending };
Q_ENUM_NS(Phase)

enum class Event : quint8 {
    Connect,
    Cancel,
    Disconnect,
    Shutdown,
    Recover,
    Recovered,
    ConfigArrived,
    ConfigRefused,
    CoreStarted,
    LaunchFailed,
    CoreExited,
    Listening,
    ListenerSilent,
    CoreSilent,   // the health check got no SOCKS answer
    TableSettled, // the redirect table is in force, or could not be had
    ProxyReady,
    ProxyFailed,
    RetryDue,
    TriesUsedUp,
    DelayElapsed,
    FailureSettled,
    EndSettled,
};
Q_ENUM_NS(Event)

struct Input
{
    Event event;
    bool final = false;       // a loss that restarting cannot mend (a stranger on the port, the configuration)
    bool transparent = false; // Listening: this connection puts the redirect table in force first

    Input(Event event, bool final = false, bool transparent = false)
        : event(event), final(final), transparent(transparent) {}
};

enum class Effect : quint8 {
    RequestConfig,
    DropRequest,
    ReportRefusal,
    StartCore,
    RestartCore,
    StopCore,
    ApplyTable,
    CloseTable,  // nothing goes around the line while the core is away
    ReopenTable,
    EnableProxy,
    ReportConnected,
    ReportRestored,
    ReportLost,
    ReportFailure,
    BeginDisconnect,
    KillCore,
    FinishDisconnect,
    Settle,
    Forget,
    EndRun,
    FinishRun,
    Recover,
};
Q_ENUM_NS(Effect)

struct Step
{
    bool taken = false; // false: the state does not take the event, nothing happens
    State to = State::Off;
    QList<Effect> leave; // before the state changes
    QList<Effect> enter; // once it has changed

    bool operator==(const Step &) const = default;
};

Step next(State from, const Input &input);

constexpr Phase phase(State s)
{
    switch (s) {
    case State::Off: return Phase::Off;
    case State::Recovering: return Phase::Recovering;
    case State::Fetching: return Phase::Fetching;
    case State::Launching:
    case State::Probing:
    case State::ApplyingTable:
    case State::EnablingProxy: return Phase::Starting;
    case State::On: return Phase::On;
    case State::Waiting:
    case State::Relaunching:
    case State::Reprobing: return Phase::Reconnecting;
    case State::Stopping: return Phase::Stopping;
    case State::Failing: return Phase::Failing;
    case State::Ending: return Phase::Ending;
    }
    return Phase::Off;
}

constexpr bool starting(State s) { return s >= State::Launching && s <= State::EnablingProxy; }
constexpr bool reconnecting(State s) { return s >= State::Waiting && s <= State::Reprobing; }
// A started core's listener is awaited.
constexpr bool probing(State s) { return s == State::Probing || s == State::Reprobing; }
// A connection of ours is being made or held: a disconnect or a failure takes it down.
constexpr bool running(State s) { return s >= State::Launching && s <= State::Reprobing; }
// The connected look: from the configuration's arrival until a disconnect completes.
constexpr bool connectedLook(State s) { return s >= State::Launching && s <= State::Stopping; }
// Something is under way that the power button waits for (a fetch it cancels).
constexpr bool busy(State s)
{
    return s == State::Fetching || s == State::Stopping || s == State::Failing || s == State::Recovering || s == State::Ending;
}
// Nothing of a connection is wanted: what is left of one may be forgotten once it is gone.
constexpr bool atRest(State s) { return s == State::Off || s == State::Ending; }
// A connection is being taken down, or is down: the record names only what still stands.
constexpr bool takingDown(State s) { return s == State::Stopping || s == State::Failing || s == State::Off; }
}
